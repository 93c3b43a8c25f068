/*
 * enemy.cpp -- enemies, spawning and the boss. (Skeleton.)
 */
#include "game/nargol.h"

void enemy_spawn_logic_normal(void) {}
void enemy_spawn_logic_easy(void) {}
