/*
 * sim_rand.cpp -- the simulation's small arithmetic helpers: its two
 * gameplay generators (their seeds are fields of the state, so a game's
 * draws depend on nothing outside it), the first free slot of an array of
 * entities, the collision boxes and the distance between two points.
 */
#include "sim/sim.h"

#include <cmath>

int sim_rand(void)
{
    sim.rand_seed = sim.rand_seed * 1103515245u + 12345u; /* wraps modulo 2^32 */
    return (int)((sim.rand_seed >> 16) & SIM_RAND_MAX);
}

/* One step: advance the seed and give its upper 16 bits (0 to 65535). */
static uint32_t sim_rng_step(void)
{
    sim.rng_seed = sim.rng_seed * 214013u + 2531011u; /* wraps modulo 2^32 */
    return sim.rng_seed >> 16;
}

double sim_drand(void)
{
    double result;
    do {
        double r1 = sim_rng_step();
        double r2 = sim_rng_step();
        double r3 = sim_rng_step();
        /* r3 gives the high 16 bits of a 48-bit fraction, r1 the low ones. */
        result = ((r1 / 65536.0 + r2) / 65536.0 + r3) / 65536.0;
    } while (result >= 1.0);
    return result;
}

ENTITY *sim_free_slot(ENTITY *array, int count)
{
    for (int i = 0; i < count; i++) {
        if (!array[i].active)
            return &array[i];
    }
    return nullptr;
}

void sim_box_set(SIM_BOX *box, float offset, float size)
{
    box->x = 0.0f;
    box->y = 0.0f;
    box->lo = offset;
    box->hi = offset + size - 1.0f;
}

void sim_box_move(SIM_BOX *box, float x, float y)
{
    box->x = x;
    box->y = y;
}

bool sim_box_overlap(const SIM_BOX *a, const SIM_BOX *b)
{
    /* Written as "not >=" so that a position that is not a number never
     * counts as overlapping. */
    if (!(b->y + b->hi >= a->y + a->lo))
        return false;
    if (!(a->y + a->hi >= b->y + b->lo))
        return false;
    if (!(b->x + b->hi >= a->x + a->lo))
        return false;
    if (!(a->x + a->hi >= b->x + b->lo))
        return false;
    return true;
}

float sim_distance(float x1, float y1, float x2, float y2)
{
    float dx = x2 - x1;
    float dy = y2 - y1;
    return std::sqrt(dx * dx + dy * dy);
}
