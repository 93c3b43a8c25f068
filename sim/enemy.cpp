/*
 * enemy.cpp -- enemies: spawning at the entry points around the screen,
 * each announced by a warning mark first, demons and archdemons chasing
 * the player (and drifting away once it is dead), archdemons firing, the
 * dark orb's entrance and its two rings of shields, and the count the
 * game's waits rely on.
 */
#include "sim/sim.h"

#include <cmath>

/* Direction from an enemy's corner to the player's, as the steering sees it. */
static float enemy_heading(const ENTITY *e)
{
    float a = (float)sim_atan2(e->y - sim.player.y, e->x - sim.player.x);
    return (float)(a + M_PI);
}

static void enemy_steer(ENTITY *e)
{
    float a = enemy_heading(e);
    e->angle = a;
    e->vx = sim_cosf(a) * e->speed;
    e->vy = sim_sinf(a) * e->speed;
}

/* A warning comes due: the enemy enters with what was drawn for it. A new
 * enemy starts with the velocity its steering gives it now. Enemies are
 * moved in slot order after spawning, so one that comes on the tick the
 * player dies (killed by an enemy in a lower slot) is never steered; with
 * this it still drifts away instead of standing at its entry point and
 * holding up the respawn for ever. */
static void enemy_enter(const ENEMY_WARNING *w)
{
    ENTITY *e = sim_free_slot(sim.enemy, ENEMIES);
    if (!e)
        return;
    e->x = w->x;
    e->y = w->y;
    e->type = w->type;
    if (w->type == ENEMY_ARCHDEMON)
        e->counter = 60;
    e->active = true;
    e->speed = w->speed;
    if (sim.player.active)
        enemy_steer(e);
}

/* Draws an enemy's entry point and speed now and announces it; with every
 * enemy slot or warning in use nothing is drawn or announced. */
static void enemy_announce(int type, float speed_scale)
{
    if (!sim_free_slot(sim.enemy, ENEMIES))
        return;
    ENEMY_WARNING *w = nullptr;
    for (int i = 0; i < ENEMY_WARNINGS && !w; i++) {
        if (!sim.enemy_warning[i].active)
            w = &sim.enemy_warning[i];
    }
    if (!w)
        return;
    int k = sim_rand() % sim.enemy_spawners;
    double d = sim_drand();
    float speed = (float)(d * (sim.level.max_speed - 2.0f) + 2.0f) * speed_scale;
    w->x = sim.enemy_spawner[k].x;
    w->y = sim.enemy_spawner[k].y;
    w->type = type;
    w->speed = type == ENEMY_ARCHDEMON ? speed * 0.5f : speed;
    w->time = ENEMY_WARNING_TICKS;
    w->active = true;
}

/* A spawn chance (on the spawner's scale) with Eternal's warm-up applied. */
static int enemy_rate(int rate)
{
    int t = sim.state_ticks;
    if (sim.game_mode != GAME_MODE_ETERNAL || t >= ETERNAL_WARM_UP_TICKS || t < 0)
        return rate;
    return (int)((long long)rate * (2 * ETERNAL_WARM_UP_TICKS + 3 * t) /
                 (5 * ETERNAL_WARM_UP_TICKS));
}

static void enemy_spawn(int n, float speed_scale)
{
    for (int i = 0; i < ENEMY_WARNINGS; i++) {
        ENEMY_WARNING *w = &sim.enemy_warning[i];
        if (w->active && --w->time <= 0) {
            w->active = false;
            enemy_enter(w);
        }
    }
    if (sim.enemy_spawners <= 0)
        return;
    if (sim_rand() % n < enemy_rate(sim.level.spawn_rate))
        enemy_announce(ENEMY_DEMON, speed_scale);
    if (sim_rand() % n < enemy_rate(sim.level.archdemon_rate))
        enemy_announce(ENEMY_ARCHDEMON, speed_scale);
}

void enemy_spawn_logic(void)
{
    if (sim.spawner == SIM_SPAWNER_NORMAL)
        enemy_spawn(1000, 1.0f);
    else if (sim.spawner == SIM_SPAWNER_EASY)
        enemy_spawn(3000, EASY_SPEED);
}

void enemy_clear_warnings(void)
{
    for (ENEMY_WARNING &w : sim.enemy_warning)
        w.active = false;
}

static void enemy_shield_ring(ENTITY *orb, int first, float direction, float radius);

static void enemy_new_box(ENTITY *e, float offset, float size)
{
    sim_box_set(&e->box, offset, size);
}

void enemy_spawn_dark_orb(void)
{
    ENTITY *orb = &sim.enemy[0];
    orb->type = ENEMY_DARK_ORB;
    orb->x = 288.0f;
    orb->y = ORB_REST_Y;
    orb->z = 0.0f;
    orb->vx = -1.5f;
    orb->angle = -1.0f;
    orb->counter = 0;
    orb->value = ORB_HIT_POINTS;
    orb->tick = 0;
    orb->active = true;
    enemy_new_box(orb, 12, 40);
    sim_box_move(&orb->box, orb->x, orb->y);
    for (int i = 1; i <= ORB_SHIELDS; i++) {
        sim.enemy[i].type = ENEMY_ORB_SHIELD;
        sim.enemy[i].active = true;
        sim.enemy[i].counter = 0;
        enemy_new_box(&sim.enemy[i], 0, 16);
    }
    enemy_shield_ring(orb, 0, 1.0f, 96.0f);
    enemy_shield_ring(orb, 16, -1.0f, 128.0f);
}

