/*
 * title.h -- the front end: the title screen and its eighteen menus, what
 * every entry does, navigation by keys, joystick, mouse and touch, the
 * notices shown over the menus, and the results screen after a game.
 */
#pragma once

#include "kaf/kaf.h"

struct TEXT_LINE_DATA; /* game/cinema.h */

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
    MENU_QUIT = 17,
};

#define MENUS 32
#define MENU_TEXTS 32
#define MENU_TEXT_SIZE 64

#define TITLE_FIRST_RUN_TEXT_SIZE 320 /* "to be uploaded to HOST?" */

extern KAF_GUI *menu[MENUS];     /* 0 to 17 built by title_init, the rest null */
extern int current_menu;         /* the menu on screen; MENU_TITLE at start; survives
                                    a rebuild of the menus */
extern char menu_text[MENU_TEXTS][MENU_TEXT_SIZE]; /* value texts menus point into;
                                    survive a rebuild */
extern char title_first_run_text[TITLE_FIRST_RUN_TEXT_SIZE]; /* second line of the
                                    first-run question, made by title_init */
extern int title_game_mode;      /* mode of the next game: 0 story, 1 easy, 2 eternal */
extern bool network_id_entry;    /* typing into network_id is active */
extern bool network_id_replace;  /* during entry: network_id still holds the default
                                    "Anonymous", which the first typed character
                                    replaces */
extern int network_id_pos;       /* bytes in network_id during entry, 0 to 255 */
extern int title_flicker;        /* background animation clock; +1 a tick (up to +8
                                    during the hand-over to a game) */
extern float logo_pos_x, logo_pos_y; /* top-left of the logo, set by title_init */
extern unsigned title_menu_generation; /* advanced by every title_exit: a menu
                                    pointer taken before an action is stale when
                                    this changed while the action ran */

#define TITLE_NOTICE_SIZE 256
extern char title_notice_text[TITLE_NOTICE_SIZE]; /* a message shown over the menus
                                    in a box until the player dismisses it with
                                    any key, button or click; empty when none */
/* Shows one message to the player on the menus (it stays until the player
 * dismisses it); a newer message replaces an older one. Also one line on
 * standard error. Safe to call from any state: the box shows when a menu
 * is on screen. */
void title_notice(const char *text);
/* One tick of a notice on screen: a new press dismisses it and acts on
 * nothing else. False when no notice is shown (the menu then has the tick).
 * A settings problem the framework has not reported yet becomes a notice
 * here. */
bool title_notice_logic(void);
/* The box with the notice, over whatever is drawn; nothing when none. */
void title_notice_render(void);

/* The title's demonstration: after TITLE_DEMO_TICKS untouched on the
 * title's first menus, the best verified run of the player's own board
 * plays (fetched on the leaderboard worker), or TITLE_DEMO_FILE when there
 * is none; any press ends it. title_demo_arrived takes the fetched
 * recording (null when there was none to have) and its player's name. */
#define TITLE_DEMO_TICKS (30 * 60)
#define TITLE_DEMO_FILE "data/recordings/attract.rec"
void title_demo_arrived(const uint8_t *data, size_t size, const char *name);

/* The "missing data file" notice for a file the game could not load. */
void title_missing_data_notice(const char *file_name);

/* The privacy notice, four paragraphs. */
extern const char *const title_privacy_text;

/* The title's pictures: title_load_data loads each one not yet loaded;
 * title_load_first_frame_data only the eyes, all the fade-in shows in its
 * first three seconds, so that the rest can load after the first frame.
 * False (with a line on standard error) when one cannot be loaded. */
bool title_load_first_frame_data(void);
bool title_load_data(void);
void title_free_data(void);
bool title_init(void);
void title_exit(void);
void title_bg_logic(void);
void title_bg_render(ALLEGRO_BITMAP *picture);
/* The same darkened to `light` (0 black, 1 as it is). */
void title_bg_render_lit(ALLEGRO_BITMAP *picture, float light);
/* The title holds its frame (kaf_hold_frame) on a tick that would draw the
 * same picture as the one shown: the background's layers move less than a
 * pixel a tick, so it draws every second tick, and the still eyes of the
 * fade-in once. title_frame_drawn records, on every frame drawn, what it
 * showed. */
