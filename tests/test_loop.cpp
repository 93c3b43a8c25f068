/*
 * test_loop.cpp -- the main loop and the event handler's reactions to
 * ticks, display events and halts. Events are injected through the device
 * seam, so they travel through the queue exactly as the platform's do.
 * Needs an X display (Xvfb).
 */
#include "support/kaf_test.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const int kGameFlags = 1359;

struct Trace {
    int logic = 0;
    std::vector<int> renders;      /* logic count at each frame */
    std::vector<int> halted_seen;  /* kaf_halted when each event arrived */
    int quit_after_renders = 0;    /* set kaf_quit after this many frames */
};
Trace trace;

void count_logic(void *)
{
    trace.logic++;
}

void record_render(void *)
{
    trace.renders.push_back(trace.logic);
    if (trace.quit_after_renders && static_cast<int>(trace.renders.size()) >= trace.quit_after_renders)
        kaf_quit = true;
}

/* Starts with a display and a tick timer too slow to ever fire, so only
 * injected timer events count. */
bool start_quiet()
{
    return kaf_test_name_application() &&
           kaf_initialize("The Nargol", 640, 480, 0.001, count_logic, record_render, kGameFlags,
                          nullptr) == 1;
}

void emit(ALLEGRO_EVENT_TYPE type)
{
    ALLEGRO_EVENT event;
    std::memset(&event, 0, sizeof event);
    event.type = type;
    if (type >= ALLEGRO_EVENT_DISPLAY_EXPOSE && type <= ALLEGRO_EVENT_DISPLAY_DISCONNECTED)
        event.display.source = kaf_display;
    if (type == ALLEGRO_EVENT_TIMER)
        event.timer.count = 1;
    kaf_device_emit(&event);
}

} // namespace

TEST(Loop, PiledUpTicksRunBackToBackAndDrawOnce)
{
    ASSERT_TRUE(start_quiet());
    kaf_process_events(true);
    for (int i = 0; i < 5; i++)
        emit(ALLEGRO_EVENT_TIMER);
    trace.quit_after_renders = 1;
    kaf_run();
    EXPECT_EQ(trace.logic, 5);
    ASSERT_EQ(trace.renders.size(), 1u);
    EXPECT_EQ(trace.renders[0], 5);
    EXPECT_FALSE(kaf_need_redraw);
    kaf_finish();
}

namespace {

int queued_runs = 0;
void *queued_data = nullptr;

void queued(void *data)
{
    queued_runs++;
    queued_data = data;
    /* A second call may be queued from inside the first. */
    EXPECT_EQ(kaf_queued_call_proc, nullptr);
    kaf_quit = true;
    emit(ALLEGRO_EVENT_KEY_DOWN); /* so the loop's wait returns */
}

void never(void *)
{
    ADD_FAILURE() << "only one call may wait";
}

} // namespace

TEST(Loop, QueuedCallRunsOnceBeforeTheLoopWaits)
{
    ASSERT_TRUE(start_quiet());
    int token = 0;
    EXPECT_TRUE(kaf_queue_call(queued, &token));
    EXPECT_FALSE(kaf_queue_call(never, nullptr));
    kaf_run();
    EXPECT_EQ(queued_runs, 1);
    EXPECT_EQ(queued_data, &token);
    EXPECT_EQ(kaf_queued_call_proc, nullptr);
    EXPECT_TRUE(kaf_queue_call(queued, nullptr));
    /* The loop drained the queue on the way out. */
    EXPECT_TRUE(al_is_event_queue_empty(kaf_queue));
    kaf_finish();
}

namespace {

/* Queues itself once more from inside its first run. */
void queue_again(void *data)
{
    int *runs = static_cast<int *>(data);
    (*runs)++;
    if (*runs == 1) {
        EXPECT_TRUE(kaf_queue_call(queue_again, data));
    } else {
        kaf_quit = true;
    }
    emit(ALLEGRO_EVENT_KEY_DOWN); /* so the loop's wait returns */
}

} // namespace

