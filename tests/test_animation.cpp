/*
 * test_animation.cpp -- animations: the tick list and frame choice, adding
 * frames within the tables, mirroring, drawing, the stream reader with its
 * refusals, loading from one image, atlas placement and destruction through
 * the resource manager.
 */
#include "support/kaf_test.h"
#include "support/anim_fixtures.h"

#include <allegro5/allegro_memfile.h>
#include <gtest/gtest.h>

#include <climits>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Expected pixel values, compared channel by channel as exact bytes, so they hold only where a
// picture is drawn unblended and unfiltered. CLEAR also needs alpha 0, which is what clear()
// leaves behind.
const KAF_TEST_RGBA CLEAR{0, 0, 0, 0};
const KAF_TEST_RGBA RED{255, 0, 0, 255};
const KAF_TEST_RGBA GREEN{0, 255, 0, 255};
const KAF_TEST_RGBA BLUE{0, 0, 255, 255};

ALLEGRO_COLOR red(int, int) { return al_map_rgb(255, 0, 0); }
ALLEGRO_COLOR green(int, int) { return al_map_rgb(0, 255, 0); }
ALLEGRO_COLOR blue(int, int) { return al_map_rgb(0, 0, 255); }
/* 16 wide: red left half, blue right half, to see mirroring. */
ALLEGRO_COLOR red_blue(int x, int) { return x < 8 ? al_map_rgb(255, 0, 0) : al_map_rgb(0, 0, 255); }

/* Picture indices only; no picture is needed to choose frames. */
KAF_ANIMATION *frames_with_ticks(const std::vector<int> &ticks, int flags)
{
    // Each frame gets an explicit size of 1 by 1, so adding it has no picture to ask for a size.
    // The result of the add is not checked here; callers compare the frame count or the cycle
    // length instead.
    KAF_ANIMATION *animation = kaf_create_animation();
    for (int t : ticks)
        kaf_animation_add_frame(animation, 0, 0, 0, 0, 1, 1, 0, t, 0);
    animation->flags = flags;
    return animation;
}

// Finds the chosen frame by comparing pointers with the animation's own table, so it also shows
// that the choice is one of the stored frames and not a copy. A null choice matches nothing and
// gives -1.
int frame_index(const KAF_ANIMATION *animation, int tick)
{
    const KAF_ANIMATION_FRAME *frame = kaf_get_animation_frame(animation, tick);
    for (int i = 0; i < animation->frames; i++)
        if (animation->frame[i] == frame)
            return i;
    return -1;
}

// The memory file reads straight from the vector's storage without copying it, so the vector must
// neither be destroyed nor grow until the file is closed.
ALLEGRO_FILE *open_bytes(std::vector<uint8_t> &bytes)
{
    return al_open_memfile(bytes.data(), static_cast<int64_t>(bytes.size()), "rb");
}

// Taking the bytes by value keeps them alive until al_fclose. The name matches no file on disk, so
// a successful load shows that the data came from the open handle. The result is null when the
// stream is refused; otherwise the caller destroys it.
KAF_ANIMATION *load_bytes(std::vector<uint8_t> bytes)
{
    ALLEGRO_FILE *file = open_bytes(bytes);
    KAF_ANIMATION *animation = kaf_load_animation_f(file, "no-such-file.ani");
    al_fclose(file);
    return animation;
}

// The fields are picture, x, y, z, width, height, angle, ticks and flags. The ticks 2, 0 and 3
// make a 5-tick cycle in which frame 1 is stored but not shown, and frames 0 and 2 share picture
// 0.
const std::vector<ANIM_TEST_FRAME> SAMPLE_FRAMES = {
    {0, 1, 2, 3, 8, 4, 0.5f, 2, 0},
    {1, -1.5f, 0, 0, 6, 10, 0, 0, ALLEGRO_FLIP_HORIZONTAL},
    {0, 0, 0, 0, 16, 8, 0, 3, ALLEGRO_FLIP_VERTICAL},
};

// The two pictures differ in both size and colour, so a loader that swapped them would be noticed.
// Their order matters, because SAMPLE_FRAMES refers to them by index.
std::vector<std::vector<uint8_t>> sample_pictures()
{
    return {kaf_test_png_bytes(8, 4, red), kaf_test_png_bytes(6, 10, blue)};
}

} // namespace

/* ---- frame choice and the tick list (no platform needed) ---- */

TEST(AnimationTicks, ChoosesTheFrameForEachTick)
{
    struct Case {
        int flags;
        int tick;
        int frame;
    };
    /* Frames with ticks 2, 0, 3: a 5-tick cycle 0 0 2 2 2; frame 1 never shows. */
    const std::vector<Case> cases = {
        {0, 0, 0}, {0, 1, 0}, {0, 2, 2}, {0, 4, 2}, {0, 5, 0}, {0, 7, 2}, {0, 1000001, 0},
        {0, -1, 0}, {0, -3, 0}, {0, INT_MIN, 0}, {KAF_ANIMATION_HOLD_LAST, -7, 0},
        {KAF_ANIMATION_HOLD_LAST, 0, 0}, {KAF_ANIMATION_HOLD_LAST, 4, 2},
        {KAF_ANIMATION_HOLD_LAST, 5, 2}, {KAF_ANIMATION_HOLD_LAST, 7, 2},
        {KAF_ANIMATION_HOLD_LAST, 1000000, 2},
    };
    // Without the hold flag a tick wraps: 7 becomes 2, inside frame 2, and 1000001 becomes 1,
    // inside frame 0. With it, ticks from 5 on stay on frame 2. Negative ticks do not wrap in
    // either mode: -1 would otherwise land on tick 4 and frame 2, but frame 0 is expected.
    for (const Case &c : cases) {
        KAF_ANIMATION *animation = frames_with_ticks({2, 0, 3}, c.flags);
        ASSERT_EQ(animation->frame_list_total, 5);
        EXPECT_EQ(frame_index(animation, c.tick), c.frame) << "flags " << c.flags << " tick " << c.tick;
        kaf_destroy_animation(animation);
    }
}

