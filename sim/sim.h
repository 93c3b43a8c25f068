/*
 * sim.h -- the game's rules as one deterministic simulation: its whole
 * state in one record (`sim`), one tick's input in another (SIM_INPUT), and
 * what the game has to show or play for a tick as events in an outbox
 * (`sim_outbox`). Laid out in sections, one per source file of sim/.
 *
 * Nothing in sim/ includes the framework, the game, the leaderboard client
 * or the service, and its library links only the C++ runtime and libm: a
 * drawing, sound or file call left in here fails to link. The same
 * recording therefore plays the same game in the program, in a test and in
 * the headless verifier.
 *
 * Units everywhere below: positions in virtual pixels of the 640 by 480
 * screen (an entity's x, y is the top-left corner of its sprite), velocities
 * in pixels per tick, angles in radians (0 right, pi/2 down), timers in
 * logic ticks. One thread at a time.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

/* ------------------------------------------------------------------------
 * sim.cpp: the state, a game's start, one tick, the level clock, the waits
 * after a lost life, pause, the ending flight and the outbox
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

/* Control types (`controller_type`). */
enum {
    CONTROLLER_TYPE_NORMAL = 0,
    CONTROLLER_TYPE_MOUSE = 1,
    CONTROLLER_TYPE_ANALOG = 2,
    CONTROLLER_TYPE_TOUCH_SMALL = 3,
    CONTROLLER_TYPE_TOUCH_MEDIUM = 4,
    CONTROLLER_TYPE_TOUCH_LARGE = 5,
};

/* The eight controls, in the order of the input's `down` and `pos`. */
enum {
    CONTROL_MOVE_UP = 0,
    CONTROL_MOVE_DOWN = 1,
    CONTROL_MOVE_LEFT = 2,
    CONTROL_MOVE_RIGHT = 3,
    CONTROL_FIRE_UP = 4,
    CONTROL_FIRE_DOWN = 5,
    CONTROL_FIRE_LEFT = 6,
    CONTROL_FIRE_RIGHT = 7,
    CONTROLS = 8,
};

/* Which spawner a game runs (`spawner`). */
enum {
    SIM_SPAWNER_NORMAL = 0,    /* Story and Eternal */
    SIM_SPAWNER_EASY = 1,      /* Story-Easy */
    SIM_SPAWNER_NONE = 2,      /* nothing spawns (tests, benchmarks) */
};

/* How a game ended (`end`). */
enum {
    SIM_END_NONE = 0,          /* still running */
    SIM_END_GAME_OVER = 1,     /* the last life lost and the field cleared */
    SIM_END_ENDING = 2,        /* the Story's ending flight is over */
    SIM_END_QUIT = 3,          /* the pause menu's "Quit" */
};

#define ENEMIES 256
#define PLAYER_SHOTS 256
#define ENEMY_SHOTS 256
#define POWERUPS 64
#define ENEMY_SPAWNER_SLOTS 128
#define ENEMY_WARNINGS 128
#define LEVELS 11              /* rows of the level table, 0 to 10 */
#define LEVEL_TICKS 1800       /* playing ticks per level */
#define TOUCH_STICKS 2
#define SIM_TOUCHES 64         /* touch slots of the input */
#define GET_READY_TICKS 120    /* the "Get ready" wait */
#define BANNER_TICKS 150       /* a level banner's time on screen */
#define HURT_TICKS 24          /* the red flash of a lost life */

/* The input of one tick: what the player held, where the pointer, sticks
 * and touches were, and what the pause menu chose. */
struct SIM_INPUT {
    bool escape;                      /* Escape or Back down: pauses, or resumes a pause */
    bool mouse_left;                  /* the left mouse button down */
    float mouse_x, mouse_y;           /* the pointer, virtual */
    bool down[CONTROLS];              /* each control held */
    float pos[CONTROLS];              /* each control's axis position, -1 to 1 */
    bool touch_active[SIM_TOUCHES];   /* each touch slot down */
    float touch_x[SIM_TOUCHES], touch_y[SIM_TOUCHES]; /* virtual, where active */
    int menu_result;                  /* 0, SIM_MENU_RESUMED or SIM_MENU_QUIT */
};

