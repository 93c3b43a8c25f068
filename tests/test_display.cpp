/*
 * test_display.cpp -- display creation from the request and the settings
 * file, in-place display changes, the plain-window fallback, the black
 * clear of option 0 and the window position kept across runs. Needs an X
 * display (Xvfb).
 */
#include "support/kaf_test.h"

#include <allegro5/allegro_memfile.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// With empty settings, a request of these flags ends up with keep-aspect and fill-display set and
// fullscreen, resizable and OpenGL clear, which the first aspect case below checks.
const int kGameFlags = 1359;
// Negative so that it can't be mistaken for a real size or for 0, which already means "not
// compared" in the display field.
const int kMonitor = -1;

/* Drops the display so that kaf_set_gfx_mode creates a new one. */
void drop_display()
{
    if (kaf_display)
        al_destroy_display(kaf_display);
    // kaf_set_gfx_mode takes the creation path only when there is no display, and the null also
    // keeps a second call from destroying the same display twice.
    kaf_display = nullptr;
}

// Swaps the live settings for the given text without touching the file on disk. The ASSERT at the
// end leaves only this helper, so a calling test carries on after a failed load.
void use_settings(const std::string &text)
{
    al_destroy_config(kaf_config);
    if (text.empty()) {
        kaf_config = al_create_config();
        return;
    }
    // The memfile reads straight from the string's buffer, so text has to outlive it; closing it
    // before returning guarantees that. The const_cast is needed for the parameter type only, as
    // the file is opened for reading.
    ALLEGRO_FILE *file = al_open_memfile(const_cast<char *>(text.data()),
                                         static_cast<int64_t>(text.size()), "rb");
    kaf_config = al_load_config_file_f(file);
    al_fclose(file);
    ASSERT_NE(kaf_config, nullptr);
}

} // namespace

