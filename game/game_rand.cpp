/*
 * game_rand.cpp -- the game's own rand(): results 0 to 32767 from a fixed
 * starting seed, the same sequence on every platform and in every run
 * (the algorithm and the seed are written in game.h).
 */
#include "game/nargol.h"

static uint32_t game_rand_seed = GAME_RAND_START_SEED;

int game_rand(void)
{
    game_rand_seed = game_rand_seed * 1103515245u + 12345u; /* wraps modulo 2^32 */
    return (int)((game_rand_seed >> 16) & GAME_RAND_MAX);
}

void game_srand(uint32_t seed)
{
    game_rand_seed = seed;
}

uint32_t game_rand_state(void)
{
    return game_rand_seed;
}
