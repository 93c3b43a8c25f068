/*
 * nargol.h -- the game's one header: everything one module of game/ uses of
 * another. Like kaf/kaf.h it is laid out in sections, one per source file;
 * each area keeps its sections in its own header, included here:
 *
 *   shell.h               shell.cpp, controls_detect.cpp
 *   title.h               title.cpp, menu_actions.cpp, menu_input.cpp
 *   game.h                game.cpp, game_rand.cpp, particle.cpp,
 *                         game_render.cpp, replay.cpp
 *
 * The game's rules are not here: they are the simulation's (sim/sim.h,
 * included by game.h), which includes nothing of the game.
 *   cinema.h              cinema.cpp
 *   controls_menu.h       controls_menu.cpp
 *   leaderboard_screen.h  leaderboard_screen.cpp
 *   local_board.h         local_board.cpp
 *
 * Every global has its rules written beside it. Main thread only.
 */
#pragma once

#include "kaf/kaf.h"
#include "kanet/kanet.h"

#include "game/shell.h"
#include "game/title.h"
#include "game/game.h"
#include "game/cinema.h"
#include "game/controls_menu.h"
#include "game/leaderboard_screen.h"
#include "game/local_board.h"
