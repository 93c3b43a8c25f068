/*
 * game.h -- one game from start to end: modes and states, the entity record
 * and its arrays, levels, the player, enemies and the boss, shots, spirits,
 * particles, the drawing of the playfield, and recording / playing back a
 * game.
 *
 * Units everywhere below: positions in virtual pixels of the 640 by 480
 * screen (an entity's x, y is the top-left corner of its sprite), velocities
 * in pixels per tick, angles in radians (0 right, pi/2 down), timers in
 * logic ticks. Main thread only.
 */
#pragma once

#include "kaf/kaf.h"

#include <cstdint>

/* ------------------------------------------------------------------------
 * game.cpp: game session -- modes, states, the entity arrays, levels
 * ---------------------------------------------------------------------- */

enum {
    GAME_MODE_STORY = 0,       /* "Story": levels 0 to 10, boss, ending; normal spawner */
    GAME_MODE_STORY_EASY = 1,  /* "Story-Easy": the same with the easy spawner */
    GAME_MODE_ETERNAL = 2,     /* "Eternal": no last level, ends with the last life */
};

enum {
    GAME_STATE_PLAYING = 0,    /* enemies spawn, the level clock runs */
    GAME_STATE_DYING = 1,      /* a life lost, lives remain: waiting to respawn */
    GAME_STATE_GAME_OVER = 2,  /* the last life lost: waiting to end the game */
    GAME_STATE_ENDING = 3,     /* the boss is destroyed: the ending flight */
    GAME_STATE_PAUSED = 4,     /* the pause menu is shown */
    GAME_STATE_BOSS = 5,       /* the dark orb is in play */
};

#define ENEMIES 256
#define PLAYER_SHOTS 256
#define ENEMY_SHOTS 256
#define POWERUPS 64
#define PARTICLES 256
#define TEXT_PARTICLES 32
#define TEXT_PARTICLE_SIZE 64
#define ENEMY_SPAWNER_SLOTS 128
#define LEVELS 11              /* rows of the level table, 0 to 10 */
#define LEVEL_TICKS 1800       /* playing ticks per level */
#define TOUCH_STICKS 2
#define GAME_CONTROLS 8         /* controller bindings the game reads */
#define GET_READY_TICKS 120    /* the "Get ready" wait */
#define GAME_WARNING_BITMAP 12 /* `bitmap` slot of the warning mark; `animation` 6 is the
                                  spirits' glow */
#define BANNER_TICKS 150       /* a level banner's time on screen */
#define BANNER_TEXT_SIZE 64
#define HURT_TICKS 24          /* the red flash of a lost life */
#define GAME_PAN_CENTRE 0.0f    /* pan of a sound that has no position (-1 left .. 1 right) */

/* The one record of every moving thing. A module creating an entity takes
 * the lowest slot whose `active` is false; with every slot in use nothing is
 * created. Fields a row of the table below does not name have no meaning in
 * that array.
 *
 *   array        slots  box (offset; size)     type          counter                 value
 *   player       1      (8, 8); 16x16          -             shot cool-down; in the  -
 *                                                             ending the flight phase
 *   enemy        256    (8, 8); 16x16 (orb     ENEMY_*       fire cool-down, hit     orb hit points
 *                       and shield: their own)               flash or hit cool-down
 *   player_shot  256    (0, 0); 16x16          -             -                       -
 *   enemy_shot   256    (0, 0); 16x16          -             1: bounces off edges    bounces left
 *   powerup      64     (0, 0); 16x16          always 0      ticks of life left      -
 *   particle     256    none                   colour 0..11  ticks of life left      total life
 */
struct ENTITY {
    KAF_COLLISION_OBJECT *object; /* made by game_init for every colliding slot, freed by
                                     game_exit; null for particles and between games */
    int32_t type;                 /* kind within its array (table above) */
    float x, y;                   /* top-left corner of the sprite */
    float z;                      /* depth handed to drawing; always 0 */
    float vx, vy;                 /* movement per tick */
    float speed;                  /* player and enemies: movement speed */
    float angle;                  /* facing or direction of motion */
    int32_t tick;                 /* animation tick, advanced by the owning module */
    int32_t counter;              /* per array (table above) */
    int32_t value;                /* per array (table above) */
    bool active;                  /* the slot is in use */
};

