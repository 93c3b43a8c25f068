/*
 * controls_menu.cpp -- the controls settings: the control type arrows and
 * "Autodetect", the binding menus where each entry captures the next key,
 * button or stick movement, and the three-step calibration of an analog
 * axis (up or left extreme, down or right extreme, rest position).
 *
 * A capture blocks the main thread inside a logic tick until an input
 * arrives. The tick timer is stopped around it and the events that queued
 * up meanwhile are dropped, so neither a backlog of ticks nor the captured
 * press itself acts on the menu afterwards; keys the keyboard reports up
 * are then let go, since the dropped events held releases too.
 */
#include "game/nargol.h"

#include <cstdio>

int analog_type = 0;
int analog_state = 0;
float analog_max = 0.0f;

static const char *const controls_type_name[] = {
    "Normal", "Mouse + Keyboard", "Dual Analog", "Touch Small", "Touch Medium", "Touch Large",
};
#define CONTROLS_TYPES 6

const char *controls_section(int type)
{
    return controller_config_section(type);
}

void menu_fix_controller_type_text(void)
{
    if (controller_type >= 0 && controller_type < CONTROLS_TYPES)
        snprintf(menu_text[CONTROLS_TYPE_TEXT], MENU_TEXT_SIZE, "%s",
                 controls_type_name[controller_type]);
}

void menu_fix_controller_type_config(void)
{
    char text[16];
    snprintf(text, sizeof text, "%d", controller_type);
    al_set_config_value(kaf_config, "Controls", "Type", text);
}

static void controls_set_binding_text(int text, int binding)
{
    snprintf(menu_text[text], MENU_TEXT_SIZE, "%s",
             kaf_get_controller_binding_name(player_controller, binding));
}

void update_controller_menu_text(void)
{
    if (!player_controller)
        return;
    switch (controller_type) {
    case CONTROLLER_TYPE_NORMAL:
        for (int b = 0; b < CONTROLS; b++)
            controls_set_binding_text(b + 1, b);
        break;
    case CONTROLLER_TYPE_MOUSE:
        for (int b = 0; b < 4; b++)
            controls_set_binding_text(b + 1, b);
        break;
    case CONTROLLER_TYPE_ANALOG:
        for (int k = 0; k < 4; k++)
            controls_set_binding_text(k + 1, 2 * k);
        break;
    default:
        break;
    }
}

/* The bindings of the new control type: the saved ones, or its defaults
 * when none are saved; then the name and "Controls"/"Type". */
static void controls_load_type(void)
{
    const char *section = controls_section(controller_type);
    if (!section || !kaf_read_controller_config(kaf_config, section, player_controller))
        detect_controller(controller_type);
    menu_fix_controller_type_text();
    menu_fix_controller_type_config();
}

int menu_proc_controller_type_left(void *data, int index, KAF_GUI *gui)
{
    controller_type--;
    if (controller_type < 0)
        controller_type = CONTROLLER_TYPE_ANALOG;
    if (controller_type > CONTROLLER_TYPE_ANALOG) {
        /* From a touch type to another touch type: nothing to load. */
        menu_fix_controller_type_text();
        menu_fix_controller_type_config();
        return 1;
    }
    if (controller_type == CONTROLLER_TYPE_ANALOG && kaf_device_num_joysticks() == 0)
        controller_type = CONTROLLER_TYPE_MOUSE;
    controls_load_type();
    return 1;
}

int menu_proc_controller_type_right(void *data, int index, KAF_GUI *gui)
{
    controller_type++;
    if (controller_type > CONTROLLER_TYPE_ANALOG)
        controller_type = CONTROLLER_TYPE_NORMAL;
    if (controller_type == CONTROLLER_TYPE_ANALOG && kaf_device_num_joysticks() == 0)
        controller_type = CONTROLLER_TYPE_NORMAL;
    controls_load_type();
    return 1;
}

