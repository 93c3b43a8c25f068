/*
 * enemy.cpp -- enemies: spawning at the entry points around the screen,
 * each announced by a warning mark first, demons and archdemons chasing
 * the player (and drifting away once it is dead), archdemons firing, the
 * dark orb's entrance and its two rings of shields, the count the game's
 * waits rely on, and drawing.
 */
#include "game/nargol.h"

#include <cmath>

ENEMY_WARNING enemy_warning[ENEMY_WARNINGS];

/* Direction from an enemy's corner to the player's, as the steering sees it. */
static float enemy_heading(const ENTITY *e)
{
    float a = (float)atan2(e->y - player.y, e->x - player.x);
    return (float)(a + M_PI);
}

static void enemy_steer(ENTITY *e)
{
    float a = enemy_heading(e);
    e->angle = a;
    e->vx = cosf(a) * e->speed;
    e->vy = sinf(a) * e->speed;
}

static ENTITY *enemy_free_slot(void)
{
    for (int i = 0; i < ENEMIES; i++) {
        if (!enemy[i].active)
            return &enemy[i];
    }
    return nullptr;
}

/* A warning comes due: the enemy enters with what was drawn for it. A new
 * enemy starts with the velocity its steering gives it now. Enemies are
 * moved in slot order after spawning, so one that comes on the tick the
 * player dies (killed by an enemy in a lower slot) is never steered; with
 * this it still drifts away instead of standing at its entry point and
 * holding up the respawn for ever. */
static void enemy_enter(const ENEMY_WARNING *w)
{
    ENTITY *e = enemy_free_slot();
    if (!e)
        return;
    e->x = w->x;
    e->y = w->y;
    e->type = w->type;
    if (w->type == ENEMY_ARCHDEMON)
        e->counter = 60;
    e->active = true;
    e->speed = w->speed;
    if (player.active)
        enemy_steer(e);
}

/* Draws an enemy's entry point and speed now and announces it; with every
 * enemy slot or warning in use nothing is drawn or announced. */
static void enemy_announce(int type, float speed_scale)
{
    if (!enemy_free_slot())
        return;
    ENEMY_WARNING *w = nullptr;
    for (int i = 0; i < ENEMY_WARNINGS && !w; i++) {
        if (!enemy_warning[i].active)
            w = &enemy_warning[i];
    }
    if (!w)
        return;
    int k = game_rand() % enemy_spawners;
    double d = kaf_drand(&rng_state);
    float speed = (float)(d * (level.max_speed - 2.0f) + 2.0f) * speed_scale;
    w->x = enemy_spawner[k].x;
    w->y = enemy_spawner[k].y;
    w->type = type;
    w->speed = type == ENEMY_ARCHDEMON ? speed * 0.5f : speed;
    w->time = ENEMY_WARNING_TICKS;
    w->active = true;
}

/* A spawn chance (on the spawner's scale) with Eternal's warm-up applied. */
static int enemy_rate(int rate)
{
    int t = state_ticks;
    if (game_mode != GAME_MODE_ETERNAL || t >= ETERNAL_WARM_UP_TICKS || t < 0)
        return rate;
    return (int)((long long)rate * (2 * ETERNAL_WARM_UP_TICKS + 3 * t) /
                 (5 * ETERNAL_WARM_UP_TICKS));
}

static void enemy_spawn(int n, float speed_scale)
{
    for (int i = 0; i < ENEMY_WARNINGS; i++) {
        ENEMY_WARNING *w = &enemy_warning[i];
        if (w->active && --w->time <= 0) {
            w->active = false;
            enemy_enter(w);
        }
    }
    if (enemy_spawners <= 0)
        return;
    if (game_rand() % n < enemy_rate(level.spawn_rate))
        enemy_announce(ENEMY_DEMON, speed_scale);
    if (game_rand() % n < enemy_rate(level.archdemon_rate))
        enemy_announce(ENEMY_ARCHDEMON, speed_scale);
}

void enemy_spawn_logic_normal(void)
{
    enemy_spawn(1000, 1.0f);
}

void enemy_spawn_logic_easy(void)
{
    enemy_spawn(3000, EASY_SPEED);
}