/* Difficulty in force (`level`). */
struct LEVEL {
    int32_t spawn_rate;           /* chance per tick, out of 1000 (easy: 3000), of a demon */
    float max_speed;              /* upper bound of a new enemy's speed, >= 2.0 */
    int32_t archdemon_rate;       /* chance per tick, same scale, of an archdemon */
    int32_t fire_rate;            /* chance per tick, out of 1000, that an archdemon fires */
};

/* An entry point just outside the screen. */
struct ENEMY_SPAWNER {
    float x, y;
};

/* A touch stick: entry 0 moves, entry 1 fires. */
struct TOUCH_STICK {
    int32_t touch;                /* kaf_touch slot driving it (0 to 63) while active */
    float start_x, start_y;       /* virtual position where that touch began */
    float cur_x, cur_y;           /* its virtual position now */
    bool active;                  /* a touch drives the stick */
};

typedef void (*GAME_PROC)(void);

extern int game_mode;             /* GAME_MODE_* of the current game (on the leaderboard
                                     screen: the board shown) */
extern int game_state;            /* GAME_STATE_* */
extern int resume_state;          /* state a pause returns to */
extern int die_state;             /* state a respawn returns to */
extern int score;                 /* points of this game, >= 0 */
extern int lives;                 /* lives left, 3 at start */
extern int multiplier;            /* score multiplier, 1 to 10 */
extern int multiplier_tick;       /* spirits towards the next step, 0 to 9 */
extern int best_multiplier;       /* highest multiplier of the game so far, 1 to 10 */
extern int weapon;                /* 0 single, 1 twin, 2 triple shot */
extern int current_level;         /* level number, 0 up (Story: at most 10) */
extern LEVEL level;               /* difficulty in force; Eternal grows it in place */
extern int death_time;            /* countdown after a lost life, from 180 */
extern int fade_time;             /* ending fade, 0 to 60 */
extern int flash_time;            /* ending flash, counts down from 30 (runs below 0) */
extern bool got_high_score;       /* the high-score sound was played in this game */
extern int ready_time;            /* ticks left of the "Get ready" at a game's start and
                                     after a respawn, from GET_READY_TICKS: the player
                                     moves, nothing spawns, the level clock and the orb's
                                     fire wait */
extern char banner_text[2][BANNER_TEXT_SIZE]; /* the big line and the line under it
                                     ("" none) of the banner in the middle of the field */
extern int banner_time;           /* ticks left of the banner, 0 none */
extern int hurt_time;             /* ticks left of the red flash of a lost life */
extern int shake_time;            /* ticks left of the screen shake */
extern int shake_length;          /* ticks the running shake lasts in all, > 0 */
extern float shake_size;          /* its largest offset in virtual pixels */
extern bool screen_shake;         /* setting "Display", "Screen Shake" ("true"/"false",
                                     default true); false draws no shake */
extern GAME_PROC enemy_spawn_logic; /* set by the play entries before game_init; called
                                       once per playing tick */
extern int enemy_spawners;        /* entry points in use, 78 */
extern ENEMY_SPAWNER enemy_spawner[ENEMY_SPAWNER_SLOTS];
extern TOUCH_STICK touch_stick[TOUCH_STICKS];
extern bool fire;                 /* a volley is requested on this tick */
extern float fire_angle;          /* aim; keeps its value between ticks */

extern ENTITY player;
extern ENTITY enemy[ENEMIES];     /* entry 0 is the dark orb in the boss phase,
                                     1 to 32 its shields */
extern ENTITY player_shot[PLAYER_SHOTS];
extern ENTITY enemy_shot[ENEMY_SHOTS];
extern ENTITY powerup[POWERUPS];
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
int game_load_level(LEVEL *target, int n);
void game_load_next_level_bitmap(void);
void game_level_logic(void);
void read_touch_controls(void);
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
 * game_rand.cpp: the game's own rand()
 *
 * The ANSI C example generator: seed = seed * 1103515245 + 12345 (modulo
 * 2^32), result = (seed / 65536) mod 32768, so results run 0 to 32767. The
 * seed starts at 1 in every run on every platform; only tests and the
 * replay set it. The C library's rand() is never called.
 * ---------------------------------------------------------------------- */

