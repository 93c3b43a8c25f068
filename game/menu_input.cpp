/*
 * menu_input.cpp -- one tick of input for the menu on screen: the arrow
 * keys, W/A/S/D, Enter and Space for every control type, the bindings of
 * the normal type and the stick of the analog type, the pointer through
 * the menu toolkit, and the recolouring that shows which entry is
 * selected. Left and Right choose the "<" or ">" of a value, so they go
 * the way they point. Also the "any new press" test of the screens that
 * wait for one.
 *
 * An action may destroy and rebuild every menu (a display change): the
 * tick's processing then stops, so nothing reads the menu it was given.
 */
#include "game/nargol.h"

#include <cstring>

bool block_buttons = false;
int button_press_counter = 0;

bool title_touched(void)
{
    for (int i = 0; i < KAF_TOUCHES; i++) {
        if (kaf_touch[i].active)
            return true;
    }
    return false;
}

/* The fixed menu keys, the same for every control type: Up and W go to the
 * previous entry, Down and S to the next, Left and A to the "<" of a pair,
 * Right and D to its ">", Enter and Space choose the selected entry. */
enum {
    MENU_ACTION_PREVIOUS = 0,
    MENU_ACTION_NEXT = 1,
    MENU_ACTION_LEFT = 2,
    MENU_ACTION_RIGHT = 3,
    MENU_ACTION_CHOOSE = 4,
    MENU_ACTIONS = 5,
};

static const struct {
    int key;
    int action;
} menu_input_key[] = {
    {ALLEGRO_KEY_UP, MENU_ACTION_PREVIOUS},   {ALLEGRO_KEY_W, MENU_ACTION_PREVIOUS},
    {ALLEGRO_KEY_DOWN, MENU_ACTION_NEXT},     {ALLEGRO_KEY_S, MENU_ACTION_NEXT},
    {ALLEGRO_KEY_LEFT, MENU_ACTION_LEFT},     {ALLEGRO_KEY_A, MENU_ACTION_LEFT},
    {ALLEGRO_KEY_RIGHT, MENU_ACTION_RIGHT},   {ALLEGRO_KEY_D, MENU_ACTION_RIGHT},
    {ALLEGRO_KEY_ENTER, MENU_ACTION_CHOOSE},  {ALLEGRO_KEY_PAD_ENTER, MENU_ACTION_CHOOSE},
    {ALLEGRO_KEY_SPACE, MENU_ACTION_CHOOSE},
};
static const int menu_input_keys = sizeof menu_input_key / sizeof menu_input_key[0];

/* What each binding of the normal control type does in a menu. */
static const int menu_input_binding_action[CONTROLS] = {
    MENU_ACTION_PREVIOUS, MENU_ACTION_NEXT,   MENU_ACTION_LEFT,   MENU_ACTION_RIGHT,
    MENU_ACTION_CHOOSE,   MENU_ACTION_CHOOSE, MENU_ACTION_CHOOSE, MENU_ACTION_CHOOSE};

/* Each action's input as of the previous tick: an action happens once per
 * press, when its input goes down. */
static bool menu_input_held[MENU_ACTIONS];

static bool menu_input_is_fixed_key(int key)
{
    for (int i = 0; i < menu_input_keys; i++) {
        if (menu_input_key[i].key == key)
            return true;
    }
    return false;
}

/* Which actions are down this tick: the fixed keys, and with the normal
 * control type its bindings (a binding on one of the fixed keys keeps the
 * fixed meaning, so the default fire keys, the arrows, move through the
 * menu instead of choosing). Nothing while a name is typed: its letters
 * and spaces are text. */
static void menu_input_read(bool down[MENU_ACTIONS])
{
    for (int a = 0; a < MENU_ACTIONS; a++)
        down[a] = false;
    if (network_id_entry)
        return;
    for (int i = 0; i < menu_input_keys; i++) {
        if (kaf_key[menu_input_key[i].key])
            down[menu_input_key[i].action] = true;
    }
    if (controller_type != CONTROLLER_TYPE_NORMAL || !player_controller)
        return;
    kaf_read_controller(player_controller);
    kaf_update_controller(player_controller);
    for (int b = 0; b < CONTROLS && b < player_controller->bindings; b++) {
        const KAF_CONTROLLER_BINDING &binding = player_controller->binding[b];
        if (binding.type == KAF_BINDING_KEY && menu_input_is_fixed_key(binding.button))
            continue;
        if (player_controller->state[b].down)
            down[menu_input_binding_action[b]] = true;
    }
}