void enemy_clear_warnings(void)
{
    for (ENEMY_WARNING &w : enemy_warning)
        w.active = false;
}

static void enemy_shield_ring(ENTITY *orb, int first, float direction, float radius);

static void enemy_new_box(ENTITY *e, float offset, float size)
{
    kaf_destroy_collision_object(e->object);
    e->object = kaf_create_collision_object(offset, offset, size, size, 32, 32, 0);
}

void enemy_spawn_dark_orb(void)
{
    ENTITY *orb = &enemy[0];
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
    kaf_move_collision_object_xy(orb->object, orb->x, orb->y);
    for (int i = 1; i <= ORB_SHIELDS; i++) {
        enemy[i].type = ENEMY_ORB_SHIELD;
        enemy[i].active = true;
        enemy[i].counter = 0;
        enemy_new_box(&enemy[i], 0, 16);
    }
    enemy_shield_ring(orb, 0, 1.0f, 96.0f);
    enemy_shield_ring(orb, 16, -1.0f, 128.0f);
}

void enemy_fire_shot(float x, float y, float angle, int bounce)
{
    for (int i = 0; i < ENEMY_SHOTS; i++) {
        ENTITY *shot = &enemy_shot[i];
        if (shot->active)
            continue;
        game_play_sample(11, 1.0f, kaf_get_sound_position(player.x, player.y, x, y));
        shot->x = x;
        shot->y = y;
        shot->angle = angle;
        shot->vx = cosf(angle) * 6.0f;
        shot->vy = sinf(angle) * 6.0f;
        shot->value = 3;
        shot->counter = bounce;
        for (int j = 0; j < 2; j++) {
            int r = game_rand();
            double d1 = kaf_drand(&rng_state);
            double d2 = kaf_drand(&rng_state);
            generate_particle(1, x + 4.0f, y + 4.0f, (float)(angle + d2 * 0.5 - 0.25),
                              (float)(d1 * 0.5 + 8.0), r % 10 + 10);
        }
        shot->active = true;
        return;
    }
}

/* Steering and movement of a demon or an archdemon (steps 1 and 2). */
static void enemy_chase(ENTITY *e)
{
    if (player.active) {
        enemy_steer(e);
    } else {
        e->vx *= 1.01f;
        e->vy *= 1.01f;
    }
    e->x += e->vx;
    e->y += e->vy;
    kaf_move_collision_object_xy(e->object, e->x, e->y);
}

