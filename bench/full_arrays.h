/*
 * full_arrays.h -- the rules' arrays filled and kept full for the
 * benchmarks that time a tick at its worst: every enemy, shot and spirit
 * slot in use, placed so that nothing moves far, nothing touches the
 * player and nothing runs out of life.
 */
#pragma once

#include "sim/sim.h"

#include <cmath>

inline void bench_fill_rules(void)
{
    sim.player.x = 304;
    sim.player.y = 224;
    sim.player.active = true;
    sim_box_move(&sim.player.box, 304, 224);
    for (int i = 0; i < ENEMIES; i++) {
        ENTITY *e = &sim.enemy[i];
        float a = (float)(i * 2.0 * M_PI / ENEMIES);
        e->type = i % 8 ? ENEMY_DEMON : ENEMY_ARCHDEMON;
        e->x = 304 + std::cos(a) * (150 + i % 5 * 10);
        e->y = 224 + std::sin(a) * (150 + i % 5 * 10);
        e->speed = 0.0001f;
        e->counter = 1000000;
        e->tick = i;
        e->active = true;
    }
    for (int i = 0; i < PLAYER_SHOTS; i++) {
        ENTITY *s = &sim.player_shot[i];
        s->x = 280 + i % 16 * 5;
        s->y = 150 + i / 16 * 2;
        s->vx = s->vy = 0;
        s->active = true;
    }
    for (int i = 0; i < ENEMY_SHOTS; i++) {
        ENTITY *s = &sim.enemy_shot[i];
        s->x = 20 + i % 16 * 30;
        s->y = 440 - i / 16;
        s->vx = s->vy = 0;
        s->counter = 0;
        s->active = true;
    }
    for (int i = 0; i < POWERUPS; i++) {
        ENTITY *p = &sim.powerup[i];
        p->type = 0;
        p->x = 20 + i * 9;
        p->y = 20;
        p->vx = p->vy = 0;
        p->counter = 1000000;
        p->active = true;
    }
    sim.game_state = GAME_STATE_PLAYING;
    sim.ready_time = 0;  /* the whole tick runs, not the "Get ready" */
    sim.state_ticks = 1; /* far from a level change, which loads a picture */
    sim.lives = 3;
}