void enemy_fire_shot(float x, float y, float angle, int bounce)
{
    ENTITY *shot = sim_free_slot(sim.enemy_shot, ENEMY_SHOTS);
    if (!shot)
        return;
    sim_sound_at(11, 1.0f, x, y);
    shot->x = x;
    shot->y = y;
    shot->angle = angle;
    shot->vx = sim_cosf(angle) * 6.0f;
    shot->vy = sim_sinf(angle) * 6.0f;
    shot->value = 3;
    shot->counter = bounce;
    sim_emit(SIM_EVENT_MUZZLE, 1, 0, x + 4.0f, y + 4.0f, angle, 8.0f);
    shot->active = true;
}

/* Steering and movement of a demon or an archdemon (steps 1 and 2). */
static void enemy_chase(ENTITY *e)
{
    if (sim.player.active) {
        enemy_steer(e);
    } else {
        e->vx *= 1.01f;
        e->vy *= 1.01f;
    }
    e->x += e->vx;
    e->y += e->vy;
    sim_box_move(&e->box, e->x, e->y);
}

static bool enemy_touches_player(const ENTITY *e)
{
    return sim.player.active && sim_box_overlap(&e->box, &sim.player.box);
}

static void enemy_bounds(ENTITY *e)
{
    if (e->x < -34.0f || e->x > 642.0f || e->y < -34.0f || e->y > 482.0f)
        e->active = false;
}

static void enemy_demon_logic(ENTITY *e)
{
    enemy_chase(e);
    if (enemy_touches_player(e)) {
        player_lose_life();
        e->active = false;
    }
    enemy_bounds(e);
}

static void enemy_archdemon_logic(ENTITY *e)
{
    enemy_chase(e);
    if (sim.player.active) {
        if (enemy_touches_player(e)) {
            player_lose_life();
            e->active = false;
        }
        if (e->counter > 0) {
            e->counter--;
        } else if (sim.player.active && sim_rand() % 1000 < sim.level.fire_rate) {
            enemy_fire_shot(e->x + 8.0f, e->y + 8.0f, e->angle, 0);
            e->counter = 60;
        }
    } else if (e->counter > 0) {
        e->counter--;
    }
    enemy_bounds(e);
}

/* While the orb takes shape its shields grow out from it and harm no one. */
static void enemy_shield_ring(ENTITY *orb, int first, float direction, float radius)
{
    bool entering = orb->tick < ORB_ENTRANCE_TICKS;
    if (entering)
        radius *= (float)orb->tick / ORB_ENTRANCE_TICKS;
    for (int j = first; j < first + 16; j++) {
        ENTITY *s = &sim.enemy[1 + j];
        if (s->counter > 0)
            s->counter--;
        float a = (float)((direction * orb->tick / 240.0) * M_PI * 2.0 + j * M_PI / 8.0);
        s->angle = a;
        s->x = (float)(orb->x + 32.0f + sim_cos((double)a) * radius - 8.0);
        s->y = (float)(orb->y + 32.0f + sim_sin((double)a) * radius - 8.0);
        sim_box_move(&s->box, s->x, s->y);
        if (!entering && s->counter == 0 && enemy_touches_player(s)) {
            player_lose_life();
            s->counter = 30;
        }
    }
}

static void enemy_orb_logic(ENTITY *orb)
{
    bool entering = orb->tick < ORB_ENTRANCE_TICKS;
    if (entering) {
        /* Takes shape where it will sway. */
    } else if (orb->angle < 0.0f) {
        orb->vx -= 0.1f;
        if (orb->vx < -4.0f)
            orb->vx = -4.0f;
        orb->x += orb->vx;
        if (orb->x < 240.0f)
            orb->angle = -orb->angle;
    } else {
        orb->vx += 0.1f;
        if (orb->vx > 4.0f)
            orb->vx = 4.0f;
        orb->x += orb->vx;
        if (orb->x > 336.0f)
            orb->angle = -orb->angle;
    }
    sim_box_move(&orb->box, orb->x, orb->y);
    if (orb->counter > 0)
        orb->counter--;
    int period = sim.game_mode == GAME_MODE_STORY ? 60 : 90;
    if (orb->tick % period == 0 && sim.player.active && !entering && sim.ready_time <= 0) {
        float a = (float)(sim_atan2((orb->y + 32.0f) - (sim.player.y + 16.0f),
                                (orb->x + 32.0f) - (sim.player.x + 16.0f)) + M_PI);
        enemy_fire_shot(orb->x + 24.0f, orb->y + 24.0f, a, 1);
    }
    enemy_shield_ring(orb, 0, 1.0f, 96.0f);
    enemy_shield_ring(orb, 16, -1.0f, 128.0f);
}

void enemy_logic(void)
{
    for (int i = 0; i < ENEMIES; i++) {
        ENTITY *e = &sim.enemy[i];
        if (!e->active)
            continue;
        switch (e->type) {
        case ENEMY_DEMON:
            enemy_demon_logic(e);
            break;
        case ENEMY_ARCHDEMON:
            enemy_archdemon_logic(e);
            break;
        case ENEMY_DARK_ORB:
            enemy_orb_logic(e);
            break;
        default:
            break;
        }
        e->tick++;
    }
}

int count_enemies(void)
{
    int n = 0;
    if (sim.enemy[0].type == ENEMY_DARK_ORB) {
        for (int i = 0; i < ENEMY_SHOTS; i++)
            n += sim.enemy_shot[i].active ? 1 : 0;
        return n;
    }
    for (const ENEMY_WARNING &w : sim.enemy_warning)
        n += w.active ? 1 : 0;
    for (int i = 0; i < ENEMIES; i++)
        n += sim.enemy[i].active ? 1 : 0;
    return n;
}

