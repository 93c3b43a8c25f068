/*
 * loop.cpp -- the main loop and its event dispatch.
 *
 * kaf_run waits on the one event queue, hands each event to the program's
 * handler or to kaf_event_handler, draws a frame when a tick asked for one
 * and the queue is empty, and runs the one call a program may queue for
 * it. kaf_event_handler keeps the input tables, runs the logic callback on
 * every tick and follows the display through resizes, loss and return.
 * While the loop runs, quit signals end it the way the close button does.
 */
#include "kaf/kaf.h"
#include "kaf/kaf_internal.h"

#include <atomic>
#include <csignal>
#include <cstring>

ALLEGRO_EVENT_QUEUE *kaf_queue = nullptr;
ALLEGRO_TIMER *kaf_timer = nullptr;
KAF_PROC kaf_logic_proc = nullptr;
KAF_PROC kaf_render_proc = nullptr;
void *kaf_user_data = nullptr;

KAF_EVENT_PROC kaf_event_handler_proc = nullptr;
bool kaf_need_redraw = false;
bool kaf_frame_held = false;
/* An event other than the timer came since the last frame shown. */
static bool kaf_event_since_frame = true;
int kaf_halted = 0;
KAF_QUEUED_PROC kaf_queued_call_proc = nullptr;
void *kaf_queued_call_data = nullptr;

/* A quit signal that the loop has not acted on yet: 1 from the handler,
 * back to 0 when the loop takes it. */
static std::atomic<int> kaf_quit_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");
static const int kaf_quit_signals[] = {SIGTERM, SIGINT, SIGHUP};
static const int kaf_quit_signal_count = sizeof kaf_quit_signals / sizeof kaf_quit_signals[0];
static struct sigaction kaf_saved_signal_action[kaf_quit_signal_count];
static bool kaf_signals_installed = false;

/* Only async-signal-safe work here: the flag, and for a second signal that
 * came before the loop took the first (the program is stuck), the default
 * action, which ends the process. */
static void kaf_quit_signal_handler(int signal_number)
{
    if (kaf_quit_signal.exchange(1) != 0) {
        signal(signal_number, SIG_DFL);
        raise(signal_number);
    }
}

static void kaf_install_quit_signals(void)
{
    if (kaf_signals_installed)
        return;
    kaf_quit_signal.store(0);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = kaf_quit_signal_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kaf_quit_signal_count; i++)
        sigaction(kaf_quit_signals[i], &action, &kaf_saved_signal_action[i]);
    kaf_signals_installed = true;
}

static void kaf_remove_quit_signals(void)
{
    if (!kaf_signals_installed)
        return;
    for (int i = 0; i < kaf_quit_signal_count; i++)
        sigaction(kaf_quit_signals[i], &kaf_saved_signal_action[i], nullptr);
    kaf_signals_installed = false;
}

/* Hands one event to the program's handler, or to the framework's. */
static void kaf_dispatch(ALLEGRO_EVENT *event)
{
    if (kaf_event_handler_proc)
        kaf_event_handler_proc(event, kaf_user_data);
    else
        kaf_event_handler(event);
}

void kaf_run(void)
{
    if (!kaf_queue)
        return;
    /* While the loop runs, a quit signal ends it the way the close button
     * does, so the settings are saved. */
    kaf_install_quit_signals();
    if (kaf_timer)
        al_start_timer(kaf_timer);
    while (!kaf_quit) {
        if (kaf_quit_signal.exchange(0) != 0) {
            kaf_exit();
            break;
        }
        if (kaf_queued_call_proc) {
            KAF_QUEUED_PROC proc = kaf_queued_call_proc;
            void *data = kaf_queued_call_data;
            kaf_queued_call_proc = nullptr;
            kaf_queued_call_data = nullptr;
            proc(data);
        }
        /* The wait wakes up now and then even without events, so that a
         * quit signal is seen while the timer is stopped. */
        ALLEGRO_EVENT event;
        if (!al_wait_for_event_timed(kaf_queue, &event, KAF_SIGNAL_POLL_SECONDS))
            continue;
        kaf_device_translate_event(&event);
        if (event.type != ALLEGRO_EVENT_TIMER)
            kaf_event_since_frame = true;
        kaf_dispatch(&event);
        if (kaf_need_redraw && al_is_event_queue_empty(kaf_queue))
            kaf_render(true);
        if (kaf_halted == 1) {
            if (kaf_display)
                al_acknowledge_drawing_halt(kaf_display);
            kaf_halted = 2;
        }
    }
    if (kaf_timer)
        al_stop_timer(kaf_timer);
    al_flush_event_queue(kaf_queue);
    kaf_remove_quit_signals();
}

