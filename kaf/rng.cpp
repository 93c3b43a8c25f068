/*
 * rng.cpp -- the framework's seedable random generator and the distance
 * between two points.
 *
 * The generator is a 32-bit linear congruential one whose steps give the
 * upper 16 bits of the seed; three steps make one double in [0, 1). It is
 * kept apart from the standard library's rand(), which parts of the game use
 * on their own.
 */
#include "kaf/kaf.h"

#include <cmath>

/* One step: advance the seed and give its upper 16 bits (0 to 65535). */
static uint32_t rng_step(KAF_RNG_STATE *state)
{
    state->seed = state->seed * 214013u + 2531011u; /* wraps modulo 2^32 */
    return state->seed >> 16;
}

void kaf_srand(KAF_RNG_STATE *state, uint32_t seed)
{
    if (state)
        state->seed = seed;
}

double kaf_drand(KAF_RNG_STATE *state)
{
    if (!state)
        return 0.0;
    double result;
    do {
        double r1 = rng_step(state);
        double r2 = rng_step(state);
        double r3 = rng_step(state);
        /* r3 gives the high 16 bits of a 48-bit fraction, r1 the low ones. */
        result = ((r1 / 65536.0 + r2) / 65536.0 + r3) / 65536.0;
    } while (result >= 1.0);
    return result;
}

float kaf_distance(float x1, float y1, float x2, float y2)
{
    float dx = x2 - x1;
    float dy = y2 - y1;
    return std::sqrt(dx * dx + dy * dy);
}
