/*
 * projectile.cpp -- the shots of both sides: movement, the player's shots
 * hitting demons, archdemons, the dark orb and its shields (where points
 * are scored), enemy shots hitting the player, and the orb's bouncing
 * shots.
 */
#include "sim/sim.h"

#include <cmath>

/* A demon or archdemon destroyed by a shot. */
static void projectile_kill(ENTITY *e, int particles, int points)
{
    e->active = false;
    sim_burst(particles, e->x, e->y);
    int p = points * sim.multiplier;
    sim.score += p;
    sim_text(SIM_TEXT_POINTS, p, e->x + 16.0f, e->y, 30);
    generate_powerup(0, e->x + 8.0f, e->y + 8.0f, e->vx * 0.5f, e->vy * 0.5f);
    sim_sound_at(9, 1.0f, e->x, e->y);
}

/* The orb's end: the points as a banner, a white flash, a long shake and
 * a ring of bright sparks round its burst. */
static void projectile_orb_dies(ENTITY *orb, int points)
{
    sim_banner(SIM_BANNER_ORB_DESTROYED, points, BANNER_TICKS);
    sim.flash_time = 30;
    sim_shake(14.0f, 90);
    for (int i = 0; i < 48; i++) {
        float a = (float)(i * M_PI / 24.0);
        sim_particle(i % 2 ? 11 : 2, orb->x + 32.0f, orb->y + 32.0f, a, i % 2 ? 5.0f : 3.0f,
                          45);
    }
}

static void projectile_orb_hit(ENTITY *orb)
{
    if (orb->value <= 0 || orb->tick < ORB_ENTRANCE_TICKS)
        return;
    orb->value--;
    orb->counter = 30;
    if (orb->value > 0)
        return;
    sim_sound(12, 1.0f);
    orb->active = false;
    sim_burst(9, orb->x, orb->y);
    int p = 10000 * sim.multiplier;
    sim.score += p;
    sim_text(SIM_TEXT_POINTS, p, orb->x + 32.0f, orb->y, 30);
    projectile_orb_dies(orb, p);
    for (int i = 1; i <= ORB_SHIELDS; i++) {
        if (!sim.enemy[i].active)
            continue;
        sim.enemy[i].active = false;
        sim_burst(10, sim.enemy[i].x, sim.enemy[i].y);
    }
    for (int i = 0; i < ENEMY_SHOTS; i++)
        sim.enemy_shot[i].active = false;
}

static void projectile_player_shot(ENTITY *shot)
{
    shot->x += shot->vx;
    shot->y += shot->vy;
    sim_box_move(&shot->box, shot->x, shot->y);
    /* The test goes on after the shot is spent: one shot can hit several
     * enemies on the same tick. */
    for (int j = 0; j < ENEMIES; j++) {
        ENTITY *e = &sim.enemy[j];
        if (!e->active || !sim_box_overlap(&shot->box, &e->box))
            continue;
        switch (e->type) {
        case ENEMY_DEMON:
            shot->active = false;
            projectile_kill(e, 4, 25);
            break;
        case ENEMY_ARCHDEMON:
            shot->active = false;
            projectile_kill(e, 6, 100);
            break;
        case ENEMY_DARK_ORB:
            shot->active = false;
            projectile_orb_hit(e);
            break;
        case ENEMY_ORB_SHIELD:
            if (e->counter != 0) {
                e->counter--;
            } else {
                e->counter = 30;
                shot->active = false;
            }
            break;
        default:
            break;
        }
    }
    if (shot->x < -16.0f || shot->x > 640.0f || shot->y < -16.0f || shot->y > 480.0f)
        shot->active = false;
    shot->tick++;
}

static void projectile_enemy_shot(ENTITY *shot)
{
    shot->x += shot->vx;
    shot->y += shot->vy;
    sim_box_move(&shot->box, shot->x, shot->y);
    if (sim.player.active && sim_box_overlap(&shot->box, &sim.player.box)) {
        shot->active = false;
        player_lose_life();
    }
    if (shot->counter != 0 && shot->value > 0) {
        if (shot->x < 0.0f || shot->x >= 624.0f) {
            shot->value--;
            shot->vx = -shot->vx;
        }
        if (shot->y < 0.0f || shot->y >= 464.0f) {
            shot->value--;
            shot->vy = -shot->vy;
        }
    } else if (shot->x < -16.0f || shot->x > 640.0f || shot->y < -16.0f || shot->y > 480.0f) {
        shot->active = false;
    }
    shot->tick++;
}

void projectile_logic(void)
{
    for (int i = 0; i < PLAYER_SHOTS; i++) {
        if (sim.player_shot[i].active)
            projectile_player_shot(&sim.player_shot[i]);
    }
    for (int i = 0; i < ENEMY_SHOTS; i++) {
        if (sim.enemy_shot[i].active)
            projectile_enemy_shot(&sim.enemy_shot[i]);
    }
}