// An empty cycle has no tick to wrap around and no last tick to hold, so both modes must give
// null. In {0, -3, 0} the negative count must add nothing, or the total would fall below 0.
TEST(AnimationTicks, NoFrameWithoutFramesOrWithoutTicks)
{
    const std::vector<std::vector<int>> cases = {{}, {0}, {0, -3, 0}};
    for (const std::vector<int> &ticks : cases)
        for (int flags : {0, static_cast<int>(KAF_ANIMATION_HOLD_LAST)}) {
            KAF_ANIMATION *animation = frames_with_ticks(ticks, flags);
            EXPECT_EQ(animation->frame_list_total, 0);
            for (int tick : {0, 1, 5})
                EXPECT_EQ(kaf_get_animation_frame(animation, tick), nullptr);
            kaf_destroy_animation(animation);
        }
    // A null animation is accepted too and gives no frame.
    EXPECT_EQ(kaf_get_animation_frame(nullptr, 0), nullptr);
}

TEST(AnimationTicks, AddFrameStaysInsideTheTables)
{
    struct Case {
        const char *name;
        std::vector<int> before; /* ticks of the frames already there */
        int ticks;               /* ticks of the frame to add */
        bool added;
    };
    // 1000 + 24 = 1024, the longest cycle allowed, so a frame with ticks no longer fits, while one
    // that adds no ticks still does.
    const std::vector<int> full_ticks = {1000, 24};
    // Frames of 0 ticks fill the frame table and leave the cycle empty, so only the limit on
    // frames can refuse the next one.
    const std::vector<int> all_frames(KAF_ANIMATION_MAX_FRAMES, 0);
    const std::vector<Case> cases = {
        {"fills the cycle exactly", {1000}, 24, true},
        {"one tick past the cycle", {1000}, 25, false},
        {"huge tick count", {}, 0x7fffffff, false},
        {"no ticks on a full cycle", full_ticks, 0, true},
        {"negative ticks on a full cycle", full_ticks, -7, true},
        {"1025th frame", all_frames, 0, false},
    };
    for (const Case &c : cases) {
        KAF_ANIMATION *animation = frames_with_ticks(c.before, 0);
        // Read before the add, because a refused frame, or one with 0 or negative ticks, must
        // leave the cycle length exactly as it was.
        int total = animation->frame_list_total;
        EXPECT_EQ(kaf_animation_add_frame(animation, 0, 0, 0, 0, 1, 1, 0, c.ticks, 0), c.added) << c.name;
        // This also guards the setup: had one of the earlier frames been refused silently, the
        // count would fall short here.
        EXPECT_EQ(animation->frames, static_cast<int>(c.before.size()) + (c.added ? 1 : 0)) << c.name;
        if (c.added && c.ticks > 0)
            EXPECT_EQ(animation->frame_list_total, total + c.ticks) << c.name;
        else
            EXPECT_EQ(animation->frame_list_total, total) << c.name;
        kaf_destroy_animation(animation);
    }
}

/* ---- with the platform: pictures, drawing, streams ---- */

class AnimationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion in SetUp skips the test body, but TearDown still runs, possibly
        // without a canvas.
        ASSERT_TRUE(kaf_test_start(0));
        /* A memory canvas: drawn through the software path, read exactly. */
        int flags = al_get_new_bitmap_flags();
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        canvas = al_create_bitmap(64, 64);
        // The bitmap flags are global state of the library. Left on memory bitmaps, they would
        // apply to the pictures loaded afterwards as well, and the tests that expect video
        // pictures would fail.
        al_set_new_bitmap_flags(flags);
        ASSERT_NE(canvas, nullptr);
    }
    void TearDown() override
    {
        al_destroy_bitmap(canvas);
        // clear() leaves the canvas as the drawing target, so the target goes back to the display
        // once the canvas is destroyed.
        al_set_target_backbuffer(kaf_display);
    }

    /* Makes the canvas the target, cleared to transparent. */
    void clear()
    {
        // The canvas stays the target after this returns, and the drawing calls in the tests
        // depend on that.
        al_set_target_bitmap(canvas);
        al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    }
    KAF_TEST_RGBA at(int x, int y) { return kaf_test_pixel(canvas, x, y); }
    // Looking at alpha alone is enough, since clear() sets it to 0 and the pictures drawn here are
    // opaque: a single drawn pixel makes this false.
    bool canvas_empty()
    {
        for (int y = 0; y < 64; y++)
            for (int x = 0; x < 64; x++)
                if (at(x, y).a != 0)
                    return false;
        return true;
    }
    /* A picture of the current (video) kind, owned by the caller. */
    ALLEGRO_BITMAP *picture(int w, int h, ALLEGRO_COLOR (*colour)(int, int))
    {
        std::vector<uint8_t> png = kaf_test_png_bytes(w, h, colour);
        ALLEGRO_FILE *file = open_bytes(png);
        // A memory file has no name to take the type from, so the extension passed here selects
        // the PNG loader. The encoded bytes must outlive this call and the closing of the file.
        ALLEGRO_BITMAP *bitmap = al_load_bitmap_f(file, ".png");
        al_fclose(file);
        return bitmap;
    }

    // Starts as null, so that TearDown has a defined value to destroy when SetUp stopped before
    // creating the canvas.
    ALLEGRO_BITMAP *canvas = nullptr;
};

