/*
 * particle.cpp -- purely visual effects: coloured particles that fly and
 * fade (muzzle flashes, bursts of destroyed things, collected spirits) and
 * the rising score texts; and their drawing.
 */
#include "game/nargol.h"

#include <cmath>
#include <cstdio>

TEXT_PARTICLE text_particle[TEXT_PARTICLES];
int current_text_particle = 0;

/* Colour of each particle type, 0 to 255; 11 is the orb's bright ring. */
static const unsigned char particle_colour[12][3] = {
    {119, 255, 74}, {255, 119, 74}, {231, 0, 0},   {0, 0, 0},  {198, 97, 39}, {36, 35, 122},
    {110, 161, 23}, {185, 20, 22},  {74, 119, 255}, {0, 0, 0}, {0, 255, 0},  {255, 236, 180},
};

void generate_particle(int type, float x, float y, float angle, float speed, int life)
{
    ENTITY *p = sim_free_slot(particle, PARTICLES);
    if (!p)
        return;
    p->x = x;
    p->type = type;
    p->y = y;
    p->angle = angle;
    p->vx = cosf(angle) * speed;
    p->vy = sinf(angle) * speed;
    p->counter = life;
    p->value = life;
    p->active = true;
}

void particle_logic(void)
{
    for (int i = 0; i < PARTICLES; i++) {
        ENTITY *p = &particle[i];
        if (!p->active)
            continue;
        p->tick++;
        p->x += p->vx;
        p->y += p->vy;
        p->counter--;
        if (p->counter <= 0)
            p->active = false;
    }
}

void generate_text_particle(const char *text, float x, float y, int life)
{
    TEXT_PARTICLE *t = &text_particle[current_text_particle];
    snprintf(t->text, sizeof t->text, "%s", text ? text : "");
    t->life = life;
    t->max_life = life;
    t->x = x;
    t->y = y;
    t->active = true;
    current_text_particle = (current_text_particle + 1) % TEXT_PARTICLES;
}

void text_particle_logic(void)
{
    for (int i = 0; i < TEXT_PARTICLES; i++) {
        TEXT_PARTICLE *t = &text_particle[i];
        if (!t->active)
            continue;
        t->y -= 0.5f;
        t->life--;
        if (t->life <= 0)
            t->active = false;
    }
}

void particle_render(void)
{
    if (!animation[10])
        return;
    for (int i = 0; i < PARTICLES; i++) {
        ENTITY *p = &particle[i];
        if (!p->active)
            continue;
        int type = p->type >= 0 && p->type <= 11 ? p->type : 0;
        float a = p->value > 0 ? (float)p->counter / p->value : 0.0f;
        const unsigned char *c = particle_colour[type];
        ALLEGRO_COLOR tint = al_map_rgba_f(c[0] * a / 255.0f, c[1] * a / 255.0f, c[2] * a / 255.0f, a);
        kaf_draw_animation(animation[10], tint, p->tick, p->x, p->y, 0, 0);
    }
}

void text_particle_render(void)
{
    if (!font[2])
        return;
    for (int i = 0; i < TEXT_PARTICLES; i++) {
        TEXT_PARTICLE *t = &text_particle[i];
        if (!t->active || t->max_life <= 0)
            continue;
        al_draw_text(font[2], al_map_rgba_f(1, 1, 1, (float)t->life / t->max_life), t->x, t->y,
                     ALLEGRO_ALIGN_CENTRE, t->text);
    }
}