TEST(Loop, CallQueuedFromInsideAQueuedCallRunsToo)
{
    ASSERT_TRUE(start_quiet());
    int runs = 0;
    ASSERT_TRUE(kaf_queue_call(queue_again, &runs));
    kaf_run();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(kaf_queued_call_proc, nullptr);
    kaf_finish();
}

TEST(Loop, QuitSignalsEndTheLoopAsTheCloseButtonDoes)
{
    ASSERT_TRUE(start_quiet());
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        kaf_quit = false;
        std::string value = std::to_string(signal_number);
        al_set_config_value(kaf_config, "Save Data", "high_score_0", value.c_str());
        /* No ticks and no events: the loop is waiting when the signal comes. */
        std::thread sender([signal_number] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            kill(getpid(), signal_number);
        });
        kaf_run();
        sender.join();
        EXPECT_TRUE(kaf_quit);
        EXPECT_EQ(kaf_test_saved_value("Save Data", "high_score_0"), value);
        EXPECT_NE(kaf_test_saved_value("KAF", "window_pos_x"), "<missing>");
        /* Outside the loop the signal is handled as before it. */
        EXPECT_EQ(signal(signal_number, SIG_DFL), SIG_DFL);
    }
    kaf_finish();
}

namespace {

/* A call from the loop that hangs: the loop never gets to take a signal. */
void stuck(void *)
{
    raise(SIGTERM);
    raise(SIGTERM);
    _exit(0);
}

} // namespace

TEST(Loop, SecondQuitSignalEndsAStuckProgram)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (!kaf_test_name_application() ||
            kaf_initialize("The Nargol", 640, 480, 0.001, nullptr, nullptr, KAF_NO_DISPLAY, nullptr) != 1)
            _exit(2);
        kaf_queue_call(stuck, nullptr);
        kaf_run();
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

namespace {

void watch_halt(ALLEGRO_EVENT *event, void *)
{
    trace.halted_seen.push_back(kaf_halted);
    kaf_event_handler(event);
    if (event->type == ALLEGRO_EVENT_KEY_UP)
        kaf_quit = true;
}

} // namespace

TEST(Loop, HaltStopsTicksAndDrawingUntilResumed)
{
    ASSERT_TRUE(start_quiet());
    kaf_set_event_handler(watch_halt);
    kaf_process_events(true);
    al_set_config_value(kaf_config, "KAF", "display_width", "800");
    emit(ALLEGRO_EVENT_DISPLAY_HALT_DRAWING);
    emit(ALLEGRO_EVENT_KEY_DOWN);
    emit(ALLEGRO_EVENT_TIMER); /* a tick already queued before the halt */
    emit(ALLEGRO_EVENT_KEY_DOWN);
    emit(ALLEGRO_EVENT_DISPLAY_RESUME_DRAWING);
    emit(ALLEGRO_EVENT_KEY_UP);
    kaf_run();
    /* halt, key, timer, key, resume, key up */
    ASSERT_EQ(trace.halted_seen.size(), 6u);
    EXPECT_EQ(trace.halted_seen[0], 0);
    EXPECT_EQ(trace.halted_seen[1], 2); /* acknowledged after the halt event */
    EXPECT_EQ(trace.halted_seen[4], 2);
    EXPECT_EQ(trace.halted_seen[5], 0);
    EXPECT_EQ(kaf_halted, 0);
    /* The tick ran the logic; its frame was drawn only after the resume. */
    EXPECT_EQ(trace.logic, 1);
    EXPECT_EQ(trace.renders, std::vector<int>{1});
    /* The settings were saved at the halt. */
    EXPECT_EQ(kaf_test_saved_value("KAF", "display_width"), "800");
    kaf_finish();
}

