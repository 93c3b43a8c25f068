/*
 * test_bitmap.cpp -- bilinear resize, the squeeze to the texture limit and
 * the projected drawing calls.
 */
#include "support/media_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// Checks the bitmap resize, the squeeze and the projected draw calls by painting small pictures
// from a colour function and comparing the results with colours worked out from the same
// coordinates. BitmapTest starts the library without a display and has new bitmaps made in memory.
// ProjectedDrawTest builds on it with a view, a target and a two-coloured picture, which the draw
// calls reach through the current view and Allegro's target bitmap. The squeeze test against the
// texture limit stands outside both fixtures and starts the library with a display.
class BitmapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY));
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    }
};

/* Red rises with the column, green with the row: (0,0) black, (1,0) red,
 * (0,1) green, (1,1) yellow. */
ALLEGRO_COLOR corner_colours(int x, int y)
{
    return al_map_rgba_f((float)x, (float)y, 0.0f, 1.0f);
}

TEST_F(BitmapTest, ResizeTwoByTwoToFourByFourSamplesQuarterSteps)
{
    ALLEGRO_BITMAP *source = media_make_bitmap(2, 2, corner_colours);
    ALLEGRO_BITMAP *out = kaf_resize_bitmap(source, 4, 4);
    /* Destination column i samples source column i / 4: 0, .25, .5, .75 --
     * the last column is three quarters of the way to the second source
     * column, never the second column itself. Rows alike. */
    EXPECT_EQ("", media_compare(out, 4, 4, [](int x, int y) {
                  // Quarter steps fall between byte values (0.25 * 255 is 63.75, 0.75 * 255 is
                  // 191.25), so this compare cannot ask for an exact match.
                  return al_map_rgba_f(x * 0.25f, y * 0.25f, 0.0f, 1.0f);
              }, 1));
    EXPECT_EQ("", media_compare(source, 2, 2, corner_colours)) << "the source must not change";
    al_destroy_bitmap(out);
    al_destroy_bitmap(source);
}

TEST_F(BitmapTest, ResizeToOwnSizeIsAnExactCopy)
{
    // All four channels vary, so a swapped channel or shifted pixel shows. For 5 by 3 the values
    // stay within a byte: red peaks at 4 * 37 + 2 * 11 = 170, green at 232, and alpha falls no
    // lower than 175.
    auto pattern = [](int x, int y) {
        return al_map_rgba((unsigned char)(x * 37 + y * 11), (unsigned char)(x * y * 29),
                           (unsigned char)(200 - x * 13), (unsigned char)(255 - y * 40));
    };
    ALLEGRO_BITMAP *source = media_make_bitmap(5, 3, pattern);
    ALLEGRO_BITMAP *out = kaf_resize_bitmap(source, 5, 3);
    ASSERT_NE(nullptr, out);
    // Even at the same size the result is a separate bitmap, so both have to be destroyed.
    EXPECT_NE(source, out);
    EXPECT_EQ("", media_compare(out, 5, 3, pattern));
    al_destroy_bitmap(out);
    al_destroy_bitmap(source);
}

