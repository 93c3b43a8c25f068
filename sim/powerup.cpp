/*
 * powerup.cpp -- spirits, the one kind of power-up: dropped by destroyed
 * demons and archdemons, drifting for two seconds, collected by touch for
 * points and towards the score multiplier.
 */
#include "sim/sim.h"

#include <cmath>

// Keeps the spirits in a fixed pool of slots, and one that finds no free slot is not dropped at
// all. projectile_kill creates them with half the enemy's velocity; powerup_logic then ages, moves
// and touch-tests each one, and powerup_collect pays out and frees the slot.
void generate_powerup(int type, float x, float y, float vx, float vy)
{
    ENTITY *p = sim_free_slot(sim.powerup, POWERUPS);
    if (!p)
        return;
    p->x = x;
    p->type = type;
    p->counter = SPIRIT_LIFE;
    p->active = true;
    p->y = y;
    p->vx = vx;
    p->vy = vy;
}

static void powerup_collect(ENTITY *p)
{
    sim_sound(6, 1.0f);
    sim_emit(SIM_EVENT_SPARKLE, 8, 0, p->x, p->y, 0.0f, 0.0f);
    // Paid at the multiplier held before this spirit can raise it: the tenth spirit at multiplier
    // 2 scores 20, and the next one 30.
    int points = 10 * sim.multiplier;
    sim.score += points;
    sim_text(SIM_TEXT_POINTS, points, sim.player.x + 16.0f, sim.player.y, 30);
    sim.multiplier_tick++;
    if (sim.multiplier_tick > 9) {
        if (sim.multiplier <= 9) {
            sim_sound(10, 1.0f);
            sim.multiplier++;
            if (sim.multiplier > sim.best_multiplier)
                sim.best_multiplier = sim.multiplier;
            if (sim.multiplier >= 10) {
                sim_sound(3, 1.0f);
                sim_text(SIM_TEXT_MAX, sim.multiplier, sim.player.x + 16.0f, sim.player.y - 16.0f, 30);
            } else {
                sim_text(SIM_TEXT_MULTIPLIER, sim.multiplier, sim.player.x + 16.0f, sim.player.y - 16.0f, 30);
            }
        }
        // Also reset at the top multiplier of 10, where the count goes on but raises nothing.
        sim.multiplier_tick = 0;
    }
    p->active = false;
}

void powerup_logic(void)
{
    for (int i = 0; i < POWERUPS; i++) {
        ENTITY *p = &sim.powerup[i];
        if (!p->active || p->type != 0)
            continue;
        p->counter--;
        p->x += p->vx;
        p->y += p->vy;
        // Expiry is tested before touch, so a spirit cannot be collected on its last tick.
        if (p->counter <= 0) {
            p->active = false;
        } else {
            sim_box_move(&p->box, p->x, p->y);
            if (sim.player.active && sim_box_overlap(&p->box, &sim.player.box))
                powerup_collect(p);
        }
        p->tick++;
    }
}