#define GAME_RAND_MAX 32767
#define GAME_RAND_START_SEED 1u

int game_rand(void);
void game_srand(uint32_t seed);
uint32_t game_rand_state(void);   /* the seed now, to restart the sequence from here */

/* ------------------------------------------------------------------------
 * player.cpp: the player
 * ---------------------------------------------------------------------- */

#define PLAYER_START_X 304.0f
#define PLAYER_START_Y 224.0f
#define PLAYER_SPEED 4.0f
#define PLAYER_HURT_SHAKE 7.0f   /* the shake of a lost life, virtual pixels */

extern float touch_size;          /* touch stick radius at full deflection, 64 */

void player_logic(void);
void player_control_normal(void);
void player_control_mouse(void);
void player_control_analog(void);
void player_control_touch(void);
void player_fire_shot(float angle);
void player_lose_life(void);
void player_render_shadow(void);
void player_render(void);

/* ------------------------------------------------------------------------
 * enemy.cpp: enemies, spawning and the boss
 * ---------------------------------------------------------------------- */

enum {
    ENEMY_DEMON = 0,       /* chases; 25 points x multiplier */
    ENEMY_ARCHDEMON = 1,   /* chases at half speed and fires; 100 points x multiplier */
    ENEMY_DARK_ORB = 2,    /* the boss, enemy entry 0; 160 hit points */
    ENEMY_ORB_SHIELD = 3,  /* entries 1 to 32, carried by the orb; never destroyed by shots */
};

#define ORB_HIT_POINTS 160
#define ORB_SHIELDS 32
#define ORB_REST_Y 144.0f        /* the orb's top while it sways: its outer shields stay
                                    below the score line */
#define ORB_ENTRANCE_TICKS 180   /* the orb takes shape: it neither fires nor takes hits,
                                    its shields grow out and harm no one */
#define ENEMY_WARNINGS 128
#define ENEMY_WARNING_TICKS 40   /* a mark shows where an enemy will enter, this long */
#define EASY_SPEED 0.75f         /* Story-Easy's enemies move at this part of the speed */
#define ETERNAL_WARM_UP_TICKS 3600 /* Eternal's spawn chances rise from 40 % to the
                                    full rate over its first playing minute */

/* An enemy announced at an entry point: it comes in when `time` runs out,
 * with what was drawn for it when it was announced. */
struct ENEMY_WARNING {
    float x, y;                   /* the entry point */
    float speed;                  /* the enemy's speed */
    int32_t type;                 /* ENEMY_DEMON or ENEMY_ARCHDEMON */
    int32_t time;                 /* spawn ticks left, 1 to ENEMY_WARNING_TICKS */
    bool active;
};

extern ENEMY_WARNING enemy_warning[ENEMY_WARNINGS];

/* One spawn tick each: brings in the enemies whose warning ran out, then
 * may announce new ones (Story-Easy: a third as often, at EASY_SPEED). */
void enemy_spawn_logic_normal(void);
void enemy_spawn_logic_easy(void);
/* Forgets every announced enemy. */
void enemy_clear_warnings(void);
void enemy_render_warnings(void);
void enemy_spawn_dark_orb(void);
void enemy_logic(void);
void enemy_fire_shot(float x, float y, float angle, int bounce);
/* Active and announced enemies; while entry 0's type is the dark orb,
 * active enemy shots. */
int count_enemies(void);
void enemy_render_shadow(void);
void enemy_render(void);

/* ------------------------------------------------------------------------
 * projectile.cpp: both kinds of shot and their hits
 * ---------------------------------------------------------------------- */

void projectile_logic(void);
void projectile_render(void);

/* ------------------------------------------------------------------------
 * powerup.cpp: spirits and the multiplier
 * ---------------------------------------------------------------------- */

#define SPIRIT_LIFE 120

void generate_powerup(int type, float x, float y, float vx, float vy);
void powerup_logic(void);
void powerup_render(void);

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

void generate_particle(int type, float x, float y, float angle, float speed, int life);
void generate_death_particles(int type, float x, float y);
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
void game_render_radar(void);
void game_render_touch_helpers(void);

