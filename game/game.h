/*
 * game.h -- one game from start to end as the player sees and hears it:
 * the game's rules run in the simulation (sim/sim.h, state `sim`); here
 * are loading a game's pictures and sounds, handing the simulation each
 * tick's input and turning its events into sound, particles, score texts,
 * banners and the shake, the end of a game, the drawing of the playfield,
 * and recording / playing back a game.
 *
 * Units everywhere below: positions in virtual pixels of the 640 by 480
 * screen (an entity's x, y is the top-left corner of its sprite), velocities
 * in pixels per tick, angles in radians (0 right, pi/2 down), timers in
 * logic ticks. Main thread only.
 */
#pragma once

#include "kaf/kaf.h"
#include "sim/sim.h"

#include <cstdint>

/* ------------------------------------------------------------------------
 * game.cpp: game session -- modes, states, the entity arrays, levels
 * ---------------------------------------------------------------------- */

#define PARTICLES 256
#define TEXT_PARTICLES 32
#define TEXT_PARTICLE_SIZE 64
#define GAME_WARNING_BITMAP 12 /* `bitmap` slot of the warning mark; `animation` 6 is the
                                  spirits' glow */
#define BANNER_TEXT_SIZE 64
#define GAME_PAN_CENTRE 0.0f    /* pan of a sound that has no position (-1 left .. 1 right) */

extern int game_mode;             /* GAME_MODE_* of the current game (on the leaderboard
                                     screen: the board shown) */
extern bool got_high_score;       /* the high-score sound was played in this game */
extern char banner_text[2][BANNER_TEXT_SIZE]; /* the big line and the line under it
                                     ("" none) of the banner in the middle of the field */
extern int banner_time;           /* ticks left of the banner, 0 none */
extern int hurt_time;             /* ticks left of the red flash of a lost life */
extern int shake_time;            /* ticks left of the screen shake */
extern int shake_length;          /* ticks the running shake lasts in all, > 0 */
extern float shake_size;          /* its largest offset in virtual pixels */
extern bool screen_shake;         /* setting "Display", "Screen Shake" ("true"/"false",
                                     default true); false draws no shake */
extern ENTITY particle[PARTICLES];

/* Test seam: how often each `sample` entry was asked to play since the
 * program started (also counted without sound), and the pan it was last
 * asked at. */
extern int game_sample_plays[16];
extern float game_sample_pan[16];

/* Starts a game in `mode`: 1. When a picture or sound cannot be loaded: 0,
 * one line on standard error naming the file, nothing of the game left
 * loaded, the title's pictures loaded again and the main menu on screen. */
int game_init(int mode);
void game_exit(void);
void game_logic(void);
/* False as soon as one asset fails; game_load_failed names it. */
bool game_load_data(void);
void game_free_data(void);
extern char game_load_failed[256]; /* file of the last failed load, "" when none */
/* The level went up from `old_level`: frees its picture and loads the
 * one after the next. */
void game_load_next_level_bitmap(int old_level);
/* Turns the simulation's events of this tick into sound, particles, score
 * texts, banners, the shake, music and pictures, in the order they were
 * asked for; ends the game on its end events. Empties the outbox. */
void game_take_events(void);
/* What the pause menu chose on this tick (SIM_MENU_RESUMED, SIM_MENU_QUIT
 * or 0): its entries set it, the next tick's input carries it. */
extern int game_pause_choice;
/* Shows a banner of one or two lines (`second` may be null) for `ticks`. */
void game_show_banner(const char *first, const char *second, int ticks);
/* Shakes the field by up to `size` pixels, dying away over `ticks`; a
 * weaker shake does not cut a stronger one short. */
void game_start_shake(float size, int ticks);
/* Offset of the field for this frame: (0, 0) with no shake or the setting
 * off. Drawing only; the game's generators are not touched. */
void game_shake_offset(float *dx, float *dy);

