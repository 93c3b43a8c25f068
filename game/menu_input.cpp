/*
 * menu_input.cpp -- navigation of the menu on screen. (Skeleton.)
 */
#include "game/nargol.h"

void title_process_menu(KAF_GUI *gui) {}
void title_joystick_logic(KAF_GUI *gui) {}
bool title_joystick_button_pressed(void) { return false; }
bool title_touched(void) { return false; }