TEST(Display, CreationFollowsRequestAndSettings)
{
    // A case whose display must be fullscreen needs KAF_FULLSCREEN in both mask and expected,
    // because the check on the real display is derived from the two together. With mask 0 the flag
    // comparison always passes (0 == 0), but the display is still required to be windowed.
    struct Case {
        const char *settings;
        int request;
        int size[2];  /* request size */
        int mask;     /* kaf_flags bits compared */
        int expected; /* their expected value */
        int display[2]; /* expected display size; 0: not compared (full screen),
                           kMonitor: the monitor's */
    };
    // Comparing all five bits at once also proves that the ones missing from the expected value
    // are clear.
    const int kBits = KAF_FULLSCREEN | KAF_RESIZABLE | KAF_KEEP_ASPECT | KAF_FILL_DISPLAY | KAF_OPENGL;
    // Each dimension is limited by itself: 16000 by 600 becomes the monitor's width by 600, and
    // 639 by 700 becomes 640 by 700. A zero width counts as missing, so 0 by 720 gives the
    // caller's 640 by 480 and not 640 by 720. The exact expectations of 1280 by 720 and 1024 by
    // 768 need a monitor at least 1280 wide and 768 high.
    const Case cases[] = {
        /* only "true" counts */
        {"force_fullscreen=TRUE", kGameFlags, {640, 480}, KAF_FULLSCREEN, 0, {640, 480}},
        {"force_fullscreen=yes", kGameFlags, {640, 480}, KAF_FULLSCREEN, 0, {640, 480}},
        {"force_fullscreen=true", kGameFlags, {640, 480}, KAF_FULLSCREEN, KAF_FULLSCREEN, {0, 0}},
        {"force_fullscreen=true\nforce_window=true", kGameFlags, {640, 480}, KAF_FULLSCREEN, 0, {640, 480}},
        {"", kGameFlags | KAF_FULLSCREEN, {640, 480}, KAF_FULLSCREEN, KAF_FULLSCREEN, {0, 0}},
        {"force_window=true", kGameFlags | KAF_FULLSCREEN, {640, 480}, KAF_FULLSCREEN, 0, {640, 480}},
        /* aspect: present decides, missing copies the request */
        {"", kGameFlags, {640, 480}, kBits, KAF_KEEP_ASPECT | KAF_FILL_DISPLAY, {640, 480}},
        {"force_aspect_ratio=false", kGameFlags, {640, 480}, KAF_KEEP_ASPECT, 0, {640, 480}},
        {"force_aspect_ratio=TRUE", kGameFlags, {640, 480}, KAF_KEEP_ASPECT, 0, {640, 480}},
        {"force_aspect_ratio=true", 0, {640, 480}, KAF_KEEP_ASPECT, KAF_KEEP_ASPECT, {640, 480}},
        {"force_letterbox=true", kGameFlags, {640, 480}, KAF_FILL_DISPLAY | KAF_KEEP_ASPECT, KAF_KEEP_ASPECT, {640, 480}},
        {"force_resizable=true", kGameFlags, {640, 480}, KAF_RESIZABLE, KAF_RESIZABLE, {640, 480}},
        {"force_opengl=true", kGameFlags, {640, 480}, KAF_OPENGL, KAF_OPENGL, {640, 480}},
        /* size: both keys or the caller's */
        {"display_width=1280\ndisplay_height=720", kGameFlags, {640, 480}, 0, 0, {1280, 720}},
        {"display_width=1280", kGameFlags, {640, 480}, 0, 0, {640, 480}},
        {"display_height=720", kGameFlags, {640, 480}, 0, 0, {640, 480}},
        {"display_width=0\ndisplay_height=720", kGameFlags, {640, 480}, 0, 0, {640, 480}},
        {"display_width=1024\ndisplay_height=768", kGameFlags, {320, 200}, 0, 0, {1024, 768}},
        /* a size from the settings stays within the monitor and 640 by 480 */
        {"display_width=40000\ndisplay_height=40000", kGameFlags, {640, 480}, 0, 0, {kMonitor, kMonitor}},
        {"display_width=16000\ndisplay_height=600", kGameFlags, {640, 480}, 0, 0, {kMonitor, 600}},
        {"display_width=800\ndisplay_height=30000", kGameFlags, {640, 480}, 0, 0, {800, kMonitor}},
        {"display_width=100\ndisplay_height=50", kGameFlags, {640, 480}, 0, 0, {640, 480}},
        {"display_width=639\ndisplay_height=700", kGameFlags, {640, 480}, 0, 0, {640, 700}},
    };
    ALLEGRO_MONITOR_INFO monitor;
    // The monitor can only be queried once Allegro is initialised, and its size is needed before
    // the library under test starts.
    ASSERT_TRUE(al_init());
    ASSERT_TRUE(al_get_monitor_info(0, &monitor));
    const int monitor_size[2] = {monitor.x2 - monitor.x1, monitor.y2 - monitor.y1};
    ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY));
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.settings) + " / request " + std::to_string(c.request));
        use_settings(std::string("[KAF]\n") + c.settings + "\n");
        // Clears the bits left by the previous case, so that what is compared comes from this call
        // alone.
        kaf_flags = 0;
        ASSERT_EQ(kaf_set_gfx_mode(c.size[0], c.size[1], c.request), KAF_GFX_DONE);
        ASSERT_NE(kaf_display, nullptr);
        EXPECT_EQ(kaf_flags & c.mask, c.expected);
        // Asks the display itself, so a flag that is set in kaf_flags without reaching the real
        // window is caught.
        bool fullscreen = al_get_display_flags(kaf_display) & (ALLEGRO_FULLSCREEN_WINDOW | ALLEGRO_FULLSCREEN);
        EXPECT_EQ(fullscreen, (c.expected & c.mask & KAF_FULLSCREEN) != 0);
        bool resizable = al_get_display_flags(kaf_display) & ALLEGRO_RESIZABLE;
        // Compared with kaf_flags and not with the expected value, so the two must agree in every
        // case, including those whose mask leaves KAF_RESIZABLE out.
        EXPECT_EQ(resizable, (kaf_flags & KAF_RESIZABLE) != 0);
        if (c.display[0]) {
            EXPECT_EQ(al_get_display_width(kaf_display),
                      c.display[0] == kMonitor ? monitor_size[0] : c.display[0]);
            EXPECT_EQ(al_get_display_height(kaf_display),
                      c.display[1] == kMonitor ? monitor_size[1] : c.display[1]);
        }
        /* The virtual screen is what the caller asked for, whatever the display. */
        EXPECT_EQ(kaf_virtual_display_width, c.size[0]);
        EXPECT_EQ(kaf_virtual_display_height, c.size[1]);
        EXPECT_STREQ(kaf_window_title, "The Nargol");
        // Without this the next case would change the existing display in place instead of
        // creating one.
        drop_display();
    }
    kaf_finish();
}