enum {
    SIM_MENU_RESUMED = 32,     /* the pause menu resumed the game on this tick */
    SIM_MENU_QUIT = 64,        /* the pause menu ended the game on this tick */
};

/* A box for the overlap test: where its entity was last moved to and its
 * edges relative to that, inclusive (a 16 pixel box at offset 8 covers 8
 * to 23). Two boxes overlap when they share at least one pixel. */
struct SIM_BOX {
    float x, y;                   /* the entity's position at its last move */
    float lo, hi;                 /* first and last covered offset, both axes */
};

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
 *                       (the game's, for effects)
 */
struct ENTITY {
    SIM_BOX box;                  /* collision box; unused for particles */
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
    int32_t touch;                /* touch slot driving it (0 to 63) while active */
    float start_x, start_y;       /* virtual position where that touch began */
    float cur_x, cur_y;           /* its virtual position now */
    bool active;                  /* a touch drives the stick */
};

/* An enemy announced at an entry point: it comes in when `time` runs out,
 * with what was drawn for it when it was announced. */
struct ENEMY_WARNING {
    float x, y;                   /* the entry point */
    float speed;                  /* the enemy's speed */
    int32_t type;                 /* ENEMY_DEMON or ENEMY_ARCHDEMON */
    int32_t time;                 /* spawn ticks left, 1 to ENEMY_WARNING_TICKS */
    bool active;
};

/* How a game starts: everything a recording needs to play it again. */
struct SIM_START {
    int32_t mode;                 /* GAME_MODE_* */
    int32_t controller_type;      /* CONTROLLER_TYPE_*, or -1: the player does not move */
    uint32_t rand_seed;           /* seed of sim_rand */
    uint32_t rng_seed;            /* seed of sim_drand */
};

/* The whole state of one game. */
struct SIM_STATE {
    int32_t game_mode;            /* GAME_MODE_* of this game */
    int32_t controller_type;      /* CONTROLLER_TYPE_* the input is read as; -1 none */
    int32_t spawner;              /* SIM_SPAWNER_*, from the mode */
    int32_t game_state;           /* GAME_STATE_* */
    int32_t resume_state;         /* state a pause returns to */
    int32_t die_state;            /* state a respawn returns to */
    int32_t end;                  /* SIM_END_*: set once, on the tick the game ends */
    int32_t ticks;                /* steps taken in this game */
    int32_t state_ticks;          /* the level clock: playing ticks outside the "Get ready" */
    int32_t score;                /* points of this game, >= 0 */
    int32_t lives;                /* lives left, 3 at start */
    int32_t multiplier;           /* score multiplier, 1 to 10 */
    int32_t multiplier_tick;      /* spirits towards the next step, 0 to 9 */
    int32_t best_multiplier;      /* highest multiplier of the game so far, 1 to 10 */
    int32_t weapon;               /* 0 single, 1 twin, 2 triple shot */
    int32_t current_level;        /* level number, 0 up (Story: at most 10) */
    LEVEL level;                  /* difficulty in force; Eternal grows it in place */
    int32_t death_time;           /* countdown after a lost life, from 180 */
    int32_t fade_time;            /* ending fade, 0 to 60 */
    int32_t flash_time;           /* ending flash, counts down from 30 (runs below 0) */
    int32_t ready_time;           /* ticks left of the "Get ready" at a game's start and
                                     after a respawn, from GET_READY_TICKS: the player
                                     moves, nothing spawns, the level clock and the orb's
                                     fire wait */
    bool fire;                    /* a volley is requested on this tick */
    float fire_angle;             /* aim; keeps its value between ticks */
    uint32_t rand_seed;           /* sim_rand's generator */
    uint32_t rng_seed;            /* sim_drand's generator */
    int32_t enemy_spawners;       /* entry points in use, 78 */
    ENEMY_SPAWNER enemy_spawner[ENEMY_SPAWNER_SLOTS];
    TOUCH_STICK touch_stick[TOUCH_STICKS];
    ENEMY_WARNING enemy_warning[ENEMY_WARNINGS];
    ENTITY player;
    ENTITY enemy[ENEMIES];        /* entry 0 is the dark orb in the boss phase,
                                     1 to 32 its shields */
    ENTITY player_shot[PLAYER_SHOTS];
    ENTITY enemy_shot[ENEMY_SHOTS];
    ENTITY powerup[POWERUPS];
};

extern SIM_STATE sim;
extern SIM_INPUT sim_input;       /* the input of the tick being stepped */

/* What the game is asked to do for a tick (`sim_outbox`). */
enum {
    SIM_EVENT_SOUND = 0,       /* play sample `index` at gain `a`; from (x, y) heard at
                                  (x2, y2) when `value` is 1, else from the centre */
    SIM_EVENT_BOSS_MUSIC,      /* the boss's music starts */
    SIM_EVENT_LEVEL_CHANGED,   /* the level went up from `index`: the next pictures */
    SIM_EVENT_PARTICLE,        /* a particle of colour `index` at (x, y), angle `a`,
                                  speed `b`, living `value` ticks */
    SIM_EVENT_BURST,           /* the burst of a destroyed thing of colour `index` at
                                  (x, y), its top-left corner (9 the orb, 10 a shield) */
    SIM_EVENT_MUZZLE,          /* the flash of a shot of colour `index` fired at (x, y)
                                  at angle `a`, its sparks at least `b` fast */
    SIM_EVENT_SPARKLE,         /* a spirit of colour `index` collected at (x, y) */
    SIM_EVENT_TEXT,            /* a score text at (x, y) for `value` ticks: `index` is a
                                  SIM_TEXT_* and `number` its number */
    SIM_EVENT_BANNER,          /* a banner for `value` ticks: `index` is a SIM_BANNER_*,
                                  `number` its number */
    SIM_EVENT_SHAKE,           /* the field shakes by up to `a` pixels for `value` ticks */
    SIM_EVENT_HURT,            /* a life was lost: the red flash */
    SIM_EVENT_PAUSED,          /* the game paused on this tick (nothing else ran) */
    SIM_EVENT_GAME_OVER,       /* the game is over: on to the results */
    SIM_EVENT_ENDING,          /* the ending flight is over: on to the ending */
    SIM_EVENT_QUIT,            /* the pause menu ended the game */
};

enum {
    SIM_TEXT_POINTS = 0,       /* "N": points scored */
    SIM_TEXT_MULTIPLIER = 1,   /* "xN": the multiplier went up */
    SIM_TEXT_MAX = 2,          /* "Max": the multiplier reached 10 */
};

enum {
    SIM_BANNER_LEVEL = 0,      /* "Level N" */
    SIM_BANNER_LEVEL_TWIN = 1, /* "Level N" over "Twin Shot!" */
    SIM_BANNER_LEVEL_TRIPLE = 2, /* "Level N" over "Triple Shot!" */
    SIM_BANNER_ORB = 3,        /* "Dark Power Orb" */
    SIM_BANNER_ORB_DESTROYED = 4, /* "N" over "Dark Power Orb destroyed" */
};

struct SIM_EVENT {
    int32_t type;                 /* SIM_EVENT_* */
    int32_t index;                /* per type (above) */
    int32_t value;                /* per type */
    int32_t number;               /* per type */
    float x, y, x2, y2;           /* per type */
    float a, b;                   /* per type */
};

#define SIM_OUTBOX_SLOTS 8192

/* Emptied at the start of every step. A tick asks for a few events per
 * thing destroyed or fired, far below the slots even with every array
 * full; an event past the last slot would not be written. */
struct SIM_OUTBOX {
    SIM_EVENT event[SIM_OUTBOX_SLOTS];
    int count;
};

extern SIM_OUTBOX sim_outbox;

/* Clears the whole state and starts a game as `start` says: nothing of an
 * earlier game is left. */
void sim_reset(const SIM_START *start);
/* Runs one tick with `input`; the outbox then holds its events. Does
 * nothing once the game has ended. */
void sim_step(const SIM_INPUT *input);
/* Puts an event in the outbox. */
void sim_emit(int type, int index, int value, float x, float y, float a, float b);
/* Plays a sample from the centre, or from (x, y) as the player hears it. */
void sim_sound(int index, float gain);
void sim_sound_at(int index, float gain, float x, float y);
/* Asks for one particle; and for the burst of particles of a destroyed
 * thing (colour `type`; 9 the orb, 10 a shield), which the game scatters
 * with its own generator: particles change nothing in play. */
void sim_particle(int type, float x, float y, float angle, float speed, int life);
void sim_burst(int type, float x, float y);
/* Asks for a score text (SIM_TEXT_*) and a banner (SIM_BANNER_*). */
void sim_text(int kind, int number, float x, float y, int life);
void sim_banner(int kind, int number, int ticks);
void sim_shake(float size, int ticks);
/* The difficulty of level n (0 to 10) into *target; 1. */
int game_load_level(LEVEL *target, int n);
void game_level_logic(void);
void read_touch_controls(void);

/* ------------------------------------------------------------------------
 * sim_rand.cpp: the two gameplay generators, fields of the state
 *
 * sim_rand: the ANSI C example generator, seed = seed * 1103515245 + 12345
 * (modulo 2^32), result = (seed / 65536) mod 32768, so results run 0 to
 * 32767. sim_drand: seed = seed * 214013 + 2531011, each step giving the
 * upper 16 bits; three steps make one double in [0, 1).
 * ---------------------------------------------------------------------- */

#define SIM_RAND_MAX 32767

int sim_rand(void);
double sim_drand(void);
/* The lowest slot of array[0..count) that is not active, or null when
 * every slot is in use: where a new shot, enemy, spirit or particle goes. */
ENTITY *sim_free_slot(ENTITY *array, int count);
/* The boxes: set size (edges at offset to offset + size - 1, at (0, 0)),
 * move, and the overlap test. */
void sim_box_set(SIM_BOX *box, float offset, float size);
void sim_box_move(SIM_BOX *box, float x, float y);
bool sim_box_overlap(const SIM_BOX *a, const SIM_BOX *b);
float sim_distance(float x1, float y1, float x2, float y2);

/* ------------------------------------------------------------------------
 * player.cpp: the player
 * ---------------------------------------------------------------------- */

#define PLAYER_START_X 304.0f
#define PLAYER_START_Y 224.0f
#define PLAYER_SPEED 4.0f
#define PLAYER_HURT_SHAKE 7.0f   /* the shake of a lost life, virtual pixels */
#define TOUCH_SIZE 64.0f         /* touch stick radius at full deflection */

void player_logic(void);
void player_control_normal(void);
void player_control_mouse(void);
void player_control_analog(void);
void player_control_touch(void);
void player_fire_shot(float angle);
void player_lose_life(void);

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
#define ENEMY_WARNING_TICKS 40   /* a mark shows where an enemy will enter, this long */
#define EASY_SPEED 0.75f         /* Story-Easy's enemies move at this part of the speed */
#define ETERNAL_WARM_UP_TICKS 3600 /* Eternal's spawn chances rise from 40 % to the
                                    full rate over its first playing minute */

/* One spawn tick of the game's spawner: brings in the enemies whose
 * warning ran out, then may announce new ones (Story-Easy: a third as
 * often, at EASY_SPEED). */
void enemy_spawn_logic(void);
/* Forgets every announced enemy. */
void enemy_clear_warnings(void);
void enemy_spawn_dark_orb(void);
void enemy_logic(void);
void enemy_fire_shot(float x, float y, float angle, int bounce);
/* Active and announced enemies; while entry 0's type is the dark orb,
 * active enemy shots. */
int count_enemies(void);

/* ------------------------------------------------------------------------
 * projectile.cpp: both kinds of shot and their hits
 * ---------------------------------------------------------------------- */

void projectile_logic(void);
/* Test seam: false tests every player shot against every enemy slot, as
 * the grid of enemy boxes must give the same as (true by default). */
extern bool projectile_grid;

/* ------------------------------------------------------------------------
 * powerup.cpp: spirits and the multiplier
 * ---------------------------------------------------------------------- */

#define SPIRIT_LIFE 120

void generate_powerup(int type, float x, float y, float vx, float vy);
void powerup_logic(void);

/* ------------------------------------------------------------------------
 * sim_math.cpp: sine, cosine and arc tangent of the rules' own
 *
 * Built from + - x / sqrt and floor, which every IEEE 754 machine rounds
 * the same way; the rules never call the C library's transcendental
 * functions, whose last bits differ between libraries. Same special cases
 * as the C library's (NaN in, NaN out; atan2's signed zeros and
 * infinities).
 * ---------------------------------------------------------------------- */

double sim_sin(double x);
double sim_cos(double x);
double sim_atan2(double y, double x);
float sim_sinf(float x);
float sim_cosf(float x);
float sim_atan2f(float y, float x);

/* ------------------------------------------------------------------------
 * recording.cpp: recordings of whole games
 *
 * Format 2, little-endian:
 *   offset 0   8 bytes  "NARGOLRP"
 *          8   u32      format, 2 (format 1 is refused by name)
 *          12  u32      rules version (SIM_RULES_VERSION of the build that recorded it)
 *          16  16 bytes the game's version, ASCII, padded with zeros
 *          32  i32      mode (GAME_MODE_*)
 *          36  i32      control type (-1 to 5)
 *          40  u32      seed of sim_rand
 *          44  u32      seed of sim_drand
 *          48  u32      ticks (at most RECORDING_MAX_TICKS)
 *          52           the ticks, then the trailer
 * Each tick: u8 flags (RECORDING_*; bits 32 and 64 are the pause menu's
 * SIM_MENU_RESUMED and SIM_MENU_QUIT, never both); with RECORDING_HAS_AXES
 * a u8 mask (not 0) of the axes that changed and an f32 for each, lowest
 * first; with RECORDING_HAS_MOUSE 2 x f32 pointer; with RECORDING_HAS_TOUCH
 * a u8 count n (1 to 64) and n x (u8 slot, f32 x, f32 y), slots rising;
 * then a u8 of the eight controls held. Axis and pointer positions are
 * stored when they change, every number finite and within +-1e6. After
 * every RECORDING_CHECK_TICKS-th tick: a u64 check value, sim_hash() after
 * that tick. The trailer: u32 final score, u64 final sim_hash(), u8 how
 * the game ended (SIM_END_*). Nothing else may follow.
 * ---------------------------------------------------------------------- */

#define RECORDING_FORMAT 2
#define SIM_RULES_VERSION 1      /* goes up whenever a rule changes a result */
#define RECORDING_VERSION_BYTES 16
#define RECORDING_HEADER_BYTES 52
#define RECORDING_TRAILER_BYTES 13
#define RECORDING_CHECK_TICKS 60
#define RECORDING_MAX_BYTES (64 * 1024 * 1024)
#define RECORDING_MAX_TICKS (60 * 60 * 60 * 8) /* eight hours */

enum {
    RECORDING_ESCAPE = 1,       /* Escape or Back was down */
    RECORDING_MOUSE_LEFT = 2,   /* the left mouse button was down */
    RECORDING_HAS_AXES = 4,
    RECORDING_HAS_MOUSE = 8,
    RECORDING_HAS_TOUCH = 16,
    RECORDING_FLAGS = 127,      /* every known bit, with SIM_MENU_RESUMED and _QUIT */
};

/* The values a recording stores only when they change, as both ends last
 * saw them. */
struct RECORDING_CARRY {
    float pos[CONTROLS];
    float mouse_x, mouse_y;
};

/* A recording being written, in memory. */
struct RECORDING {
    std::vector<uint8_t> bytes;   /* header and ticks so far; the trailer once finished */
    uint32_t ticks;               /* ticks added */
    RECORDING_CARRY carry;
    bool full;                    /* a limit was reached: later ticks are not added */
};

struct RECORDING_HEADER {
    uint32_t format;
    uint32_t rules;
    char game_version[RECORDING_VERSION_BYTES + 1]; /* zero-terminated */
    SIM_START start;              /* mode, control type and seeds; nothing carried over */
    uint32_t ticks;
    uint32_t score;               /* the trailer: final score, hash and end */
    uint64_t hash;
    uint8_t end;
};

/* A recording being played back; `data` stays the caller's. */
struct RECORDING_PLAYER {
    const uint8_t *data;
    size_t size;                  /* without the trailer */
    size_t pos;
    uint32_t tick;                /* ticks read so far */
    RECORDING_HEADER header;
    RECORDING_CARRY carry;
};

enum {
    RECORDING_OK = 0,             /* every check and the end matched */
    RECORDING_DESYNC = 1,         /* a check differed at `desync_tick` */
    RECORDING_INVALID = 2,        /* malformed: `reason` */
    RECORDING_UNSUPPORTED = 3,    /* recorded by rules this build does not have */
};

struct RECORDING_VERDICT {
    int status;                   /* RECORDING_* */
    uint32_t desync_tick;         /* RECORDING_DESYNC: the tick whose check differed */
    char reason[128];             /* RECORDING_INVALID / _UNSUPPORTED: why, no ';' */
    RECORDING_HEADER header;      /* as read (mode, rules...) */
    uint32_t ticks;               /* ticks played */
    int32_t score;                /* the replayed game's score, hash and end */
    uint64_t hash;
    int32_t end;
};

/* A hash of the whole simulation state: every field of every slot. */
uint64_t sim_hash(void);

/* Writing, beside the simulation: begin with the game's start, add each
 * tick's input after its step, finish after the last. A recording past
 * RECORDING_MAX_TICKS or _BYTES takes no more ticks (add returns false). */
void recording_begin(RECORDING *r, const SIM_START *start, const char *game_version);
bool recording_add_tick(RECORDING *r, const SIM_INPUT *in);
void recording_finish(RECORDING *r);
/* The header and trailer alone; false with a one-line reason. */
bool recording_read_header(const uint8_t *data, size_t size, RECORDING_HEADER *header,
                           char *error, size_t error_size);
/* The whole recording checked, every tick decoded. */
bool recording_parse(const uint8_t *data, size_t size, RECORDING_HEADER *header, char *error,
                     size_t error_size);
/* Playback: start (parses it whole), then per tick: the input to step
 * with (false after the last tick), and after the step the tick's check
 * (false when it differs). */
bool recording_play_start(RECORDING_PLAYER *p, const uint8_t *data, size_t size, char *error,
                          size_t error_size);
bool recording_play_tick(RECORDING_PLAYER *p, SIM_INPUT *in);
bool recording_play_check(RECORDING_PLAYER *p);
/* Replays a whole recording from its start and judges it. Runs at most
 * its tick count of steps. */
void recording_verify(const uint8_t *data, size_t size, RECORDING_VERDICT *v);
