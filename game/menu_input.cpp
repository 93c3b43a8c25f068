/*
 * menu_input.cpp -- one tick of input for the menu on screen: keys and
 * joystick by the rules of the control type (the same eight bindings that
 * steer the player), the pointer through the menu toolkit, and the
 * recolouring that shows which entry is selected.
 *
 * An action may destroy and rebuild every menu (a display change): the
 * tick's processing then stops, so nothing reads the menu it was given.
 */
#include "game/nargol.h"

bool block_buttons = false;
int button_press_counter = 0;

bool title_joystick_button_pressed(void)
{
    int joysticks = kaf_device_num_joysticks();
    for (int j = 0; j < joysticks && j < KAF_JOYSTICKS; j++) {
        if (!kaf_joystick[j])
            continue;
        int buttons = kaf_device_num_buttons(kaf_joystick[j]);
        for (int b = 0; b < buttons && b < _AL_MAX_JOYSTICK_BUTTONS; b++) {
            if (kaf_joystick_state[j].button[b])
                return true;
        }
    }
    return kaf_key[ALLEGRO_KEY_ENTER];
}

bool title_touched(void)
{
    for (int i = 0; i < KAF_TOUCHES; i++) {
        if (kaf_touch[i].active)
            return true;
    }
    return false;
}

static bool menu_input_fire_pressed(void)
{
    for (int i = CONTROL_FIRE_UP; i <= CONTROL_FIRE_RIGHT; i++) {
        if (controller->state[i].pressed)
            return true;
    }
    return false;
}

static void menu_input_normal(KAF_GUI *gui)
{
    kaf_read_controller(controller);
    kaf_update_controller(controller);
    bool enter = kaf_key[ALLEGRO_KEY_ENTER];
    if (block_buttons) {
        if (!menu_input_fire_pressed() && !enter)
            block_buttons = false;
        return;
    }
    if (controller->state[CONTROL_MOVE_UP].pressed)
        kaf_select_previous_gui_element(gui);
    if (controller->state[CONTROL_MOVE_DOWN].pressed)
        kaf_select_next_gui_element(gui);
    if (menu_input_fire_pressed() || enter) {
        block_buttons = true;
        kaf_activate_selected_gui_element(gui, nullptr);
    }
}

static void menu_input_analog(KAF_GUI *gui)
{
    kaf_read_controller(controller);
    bool button = title_joystick_button_pressed();
    if (current_menu != MENU_ANALOG_CALIBRATION) {
        float v = controller->state[CONTROL_MOVE_UP].pos;
        if (v < -0.2f || v > 0.2f) {
            button_press_counter++;
            if (button_press_counter == 1) {
                if (v < -0.2f)
                    kaf_select_previous_gui_element(gui);
                else
                    kaf_select_next_gui_element(gui);
            }
            mouse_disabled = true;
            if (button)
                button_press_counter++;
            if (button && button_press_counter == 1)
                kaf_activate_selected_gui_element(gui, nullptr);
            return;
        }
    }
    if (button)
        button_press_counter++;
    else
        button_press_counter = 0;
    if (button && button_press_counter == 1)
        kaf_activate_selected_gui_element(gui, nullptr);
}

void title_joystick_logic(KAF_GUI *gui)
{
    if (!gui || !controller)
        return;
    if (controller_type == CONTROLLER_TYPE_NORMAL)
        menu_input_normal(gui);
    else if (controller_type == CONTROLLER_TYPE_ANALOG)
        menu_input_analog(gui);
}

void title_process_menu(KAF_GUI *gui)
{
    if (!gui)
        return;
    unsigned generation = title_menu_generation;
    title_joystick_logic(gui);
    if (generation != title_menu_generation)
        return;
    if (!mouse_disabled) {
        kaf_process_gui(gui, nullptr);
        if (generation != title_menu_generation)
            return;
    }
    ALLEGRO_COLOR bright = al_map_rgba_f(1.0f, 0.0f, 0.0f, 1.0f);
    ALLEGRO_COLOR dark = al_map_rgba_f(0.75f, 0.0f, 0.0f, 1.0f);
    for (int i = 0; i < gui->elements; i++) {
        if (!(gui->element[i].flags & KAF_GUI_STATIC))
            gui->element[i].color = i == gui->hover_element ? bright : dark;
    }
}
