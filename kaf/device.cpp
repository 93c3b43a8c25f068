/*
 * device.cpp -- joystick access and injected events (see device.h).
 *
 * Presented joysticks live in a fixed table; the handle the framework sees
 * for one is the address of its record, which only this file looks into.
 * Injected events travel as user events whose data1 is the index of the
 * real event in a ring of copies; translation copies it back out, so every
 * queue that received the user event gets the same real event.
 */
#include "kaf/kaf.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

constexpr int kMaxFakes = 32;
// Slots are reused, so a queue's reader must translate an event before 1024 newer ones are sent;
// by then its slot holds a different event.
constexpr int kRing = 1024;
constexpr int kPending = 256;
constexpr ALLEGRO_EVENT_TYPE kDeviceEventType = ALLEGRO_GET_EVENT_TYPE('K', 'A', 'F', 'D');

KAF_FAKE_JOYSTICK g_fake[kMaxFakes];
int g_fakes = 0;
// Kept apart from g_fakes because presenting a count of 0 is valid: the platform's real joysticks
// are then hidden and none are seen.
bool g_presenting = false;

ALLEGRO_EVENT_SOURCE g_source;
// Once set, this stays set, even through kaf_device_reset, so queues already registered with the
// source stay attached to it.
bool g_source_ready = false;
std::mutex g_lock;                /* guards the ring, the pending list and the flags */
ALLEGRO_EVENT g_ring[kRing];
// Runs on without being reduced. When the unsigned counter wraps to 0 the slot order continues
// unbroken, since 1024 divides its range.
std::atomic<unsigned> g_ring_next{0};
/* An event waiting for the next registered queue; moves of presented pads
 * change the pad's state only when they are delivered, so a capture that
 * reads rest positions first sees the move as a move. */
struct DevicePending {
    ALLEGRO_EVENT event;
    // True for moves made by kaf_device_move_axis and kaf_device_set_button, false for events
    // passed to kaf_device_emit, which leave the pad's state alone.
    bool apply_state;
};
DevicePending g_pending[kPending];
int g_pending_count = 0;
bool g_deferred = false;
int g_failing_displays = 0;       /* display creations still to refuse */

// Can be called before every use: a source must not be initialised again while queues are
// registered with it.
void device_source_init()
{
    if (!g_source_ready) {
        al_init_user_event_source(&g_source);
        g_source_ready = true;
    }
}

// Finds the record by comparing addresses, without looking through the handle, so a real joystick,
// null or a handle beyond the presented count gives null.
KAF_FAKE_JOYSTICK *device_fake(ALLEGRO_JOYSTICK *joystick)
{
    for (int i = 0; i < g_fakes; i++) {
        if (reinterpret_cast<ALLEGRO_JOYSTICK *>(&g_fake[i]) == joystick)
            return &g_fake[i];
    }
    return nullptr;
}

const char *device_text(const char *text)
{
    return text[0] ? text : nullptr;
}

/* Makes a presented pad report what an axis or button event says. */
void device_apply_state(const ALLEGRO_EVENT *event)
{
    KAF_FAKE_JOYSTICK *fake = device_fake(event->joystick.id);
    if (!fake)
        return;
    if (event->type == ALLEGRO_EVENT_JOYSTICK_AXIS) {
        // The limits are the sizes of the state arrays, not the stick and axis counts the pad
        // declares.
        if (event->joystick.stick >= 0 && event->joystick.stick < KAF_FAKE_STICKS &&
            event->joystick.axis >= 0 && event->joystick.axis < KAF_FAKE_AXES)
            fake->state.stick[event->joystick.stick].axis[event->joystick.axis] = event->joystick.pos;
    } else if (event->joystick.button >= 0 && event->joystick.button < KAF_FAKE_BUTTONS) {
        // Allegro reports button pressure from 0 to 32767, so a press is stored as the full value.
        fake->state.button[event->joystick.button] =
            event->type == ALLEGRO_EVENT_JOYSTICK_BUTTON_DOWN ? 32767 : 0;
    }
}

// Callers hold g_lock; the function can't take it itself, because std::mutex is not recursive. The
// ring slot is filled before the user event goes out, since a waiting thread may translate it at
// once.
void device_send(const ALLEGRO_EVENT *event)
{
    // fetch_add returns the old count: the first event takes slot 0, and the 1025th gets 1024 %
    // 1024, slot 0 again.
    unsigned slot = g_ring_next.fetch_add(1) % kRing;
    g_ring[slot] = *event;
    g_ring[slot].any.source = &g_source;
    g_ring[slot].any.timestamp = al_get_time();
    ALLEGRO_EVENT user;
    std::memset(&user, 0, sizeof user);
    user.user.type = kDeviceEventType;
    user.user.data1 = static_cast<intptr_t>(slot);
    // With no destructor the user event is not reference counted, so readers need not release it.
    // It reaches only queues registered at this moment.
    al_emit_user_event(&g_source, &user, nullptr);
}

} // namespace

