/*
 * controls_menu.cpp -- the controls settings. (Skeleton.)
 */
#include "game/nargol.h"

void menu_fix_controller_type_text(void) {}
void menu_fix_controller_type_config(void) {}
void update_controller_menu_text(void) {}
void menu_analog_logic(void) {}
int menu_proc_controller_type_left(void *data, int index, KAF_GUI *gui) { return 1; }
int menu_proc_controller_type_right(void *data, int index, KAF_GUI *gui) { return 1; }
int menu_proc_controller_autodetect(void *data, int index, KAF_GUI *gui) { return 1; }
int menu_proc_controller_configure(void *data, int index, KAF_GUI *gui) { return 1; }
int menu_proc_set_move_up(void *data, int index, KAF_GUI *gui) { return 1; }
int menu_proc_set_move_down(void *data, int index, KAF_GUI *gui) { return 1; }
int menu_proc_set_move_left(void *data, int index, KAF_GUI *gui) { return 1; }
int menu_proc_set_move_right(void *data, int index, KAF_GUI *gui) { return 1; }
int menu_proc_set_fire_up(void *data, int index, KAF_GUI *gui) { return 1; }
int menu_proc_set_fire_down(void *data, int index, KAF_GUI *gui) { return 1; }
int menu_proc_set_fire_left(void *data, int index, KAF_GUI *gui) { return 1; }
int menu_proc_set_fire_right(void *data, int index, KAF_GUI *gui) { return 1; }
int menu_proc_set_move_vertical(void *data, int index, KAF_GUI *gui) { return 1; }
int menu_proc_set_move_horizontal(void *data, int index, KAF_GUI *gui) { return 1; }
int menu_proc_set_fire_vertical(void *data, int index, KAF_GUI *gui) { return 1; }
int menu_proc_set_fire_horizontal(void *data, int index, KAF_GUI *gui) { return 1; }
int menu_proc_analog_done(void *data, int index, KAF_GUI *gui) { return 1; }
bool bind_input(int binding) { return false; }