/* Sounds in a pile-up: at most GAME_SOUND_VOICES of one sample sound at
 * once, the second at half and the third at a third of the gain asked;
 * and no sound gets more gain than leaves the sum of every sounding
 * voice's peak envelope (gain x the sample's largest magnitude, tick by
 * tick over the sample's length) at or under full scale, so the mix never
 * clips. The clock is game_logic's tick; a sample sounds for its length
 * rounded up to ticks. */
#define GAME_SOUND_VOICES 3
#define GAME_SOUND_TRACKED 16     /* voices remembered at once (the reserved samples) */
#define GAME_SOUND_ENVELOPE 300   /* ticks of each sample's envelope kept; beyond: its last */
#define GAME_SOUND_QUIETEST 0.05f /* below this gain a sound is not played */
/* Plays `sample` entry `index` on the audio layer (when it is loaded and
 * sound is up); counts it in game_sample_plays either way. Returns the gain
 * it was played at under the pile-up rule, 0 when it was not played (also
 * when the sample is not loaded). */
float game_play_sample(int index, float gain, float pan);
/* The sum of every sounding voice's gain x envelope `ahead` ticks from now:
 * the worst the mix can reach then, never above 1. */
float game_sound_level(int ahead);
/* Forgets every sounding voice (a new game). */
void game_sound_reset(void);

/* ------------------------------------------------------------------------
 * game_rand.cpp: the seed of the rules' first generator between games
 *
 * A new game's sim_rand starts from it and a finished game leaves its
 * generator's state in it. 1 at start in every run on every platform;
 * tests set it. The C library's rand() is never called.
 * ---------------------------------------------------------------------- */

#define GAME_RAND_START_SEED 1u

void game_srand(uint32_t seed);
uint32_t game_rand_state(void);   /* the seed the next game starts from */

/* ------------------------------------------------------------------------
 * particle.cpp: coloured particles and rising score texts
 * ---------------------------------------------------------------------- */

struct TEXT_PARTICLE {
    char text[TEXT_PARTICLE_SIZE]; /* up to 63 bytes and a terminating zero */
    float x, y;                    /* horizontal centre and top */
    int32_t life;                  /* ticks left */
    int32_t max_life;              /* ticks at creation, > 0 */
    bool active;
};

extern TEXT_PARTICLE text_particle[TEXT_PARTICLES];
extern int current_text_particle;  /* slot of the next text, 0 to 31, used in turn */

extern KAF_RNG_STATE particle_rng; /* the particles' own generator: their scatter only */

void generate_particle(int type, float x, float y, float angle, float speed, int life);
/* The burst of a destroyed thing of colour `type` with its top-left corner
 * at (x, y) (9 the orb, 10 a shield); the two sparks of a shot fired at
 * (x, y) at `angle`, at least `speed` fast; the six of a collected spirit. */
void generate_death_particles(int type, float x, float y);
void generate_muzzle_particles(int type, float x, float y, float angle, float speed);
void generate_sparkle_particles(int type, float x, float y);
void particle_logic(void);
void generate_text_particle(const char *text, float x, float y, int life);
void text_particle_logic(void);
void particle_render(void);
void text_particle_render(void);

/* ------------------------------------------------------------------------
 * game_render.cpp: drawing the playfield and the score display
 * ---------------------------------------------------------------------- */

void game_render(void);
void game_render_bg(void);
/* Frees the mixed background picture the level's cross-fade keeps; safe
 * to call at any time, the next frame mixes it again. */
void game_render_free_cache(void);
void player_render_shadow(void);
void player_render(void);
void enemy_render_warnings(void);
void enemy_render_shadow(void);
void enemy_render(void);
void projectile_render(void);
void powerup_render(void);
void game_render_radar(void);
void game_render_touch_helpers(void);

