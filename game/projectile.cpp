/*
 * projectile.cpp -- the shots of both sides: movement, the player's shots
 * hitting demons, archdemons, the dark orb and its shields (where points
 * are scored), enemy shots hitting the player, the orb's bouncing shots,
 * and drawing.
 */
#include "game/nargol.h"

#include <cmath>
#include <cstdio>

/* A demon or archdemon destroyed by a shot. */
static void projectile_kill(ENTITY *e, int particles, int points)
{
    // Only the flag is cleared: the position and velocity stay in the slot and are still read
    // below for the burst, the text, the spirit and the sound.
    e->active = false;
    generate_death_particles(particles, e->x, e->y);
    // A demon's 25 points at a multiplier of 3 score 75, and the rising text shows that product.
    int p = points * multiplier;
    score += p;
    char text[TEXT_PARTICLE_SIZE];
    snprintf(text, sizeof text, "%d", p);
    generate_text_particle(text, e->x + 16.0f, e->y, 30);
    // The spirit drifts on the enemy's course at half its speed.
    generate_powerup(0, e->x + 8.0f, e->y + 8.0f, e->vx * 0.5f, e->vy * 0.5f);
    game_play_sample(9, 1.0f, kaf_get_sound_position(player.x, player.y, e->x, e->y));
}

/* The orb's end: the points as a banner, a white flash, a long shake and
 * a ring of bright sparks round its burst. */
static void projectile_orb_dies(ENTITY *orb, int points)
{
    char text[BANNER_TEXT_SIZE];
    snprintf(text, sizeof text, "%d", points);
    game_show_banner(text, "Dark Power Orb destroyed", BANNER_TICKS);
    flash_time = 30;
    game_start_shake(14.0f, 90);
    for (int i = 0; i < 48; i++) {
        // 48 steps of pi/24 make one full turn. Odd sparks are faster and of the bright type, so
        // two rings open: after 45 ticks one is 225 pixels out and the other 135.
        float a = (float)(i * M_PI / 24.0);
        generate_particle(i % 2 ? 11 : 2, orb->x + 32.0f, orb->y + 32.0f, a, i % 2 ? 5.0f : 3.0f,
                          45);
    }
}

static void projectile_orb_hit(ENTITY *orb)
{
    // The orb cannot be hurt until its entrance is over, but the caller has already spent the
    // shot. value is the number of hits it can still take.
    if (orb->value <= 0 || orb->tick < ORB_ENTRANCE_TICKS)
        return;
    orb->value--;
    orb->counter = 30;
    if (orb->value > 0)
        return;
    game_play_sample(12, 1.0f, GAME_PAN_CENTRE);
    orb->active = false;
    generate_death_particles(9, orb->x, orb->y);
    int p = 10000 * multiplier;
    score += p;
    char text[TEXT_PARTICLE_SIZE];
    snprintf(text, sizeof text, "%d", p);
    generate_text_particle(text, orb->x + 32.0f, orb->y, 30);
    projectile_orb_dies(orb, p);
    // Enemy slots 1 to ORB_SHIELDS are taken to hold the shields; the type is not checked.
    // Whatever is active there vanishes without points or a spirit.
    for (int i = 1; i <= ORB_SHIELDS; i++) {
        if (!enemy[i].active)
            continue;
        enemy[i].active = false;
        generate_death_particles(10, enemy[i].x, enemy[i].y);
    }
    // Player shots are handled before enemy shots in projectile_logic, so these are gone before
    // they can move or hit on this tick.
    for (int i = 0; i < ENEMY_SHOTS; i++)
        enemy_shot[i].active = false;
}

static void projectile_player_shot(ENTITY *shot)
{
    shot->x += shot->vx;
    shot->y += shot->vy;
    // The collision object must follow the shot before the tests, or they would use the previous
    // tick's place.
    kaf_move_collision_object_xy(shot->object, shot->x, shot->y);
    /* The test goes on after the shot is spent: one shot can hit several
     * enemies on the same tick. */
    for (int j = 0; j < ENEMIES; j++) {
        ENTITY *e = &enemy[j];
        if (!e->active || !kaf_check_object_collision(shot->object, e->object))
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
            // A shield at 0 stops the shot and is set to 30. Above 0 it lets the shot through, and
            // each tick of contact takes one off. It is never destroyed here.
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
    // Comes after the hit tests, so a shot on its way out can still hit on this tick.
    if (shot->x < -16.0f || shot->x > 640.0f || shot->y < -16.0f || shot->y > 480.0f)
        shot->active = false;
    shot->tick++;
}

static void projectile_enemy_shot(ENTITY *shot)
{
    shot->x += shot->vx;
    shot->y += shot->vy;
    kaf_move_collision_object_xy(shot->object, shot->x, shot->y);
    if (player.active && kaf_check_object_collision(shot->object, player.object)) {
        shot->active = false;
        // This clears player.active, so the remaining enemy shots pass the player by.
        player_lose_life();
    }
    // A nonzero counter marks a bouncing shot and value is its bounces left. A corner costs two,
    // so value can go from 1 to -1; hence the test for above zero. Once spent, the shot flies off
    // the screen like a plain one.
    if (shot->counter != 0 && shot->value > 0) {
        if (shot->x < 0.0f || shot->x >= 624.0f) {
            shot->value--;
            // The position is not pulled back. At x 2 with vx -5 the shot reaches -3 and turns,
            // and the next tick returns it to 2, inside again.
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
        if (player_shot[i].active)
            projectile_player_shot(&player_shot[i]);
    }
    for (int i = 0; i < ENEMY_SHOTS; i++) {
        if (enemy_shot[i].active)
            projectile_enemy_shot(&enemy_shot[i]);
    }
}

void projectile_render(void)
{
    ALLEGRO_COLOR white = al_map_rgba_f(1, 1, 1, 1);
    // Each side's picture is tested separately, so a missing one hides only that side's shots.
    if (animation[3]) {
        for (int i = 0; i < PLAYER_SHOTS; i++) {
            if (player_shot[i].active)
                kaf_draw_animation(animation[3], white, player_shot[i].tick, player_shot[i].x,
                                   player_shot[i].y, 0, 0);
        }
    }
    if (animation[4]) {
        for (int i = 0; i < ENEMY_SHOTS; i++) {
            if (enemy_shot[i].active)
                kaf_draw_animation(animation[4], white, enemy_shot[i].tick, enemy_shot[i].x,
                                   enemy_shot[i].y, 0, 0);
        }
    }
}
