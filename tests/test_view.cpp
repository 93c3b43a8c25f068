/*
 * test_view.cpp -- fitting the virtual screen onto display areas, selecting
 * views (transform and clipping on the target bitmap), the input mapping of
 * mouse and touches, and the depth projection.
 *
 * No display is needed: the tests draw into a memory bitmap of the size the
 * display would have and install their own default view.
 */
#include "support/kaf_test.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Fixture that owns the bitmap and the views. The two expect_ helpers read the transform and
// clipping of the current target bitmap, so they make sense only after a view has been selected
// and while that bitmap is still the target.
class ViewTest : public ::testing::Test {
protected:
    ALLEGRO_BITMAP *target = nullptr;
    KAF_VIEW *second = nullptr;

    void SetUp() override
    {
        setenv("NARGOL_TEST_NO_AUDIO", "1", 1);
        ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY));
        // A view takes its virtual size from these globals when it is created, so they are set
        // before any test makes one.
        kaf_virtual_display_width = 640;
        kaf_virtual_display_height = 480;
    }

    void TearDown() override
    {
        // Tests that make no second view leave this null, which kaf_destroy_view accepts.
        kaf_destroy_view(second);
        kaf_destroy_view(kaf_default_view);
        // The bitmap must stop being the target before it is destroyed.
        al_set_target_bitmap(nullptr);
        al_destroy_bitmap(target);
    }

    /* A memory bitmap standing in for a display of w by h, with a default
     * view over all of it, as start-up makes one (replacing any earlier). */
    void make_display(int w, int h, int flags, float ox = 0, float oy = 0)
    {
        kaf_destroy_view(kaf_default_view);
        resize_display(w, h);
        // The view must be created after the old one is destroyed, as this overwrites the pointer
        // to it. The point (320, 240) is the vanishing point that the projection test counts on.
        kaf_default_view = kaf_create_view(ox, oy, static_cast<float>(w), static_cast<float>(h),
                                           320, 240, flags);
        ASSERT_NE(kaf_default_view, nullptr);
    }

    /* The display changes size; the default view is not told yet. */
    void resize_display(int w, int h)
    {
        al_set_target_bitmap(nullptr);
        al_destroy_bitmap(target);
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        target = al_create_bitmap(w, h);
        ASSERT_NE(target, nullptr);
        // Allegro keeps the transform and the clipping rectangle with each bitmap. A new one
        // starts with the identity and no clipping, so a view has to be selected again before
        // drawing or checking.
        al_set_target_bitmap(target);
    }

    static void expect_clip(int x, int y, int w, int h)
    {
        int cx, cy, cw, ch;
        al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
        EXPECT_EQ(cx, x);
        EXPECT_EQ(cy, y);
        EXPECT_EQ(cw, w);
        EXPECT_EQ(ch, h);
    }

    /* Where the active transform puts a virtual point. */
    static void expect_maps(float vx, float vy, float dx, float dy)
    {
        const ALLEGRO_TRANSFORM *active = al_get_current_transform();
        ASSERT_NE(active, nullptr);
        // The coordinates are transformed in place, which is harmless here because they are the
        // function's own copies.
        al_transform_coordinates(active, &vx, &vy);
        EXPECT_FLOAT_EQ(vx, dx);
        EXPECT_FLOAT_EQ(vy, dy);
    }
};

// The three fits differ in the scale they choose. For 640 by 480 on 1280 by 720 the ratios are 2
// and 1.5: filling takes the larger for both axes and cuts off the overflow, letterboxing takes
// the smaller and leaves bars, and stretching uses each ratio on its own axis.
const int FILL = KAF_KEEP_ASPECT | KAF_FILL_DISPLAY;
const int LETTERBOX = KAF_KEEP_ASPECT;
const int STRETCH = 0;

// Scale and translation lead from virtual to display coordinates: display = virtual * scale +
// translate. The visible edges from left to bottom are in virtual units, while the clip rectangle
// is in display pixels.
struct MappingCase {
    const char *name;
    int w, h, flags;
    float ox, oy;
    float scale_x, scale_y, translate_x, translate_y;
    float left, top, right, bottom;
    int clip_x, clip_y, clip_w, clip_h;
};

