/*
 * test_background_mix.cpp -- the level's background with the next level's
 * picture fading in, as the game frame draws it from its mixed picture:
 * the mix follows the level clock, also when it goes back, and the level,
 * and a frame without a next picture shows the level's own.
 * Pictures of one flat colour each, so every pixel tells the mix.
 */
#include "game/nargol.h"
#include "support/kaf_test.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

ALLEGRO_BITMAP *flat(float r, float g, float b)
{
    return kaf_test_make_bitmap(640, 480, [=](int, int) { return al_map_rgb_f(r, g, b); });
}

/* The middle of the screen after one background is drawn. */
KAF_TEST_RGBA drawn(void)
{
    al_set_target_backbuffer(kaf_display);
    al_clear_to_color(al_map_rgb(0, 0, 255));
    game_render_bg();
    return kaf_test_pixel(al_get_backbuffer(kaf_display), 320, 240);
}

class BackgroundMix : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kaf_test_start(0));
        ASSERT_NE(kaf_display, nullptr);
        game_mode = GAME_MODE_ETERNAL;
        sim.current_level = 0;
        bitmap[0] = flat(1, 0, 0);
        bitmap[1] = flat(0, 1, 0);
        bitmap[2] = flat(0, 0, 0);
    }
    void TearDown() override
    {
        game_render_free_cache();
        for (int i = 0; i < 3; i++) {
            al_destroy_bitmap(bitmap[i]);
            bitmap[i] = nullptr;
        }
        kaf_finish();
    }
};

bool near(int got, float want)
{
    return std::fabs(got - want) <= 1.5f;
}

TEST_F(BackgroundMix, FollowsTheLevelClockAndItsPictures)
{
    struct {
        const char *what;
        int level, ticks;
        float r, g, b;
    } cases[] = {
        {"start of a level: its own picture", 0, 0, 255, 0, 0},
        {"a quarter in", 0, LEVEL_TICKS / 4, 191.25f, 63.75f, 0},
        {"half way", 0, LEVEL_TICKS / 2, 127.5f, 127.5f, 0},
        {"the clock goes back (a new game)", 0, LEVEL_TICKS / 4, 191.25f, 63.75f, 0},
        {"the next level at the same point", 1, LEVEL_TICKS / 4, 0, 191.25f, 0},
    };
    for (const auto &c : cases) {
        sim.current_level = c.level;
        sim.state_ticks = c.ticks;
        KAF_TEST_RGBA p = drawn();
        EXPECT_TRUE(near(p.r, c.r) && near(p.g, c.g) && near(p.b, c.b))
            << c.what << ": " << int(p.r) << "," << int(p.g) << "," << int(p.b);
    }
}

TEST_F(BackgroundMix, WithoutTheNextPictureTheLevelsOwnShows)
{
    sim.state_ticks = LEVEL_TICKS / 2;
    drawn();
    al_destroy_bitmap(bitmap[1]);
    bitmap[1] = nullptr;
    KAF_TEST_RGBA p = drawn();
    EXPECT_TRUE(near(p.r, 255) && near(p.g, 0) && near(p.b, 0))
        << int(p.r) << "," << int(p.g) << "," << int(p.b);
}

} // namespace