TEST_F(AnimationTest, AddFrameTakesMissingSizesFromThePicture)
{
    // A negative width or height means "take it from the picture", each on its own: (5, -2) with a
    // 20 by 10 picture gives 5 by 10. 0 is an ordinary size and stays. The picture index matters
    // only when a size has to be looked up, so index 1 is refused with a missing size and accepted
    // with a full one.
    struct Case {
        int bitmap;
        float width, height;
        bool added;
        float expect_width, expect_height;
    };
    const std::vector<Case> cases = {
        {0, -1, 0, true, 20, 0},   /* width from the picture, height 0 stays */
        {0, 5, -2, true, 5, 10},
        {0, -1, -1, true, 20, 10},
        {1, -1, 3, false, 0, 0},   /* picture 1 is outside the table */
        {-1, 4, -1, false, 0, 0},
        {1, 4, 3, true, 4, 3},     /* an explicit size needs no picture */
    };
    for (const Case &c : cases) {
        KAF_ANIMATION *animation = kaf_create_animation();
        // The table is filled by hand. The count must be set along with the slot, since it decides
        // which indices are valid: with a count of 1, only index 0 is.
        animation->bitmaps->bitmap[0] = picture(20, 10, red);
        animation->bitmaps->count = 1;
        ASSERT_EQ(kaf_animation_add_frame(animation, c.bitmap, 0, 0, 0, c.width, c.height, 0, 1, 0), c.added);
        if (c.added) {
            EXPECT_EQ(animation->frame[0]->width, c.expect_width);
            EXPECT_EQ(animation->frame[0]->height, c.expect_height);
        }
        kaf_destroy_animation(animation);
    }
}

TEST_F(AnimationTest, MirroringKeepsTheFrameInsideTheFirstFramesBox)
{
    // A mirrored frame is reflected within the box of frame 0, here 32 by 32. A 16-wide frame at 4
    // moves to 32 - (4 + 16) = 12, and the same goes for y. The frame's and the caller's flags
    // combine so that equal flips cancel, axis by axis: V against H | V leaves only H, hence (12,
    // 4) and blue on the left.
    struct Case {
        int frame_flags;
        int caller_flags;
        int dx, dy;            /* expected top-left of frame 1, from the caller's position */
        KAF_TEST_RGBA left;    /* colour of its left column */
    };
    const int H = ALLEGRO_FLIP_HORIZONTAL, V = ALLEGRO_FLIP_VERTICAL;
    const std::vector<Case> cases = {
        {0, 0, 4, 4, RED},
        {0, H, 12, 4, BLUE},      /* span 4..20 inside 0..32 becomes 12..28 */
        {H, 0, 12, 4, BLUE},
        {H, H, 4, 4, RED},        /* the two flips cancel */
        {0, H | 4 | 8, 12, 4, BLUE}, /* other caller bits do not count */
        {0, V, 4, 12, RED},
        {V, H | V, 12, 4, BLUE},
    };
    for (const Case &c : cases) {
        KAF_ANIMATION *animation = kaf_create_animation();
        animation->bitmaps->bitmap[0] = picture(32, 32, green);
        animation->bitmaps->bitmap[1] = picture(16, 16, red_blue);
        animation->bitmaps->count = 2;
        kaf_animation_add_frame(animation, 0, 0, 0, 0, 32, 32, 0, 1, 0);
        kaf_animation_add_frame(animation, 1, 4, 4, 0, 16, 16, 0, 1, c.frame_flags);
        clear();
        // Frame 0 lasts one tick, so tick 1 selects frame 1. The green frame 0 only supplies the
        // box and must not appear.
        kaf_draw_animation(animation, kaf_color_white, 1, 10, 10, 0, c.caller_flags);
        int x = 10 + c.dx, y = 10 + c.dy;
        // The picture differs only from left to right, so the colours prove a horizontal flip,
        // while a vertical one shows in the position alone.
        const KAF_TEST_RGBA right = c.left == RED ? BLUE : RED;
        SCOPED_TRACE("frame flags " + std::to_string(c.frame_flags) + " caller " + std::to_string(c.caller_flags));
        EXPECT_EQ(at(x, y), c.left);
        EXPECT_EQ(at(x + 15, y + 15), right);
        // The pixels just outside the four edges must be clear, which pins the frame to exactly 16
        // by 16 at this position.
        EXPECT_EQ(at(x - 1, y), CLEAR);
        EXPECT_EQ(at(x + 16, y), CLEAR);
        EXPECT_EQ(at(x, y - 1), CLEAR);
        EXPECT_EQ(at(x, y + 16), CLEAR);
        kaf_destroy_animation(animation);
    }
}

TEST_F(AnimationTest, DrawingCallsPlaceAndSizeTheFrame)
{
    // The frame lies at offset (2, 3) and is 8 by 8. Drawn plainly at (10, 20) it starts at (12,
    // 23). Scaling by 2 doubles the offset and the size but not the caller's position: 10 + 2 * 2
    // = 14, 20 + 3 * 2 = 26, 16 pixels wide.
    struct Case {
        const char *name;
        std::function<void(KAF_ANIMATION *)> draw;
        int left, top, size; /* the square expected on the canvas */
    };
    const ALLEGRO_COLOR white = al_map_rgb(255, 255, 255);
    const std::vector<Case> cases = {
        {"plain", [&](KAF_ANIMATION *a) { kaf_draw_animation(a, white, 0, 10, 20, 0, 0); }, 12, 23, 8},
        {"scaled", [&](KAF_ANIMATION *a) { kaf_draw_scaled_animation(a, white, 0, 10, 20, 0, 2, 0); }, 14, 26, 16},
        /* Pivot (0, 0) of the animation at (30, 30), no turn: the frame keeps its offset. */
        {"rotated", [&](KAF_ANIMATION *a) { kaf_draw_rotated_animation(a, white, 0, 0, 0, 30, 30, 0, 0, 0); }, 32, 33, 8},
    };
    for (const Case &c : cases) {
        KAF_ANIMATION *animation = kaf_create_animation();
        animation->bitmaps->bitmap[0] = picture(8, 8, green);
        animation->bitmaps->count = 1;
        // The size of -1 by -1 is taken from the picture, so the slot and the count have to be
        // filled in before this call.
        kaf_animation_add_frame(animation, 0, 2, 3, 0, -1, -1, 0, 1, 0);
        clear();
        c.draw(animation);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(at(c.left, c.top), GREEN);
        EXPECT_EQ(at(c.left + c.size - 1, c.top + c.size - 1), GREEN);
        EXPECT_EQ(at(c.left - 1, c.top), CLEAR);
        EXPECT_EQ(at(c.left, c.top - 1), CLEAR);
        EXPECT_EQ(at(c.left + c.size, c.top), CLEAR);
        EXPECT_EQ(at(c.left, c.top + c.size), CLEAR);
        kaf_destroy_animation(animation);
    }
}

