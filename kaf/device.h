/*
 * device.h -- the framework's narrow door to joysticks and injected events.
 *
 * The framework never asks Allegro about joysticks directly: it asks the
 * kaf_device_* functions below, which pass straight through to Allegro
 * unless a test has presented joysticks of its own. Tests also inject
 * events (joystick, touch, key, mouse) through a user event source; the
 * framework turns them back into the real events with
 * kaf_device_translate_event wherever it takes an event from a queue. In the
 * shipped game nothing is presented, so this costs one comparison per event.
 */
#pragma once

/* ---- used by the framework ---- */

int kaf_device_num_joysticks(void);
ALLEGRO_JOYSTICK *kaf_device_get_joystick(int index);
void kaf_device_get_joystick_state(ALLEGRO_JOYSTICK *joystick, ALLEGRO_JOYSTICK_STATE *state);
const char *kaf_device_joystick_name(ALLEGRO_JOYSTICK *joystick);
int kaf_device_num_sticks(ALLEGRO_JOYSTICK *joystick);
int kaf_device_num_axes(ALLEGRO_JOYSTICK *joystick, int stick);
int kaf_device_num_buttons(ALLEGRO_JOYSTICK *joystick);
const char *kaf_device_stick_name(ALLEGRO_JOYSTICK *joystick, int stick);
const char *kaf_device_axis_name(ALLEGRO_JOYSTICK *joystick, int stick, int axis);
const char *kaf_device_button_name(ALLEGRO_JOYSTICK *joystick, int button);
/* Re-reads the platform's joystick list (al_reconfigure_joysticks). */
void kaf_device_reconfigure_joysticks(void);
/* Registers the injected-event source with a queue (nothing when no test
 * injects events), then delivers any events deferred for the next queue. */
void kaf_device_register(ALLEGRO_EVENT_QUEUE *queue);
void kaf_device_unregister(ALLEGRO_EVENT_QUEUE *queue);
/* Turns an injected event back into the event it stands for; false (and
 * the event untouched) for every other event. */
bool kaf_device_translate_event(ALLEGRO_EVENT *event);
/* Creates a display with the new-display settings in force (al_create_display),
 * or null when a test has asked for the next creation to fail. */
ALLEGRO_DISPLAY *kaf_device_create_display(int width, int height);

/* ---- used by tests ---- */

#define KAF_FAKE_NAME 64
#define KAF_FAKE_STICKS 16
#define KAF_FAKE_AXES 3
#define KAF_FAKE_BUTTONS 32

struct KAF_FAKE_JOYSTICK {
    char name[KAF_FAKE_NAME];
    int sticks;                                 /* 0 to KAF_FAKE_STICKS */
    int axes[KAF_FAKE_STICKS];                  /* axes of each stick, 0 to 3 */
    char stick_name[KAF_FAKE_STICKS][KAF_FAKE_NAME];              /* "" gives null */
    char axis_name[KAF_FAKE_STICKS][KAF_FAKE_AXES][KAF_FAKE_NAME];
    int buttons;                                /* 0 to KAF_FAKE_BUTTONS */
    char button_name[KAF_FAKE_BUTTONS][KAF_FAKE_NAME];
    ALLEGRO_JOYSTICK_STATE state;               /* what the platform reports now */
};

/* From now on the framework sees exactly these joysticks (count 0: none;
 * at most 32). The records are copied. Also makes the kaf_queue receive
 * injected events. */
bool kaf_device_present_joysticks(const KAF_FAKE_JOYSTICK *joysticks, int count);
/* Back to the platform's own joysticks. */
void kaf_device_reset(void);
/* The handle the framework sees for presented joystick i. */
ALLEGRO_JOYSTICK *kaf_device_fake_handle(int index);
/* Changes a presented joystick's state and sends the matching event; while
 * deferred, the state changes when the event is delivered. */
void kaf_device_move_axis(int joystick, int stick, int axis, float pos);
void kaf_device_set_button(int joystick, int button, bool down);
/* Sends any event as if the platform had (touch, key, mouse...). The event's
 * source and timestamp are filled in. */
void kaf_device_emit(const ALLEGRO_EVENT *event);
/* Makes the next count display creations fail as if the platform had
 * refused them (0 stops failing). */
void kaf_device_fail_displays(int count);
/* While deferred, sent events wait and are delivered by the next
 * kaf_device_register (such as the private queue of a binding capture). */
void kaf_device_defer(bool defer);