TEST(Display, StartUpMakesTheDefaultViewOverTheDisplay)
{
    // Has to come before the start, which reads the file while creating the display.
    ASSERT_TRUE(kaf_test_write_settings("[KAF]\ndisplay_width=1280\ndisplay_height=720\n"));
    ASSERT_TRUE(kaf_test_start(kGameFlags));
    ASSERT_NE(kaf_default_view, nullptr);
    EXPECT_EQ(kaf_current_view, kaf_default_view);
    EXPECT_EQ(kaf_default_view->virtual_width, 640);
    EXPECT_EQ(kaf_default_view->virtual_height, 480);
    EXPECT_FLOAT_EQ(kaf_default_view->width, 1280.0f);
    EXPECT_FLOAT_EQ(kaf_default_view->height, 720.0f);
    // The view looks at the centre of the virtual screen, half of 640 by 480, not at the centre of
    // the larger display.
    EXPECT_FLOAT_EQ(kaf_default_view->vp_x, 320.0f);
    EXPECT_FLOAT_EQ(kaf_default_view->vp_y, 240.0f);
    /* Game flags crop: all columns, rows 60 to 420. */
    EXPECT_FLOAT_EQ(kaf_default_view->top, 60.0f);
    // 1280/640 is 2 and 720/480 is 1.5; filling the display takes the larger scale, 2. Then 720/2
    // = 360 virtual rows fit, and the other 120 are cut evenly, 60 at the top and 60 at the
    // bottom.
    EXPECT_FLOAT_EQ(kaf_default_view->bottom, 420.0f);
    kaf_finish();
}

TEST(Display, ResizabilityCannotChangeInPlace)
{
    struct Case {
        const char *settings;
        int start_flags;
        int request;
    };
    // Both directions are refused, and the third case shows that the settings count as much as the
    // request: neither set of flags asks for a resizable window, yet the call is turned down.
    const Case cases[] = {
        {"", kGameFlags, KAF_RESIZABLE},
        {"", kGameFlags | KAF_RESIZABLE, 0},
        {"force_resizable=true", kGameFlags, 0}, /* the settings ask for resizable */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.settings) + " / start " + std::to_string(c.start_flags));
        // A null kaf_config marks the library as not started yet, so only the first case starts it
        // and the later ones reuse it.
        if (!kaf_config) {
            ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY));
        }
        // The first display must be created from start_flags alone. With force_resizable already
        // in place the third case would begin resizable and there would be no mismatch to refuse.
        use_settings("");
        drop_display();
        kaf_flags = 0;
        ASSERT_EQ(kaf_set_gfx_mode(640, 480, c.start_flags), KAF_GFX_DONE);
        use_settings(std::string("[KAF]\n") + c.settings + "\n");
        int flags = kaf_flags;
        EXPECT_EQ(kaf_set_gfx_mode(800, 600, c.request), KAF_GFX_NEEDS_NEW_DISPLAY);
        EXPECT_EQ(kaf_flags, flags);
        EXPECT_EQ(al_get_display_width(kaf_display), 640);
        EXPECT_EQ(al_get_display_height(kaf_display), 480);
        // A successful in-place change writes these keys, so their absence shows that the refusal
        // came before anything was stored.
        EXPECT_EQ(al_get_config_value(kaf_config, "KAF", "display_width"), nullptr);
        EXPECT_EQ(al_get_config_value(kaf_config, "KAF", "force_fullscreen"), nullptr);
    }
    kaf_finish();
}

