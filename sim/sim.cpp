/*
 * sim.cpp -- one game's rules from start to end: the state, a game's
 * start, the order in which the rules run in each game state, the level
 * clock, the "Get ready" at the start and after each lost life, pause and
 * resume as input, the waits after a lost life, the boss phase, the ending
 * flight, and the outbox through which the game learns what to show and
 * play.
 */
#include "sim/sim.h"

#include <cmath>
#include <cstring>

// The whole game lives in this one object. sim_reset fills it, then sim_step advances it once per
// call, copying the caller's input to sim_input and leaving that tick's events in sim_outbox. Only
// sim goes into sim_hash, so anything that affects later ticks belongs here and not in the other
// two.
SIM_STATE sim;
SIM_INPUT sim_input;
SIM_OUTBOX sim_outbox;

/* The level table: spawn rate, maximum speed, archdemon rate, fire rate. */
static const LEVEL level_table[LEVELS] = {
    {30, 2.0f, 0, 0},   {35, 2.1f, 2, 10},  {40, 2.2f, 4, 20},  {45, 2.3f, 6, 20},
    {50, 2.4f, 8, 20},  {55, 2.5f, 10, 20}, {60, 2.6f, 12, 25}, {65, 2.7f, 14, 25},
    {70, 2.8f, 16, 25}, {80, 3.0f, 18, 25}, {0, 3.0f, 0, 0},
};

/* ---- the outbox ------------------------------------------------------- */

static SIM_EVENT *sim_event_slot(int type)
{
    // When the outbox is full the event is dropped and the callers simply return. The rules do not
    // read events back here, so a lost one changes what is shown or heard but not the game.
    if (sim_outbox.count >= SIM_OUTBOX_SLOTS)
        return nullptr;
    // Slots are reused tick after tick, so the old contents are wiped; fields that a caller does
    // not set read as zero.
    SIM_EVENT *e = &sim_outbox.event[sim_outbox.count++];
    *e = {};
    e->type = type;
    return e;
}

// The general fields mean different things for each event type: a and b are angle and speed for a
// particle, while a is the gain for a sound and the size for a shake.
void sim_emit(int type, int index, int value, float x, float y, float a, float b)
{
    SIM_EVENT *e = sim_event_slot(type);
    if (!e)
        return;
    e->index = index;
    e->value = value;
    e->x = x;
    e->y = y;
    e->a = a;
    e->b = b;
}

// Leaves value at 0, which marks a sound without a position; sim_sound_at sets it to 1.
void sim_sound(int index, float gain)
{
    sim_emit(SIM_EVENT_SOUND, index, 0, 0.0f, 0.0f, gain, 0.0f);
}

void sim_sound_at(int index, float gain, float x, float y)
{
    SIM_EVENT *e = sim_event_slot(SIM_EVENT_SOUND);
    if (!e)
        return;
    e->index = index;
    e->value = 1;
    e->x = x;
    e->y = y;
    // The player's position is stored with the event, so the receiver gets the place at the moment
    // of the sound even if the player moves later in the tick.
    e->x2 = sim.player.x;
    e->y2 = sim.player.y;
    e->a = gain;
}

void sim_particle(int type, float x, float y, float angle, float speed, int life)
{
    sim_emit(SIM_EVENT_PARTICLE, type, life, x, y, angle, speed);
}

void sim_burst(int type, float x, float y)
{
    sim_emit(SIM_EVENT_BURST, type, 0, x, y, 0.0f, 0.0f);
}

// Fills the slot itself because sim_emit has no parameter for number.
void sim_text(int kind, int number, float x, float y, int life)
{
    SIM_EVENT *e = sim_event_slot(SIM_EVENT_TEXT);
    if (!e)
        return;
    e->index = kind;
    e->number = number;
    e->value = life;
    e->x = x;
    e->y = y;
}

void sim_banner(int kind, int number, int ticks)
{
    SIM_EVENT *e = sim_event_slot(SIM_EVENT_BANNER);
    if (!e)
        return;
    e->index = kind;
    e->number = number;
    e->value = ticks;
}