TEST(Loop, HaltAndResumeStopAndStartTheTimer)
{
    ASSERT_TRUE(start_quiet());
    al_start_timer(kaf_timer);
    ALLEGRO_EVENT event;
    std::memset(&event, 0, sizeof event);
    event.display.source = kaf_display;
    event.type = ALLEGRO_EVENT_DISPLAY_HALT_DRAWING;
    kaf_event_handler(&event);
    EXPECT_EQ(kaf_halted, 1);
    EXPECT_FALSE(al_get_timer_started(kaf_timer));
    kaf_need_redraw = true;
    kaf_render(true);
    EXPECT_TRUE(trace.renders.empty()); /* no drawing while halted */
    event.type = ALLEGRO_EVENT_DISPLAY_RESUME_DRAWING;
    kaf_event_handler(&event);
    EXPECT_EQ(kaf_halted, 0);
    EXPECT_TRUE(al_get_timer_started(kaf_timer));
    kaf_render(true);
    EXPECT_EQ(trace.renders.size(), 1u);
    kaf_finish();
}

TEST(Loop, RenderShowsTheFrameOnlyWhenAskedTo)
{
    struct Case {
        bool need_before;
        bool flip;
        bool need_after;
    };
    const Case cases[] = {{true, false, true}, {false, false, false}, {true, true, false}};
    ASSERT_TRUE(start_quiet());
    for (const Case &c : cases) {
        trace.renders.clear();
        kaf_need_redraw = c.need_before;
        kaf_render(c.flip);
        EXPECT_EQ(trace.renders.size(), 1u);
        EXPECT_EQ(kaf_need_redraw, c.need_after) << c.need_before << c.flip;
    }
    kaf_finish();
}

TEST(Loop, OnlyOurDisplaysCloseButtonQuits)
{
    ASSERT_TRUE(kaf_test_start(kGameFlags));
    ALLEGRO_DISPLAY *ours = kaf_display;
    ALLEGRO_DISPLAY *other = al_create_display(320, 240);
    ASSERT_NE(other, nullptr);
    struct Case {
        ALLEGRO_DISPLAY *source;
        bool quits;
    };
    const Case cases[] = {{other, false}, {nullptr, false}, {ours, true}};
    for (const Case &c : cases) {
        ALLEGRO_EVENT event;
        std::memset(&event, 0, sizeof event);
        event.type = ALLEGRO_EVENT_DISPLAY_CLOSE;
        event.display.source = c.source;
        kaf_event_handler(&event);
        EXPECT_EQ(kaf_quit, c.quits);
        EXPECT_EQ(kaf_test_saved_value("KAF", "window_pos_x") != "<missing>", c.quits);
    }
    al_destroy_display(other);
    kaf_finish();
}

TEST(Loop, TickMapsPointerToVirtualScreenThenRunsLogic)
{
    ASSERT_TRUE(kaf_test_write_settings("[KAF]\ndisplay_width=1280\ndisplay_height=720\n"));
    ASSERT_TRUE(start_quiet());
    ALLEGRO_EVENT event;
    std::memset(&event, 0, sizeof event);
    event.type = ALLEGRO_EVENT_MOUSE_BUTTON_DOWN;
    event.mouse.button = 1;
    event.mouse.x = 640;
    event.mouse.y = 360;
    kaf_event_handler(&event);
    /* The click shows at once, its virtual position only with the tick. */
    EXPECT_TRUE(kaf_mouse_button[0]);
    EXPECT_TRUE(kaf_touch[0].active);
    EXPECT_FLOAT_EQ(kaf_touch[0].virtual_x, 0.0f);
    EXPECT_EQ(trace.logic, 0);

    std::memset(&event, 0, sizeof event);
    event.type = ALLEGRO_EVENT_TIMER;
    kaf_event_handler(&event);
    EXPECT_EQ(trace.logic, 1);
    EXPECT_TRUE(kaf_need_redraw);
    EXPECT_FLOAT_EQ(kaf_mouse_x, 320.0f);
    EXPECT_FLOAT_EQ(kaf_mouse_y, 240.0f);
    EXPECT_FLOAT_EQ(kaf_touch[0].virtual_x, 320.0f);
    EXPECT_FLOAT_EQ(kaf_touch[0].virtual_y, 240.0f);
    kaf_finish();
}