TEST_F(ViewTest, MapsTheVirtualScreenOntoTheDisplay)
{
    // In "wide fill" the scale is 2, so the height becomes 960, which is 240 too much. Half of
    // that is cut at the top, giving a translation of -120 and visible rows 60 to 420. In
    // "letterbox with offsets" the bar of 160 and the offset of 100 add up to 260, and the clip
    // height drops from 720 to 670 because the lower 50 rows fall off the bitmap.
    const MappingCase cases[] = {
        {"wide fill", 1280, 720, FILL, 0, 0, 2, 2, 0, -120, 0, 60, 640, 420, 0, 0, 1280, 720},
        {"wide letterbox", 1280, 720, LETTERBOX, 0, 0, 1.5f, 1.5f, 160, 0, 0, 0, 640, 480, 160, 0, 960, 720},
        {"wide stretch", 1280, 720, STRETCH, 0, 0, 2, 1.5f, 0, 0, 0, 0, 640, 480, 0, 0, 1280, 720},
        {"tall fill", 960, 960, FILL, 0, 0, 2, 2, -160, 0, 80, 0, 560, 480, 0, 0, 960, 960},
        {"tall letterbox", 960, 960, LETTERBOX, 0, 0, 1.5f, 1.5f, 0, 120, 0, 0, 640, 480, 0, 120, 960, 720},
        {"4:3 fill", 1280, 960, FILL, 0, 0, 2, 2, 0, 0, 0, 0, 640, 480, 0, 0, 1280, 960},
        {"4:3 letterbox", 1280, 960, LETTERBOX, 0, 0, 2, 2, 0, 0, 0, 0, 640, 480, 0, 0, 1280, 960},
        {"4:3 stretch", 1280, 960, STRETCH, 0, 0, 2, 2, 0, 0, 0, 0, 640, 480, 0, 0, 1280, 960},
        /* Offsets move a kept-aspect mapping; a stretched one ignores them. */
        {"fill with offsets", 1280, 720, FILL, 10, 20, 2, 2, 10, -100, 0, 60, 640, 420, 10, 20, 1270, 700},
        {"letterbox with offsets", 1280, 720, LETTERBOX, 100, 50, 1.5f, 1.5f, 260, 50, 0, 0, 640, 480, 260, 50, 960, 670},
        {"stretch with offsets", 1280, 720, STRETCH, 100, 50, 2, 1.5f, 0, 0, 0, 0, 640, 480, 0, 0, 1280, 720},
    };
    for (const MappingCase &c : cases) {
        SCOPED_TRACE(c.name);
        make_display(c.w, c.h, c.flags, c.ox, c.oy);
        kaf_select_view(kaf_default_view);

        const KAF_VIEW *v = kaf_default_view;
        EXPECT_EQ(kaf_current_view, v);
        EXPECT_FALSE(v->need_update);
        EXPECT_FLOAT_EQ(v->scale_x, c.scale_x);
        EXPECT_FLOAT_EQ(v->scale_y, c.scale_y);
        EXPECT_FLOAT_EQ(v->translate_x, c.translate_x);
        EXPECT_FLOAT_EQ(v->translate_y, c.translate_y);
        EXPECT_FLOAT_EQ(v->left, c.left);
        EXPECT_FLOAT_EQ(v->top, c.top);
        EXPECT_FLOAT_EQ(v->right, c.right);
        EXPECT_FLOAT_EQ(v->bottom, c.bottom);
        expect_maps(0, 0, c.translate_x, c.translate_y);
        // Together with the origin, the opposite corner fixes both scales and both translations,
        // so the active transform is checked and not just the fields of the view.
        expect_maps(640, 480, c.translate_x + 640 * c.scale_x, c.translate_y + 480 * c.scale_y);
        /* Clipped to the visible part, as far as it lies on the bitmap. */
        expect_clip(c.clip_x, c.clip_y, c.clip_w, c.clip_h);
    }
}

