/*
 * game_render.cpp -- drawing the playfield. (Skeleton.)
 */
#include "game/nargol.h"

void game_render(void) {}