int kaf_device_num_joysticks(void)
{
    if (g_presenting)
        return g_fakes;
    if (!al_is_joystick_installed())
        return 0;
    return al_get_num_joysticks();
}

ALLEGRO_JOYSTICK *kaf_device_get_joystick(int index)
{
    if (g_presenting) {
        if (index < 0 || index >= g_fakes)
            return nullptr;
        return reinterpret_cast<ALLEGRO_JOYSTICK *>(&g_fake[index]);
    }
    if (!al_is_joystick_installed() || index < 0 || index >= al_get_num_joysticks())
        return nullptr;
    return al_get_joystick(index);
}

void kaf_device_get_joystick_state(ALLEGRO_JOYSTICK *joystick, ALLEGRO_JOYSTICK_STATE *state)
{
    if (!joystick || !state)
        return;
    if (g_presenting) {
        KAF_FAKE_JOYSTICK *fake = device_fake(joystick);
        if (fake)
            *state = fake->state;
        // Returns even for an unknown handle, leaving *state as it was; a presented handle must
        // not reach Allegro, which would read it as a record of its own.
        return;
    }
    al_get_joystick_state(joystick, state);
}

const char *kaf_device_joystick_name(ALLEGRO_JOYSTICK *joystick)
{
    if (!joystick)
        return nullptr;
    if (g_presenting) {
        KAF_FAKE_JOYSTICK *fake = device_fake(joystick);
        return fake ? fake->name : nullptr;
    }
    return al_get_joystick_name(joystick);
}

int kaf_device_num_sticks(ALLEGRO_JOYSTICK *joystick)
{
    if (!joystick)
        return 0;
    if (g_presenting) {
        KAF_FAKE_JOYSTICK *fake = device_fake(joystick);
        return fake ? fake->sticks : 0;
    }
    return al_get_joystick_num_sticks(joystick);
}

int kaf_device_num_axes(ALLEGRO_JOYSTICK *joystick, int stick)
{
    if (!joystick || stick < 0)
        return 0;
    if (g_presenting) {
        KAF_FAKE_JOYSTICK *fake = device_fake(joystick);
        return (fake && stick < fake->sticks) ? fake->axes[stick] : 0;
    }
    return al_get_joystick_num_axes(joystick, stick);
}

int kaf_device_num_buttons(ALLEGRO_JOYSTICK *joystick)
{
    if (!joystick)
        return 0;
    if (g_presenting) {
        KAF_FAKE_JOYSTICK *fake = device_fake(joystick);
        return fake ? fake->buttons : 0;
    }
    return al_get_joystick_num_buttons(joystick);
}

const char *kaf_device_stick_name(ALLEGRO_JOYSTICK *joystick, int stick)
{
    if (!joystick || stick < 0)
        return nullptr;
    if (g_presenting) {
        KAF_FAKE_JOYSTICK *fake = device_fake(joystick);
        if (!fake || stick >= fake->sticks)
            return nullptr;
        return device_text(fake->stick_name[stick]);
    }
    return al_get_joystick_stick_name(joystick, stick);
}

const char *kaf_device_axis_name(ALLEGRO_JOYSTICK *joystick, int stick, int axis)
{
    if (!joystick || stick < 0 || axis < 0)
        return nullptr;
    if (g_presenting) {
        KAF_FAKE_JOYSTICK *fake = device_fake(joystick);
        if (!fake || stick >= fake->sticks || axis >= fake->axes[stick])
            return nullptr;
        return device_text(fake->axis_name[stick][axis]);
    }
    return al_get_joystick_axis_name(joystick, stick, axis);
}

const char *kaf_device_button_name(ALLEGRO_JOYSTICK *joystick, int button)
{
    if (!joystick || button < 0)
        return nullptr;
    if (g_presenting) {
        KAF_FAKE_JOYSTICK *fake = device_fake(joystick);
        if (!fake || button >= fake->buttons)
            return nullptr;
        return device_text(fake->button_name[button]);
    }
    return al_get_joystick_button_name(joystick, button);
}

void kaf_device_reconfigure_joysticks(void)
{
    // A presented table changes only through kaf_device_present_joysticks and kaf_device_reset, so
    // there is nothing to rescan.
    if (!g_presenting && al_is_joystick_installed())
        al_reconfigure_joysticks();
}

void kaf_device_register(ALLEGRO_EVENT_QUEUE *queue)
{
    if (!queue || !g_source_ready)
        return;
    // Must come before the pending events are sent, or this queue would miss them.
    al_register_event_source(queue, &g_source);
    std::lock_guard<std::mutex> hold(g_lock);
    for (int i = 0; i < g_pending_count; i++) {
        // kaf_bind_controller samples the rest positions before registering its queue. A waiting
        // move from 0 to 1 is therefore compared with rest 0 and passes the 0.3 threshold as a
        // fresh push.
        if (g_pending[i].apply_state)
            device_apply_state(&g_pending[i].event);
        device_send(&g_pending[i].event);
    }
    // Only the list is emptied; g_deferred keeps its value, so while it is set later events wait
    // for another registration.
    g_pending_count = 0;
}