void sim_shake(float size, int ticks)
{
    sim_emit(SIM_EVENT_SHAKE, 0, ticks, 0.0f, 0.0f, size, 0.0f);
}

/* ---- the state's hash ------------------------------------------------- */

/* FNV-1a over each field's bytes, field by field (never a record's
 * padding). */
static void hash_bytes(uint64_t *h, const void *data, size_t n)
{
    const uint8_t *b = (const uint8_t *)data;
    for (size_t i = 0; i < n; i++) {
        *h ^= b[i];
        *h *= 1099511628211ull;
    }
}

// Takes the integer's bytes as they lie in memory, so equal states give equal hashes only on
// machines with the same byte order.
static void hash_i(uint64_t *h, int32_t v)
{
    hash_bytes(h, &v, sizeof v);
}

// Hashes the bits and not the numeric value, so even a difference in the last bit, or 0.0 against
// -0.0, shows up.
static void hash_f(uint64_t *h, float v)
{
    hash_bytes(h, &v, sizeof v);
}

static void hash_entity(uint64_t *h, const ENTITY *e)
{
    // The fields are listed by hand. A field added to ENTITY that influences the rules must be
    // added here or in the integer list, or a replay that differs in it would go unnoticed.
    const float f[] = {e->box.x, e->box.y, e->box.lo, e->box.hi, e->x,  e->y,
                       e->z,     e->vx,    e->vy,     e->speed,  e->angle};
    for (float v : f)
        hash_f(h, v);
    const int32_t i[] = {e->type, e->tick, e->counter, e->value, e->active ? 1 : 0};
    for (int32_t v : i)
        hash_i(h, v);
}

uint64_t sim_hash(void)
{
    uint64_t h = 1469598103934665603ull;
    // Order and content of this list are part of the recordings' meaning: adding, dropping or
    // moving an entry changes the hash, and check values stored earlier no longer match.
    const int32_t numbers[] = {
        sim.game_mode,       sim.controller_type, sim.spawner,          sim.game_state,
        sim.resume_state,    sim.die_state,       sim.end,              sim.ticks,
        sim.state_ticks,     sim.score,           sim.lives,            sim.multiplier,
        sim.multiplier_tick, sim.best_multiplier, sim.weapon,           sim.current_level,
        sim.level.spawn_rate, sim.level.archdemon_rate, sim.level.fire_rate, sim.death_time,
        sim.fade_time,       sim.flash_time,      sim.ready_time,       sim.fire ? 1 : 0,
        (int32_t)sim.rand_seed, (int32_t)sim.rng_seed, sim.enemy_spawners,
    };
    for (int32_t v : numbers)
        hash_i(&h, v);
    hash_f(&h, sim.level.max_speed);
    hash_f(&h, sim.fire_angle);
    // Only the entries in use are hashed; their number is already in the list above. The second
    // limit guards the array.
    for (int i = 0; i < sim.enemy_spawners && i < ENEMY_SPAWNER_SLOTS; i++) {
        hash_f(&h, sim.enemy_spawner[i].x);
        hash_f(&h, sim.enemy_spawner[i].y);
    }
    for (const TOUCH_STICK &t : sim.touch_stick) {
        hash_i(&h, t.touch);
        hash_i(&h, t.active ? 1 : 0);
        const float f[] = {t.start_x, t.start_y, t.cur_x, t.cur_y};
        for (float v : f)
            hash_f(&h, v);
    }
    for (const ENEMY_WARNING &w : sim.enemy_warning) {
        const float f[] = {w.x, w.y, w.speed};
        for (float v : f)
            hash_f(&h, v);
        hash_i(&h, w.type);
        hash_i(&h, w.time);
        hash_i(&h, w.active ? 1 : 0);
    }
    hash_entity(&h, &sim.player);
    // Inactive slots are hashed too, so leftover values in a dead entity count as state and must
    // be as repeatable as those of a live one.
    for (const ENTITY &e : sim.enemy)
        hash_entity(&h, &e);
    for (const ENTITY &e : sim.player_shot)
        hash_entity(&h, &e);
    for (const ENTITY &e : sim.enemy_shot)
        hash_entity(&h, &e);
    for (const ENTITY &e : sim.powerup)
        hash_entity(&h, &e);
    return h;
}