/* ------------------------------------------------------------------------
 * replay.cpp: the input of each tick, recording and playing back a game
 *
 * Every input the game reads in a tick is taken once, at the start of
 * game_logic, into game_input: live from the framework's tables, or from a
 * recording being played back. While recording, each tick's input is
 * appended to the recording file.
 *
 * File (little-endian): "NARGOLRP", u32 version 1, i32 mode (0..2),
 * i32 controller_type (-1..5), u32 game_rand seed, u32 rng_state seed,
 * f32 player angle, i32 player counter, f32 fire_angle, i32 type of enemy 0
 * (what carries over from an earlier game), u32 ticks; then per tick:
 * u8 flags (REPLAY_*), then 8 x f32 axis positions when REPLAY_HAS_AXES,
 * 2 x f32 mouse position when REPLAY_HAS_MOUSE, and when REPLAY_HAS_TOUCH
 * a u8 count n (1..64) and n x (u8 slot, f32 x, f32 y), slots rising;
 * then u8 held bits of the eight controls. Nothing may follow the last
 * tick. Files above REPLAY_MAX_BYTES or REPLAY_MAX_TICKS are refused.
 * ---------------------------------------------------------------------- */

enum {
    REPLAY_ESCAPE = 1,       /* Escape or Back was down */
    REPLAY_MOUSE_LEFT = 2,   /* the left mouse button was down */
    REPLAY_HAS_AXES = 4,
    REPLAY_HAS_MOUSE = 8,
    REPLAY_HAS_TOUCH = 16,
    REPLAY_RESUMED = 32,     /* the pause menu resumed the game on this tick */
    REPLAY_QUIT = 64,        /* the pause menu ended the game on this tick */
    REPLAY_FLAGS = 127,      /* every known bit */
};

enum {
    REPLAY_OFF = 0,
    REPLAY_RECORDING = 1,
    REPLAY_PLAYING = 2,
};

#define REPLAY_MAX_BYTES (64 * 1024 * 1024)
#define REPLAY_MAX_TICKS (60 * 60 * 60 * 8) /* eight hours */
#define REPLAY_HEADER_BYTES 48

/* What the game reads in one tick. */
struct GAME_INPUT {
    bool escape;                      /* Escape or Back down */
    bool mouse_left;                  /* kaf_mouse_button entry 0 */
    float mouse_x, mouse_y;           /* virtual */
    bool down[GAME_CONTROLS];    /* controller state `down` of the eight controls */
    float pos[GAME_CONTROLS];    /* controller state `pos` of the eight controls */
    bool touch_active[KAF_TOUCHES];   /* kaf_touch entries */
    float touch_x[KAF_TOUCHES], touch_y[KAF_TOUCHES]; /* virtual, where active */
    int menu_result;                  /* playback: 0, REPLAY_RESUMED or REPLAY_QUIT */
};

struct REPLAY_HEADER {
    int32_t mode;
    int32_t controller_type;
    uint32_t game_rand_seed;
    uint32_t rng_seed;
    float player_angle;
    int32_t player_counter;
    float fire_angle;
    int32_t enemy0_type;
    uint32_t ticks;
};

extern GAME_INPUT game_input;     /* this tick's input */
extern int replay_mode;           /* REPLAY_OFF, _RECORDING or _PLAYING */

/* Handles "--record FILE" and "--replay FILE" among the arguments. False,
 * after one line on standard error, when a recording cannot be used. */
bool replay_process_arguments(int argc, char **argv);
/* Checks a whole recording in memory; false with a one-line reason. */
bool replay_parse(const uint8_t *data, size_t size, REPLAY_HEADER *header, char *error,
                  size_t error_size);
/* Arms recording into / playback from a file for the next game_init. */
bool replay_record_to(const char *file_name);
bool replay_play_from(const char *file_name, char *error, size_t error_size);
/* Called by game_init: starts the armed recording or playback (playback
 * sets the mode, the seeds and what carries over). Returns the mode to play. */
int replay_game_start(int mode);
/* Called at the start of game_logic: fills game_input. */
void replay_read_input(void);
/* Called at the end of game_logic (and by game_exit): records the tick. */
void replay_end_tick(void);
/* Ends recording (writes the tick count) or playback. */
void replay_stop(void);
