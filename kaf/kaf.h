/*
 * kaf.h -- the application framework's public header.
 *
 * One header for everything another module or the game uses. It is laid out
 * in sections, one per source file of kaf/; the sections of the larger
 * modules live in their own headers, included at the end of this one. Each
 * field and global carries its rules beside it. What the framework's own
 * files share without offering it to the game is in kaf/kaf_internal.h,
 * which only files of kaf/ include.
 *
 * Everything here runs on the main thread unless a section says otherwise.
 */
#pragma once

#include <allegro5/allegro.h>
#include <allegro5/allegro_audio.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_native_dialog.h>

#include <cstddef>
#include <cstdint>

/* ------------------------------------------------------------------------
 * startup.cpp: start-up, shut-down, the settings file
 * ---------------------------------------------------------------------- */

/* The flags word: asked for in kaf_initialize / kaf_set_gfx_mode, and what
 * was obtained in kaf_flags. */
enum {
    KAF_INIT_KEYBOARD = 1,
    KAF_INIT_MOUSE = 2,
    KAF_INIT_JOYSTICK = 4,
    KAF_INIT_SOUND = 8,       /* set only when audio, 16 voices and the codecs all came up */
    KAF_FULLSCREEN = 16,      /* the display is full screen now */
    KAF_RESIZABLE = 32,
    KAF_KEEP_ASPECT = 64,     /* views keep the virtual screen's aspect ratio */
    KAF_NO_DISPLAY = 128,     /* no display and no default view exist */
    KAF_INIT_TOUCH = 256,
    KAF_OPENGL = 512,
    KAF_FILL_DISPLAY = 1024,  /* with KAF_KEEP_ASPECT: crop instead of bars */
};

#define KAF_PATH_SIZE 1024  /* kaf_config_filename and kaf_window_title buffers */
#define KAF_SETTINGS_MAX_BYTES (1 << 20) /* a larger settings file counts as damaged */
#define KAF_OPTIONS 64
#define KAF_NAME_SIZE 64    /* kaf_set_application's names: at most 63 bytes each */

typedef void (*KAF_PROC)(void *user_data);

extern int kaf_flags;                       /* what was obtained (see the flags word) */
extern ALLEGRO_CONFIG *kaf_config;          /* in-memory settings file; never null after start-up */
extern char kaf_config_filename[KAF_PATH_SIZE]; /* full path of settings.ini */
extern ALLEGRO_PATH *kaf_config_path;       /* per-user settings directory */
extern ALLEGRO_PATH *kaf_data_path;         /* per-user data directory (created, otherwise unused) */
extern ALLEGRO_PATH *kaf_temp_path;         /* temporary directory (unused) */
extern int kaf_option[KAF_OPTIONS];         /* "Options" section, "Key %d"; 0 when missing.
                                               Option 0 == 1: clear the display black every frame */
extern char *kaf_developer_name;            /* organisation name (selects the settings directory);
                                               kaf_set_application's, from start-up to kaf_finish */
extern char *kaf_package_name;              /* name of the installed data directory;
                                               kaf_set_application's, from start-up to kaf_finish */
extern ALLEGRO_COLOR kaf_color_white;       /* opaque white */
extern ALLEGRO_COLOR kaf_color_black;       /* opaque black */
extern bool kaf_quit;                       /* set by kaf_exit: ends kaf_run */

/* Names the application, before kaf_initialize: `organisation` and the
 * name given to kaf_initialize choose the per-user settings and data
 * directories (<user settings>/<organisation>/<name>/settings.ini);
 * `package` is the folder the installed data lives in
 * (<prefix>/share/<package>, /usr/share/<package>). Both are copied and
 * kept for later starts. False, and the names given before kept, when
 * either is null, empty or KAF_NAME_SIZE bytes or longer (refused, never
 * cut). */
bool kaf_set_application(const char *organisation, const char *package);
/* Brings the framework up. 1 on success; 0 after printing one line saying
 * what failed ("Application not named!" before kaf_set_application has
 * succeeded). Call once, before anything else of the framework but
 * kaf_set_application. */
int kaf_initialize(const char *name, int width, int height, double ticks_per_second,
                   KAF_PROC logic_proc, KAF_PROC render_proc, int flags, void *user_data);
/* Writes kaf_config to kaf_config_filename safely: the old file or the new
 * one survives any crash, and two programs saving at once each write a
 * temporary file of their own. Uses standard file access whatever is
 * selected. False without writing when the settings file found at start-up
 * could not be read (it is never replaced then); false after one line on
 * stderr and with a problem text waiting (kaf_take_config_problem) when
 * the save fails. */
bool kaf_save_config(void);
/* A problem with the settings file that the player has not been told of
 * yet (a save that failed, a file that could not be read), as one
 * sentence to show on screen; null when there is none. Taking it clears
 * it, so each problem is shown once. */
