/*
 * shell.h -- the game's top: start-up and shut-down, the top-level state
 * machine, the shared globals and asset tables, and the automatic choice of
 * a control type.
 */
#pragma once

#include "kaf/kaf.h"
#include "sim/sim.h"

/* ------------------------------------------------------------------------
 * shell.cpp: entry, start-up, top-level states, shared globals
 * ---------------------------------------------------------------------- */

/* Top-level states (`shell_state`). 1 is unused: any value outside this list
 * only polls the sound queue and draws nothing. */
enum {
    STATE_INTRO_CINEMA = 0,
    STATE_GAME = 2,
    STATE_RESULTS = 3,
    STATE_ENDING_CINEMA = 4,
    STATE_TITLE_IN = 5,
    STATE_TITLE_OUT = 6,
    STATE_LEADERBOARD = 7,
    STATE_TITLE_GAME = 8,
    STATE_TITLE = 9,
};

#define NARGOL_TEXT_SIZE 256      /* network_id, copyright_message */
#define NARGOL_ANIMATIONS 16
#define NARGOL_BITMAPS 16
#define NARGOL_SAMPLES 16
#define NARGOL_FONTS 8
#define NARGOL_FALLBACK_FONT 3 /* font slots 3 to 5: the fallback faces of 0 to 2 */
#define NARGOL_ATLASES 4
#define NARGOL_GAME_MODES 3

struct CINEMA;

extern int shell_state;           /* the top-level state, STATE_*: which screen's logic
                                     and drawing run; STATE_TITLE_IN at start */
extern unsigned shell_logic_ticks; /* logic ticks run since start (wraps): tells a
                                     screen whether it also ran on the tick before */
extern int shell_state_ticks;     /* ticks in the current top-level state; whoever enters
                                     a state that uses it sets it to 0 (a game keeps its
                                     own clock, sim.state_ticks) */
extern bool first_run;            /* the first-run privacy prompt has not been shown */
extern int controller_type;       /* -1 not chosen, else CONTROLLER_TYPE_* */
extern bool upload_scores;        /* scores are uploaded, boards downloaded */
extern char network_id[NARGOL_TEXT_SIZE]; /* UTF-8, at most 255 bytes; never empty
                                             outside the network ID entry */
extern int display_type;          /* 0 to 2: a window of 640x480, 960x720 or 1280x960;
                                     3: full screen */
extern bool force_aspect;         /* keep the 4:3 aspect ratio */
extern int high_score[NARGOL_GAME_MODES];            /* per game mode; 10000 at start */
extern const char *game_mode_text[NARGOL_GAME_MODES]; /* "Story", "Story-Easy", "Eternal" */
extern const char *const high_score_key[NARGOL_GAME_MODES]; /* key of high_score[mode] in the
                                     settings section "Save Data": read at start-up,
                                     written when a game ends */
extern bool mouse_disabled;       /* menus driven by keys or joystick; cursor hidden */
extern bool cinema_press_held;    /* a touch or joystick button press that advanced a
                                     cut-scene (or started one) is still down: the scene
                                     waits for its release before another advances it */
extern int leaderboard_own_row;   /* row of the player's own entry on the board shown,
                                     -1 none */
extern char copyright_message[NARGOL_TEXT_SIZE]; /* UTF-8 notice line */
extern ALLEGRO_USTR *copyright_message_ustr;     /* the notice as an Allegro string */
extern ALLEGRO_USTR *copyright_message_char_buffer; /* scratch string holding one character
                                     of the notice while it is measured and drawn
                                     character by character; " " at start */
extern KAF_CONTROLLER *player_controller; /* the player's bindings, 8 of them:
                                     CONTROL_MOVE_UP to CONTROL_FIRE_RIGHT */
extern CINEMA *intro_cinema;      /* the intro cut-scene while it plays, else null */
extern CINEMA *ending_cinema;     /* the ending cut-scene while it plays, else null */
extern KAF_RNG_STATE gameplay_rng; /* carries the seed of the simulation's sim_drand from
                                     one game to the next (each game starts from it and
                                     leaves its last seed in it); seeded from the clock
                                     at start-up (tests may seed it) */

/* Shared asset tables: all null at start; each module fills the entries it
 * owns (the shell: animation 9 cursor, bitmap 11 icon, font 0/1/2 at
 * 60/24/16 pixels, font 3/4/5 the fallback face at the same sizes, drawing
 * what 0/1/2 have no glyph for). Slots stay at fixed addresses: the resource manager
 * and the atlases record them. */
extern KAF_ANIMATION *animation[NARGOL_ANIMATIONS];
extern ALLEGRO_BITMAP *bitmap[NARGOL_BITMAPS];
extern ALLEGRO_SAMPLE *sample[NARGOL_SAMPLES];
extern ALLEGRO_FONT *font[NARGOL_FONTS];
extern KAF_ATLAS *atlas[NARGOL_ATLASES];

/* The one-line version banner "-v" prints, and the notice line as the
 * program keeps it (Windows-1252; converted to UTF-8 at start-up). */
extern const char *const shell_version_banner;
extern const char *const shell_copyright_notice_1252;

/* Start-up; false when the game cannot start (a missing cursor, icon,
 * font or title picture says which file on standard error). */
bool initialize(int argc, char **argv);
void uninitialize(void);
/* "-v" anywhere: prints the banner and exits 0 before anything opens.
 * Then the replay arguments; false when they cannot be used. */
bool process_arguments(int argc, char **argv);
/* Reads the game's settings from kaf_config into the shared globals, in
 * the table's order; a missing or malformed value keeps the default the
 * global already holds. A "Network"/"ID" over 255 bytes is cut at a UTF-8
 * character boundary. */
void shell_read_settings(void);
/* Strict decimal reading of a settings value: the whole text (spaces
 * around it allowed) must be an int. False, *out untouched, otherwise. */
bool shell_config_decimal(const char *section, const char *key, int *out);
/* Bytes in the UTF-8 sequence that starts with byte c: 2 to 4 for a lead
 * byte, 1 for ASCII and for any byte that cannot start a sequence (a
 * continuation byte, 0xF8 to 0xFF). Callers stepping through text clamp
 * the result to the bytes left. */
size_t shell_utf8_length(unsigned char c);
/* Copies text into out (size bytes), cut at a UTF-8 character boundary
 * so no partial character is left at the end. */
void shell_copy_utf8(char *out, size_t size, const char *text);
/* Gives fonts 0 to 2 their fallback faces (3 to 5) again; after anything
 * that reloads the fonts. */
void shell_attach_fallback_fonts(void);
void event_handler(ALLEGRO_EVENT *event, void *data);
void logic(void *data);
void render(void *data);
void render_mouse(void);
/* The program's main (game/entry.cpp only forwards to it). */
int shell_main(int argc, char **argv);

/* ------------------------------------------------------------------------
 * controls_detect.cpp: automatic choice of a control type
 * ---------------------------------------------------------------------- */

/* The controls (CONTROL_*) and control types (CONTROLLER_TYPE_*) are the
 * simulation's: sim/sim.h. */

bool is_dual_analog(int joystick);
int detect_dual_analog(void);
int get_analog_stick(int joystick, int n);
/* Names of the bindings sections of control types 0, 1 and 2; null for
 * any other type (touch control keeps no bindings). */
const char *controller_config_section(int type);
void detect_controller_desktop(int how);
void detect_controller(int how);