TEST(Display, InPlaceChangesAreRemembered)
{
    ASSERT_TRUE(kaf_test_start(kGameFlags));
    // The display made at start-up is still there, so this call and the two after it change it in
    // place.
    ASSERT_EQ(kaf_set_gfx_mode(800, 600, kGameFlags), KAF_GFX_DONE);
    EXPECT_EQ(al_get_display_width(kaf_display), 800);
    EXPECT_EQ(al_get_display_height(kaf_display), 600);
    EXPECT_STREQ(al_get_config_value(kaf_config, "KAF", "display_width"), "800");
    EXPECT_STREQ(al_get_config_value(kaf_config, "KAF", "display_height"), "600");
    EXPECT_STREQ(al_get_config_value(kaf_config, "KAF", "force_fullscreen"), "false");
    EXPECT_FLOAT_EQ(kaf_default_view->width, 800.0f);
    EXPECT_FLOAT_EQ(kaf_default_view->height, 600.0f);
    // Only the display and the view over it follow the new size; the virtual screen keeps the
    // width given at start-up although the call asked for 800.
    EXPECT_EQ(kaf_virtual_display_width, 640);

    ASSERT_EQ(kaf_set_gfx_mode(800, 600, kGameFlags | KAF_FULLSCREEN), KAF_GFX_DONE);
    EXPECT_EQ(kaf_flags & KAF_FULLSCREEN, KAF_FULLSCREEN);
    EXPECT_TRUE(al_get_display_flags(kaf_display) & ALLEGRO_FULLSCREEN_WINDOW);
    EXPECT_STREQ(al_get_config_value(kaf_config, "KAF", "force_fullscreen"), "true");
    // A fullscreen window takes the size of the desktop, not the requested 800 by 600, so the
    // stored width is compared with what the display reports.
    EXPECT_EQ(std::to_string(al_get_display_width(kaf_display)),
              al_get_config_value(kaf_config, "KAF", "display_width"));

    // The previous step stored force_fullscreen as "true", yet this request brings the window
    // back: for an in-place change the request wins over the stored key, unlike at creation.
    ASSERT_EQ(kaf_set_gfx_mode(720, 540, kGameFlags), KAF_GFX_DONE);
    EXPECT_EQ(kaf_flags & KAF_FULLSCREEN, 0);
    EXPECT_FALSE(al_get_display_flags(kaf_display) & ALLEGRO_FULLSCREEN_WINDOW);
    EXPECT_STREQ(al_get_config_value(kaf_config, "KAF", "force_fullscreen"), "false");
    EXPECT_EQ(al_get_display_width(kaf_display), 720);
    EXPECT_STREQ(al_get_config_value(kaf_config, "KAF", "display_width"), "720");
    kaf_finish();
}

TEST(Display, RefusedDisplayFallsBackToAPlainWindow)
{
    struct Case {
        int failures;
        int result;
    };
    // There are two attempts, the requested display and then a plain window. One refusal leaves
    // the second attempt to succeed; two use up both.
    const Case cases[] = {{1, KAF_GFX_FALLBACK_WINDOW}, {2, KAF_GFX_FAILED}};
    ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.failures);
        drop_display();
        kaf_flags = 0;
        kaf_device_fail_displays(c.failures);
        int request = kGameFlags | KAF_FULLSCREEN | KAF_RESIZABLE;
        EXPECT_EQ(kaf_set_gfx_mode(640, 480, request), c.result);
        if (c.result == KAF_GFX_FAILED) {
            EXPECT_EQ(kaf_display, nullptr);
            // There is no display left to inspect after a complete failure.
            continue;
        }
        ASSERT_NE(kaf_display, nullptr);
        int flags = al_get_display_flags(kaf_display);
        EXPECT_FALSE(flags & (ALLEGRO_FULLSCREEN_WINDOW | ALLEGRO_FULLSCREEN));
        EXPECT_TRUE(flags & ALLEGRO_RESIZABLE);
        // The request had both bits. The fallback must clear the fullscreen one, so that kaf_flags
        // describes the window that was really made.
        EXPECT_EQ(kaf_flags & (KAF_FULLSCREEN | KAF_RESIZABLE), KAF_RESIZABLE);
        EXPECT_EQ(al_get_display_width(kaf_display), 640);
    }
    // Keeps leftover refusals from reaching later tests in the same process.
    kaf_device_fail_displays(0);
    kaf_finish();
}

