/*
 * powerup.cpp -- spirits, the one kind of power-up: dropped by destroyed
 * demons and archdemons, drifting for two seconds, collected by touch for
 * points and towards the score multiplier; and their drawing, above the
 * background and the shadows with a halo of their own.
 */
#include "game/nargol.h"

#include <cmath>
#include <cstdio>

void generate_powerup(int type, float x, float y, float vx, float vy)
{
    for (int i = 0; i < POWERUPS; i++) {
        ENTITY *p = &powerup[i];
        if (p->active)
            continue;
        p->x = x;
        p->type = type;
        p->counter = SPIRIT_LIFE;
        p->active = true;
        p->y = y;
        p->vx = vx;
        p->vy = vy;
        return;
    }
}

static void powerup_collect(ENTITY *p)
{
    game_play_sample(6, 1.0f, GAME_PAN_CENTRE);
    for (int i = 0; i < 6; i++) {
        int r = game_rand();
        double d1 = kaf_drand(&rng_state);
        double d2 = kaf_drand(&rng_state);
        generate_particle(8, p->x, p->y, (float)(d2 * M_PI * 2.0), (float)(d1 * 4.0 + 2.0), r % 25 + 15);
    }
    int points = 10 * multiplier;
    score += points;
    char text[TEXT_PARTICLE_SIZE];
    snprintf(text, sizeof text, "%d", points);
    generate_text_particle(text, player.x + 16.0f, player.y, 30);
    multiplier_tick++;
    if (multiplier_tick > 9) {
        if (multiplier <= 9) {
            game_play_sample(10, 1.0f, GAME_PAN_CENTRE);
            multiplier++;
            if (multiplier > best_multiplier)
                best_multiplier = multiplier;
            if (multiplier >= 10) {
                game_play_sample(3, 1.0f, GAME_PAN_CENTRE);
                generate_text_particle("Max", player.x + 16.0f, player.y - 16.0f, 30);
            } else {
                snprintf(text, sizeof text, "x%d", multiplier);
                generate_text_particle(text, player.x + 16.0f, player.y - 16.0f, 30);
            }
        }
        multiplier_tick = 0;
    }
    p->active = false;
}

void powerup_logic(void)
{
    for (int i = 0; i < POWERUPS; i++) {
        ENTITY *p = &powerup[i];
        if (!p->active || p->type != 0)
            continue;
        p->counter--;
        p->x += p->vx;
        p->y += p->vy;
        if (p->counter <= 0) {
            p->active = false;
        } else {
            kaf_move_collision_object_xy(p->object, p->x, p->y);
            if (player.active && kaf_check_object_collision(p->object, player.object))
                powerup_collect(p);
        }
        p->tick++;
    }
}

/* A spirit over a pulsing halo (a bright ring edged dark, so that it
 * reads on dark and light backgrounds alike) at full strength; in its
 * last half second it blinks, so the player sees it is about to go. */
void powerup_render(void)
{
    if (!animation[5])
        return;
    for (int i = 0; i < POWERUPS; i++) {
        ENTITY *p = &powerup[i];
        if (!p->active)
            continue;
        if (p->counter < 30 && (p->counter / 4) % 2 == 1)
            continue;
        if (animation[6] && animation[6]->bitmaps->count > 0 && animation[6]->bitmaps->bitmap[0]) {
            ALLEGRO_BITMAP *glow = animation[6]->bitmaps->bitmap[0];
            float half = al_get_bitmap_width(glow) * 0.5f;
            float g = 0.925f + 0.075f * sinf(p->tick * 0.25f);
            kaf_draw_animation(animation[6], al_map_rgba_f(g, g, g, g), 0, p->x + 8.0f - half,
                               p->y + 8.0f - half, 0, 0);
        }
        kaf_draw_animation(animation[5], kaf_color_white, p->tick, p->x, p->y, 0, 0);
    }
}