TEST_F(AnimationTest, FramesWithoutAPictureOrATickDrawNothing)
{
    struct Case {
        const char *name;
        int bitmap;
        int ticks;
        bool empty_slot;
    };
    const std::vector<Case> cases = {
        {"picture index past the table", 1, 1, false},
        {"picture index past 256", 300, 1, false},
        {"negative picture index", -2, 1, false},
        {"empty slot (reload failed)", 0, 1, true},
        {"cycle of 0 ticks", 0, 0, false},
    };
    for (const Case &c : cases) {
        KAF_ANIMATION *animation = kaf_create_animation();
        animation->bitmaps->bitmap[0] = c.empty_slot ? nullptr : picture(8, 8, green);
        // The count stays 1 even when the slot is null. Index 0 then passes a range check, and
        // drawing has to notice the missing bitmap itself.
        animation->bitmaps->count = 1;
        // With an explicit size the add accepts an index that has no picture, so such frames can
        // reach the drawing calls, which must skip them.
        ASSERT_TRUE(kaf_animation_add_frame(animation, c.bitmap, 0, 0, 0, 8, 8, 0, c.ticks, 0));
        clear();
        // In a one-tick cycle the three ticks all wrap to the same frame. The positions keep each
        // drawing inside the 64 by 64 canvas, so anything drawn by mistake would be seen.
        for (int tick : {0, 1, 3}) {
            kaf_draw_animation(animation, kaf_color_white, tick, 4, 4, 0, 0);
            kaf_draw_scaled_animation(animation, kaf_color_white, tick, 4, 4, 0, 2, ALLEGRO_FLIP_HORIZONTAL);
            kaf_draw_rotated_animation(animation, kaf_color_white, tick, 0, 0, 20, 20, 0, 1, 0);
        }
        EXPECT_TRUE(canvas_empty()) << c.name;
        kaf_destroy_animation(animation);
    }
}

TEST_F(AnimationTest, StreamsOfVersionZeroAndOneLoad)
{
    for (int version : {0, 1}) {
        SCOPED_TRACE("version " + std::to_string(version));
        std::vector<uint8_t> bytes = anim_test_stream(version, sample_pictures(), SAMPLE_FRAMES,
                                                      KAF_ANIMATION_HOLD_LAST);
        bytes.push_back(0x5a); /* the next thing in the file */
        // A real file under the name passed to the loader is needed here, unlike in load_bytes,
        // because the pictures are reloaded further down, after this handle has been closed.
        ASSERT_TRUE(kaf_test_write_file("sample.ani", bytes));
        ALLEGRO_FILE *file = al_fopen("sample.ani", "rb");
        KAF_ANIMATION *animation = kaf_load_animation_f(file, "sample.ani");
        ASSERT_NE(animation, nullptr);
        // The loader must stop exactly at the end of its own stream. Files holding several streams
        // in a row depend on this, since the next load starts where the last one ended.
        EXPECT_EQ(al_fgetc(file), 0x5a);
        al_fclose(file);

        EXPECT_EQ(animation->flags, KAF_ANIMATION_HOLD_LAST);
        ASSERT_EQ(animation->frames, 3);
        for (int i = 0; i < 3; i++) {
            const ANIM_TEST_FRAME &want = SAMPLE_FRAMES[i];
            const KAF_ANIMATION_FRAME &got = *animation->frame[i];
            EXPECT_EQ(got.bitmap, want.bitmap);
            EXPECT_FLOAT_EQ(got.x, want.x);
            EXPECT_FLOAT_EQ(got.y, want.y);
            EXPECT_FLOAT_EQ(got.z, want.z);
            EXPECT_FLOAT_EQ(got.width, want.width);
            EXPECT_FLOAT_EQ(got.height, want.height);
            EXPECT_FLOAT_EQ(got.angle, want.angle);
            EXPECT_EQ(got.ticks, want.ticks);
            EXPECT_EQ(got.flags, want.flags);
        }
        EXPECT_EQ(animation->frame_list_total, 5);
        // Tick 9 lies past the 5-tick cycle, and the hold flag read from the stream keeps it on
        // the last frame.
        EXPECT_EQ(frame_index(animation, 9), 2);

        /* The pictures, and after a display loss the same pictures again. */
        ASSERT_EQ(animation->bitmaps->count, 2);
        // One record for each picture, not for each frame: three frames share two pictures.
        ASSERT_EQ(kaf_resources, 2);
        // The first pass checks the pictures as loaded, the second checks them after an unload and
        // a reload. Each pass ends with a reload, so the animation is destroyed with its slots
        // filled.
        for (int pass = 0; pass < 2; pass++) {
            ALLEGRO_BITMAP **slot = animation->bitmaps->bitmap;
            ASSERT_NE(slot[0], nullptr);
            ASSERT_NE(slot[1], nullptr);
            EXPECT_EQ(al_get_bitmap_width(slot[0]), 8);
            EXPECT_EQ(al_get_bitmap_height(slot[0]), 4);
            EXPECT_EQ(al_get_bitmap_width(slot[1]), 6);
            EXPECT_EQ(al_get_bitmap_height(slot[1]), 10);
            // (7, 3) and (5, 9) are the bottom right corners, so a picture decoded only in part
            // would not pass.
            EXPECT_EQ(kaf_test_pixel(slot[0], 7, 3), RED);
            EXPECT_EQ(kaf_test_pixel(slot[1], 5, 9), BLUE);
            kaf_unload_resources();
            EXPECT_EQ(slot[0], nullptr);
            kaf_reload_resources();
        }
        kaf_destroy_animation(animation);
        EXPECT_EQ(kaf_resources, 0);
    }
}

