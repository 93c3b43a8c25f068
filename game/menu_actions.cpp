/*
 * menu_actions.cpp -- what every menu entry does. (Skeleton.)
 */
#include "game/nargol.h"

void select_menu(int index) { current_menu = index; }
void menu_fix_leaderboard_text(void) {}
void menu_fix_display_text(void) {}
bool display_type_ok(int type) { return type == 0 || type == 3; }
void initialize_video_mode(void) {}
void set_video_mode(int width, int height, int flags) {}
int menu_proc_resume_game(void *data, int index, KAF_GUI *gui) { return 1; }
int menu_proc_quit_game(void *data, int index, KAF_GUI *gui) { return 1; }
int menu_proc_leaderboard_done(void *data, int index, KAF_GUI *gui) { return 1; }
int menu_proc_leaderboard_mode_left(void *data, int index, KAF_GUI *gui) { return 1; }
int menu_proc_leaderboard_mode_right(void *data, int index, KAF_GUI *gui) { return 1; }
