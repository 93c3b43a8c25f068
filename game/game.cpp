/*
 * game.cpp -- one game from start to end. (Skeleton.)
 */
#include "game/nargol.h"

int game_mode = 0;
int game_state = GAME_STATE_PLAYING;
int resume_state = GAME_STATE_PLAYING;
int score = 0;
GAME_PROC enemy_spawn_logic = nullptr;

int game_init(int mode) { game_mode = mode; return 1; }
void game_exit(void) {}
void game_logic(void) {}