TEST_F(ViewTest, ClipsRectanglesToTheVisiblePart)
{
    struct Case {
        int w, h;
        int x, y, rw, rh;
        int clip_x, clip_y, clip_w, clip_h;
    };
    // At 960 by 960 the scale is 2 with a translation of -160. A start at column 0 moves to 80,
    // which lands on pixel 80 * 2 - 160 = 0. Only the start moves: the width stays 50 virtual
    // units, or 100 pixels, and does not shrink by the part that was cut off.
    const Case cases[] = {
        /* Columns 80 to 560 visible: a start further left moves to 80. */
        {960, 960, 0, 100, 50, 50, 0, 200, 100, 100},
        {960, 960, 100, 100, 50, 50, 40, 200, 100, 100},
        /* Rows 60 to 420 visible: a start above moves down to 60. */
        {1280, 720, 10, 0, 100, 100, 20, 0, 200, 200},
        /* A zero size means the whole visible part. */
        {1280, 720, 100, 100, 0, 50, 0, 0, 1280, 720},
        {1280, 720, 100, 100, 50, 0, 0, 0, 1280, 720},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " rect " << c.x << "," << c.y
                                        << " " << c.rw << "x" << c.rh);
        make_display(c.w, c.h, FILL);
        kaf_select_view(kaf_default_view);
        // The rectangle is given in virtual coordinates, so the view that converts it has to be
        // selected first.
        kaf_set_clipping_rectangle(c.x, c.y, c.rw, c.rh);
        expect_clip(c.clip_x, c.clip_y, c.clip_w, c.clip_h);
    }
}

TEST_F(ViewTest, SecondViewIsPlacedInsideTheDefaultView)
{
    make_display(1280, 720, LETTERBOX);  /* scale 1.5 at (160, 0) */
    kaf_select_view(kaf_default_view);
    /* 320 by 240 at (40, 20) of the virtual screen: scale 0.5 at (40, 20). */
    second = kaf_create_view(40, 20, 320, 240, 320, 240, LETTERBOX);
    ASSERT_NE(second, nullptr);
    kaf_select_view(second);

    EXPECT_EQ(kaf_current_view, second);
    // The second view is placed in virtual coordinates of the default view, so the two mappings
    // multiply. Its origin lands at 160 + 40 * 1.5 = 220 and 20 * 1.5 = 30, and its scale is 0.5 *
    // 1.5 = 0.75, which makes the clip 480 by 360.
    expect_maps(0, 0, 160 + 40 * 1.5f, 20 * 1.5f);
    expect_maps(640, 480, 220 + 640 * 0.75f, 30 + 480 * 0.75f);
    expect_clip(220, 30, 480, 360);

    kaf_flags |= KAF_INIT_MOUSE;
    // Offsets of 75 and 150 pixels from the view's corner, divided by 0.75, give the virtual point
    // (100, 200).
    kaf_real_mouse_x = 220 + 75;
    kaf_real_mouse_y = 30 + 150;
    kaf_select_input_view(second);
    EXPECT_FLOAT_EQ(kaf_mouse_x, 100);
    EXPECT_FLOAT_EQ(kaf_mouse_y, 200);

    /* The display is refitted (only the default view is selected then):
     * the second view follows the new default mapping, scale 2 at (0, 0). */
    resize_display(1280, 960);
    kaf_adjust_view(kaf_default_view, 0, 0, 1280, 960, 320, 240, LETTERBOX);
    kaf_select_view(kaf_default_view);
    // The second view itself was never adjusted, yet it must not reuse its old result. The new
    // scale of 2 puts it at (80, 40) with a combined scale of 0.5 * 2 = 1.
    kaf_select_view(second);
    expect_maps(0, 0, 80, 40);
    expect_maps(640, 480, 80 + 640, 40 + 480);
}

TEST_F(ViewTest, SecondViewAfterAStaleDefaultViewUsesItsNewMapping)
{
    make_display(1280, 720, LETTERBOX);
    second = kaf_create_view(40, 20, 320, 240, 320, 240, LETTERBOX);
    ASSERT_NE(second, nullptr);
    kaf_select_view(second);
    // The default view is now stale and is deliberately not selected. The second view must still
    // be placed by the new scale of 2, at (80, 40), instead of the old (220, 30).
    kaf_adjust_view(kaf_default_view, 0, 0, 1280, 960, 320, 240, LETTERBOX);
    kaf_select_view(second);
    expect_maps(0, 0, 80, 40);
    /* Only selecting the default view itself marks it up to date. */
    EXPECT_TRUE(kaf_default_view->need_update);
}