/* ---- a game's start --------------------------------------------------- */

int game_load_level(LEVEL *target, int n)
{
    // A null target or a level outside the table leaves the target as it was, and the result is 1
    // even then, so a caller cannot detect it from the return value.
    if (target && n >= 0 && n < LEVELS)
        *target = level_table[n];
    return 1;
}

void sim_reset(const SIM_START *start)
{
    // Clears everything first, so the code below sets only what must not be zero. start is read
    // afterwards and so must not point into sim.
    memset(&sim, 0, sizeof sim);
    memset(&sim_input, 0, sizeof sim_input);
    // Only the count is reset, since a slot is wiped when it is handed out.
    sim_outbox.count = 0;

    int mode = start->mode;
    // An unknown mode becomes story mode, so the rest of the rules see only modes in the known
    // range.
    if (mode < GAME_MODE_STORY || mode > GAME_MODE_ETERNAL)
        mode = GAME_MODE_STORY;
    sim.game_mode = mode;
    sim.spawner = mode == GAME_MODE_STORY_EASY ? SIM_SPAWNER_EASY : SIM_SPAWNER_NORMAL;
    sim.controller_type = start->controller_type;
    sim.rand_seed = start->rand_seed;
    sim.rng_seed = start->rng_seed;

    // Fills the rows above and below the screen: 22 columns from x = -32 to -32 + 32 * 21 = 640,
    // two points each, which makes 44.
    for (int i = 0; i <= 21; i++) {
        float x = -32.0f + 32.0f * i;
        sim.enemy_spawner[sim.enemy_spawners++] = {x, -32.0f};
        sim.enemy_spawner[sim.enemy_spawners++] = {x, 480.0f};
    }
    // The left and right sides add 17 rows from y = -32 to 480, or 34 points, so the table must
    // hold 78. The four corners appear in both loops and are listed twice.
    for (int i = 0; i <= 16; i++) {
        float y = -32.0f + 32.0f * i;
        sim.enemy_spawner[sim.enemy_spawners++] = {-32.0f, y};
        sim.enemy_spawner[sim.enemy_spawners++] = {640.0f, y};
    }

    sim_box_set(&sim.player.box, 8, 16);
    for (ENTITY &e : sim.enemy)
        sim_box_set(&e.box, 8, 16);
    for (ENTITY &e : sim.player_shot)
        sim_box_set(&e.box, 0, 16);
    for (ENTITY &e : sim.enemy_shot)
        sim_box_set(&e.box, 0, 16);
    for (ENTITY &e : sim.powerup)
        sim_box_set(&e.box, 0, 16);

    sim.player.x = PLAYER_START_X;
    sim.player.y = PLAYER_START_Y;
    sim.player.speed = PLAYER_SPEED;
    sim.player.active = true;

    // Eternal mode starts from these same level values, but game_level_logic then raises them in
    // place instead of loading further rows.
    game_load_level(&sim.level, 0);
    sim.multiplier = 1;
    sim.best_multiplier = 1;
    sim.lives = 3;
    sim.ready_time = GET_READY_TICKS;
    sim.game_state = GAME_STATE_PLAYING;
    sim.resume_state = GAME_STATE_PLAYING;
    sim.die_state = GAME_STATE_PLAYING;
}

/* ---- the level clock -------------------------------------------------- */

/* The banner and the sound of a new level. Story's last level (the
 * boss's) shows no number of its own: the orb's entrance has its banner. */