void title_hold_unchanged_frame(void);
void title_frame_drawn(void);
/* The eyes and the logo with their shadows: title_draw_logo draws them
 * mixed once into one picture (made on first use, freed with the title's
 * data); title_draw_logo_coming_up the same without the eyes darkened to
 * `light`, then the eyes over it, as the fade-in shows them;
 * title_draw_logo_layers draws the layers one by one at x, y, with the
 * eyes or without, darkened to `light`. */
void title_draw_logo(void);
void title_draw_logo_coming_up(float light);
void title_draw_logo_layers(float x, float y, bool eyes, float light);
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
/* Breaks text into lines no wider than width (width - tab after the first
 * line) at spaces and line feeds. A word wider than a line is broken
 * between characters; lines past the 64th are dropped and a line is cut
 * at 255 bytes (at a character boundary). */
void create_text_line_data(TEXT_LINE_DATA *data, ALLEGRO_FONT *text_font, float width, float tab,
                           const char *text);
void draw_text_lines(const TEXT_LINE_DATA *data, ALLEGRO_COLOR color, float x, float y);
/* The notice line, centred on x, U+00B3 set as a raised small "3". */
void draw_copyright_message(ALLEGRO_FONT *main_font, ALLEGRO_FONT *small_font,
                            ALLEGRO_COLOR color, float x, float y);
/* One tick of the network ID entry: every waiting character, oldest
 * first; Enter ends the entry. */
void title_name_entry_logic(void);

/* True when the leaderboards are the player's own board on this machine
 * ("Network"/"Server" missing, empty or "local"). */
bool title_board_is_local(void);
/* Starts the front end on a first run: with a shared server set, the
 * question whether to upload to it; with the player's own board, no
 * question (uploads on). */
void title_first_run(void);

/* ------------------------------------------------------------------------
 * menu_actions.cpp: what every entry does, the display settings
 * ---------------------------------------------------------------------- */

void select_menu(int index);
void menu_fix_leaderboard_text(void);
void menu_fix_display_text(void);
bool display_type_ok(int type);
void initialize_video_mode(void);
bool set_video_mode(int width, int height, int flags);

/* Menu actions (menu-procedure form: arguments ignored, result 1; several
 * are also called directly with null arguments). */
int menu_proc_game(void *data, int index, KAF_GUI *gui);
int menu_proc_play(void *data, int index, KAF_GUI *gui);
int menu_proc_play_story(void *data, int index, KAF_GUI *gui);
int menu_proc_settings(void *data, int index, KAF_GUI *gui);
int menu_proc_privacy(void *data, int index, KAF_GUI *gui);
int menu_proc_controls(void *data, int index, KAF_GUI *gui);
int menu_proc_internet(void *data, int index, KAF_GUI *gui);
int menu_proc_display(void *data, int index, KAF_GUI *gui);
int menu_proc_back(void *data = nullptr, int index = 0, KAF_GUI *gui = nullptr);
int menu_proc_play_easy(void *data, int index, KAF_GUI *gui);
int menu_proc_play_normal(void *data, int index, KAF_GUI *gui);
int menu_proc_play_eternal(void *data, int index, KAF_GUI *gui);
/* "Exit to OS": the question "Quit The Nargol?", "No" selected. */
int menu_proc_quit(void *data, int index, KAF_GUI *gui);
/* The question's answers: "Yes" fades out and quits, "No" goes back to
 * the menu it was asked from. */
int menu_proc_quit_yes(void *data, int index, KAF_GUI *gui);
int menu_proc_quit_no(void *data, int index, KAF_GUI *gui);
/* Opens the board of `mode` with the player's own row of own_score marked
 * (-1 none) and "Done" selected; false when it cannot be shown. */
