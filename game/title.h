/*
 * title.h -- the front end: the title screen and its seventeen menus, what
 * every entry does, and navigation by keys, joystick, mouse and touch.
 */
#pragma once

#include "kaf/kaf.h"

/* ------------------------------------------------------------------------
 * title.cpp: title screen, menu tree, hand-over to a game
 * ---------------------------------------------------------------------- */

enum {
    MENU_MAIN = 0,
    MENU_STORY = 1,
    MENU_SETTINGS = 2,
    MENU_BINDINGS_NORMAL = 3,
    MENU_BINDINGS_MOUSE = 4,
    MENU_BINDINGS_ANALOG = 5,
    MENU_CONTROLS = 6,
    MENU_INTERNET = 7,
    MENU_LEADERBOARD = 8,
    MENU_PLAY = 9,
    MENU_PAUSE = 10,
    MENU_FIRST_RUN = 11,
    MENU_DISPLAY = 12,
    MENU_ANALOG_CALIBRATION = 13,
    MENU_NETWORK_ID = 14,
    MENU_TITLE = 15,
    MENU_PRIVACY = 16,
};

#define MENUS 32
#define MENU_TEXTS 32
#define MENU_TEXT_SIZE 64

extern KAF_GUI *menu[MENUS];     /* 0 to 16 built by title_init, the rest null */
extern int current_menu;         /* the menu on screen; MENU_TITLE at start */
extern char menu_text[MENU_TEXTS][MENU_TEXT_SIZE]; /* value texts menus point into */
extern int title_game_mode;      /* mode of the next game */
extern bool network_id_entry;    /* typing into network_id is active */
extern int network_id_pos;       /* length of network_id during entry */

bool title_load_data(void);
void title_free_data(void);
bool title_init(void);
void title_exit(void);
void title_bg_logic(void);
void title_bg_render(ALLEGRO_BITMAP *picture);
void title_in_logic(void);
void title_in_render(void);
void title_logic(void);
void title_render(void);
void title_out_logic(void);
void title_out_render(void);
void title_game_logic(void);
void title_game_render(void);
void draw_multiline_text(ALLEGRO_FONT *text_font, ALLEGRO_COLOR color, float x, float y,
                         float width, float tab, const char *text);

/* ------------------------------------------------------------------------
 * menu_actions.cpp: what every entry does, the display settings
 * ---------------------------------------------------------------------- */

void select_menu(int index);
void menu_fix_leaderboard_text(void);
void menu_fix_display_text(void);
bool display_type_ok(int type);
void initialize_video_mode(void);
void set_video_mode(int width, int height, int flags);
/* The pause menu's entries (called by the game's pause state). */
int menu_proc_resume_game(void *data, int index, KAF_GUI *gui);
int menu_proc_quit_game(void *data, int index, KAF_GUI *gui);
int menu_proc_leaderboard_done(void *data, int index, KAF_GUI *gui);
int menu_proc_leaderboard_mode_left(void *data, int index, KAF_GUI *gui);
int menu_proc_leaderboard_mode_right(void *data, int index, KAF_GUI *gui);

/* ------------------------------------------------------------------------
 * menu_input.cpp: navigation of the menu on screen
 * ---------------------------------------------------------------------- */

void title_process_menu(KAF_GUI *gui);
void title_joystick_logic(KAF_GUI *gui);
bool title_joystick_button_pressed(void);
bool title_touched(void);