static void game_level_change(void)
{
    // Sent before the increment, so the event carries the number of the level just finished,
    // counted from 0.
    sim_emit(SIM_EVENT_LEVEL_CHANGED, sim.current_level, 0, 0.0f, 0.0f, 0.0f, 0.0f);
    sim.current_level++;
    int banner = SIM_BANNER_LEVEL;
    // current_level counts from 0 while the banner shows one more, so the twin weapon comes with
    // the banner for level 3 and the triple one with level 7.
    if (sim.current_level == 2) {
        sim.weapon++;
        banner = SIM_BANNER_LEVEL_TWIN;
        sim_sound(4, 1.0f);
    } else if (sim.current_level == 6) {
        sim.weapon++;
        banner = SIM_BANNER_LEVEL_TRIPLE;
        sim_sound(5, 1.0f);
    }
    if (sim.weapon > 2)
        sim.weapon = 2;
    // Outside eternal mode the tenth change ends here, after the event and the count but before
    // the banner and its sound.
    if (sim.game_mode != GAME_MODE_ETERNAL && sim.current_level >= 10)
        return;
    sim_banner(banner, sim.current_level + 1, BANNER_TICKS);
    sim_sound(0, 1.0f);
}

void game_level_logic(void)
{
    // sim_step raises state_ticks before calling, so t is at least 1 here. At 0 all the remainder
    // tests would hold and the level would change at once.
    int t = sim.state_ticks;
    if (sim.game_mode == GAME_MODE_ETERNAL) {
        // The values grow without a table: after 900 ticks the spawn rate has gone from 30 to 33,
        // the maximum speed from 2.0 to about 2.045, and the archdemon and fire rates from 0 to 1.
        if (t % 300 == 0) {
            sim.level.spawn_rate += 1;
            sim.level.max_speed += 0.015f;
        }
        if (t % 900 == 0) {
            sim.level.archdemon_rate += 1;
            sim.level.fire_rate += 1;
        }
        if (t % LEVEL_TICKS == 0)
            game_level_change();
        return;
    }
    // The change comes first because it moves current_level on, and the new row is then loaded by
    // that number. The limit stops the clock at level 10, the table's last row, whose spawn rate
    // is 0.
    if (t % LEVEL_TICKS == 0 && sim.current_level < 10) {
        game_level_change();
        game_load_level(&sim.level, sim.current_level);
    }
    // The boss waits until the remaining enemies are gone, which can be the very tick level 10
    // begins or much later. Setting the state to boss stops sim_step from calling this function,
    // so the entrance does not repeat on the next tick.
    if (sim.current_level == 10 && count_enemies() <= 0) {
        sim_emit(SIM_EVENT_BOSS_MUSIC, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f);
        enemy_spawn_dark_orb();
        sim_banner(SIM_BANNER_ORB, 0, ORB_ENTRANCE_TICKS);
        sim_shake(5.0f, ORB_ENTRANCE_TICKS);
        sim.game_state = GAME_STATE_BOSS;
    }
}

/* ---- touch sticks ----------------------------------------------------- */

/* Follows or releases an active stick's touch. */
static void touch_follow(TOUCH_STICK *stick)
{
    int m = stick->touch;
    // The slot number is checked before it is used as an index. A lifted touch leaves the stick
    // inactive for the rest of this tick; a new touch can be claimed on the next one.
    if (m >= 0 && m < SIM_TOUCHES && sim_input.touch_active[m]) {
        stick->cur_x = sim_input.touch_x[m];
        stick->cur_y = sim_input.touch_y[m];
    } else {
        stick->active = false;
    }
}

/* Claims the first free touch on the stick's half of the screen; its slot or -1. */
static int touch_claim(TOUCH_STICK *stick, int skip, bool left_half)
{
    for (int i = 0; i < SIM_TOUCHES; i++) {
        // skip is the slot held by the other stick, so one finger cannot drive both; -1 skips
        // nothing.
        if (i == skip || !sim_input.touch_active[i])
            continue;
        float x = sim_input.touch_x[i];
        // The middle belongs to the right half: x = 319.9 is left and x = 320 is right.
        if ((left_half && x < 320.0f) || (!left_half && x >= 320.0f)) {
            stick->touch = i;
            stick->active = true;
            // Start and current position begin equal, so a fresh stick has no deflection until the
            // finger moves.
            stick->start_x = stick->cur_x = x;
            stick->start_y = stick->cur_y = sim_input.touch_y[i];
            return i;
        }
    }
    return -1;
}