static bool enemy_touches_player(const ENTITY *e)
{
    return player.active && kaf_check_object_collision(e->object, player.object);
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
    if (player.active) {
        if (enemy_touches_player(e)) {
            player_lose_life();
            e->active = false;
        }
        if (e->counter > 0) {
            e->counter--;
        } else if (player.active && game_rand() % 1000 < level.fire_rate) {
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
        ENTITY *s = &enemy[1 + j];
        if (s->counter > 0)
            s->counter--;
        float a = (float)((direction * orb->tick / 240.0) * M_PI * 2.0 + j * M_PI / 8.0);
        s->angle = a;
        s->x = (float)(orb->x + 32.0f + cos(a) * radius - 8.0);
        s->y = (float)(orb->y + 32.0f + sin(a) * radius - 8.0);
        kaf_move_collision_object_xy(s->object, s->x, s->y);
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
    kaf_move_collision_object_xy(orb->object, orb->x, orb->y);
    if (orb->counter > 0)
        orb->counter--;
    int period = game_mode == GAME_MODE_STORY ? 60 : 90;
    if (orb->tick % period == 0 && player.active && !entering && ready_time <= 0) {
        float a = (float)(atan2((orb->y + 32.0f) - (player.y + 16.0f),
                                (orb->x + 32.0f) - (player.x + 16.0f)) + M_PI);
        enemy_fire_shot(orb->x + 24.0f, orb->y + 24.0f, a, 1);
    }
    enemy_shield_ring(orb, 0, 1.0f, 96.0f);
    enemy_shield_ring(orb, 16, -1.0f, 128.0f);
}

void enemy_logic(void)
{
    for (int i = 0; i < ENEMIES; i++) {
        ENTITY *e = &enemy[i];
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
    if (enemy[0].type == ENEMY_DARK_ORB) {
        for (int i = 0; i < ENEMY_SHOTS; i++)
            n += enemy_shot[i].active ? 1 : 0;
        return n;
    }
    for (const ENEMY_WARNING &w : enemy_warning)
        n += w.active ? 1 : 0;
    for (int i = 0; i < ENEMIES; i++)
        n += enemy[i].active ? 1 : 0;
    return n;
}

/* How far the orb has taken shape, 0 to 1. */
static float enemy_entrance(const ENTITY *orb)
{
    if (orb->type != ENEMY_DARK_ORB || orb->tick >= ORB_ENTRANCE_TICKS)
        return 1.0f;
    return orb->tick > 0 ? (float)orb->tick / ORB_ENTRANCE_TICKS : 0.0f;
}

/* A blinking mark on the edge of the field where each announced enemy
 * will come in, brighter as it comes due. */
void enemy_render_warnings(void)
{
    ALLEGRO_BITMAP *mark = bitmap[GAME_WARNING_BITMAP];
    if (!mark)
        return;
    float w = (float)al_get_bitmap_width(mark), h = (float)al_get_bitmap_height(mark);
    for (const ENEMY_WARNING &warning : enemy_warning) {
        if (!warning.active || (warning.time / 5) % 2 == 1)
            continue;
        float x = fminf(fmaxf(warning.x + 16.0f, w * 0.5f + 2.0f), 640.0f - w * 0.5f - 2.0f);
        float y = fminf(fmaxf(warning.y + 16.0f, h * 0.5f + 2.0f), 480.0f - h * 0.5f - 2.0f);
        float a = 1.0f - 0.5f * warning.time / ENEMY_WARNING_TICKS;
        al_draw_tinted_bitmap(mark, al_map_rgba_f(a, a, a, a), x - w * 0.5f, y - h * 0.5f, 0);
    }
}

void enemy_render_shadow(void)
{
    ALLEGRO_COLOR shadow = al_map_rgba_f(0, 0, 0, 0.5f);
    for (int i = 0; i < ENEMIES; i++) {
        ENTITY *e = &enemy[i];
        if (!e->active)
            continue;
        if (e->type == ENEMY_DEMON || e->type == ENEMY_ARCHDEMON) {
            KAF_ANIMATION *a = animation[e->type == ENEMY_DEMON ? 1 : 2];
            if (a)
                kaf_draw_rotated_animation(a, shadow, e->tick, 16, 16, e->x + 16 + 4, e->y + 16 + 4,
                                           0, e->angle, 0);
        } else if (e->type == ENEMY_DARK_ORB && animation[12]) {
            float a = 0.5f * enemy_entrance(e);
            kaf_draw_animation(animation[12], al_map_rgba_f(0, 0, 0, a), e->tick, e->x + 4, e->y + 4,
                               0, 0);
        }
    }
}

void enemy_render(void)
{
    for (int i = 0; i < ENEMIES; i++) {
        ENTITY *e = &enemy[i];
        if (!e->active)
            continue;
        if (e->type == ENEMY_DEMON || e->type == ENEMY_ARCHDEMON) {
            KAF_ANIMATION *a = animation[e->type == ENEMY_DEMON ? 1 : 2];
            if (a)
                kaf_draw_rotated_animation(a, al_map_rgba_f(1, 1, 1, 1), e->tick, 16, 16, e->x + 16,
                                           e->y + 16, 0, e->angle, 0);
        } else if (e->type == ENEMY_DARK_ORB && animation[12]) {
            float a = enemy_entrance(e);
            kaf_draw_animation(animation[12], al_map_rgba_f(e->counter / 30.0f * a, 0, 0, a), e->tick,
                               e->x, e->y, 0, 0);
        } else if (e->type == ENEMY_ORB_SHIELD && animation[13]) {
            float a = (e->counter > 0 ? 0.5f : 1.0f) * enemy_entrance(&enemy[0]);
            kaf_draw_rotated_animation(animation[13], al_map_rgba_f(a, a, a, a), e->tick, 8, 8,
                                       e->x + 12, e->y + 12, 0, e->angle, 0);
        }
    }
}
