/*
 * test_sim.cpp -- parts of the rules that must stay exact when they are
 * made faster or more portable: their own sine, cosine and arc tangent
 * agree with the C library's to within a few units in the last place over
 * the angles the game uses and keep its special cases (signed zeros, the
 * axes, infinities, NaN); the grid that picks the enemies a shot may touch
 * gives exactly the hits of testing every slot.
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

namespace {

/* The grid that picks the enemies a shot may touch gives exactly the hits
 * of testing every enemy slot: random crowds of shots and enemies, with
 * boxes straddling cells, beyond the grid's edges, the orb's large box and
 * a position that is not a number. */
TEST(SimCollision, TheGridGivesTheSameHitsAsTestingEverySlot)
{
    for (uint32_t seed = 1; seed <= 40; seed++) {
        SCOPED_TRACE(seed);
        SIM_START start = {GAME_MODE_STORY, CONTROLLER_TYPE_NORMAL, seed, seed};
        sim_reset(&start);
        sim.player.active = false;
        auto spot = [](float spread) { return (float)(sim_drand() * spread) - spread * 0.25f; };
        for (int i = 0; i < ENEMIES; i++) {
            ENTITY *e = &sim.enemy[i];
            e->active = sim_rand() % 3 != 0;
            e->type = i == 0 && seed % 2 ? ENEMY_DARK_ORB : (i <= 32 && seed % 2 ? ENEMY_ORB_SHIELD : sim_rand() % 2);
            e->value = 3;
            e->counter = sim_rand() % 2;
            if (e->type == ENEMY_DARK_ORB)
                sim_box_set(&e->box, 12, 40);
            e->x = spot(seed % 5 ? 900.0f : 4000.0f);
            e->y = spot(seed % 5 ? 700.0f : 4000.0f);
            sim_box_move(&e->box, e->x, e->y);
        }
        sim.enemy[7].box.x = NAN;
        for (int i = 0; i < PLAYER_SHOTS; i++) {
            ENTITY *s = &sim.player_shot[i];
            s->active = sim_rand() % 2 != 0;
            s->x = spot(900.0f);
            s->y = spot(700.0f);
            s->vx = (float)(sim_drand() * 24.0 - 12.0);
            s->vy = (float)(sim_drand() * 24.0 - 12.0);
        }
        sim.enemy[0].tick = ORB_ENTRANCE_TICKS;
        SIM_STATE before = sim;
        projectile_grid = true;
        projectile_logic();
        uint64_t with_grid = sim_hash();
        int events = sim_outbox.count;
        sim = before;
        sim_outbox.count = 0;
        projectile_grid = false;
        projectile_logic();
        projectile_grid = true;
        EXPECT_EQ(sim_hash(), with_grid);
        EXPECT_EQ(sim_outbox.count, events);
        sim_outbox.count = 0;
    }
}

} // namespace