void read_touch_controls(void)
{
    int m;
    TOUCH_STICK *move = &sim.touch_stick[0];
    TOUCH_STICK *shoot = &sim.touch_stick[1];
    if (move->active) {
        // Remembered before following, so the shooting stick below cannot claim the moving finger,
        // even when that finger has crossed to the right half.
        m = move->touch;
        touch_follow(move);
    } else {
        // The moving stick is served first, so it must be told which touch an active shooting
        // stick already holds.
        int f = shoot->active ? shoot->touch : -1;
        m = touch_claim(move, f, true);
    }
    if (shoot->active)
        touch_follow(shoot);
    else
        touch_claim(shoot, m, false);
}

/* ---- one tick --------------------------------------------------------- */

static void sim_end(int how, int event)
{
    // The first ending wins; a later call neither changes the result nor sends a second event.
    if (sim.end != SIM_END_NONE)
        return;
    sim.end = how;
    sim_emit(event, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f);
}

static void game_ending_logic(void)
{
    ENTITY &player = sim.player;
    player.active = true;
    // counter is the stage of the flight: 0 heads for the middle column, 1 climbs out at the top,
    // and any other value spins the player down the screen.
    switch (player.counter) {
    case 0:
        player.x += player.vx;
        player.y += player.vy;
        // The window is 2 wide and a step is at most 2 long, so a ship approaching the column does
        // not jump over it. One starting at x = 310 already has 326 here and moves right, away
        // from the window, so it needs the branch below.
        if (player.x + 16.0f >= 319.0f && player.x + 16.0f <= 321.0f) {
            // 4.712389 is three quarters of a turn in radians, which points up because y grows
            // downward.
            player.angle = 4.712389f;
            player.vx = 0.0f;
            player.vy = -2.0f;
            player.counter = 1;
        } else if (player.y < -128.0f || player.x < -128.0f || player.x > 768.0f) {
            /* It flew past the middle column and away: end the flight as
             * if it had gone up the middle. */
            sim_sound(13, 1.0f);
            player.counter = 2;
            sim.flash_time = 30;
            sim.fade_time = 0;
        }
        break;
    case 1:
        player.x += player.vx;
        player.y += player.vy;
        if (player.y < -128.0f) {
            sim_sound(13, 1.0f);
            player.counter = 2;
            sim.flash_time = 30;
            sim.fade_time = 0;
        }
        break;
    default:
        // From just above y = -128 the fall at 8 per tick takes about 77 ticks to pass 480, where
        // the fade begins.
        player.angle += 0.2f;
        player.y += 8.0f;
        break;
    }
    if (player.y > 480.0f) {
        // Counts the ticks spent below the screen; on the 60th the game ends. The stages above
        // reset it to 0 when the fall starts.
        sim.fade_time++;
        if (sim.fade_time > 59)
            sim_end(SIM_END_ENDING, SIM_EVENT_ENDING);
    }
    // Runs on below zero after the flash is over, so a reader should test for a positive value and
    // not for nonzero.
    sim.flash_time--;
}

static void game_start_ending(void)
{
    ENTITY &player = sim.player;
    player.counter = 0;
    // The angle from the screen's centre to the player, plus half a turn, points from the player
    // to the centre. From (320, 440) it is a quarter turn plus a half, straight up, giving a
    // velocity of about (0, -2).
    double a = sim_atan2((double)player.y - 240.0, (double)player.x - 320.0) + M_PI;
    player.angle = (float)a;
    player.vx = 2.0f * sim_cosf(player.angle);
    player.vy = 2.0f * sim_sinf(player.angle);
    sim.game_state = GAME_STATE_ENDING;
}

// Shared by the dying and game over states. player_logic is left out, so shots, enemies and
// powerups go on while the player takes no part.
static void game_wait_logic(void)
{
    projectile_logic();
    enemy_logic();
    powerup_logic();
    // Keeps falling below zero while enemies remain, which is why the callers test for <= 0 and
    // not for equality.
    sim.death_time--;
}