TEST(Display, StartUpFailsWithoutAnyDisplay)
{
    // Two refusals cover both the requested display and the plain-window fallback, so start-up has
    // nothing left to try.
    kaf_device_fail_displays(2);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(kaf_test_start(kGameFlags));
    fflush(stdout);
    // The whole output is compared, so any additional message fails the test too.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to create display!\n");
}

/* Started where no X server can be reached (from a console, or with
 * DISPLAY pointing nowhere): start-up must report the display, not crash
 * while asking for touch input. */
TEST(Display, StartUpWithoutAnXServerFailsCleanly)
{
    ASSERT_EQ(setenv("DISPLAY", ":65000", 1), 0);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(kaf_test_start(kGameFlags));
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to create display!\n");
    EXPECT_FALSE(kaf_flags & KAF_INIT_TOUCH);
}

namespace {

// Leaves the back buffer as kaf_render prepared it, so the pixel read afterwards shows whether a
// clear took place.
void draw_nothing(void *)
{
}

} // namespace

TEST(Display, OptionZeroClearsEveryFrameToBlack)
{
    struct Case {
        const char *settings;
        bool black;
    };
    const Case cases[] = {{"[Options]\nKey 0=1\n", true}, {"[Options]\nKey 0=2\n", false}, {"", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings);
        // Each case runs in its own process, giving it a fresh start-up with its own settings file
        // and global state. The child reports through its exit code: 0 for black, 1 for red, 2 for
        // a failed start and 3 for any other colour. It leaves with _exit so that the parent's
        // exit handlers and buffered output are not run a second time.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            kaf_test_write_settings(c.settings);
            if (!kaf_test_start(kGameFlags, nullptr, draw_nothing))
                _exit(2);
            /* Paint the whole back buffer red outside any view clipping. */
            al_set_clipping_rectangle(0, 0, 640, 480);
            al_clear_to_color(al_map_rgb(255, 0, 0));
            kaf_render(false);
            KAF_TEST_RGBA pixel = kaf_test_pixel(al_get_backbuffer(kaf_display), 10, 10);
            bool black = pixel == KAF_TEST_RGBA{0, 0, 0, 255};
            bool red = pixel == KAF_TEST_RGBA{255, 0, 0, 255};
            _exit(black ? 0 : red ? 1 : 3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Tells a child killed by a signal from one that returned a colour code.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.black ? 0 : 1);
    }
}

TEST(Display, ExitStoresTheWindowPositionForTheNextRun)
{
    ASSERT_TRUE(kaf_test_write_settings("[KAF]\nsave_window_pos=true\nwindow_pos_x=100\nwindow_pos_y=50\n"));
    ASSERT_TRUE(kaf_test_start(kGameFlags));
    int x = -1, y = -1;
    al_get_window_position(kaf_display, &x, &y);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 50);
    al_set_window_position(kaf_display, 120, 70);
    kaf_exit();
    EXPECT_TRUE(kaf_quit);
    // The window manager may place the window somewhere other than 120, 70, so the saved values
    // are compared with the position the window really has. This works because kaf_exit leaves the
    // display open; it has to be read before kaf_finish.
    al_get_window_position(kaf_display, &x, &y);
    EXPECT_EQ(kaf_test_saved_value("KAF", "window_pos_x"), std::to_string(x));
    EXPECT_EQ(kaf_test_saved_value("KAF", "window_pos_y"), std::to_string(y));
    // The switch itself must survive the save, or the next run would no longer keep the position.
    EXPECT_EQ(kaf_test_saved_value("KAF", "save_window_pos"), "true");
    kaf_finish();
}
