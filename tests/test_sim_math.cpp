/*
 * test_sim_math.cpp -- the rules' own sine, cosine and arc tangent agree
 * with the C library's to within a few units in the last place over the
 * angles the game uses, and keep its special cases (signed zeros, the
 * axes, infinities, NaN), so moving off the C library changed no more than
 * the last bits.
 */
#include "sim/sim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(SimMath, SineAndCosineFollowTheLibraryOverTheGamesAngles)
{
    /* Angles from a full turn back to many turns ahead, as the shields'
     * rings reach in a long boss fight. */
    for (double x = -20.0; x <= 2000.0; x += 0.0137) {
        SCOPED_TRACE(x);
        ASSERT_NEAR(sim_sin(x), std::sin(x), 4e-15 * (1 + std::fabs(x) / 100));
        ASSERT_NEAR(sim_cos(x), std::cos(x), 4e-15 * (1 + std::fabs(x) / 100));
    }
    for (float x = -7.0f; x <= 7.0f; x += 0.001f) {
        ASSERT_NEAR(sim_sinf(x), std::sin(x), 1.2e-7f);
        ASSERT_NEAR(sim_cosf(x), std::cos(x), 1.2e-7f);
    }
}

TEST(SimMath, ArcTangentFollowsTheLibraryAllRoundTheCircle)
{
    for (double a = -M_PI; a <= M_PI; a += 0.0011) {
        for (double r : {1e-3, 0.5, 1.0, 300.0, 1e5}) {
            double y = r * std::sin(a), x = r * std::cos(a);
            ASSERT_NEAR(sim_atan2(y, x), std::atan2(y, x), 4e-15) << y << ", " << x;
        }
    }
    const double inf = std::numeric_limits<double>::infinity();
    struct {
        double y, x;
    } special[] = {
        {0.0, 1.0},  {-0.0, 1.0}, {0.0, -1.0}, {-0.0, -1.0}, {0.0, 0.0},   {-0.0, 0.0},
        {0.0, -0.0}, {-0.0, -0.0}, {1.0, 0.0}, {-1.0, 0.0},  {inf, 1.0},   {1.0, inf},
        {1.0, -inf}, {-1.0, -inf}, {inf, inf}, {-inf, -inf}, {inf, -inf},  {-3.0, -4.0},
    };
    for (const auto &s : special) {
        SCOPED_TRACE(::testing::Message() << s.y << ", " << s.x);
        double want = std::atan2(s.y, s.x), got = sim_atan2(s.y, s.x);
        EXPECT_NEAR(got, want, 4e-16);
        EXPECT_EQ(std::signbit(got), std::signbit(want));
    }
    EXPECT_TRUE(std::isnan(sim_atan2(NAN, 1.0)));
    EXPECT_TRUE(std::isnan(sim_sin(NAN)));
    EXPECT_TRUE(std::isnan(sim_cos(inf)));
}

} // namespace