/* ------------------------------------------------------------------------
 * replay.cpp: the input of each tick, recording and playing back a game
 *
 * Every input of a tick is taken once, at the start of game_logic, into
 * game_input: live from the framework's tables (and the pause menu's
 * choice), or from a recording being played back; the simulation steps on
 * it either way. Every live game is recorded in memory; the recording is
 * written whole when the game ends if a file was asked for, and kept for
 * the leaderboard either way; its format is the simulation's (sim/sim.h).
 * ---------------------------------------------------------------------- */

enum {
    REPLAY_OFF = 0,
    REPLAY_RECORDING = 1,
    REPLAY_PLAYING = 2,
};

extern SIM_INPUT game_input;      /* this tick's input, as handed to the simulation */
extern int replay_mode;           /* REPLAY_OFF, _RECORDING or _PLAYING */

/* Handles "--record FILE" and "--replay FILE" among the arguments. False,
 * after one line on standard error, when a recording cannot be used. */
bool replay_process_arguments(int argc, char **argv);
/* Arms recording into / playback from a file for the next game_init. */
bool replay_record_to(const char *file_name);
bool replay_play_from(const char *file_name, char *error, size_t error_size);
/* Called by game_init with the game's own start in *start: starts the
 * armed recording (of that start) or playback (which replaces it with the
 * recording's mode, control type and seeds). */
void replay_game_start(SIM_START *start);
/* Called at the start of game_logic: fills game_input, live or from the
 * recording. */
void replay_read_input(void);
/* Called after each step: records the tick's input, or compares the
 * recording's check for it (playback stops when it differs). */
void replay_end_tick(void);
/* Ends recording (writes the tick count, and the file when one was asked
 * for) or playback. */
void replay_stop(void);
/* The recording of the game that ended last, format 2, owned by this
 * module until the next game starts; false when that game was played back
 * (in whole or in part), its recording did not hold every tick, or no game
 * has ended. */
bool replay_last_run(const uint8_t **data, size_t *size);
/* True when the current or last game began from a recording (--replay,
 * or a watched run). */
bool replay_played_back(void);
/* Arms playback of a recording held in memory (copied) for the next
 * game_init, as replay_play_from does for a file. False, with the reason
 * in error, for bytes that are not a whole recording this version plays. */
bool replay_play_bytes(const uint8_t *data, size_t size, char *error, size_t error_size);
/* True while a recording plays back and has ticks left: once it is over
 * (or went out of step) a watched game ends instead of the player taking
 * over. */
bool replay_playing(void);

/* ------------------------------------------------------------------------
 * game.cpp: watching a recorded run
 *
 * A run from a board (Watch on the leaderboard screen) or the title's
 * demonstration plays back with full drawing and sound. A watched game is
 * nobody's: it changes no high score and uploads nothing, and it ends by
 * itself or at Escape (the demonstration: at any press), back where the
 * player was.
 * ---------------------------------------------------------------------- */

enum {
    WATCH_NONE = 0,    /* the player's own game (or --replay) */
    WATCH_BOARD = 1,   /* a run chosen on the leaderboard screen */
    WATCH_ATTRACT = 2, /* the title's demonstration */
};

#define WATCH_NAME_SIZE 256 /* a board name whole: 255 bytes and the zero */

extern int watch_kind;            /* a WATCH_*: what the game on screen (or its results) is */
extern char watch_name[WATCH_NAME_SIZE]; /* whose run it is, "" when not known */

/* Starts watching the recording in data (WATCH_BOARD or WATCH_ATTRACT,
 * `name` the run's player, may be null): a game begins at once. False,
 * with the reason in error and nothing changed, when the bytes are not a
 * recording this version plays or the game's data cannot be loaded. */
bool game_watch(int kind, const uint8_t *data, size_t size, const char *name, char *error,
                size_t error_size);
/* game_watch for a recording in a file (the built-in demonstration). */
bool game_watch_file(int kind, const char *file_name, char *error, size_t error_size);
/* Ends the watched game now and goes back: to the same board, or to the
 * title's menu. */
void game_leave_watch(void);
/* Where a watched game's results (or its end) lead: the board it came
 * from, or the title's menu. */
void game_watch_return(void);
