/*
 * controls_menu.h -- the controls settings: choosing the control type,
 * rebinding the eight game inputs by pressing the wanted key, button or
 * stick, and calibrating an analog axis in three steps.
 *
 * Menus served (title.h numbering): MENU_CONTROLS (the type and its
 * arrows, "Autodetect", "Configure"), MENU_BINDINGS_NORMAL and
 * MENU_BINDINGS_MOUSE (one entry per key), MENU_BINDINGS_ANALOG (one entry
 * per axis) and MENU_ANALOG_CALIBRATION. Value texts go to menu_text:
 * 0 the type name, 1 to 8 the binding names, 15 the calibration prompt.
 * Bindings change in `player_controller` at once and reach the settings when a
 * binding menu is left (menu_proc_back).
 */
#pragma once

#include "kaf/kaf.h"

/* ------------------------------------------------------------------------
 * controls_menu.cpp
 * ---------------------------------------------------------------------- */

#define CONTROLS_TYPE_TEXT 0        /* menu_text entry of the type name */
#define CONTROLS_CALIBRATION_TEXT 15 /* menu_text entry of the calibration prompt */

extern int analog_type;    /* axis being calibrated, 0 to 3: movement vertical, movement
                              horizontal, firing vertical, firing horizontal; it is
                              binding 2 * analog_type */
extern int analog_state;   /* calibration step, 0 to 2: up/left extreme, down/right
                              extreme, rest position */
extern float analog_max;   /* extreme measured so far in steps 0 and 1 (starts at 0) */

/* The settings section holding the bindings of a control type ("Normal
 * Controls", "Mouse Controls", "Analog Controls"); null for the others. */
const char *controls_section(int type);
/* menu_text 0 = the name of controller_type; unchanged for unknown types. */
void menu_fix_controller_type_text(void);
/* "Controls"/"Type" = controller_type ("%d"). */
void menu_fix_controller_type_config(void);
/* menu_text 1 to 8 = the names of the bindings the current type's menu
 * shows (normal: all eight; mouse: 0 to 3; analog: 0, 2, 4, 6). */
void update_controller_menu_text(void);
/* One tick of calibration while MENU_ANALOG_CALIBRATION is on screen. */
void menu_analog_logic(void);
/* Waits for the next input and binds it to `binding` of `player_controller`
 * (Escape keeps the old one), then drops the events that queued up
 * meanwhile. True when something was bound. */
bool bind_input(int binding);

/* Menu actions of the controls menus (menu-procedure form, arguments
 * ignored, return 1). */
int menu_proc_controller_type_left(void *data, int index, KAF_GUI *gui);
int menu_proc_controller_type_right(void *data, int index, KAF_GUI *gui);
int menu_proc_controller_autodetect(void *data, int index, KAF_GUI *gui);
int menu_proc_controller_configure(void *data, int index, KAF_GUI *gui);
int menu_proc_set_move_up(void *data, int index, KAF_GUI *gui);
int menu_proc_set_move_down(void *data, int index, KAF_GUI *gui);
int menu_proc_set_move_left(void *data, int index, KAF_GUI *gui);
int menu_proc_set_move_right(void *data, int index, KAF_GUI *gui);
int menu_proc_set_fire_up(void *data, int index, KAF_GUI *gui);
int menu_proc_set_fire_down(void *data, int index, KAF_GUI *gui);
int menu_proc_set_fire_left(void *data, int index, KAF_GUI *gui);
int menu_proc_set_fire_right(void *data, int index, KAF_GUI *gui);
int menu_proc_set_move_vertical(void *data, int index, KAF_GUI *gui);
int menu_proc_set_move_horizontal(void *data, int index, KAF_GUI *gui);
int menu_proc_set_fire_vertical(void *data, int index, KAF_GUI *gui);
int menu_proc_set_fire_horizontal(void *data, int index, KAF_GUI *gui);
int menu_proc_analog_done(void *data, int index, KAF_GUI *gui);