TEST_F(ViewTest, InputViewMapsMouseAndTouchesThatAreInstalled)
{
    struct Case {
        int flags;
        bool mouse, touches;
    };
    const Case cases[] = {
        {0, false, false},
        {KAF_INIT_MOUSE, true, false},
        {KAF_INIT_TOUCH, false, true},
        {KAF_INIT_MOUSE | KAF_INIT_TOUCH, true, true},
    };
    make_display(1280, 720, FILL);
    kaf_select_view(kaf_default_view);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        // Just the two input bits are replaced; the other flags stay as start-up left them.
        kaf_flags = (kaf_flags & ~(KAF_INIT_MOUSE | KAF_INIT_TOUCH)) | c.flags;
        // No position in this test maps to -1, so a value still at -1 afterwards was not written.
        kaf_mouse_x = kaf_mouse_y = -1;
        kaf_real_mouse_x = 640;
        kaf_real_mouse_y = 360;
        for (int i = 0; i < KAF_TOUCHES; i++) {
            kaf_touch[i].x = 640;
            kaf_touch[i].y = 360;
            kaf_touch[i].virtual_x = kaf_touch[i].virtual_y = -1;
        }
        // The last touch gets its own position, so the test notices a loop that stops early or
        // copies one result to the rest. It maps to 100 / 2 = 50 and (100 + 120) / 2 = 110.
        kaf_touch[KAF_TOUCHES - 1].x = 100;
        kaf_touch[KAF_TOUCHES - 1].y = 100;

        kaf_select_input_view(kaf_default_view);

        float mouse = c.mouse ? 320 : -1;
        EXPECT_FLOAT_EQ(kaf_mouse_x, mouse);
        EXPECT_FLOAT_EQ(kaf_mouse_y, c.mouse ? 240 : -1);
        // Touch 0 goes with the mouse: it is mapped when the mouse is installed and stays at -1
        // when only touch is. The other touches follow the touch flag.
        EXPECT_FLOAT_EQ(kaf_touch[0].virtual_x, mouse);
        EXPECT_FLOAT_EQ(kaf_touch[0].virtual_y, c.mouse ? 240 : -1);
        EXPECT_FLOAT_EQ(kaf_touch[1].virtual_x, c.touches ? 320 : -1);
        EXPECT_FLOAT_EQ(kaf_touch[1].virtual_y, c.touches ? 240 : -1);
        EXPECT_FLOAT_EQ(kaf_touch[KAF_TOUCHES - 1].virtual_x, c.touches ? 50 : -1);
        EXPECT_FLOAT_EQ(kaf_touch[KAF_TOUCHES - 1].virtual_y, c.touches ? 110 : -1);
    }
}

TEST_F(ViewTest, InputViewRefitsAStaleView)
{
    make_display(1280, 720, FILL);
    kaf_select_view(kaf_default_view);
    kaf_flags |= KAF_INIT_MOUSE;
    // This changes the fit from fill to letterbox without selecting the view, so the stored
    // mapping is out of date when the input view is chosen.
    kaf_adjust_view(kaf_default_view, 0, 0, 1280, 720, 320, 240, LETTERBOX);
    kaf_real_mouse_x = 160 + 150;
    kaf_real_mouse_y = 300;
    kaf_select_input_view(kaf_default_view);
    // The new mapping gives (310 - 160) / 1.5 = 100 and 300 / 1.5 = 200. The old one would have
    // given 155 and 210.
    EXPECT_FLOAT_EQ(kaf_mouse_x, 100);
    EXPECT_FLOAT_EQ(kaf_mouse_y, 200);
    EXPECT_EQ(kaf_current_view, kaf_default_view);
}

TEST_F(ViewTest, InputViewLeavesTheDrawingStateOfAnotherViewAlone)
{
    make_display(1280, 720, LETTERBOX);
    second = kaf_create_view(40, 20, 320, 240, 320, 240, LETTERBOX);
    ASSERT_NE(second, nullptr);
    kaf_select_view(second);
    kaf_adjust_view(kaf_default_view, 0, 0, 1280, 960, 320, 240, LETTERBOX);
    kaf_flags |= KAF_INIT_MOUSE;
    kaf_real_mouse_x = 640;
    kaf_real_mouse_y = 480;
    // The default view is stale, so its mapping has to be worked out here for the mouse: 640 / 2 =
    // 320 and 480 / 2 = 240. This must happen without activating it on the bitmap.
    kaf_select_input_view(kaf_default_view);
    EXPECT_FLOAT_EQ(kaf_mouse_x, 320);
    EXPECT_FLOAT_EQ(kaf_mouse_y, 240);
    /* Drawing still goes through the second view as it was selected. */
    EXPECT_EQ(kaf_current_view, second);
    // These are still the second view's numbers from before the adjustment, 160 + 40 * 1.5 and 20
    // * 1.5.
    expect_maps(0, 0, 220, 30);
    expect_clip(220, 30, 480, 360);
}