TEST_F(BitmapTest, ResizeToImpossibleSizeSaysSoAndGivesNull)
{
    ALLEGRO_BITMAP *source = media_make_bitmap(2, 2, corner_colours);
    // Capture starts after the source is made, so only what the resize prints is compared.
    testing::internal::CaptureStdout();
    ALLEGRO_BITMAP *out = kaf_resize_bitmap(source, 0, 4);
    EXPECT_EQ("failed to create return bitmap\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(nullptr, out);
    al_destroy_bitmap(source);
}

/* The squeeze needs a display: its texture limit is the display's. */
TEST(BitmapSqueeze, ClonesWhatFitsAndResizesWhatDoesNot)
{
    ASSERT_TRUE(kaf_test_start(0));
    ASSERT_NE(nullptr, kaf_display);
    const int m = al_get_display_option(kaf_display, ALLEGRO_MAX_BITMAP_SIZE);
    ASSERT_GT(m, 16);
    struct Case {
        const char *name;
        int w, h;         /* source size */
        int out_w, out_h; /* expected result size */
        bool clone;       /* the clone message is printed */
    };
    // Each side is limited separately: a picture m + 7 by 3 becomes m by 3, so its proportions are
    // not kept.
    const Case cases[] = {
        {"within the limit", 24, 10, 24, 10, true},
        {"exactly the limit wide", m, 3, m, 3, true},
        {"wider than the limit", m + 7, 3, m, 3, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        /* A source over the limit can only be a memory bitmap. */
        ALLEGRO_BITMAP *source = media_make_bitmap(c.w, c.h, [](int x, int y) {
            // Blue depends on the row alone, so squeezing the width leaves it unchanged and one
            // column is enough to check the rows.
            return al_map_rgba(0, 0, (unsigned char)(y * 20), 255);
        }, ALLEGRO_MEMORY_BITMAP);
        ASSERT_NE(nullptr, source);
        // Starting at -1 makes an output that was never written show up below.
        int w = -1, h = -1;
        testing::internal::CaptureStdout();
        ALLEGRO_BITMAP *out = kaf_squeeze_bitmap(source, &w, &h);
        std::string printed = testing::internal::GetCapturedStdout();
        std::string expected = "max size = " + std::to_string(m) + "\n";
        if (c.clone)
            expected += "clone (" + std::to_string(c.w) + ", " + std::to_string(c.h) + ") (" +
                        std::to_string(c.out_w) + ", " + std::to_string(c.out_h) + ")\n";
        EXPECT_EQ(expected, printed);
        // The outputs report the source's size, not the result's: for the widest case w is m + 7
        // while the returned bitmap is m wide.
        EXPECT_EQ(c.w, w);
        EXPECT_EQ(c.h, h);
        ASSERT_NE(nullptr, out);
        EXPECT_NE(source, out);
        EXPECT_EQ(c.out_w, al_get_bitmap_width(out));
        EXPECT_EQ(c.out_h, al_get_bitmap_height(out));
        /* A clone keeps every row; the resize samples row y * (h - 1) / h. */
        for (int y = 0; y < c.out_h; y++) {
            // With three rows the source holds 0, 20 and 40, and the resize gives 0, 13.3 and
            // 26.7. The rows shift although the height stays 3, because the width alone forces the
            // resampling.
            float blue = c.clone ? y * 20.0f : y * 20.0f * (c.h - 1) / c.h;
            KAF_TEST_RGBA got = kaf_test_pixel(out, c.out_w - 1, y);
            EXPECT_NEAR(blue, got.b, 1.0) << "row " << y;
            EXPECT_EQ(255, got.a) << "row " << y;
        }
        al_destroy_bitmap(out);
        al_destroy_bitmap(source);
    }
}

TEST_F(BitmapTest, SqueezeAcceptsNullOutputs)
{
    ALLEGRO_BITMAP *source = media_make_bitmap(3, 2, corner_colours);
    testing::internal::CaptureStdout();
    ALLEGRO_BITMAP *out = kaf_squeeze_bitmap(source, nullptr, nullptr);
    // The text is dropped here, but the call is still needed to end the capture.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ("", media_compare(out, 3, 2, corner_colours));
    al_destroy_bitmap(out);
    al_destroy_bitmap(source);
}

/* Projected drawing onto a 64 by 64 memory target through a 640-wide view
 * whose vanishing point is the origin: at depth z every coordinate is
 * scaled by 640 / (640 + z). */
class ProjectedDrawTest : public BitmapTest {
protected:
    void SetUp() override
    {
        // The base must run first: it starts the library and sets the memory flag that the target
        // below is created with.
        BitmapTest::SetUp();
        view = kaf_create_view(0, 0, 640, 480, 0, 0, 0);
        ASSERT_NE(nullptr, view);
        view->virtual_width = 640; /* without a display nothing set the virtual size */
        view->virtual_height = 480;
        // The draw calls are given no view, so their projection depends on this global.
        kaf_current_view = view;
        target = al_create_bitmap(64, 64);
        ASSERT_NE(nullptr, target);
        al_set_target_bitmap(target);
        al_clear_to_color(al_map_rgba(0, 0, 0, 0));
        /* 4 by 4: left half red, right half blue, so mirroring shows. */
        picture = media_make_bitmap(4, 4, [](int x, int) {
            return x < 2 ? al_map_rgb(255, 0, 0) : al_map_rgb(0, 0, 255);
        });
        ASSERT_NE(nullptr, picture);
    }
    void TearDown() override
    {
        // Both globals let go of the view and the target before these are destroyed, so neither is
        // left pointing at freed memory.
        kaf_current_view = nullptr;
        al_set_target_bitmap(nullptr);
        al_destroy_bitmap(picture);
        al_destroy_bitmap(target);
        kaf_destroy_view(view);
    }
    // GoogleTest runs TearDown even when an assertion in SetUp fails, so these start as null
    // rather than undefined.
    KAF_VIEW *view = nullptr;
    ALLEGRO_BITMAP *target = nullptr;
    ALLEGRO_BITMAP *picture = nullptr;
};

TEST_F(ProjectedDrawTest, DrawsAtProjectedPlaceAndSizeOrNothingBehindTheEye)
{
    using Draw = std::function<void(ALLEGRO_BITMAP *, float z, int flags)>;
    const ALLEGRO_COLOR white = al_map_rgb(255, 255, 255);
    const Draw plain = [&](ALLEGRO_BITMAP *b, float z, int flags) {
        kaf_draw_bitmap(b, white, 10, 12, z, flags);
    };
    // Width and height differ, so exchanging them would show.
    const Draw scaled = [&](ALLEGRO_BITMAP *b, float z, int flags) {
        kaf_draw_scaled_bitmap(b, white, 10, 12, z, 8, 6, flags);
    };
    // The pivot is the picture's own corner and the angle is 0, so doubling the 4 by 4 picture
    // covers 8 by 8 from (10, 12).
    const Draw rotated = [&](ALLEGRO_BITMAP *b, float z, int flags) {
        kaf_draw_scaled_rotated_bitmap(b, white, 0, 0, 10, 12, z, 0.0f, 2.0f, 2.0f, flags);
    };
    struct Case {
        const char *name;
        const Draw *draw;
        float z;
        int flags;
        int left, top, w, h; /* expected destination; w 0: nothing drawn */
    };
    // At z 640 the scale is 640 / 1280, so (10, 12) becomes (5, 6) and 4 pixels become 2. At z
    // -640 the divisor is 0 and at -700 it is -60, so nothing may be drawn.
    const Case cases[] = {
        {"plain at z 0", &plain, 0, 0, 10, 12, 4, 4},
        {"plain mirrored", &plain, 0, ALLEGRO_FLIP_HORIZONTAL, 10, 12, 4, 4},
        {"plain half way to the vanishing point", &plain, 640, 0, 5, 6, 2, 2},
        {"plain with z + W at 0", &plain, -640, 0, 0, 0, 0, 0},
        {"plain behind the eye", &plain, -700, 0, 0, 0, 0, 0},
        {"scaled at z 0", &scaled, 0, 0, 10, 12, 8, 6},
        {"scaled mirrored", &scaled, 0, ALLEGRO_FLIP_HORIZONTAL, 10, 12, 8, 6},
        {"scaled half way", &scaled, 640, 0, 5, 6, 4, 3},
        {"scaled with z + W at 0", &scaled, -640, 0, 0, 0, 0, 0},
        {"rotated at z 0", &rotated, 0, 0, 10, 12, 8, 8},
        {"rotated mirrored", &rotated, 0, ALLEGRO_FLIP_HORIZONTAL, 10, 12, 8, 8},
        {"rotated half way", &rotated, 640, 0, 5, 6, 4, 4},
        {"rotated with z + W at 0", &rotated, -640, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        al_set_target_bitmap(target);
        // Without this, pixels of the previous case would remain and fail those that expect an
        // empty target.
        al_clear_to_color(al_map_rgba(0, 0, 0, 0));
        (*c.draw)(picture, c.z, c.flags);
        const bool mirrored = c.flags & ALLEGRO_FLIP_HORIZONTAL;
        EXPECT_EQ("", media_compare(target, 64, 64, [&](int x, int y) {
            // With w at 0 this holds for every pixel, so the whole target must be transparent.
            if (x < c.left || x >= c.left + c.w || y < c.top || y >= c.top + c.h)
                return al_map_rgba(0, 0, 0, 0);
            bool left_half = (x - c.left) * 2 < c.w;
            // Mirroring swaps the halves: a left pixel is red when plain (true != false) and blue
            // when mirrored (true != true).
            return left_half != mirrored ? al_map_rgb(255, 0, 0) : al_map_rgb(0, 0, 255);
        }));
    }
}

TEST_F(ProjectedDrawTest, TintReachesThePicture)
{
    ALLEGRO_BITMAP *grey = media_make_bitmap(2, 2, media_solid(255, 255, 255));
    // The picture is white, so multiplying by the tint must give exactly the tint.
    kaf_draw_bitmap(grey, al_map_rgba_f(0.0f, 1.0f, 0.0f, 1.0f), 1, 1, 0, 0);
    EXPECT_EQ((KAF_TEST_RGBA{0, 255, 0, 255}), kaf_test_pixel(target, 1, 1));
    al_destroy_bitmap(grey);
}

} // namespace