const char *kaf_take_config_problem(void);
/* Whether settings text may be handed to the configuration reader: at
 * most KAF_SETTINGS_MAX_BYTES, valid UTF-8 throughout (complete sequences,
 * no overlong forms, no surrogates), no NUL byte. Start-up treats a
 * settings file that fails this as damaged: it is renamed to
 * settings.ini.bad and the defaults are used. */
bool kaf_config_text_valid(const char *bytes, size_t size);
/* Reads settings text from memory as start-up reads the settings file; null
 * when kaf_config_text_valid refuses it or memory runs out. */
ALLEGRO_CONFIG *kaf_parse_config(const char *bytes, size_t size);
/* Stores the window position, saves the settings and sets kaf_quit. */
void kaf_exit(void);
/* Releases timer, display, queue, music and the name strings. */
void kaf_finish(void);

/* Start-up marks: kaf_initialize, and the program after it, note the
 * monotonic clock after each step of the start, so a benchmark can say
 * where the time before the first frame goes. `what` is a word without
 * spaces that outlives the marks (a literal); marks past the last slot are
 * dropped; kaf_initialize starts the list again. */
#define KAF_START_MARKS 32
struct KAF_START_MARK {
    const char *what;
    double seconds; /* CLOCK_MONOTONIC after the step */
};
extern KAF_START_MARK kaf_start_mark[KAF_START_MARKS];
extern int kaf_start_marks;
void kaf_mark_start(const char *what);
/* Makes sure a directory exists, creating up to 16 levels of it. */
void kaf_setup_directories(const ALLEGRO_PATH *path);
/* Fills kaf_option from the "Options" section ("Key 0" to "Key 63"). */
void kaf_read_options(const ALLEGRO_CONFIG *config);
/* True when a settings value is exactly "true". */
bool kaf_config_true(const ALLEGRO_CONFIG *config, const char *section, const char *key);

/* ------------------------------------------------------------------------
 * display.cpp: the display and its modes
 * ---------------------------------------------------------------------- */

/* kaf_set_gfx_mode results. */
enum {
    KAF_GFX_FAILED = 0,
    KAF_GFX_DONE = 1,
    KAF_GFX_NEEDS_NEW_DISPLAY = 2, /* caller may destroy kaf_display, null it and call again */
    KAF_GFX_FALLBACK_WINDOW = 3,   /* created, but only as a plain window */
};

extern char kaf_window_title[KAF_PATH_SIZE]; /* the name given to kaf_initialize */
extern ALLEGRO_DISPLAY *kaf_display;        /* the one display, or null */
extern int kaf_virtual_display_width;       /* virtual screen the program draws in: the */
extern int kaf_virtual_display_height;      /* size asked for when the display was created */

/* Creates the display (none yet) or changes it in place; see KAF_GFX_*. */
int kaf_set_gfx_mode(int width, int height, int flags);
/* Refits the default view to the display after any display change. */
void handle_view_resize(void);

/* ------------------------------------------------------------------------
 * loop.cpp: main loop and event dispatch
 * ---------------------------------------------------------------------- */

typedef void (*KAF_EVENT_PROC)(ALLEGRO_EVENT *event, void *user_data);
typedef void (*KAF_QUEUED_PROC)(void *data);

extern ALLEGRO_EVENT_QUEUE *kaf_queue;        /* the one queue the main loop reads */
extern ALLEGRO_TIMER *kaf_timer;              /* the tick timer; created stopped */
extern KAF_PROC kaf_logic_proc;               /* once per tick */
extern KAF_PROC kaf_render_proc;              /* once per drawn frame */
extern void *kaf_user_data;                   /* handed to every callback */
extern KAF_EVENT_PROC kaf_event_handler_proc; /* when set, receives every event */
extern bool kaf_need_redraw;                  /* set by every tick not held, cleared by a shown frame */
extern bool kaf_frame_held;                   /* set by kaf_hold_frame, cleared before and after each tick */
extern int kaf_halted;                        /* 0 drawing allowed, 1 halt asked, 2 acknowledged */
extern KAF_QUEUED_PROC kaf_queued_call_proc;  /* at most one call waiting for the loop */
extern void *kaf_queued_call_data;            /* handed to kaf_queued_call_proc */

/* How often the loop's wait wakes up without events to look for a quit
 * signal. */
#define KAF_SIGNAL_POLL_SECONDS 0.05

/* Runs until kaf_quit is set. While it runs, SIGTERM, SIGINT and SIGHUP
 * end it as the display's close button does (kaf_exit: the settings are
 * saved); a second such signal before the loop has taken the first (a call
 * from the loop that never returns) ends the process. The signals' earlier
 * handling comes back when it returns. */