void kaf_set_event_handler(KAF_EVENT_PROC proc)
{
    kaf_event_handler_proc = proc;
}

void kaf_process_events(bool discard)
{
    if (!kaf_queue)
        return;
    ALLEGRO_EVENT event;
    while (al_get_next_event(kaf_queue, &event)) {
        kaf_device_translate_event(&event);
        if (!discard)
            kaf_dispatch(&event);
    }
}

bool kaf_queue_call(KAF_QUEUED_PROC proc, void *data)
{
    if (kaf_queued_call_proc)
        return false;
    kaf_queued_call_proc = proc;
    kaf_queued_call_data = data;
    return true;
}

void kaf_render(bool flip)
{
    if (kaf_display) {
        al_set_target_backbuffer(kaf_display);
        if (kaf_option[0] == 1) {
            al_set_clipping_rectangle(0, 0, al_get_display_width(kaf_display),
                                      al_get_display_height(kaf_display));
            al_clear_to_color(al_map_rgb(0, 0, 0));
            if (kaf_current_view)
                kaf_select_view(kaf_current_view);
        }
        al_use_transform(&kaf_current_transform);
        if (kaf_render_proc && kaf_halted == 0)
            kaf_render_proc(kaf_user_data);
    }
    if (flip) {
        if (kaf_display)
            al_flip_display();
        kaf_need_redraw = false;
        kaf_event_since_frame = false;
    }
}

void kaf_hold_frame(void)
{
    kaf_frame_held = true;
}

/* The slot of a touch id, or -1 for ids without one. */
static int kaf_touch_slot(int id)
{
    if (id < 0 || id > KAF_TOUCHES - 2)
        return -1;
    return id + 1;
}

static bool kaf_key_code_ok(int keycode)
{
    return keycode >= 0 && keycode < ALLEGRO_KEY_MAX;
}

static void kaf_set_mouse_position(int x, int y, bool move_slot)
{
    kaf_real_mouse_x = x;
    kaf_real_mouse_y = y;
    if (move_slot) {
        kaf_touch[0].x = x;
        kaf_touch[0].y = y;
    }
}

static void kaf_set_mouse_button(unsigned int button, bool down)
{
    if (button >= 1 && button <= KAF_MOUSE_BUTTONS)
        kaf_mouse_button[button - 1] = down;
}

/* Everything the tables hold as pressed goes up, each the way its own
 * release event would take it up. */
static void kaf_release_held_input(void)
{
    for (int k = 0; k < ALLEGRO_KEY_MAX; k++)
        kaf_key[k] = false;
    for (int b = 0; b < KAF_MOUSE_BUTTONS; b++)
        kaf_mouse_button[b] = false;
    if (kaf_touch[0].active) {
        kaf_touch[0].active = false;
        kaf_touch[0].released = true;
    }
}