TEST_F(AnimationTest, PictureTooBigForATextureIsSqueezed)
{
    // The limit is asked of the display, as it differs between graphics drivers. The picture is
    // made 16 pixels wider than that and 2 high, so only its width has to shrink.
    int limit = al_get_display_option(kaf_display, ALLEGRO_MAX_BITMAP_SIZE);
    ASSERT_GT(limit, 0);
    KAF_ANIMATION *animation = load_bytes(anim_test_stream(1, {kaf_test_png_bytes(limit + 16, 2, green)}, {}, 0));
    ASSERT_NE(animation, nullptr);
    ALLEGRO_BITMAP *picture = animation->bitmaps->bitmap[0];
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(al_get_bitmap_width(picture), limit);
    EXPECT_EQ(al_get_bitmap_height(picture), 2);
    // The squeezed copy must still be a video bitmap; falling back to a memory bitmap would also
    // keep the picture but draw it in software.
    EXPECT_FALSE(al_get_bitmap_flags(picture) & ALLEGRO_MEMORY_BITMAP);
    /* Still recorded, under the copy that now sits in the slot. */
    ASSERT_EQ(kaf_resources, 1);
    kaf_destroy_animation(animation);
    EXPECT_EQ(kaf_resources, 0);
}

// Versions from 2 to 127 load as an empty animation instead of failing, while bytes from 128 up,
// which are negative as a signed byte, are refused.
TEST_F(AnimationTest, VersionByteDecidesWhatLoads)
{
    struct Case {
        int version_byte;
        bool loads;
    };
    const std::vector<Case> cases = {{2, true}, {127, true}, {128, false}, {200, false}, {255, false}};
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes;
        anim_test_put_header(bytes, c.version_byte);
        /* A body that a version 1 reader would take: it must be left alone. */
        kaf_test_put16(bytes, 0);
        kaf_test_put16(bytes, 1);
        ALLEGRO_FILE *file = open_bytes(bytes);
        KAF_ANIMATION *animation = kaf_load_animation_f(file, "no-such-file.ani");
        ASSERT_EQ(animation != nullptr, c.loads) << c.version_byte;
        if (animation) {
            // Position 12 is the end of the header: the loader must not consume the two 16-bit
            // counts that follow it.
            EXPECT_EQ(al_ftell(file), 12);
            EXPECT_EQ(animation->bitmaps->count, 0);
            EXPECT_EQ(animation->frames, 0);
            EXPECT_EQ(animation->flags, 0);
            clear();
            kaf_draw_animation(animation, kaf_color_white, 0, 0, 0, 0, 0);
            EXPECT_TRUE(canvas_empty());
        }
        al_fclose(file);
        // For a refused version the pointer is null here, so this also relies on destroying null
        // being accepted.
        kaf_destroy_animation(animation);
    }
}

TEST_F(AnimationTest, StreamsInsideTheLimitsLoad)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        int pictures, frames, cycle, flags;
    };
    // Builds a version 1 stream without pictures whose frames still name picture 0. It loads
    // because their sizes are explicit.
    auto body = [](std::vector<int> ticks, int32_t flags) {
        std::vector<ANIM_TEST_FRAME> list;
        for (int t : ticks)
            list.push_back({0, 0, 0, 0, 1, 1, 0, t, 0});
        return anim_test_stream(1, {}, list, flags);
    };
    // Written by hand to put negative counts in the stream: pictures, then frames, both 16 bits,
    // then the 32-bit flags. Reading the counts as unsigned would make the loader look for 65535
    // pictures.
    std::vector<uint8_t> negative;
    anim_test_put_header(negative, 1);
    kaf_test_put16(negative, -1);
    kaf_test_put16(negative, -3);
    kaf_test_put32(negative, KAF_ANIMATION_HOLD_LAST);
    // In the second case -5000 adds nothing, so the 1024 ticks after it fill the cycle exactly. In
    // the last case flags of 3 come back as the hold flag alone; a kept shared bit would make
    // kaf_destroy_animation leave the pictures behind.
    const std::vector<Case> cases = {
        {"cycle of exactly 1024 ticks", body({1000, 24}, 0), 0, 2, 1024, 0},
        {"negative ticks count for nothing", body({-5000, 1024}, 0), 0, 2, 1024, 0},
        {"negative counts mean none", negative, 0, 0, 0, KAF_ANIMATION_HOLD_LAST},
        /* The loaded animation owns its pictures whatever the stream says. */
        {"shared bit dropped", body({}, 3), 0, 0, 0, KAF_ANIMATION_HOLD_LAST},
    };
    for (const Case &c : cases) {
        KAF_ANIMATION *animation = load_bytes(c.bytes);
        ASSERT_NE(animation, nullptr) << c.name;
        EXPECT_EQ(animation->bitmaps->count, c.pictures) << c.name;
        EXPECT_EQ(animation->frames, c.frames) << c.name;
        EXPECT_EQ(animation->frame_list_total, c.cycle) << c.name;
        EXPECT_EQ(animation->flags, c.flags) << c.name;
        kaf_destroy_animation(animation);
    }
}