void kaf_device_unregister(ALLEGRO_EVENT_QUEUE *queue)
{
    if (queue && g_source_ready)
        al_unregister_event_source(queue, &g_source);
}

// On true the event has been replaced by the real one; on false it is untouched, so callers can
// pass every event they receive through here.
bool kaf_device_translate_event(ALLEGRO_EVENT *event)
{
    // The source is compared as well as the type, because data1 means a ring slot only in events
    // sent from here.
    if (!event || event->type != kDeviceEventType || !g_source_ready ||
        event->any.source != &g_source)
        return false;
    intptr_t slot = event->user.data1;
    if (slot < 0 || slot >= kRing)
        return false;
    *event = g_ring[slot];
    return true;
}

bool kaf_device_present_joysticks(const KAF_FAKE_JOYSTICK *joysticks, int count)
{
    if (count < 0 || count > kMaxFakes || (count > 0 && !joysticks))
        return false;
    device_source_init();
    // The records are copied, so the caller's array may go away afterwards. Counts inside a record
    // are not checked, and the name queries index by them, so they must fit the record's arrays.
    for (int i = 0; i < count; i++)
        g_fake[i] = joysticks[i];
    g_fakes = count;
    g_presenting = true;
    // Allegro ignores a repeated registration of the same source, so presenting again is harmless
    // here.
    if (kaf_queue)
        al_register_event_source(kaf_queue, &g_source);
    return true;
}

// Gives the real joysticks back and drops waiting events undelivered. With g_fakes at 0, handles
// given out earlier no longer match a record.
void kaf_device_reset(void)
{
    g_presenting = false;
    g_fakes = 0;
    std::lock_guard<std::mutex> hold(g_lock);
    g_pending_count = 0;
    g_deferred = false;
}

ALLEGRO_JOYSTICK *kaf_device_fake_handle(int index)
{
    if (index < 0 || index >= g_fakes)
        return nullptr;
    return reinterpret_cast<ALLEGRO_JOYSTICK *>(&g_fake[index]);
}

static void device_emit(const ALLEGRO_EVENT *event, bool apply_state);

void kaf_device_move_axis(int joystick, int stick, int axis, float pos)
{
    if (joystick < 0 || joystick >= g_fakes || stick < 0 || stick >= KAF_FAKE_STICKS ||
        axis < 0 || axis >= KAF_FAKE_AXES)
        return;
    ALLEGRO_EVENT event;
    // Zeroed so that the fields not set below hold 0 instead of stack contents.
    std::memset(&event, 0, sizeof event);
    event.joystick.type = ALLEGRO_EVENT_JOYSTICK_AXIS;
    event.joystick.id = kaf_device_fake_handle(joystick);
    event.joystick.stick = stick;
    event.joystick.axis = axis;
    event.joystick.pos = pos;
    device_emit(&event, true);
}

void kaf_device_set_button(int joystick, int button, bool down)
{
    if (joystick < 0 || joystick >= g_fakes || button < 0 || button >= KAF_FAKE_BUTTONS)
        return;
    ALLEGRO_EVENT event;
    std::memset(&event, 0, sizeof event);
    event.joystick.type = down ? ALLEGRO_EVENT_JOYSTICK_BUTTON_DOWN : ALLEGRO_EVENT_JOYSTICK_BUTTON_UP;
    event.joystick.id = kaf_device_fake_handle(joystick);
    event.joystick.button = button;
    device_emit(&event, true);
}

// Either sends the event now or, while deferring, stores a copy for the next kaf_device_register.
static void device_emit(const ALLEGRO_EVENT *event, bool apply_state)
{
    if (!event)
        return;
    device_source_init();
    if (kaf_queue)
        al_register_event_source(kaf_queue, &g_source);
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_deferred) {
        // With 256 events waiting, a further one is dropped along with its state change.
        if (g_pending_count < kPending)
            g_pending[g_pending_count++] = DevicePending{*event, apply_state};
        return;
    }
    // State first, so a reader woken by the event already finds the new position when it polls the
    // pad.
    if (apply_state)
        device_apply_state(event);
    device_send(event);
}

void kaf_device_emit(const ALLEGRO_EVENT *event)
{
    device_emit(event, false);
}

// Switching deferral off does not send what is waiting: that stays listed until the next
// kaf_device_register or a reset, and events emitted meanwhile go out ahead of it.
void kaf_device_defer(bool defer)
{
    device_source_init();
    std::lock_guard<std::mutex> hold(g_lock);
    g_deferred = defer;
}

ALLEGRO_DISPLAY *kaf_device_create_display(int width, int height)
{
    // After kaf_device_fail_displays(2), two calls return null and the third creates a real
    // display.
    if (g_failing_displays > 0) {
        g_failing_displays--;
        return nullptr;
    }
    return al_create_display(width, height);
}

void kaf_device_fail_displays(int count)
{
    // Replaces any refusals still outstanding instead of adding to them; a negative count means
    // none.
    g_failing_displays = count > 0 ? count : 0;
}