void kaf_event_handler(ALLEGRO_EVENT *event)
{
    if (!event)
        return;
    switch (event->type) {
    case ALLEGRO_EVENT_JOYSTICK_AXIS:
    case ALLEGRO_EVENT_JOYSTICK_BUTTON_DOWN:
    case ALLEGRO_EVENT_JOYSTICK_BUTTON_UP:
        for (int i = 0; i < KAF_JOYSTICKS; i++) {
            if (kaf_joystick[i] && kaf_joystick[i] == event->joystick.id) {
                kaf_device_get_joystick_state(kaf_joystick[i], &kaf_joystick_state[i]);
                break;
            }
        }
        break;
    case ALLEGRO_EVENT_KEY_DOWN:
        if (kaf_key_code_ok(event->keyboard.keycode))
            kaf_key[event->keyboard.keycode] = true;
        break;
    case ALLEGRO_EVENT_KEY_CHAR:
        /* Keys that make no character report 0 or -1: only real characters
         * go in the buffer, so a held arrow key cannot fill it. */
        if (event->keyboard.unichar > 0 && kaf_key_buffer_keys < KAF_KEY_BUFFER_SIZE)
            kaf_key_buffer[kaf_key_buffer_keys++] = event->keyboard.unichar;
        if (event->keyboard.repeat && kaf_key_code_ok(event->keyboard.keycode))
            kaf_key[event->keyboard.keycode] = true;
        break;
    case ALLEGRO_EVENT_KEY_UP:
        if (kaf_key_code_ok(event->keyboard.keycode))
            kaf_key[event->keyboard.keycode] = false;
        break;
    case ALLEGRO_EVENT_MOUSE_AXES:
    case ALLEGRO_EVENT_MOUSE_WARPED:
        kaf_set_mouse_position(event->mouse.x, event->mouse.y, kaf_touch[0].active);
        break;
    case ALLEGRO_EVENT_MOUSE_BUTTON_DOWN:
        kaf_touch[0].active = true;
        kaf_set_mouse_button(event->mouse.button, true);
        kaf_set_mouse_position(event->mouse.x, event->mouse.y, true);
        break;
    case ALLEGRO_EVENT_MOUSE_BUTTON_UP:
        kaf_touch[0].active = false;
        kaf_touch[0].released = true;
        kaf_set_mouse_button(event->mouse.button, false);
        kaf_set_mouse_position(event->mouse.x, event->mouse.y, true);
        break;
    case ALLEGRO_EVENT_DISPLAY_SWITCH_OUT:
        /* Key and button releases that happen while another window has the
         * focus never reach us: let go of everything held now, as if each
         * had been released. */
        kaf_release_held_input();
        break;
    case ALLEGRO_EVENT_MOUSE_ENTER_DISPLAY:
        kaf_mouse_hidden = false;
        break;
    case ALLEGRO_EVENT_MOUSE_LEAVE_DISPLAY:
        kaf_mouse_hidden = true;
        break;
    case ALLEGRO_EVENT_TIMER:
        kaf_android_support_helper();
        kaf_update_menus(kaf_user_data);
        if (kaf_default_view)
            kaf_select_input_view(kaf_default_view);
        kaf_frame_held = false;
        if (kaf_logic_proc)
            kaf_logic_proc(kaf_user_data);
        /* A frame still owed from an earlier tick stays owed. */
        if (!kaf_frame_held || kaf_event_since_frame)
            kaf_need_redraw = true;
        kaf_frame_held = false;
        break;
    case ALLEGRO_EVENT_DISPLAY_RESIZE:
        if (kaf_display) {
            al_acknowledge_resize(kaf_display);
            handle_view_resize();
            kaf_config_set_int(kaf_settings_section, "display_width",
                               al_get_display_width(kaf_display));
            kaf_config_set_int(kaf_settings_section, "display_height",
                               al_get_display_height(kaf_display));
        }
        break;
    case ALLEGRO_EVENT_DISPLAY_CLOSE:
        if (kaf_display && event->display.source == kaf_display)
            kaf_exit();
        break;
    case ALLEGRO_EVENT_DISPLAY_FOUND:
        kaf_unload_atlases();
        kaf_unload_resources();
        kaf_reload_resources();
        kaf_rebuild_atlases();
        break;
    case ALLEGRO_EVENT_DISPLAY_HALT_DRAWING:
        if (kaf_timer)
            al_stop_timer(kaf_timer);
        kaf_unload_atlases();
        kaf_unload_resources();
        kaf_halted = 1;
        if (kaf_music_stream_exists())
            kaf_pause_music();
        /* The app may be killed while in the background: save now, safely. */
        kaf_save_config();
        break;
    case ALLEGRO_EVENT_DISPLAY_RESUME_DRAWING:
        if (kaf_display)
            al_acknowledge_drawing_resume(kaf_display);
        kaf_halted = 0;
        kaf_reload_resources();
        kaf_rebuild_atlases();
        if (kaf_music_stream_exists())
            kaf_resume_music();
        if (kaf_current_view && kaf_display)
            kaf_set_clipping_rectangle(0, 0, 0, 0);
        if (kaf_timer)
            al_start_timer(kaf_timer);
        break;
    case ALLEGRO_EVENT_TOUCH_BEGIN: {
        int slot = kaf_touch_slot(event->touch.id);
        if (slot >= 0) {
            kaf_touch[slot].x = event->touch.x;
            kaf_touch[slot].y = event->touch.y;
            kaf_touch[slot].active = true;
        }
        break;
    }
    case ALLEGRO_EVENT_TOUCH_END:
    case ALLEGRO_EVENT_TOUCH_CANCEL: {
        int slot = kaf_touch_slot(event->touch.id);
        if (slot >= 0) {
            kaf_touch[slot].x = event->touch.x;
            kaf_touch[slot].y = event->touch.y;
            kaf_touch[slot].active = false;
            kaf_touch[slot].released = true;
        }
        break;
    }
    case ALLEGRO_EVENT_TOUCH_MOVE: {
        int slot = kaf_touch_slot(event->touch.id);
        if (slot >= 0) {
            kaf_touch[slot].x = event->touch.x;
            kaf_touch[slot].y = event->touch.y;
        }
        break;
    }
    case ALLEGRO_EVENT_MENU_CLICK:
        kaf_process_menu_click(static_cast<int>(event->user.data1), kaf_user_data);
        break;
    default:
        break;
    }
}