TEST_F(AnimationTest, BadStreamsAreRefusedAndLeaveNothingBehind)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
    };
    std::vector<uint8_t> png = kaf_test_png_bytes(4, 4, red);
    std::vector<Case> cases;
    {
        std::vector<uint8_t> b = anim_test_stream(1, {}, {}, 0);
        b[2] = 'X';
        cases.push_back({"wrong magic", b});
        b = anim_test_stream(1, {}, {}, 0);
        b[7] = 1;
        cases.push_back({"magic padding not zero", b});
    }
    {
        // All 257 pictures are complete and decode, each behind its 32-bit length, so the count is
        // the only reason to refuse the stream.
        std::vector<uint8_t> b;
        anim_test_put_header(b, 1);
        kaf_test_put16(b, 257);
        for (int i = 0; i < 257; i++) {
            kaf_test_put32(b, static_cast<int32_t>(png.size()));
            kaf_test_put_bytes(b, png);
        }
        kaf_test_put16(b, 0);
        kaf_test_put32(b, 0);
        cases.push_back({"257 pictures", b});
    }
    // The frames have 0 ticks, so the cycle stays empty and only their number breaks a limit.
    cases.push_back({"1025 frames", anim_test_stream(0, {}, std::vector<ANIM_TEST_FRAME>(1025, {0, 0, 0, 0, 1, 1, 0, 0, 0}), 0)});
    // 1000 + 25 is one tick over the limit. The good picture in front is loaded before the frames
    // are read, so the refusal also has to release it and drop its record.
    cases.push_back({"cycle of 1025 ticks", anim_test_stream(1, {png}, {{0, 0, 0, 0, 4, 4, 0, 1000, 0}, {0, 0, 0, 0, 4, 4, 0, 25, 0}}, 0)});
    // Two counts of 0x7fffffff would wrap to -2 in a 32-bit int, which a check of the sum against
    // 1024 alone would let through.
    cases.push_back({"ticks overflowing an int", anim_test_stream(1, {png}, {{0, 0, 0, 0, 4, 4, 0, 0x7fffffff, 0}, {0, 0, 0, 0, 4, 4, 0, 0x7fffffff, 0}}, 0)});
    {
        // The bad picture comes second, so a bitmap and its record already exist when the failure
        // is met.
        std::vector<uint8_t> garbage = {1, 2, 3, 4, 5, 6, 7, 8};
        cases.push_back({"version 1 picture that does not decode", anim_test_stream(1, {png, garbage}, {}, 0)});
        cases.push_back({"version 0 picture that does not decode", anim_test_stream(0, {png, garbage}, {}, 0)});
        std::vector<uint8_t> b;
        anim_test_put_header(b, 1);
        kaf_test_put16(b, 1);
        kaf_test_put32(b, 0);
        kaf_test_put16(b, 0);
        kaf_test_put32(b, 0);
        cases.push_back({"version 1 picture of length 0", b});
        b.clear();
        anim_test_put_header(b, 1);
        kaf_test_put16(b, 1);
        // The length claims almost 2 GiB while only the few bytes of one small PNG follow.
        kaf_test_put32(b, 0x7fffffff);
        kaf_test_put_bytes(b, png);
        cases.push_back({"version 1 picture longer than the stream", b});
    }
    /* Every cut of two good streams. */
    for (int version : {0, 1}) {
        std::vector<uint8_t> whole = anim_test_stream(version, {png, png}, SAMPLE_FRAMES, 1);
        // The cuts run up to one byte short of the whole stream, so even a missing last byte of
        // the flags must cause a refusal. The whole stream is left out because it is valid.
        for (size_t n = 1; n < whole.size(); n++) /* from 1: a memory file needs a byte */
            cases.push_back({version ? "version 1 cut short" : "version 0 cut short",
                             std::vector<uint8_t>(whole.begin(), whole.begin() + static_cast<long>(n))});
    }

    for (const Case &c : cases) {
        KAF_ANIMATION *animation = load_bytes(c.bytes);
        EXPECT_EQ(animation, nullptr) << c.name << " (" << c.bytes.size() << " bytes)";
        // Checked after each stream, so a record left by a half-loaded animation is reported under
        // the case that caused it.
        EXPECT_EQ(kaf_resources, 0) << c.name << " (" << c.bytes.size() << " bytes)";
        kaf_destroy_animation(animation);
    }
}

TEST_F(AnimationTest, LoadsAnAnimationFromOneImage)
{
    ASSERT_TRUE(kaf_test_write_png("pictures/ship.png", 20, 12, blue));
    KAF_ANIMATION *animation = kaf_load_animation_from_bitmap("pictures/ship.png");
    ASSERT_NE(animation, nullptr);
    ASSERT_EQ(animation->bitmaps->count, 1);
    ASSERT_EQ(animation->frames, 1);
    const KAF_ANIMATION_FRAME &frame = *animation->frame[0];
    EXPECT_EQ(frame.bitmap, 0);
    EXPECT_EQ(frame.x, 0);
    EXPECT_EQ(frame.y, 0);
    EXPECT_EQ(frame.width, 20);
    EXPECT_EQ(frame.height, 12);
    EXPECT_EQ(frame.ticks, 1);
    EXPECT_EQ(frame.flags, 0);
    ASSERT_EQ(kaf_resources, 1);
    EXPECT_STREQ(kaf_resource[0]->filename, "pictures/ship.png");
    // The record holds the address of the animation's own slot. That is how an unload can empty
    // the slot and a reload refill it without going through the animation, and why the table must
    // stay in place while the record exists.
    EXPECT_EQ(kaf_resource[0]->slot, reinterpret_cast<void **>(&animation->bitmaps->bitmap[0]));
    kaf_destroy_animation(animation);
    EXPECT_EQ(kaf_resources, 0);

    // A missing image gives null and must leave no record either.
    EXPECT_EQ(kaf_load_animation_from_bitmap("pictures/none.png"), nullptr);
    EXPECT_EQ(kaf_resources, 0);
}

