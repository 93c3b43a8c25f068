/*
 * test_xinput.cpp -- real keyboard and mouse input under X, sent with
 * xdotool. These tests click at screen positions, so they run alone
 * (tests/CMakeLists.txt marks this file's tests RUN_SERIAL): another test's
 * window on the same X server would otherwise take the click.
 */
#include "support/kaf_test.h"

#include <gtest/gtest.h>

#include <allegro5/allegro_x.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

namespace {

/* Real keyboard and mouse input under X, sent by xdotool while the capture
 * waits: the capture must listen to the platform's keyboard and mouse, not
 * only to injected events. A watchdog cancels a capture that hears nothing
 * by injecting Escape. */
TEST(ControllerX11, CapturesARealKeyAndMouseButton)
{
    if (!std::getenv("DISPLAY") || std::system("command -v xdotool >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs an X display and xdotool";
    ASSERT_TRUE(kaf_test_start(KAF_INIT_KEYBOARD | KAF_INIT_MOUSE));
    ASSERT_NE(kaf_display, nullptr);
    const std::string window = std::to_string(static_cast<unsigned long>(al_get_x_window_id(kaf_display)));
    kaf_device_defer(false); /* brings up the injected-event source for the watchdog */
    KAF_CONTROLLER *c = kaf_create_controller(1);
    ASSERT_NE(c, nullptr);

    struct Case {
        const char *action;
        int type;
        int button;
    };
    const Case cases[] = {
        {"key x", KAF_BINDING_KEY, ALLEGRO_KEY_X},
        {"click 1", KAF_BINDING_MOUSE_BUTTON, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.action);
        std::string command = "(sleep 0.5; xdotool windowfocus --sync " + window + " mousemove --window " +
                              window + " 100 100 " + k.action + ") >/dev/null 2>&1 &";
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::mutex lock;
        std::condition_variable wake;
        bool finished = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> hold(lock);
            if (!wake.wait_for(hold, std::chrono::seconds(15), [&] { return finished; }))
                kaf_test_emit_key(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_ESCAPE);
        });
        bool bound = kaf_bind_controller(c, 0);
        {
            std::lock_guard<std::mutex> hold(lock);
            finished = true;
        }
        wake.notify_one();
        watchdog.join();
        EXPECT_TRUE(bound);
        EXPECT_EQ(c->binding[0].type, k.type);
        EXPECT_EQ(c->binding[0].button, k.button);
    }
    kaf_destroy_controller(c);
    kaf_finish();
}

} // namespace
