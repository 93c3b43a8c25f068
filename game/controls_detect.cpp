/*
 * controls_detect.cpp -- choosing a control type when none is known, and
 * the default bindings of a control type: W/A/S/D and the arrow keys for
 * the keyboard types, the first two analog sticks of a pad for the analog
 * type (their resting positions taken as the centre).
 *
 * Joysticks are asked about only through the framework's device seam, so
 * tests can present pads of their own.
 */
#include "game/nargol.h"

const char *controller_config_section(int type)
{
    switch (type) {
    case CONTROLLER_TYPE_NORMAL:
        return "Normal Controls";
    case CONTROLLER_TYPE_MOUSE:
        return "Mouse Controls";
    case CONTROLLER_TYPE_ANALOG:
        return "Analog Controls";
    default:
        return nullptr;
    }
}

/* The joystick table entry, or null for an index outside the platform's
 * joysticks. */
static ALLEGRO_JOYSTICK *detect_joystick(int joystick)
{
    if (joystick < 0 || joystick >= KAF_JOYSTICKS || joystick >= kaf_device_num_joysticks())
        return nullptr;
    return kaf_joystick[joystick];
}

int get_analog_stick(int joystick, int n)
{
    ALLEGRO_JOYSTICK *handle = detect_joystick(joystick);
    if (!handle || n < 0)
        return -1;
    int sticks = kaf_device_num_sticks(handle);
    for (int stick = 0; stick < sticks; stick++) {
        if (kaf_device_num_axes(handle, stick) > 1) {
            if (n == 0)
                return stick;
            n--;
        }
    }
    return -1;
}

bool is_dual_analog(int joystick)
{
    return get_analog_stick(joystick, 1) >= 0;
}

int detect_dual_analog(void)
{
    int count = kaf_device_num_joysticks();
    for (int j = 0; j < count && j < KAF_JOYSTICKS; j++) {
        if (is_dual_analog(j))
            return j;
    }
    return -1;
}

static void detect_set_key(int binding, int keycode)
{
    player_controller->binding[binding].type = KAF_BINDING_KEY;
    player_controller->binding[binding].button = keycode;
}

static void detect_keyboard_defaults(void)
{
    static const int keys[CONTROLS] = {
        ALLEGRO_KEY_W,  ALLEGRO_KEY_S,    ALLEGRO_KEY_A,    ALLEGRO_KEY_D,
        ALLEGRO_KEY_UP, ALLEGRO_KEY_DOWN, ALLEGRO_KEY_LEFT, ALLEGRO_KEY_RIGHT,
    };
    for (int i = 0; i < CONTROLS; i++)
        detect_set_key(i, keys[i]);
}

/* An axis binding on joystick j, stick s, axis a, centred where the axis
 * rests now; its flags, sub type and button stay as they were. */
static void detect_set_axis(int binding, int j, int s, int a)
{
    KAF_CONTROLLER_BINDING *b = &player_controller->binding[binding];
    b->type = KAF_BINDING_JOYSTICK_AXIS;
    b->joystick = j;
    b->stick = s;
    b->axis = a;
    b->min = -1.0f;
    b->mid = (s < _AL_MAX_JOYSTICK_STICKS) ? kaf_joystick_state[j].stick[s].axis[a] : 0.0f;
    b->max = 1.0f;
}

static void detect_analog_defaults(int j)
{
    int first = get_analog_stick(j, 0);
    if (first >= 0) {
        kaf_device_get_joystick_state(kaf_joystick[j], &kaf_joystick_state[j]);
        detect_set_axis(CONTROL_MOVE_UP, j, first, 1);
        detect_set_axis(CONTROL_MOVE_LEFT, j, first, 0);
    } else {
        detect_set_key(CONTROL_MOVE_UP, ALLEGRO_KEY_UP);
        detect_set_key(CONTROL_MOVE_LEFT, ALLEGRO_KEY_LEFT);
    }
    int second = get_analog_stick(j, 1);
    if (second >= 0) {
        detect_set_axis(CONTROL_FIRE_UP, j, second, 1);
        detect_set_axis(CONTROL_FIRE_LEFT, j, second, 0);
    } else {
        detect_set_key(CONTROL_FIRE_UP, ALLEGRO_KEY_W);
        detect_set_key(CONTROL_FIRE_LEFT, ALLEGRO_KEY_A);
    }
}

void detect_controller_desktop(int how)
{
    if (!player_controller)
        return;
    if (how < 0) {
        int j = detect_dual_analog();
        if (j >= 0) {
            controller_type = CONTROLLER_TYPE_ANALOG;
            detect_analog_defaults(j);
            return;
        }
        controller_type = (kaf_flags & KAF_INIT_MOUSE) ? CONTROLLER_TYPE_MOUSE
                                                        : CONTROLLER_TYPE_NORMAL;
        detect_keyboard_defaults();
        return;
    }
    if (controller_type == CONTROLLER_TYPE_NORMAL || controller_type == CONTROLLER_TYPE_MOUSE)
        detect_keyboard_defaults();
    else if (controller_type == CONTROLLER_TYPE_ANALOG)
        detect_analog_defaults(0);
}

void detect_controller(int how)
{
    detect_controller_desktop(how);
    menu_fix_controller_type_config();
}