TEST_F(AnimationTest, PicturesMoveOntoAnAtlasAndStillDraw)
{
    KAF_ANIMATION *animation = load_bytes(anim_test_stream(1, sample_pictures(), SAMPLE_FRAMES, 0));
    ASSERT_NE(animation, nullptr);
    KAF_ATLAS *atlas = kaf_create_atlas(64, 64);
    ASSERT_NE(atlas, nullptr);
    EXPECT_TRUE(kaf_add_animation_to_atlas(atlas, animation, KAF_ATLAS_CLEAR_BORDER));
    EXPECT_EQ(atlas->slots, 2);
    // Each slot now holds a sub-bitmap of the atlas page instead of a bitmap of its own; the size
    // seen through the slot stays the same.
    for (int k = 0; k < 2; k++)
        EXPECT_EQ(al_get_parent_bitmap(animation->bitmaps->bitmap[k]), atlas->page) << k;
    EXPECT_EQ(al_get_bitmap_width(animation->bitmaps->bitmap[1]), 6);

    clear();
    /* Frame 0: red, 8 by 4 at (1, 2), depth 3; drawn at depth -3 to be unprojected. */
    kaf_draw_animation(animation, kaf_color_white, 0, 10, 10, -3, 0);
    // The frame covers x from 10 + 1 = 11 to 18 and y from 10 + 2 = 12 to 15, so (18, 15) is its
    // last pixel and x = 19 the first one outside.
    EXPECT_EQ(at(11, 12), RED);
    EXPECT_EQ(at(18, 15), RED);
    EXPECT_EQ(at(19, 15), CLEAR);

    /* The manager finds the sub-bitmaps in the slots and forgets them. */
    kaf_destroy_animation(animation);
    EXPECT_EQ(kaf_resources, 0);
    // The atlas goes after the animation, whose pictures are sub-bitmaps of the atlas page.
    kaf_destroy_atlas(atlas);

    // An animation without pictures has nothing to place, and adding it counts as success.
    KAF_ANIMATION *empty = kaf_create_animation();
    atlas = kaf_create_atlas(64, 64);
    EXPECT_TRUE(kaf_add_animation_to_atlas(atlas, empty, KAF_ATLAS_CLEAR_BORDER));
    kaf_destroy_animation(empty);
    kaf_destroy_atlas(atlas);
}

TEST_F(AnimationTest, DestroyingForgetsOnlyItsOwnRecords)
{
    ASSERT_TRUE(kaf_test_write_png("logo.png", 4, 4, green));
    // Static, because the resource record keeps this variable's address: it stays valid even when
    // a failed assertion leaves the test early.
    static ALLEGRO_BITMAP *logo = nullptr;
    ASSERT_NE(kaf_load_resource(reinterpret_cast<void **>(&logo), KAF_RESOURCE_TYPE_BITMAP, "logo.png", 0, 0, 0), nullptr);

    KAF_ANIMATION *animation = load_bytes(anim_test_stream(1, sample_pictures(), SAMPLE_FRAMES, 0));
    ASSERT_NE(animation, nullptr);
    KAF_ANIMATION *sharing = kaf_create_animation();
    // A new animation comes with a picture table of its own. It is freed before the pointer is
    // replaced, or it would leak. The shared flag set below is what keeps the sharer from
    // destroying the owner's table.
    free(sharing->bitmaps);
    sharing->bitmaps = animation->bitmaps;
    sharing->flags = KAF_ANIMATION_SHARED_BITMAPS;
    // One record for the logo and two for the loaded pictures; the sharer adds none.
    ASSERT_EQ(kaf_resources, 3);

    /* A sharer leaves the pictures to their owner. */
    kaf_destroy_animation(sharing);
    EXPECT_EQ(kaf_resources, 3);
    EXPECT_NE(animation->bitmaps->bitmap[1], nullptr);

    /* Destroyed while the display is gone: every slot is empty, and only the
     * animation's own records may go. */
    kaf_unload_resources();
    // With every slot null, the bitmaps no longer tell the records apart. They have to be matched
    // by slot address, or the logo's record could be dropped as well.
    kaf_destroy_animation(animation);
    ASSERT_EQ(kaf_resources, 1);
    EXPECT_EQ(kaf_resource[0]->slot, reinterpret_cast<void **>(&logo));
    kaf_reload_resources();
    EXPECT_NE(logo, nullptr);
    kaf_destroy_resource(logo);
}

/* The display's loss from end to end, as the game meets it: animations read
 * from a cut-scene-like file (two streams behind a header of their own) and
 * one from a single image, all packed on one atlas, then the event handler's
 * own sequences, "display found" and a halt with its resume, with drawing
 * checked on a video canvas after each. */