TEST_F(ViewTest, TransformIsRebuiltOnlyWhenTheViewIsStale)
{
    make_display(1280, 720, FILL);
    kaf_select_view(kaf_default_view);
    /* Spoil the stored transform: an up-to-date view hands it on as is. */
    al_identity_transform(&kaf_default_view->transform);
    kaf_select_view(kaf_default_view);
    // The point stays where it is, which proves that the spoiled transform was used and not worked
    // out again.
    expect_maps(10, 10, 10, 10);

    // The values are the same as before, but adjusting marks the view stale all the same, so the
    // next selection repairs the transform: 10 * 2 = 20 and 10 * 2 - 120 = -100.
    kaf_adjust_view(kaf_default_view, 0, 0, 1280, 720, 320, 240, FILL);
    kaf_select_view(kaf_default_view);
    expect_maps(10, 10, 20, -100);
    // In an Allegro transform m[0][0] is the horizontal scale and m[3][1] the vertical
    // translation, so this checks that the global transform matches the active one.
    EXPECT_FLOAT_EQ(kaf_current_transform.m[0][0], 2);
    EXPECT_FLOAT_EQ(kaf_current_transform.m[3][1], -120);
}

TEST_F(ViewTest, AdjustingKeepsTheVirtualSize)
{
    make_display(1280, 720, FILL);
    // The globals change after the view was made. Adjusting fits the view to a new area but must
    // keep the 640 by 480 it was created with, or its contents would change layout.
    kaf_virtual_display_width = 320;
    kaf_virtual_display_height = 200;
    kaf_adjust_view(kaf_default_view, 0, 0, 1280, 960, 320, 240, FILL);
    EXPECT_EQ(kaf_default_view->virtual_width, 640);
    EXPECT_EQ(kaf_default_view->virtual_height, 480);
    EXPECT_TRUE(kaf_default_view->need_update);
}

TEST_F(ViewTest, ProjectsTowardsTheVanishingPoint)
{
    struct Case {
        float x, y, z;
        float px, py;
    };
    // The distance from the vanishing point is multiplied by 640 / (640 + z). At z = 640 that is
    // one half, so x = 0 becomes 320 - 160 = 160; at z = -320 it is 2, giving 320 - 640 = -320. At
    // z = -640 the divisor reaches zero, and from there on the result is the fixed -65536, far off
    // the screen.
    const Case cases[] = {
        {100, 50, 0, 100, 50},        /* at depth 0 nothing moves */
        {0, 0, 640, 160, 120},        /* twice as far: half way to (320, 240) */
        {320, 240, 300, 320, 240},    /* the vanishing point stays put */
        {0, 0, -320, -320, -240},     /* nearer: twice as far out */
        {100, 100, -640, -65536, -65536}, /* at the eye */
        {100, 100, -1000, -65536, -65536}, /* behind it */
    };
    make_display(1280, 720, FILL);
    kaf_select_view(kaf_default_view);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " at " << c.z);
        EXPECT_FLOAT_EQ(kaf_project_x(c.x, c.z), c.px);
        EXPECT_FLOAT_EQ(kaf_project_y(c.y, c.z), c.py);
    }
}

TEST(ViewLifecycle, DestroyAcceptsNullAndForgetsTheCurrentView)
{
    kaf_destroy_view(nullptr);
    KAF_VIEW *view = kaf_create_view(0, 0, 640, 480, 320, 240, 0);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->need_update);
    // The pointer is set directly because this test has no target bitmap to select a view on.
    // Destroying the view must clear it, or it would point to freed memory.
    kaf_current_view = view;
    kaf_destroy_view(view);
    EXPECT_EQ(kaf_current_view, nullptr);
}

}  // namespace

