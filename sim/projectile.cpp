/*
 * projectile.cpp -- the shots of both sides: movement, the player's shots
 * hitting demons, archdemons, the dark orb and its shields (where points
 * are scored), enemy shots hitting the player, and the orb's bouncing
 * shots.
 */
#include "sim/sim.h"

#include <cmath>
#include <cstring>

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

/* ---- which enemies a shot may touch ------------------------------------ */

/* Every shot was once tested against every enemy slot: 256 x 256 box tests
 * a tick with the arrays full. Enemies do not move while the shots do, so
 * their boxes are sorted into a grid of 32-pixel cells once per tick, and
 * a shot is tested only against the enemies in the cells its box covers,
 * in slot order, which gives the very same hits in the very same order.
 * Positions beyond the grid fall into its edge cells (both for enemies and
 * shots, so boxes that overlap still share a cell); a position that is not
 * a finite number is tested the old way. */

#define GRID_CELL 32.0f
#define GRID_LEFT -96.0f
#define GRID_TOP -96.0f
#define GRID_COLUMNS 26          /* -96 to 736 */
#define GRID_ROWS 22             /* -96 to 608 */
#define GRID_CELLS (GRID_COLUMNS * GRID_ROWS)
#define GRID_ENTRIES (ENEMIES * 9) /* an enemy's box covers at most 3 x 3 cells */

struct PROJECTILE_GRID {
    int first[GRID_CELLS + 1];    /* cell c's enemies: entry[first[c]] to entry[first[c + 1] - 1] */
    int16_t entry[GRID_ENTRIES];  /* enemy slots, rising within a cell */
    int16_t loose[ENEMIES];       /* enemies whose box is not at a finite position */
    int loose_count;
};

static PROJECTILE_GRID grid;
bool projectile_grid = true;

static int grid_cell_of(float v, float origin, int cells)
{
    float c = (v - origin) / GRID_CELL;
    if (c < 0.0f)
        return 0;
    if (c >= (float)(cells - 1))
        return cells - 1;
    return (int)c;
}

/* The cells a box covers: columns c0..c1, rows r0..r1. False when its
 * position is not a finite number. */
static bool grid_span(const SIM_BOX *b, int *c0, int *c1, int *r0, int *r1)
{
    if (!std::isfinite(b->x) || !std::isfinite(b->y))
        return false;
    *c0 = grid_cell_of(b->x + b->lo, GRID_LEFT, GRID_COLUMNS);
    *c1 = grid_cell_of(b->x + b->hi, GRID_LEFT, GRID_COLUMNS);
    *r0 = grid_cell_of(b->y + b->lo, GRID_TOP, GRID_ROWS);
    *r1 = grid_cell_of(b->y + b->hi, GRID_TOP, GRID_ROWS);
    return *c0 <= *c1 && *r0 <= *r1 && (*c1 - *c0) <= 2 && (*r1 - *r0) <= 2;
}

static void projectile_build_grid(void)
{
    static int count[GRID_CELLS];
    memset(count, 0, sizeof count);
    grid.loose_count = 0;
    int c0, c1, r0, r1;
    for (int j = 0; j < ENEMIES; j++) {
        const ENTITY *e = &sim.enemy[j];
        if (!e->active)
            continue;
        if (!grid_span(&e->box, &c0, &c1, &r0, &r1)) {
            grid.loose[grid.loose_count++] = (int16_t)j;
            continue;
        }
        for (int r = r0; r <= r1; r++)
            for (int c = c0; c <= c1; c++)
                count[r * GRID_COLUMNS + c]++;
    }
    grid.first[0] = 0;
    for (int c = 0; c < GRID_CELLS; c++)
        grid.first[c + 1] = grid.first[c] + count[c];
    memset(count, 0, sizeof count);
    for (int j = 0; j < ENEMIES; j++) {
        const ENTITY *e = &sim.enemy[j];
        if (!e->active || !grid_span(&e->box, &c0, &c1, &r0, &r1))
            continue;
        for (int r = r0; r <= r1; r++) {
            for (int c = c0; c <= c1; c++) {
                int cell = r * GRID_COLUMNS + c;
                grid.entry[grid.first[cell] + count[cell]++] = (int16_t)j;
            }
        }
    }
}

/* The enemy slots a shot's box may touch, rising, each once; the count. */
static int projectile_candidates(const SIM_BOX *shot, int16_t *out)
{
    int n = 0;
    int c0, c1, r0, r1;
    if (!projectile_grid || !grid_span(shot, &c0, &c1, &r0, &r1)) {
        for (int j = 0; j < ENEMIES; j++)
            out[n++] = (int16_t)j;
        return n;
    }
    for (int r = r0; r <= r1; r++) {
        for (int c = c0; c <= c1; c++) {
            int cell = r * GRID_COLUMNS + c;
            for (int k = grid.first[cell]; k < grid.first[cell + 1]; k++)
                out[n++] = grid.entry[k];
        }
    }
    for (int k = 0; k < grid.loose_count; k++)
        out[n++] = grid.loose[k];
    /* Rising slot order, each slot once: the order the hits must come in. */
    for (int i = 1; i < n; i++) {
        int16_t v = out[i];
        int k = i - 1;
        while (k >= 0 && out[k] > v) {
            out[k + 1] = out[k];
            k--;
        }
        out[k + 1] = v;
    }
    int unique = 0;
    for (int i = 0; i < n; i++) {
        if (unique == 0 || out[unique - 1] != out[i])
            out[unique++] = out[i];
    }
    return unique;
}

static void projectile_player_shot(ENTITY *shot)
{
    shot->x += shot->vx;
    shot->y += shot->vy;
    sim_box_move(&shot->box, shot->x, shot->y);
    /* The test goes on after the shot is spent: one shot can hit several
     * enemies on the same tick. */
    static int16_t candidate[GRID_ENTRIES + ENEMIES];
    int candidates = projectile_candidates(&shot->box, candidate);
    for (int k = 0; k < candidates; k++) {
        ENTITY *e = &sim.enemy[candidate[k]];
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
    projectile_build_grid();
    for (int i = 0; i < PLAYER_SHOTS; i++) {
        if (sim.player_shot[i].active)
            projectile_player_shot(&sim.player_shot[i]);
    }
    for (int i = 0; i < ENEMY_SHOTS; i++) {
        if (sim.enemy_shot[i].active)
            projectile_enemy_shot(&sim.enemy_shot[i]);
    }
}

