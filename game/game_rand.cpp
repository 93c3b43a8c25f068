/*
 * game_rand.cpp -- where the rules' first generator (sim_rand) waits
 * between games: a new game starts from this seed and leaves its
 * generator's state here when it ends, so games in a row differ; the seed
 * is 1 at start on every platform (the algorithm is written in sim/sim.h).
 */
#include "game/nargol.h"

static uint32_t game_rand_seed = GAME_RAND_START_SEED;

void game_srand(uint32_t seed)
{
    game_rand_seed = seed;
}

uint32_t game_rand_state(void)
{
    return game_rand_seed;
}