TEST_F(AnimationTest, AnimationsOnAnAtlasComeBackAfterTheDisplayIsLost)
{
    // Seven bytes in front of the first stream, so its pictures can only be found again after a
    // loss if the reload knows where in the file they start.
    const std::vector<uint8_t> prefix = {'C', 'I', 'N', 'M', 'A', 0, 7};
    std::vector<uint8_t> file = prefix;
    kaf_test_put_bytes(file, anim_test_stream(1, {kaf_test_png_bytes(8, 4, red), kaf_test_png_bytes(6, 10, blue)},
                                              {{0, 0, 0, 0, 8, 4, 0, 1, 0}, {1, 0, 0, 0, 6, 10, 0, 1, 0}}, 0));
    kaf_test_put_bytes(file, anim_test_stream(0, {kaf_test_png_bytes(5, 5, green)}, {{0, 0, 0, 0, 5, 5, 0, 1, 0}}, 0));
    ASSERT_TRUE(kaf_test_write_file("data/scene.cin", file));
    ASSERT_TRUE(kaf_test_write_png("data/ship.png", 16, 3, red_blue));

    ALLEGRO_FILE *stream = al_fopen("data/scene.cin", "rb");
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(al_fseek(stream, static_cast<int64_t>(prefix.size()), ALLEGRO_SEEK_SET));
    KAF_ANIMATION *two = kaf_load_animation_f(stream, "data/scene.cin");
    // Continues at the position where the first load stopped. The two streams differ in version,
    // so both picture layouts are covered from one file.
    KAF_ANIMATION *one = kaf_load_animation_f(stream, "data/scene.cin");
    al_fclose(stream);
    KAF_ANIMATION *ship = kaf_load_animation_from_bitmap("data/ship.png");
    ASSERT_NE(two, nullptr);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(ship, nullptr);
    ASSERT_EQ(kaf_resources, 4);

    KAF_ATLAS *atlas = kaf_create_atlas(64, 64);
    ASSERT_NE(atlas, nullptr);
    for (KAF_ANIMATION *a : {two, one, ship})
        ASSERT_TRUE(kaf_add_animation_to_atlas(atlas, a, KAF_ATLAS_CLEAR_BORDER));
    ASSERT_EQ(atlas->slots, 4);
    // Holds the addresses of the slots, not the bitmaps, because every unload and reload replaces
    // the bitmaps.
    ALLEGRO_BITMAP **slots[] = {&two->bitmaps->bitmap[0], &two->bitmaps->bitmap[1], &one->bitmaps->bitmap[0],
                                &ship->bitmaps->bitmap[0]};
    struct Cell {
        int x, y;
    };
    // The places on the atlas are noted once, before any loss, and each picture must later come
    // back to the same one.
    std::vector<Cell> cells;
    for (ALLEGRO_BITMAP **slot : slots)
        cells.push_back({al_get_bitmap_x(*slot), al_get_bitmap_y(*slot)});

    ALLEGRO_BITMAP *screen = al_create_bitmap(48, 32); /* a video bitmap, as the display draws */
    ASSERT_NE(screen, nullptr);
    ASSERT_FALSE(al_get_bitmap_flags(screen) & ALLEGRO_MEMORY_BITMAP);
    struct Spot {
        int x, y;
        KAF_TEST_RGBA colour;
    };
    /* Corners of each drawn frame and a pixel just outside. */
    const std::vector<Spot> drawn = {
        {2, 2, RED}, {9, 5, RED}, {10, 2, CLEAR}, {2, 6, CLEAR},         /* two, tick 0 at (2, 2) */
        {2, 10, BLUE}, {7, 19, BLUE}, {8, 10, CLEAR}, {2, 20, CLEAR},     /* two, tick 1 at (2, 10) */
        {20, 2, GREEN}, {24, 6, GREEN}, {25, 2, CLEAR}, {20, 7, CLEAR},   /* one at (20, 2) */
        {20, 20, RED}, {35, 22, BLUE}, {36, 20, CLEAR}, {20, 23, CLEAR},  /* ship at (20, 20) */
    };
    /* Draws the scene: each animation at its own place, held drawing as a
     * frame of the game does. */
    auto draw = [&]() {
        al_set_target_bitmap(screen);
        al_clear_to_color(al_map_rgba(0, 0, 0, 0));
        al_hold_bitmap_drawing(true);
        kaf_draw_animation(two, kaf_color_white, 0, 2, 2, 0, 0);
        kaf_draw_animation(two, kaf_color_white, 1, 2, 10, 0, 0);
        kaf_draw_animation(one, kaf_color_white, 0, 20, 2, 0, 0);
        kaf_draw_animation(ship, kaf_color_white, 0, 20, 20, 0, 0);
        al_hold_bitmap_drawing(false);
    };
    // An ASSERT in here leaves only this lambda, not the test, so the rounds below go on after a
    // failed check.
    auto check_scene = [&](const std::string &when) {
        SCOPED_TRACE(when);
        ASSERT_NE(atlas->page, nullptr);
        EXPECT_EQ(kaf_resources, 4);
        for (size_t i = 0; i < cells.size(); i++) {
            ASSERT_NE(*slots[i], nullptr) << "picture " << i;
            EXPECT_EQ(al_get_parent_bitmap(*slots[i]), atlas->page) << "picture " << i;
            EXPECT_EQ(al_get_bitmap_x(*slots[i]), cells[i].x) << "picture " << i;
            EXPECT_EQ(al_get_bitmap_y(*slots[i]), cells[i].y) << "picture " << i;
        }
        draw();
        for (const Spot &s : drawn)
            EXPECT_EQ(kaf_test_pixel(screen, s.x, s.y), s.colour) << "at " << s.x << ", " << s.y;
    };
    auto send = [](ALLEGRO_EVENT_TYPE type) {
        // Zeroed first, so the handler does not read indeterminate values from fields that are not
        // set here. It is called directly, without an event queue, so its work is finished when
        // send returns.
        ALLEGRO_EVENT event;
        memset(&event, 0, sizeof event);
        event.type = type;
        event.display.source = kaf_display;
        kaf_event_handler(&event);
    };

    check_scene("as loaded");
    // The second round starts from what the first recovery left behind, which would show records
    // or atlas places that survive only one loss.
    for (int round = 0; round < 2; round++) {
        send(ALLEGRO_EVENT_DISPLAY_FOUND);
        check_scene("after the display was found, round " + std::to_string(round));

        send(ALLEGRO_EVENT_DISPLAY_HALT_DRAWING);
        EXPECT_EQ(atlas->page, nullptr);
        for (ALLEGRO_BITMAP **slot : slots)
            EXPECT_EQ(*slot, nullptr);
        // Draws with the page and all slots gone. draw() clears the bitmap first, so pixels of the
        // earlier scene cannot be counted.
        draw();
        // One read-only lock covers the whole scan, so the 48 * 32 pixel reads need not each fetch
        // from video memory. It has to be released before the next check_scene draws here again.
        ASSERT_NE(al_lock_bitmap(screen, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY), nullptr);
        int drawn_pixels = 0;
        for (int y = 0; y < al_get_bitmap_height(screen); y++)
            for (int x = 0; x < al_get_bitmap_width(screen); x++)
                drawn_pixels += kaf_test_pixel(screen, x, y).a != 0;
        al_unlock_bitmap(screen);
        EXPECT_EQ(drawn_pixels, 0) << "nothing may be drawn while halted";
        send(ALLEGRO_EVENT_DISPLAY_RESUME_DRAWING);
        check_scene("after drawing resumed, round " + std::to_string(round));
    }

    /* Sub-bitmaps before their page, and no record left behind. */
    al_set_target_backbuffer(kaf_display);
    al_destroy_bitmap(screen);
    for (KAF_ANIMATION *a : {two, one, ship})
        kaf_destroy_animation(a);
    EXPECT_EQ(kaf_resources, 0);
    kaf_destroy_atlas(atlas);
}