void kaf_run(void);
/* Sets kaf_event_handler_proc; null gives every event to kaf_event_handler. */
void kaf_set_event_handler(KAF_EVENT_PROC proc);
/* The framework's handling of one event: input tables, the logic callback
 * on a tick, display resize, close, loss and return. Accepts null. */
void kaf_event_handler(ALLEGRO_EVENT *event);
/* Called by the logic of a tick whose frame would look the same as the
 * one on the screen: the loop then draws no frame for this tick unless an
 * event other than the timer (a key, the mouse, a joystick, the display)
 * came since the last frame shown. A screen that changes every few ticks
 * saves the drawing in between; whatever else changes shows at the next
 * tick that is not held. */
void kaf_hold_frame(void);
/* Draws one frame through kaf_render_proc (not while drawing is halted);
 * with flip, shows it and clears kaf_need_redraw. */
void kaf_render(bool flip);
/* Takes every waiting event off kaf_queue; hands each on unless discard. */
void kaf_process_events(bool discard);
/* Has the loop call proc(data) before its next wait; false, and nothing
 * queued, while another call is still waiting. */
bool kaf_queue_call(KAF_QUEUED_PROC proc, void *data);

/* ------------------------------------------------------------------------
 * input.cpp: input state
 * Written by kaf_event_handler; readers may clear entries to consume input.
 * ---------------------------------------------------------------------- */

#define KAF_KEY_BUFFER_SIZE 256
#define KAF_MOUSE_BUTTONS 16
#define KAF_TOUCHES 64      /* slot 0 is the mouse; touch id n uses slot n + 1 */
#define KAF_JOYSTICKS 16

struct KAF_TOUCH {
    bool active;      /* down (slot 0: any mouse button) */
    bool released;    /* ended; stays set until a reader clears it */
    float x, y;       /* display pixels, from the last event */
    float virtual_x, virtual_y; /* virtual units, recomputed at the start of every tick */
};

extern bool kaf_key[ALLEGRO_KEY_MAX];            /* one flag per Allegro key code */
extern int kaf_key_buffer[KAF_KEY_BUFFER_SIZE];  /* typed characters (> 0 only), oldest first */
extern int kaf_key_buffer_keys;                  /* entries in use */
extern int kaf_real_mouse_x, kaf_real_mouse_y;   /* display pixels */
extern float kaf_mouse_x, kaf_mouse_y;           /* virtual units, recomputed each tick */
extern bool kaf_mouse_button[KAF_MOUSE_BUTTONS]; /* entry b - 1 is Allegro button b */
extern bool kaf_mouse_hidden;                    /* the pointer has left the display */
extern KAF_TOUCH kaf_touch[KAF_TOUCHES];
extern ALLEGRO_JOYSTICK *kaf_joystick[KAF_JOYSTICKS];            /* entry i: platform joystick i */
extern ALLEGRO_JOYSTICK_STATE kaf_joystick_state[KAF_JOYSTICKS]; /* refreshed on its events */

/* Removes and returns the newest typed character, or 0 when the buffer is
 * empty. flags bit 1: fold A-Z to lower case; otherwise bit 2: fold a-z to
 * upper case. */
int kaf_read_key(int flags);
/* Removes and returns the oldest typed character, or 0 when the buffer is
 * empty; the rest keep their order. Same flags as kaf_read_key. Reading
 * until 0 gives the characters in the order they were typed. */
int kaf_read_key_oldest(int flags);
/* True while typed characters wait in the buffer. */
bool kaf_key_pressed(void);
/* Empties the typed-character buffer; held keys stay held. */
void kaf_clear_keys(void);
/* Clears active and released in every touch slot, the mouse's included. */
void kaf_clear_touch_data(void);
/* Index of the joystick in kaf_joystick, or -1. */
int kaf_get_joystick_number(ALLEGRO_JOYSTICK *joystick);

/* ------------------------------------------------------------------------
 * embedded.cpp: embedded bitmaps (a 32-bit length and a PNG image in a stream)
 * ---------------------------------------------------------------------- */

/* Reads one embedded bitmap at the stream's position; null when the length
 * is 0 or less or the picture cannot be decoded. The resource manager
 * reads embedded bitmaps through this; nothing here uses the manager. */
ALLEGRO_BITMAP *kaf_load_bitmap_f(ALLEGRO_FILE *stream);

#include "kaf/view.h"
#include "kaf/util.h"
#include "kaf/device.h"
#include "kaf/bitmap.h"
#include "kaf/resource.h"
#include "kaf/atlas.h"
#include "kaf/animation.h"
#include "kaf/music.h"
#include "kaf/sound.h"
#include "kaf/controller.h"
#include "kaf/collision.h"
#include "kaf/gui.h"