int menu_proc_controller_autodetect(void *data, int index, KAF_GUI *gui)
{
    detect_controller(-1);
    return menu_proc_controller_configure(data, index, gui);
}

int menu_proc_controller_configure(void *data, int index, KAF_GUI *gui)
{
    switch (controller_type) {
    case CONTROLLER_TYPE_NORMAL:
        select_menu(MENU_BINDINGS_NORMAL);
        break;
    case CONTROLLER_TYPE_MOUSE:
        select_menu(MENU_BINDINGS_MOUSE);
        break;
    case CONTROLLER_TYPE_ANALOG:
        select_menu(MENU_BINDINGS_ANALOG);
        break;
    default:
        /* The touch types have no bindings to show. */
        return 1;
    }
    update_controller_menu_text();
    return 1;
}

bool bind_input(int binding)
{
    bool bound = kaf_bind_controller(player_controller, binding);
    kaf_process_events(true);
    /* The dropped events include the release of the key that started the
     * capture (Enter): taken as still held, it would freeze the menu. Keys
     * the keyboard reports up are let go; keys still down stay as they
     * were (their presses belonged to the capture). */
    if (al_is_keyboard_installed()) {
        ALLEGRO_KEYBOARD_STATE keys;
        al_get_keyboard_state(&keys);
        for (int k = 0; k < ALLEGRO_KEY_MAX; k++)
            if (!al_key_down(&keys, k))
                kaf_key[k] = false;
    }
    kaf_mouse_button[0] = false;
    update_controller_menu_text();
    return bound;
}

/* Draws a frame at once, so the prompt just written shows while the
 * capture waits. */
static void controls_show_prompt(void)
{
    kaf_render(true);
}

static void controls_capture_digital(int binding)
{
    if (kaf_timer)
        al_stop_timer(kaf_timer);
    snprintf(menu_text[binding + 1], MENU_TEXT_SIZE, "Select input...");
    controls_show_prompt();
    bind_input(binding);
    update_controller_menu_text();
    /* The fire input just bound is probably still held: it must not also
     * activate the selected entry when the menu resumes. */
    if (binding >= CONTROL_FIRE_UP)
        block_buttons = true;
    if (kaf_timer)
        al_start_timer(kaf_timer);
}

int menu_proc_set_move_up(void *data, int index, KAF_GUI *gui)
{
    controls_capture_digital(CONTROL_MOVE_UP);
    return 1;
}

int menu_proc_set_move_down(void *data, int index, KAF_GUI *gui)
{
    controls_capture_digital(CONTROL_MOVE_DOWN);
    return 1;
}

int menu_proc_set_move_left(void *data, int index, KAF_GUI *gui)
{
    controls_capture_digital(CONTROL_MOVE_LEFT);
    return 1;
}

int menu_proc_set_move_right(void *data, int index, KAF_GUI *gui)
{
    controls_capture_digital(CONTROL_MOVE_RIGHT);
    return 1;
}

int menu_proc_set_fire_up(void *data, int index, KAF_GUI *gui)
{
    controls_capture_digital(CONTROL_FIRE_UP);
    return 1;
}

int menu_proc_set_fire_down(void *data, int index, KAF_GUI *gui)
{
    controls_capture_digital(CONTROL_FIRE_DOWN);
    return 1;
}

int menu_proc_set_fire_left(void *data, int index, KAF_GUI *gui)
{
    controls_capture_digital(CONTROL_FIRE_LEFT);
    return 1;
}

int menu_proc_set_fire_right(void *data, int index, KAF_GUI *gui)
{
    controls_capture_digital(CONTROL_FIRE_RIGHT);
    return 1;
}