namespace {

/* Needs a display: batched drawing exists only for video bitmaps. */
TEST(ViewWithDisplay, SelectingDrawsWhatIsBatchedWithTheOldTransform)
{
    setenv("NARGOL_TEST_NO_AUDIO", "1", 1);
    ASSERT_TRUE(kaf_test_start(0));
    al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP);
    ALLEGRO_BITMAP *canvas = al_create_bitmap(64, 64);
    ALLEGRO_BITMAP *red = al_create_bitmap(8, 8);
    ASSERT_NE(canvas, nullptr);
    ASSERT_NE(red, nullptr);
    al_set_target_bitmap(red);
    al_clear_to_color(al_map_rgb(255, 0, 0));
    al_set_target_bitmap(canvas);
    al_clear_to_color(al_map_rgb(0, 0, 0));

    /* A view that moves everything 32 pixels to the right. */
    KAF_VIEW *base = kaf_default_view;
    kaf_default_view = kaf_create_view(32, 0, 640, 480, 320, 240, KAF_KEEP_ASPECT);
    ASSERT_NE(kaf_default_view, nullptr);
    ALLEGRO_TRANSFORM identity;
    al_identity_transform(&identity);
    // The first square has to be drawn without any shift, and the clipping must not cut either
    // square, so both are reset before drawing starts.
    al_use_transform(&identity);
    al_reset_clipping_rectangle();

    al_hold_bitmap_drawing(true);
    al_draw_bitmap(red, 0, 0, 0);
    // The first square is still waiting in the batch at this point. If it were drawn later with
    // the new transform, it would land at columns 32 to 39, making (4, 4) black and (36, 4) red.
    kaf_select_view(kaf_default_view);
    // Drawing eight rows lower keeps the two squares apart: this one covers columns 32 to 39 and
    // rows 8 to 15, which the pixel at (36, 12) samples.
    al_draw_bitmap(red, 0, 8, 0);
    al_hold_bitmap_drawing(false);

    const KAF_TEST_RGBA red_pixel{255, 0, 0, 255};
    const KAF_TEST_RGBA black_pixel{0, 0, 0, 255};
    EXPECT_EQ(kaf_test_pixel(canvas, 4, 4), red_pixel);     /* drawn before the switch */
    EXPECT_EQ(kaf_test_pixel(canvas, 36, 4), black_pixel);
    EXPECT_EQ(kaf_test_pixel(canvas, 36, 12), red_pixel);   /* drawn after it */

    kaf_destroy_view(kaf_default_view);
    kaf_default_view = base;
    // The canvas is still the target, so drawing is pointed at the display's backbuffer before the
    // canvas is destroyed.
    al_set_target_backbuffer(kaf_display);
    al_destroy_bitmap(red);
    al_destroy_bitmap(canvas);
    kaf_finish();
}

}  // namespace

TEST(ViewPixels, OnlyWholeMovesOfAnUnscaledViewArePixelExact)
{
    // A whole-pixel shift such as 160 keeps source and screen pixels aligned. A shift of 0.5, any
    // of the scales other than 1 tried here, or a slight turn makes pixels fall between each
    // other.
    const struct {
        const char *what;
        float dx, dy, scale, angle;
        bool exact;
    } cases[] = {
        {"the window at its own size", 0, 0, 1, 0, true},
        {"a letterbox at whole pixels", 160, 0, 1, 0, true},
        {"a screen shake at a half pixel", 0.5f, 0, 1, 0, false},
        {"a window twice the size", 0, 0, 2, 0, false},
        {"a window a little smaller", 0, 0, 0.9f, 0, false},
        {"turned", 0, 0, 1, 0.1f, false},
    };
    for (const auto &c : cases) {
        ALLEGRO_TRANSFORM t;
        al_identity_transform(&t);
        al_rotate_transform(&t, c.angle);
        al_scale_transform(&t, c.scale, c.scale);
        // Each Allegro call adds its step after the earlier ones. Translating last keeps dx and dy
        // in screen pixels, unaffected by the scale and the angle.
        al_translate_transform(&t, c.dx, c.dy);
        EXPECT_EQ(kaf_transform_is_pixel_exact(&t), c.exact) << c.what;
    }
    // Having no transform counts as not exact, so a caller may pass on a null pointer without
    // checking it.
    EXPECT_FALSE(kaf_transform_is_pixel_exact(nullptr));
}
