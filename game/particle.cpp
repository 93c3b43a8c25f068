/*
 * particle.cpp -- purely visual effects: coloured particles that fly and
 * fade (muzzle flashes, bursts of destroyed things, collected spirits) and
 * the rising score texts; and their drawing. Particles change nothing in
 * play, so they draw their scatter from a generator of their own, never
 * from the game's rules.
 */
#include "game/nargol.h"

#include <cmath>
#include <cstdio>

// These slots are used as a ring: current_text_particle is the next one to write, so once it wraps
// round, the oldest text gives way even if it is still showing.
TEXT_PARTICLE text_particle[TEXT_PARTICLES];
int current_text_particle = 0;
KAF_RNG_STATE particle_rng = {1};

/* Colour of each particle type, 0 to 255; 11 is the orb's bright ring. */
static const unsigned char particle_colour[12][3] = {
    {119, 255, 74}, {255, 119, 74}, {231, 0, 0},   {0, 0, 0},  {198, 97, 39}, {36, 35, 122},
    {110, 161, 23}, {185, 20, 22},  {74, 119, 255}, {0, 0, 0}, {0, 255, 0},  {255, 236, 180},
};

// The angle is in radians and the speed in pixels per tick. When no slot is free the particle is
// dropped without notice, so callers cannot count on one appearing.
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
    // Keeps the starting life beside the running counter: particle_render divides the two to get
    // the fade.
    p->value = life;
    p->active = true;
}

/* 0 to 32767 from the particles' generator. */
static int particle_rand(void)
{
    return (int)(kaf_drand(&particle_rng) * 32768.0);
}

void generate_death_particles(int type, float x, float y)
{
    // An ordinary burst mixes two neighbouring colours: type 4 gives six particles of type 4 and
    // three of type 5. Types 9 and 10 use one colour, with 64 and 4 particles.
    struct {
        int type, count;
    } burst[2] = {{type, 6}, {type + 1, 3}};
    int bursts = 2;
    if (type == 9 || type == 10) {
        burst[0].count = type == 9 ? 64 : 4;
        bursts = 1;
    }
    for (int b = 0; b < bursts; b++) {
        for (int i = 0; i < burst[b].count; i++) {
            // The draws go into locals to fix their order. Made inside the call they could run in
            // a different order, as C++ does not fix the order in which arguments are evaluated.
            int r1 = particle_rand();
            double d1 = kaf_drand(&particle_rng);
            double d2 = kaf_drand(&particle_rng);
            int r2 = particle_rand();
            int r3 = particle_rand();
            float px, py;
            if (type == 9) {
                // Starts 16 to 47 pixels in from the corner, the middle of a 64-pixel body. The
                // other cases scatter over 0 to 15 and 4 to 11 pixels.
                px = x + 16 + r3 % 32;
                py = y + 16 + r2 % 32;
            } else if (type == 10) {
                px = x + r3 % 16;
                py = y + r2 % 16;
            } else {
                px = x + 4 + r3 % 8;
                py = y + 4 + r2 % 8;
            }
            // Any direction, a speed from 1.0 up to 2.5 and a life of 20 to 39 ticks.
            generate_particle(burst[b].type, px, py, (float)(d2 * M_PI * 2.0), (float)(d1 * 1.5 + 1.0),
                              r1 % 20 + 20);
        }
    }
}

void generate_muzzle_particles(int type, float x, float y, float angle, float speed)
{
    for (int j = 0; j < 2; j++) {
        int r = particle_rand();
        double d1 = kaf_drand(&particle_rng);
        double d2 = kaf_drand(&particle_rng);
        // Strays at most 0.25 radians to either side of the given angle and lives 10 to 19 ticks.
        generate_particle(type, x, y, (float)(angle + d2 * 0.5 - 0.25), (float)(d1 * 0.5 + speed),
                          r % 10 + 10);
    }
}

void generate_sparkle_particles(int type, float x, float y)
{
    for (int i = 0; i < 6; i++) {
        int r = particle_rand();
        double d1 = kaf_drand(&particle_rng);
        double d2 = kaf_drand(&particle_rng);
        generate_particle(type, x, y, (float)(d2 * M_PI * 2.0), (float)(d1 * 4.0 + 2.0), r % 25 + 15);
    }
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
        // A particle given a life of 20 moves 20 times and is freed on the last of them, so its
        // slot can be taken again.
        if (p->counter <= 0)
            p->active = false;
    }
}

void generate_text_particle(const char *text, float x, float y, int life)
{
    TEXT_PARTICLE *t = &text_particle[current_text_particle];
    // A null text is shown as an empty one, and a text too long for the slot is cut to fit.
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
        // A text with a life of 30 ticks rises 15 pixels in all.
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
        // A type outside the colour table is drawn as type 0 rather than read past the table's
        // end.
        int type = p->type >= 0 && p->type <= 11 ? p->type : 0;
        float a = p->value > 0 ? (float)p->counter / p->value : 0.0f;
        const unsigned char *c = particle_colour[type];
        // The colour is multiplied by the fade as well as the alpha, as Allegro's default blender
        // expects. With 10 of 20 ticks left, a is 0.5 and a channel of 255 becomes 0.5.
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
        // max_life is the divisor of the fade below, so it must be above zero.
        if (!t->active || t->max_life <= 0)
            continue;
        al_draw_text(font[2], al_map_rgba_f(1, 1, 1, (float)t->life / t->max_life), t->x, t->y,
                     ALLEGRO_ALIGN_CENTRE, t->text);
    }
}