/* Captures axis k (0 to 3, binding 2k) and starts its calibration. */
static void controls_capture_axis(int k)
{
    int b = 2 * k;
    if (kaf_timer)
        al_stop_timer(kaf_timer);
    snprintf(menu_text[k + 1], MENU_TEXT_SIZE, "%s",
             k % 2 == 0 ? "Move axis up..." : "Move axis left...");
    controls_show_prompt();
    KAF_CONTROLLER_BINDING old = player_controller->binding[b];
    bind_input(b);
    KAF_CONTROLLER_BINDING *binding = &player_controller->binding[b];
    if (binding->type == KAF_BINDING_JOYSTICK_AXIS) {
        /* Read where the stick is now: pushed up (or left) it must read
         * negative, so a stick that reports positive there is inverted. */
        int j = binding->joystick;
        if (j >= 0 && j < KAF_JOYSTICKS && kaf_joystick[j])
            kaf_device_get_joystick_state(kaf_joystick[j], &kaf_joystick_state[j]);
        kaf_read_controller(player_controller);
        if (player_controller->state[b].pos > 0)
            binding->flags |= KAF_BINDING_AXIS_INVERT;
    } else {
        /* A key or button cannot drive an axis: the old binding stays. */
        *binding = old;
    }
    update_controller_menu_text();
    if (kaf_timer)
        al_start_timer(kaf_timer);
    analog_state = 0;
    analog_type = k;
    analog_max = 0.0f;
    binding->flags |= KAF_BINDING_AXIS_RAW;
    select_menu(MENU_ANALOG_CALIBRATION);
}

int menu_proc_set_move_vertical(void *data, int index, KAF_GUI *gui)
{
    controls_capture_axis(0);
    return 1;
}

int menu_proc_set_move_horizontal(void *data, int index, KAF_GUI *gui)
{
    controls_capture_axis(1);
    return 1;
}

int menu_proc_set_fire_vertical(void *data, int index, KAF_GUI *gui)
{
    controls_capture_axis(2);
    return 1;
}

int menu_proc_set_fire_horizontal(void *data, int index, KAF_GUI *gui)
{
    controls_capture_axis(3);
    return 1;
}

static int controls_analog_binding(void)
{
    int k = analog_type >= 0 && analog_type < 4 ? analog_type : 0;
    return 2 * k;
}

void menu_analog_logic(void)
{
    if (!player_controller)
        return;
    int b = controls_analog_binding();
    bool vertical = b % 4 == 0;
    kaf_read_controller(player_controller);
    float v = player_controller->state[b].pos;
    switch (analog_state) {
    case 0:
        if (v < analog_max)
            analog_max = v;
        snprintf(menu_text[CONTROLS_CALIBRATION_TEXT], MENU_TEXT_SIZE,
                 "Move Axis All the Way %s (%0.2f)", vertical ? "Up" : "Left",
                 static_cast<double>(analog_max));
        break;
    case 1:
        if (v > analog_max)
            analog_max = v;
        snprintf(menu_text[CONTROLS_CALIBRATION_TEXT], MENU_TEXT_SIZE,
                 "Move Axis All the Way %s (%0.2f)", vertical ? "Down" : "Right",
                 static_cast<double>(analog_max));
        break;
    case 2:
        snprintf(menu_text[CONTROLS_CALIBRATION_TEXT], MENU_TEXT_SIZE,
                 "Allow Axis to Rest (%0.2f)", static_cast<double>(v));
        break;
    default:
        break;
    }
}

int menu_proc_analog_done(void *data, int index, KAF_GUI *gui)
{
    if (!player_controller)
        return 1;
    int b = controls_analog_binding();
    KAF_CONTROLLER_BINDING *binding = &player_controller->binding[b];
    switch (analog_state) {
    case 0:
        binding->min = analog_max;
        analog_state = 1;
        analog_max = 0.0f;
        break;
    case 1:
        binding->max = analog_max;
        analog_state = 2;
        analog_max = 0.0f;
        break;
    case 2:
        binding->mid = player_controller->state[b].pos;
        binding->flags &= ~KAF_BINDING_AXIS_RAW;
        select_menu(MENU_BINDINGS_ANALOG);
        break;
    default:
        break;
    }
    return 1;
}
