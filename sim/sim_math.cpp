/*
 * sim_math.cpp -- the simulation's own sine, cosine and arc tangent, made
 * of addition, subtraction, multiplication, division, sqrt and floor only.
 * Those are exactly rounded by IEEE 754 on every machine, while the C
 * library's transcendental functions differ between libraries and
 * versions in the last bit; a game recorded with one must replay with
 * another, so the rules never call them.
 *
 * Accuracy: within a few units in the last place of a double over the
 * ranges the game uses (|x| up to a few thousand radians); the float
 * forms round the double result once.
 */
#include "sim/sim.h"

#include <cfloat>
#include <cmath>

static_assert(FLT_EVAL_METHOD == 0, "the rules need float and double evaluated as themselves");

/* pi / 2 in two parts: the first 33 bits, so that k * PIO2_1 is exact for
 * the k the game produces, and the rest (Cody and Waite's reduction). */
static const double PIO2_1 = 1.57079632673412561417e+00;
static const double PIO2_1T = 6.07710050650619224932e-11;
static const double INV_PIO2 = 6.36619772367581382433e-01; /* 2 / pi */

/* sin and cos of r in [-pi/4, pi/4]: their Taylor series to the term
 * below a double's resolution there, by Horner's rule. */
static double sim_sin_kernel(double r)
{
    double z = r * r;
    double p = -1.0 / 355687428096000.0;       /* 1/17! */
    p = p * z + 1.0 / 1307674368000.0;         /* 1/15! */
    p = p * z - 1.0 / 6227020800.0;            /* 1/13! */
    p = p * z + 1.0 / 39916800.0;              /* 1/11! */
    p = p * z - 1.0 / 362880.0;                /* 1/9! */
    p = p * z + 1.0 / 5040.0;                  /* 1/7! */
    p = p * z - 1.0 / 120.0;                   /* 1/5! */
    p = p * z + 1.0 / 6.0;                     /* 1/3! */
    return r - r * z * p;
}

static double sim_cos_kernel(double r)
{
    double z = r * r;
    double p = -1.0 / 6402373705728000.0;      /* 1/18! */
    p = p * z + 1.0 / 20922789888000.0;        /* 1/16! */
    p = p * z - 1.0 / 87178291200.0;           /* 1/14! */
    p = p * z + 1.0 / 479001600.0;             /* 1/12! */
    p = p * z - 1.0 / 3628800.0;               /* 1/10! */
    p = p * z + 1.0 / 40320.0;                 /* 1/8! */
    p = p * z - 1.0 / 720.0;                   /* 1/6! */
    p = p * z + 1.0 / 24.0;                    /* 1/4! */
    return 1.0 - 0.5 * z + z * z * p;
}

/* x = k * pi/2 + r with |r| <= pi/4; returns k mod 4. */
static int sim_reduce(double x, double *r)
{
    double k = std::floor(x * INV_PIO2 + 0.5);
    *r = (x - k * PIO2_1) - k * PIO2_1T;
    double q = k - 4.0 * std::floor(k * 0.25);
    return (int)q;
}

double sim_sin(double x)
{
    if (!std::isfinite(x))
        return x - x; /* NaN */
    double r;
    switch (sim_reduce(x, &r)) {
    case 0:
        return sim_sin_kernel(r);
    case 1:
        return sim_cos_kernel(r);
    case 2:
        return -sim_sin_kernel(r);
    default:
        return -sim_cos_kernel(r);
    }
}

double sim_cos(double x)
{
    if (!std::isfinite(x))
        return x - x;
    double r;
    switch (sim_reduce(x, &r)) {
    case 0:
        return sim_cos_kernel(r);
    case 1:
        return -sim_sin_kernel(r);
    case 2:
        return -sim_cos_kernel(r);
    default:
        return sim_sin_kernel(r);
    }
}

/* atan of t >= 0: halves the angle twice with atan(t) = 2 atan(t / (1 +
 * sqrt(1 + t^2))) (after t > 1 is folded to pi/2 - atan(1/t)), which
 * leaves |t| <= tan(pi/16), where the series converges quickly. */
static double sim_atan_positive(double t)
{
    bool folded = t > 1.0;
    if (folded)
        t = 1.0 / t;
    t = t / (1.0 + std::sqrt(1.0 + t * t));
    t = t / (1.0 + std::sqrt(1.0 + t * t));
    double z = t * t;
    double p = 0.0;
    for (int n = 21; n >= 1; n -= 2)
        p = ((n / 2) % 2 ? -1.0 : 1.0) / n + p * z;
    double a = 4.0 * (t * p);
    return folded ? (PIO2_1 - a) + PIO2_1T : a;
}

double sim_atan2(double y, double x)
{
    if (std::isnan(x) || std::isnan(y))
        return x + y;
    if (y == 0.0) {
        if (x > 0.0 || (x == 0.0 && !std::signbit(x)))
            return y; /* +-0 */
        return std::signbit(y) ? -M_PI : M_PI;
    }
    if (x == 0.0)
        return y > 0.0 ? M_PI / 2 : -M_PI / 2;
    if (std::isinf(x) || std::isinf(y)) {
        double ax = std::isinf(x) ? (x > 0 ? 0.0 : M_PI) : M_PI / 2;
        if (std::isinf(x) && std::isinf(y))
            ax = x > 0 ? M_PI / 4 : 3 * M_PI / 4;
        return y > 0 ? ax : -ax;
    }
    double a = sim_atan_positive(std::fabs(y) / std::fabs(x));
    if (x < 0.0)
        a = M_PI - a;
    return y < 0.0 ? -a : a;
}

float sim_sinf(float x)
{
    return (float)sim_sin((double)x);
}

float sim_cosf(float x)
{
    return (float)sim_cos((double)x);
}

float sim_atan2f(float y, float x)
{
    return (float)sim_atan2((double)y, (double)x);
}