int title_menu_arrow(const KAF_GUI *gui, int direction)
{
    if (!gui)
        return -1;
    const char *want = direction < 0 ? "<" : ">";
    int selected = gui->hover_element;
    int only = -1;
    int pairs = 0;
    for (int i = 0; i < gui->elements; i++) {
        const KAF_GUI_ELEMENT &e = gui->element[i];
        if ((e.flags & KAF_GUI_STATIC) || !e.data || strcmp(e.data, want) != 0)
            continue;
        if (selected >= 0 && selected < gui->elements && e.oy == gui->element[selected].oy)
            return i;
        only = i;
        pairs++;
    }
    return pairs == 1 ? only : -1;
}

/* Left or Right: selects the arrow that points that way and chooses it. */
static bool menu_input_arrow(KAF_GUI *gui, int direction)
{
    int arrow = title_menu_arrow(gui, direction);
    if (arrow < 0)
        return false;
    gui->hover_element = arrow;
    kaf_activate_selected_gui_element(gui, nullptr);
    return true;
}

/* One tick of the fixed keys (and the normal type's bindings); true when
 * an entry was chosen. */
static bool menu_input_keys_logic(KAF_GUI *gui)
{
    bool down[MENU_ACTIONS];
    menu_input_read(down);
    /* A menu that was not on screen the tick before (the pause menu, a
     * menu after a game or a cut-scene) takes what is held now as old: a
     * fire key held through the Escape that paused must not move or
     * choose. */
    static unsigned last_tick = 0;
    bool fresh = shell_logic_ticks != last_tick + 1;
    last_tick = shell_logic_ticks;
    if (fresh) {
        for (int a = 0; a < MENU_ACTIONS; a++)
            menu_input_held[a] = down[a];
        return false;
    }
    bool pressed[MENU_ACTIONS];
    for (int a = 0; a < MENU_ACTIONS; a++) {
        pressed[a] = down[a] && !menu_input_held[a];
        menu_input_held[a] = down[a];
    }
    if (block_buttons) {
        /* The press that led here (a skipped fade, a chosen entry) must be
         * let go before the menu moves or anything is chosen. */
        if (!down[MENU_ACTION_CHOOSE])
            block_buttons = false;
        return false;
    }
    if (pressed[MENU_ACTION_PREVIOUS])
        kaf_select_previous_gui_element(gui);
    if (pressed[MENU_ACTION_NEXT])
        kaf_select_next_gui_element(gui);
    if (pressed[MENU_ACTION_LEFT])
        return menu_input_arrow(gui, -1);
    if (pressed[MENU_ACTION_RIGHT])
        return menu_input_arrow(gui, 1);
    if (pressed[MENU_ACTION_CHOOSE] && gui->hover_element >= 0) {
        block_buttons = true;
        kaf_activate_selected_gui_element(gui, nullptr);
        return true;
    }
    return false;
}

/* Any button of any joystick. */
static bool menu_input_joystick_button(void)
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
    return false;
}

bool title_joystick_button_pressed(void)
{
    return menu_input_joystick_button() || kaf_key[ALLEGRO_KEY_ENTER];
}

static void menu_input_analog(KAF_GUI *gui)
{
    kaf_read_controller(player_controller);
    bool button = menu_input_joystick_button();
    if (current_menu != MENU_ANALOG_CALIBRATION) {
        float v = player_controller->state[CONTROL_MOVE_UP].pos;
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
    if (!gui)
        return;
    /* An entry chosen by a key may have changed or rebuilt the menus: the
     * stick waits for the next tick. */
    if (menu_input_keys_logic(gui))
        return;
    if (player_controller && controller_type == CONTROLLER_TYPE_ANALOG)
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

/* ---- waiting for any new press ---- */

/* What was down at the last look: each key, each mouse button, any
 * joystick button, any touch. */
static bool input_key_held[ALLEGRO_KEY_MAX];
static bool input_mouse_held[KAF_MOUSE_BUTTONS];
static bool input_joystick_held = false;
static bool input_touch_held = false;

/* Takes a look; true when something is down now that was not before. */
static bool input_look(void)
{
    bool fresh = false;
    for (int k = 0; k < ALLEGRO_KEY_MAX; k++) {
        if (kaf_key[k] && !input_key_held[k])
            fresh = true;
        input_key_held[k] = kaf_key[k];
    }
    for (int b = 0; b < KAF_MOUSE_BUTTONS; b++) {
        if (kaf_mouse_button[b] && !input_mouse_held[b])
            fresh = true;
        input_mouse_held[b] = kaf_mouse_button[b];
    }
    bool joystick = menu_input_joystick_button();
    bool touch = title_touched();
    fresh = fresh || (joystick && !input_joystick_held) || (touch && !input_touch_held);
    input_joystick_held = joystick;
    input_touch_held = touch;
    return fresh;
}

void title_input_reset(void)
{
    input_look();
}

bool title_input_new_press(void)
{
    return input_look();
}

void title_menu_input_hold(void)
{
    for (int a = 0; a < MENU_ACTIONS; a++)
        menu_input_held[a] = true;
    block_buttons = true;
    button_press_counter = 100;
    kaf_gui_left_clicked = true;
}
