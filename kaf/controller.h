/*
 * controller.h -- controllers: a fixed list of logical inputs, each bound to
 * one key, joystick button, joystick axis direction or mouse button. Read
 * and updated once per tick into held / pressed / released flags (and a
 * scaled position for axes), captured interactively from the next input,
 * and saved to / loaded from a section of the settings file.
 */
#pragma once

#define KAF_CONTROLLER_MAX_BINDINGS 32
#define KAF_CONTROLLER_NAME_SIZE 256   /* buffer behind kaf_get_controller_binding_name */

/* Binding types. */
enum {
    KAF_BINDING_KEY = 0,
    KAF_BINDING_JOYSTICK_BUTTON = 1,
    KAF_BINDING_JOYSTICK_AXIS = 2,
    KAF_BINDING_MOUSE_BUTTON = 3,
};

/* Binding flags (axis bindings). */
enum {
    KAF_BINDING_AXIS_NEGATIVE = 1, /* down while the raw position is below -0.3 */
    KAF_BINDING_AXIS_POSITIVE = 2, /* down while the raw position is above 0.3 */
    KAF_BINDING_AXIS_INVERT = 8,   /* pos is taken from the negated raw position */
    KAF_BINDING_AXIS_RAW = 16,     /* pos is not scaled by min / mid / max (calibrating) */
};

struct KAF_CONTROLLER_BINDING {
    int type;       /* KAF_BINDING_*; any other value never reads as down */
    int sub_type;   /* stored and saved, not interpreted */
    int button;     /* key: Allegro key code; joystick button: button index;
                       mouse button: Allegro button number (1 = left) */
    int joystick;   /* index in kaf_joystick / kaf_joystick_state */
    int stick;      /* stick of that joystick */
    int axis;       /* axis within the stick */
    float min;      /* axis calibration: position read as -1 */
    float mid;      /* position read as 0 */
    float max;      /* position read as 1 */
    int flags;      /* KAF_BINDING_AXIS_* bits */
};

struct KAF_CONTROLLER_STATE {
    float pos;      /* axis bindings: scaled position, -1 to 1 when calibrated */
    bool was_held;  /* held as of the previous update */
    bool down;      /* sampled by kaf_read_controller */
    bool held;      /* down as of the last update */
    bool pressed;   /* went down at the last update (true for one update) */
    bool released;  /* went up at the last update (true for one update) */
};

struct KAF_CONTROLLER {
    KAF_CONTROLLER_BINDING binding[KAF_CONTROLLER_MAX_BINDINGS]; /* from `bindings` on: unused */
    KAF_CONTROLLER_STATE state[KAF_CONTROLLER_MAX_BINDINGS];     /* entry i: binding i */
    int bindings;             /* in use, 1 to KAF_CONTROLLER_MAX_BINDINGS */
    const char *device_name;  /* name of the joystick the bindings belong to, or null;
                                 the framework points it at device_name_copy;
                                 a caller may point it at text it keeps alive */
    char device_name_copy[KAF_CONTROLLER_NAME_SIZE]; /* the framework's own copy of the name
                                 it sets: device_name points here, so a
                                 settings value rewritten or freed later cannot
                                 leave it dangling */
};

/* A zero-filled controller (every binding key code 0) with that many
 * bindings; null when the count is not 1 to 32 or memory runs out. */
KAF_CONTROLLER *kaf_create_controller(int bindings);
/* Frees the controller; accepts null. */
void kaf_destroy_controller(KAF_CONTROLLER *controller);
/* Samples every binding in use into `down` (and `pos` for axes). Indexes
 * outside the input tables read as not down, position 0. */
void kaf_read_controller(KAF_CONTROLLER *controller);
/* Derives was_held / held / pressed / released from `down`; once per tick,
 * after kaf_read_controller. */
void kaf_update_controller(KAF_CONTROLLER *controller);
/* Clears the five flags of every state (pos stays). */
void kaf_clear_controller_state(KAF_CONTROLLER *controller);
/* Blocks until the next key, mouse button, joystick button or axis movement
 * and binds it to entry `binding`. False, the binding unchanged, on Escape,
 * when no event queue can be made or for a binding not in use. */
bool kaf_bind_controller(KAF_CONTROLLER *controller, int binding);
/* Saves the device name and every binding in use into `section`. */
void kaf_write_controller_config(ALLEGRO_CONFIG *config, const char *section,
                                 KAF_CONTROLLER *controller);
/* Loads what kaf_write_controller_config saved; false at the first missing
 * key (what was read before it stays). A saved device name claims the first
 * unclaimed joystick of that name for the rest of the process and points
 * every binding at it. device_name then holds a copy of the saved name. */
bool kaf_read_controller_config(const ALLEGRO_CONFIG *config, const char *section,
                                KAF_CONTROLLER *controller);
/* A readable name of the binding, in a buffer overwritten by the next call. */
const char *kaf_get_controller_binding_name(KAF_CONTROLLER *controller, int binding);
