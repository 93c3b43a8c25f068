/*
 * game.h -- one game from start to end: modes and states, the entity record
 * and its arrays, levels, the player, enemies and the boss, shots, spirits,
 * particles and the drawing of the playfield.
 *
 * (Skeleton: the gameplay sections are filled in as the modules land.)
 */
#pragma once

#include "kaf/kaf.h"

/* ------------------------------------------------------------------------
 * game.cpp: game session
 * ---------------------------------------------------------------------- */

enum {
    GAME_MODE_STORY = 0,
    GAME_MODE_STORY_EASY = 1,
    GAME_MODE_ETERNAL = 2,
};

enum {
    GAME_STATE_PLAYING = 0,
    GAME_STATE_DYING = 1,
    GAME_STATE_GAME_OVER = 2,
    GAME_STATE_ENDING = 3,
    GAME_STATE_PAUSED = 4,
    GAME_STATE_BOSS = 5,
};

typedef void (*GAME_PROC)(void);

extern int game_mode;             /* mode of the current game (on the leaderboard
                                     screen: the board shown) */
extern int game_state;            /* GAME_STATE_* */
extern int resume_state;          /* state a pause returns to */
extern int score;                 /* points of this game */
extern GAME_PROC enemy_spawn_logic; /* set by the play entries before game_init */

int game_init(int mode);
void game_exit(void);
void game_logic(void);

/* ------------------------------------------------------------------------
 * enemy.cpp: enemies and spawning
 * ---------------------------------------------------------------------- */

void enemy_spawn_logic_normal(void);
void enemy_spawn_logic_easy(void);

/* ------------------------------------------------------------------------
 * game_render.cpp: drawing the playfield and the score display
 * ---------------------------------------------------------------------- */

void game_render(void);

/* ------------------------------------------------------------------------
 * replay.cpp: recording and playing back a game
 * ---------------------------------------------------------------------- */

/* Handles "--record FILE" and "--replay FILE" among the arguments. False,
 * after one line on standard error, when a recording cannot be used. */
bool replay_process_arguments(int argc, char **argv);