TEST(Loop, ResizeRefitsTheViewAndRemembersTheSize)
{
    ASSERT_TRUE(kaf_test_start(kGameFlags | KAF_RESIZABLE));
    /* Resize the window as a window manager would, then deliver the event. */
    ASSERT_TRUE(al_resize_display(kaf_display, 960, 540));
    ALLEGRO_EVENT event;
    std::memset(&event, 0, sizeof event);
    event.type = ALLEGRO_EVENT_DISPLAY_RESIZE;
    event.display.source = kaf_display;
    event.display.width = 960;
    event.display.height = 540;
    kaf_event_handler(&event);
    EXPECT_STREQ(al_get_config_value(kaf_config, "KAF", "display_width"), "960");
    EXPECT_STREQ(al_get_config_value(kaf_config, "KAF", "display_height"), "540");
    EXPECT_FLOAT_EQ(kaf_default_view->width, 960.0f);
    EXPECT_FLOAT_EQ(kaf_default_view->height, 540.0f);
    EXPECT_EQ(kaf_virtual_display_width, 640);
    kaf_finish();
}

namespace {

/* One step of a script fed to the loop: the events emitted together, and
 * whether the logic of each tick among them holds the frame. */
struct FEED_STEP {
    std::vector<ALLEGRO_EVENT_TYPE> events;
    std::vector<bool> holds;
};
std::vector<FEED_STEP> feed_script;
size_t feed_next = 0;
std::vector<bool> tick_holds;

void hold_by_script(void *)
{
    size_t i = static_cast<size_t>(trace.logic++);
    if (i < tick_holds.size() && tick_holds[i])
        kaf_hold_frame();
}

/* Emits the next step's events before each wait of the loop, and ends the
 * loop after the last. */
void feed(void *)
{
    if (feed_next >= feed_script.size()) {
        kaf_quit = true;
        emit(ALLEGRO_EVENT_KEY_UP);
        return;
    }
    for (ALLEGRO_EVENT_TYPE type : feed_script[feed_next].events)
        emit(type);
    feed_next++;
    kaf_queue_call(feed, nullptr);
}

} // namespace

TEST(Loop, AHeldTickDrawsNothingUnlessInputCameSinceTheLastFrame)
{
    ASSERT_TRUE(start_quiet());
    kaf_logic_proc = hold_by_script;
    kaf_process_events(true);
    const ALLEGRO_EVENT_TYPE T = ALLEGRO_EVENT_TIMER, K = ALLEGRO_EVENT_KEY_DOWN,
                             M = ALLEGRO_EVENT_MOUSE_AXES, E = ALLEGRO_EVENT_DISPLAY_EXPOSE;
    feed_script = {
        {{T}, {false}},         /* 1: drawn */
        {{T}, {true}},          /* 2: held, nothing new: not drawn */
        {{K}, {}},              /* a key: no tick, no frame yet */
        {{T}, {true}},          /* 3: held, but the key came since: drawn */
        {{T}, {true}},          /* 4: held: not drawn */
        {{M}, {}},              /* the pointer moves */
        {{T}, {true}},          /* 5: drawn */
        {{T}, {false}},         /* 6: drawn */
        {{T, T}, {false, true}}, /* 7 and 8 together: 7's frame is still owed at 8 */
        {{}, {}},               /* nothing more: the loop waits, having drawn 8 */
        {{T}, {true}},          /* 9: not drawn */
        {{E}, {}},              /* a covered part of the window comes back */
        {{T}, {true}},          /* 10: drawn */
    };
    tick_holds.clear();
    for (const FEED_STEP &step : feed_script)
        for (bool h : step.holds)
            tick_holds.push_back(h);
    feed_next = 0;
    trace = Trace();
    ASSERT_TRUE(kaf_queue_call(feed, nullptr));
    kaf_run();
    EXPECT_EQ(trace.logic, 10);
    EXPECT_EQ(trace.renders, (std::vector<int>{1, 3, 5, 6, 8, 10}));
    kaf_finish();
}