void sim_step(const SIM_INPUT *input)
{
    // Events last for one step, so the caller must read them before the next one. Clearing comes
    // before the end test, so a finished game does not hand out its last events again.
    sim_outbox.count = 0;
    if (sim.end != SIM_END_NONE)
        return;
    // The rules read this copy, not the caller's object.
    sim_input = *input;
    // Counts paused ticks as well, unlike state_ticks, which moves only while playing with the
    // "Get ready" over.
    sim.ticks++;

    // The tick that opens the pause runs no rules at all. Escape during a pause must not enter
    // here, or resume_state would become the paused state itself and the game could not resume.
    if (sim_input.escape && sim.game_state != GAME_STATE_PAUSED) {
        sim.resume_state = sim.game_state;
        sim.game_state = GAME_STATE_PAUSED;
        sim_emit(SIM_EVENT_PAUSED, 0, 0, 0.0f, 0.0f, 0.0f, 0.0f);
        return;
    }
    if (sim.controller_type >= CONTROLLER_TYPE_TOUCH_SMALL)
        read_touch_controls();

    switch (sim.game_state) {
    case GAME_STATE_PLAYING: {
        /* During the "Get ready" nothing spawns and the level clock waits. */
        bool ready = sim.ready_time > 0;
        // ready keeps its value for the whole tick. When ready_time falls from 1 to 0, this tick
        // still spawns nothing and leaves the clock alone; both start on the next one.
        if (ready)
            sim.ready_time--;
        else
            enemy_spawn_logic();
        player_logic();
        enemy_logic();
        projectile_logic();
        powerup_logic();
        if (!ready) {
            // Raised before the level logic, so the first playing tick is number 1 and a level
            // changes after a full LEVEL_TICKS.
            sim.state_ticks++;
            game_level_logic();
        }
        break;
    }
    case GAME_STATE_DYING:
        game_wait_logic();
        // Both must hold: the delay has run out and the field is empty, so the player does not
        // return among old enemies.
        if (count_enemies() <= 0 && sim.death_time <= 0) {
            sim.player.x = PLAYER_START_X;
            sim.player.y = PLAYER_START_Y;
            sim.player.speed = PLAYER_SPEED;
            sim.player.active = true;
            sim.multiplier = 1;
            sim.ready_time = GET_READY_TICKS;
            // Returns to the state kept in die_state, which sim_reset sets to playing, rather than
            // to a fixed one.
            sim.game_state = sim.die_state;
        }
        break;
    case GAME_STATE_GAME_OVER:
        game_wait_logic();
        if (count_enemies() <= 0 && sim.death_time <= 0)
            sim_end(SIM_END_GAME_OVER, SIM_EVENT_GAME_OVER);
        break;
    case GAME_STATE_ENDING:
        // player_logic is not called, so input cannot disturb the flight that game_ending_logic
        // steers.
        projectile_logic();
        enemy_logic();
        powerup_logic();
        game_ending_logic();
        break;
    case GAME_STATE_PAUSED:
        // Compared for equality, so a value with both bits set would neither resume nor quit; the
        // decoder refuses such ticks as well.
        if (sim_input.menu_result == SIM_MENU_RESUMED)
            sim.game_state = sim.resume_state;
        else if (sim_input.menu_result == SIM_MENU_QUIT)
            sim_end(SIM_END_QUIT, SIM_EVENT_QUIT);
        // Escape closes the pause as it opened it. The game's rules run again from the following
        // tick.
        if (sim_input.escape)
            sim.game_state = sim.resume_state;
        break;
    case GAME_STATE_BOSS:
        // The countdown can run here too, after a life is lost, but there is no spawning and no
        // level clock in this state.
        if (sim.ready_time > 0)
            sim.ready_time--;
        player_logic();
        enemy_logic();
        projectile_logic();
        powerup_logic();
        // The fight lasts as long as enemy slot 0 is active, so the boss has to occupy that slot
        // and nothing else may clear it early.
        if (!sim.enemy[0].active)
            game_start_ending();
        break;
    }
}