bool menu_open_leaderboard(int mode, int own_score);
int menu_proc_story(void *data, int index, KAF_GUI *gui);
int menu_proc_leaderboards(void *data, int index, KAF_GUI *gui);
int menu_proc_leaderboard_mode_left(void *data, int index, KAF_GUI *gui);
int menu_proc_leaderboard_mode_right(void *data, int index, KAF_GUI *gui);
int menu_proc_leaderboard_done(void *data, int index, KAF_GUI *gui);
int menu_proc_upload_toggle(void *data, int index, KAF_GUI *gui);
int menu_proc_network_id(void *data, int index, KAF_GUI *gui);
int menu_proc_first_yes(void *data, int index, KAF_GUI *gui);
int menu_proc_first_no(void *data, int index, KAF_GUI *gui);
int menu_proc_display_left(void *data, int index, KAF_GUI *gui);
int menu_proc_display_right(void *data, int index, KAF_GUI *gui);
int menu_proc_display_toggle(void *data, int index, KAF_GUI *gui);
/* The pause menu's entries: back to the state the pause interrupted, or
 * the end of the game. */
int menu_proc_pause_resume(void *data, int index, KAF_GUI *gui);
int menu_proc_pause_quit(void *data, int index, KAF_GUI *gui);
/* The skeleton's names of the two pause entries, kept for callers written
 * against it; they do the same. */
int menu_proc_resume_game(void *data, int index, KAF_GUI *gui);
int menu_proc_quit_game(void *data, int index, KAF_GUI *gui);

/* ------------------------------------------------------------------------
 * menu_input.cpp: navigation of the menu on screen
 * ---------------------------------------------------------------------- */

extern bool block_buttons;       /* normal controls: activation waits until the fire
                                    bindings and Enter are let go */
extern int button_press_counter; /* analog controls: ticks of one push or press; a
                                    push acts when it becomes 1 */

/* One tick of input for the menu on screen. Stops at once when an action
 * rebuilt the menus (the menu it was given is gone then). */
void title_process_menu(KAF_GUI *gui);
/* The entry Left (direction < 0, "<") or Right (">") chooses: the arrow on
 * the selected entry's row, else the menu's only arrow of that way; -1
 * when there is none. */
int title_menu_arrow(const KAF_GUI *gui, int direction);
/* Inputs held now must be let go before a menu acts on them (after a
 * screen that a press closed). */
void title_menu_input_hold(void);
/* Waiting for a press: title_input_reset takes what is held now as old;
 * title_input_new_press is true once for every key, mouse button,
 * joystick button or touch that goes down after that. */
void title_input_reset(void);
bool title_input_new_press(void);
void title_joystick_logic(KAF_GUI *gui);
bool title_joystick_button_pressed(void);
bool title_touched(void);

/* ------------------------------------------------------------------------
 * results.cpp: the results screen after every game
 * ---------------------------------------------------------------------- */

#define RESULTS_TITLE_SIZE 64
#define RESULTS_WAIT_TICKS 30 /* half a second: no press goes on before it */

struct RESULTS {
    char title[RESULTS_TITLE_SIZE]; /* "Game Over", or the ending's title */
    int mode;                 /* game mode, 0 to 2 */
    int score;                /* final score, >= 0 */
    int level;                /* level reached, from 1 */
    int best_multiplier;      /* highest multiplier of the game, from 1 */
    bool new_high_score;      /* the score beat the stored high score */
};

extern RESULTS results;       /* the last finished game */

/* Records a finished game and shows its results (STATE_RESULTS): titled
 * "Game Over", or with `ending` (the story won) the ending's title. */
void results_open(int mode, int points, int level, int best, bool new_high_score, bool ending);
/* Shows the recorded results again (after the ending's cut-scene). */
void results_show(void);
/* One tick: after RESULTS_WAIT_TICKS any new press goes on to the board
 * (uploads on and a score above 0) or the main menu. */
void results_logic(void);
void results_render(void);
