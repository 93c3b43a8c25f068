/*
 * graphics.cpp: makes every picture of the game's data directory (sprites,
 * cursor, icon, title logo and its eyes, the eleven level backgrounds) and
 * review sheets: a contact sheet and a game frame over every level.
 *
 * Everything is drawn with the primitives of draw.h from coordinates
 * written here. Sprites are drawn at their final size with antialiased
 * shapes and a dark rim so that they stay readable when the game turns
 * them by their heading; the backgrounds are built from noise sampled on
 * a coarse grid and smoothed up, plus shapes, so that all eleven take well
 * under a second.
 *
 * How the game uses each picture decides its look:
 *  - player, demon, archdemon face right (angle 0) and are turned about
 *    their centre; a half-transparent black copy is their shadow;
 *  - shots, spirits and the radar pieces are never turned; spirits fade
 *    through their alpha;
 *  - the particle is white: the game tints it to every particle colour;
 *  - the dark orb is tinted (r, 0, 0, 1): only its red channel ever shows,
 *    as a black shape that flashes red, so its detail lives in red;
 *  - the radar ring is drawn at a quarter strength, and scaled so that its
 *    picture's width becomes 128 pixels for the touch sticks.
 */
#include "tools/assets/assets.h"
#include "tools/assets/draw.h"

#include <allegro5/allegro.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

static const float gfx_pi = 3.14159265358979f;

/* ---- small helpers -------------------------------------------------------- */

static float gfx_smooth(float e0, float e1, float x)
{
    float t = (x - e0) / (e1 - e0);
    t = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
    return t * t * (3.0f - 2.0f * t);
}

/* A colour ramp: stops in rising t. */
struct GFX_STOP {
    float t;
    uint32_t rgb;
};

static DRAW_COLOR gfx_ramp(const GFX_STOP *stop, int count, float t)
{
    if (t <= stop[0].t)
        return draw_hex(stop[0].rgb, 1.0f);
    for (int i = 1; i < count; i++)
        if (t <= stop[i].t)
            return draw_mix(draw_hex(stop[i - 1].rgb, 1.0f), draw_hex(stop[i].rgb, 1.0f),
                            (t - stop[i - 1].t) / (stop[i].t - stop[i - 1].t));
    return draw_hex(stop[count - 1].rgb, 1.0f);
}

/* A polygon and its mirror image across the line y = axis. */
static void gfx_polygon_mirrored(ASSET_CANVAS *c, const float *xy, int count, float axis, DRAW_COLOR color)
{
    draw_fill_polygon(c, xy, count, color);
    std::vector<float> m(xy, xy + count * 2);
    for (int i = 0; i < count; i++)
        m[static_cast<size_t>(i) * 2 + 1] = 2.0f * axis - xy[i * 2 + 1];
    draw_fill_polygon(c, m.data(), count, color);
}

static void gfx_taper_mirrored(ASSET_CANVAS *c, float x0, float y0, float w0, float x1, float y1, float w1,
                               float axis, DRAW_COLOR color)
{
    draw_taper(c, x0, y0, w0, x1, y1, w1, color);
    draw_taper(c, x0, 2.0f * axis - y0, w0, x1, 2.0f * axis - y1, w1, color);
}

/* A tapering stroke along a quadratic curve from p0 through control p1 to
 * p2: horns and tails. */
static void gfx_curve(ASSET_CANVAS *c, float x0, float y0, float x1, float y1, float x2, float y2, float w0,
                      float w2, int steps, DRAW_COLOR color)
{
    float px = x0, py = y0, pw = w0;
    for (int i = 1; i <= steps; i++) {
        float t = static_cast<float>(i) / steps, u = 1.0f - t;
        float x = u * u * x0 + 2 * u * t * x1 + t * t * x2;
        float y = u * u * y0 + 2 * u * t * y1 + t * t * y2;
        float w = w0 + (w2 - w0) * t;
        draw_taper(c, px, py, pw, x, y, w, color);
        px = x;
        py = y;
        pw = w;
    }
}

/* A jagged line that wanders from (x, y) in direction `angle`: cracks.
 * Points go to `xy` (at most `max` points); returns the count. */
static int gfx_crack_points(ASSET_RNG *rng, float x, float y, float angle, float step, int steps, float wander,
                            float *xy, int max)
{
    int n = 0;
    for (int i = 0; i <= steps && n < max; i++) {
        xy[n * 2] = x;
        xy[n * 2 + 1] = y;
        n++;
        angle += (asset_rng_float(rng) - 0.5f) * wander;
        float len = step * (0.6f + 0.8f * asset_rng_float(rng));
        x += std::cos(angle) * len;
        y += std::sin(angle) * len;
    }
    return n;
}

/* Shading a part: draw it on its own layer (so that DRAW_ATOP shades
 * only that part), then lay the layer onto the picture. */
static ASSET_CANVAS *gfx_layer(const ASSET_CANVAS *c)
{
    return asset_create_canvas(c->width, c->height);
}

static void gfx_layer_down(ASSET_CANVAS *c, ASSET_CANVAS *layer)
{
    if (!layer)
        return;
    DRAW_MODE old = draw_mode;
    draw_mode = DRAW_BLEND;
    draw_canvas(c, layer, 0, 0, 1);
    draw_mode = old;
    asset_destroy_canvas(layer);
}

/* Shades everything already on `layer` with a radial gradient. */
static void gfx_shade_radial(ASSET_CANVAS *layer, float cx, float cy, float radius, DRAW_COLOR c0, DRAW_COLOR c1)
{
    DRAW_MODE old = draw_mode;
    draw_mode = DRAW_ATOP;
    draw_radial_gradient(layer, cx, cy, radius, c0, c1);
    draw_mode = old;
}

static void gfx_shade_linear(ASSET_CANVAS *layer, float x0, float y0, float x1, float y1, DRAW_COLOR c0,
                             DRAW_COLOR c1)
{
    DRAW_MODE old = draw_mode;
    draw_mode = DRAW_ATOP;
    draw_linear_gradient(layer, x0, y0, x1, y1, c0, c1);
    draw_mode = old;
}

/* ---- sprites -------------------------------------------------------------- */

/* The player: a winged hunter seen from above, in pale steel with crimson
 * wings and a green visor the colour of its shots, ringed by a pale rim;
 * head and lance point to the right. */
static void gfx_player(ASSET_CANVAS *c)
{
    const float axis = 16.0f;
    /* Wings, swept back like a falcon's, three feather points each. */
    ASSET_CANVAS *wings = gfx_layer(c);
    if (!wings)
        return;
    static const float wing[] = {19.0f, 13.6f, 15.6f, 8.6f, 10.6f, 4.2f, 3.0f, 1.4f, 7.0f, 6.0f,  2.4f,
                                 7.4f,  7.6f,  9.6f, 3.4f, 12.4f, 9.4f, 13.0f, 11.0f, 15.0f};
    gfx_polygon_mirrored(wings, wing, 10, axis, draw_hex(0x6e0a16, 1.0f));
    gfx_shade_radial(wings, 19.0f, 16.0f, 17.0f, draw_hex(0xff4048, 1.0f), draw_hex(0x600614, 1.0f));
    /* Feather ribs and the bone-white leading edge. */
    gfx_taper_mirrored(wings, 16.0f, 12.6f, 0.9f, 7.0f, 6.2f, 0.3f, axis, draw_hex(0x300208, 0.9f));
    gfx_taper_mirrored(wings, 15.0f, 13.6f, 0.9f, 7.4f, 9.8f, 0.3f, axis, draw_hex(0x300208, 0.9f));
    gfx_taper_mirrored(wings, 18.6f, 13.2f, 1.5f, 3.2f, 1.5f, 0.5f, axis, draw_hex(0xe0d4c8, 1.0f));
    gfx_layer_down(c, wings);
    /* A forked crimson cloak behind. */
    static const float cloak[] = {13.0f, 13.4f, 2.0f, 12.0f, 5.0f, 16.0f, 2.0f, 20.0f, 13.0f, 18.6f};
    draw_fill_polygon(c, cloak, 5, draw_hex(0x8a0c1c, 1.0f));
    /* Torso, pauldrons and helm in steel, lit from above. */
    ASSET_CANVAS *body = gfx_layer(c);
    if (!body)
        return;
    static const float torso[] = {18.0f, 12.0f, 10.0f, 14.0f, 7.0f, 16.0f, 10.0f, 18.0f, 18.0f, 20.0f};
    draw_fill_polygon(body, torso, 5, draw_hex(0xa8acbc, 1.0f));
    draw_fill_ellipse(body, 17.0f, 16.0f, 3.4f, 5.6f, 0.0f, draw_hex(0xc0c4d4, 1.0f));
    static const float lance[] = {21.0f, 14.9f, 31.4f, 16.0f, 21.0f, 17.1f};
    draw_fill_polygon(body, lance, 3, draw_hex(0xf8f8fc, 1.0f));
    draw_fill_circle(body, 21.4f, 16.0f, 3.5f, draw_hex(0xdce0ec, 1.0f));
    gfx_shade_linear(body, 0.0f, 11.0f, 0.0f, 21.0f, draw_hex(0xffffff, 0.45f), draw_hex(0x303650, 0.6f));
    /* Crest of the helm and the glowing visor. */
    draw_line(body, 17.0f, 16.0f, 22.0f, 16.0f, 1.0f, draw_hex(0x505870, 0.9f));
    draw_fill_ellipse(body, 23.4f, 16.0f, 1.4f, 2.3f, 0.0f, draw_hex(0x77ff4a, 1.0f));
    draw_fill_circle(body, 23.7f, 16.0f, 0.8f, draw_hex(0xeaffe0, 1.0f));
    gfx_layer_down(c, body);
    draw_outline(c, 1.0f, draw_hex(0x08040a, 0.95f));
    /* A pale rim outside the dark one: the crimson wings alone would sink
     * into the red and brown levels, the rim keeps the ship's outline on
     * every background. */
    draw_outline(c, 1.0f, draw_hex(0xe4e8ff, 0.7f));
    draw_glow(c, 23.5f, 16.0f, 4.0f, draw_hex(0x77ff4a, 0.35f));
}

/* A demon: an orange imp on dark-blue bat wings, with horns bent forward
 * like a bull's, coming for the player head first. */
static void gfx_demon(ASSET_CANVAS *c)
{
    const float axis = 16.0f;
    ASSET_CANVAS *wings = gfx_layer(c);
    if (!wings)
        return;
    static const float wing[] = {16.5f, 12.6f, 13.6f, 6.0f, 10.2f, 0.9f, 9.0f, 5.0f, 5.2f, 4.6f,  6.6f, 8.4f,
                                 2.2f,  9.8f,  7.4f, 11.4f, 4.0f, 14.4f, 10.0f, 14.2f, 12.0f, 15.0f};
    gfx_polygon_mirrored(wings, wing, 11, axis, draw_hex(0x1c2060, 1.0f));
    gfx_shade_radial(wings, 15.0f, 16.0f, 15.0f, draw_hex(0x3a48b0, 1.0f), draw_hex(0x101248, 1.0f));
    /* Wing bones to each finger. */
    gfx_taper_mirrored(wings, 15.0f, 13.0f, 1.2f, 10.2f, 1.2f, 0.5f, axis, draw_hex(0x7a8ae8, 1.0f));
    gfx_taper_mirrored(wings, 14.0f, 13.2f, 1.0f, 5.4f, 4.9f, 0.4f, axis, draw_hex(0x5a6acc, 1.0f));
    gfx_taper_mirrored(wings, 13.6f, 13.6f, 1.0f, 2.6f, 9.8f, 0.4f, axis, draw_hex(0x5a6acc, 1.0f));
    gfx_taper_mirrored(wings, 13.2f, 14.0f, 0.9f, 4.3f, 14.2f, 0.4f, axis, draw_hex(0x4a58b0, 1.0f));
    gfx_layer_down(c, wings);
    /* Tail with an arrow tip. */
    gfx_curve(c, 10.0f, 16.0f, 5.0f, 16.5f, 2.6f, 19.2f, 2.0f, 0.8f, 4, draw_hex(0xb0541e, 1.0f));
    static const float barb[] = {0.6f, 19.6f, 3.6f, 17.6f, 3.0f, 21.6f};
    draw_fill_polygon(c, barb, 3, draw_hex(0xd06a28, 1.0f));
    ASSET_CANVAS *body = gfx_layer(c);
    if (!body)
        return;
    draw_fill_ellipse(body, 14.6f, 16.0f, 5.8f, 4.4f, 0.0f, draw_hex(0xc0601e, 1.0f));
    draw_fill_circle(body, 20.6f, 16.0f, 4.0f, draw_hex(0xe07a24, 1.0f));
    gfx_shade_radial(body, 19.0f, 13.0f, 10.0f, draw_hex(0xffb050, 1.0f), draw_hex(0x8a3008, 1.0f));
    draw_line(body, 10.0f, 16.0f, 16.5f, 16.0f, 1.0f, draw_hex(0x5a2008, 0.9f));
    /* Horns out from the temples, then forward. */
    gfx_curve(body, 20.4f, 12.8f, 19.8f, 7.4f, 26.0f, 7.6f, 2.4f, 0.5f, 5, draw_hex(0xf0dcc0, 1.0f));
    gfx_curve(body, 20.4f, 19.2f, 19.8f, 24.6f, 26.0f, 24.4f, 2.4f, 0.5f, 5, draw_hex(0xf0dcc0, 1.0f));
    /* Yellow eyes, slanted. */
    draw_fill_ellipse(body, 23.0f, 14.4f, 1.3f, 0.8f, 0.5f, draw_hex(0xfff060, 1.0f));
    draw_fill_ellipse(body, 23.0f, 17.6f, 1.3f, 0.8f, -0.5f, draw_hex(0xfff060, 1.0f));
    gfx_layer_down(c, body);
    draw_outline(c, 1.0f, draw_hex(0x06040c, 0.95f));
    draw_glow(c, 23.0f, 16.0f, 4.0f, draw_hex(0xffd040, 0.3f));
}

/* An archdemon: a hulking green brute, knuckles forward, with a crown of
 * crimson horns and crimson spikes on its shoulders; broad where the
 * demon is winged. */
static void gfx_archdemon(ASSET_CANVAS *c)
{
    const float axis = 16.0f;
    /* Shoulder spikes and a short spiked tail. */
    ASSET_CANVAS *spikes = gfx_layer(c);
    if (!spikes)
        return;
    gfx_taper_mirrored(spikes, 13.0f, 7.0f, 3.6f, 6.6f, 1.4f, 0.4f, axis, draw_hex(0xb9141a, 1.0f));
    gfx_taper_mirrored(spikes, 10.0f, 10.0f, 3.0f, 3.2f, 6.4f, 0.4f, axis, draw_hex(0xb9141a, 1.0f));
    draw_taper(spikes, 8.0f, 16.0f, 4.0f, 1.0f, 16.0f, 0.6f, draw_hex(0xb9141a, 1.0f));
    gfx_shade_radial(spikes, 16.0f, 16.0f, 16.0f, draw_hex(0x6a080c, 1.0f), draw_hex(0xf04040, 1.0f));
    gfx_layer_down(c, spikes);
    /* Arms forward, massive shoulders and body. */
    ASSET_CANVAS *body = gfx_layer(c);
    if (!body)
        return;
    gfx_curve(body, 16.0f, 7.0f, 22.0f, 3.6f, 26.4f, 7.0f, 4.0f, 2.8f, 4, draw_hex(0x4e7a12, 1.0f));
    gfx_curve(body, 16.0f, 25.0f, 22.0f, 28.4f, 26.4f, 25.0f, 4.0f, 2.8f, 4, draw_hex(0x4e7a12, 1.0f));
    draw_fill_circle(body, 14.6f, 9.8f, 5.4f, draw_hex(0x5e8e18, 1.0f));
    draw_fill_circle(body, 14.6f, 22.2f, 5.4f, draw_hex(0x5e8e18, 1.0f));
    draw_fill_ellipse(body, 12.8f, 16.0f, 6.6f, 8.2f, 0.0f, draw_hex(0x6ea117, 1.0f));
    gfx_shade_radial(body, 15.0f, 11.0f, 16.0f, draw_hex(0xb0e040, 1.0f), draw_hex(0x1c3408, 1.0f));
    /* The spine, a dark groove. */
    draw_taper(body, 6.6f, 16.0f, 0.6f, 16.0f, 16.0f, 1.6f, draw_hex(0x1a3006, 0.8f));
    gfx_layer_down(c, body);
    /* Crimson talons. */
    gfx_taper_mirrored(c, 26.0f, 6.0f, 1.6f, 30.6f, 5.6f, 0.3f, axis, draw_hex(0xeadcc4, 1.0f));
    gfx_taper_mirrored(c, 26.0f, 7.6f, 1.6f, 30.4f, 9.2f, 0.3f, axis, draw_hex(0xeadcc4, 1.0f));
    /* Head, sunk between the shoulders, and the crown of horns. */
    ASSET_CANVAS *head = gfx_layer(c);
    if (!head)
        return;
    draw_fill_circle(head, 21.0f, 16.0f, 4.4f, draw_hex(0x5a8a14, 1.0f));
    gfx_shade_radial(head, 21.0f, 14.0f, 6.0f, draw_hex(0x9cd434, 1.0f), draw_hex(0x2a4a0a, 1.0f));
    gfx_curve(head, 20.6f, 12.2f, 21.0f, 8.2f, 28.4f, 10.6f, 2.8f, 0.6f, 5, draw_hex(0xd01e24, 1.0f));
    gfx_curve(head, 20.6f, 19.8f, 21.0f, 23.8f, 28.4f, 21.4f, 2.8f, 0.6f, 5, draw_hex(0xd01e24, 1.0f));
    /* Burning eyes. */
    draw_fill_ellipse(head, 23.6f, 14.5f, 1.3f, 0.9f, 0.5f, draw_hex(0xff6a2a, 1.0f));
    draw_fill_ellipse(head, 23.6f, 17.5f, 1.3f, 0.9f, -0.5f, draw_hex(0xff6a2a, 1.0f));
    draw_fill_circle(head, 23.8f, 14.5f, 0.5f, draw_hex(0xfff0c0, 1.0f));
    draw_fill_circle(head, 23.8f, 17.5f, 0.5f, draw_hex(0xfff0c0, 1.0f));
    gfx_layer_down(c, head);
    draw_outline(c, 1.0f, draw_hex(0x060806, 0.95f));
    draw_glow(c, 23.6f, 16.0f, 4.0f, draw_hex(0xff4020, 0.3f));
}

/* The player's shot: a smooth green bolt of light. */
static void gfx_player_shot(ASSET_CANVAS *c)
{
    draw_glow(c, 8.0f, 8.0f, 7.8f, draw_hex(0x77ff4a, 0.9f));
    draw_fill_circle(c, 8.0f, 8.0f, 3.4f, draw_hex(0x8cff64, 1.0f));
    draw_fill_circle(c, 8.0f, 8.0f, 2.0f, draw_hex(0xf0fff0, 1.0f));
}

/* The demons' shot, the deadliest thing on screen and hit over its whole
 * cell: a 13 pixel magenta orb with a pale pink heart, in a hue that
 * nothing else in the game uses, edged dark so it also reads on the
 * brighter levels. */
static void gfx_enemy_shot(ASSET_CANVAS *c)
{
    draw_fill_circle(c, 8.0f, 8.0f, 6.0f, draw_hex(0xe8189c, 1.0f));
    draw_fill_circle(c, 8.0f, 8.0f, 3.4f, draw_hex(0xffb8ec, 1.0f));
    draw_fill_circle(c, 7.4f, 7.4f, 1.2f, draw_hex(0xffffff, 1.0f));
    draw_outline(c, 0.8f, draw_hex(0x1c0010, 0.9f));
}

/* A spirit: a blue soul flame with a white heart. The two frames pulse:
 * a small, dim flame leaning one way, then a tall, bright one with a
 * larger heart and a wide glow leaning the other. */
static void gfx_spirit(ASSET_CANVAS *c, int frame)
{
    float lean = frame ? 1.4f : -1.4f;
    float grow = frame ? 1.0f : 0.0f;
    draw_glow(c, 8.0f, 9.0f, 5.5f + 2.5f * grow, draw_hex(0x4a77ff, 0.3f + 0.5f * grow));
    draw_taper(c, 8.0f, 10.4f, 6.6f + 2.6f * grow, 8.0f + lean, 2.2f - 1.6f * grow, 0.6f, draw_hex(0x2a4ad0, 1.0f));
    draw_taper(c, 8.0f, 10.6f, 4.6f + 2.2f * grow, 8.0f + lean * 0.6f, 4.8f - 1.8f * grow, 0.4f,
               draw_hex(frame ? 0x6a94ff : 0x3a62e0, 1.0f));
    draw_fill_circle(c, 8.0f, 10.8f, 1.8f + 1.2f * grow, draw_hex(0xc8dcff, 1.0f));
    draw_fill_circle(c, 8.0f, 11.0f, 0.9f + 0.8f * grow, draw_hex(0xffffff, 1.0f));
    draw_outline(c, 0.8f, draw_hex(0x050a30, 0.7f));
}

/* The halo drawn under every spirit, 32x32 centred on the spirit's centre:
 * a pale gold ring (a hue no background uses) edged dark on both sides,
 * in a soft warm glow, so that a spirit reads on the blue levels and the
 * bright ones alike. */
static void gfx_spirit_glow(ASSET_CANVAS *c)
{
    draw_ring(c, 16.0f, 16.0f, 10.0f, 2.2f, draw_hex(0xfff6c8, 1.0f));
    draw_outline(c, 1.2f, draw_hex(0x140c00, 0.9f));
    draw_glow(c, 16.0f, 16.0f, 15.5f, draw_hex(0xffd870, 0.9f));
}

/* The mark where an enemy is about to come in, 24x24: a yellow warning
 * triangle with a dark "!", rimmed dark. Never turned. */
static void gfx_warning(ASSET_CANVAS *c)
{
    static const float triangle[] = {12.0f, 1.6f, 22.6f, 21.4f, 1.4f, 21.4f};
    draw_fill_polygon(c, triangle, 3, draw_hex(0xffd21e, 1.0f));
    draw_line(c, 12.0f, 7.6f, 12.0f, 14.6f, 2.6f, draw_hex(0x1a0800, 1.0f));
    draw_fill_circle(c, 12.0f, 18.0f, 1.5f, draw_hex(0x1a0800, 1.0f));
    draw_outline(c, 1.2f, draw_hex(0x200800, 0.9f));
}

/* Crosshair: a ring with four ticks and a dot, centred on (8, 8). */
static void gfx_crosshair(ASSET_CANVAS *c)
{
    DRAW_COLOR ink = draw_hex(0xd8ffcc, 1.0f);
    draw_ring(c, 8.0f, 8.0f, 4.6f, 1.4f, ink);
    draw_line(c, 8.0f, 0.9f, 8.0f, 3.0f, 1.4f, ink);
    draw_line(c, 8.0f, 13.0f, 8.0f, 15.1f, 1.4f, ink);
    draw_line(c, 0.9f, 8.0f, 3.0f, 8.0f, 1.4f, ink);
    draw_line(c, 13.0f, 8.0f, 15.1f, 8.0f, 1.4f, ink);
    draw_fill_circle(c, 8.0f, 8.0f, 1.0f, draw_hex(0xffffff, 1.0f));
    draw_outline(c, 0.9f, draw_hex(0x041004, 0.85f));
}

/* Mouse arrow, 16x16: its tip is the top-left pixel. */
static void gfx_cursor(ASSET_CANVAS *c)
{
    static const float arrow[] = {1.0f, 1.0f, 1.0f, 12.6f, 4.0f, 10.0f, 6.4f, 14.8f,
                                  8.6f, 13.8f, 6.3f, 9.2f, 10.4f, 9.2f};
    draw_fill_polygon(c, arrow, 7, draw_hex(0xf4ece4, 1.0f));
    DRAW_MODE old = draw_mode;
    draw_mode = DRAW_ATOP;
    draw_linear_gradient(c, 4.0f, 4.0f, 9.0f, 15.0f, draw_hex(0xfff8f0, 1.0f), draw_hex(0xc83828, 1.0f));
    draw_mode = old;
    draw_outline(c, 1.0f, draw_hex(0x140204, 1.0f));
    /* The outline rounds the tip away; make the hot spot solid. */
    draw_plot(c, 0, 0, draw_hex(0x140204, 1.0f), 1.0f);
}

/* Particle: a soft white dot; the game tints it. */
static void gfx_particle(ASSET_CANVAS *c)
{
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            float d = std::hypot(x + 0.5f - 4.0f, y + 0.5f - 4.0f);
            float a = 1.0f - gfx_smooth(1.2f, 4.0f, d);
            if (a > 0.0f)
                asset_canvas_set(c, x, y, 1.0f, 1.0f, 1.0f, a);
        }
}

/* The dark orb. The game shows only its red channel (the tint is r, 0, 0)
 * on an opaque body, so the picture is made of reds and whites: a shaded
 * sphere, white-hot cracks and a slit eye that flare when it is hit, and a
 * crown of spikes that gives the black shape its outline. */
static void gfx_dark_orb(ASSET_CANVAS *c, int frame)
{
    const float cx = 32.0f, cy = 32.0f;
    /* The frames alternate every few ticks: the crown breathes (long
     * spikes grow, short ones shrink) rather than turns, so the black
     * outline pulses instead of jittering. */
    const float turn = 0.0f;
    ASSET_CANVAS *crown = gfx_layer(c);
    if (!crown)
        return;
    for (int i = 0; i < 14; i++) {
        float a = i * 2.0f * gfx_pi / 14.0f + turn;
        float len = (i % 2) ? 26.0f : 30.5f;
        if (frame)
            len += (i % 2) ? -0.8f : 1.4f;
        draw_taper(crown, cx + std::cos(a) * 17.0f, cy + std::sin(a) * 17.0f, 7.5f, cx + std::cos(a) * len,
                   cy + std::sin(a) * len, 0.6f, draw_hex(0x601418, 1.0f));
    }
    /* Spikes dark at the root, hot at the tips. */
    gfx_shade_radial(crown, cx, cy, 31.0f, draw_hex(0x300406, 1.0f), draw_hex(0xffa0a0, 1.0f));
    gfx_layer_down(c, crown);
    ASSET_CANVAS *body = gfx_layer(c);
    if (!body)
        return;
    draw_fill_circle(body, cx, cy, 21.5f, draw_hex(0x801820, 1.0f));
    gfx_shade_radial(body, cx - 8.0f, cy - 9.0f, 34.0f, draw_hex(0xc04048, 1.0f), draw_hex(0x140204, 1.0f));
    /* Cracks of white fire from the eye outwards. */
    ASSET_RNG rng;
    asset_rng_seed(&rng, 0x0B0Bu);
    for (int i = 0; i < 6; i++) {
        float a = i * 2.0f * gfx_pi / 6.0f + 0.4f;
        float pts[16];
        int n = gfx_crack_points(&rng, cx + std::cos(a) * 8.0f, cy + std::sin(a) * 6.0f, a, 2.6f, 4, 0.7f, pts, 8);
        draw_polyline(body, pts, n, 1.0f, draw_hex(frame ? 0xffffff : 0xffc0c0, 1.0f));
    }
    /* Runic groove round the eye. */
    draw_ring(body, cx, cy, 14.0f, 1.6f, draw_hex(0x200204, 1.0f));
    for (int i = 0; i < 10; i++) {
        float a = i * 2.0f * gfx_pi / 10.0f + turn * 0.5f;
        float ca = std::cos(a), sa = std::sin(a);
        draw_line(body, cx + ca * 15.8f, cy + sa * 15.8f, cx + ca * 19.0f, cy + sa * 19.0f, 1.2f,
                  draw_hex(frame ? 0xffd0d0 : 0xff9898, 1.0f));
    }
    /* The eye: white-hot with a black slit that narrows in frame 1. */
    draw_fill_ellipse(body, cx, cy, 9.0f, 5.6f, 0.0f, draw_hex(0x300406, 1.0f));
    gfx_layer_down(c, body);
    ASSET_CANVAS *eye = gfx_layer(c);
    if (!eye)
        return;
    draw_fill_ellipse(eye, cx, cy, 7.8f, 4.4f, 0.0f, draw_hex(0xffffff, 1.0f));
    gfx_shade_radial(eye, cx, cy, 8.0f, draw_hex(0xffffff, 1.0f), draw_hex(0xff4040, 1.0f));
    draw_fill_ellipse(eye, cx, cy, frame ? 1.0f : 1.7f, 4.2f, 0.0f, draw_hex(0x000000, 1.0f));
    gfx_layer_down(c, eye);
    /* A highlight on the sphere. */
    draw_fill_ellipse(c, cx - 9.0f, cy - 11.0f, 4.0f, 2.0f, -0.7f, draw_hex(0xffd8d8, 0.5f));
}

/* A shield of the orb: a green crystal plate, its face turned outwards
 * (to the right before the game turns it). */
static void gfx_dark_orb_shield(ASSET_CANVAS *c)
{
    static const float plate[] = {14.0f, 8.0f, 9.6f, 1.6f, 4.6f, 3.2f, 2.6f, 8.0f, 4.6f, 12.8f, 9.6f, 14.4f};
    draw_fill_polygon(c, plate, 6, draw_hex(0x0c7a14, 1.0f));
    DRAW_MODE old = draw_mode;
    draw_mode = DRAW_ATOP;
    draw_linear_gradient(c, 3.0f, 3.0f, 13.0f, 13.0f, draw_hex(0x60ff60, 1.0f), draw_hex(0x064a0a, 1.0f));
    draw_mode = old;
    /* Facets and the bright outer face. */
    draw_line(c, 9.6f, 1.8f, 8.2f, 8.0f, 0.8f, draw_hex(0xb8ffb0, 0.8f));
    draw_line(c, 8.2f, 8.0f, 9.6f, 14.2f, 0.8f, draw_hex(0x0a3a0c, 0.8f));
    draw_line(c, 2.8f, 8.0f, 8.2f, 8.0f, 0.8f, draw_hex(0x0a3a0c, 0.6f));
    draw_line(c, 10.0f, 2.2f, 13.6f, 8.0f, 1.2f, draw_hex(0xd8ffd0, 1.0f));
    draw_line(c, 13.6f, 8.0f, 10.0f, 13.8f, 1.2f, draw_hex(0x9cff90, 1.0f));
    draw_outline(c, 0.9f, draw_hex(0x021004, 0.95f));
}

/* Radar ring: 84x84, a white ring of radius 40 (where the enemy dots sit)
 * about the centre, with a soft inner band; the game draws it at a
 * quarter strength. */
static void gfx_radar(ASSET_CANVAS *c)
{
    for (int y = 0; y < c->height; y++)
        for (int x = 0; x < c->width; x++) {
            float d = std::hypot(x + 0.5f - 42.0f, y + 0.5f - 42.0f);
            float band = gfx_smooth(30.0f, 39.5f, d) * (1.0f - gfx_smooth(39.0f, 40.0f, d)) * 0.22f;
            if (band > 0.0f)
                asset_canvas_set(c, x, y, 1.0f, 1.0f, 1.0f, band);
        }
    draw_ring(c, 42.0f, 42.0f, 40.0f, 2.0f, draw_hex(0xffffff, 1.0f));
}

static void gfx_radar_dot(ASSET_CANVAS *c)
{
    static const float alpha[16] = {0.35f, 0.9f, 0.9f, 0.35f, 0.9f, 1, 1, 0.9f, 0.9f, 1, 1, 0.9f, 0.35f, 0.9f,
                                    0.9f,  0.35f};
    for (int i = 0; i < 16; i++)
        asset_canvas_set(c, i % 4, i / 4, 1.0f, 1.0f, 1.0f, alpha[i]);
}

/* ---- the demon mask: title logo, its eyes, the window icon ---------------- */

/* Placement of the mask: origin (ox, oy) is the middle of the brow, s
 * scales the design (drawn at s = 1 about 300 wide and 130 high). */
struct GFX_PLACE {
    float ox, oy, s;
};

static void gfx_place(const GFX_PLACE *p, const float *in, int count, float *out)
{
    for (int i = 0; i < count; i++) {
        out[i * 2] = p->ox + in[i * 2] * p->s;
        out[i * 2 + 1] = p->oy + in[i * 2 + 1] * p->s;
    }
}

/* The eye sockets, left eye; the right one is its mirror in x. */
static const float gfx_eye_shape[] = {-44.0f, 30.0f, -22.0f, 35.0f, -11.0f, 46.0f, -19.0f, 50.0f, -36.0f, 45.0f};

static void gfx_mask_eye_polygon(const GFX_PLACE *p, int side, float grow, float *out)
{
    float in[10];
    for (int i = 0; i < 5; i++) {
        /* Grow about the eye's middle (-26, 41). */
        float x = -26.0f + (gfx_eye_shape[i * 2] + 26.0f) * grow;
        float y = 41.0f + (gfx_eye_shape[i * 2 + 1] - 41.0f) * grow;
        in[i * 2] = side ? -x : x;
        in[i * 2 + 1] = y;
    }
    gfx_place(p, in, 5, out);
}

/* The horns, face, brow, nose and fangs of the mask, with the eye sockets
 * cut out so the eyes layer shows through. `horn` scales the horns' reach
 * (1 for the logo, less for the small icon). */
static void gfx_mask(ASSET_CANVAS *c, const GFX_PLACE *p, float horn)
{
    float s = p->s;
    DRAW_MODE old = draw_mode;
    ASSET_CANVAS *horns = gfx_layer(c);
    if (!horns)
        return;
    for (int side = 0; side < 2; side++) {
        float k = side ? -1.0f : 1.0f;
        float x0 = p->ox - k * 44.0f * s, y0 = p->oy + 20.0f * s;
        float x1 = p->ox - k * (70.0f + 40.0f * horn) * s, y1 = p->oy + (10.0f - 30.0f * horn) * s;
        float x2 = p->ox - k * (60.0f + 90.0f * horn) * s, y2 = p->oy + (-10.0f - 60.0f * horn) * s;
        /* Dark at the root, bone in the middle, black at the point. */
        float px = x0, py = y0, pw = 26.0f * s;
        for (int i = 1; i <= 20; i++) {
            float t = i / 20.0f, u = 1.0f - t;
            float x = u * u * x0 + 2 * u * t * x1 + t * t * x2;
            float y = u * u * y0 + 2 * u * t * y1 + t * t * y2;
            float w = (26.0f + (2.0f - 26.0f) * t) * s;
            DRAW_COLOR col = t < 0.5f ? draw_mix(draw_hex(0x3a1a14, 1.0f), draw_hex(0xb8a890, 1.0f), t * 2.0f)
                                      : draw_mix(draw_hex(0xb8a890, 1.0f), draw_hex(0x1a1210, 1.0f), (t - 0.5f) * 2.0f);
            draw_taper(horns, px, py, pw, x, y, w, col);
            px = x;
            py = y;
            pw = w;
        }
        /* Ridges across the horn. */
        for (int i = 1; i < 7; i++) {
            float t = i / 7.5f, u = 1.0f - t;
            float x = u * u * x0 + 2 * u * t * x1 + t * t * x2;
            float y = u * u * y0 + 2 * u * t * y1 + t * t * y2;
            float w = (26.0f + (2.0f - 26.0f) * t) * s * 0.5f;
            float dx = 2 * u * (x1 - x0) + 2 * t * (x2 - x1), dy = 2 * u * (y1 - y0) + 2 * t * (y2 - y1);
            float len = std::hypot(dx, dy);
            float nx = -dy / len * w, ny = dx / len * w;
            draw_line(horns, x - nx * 0.9f, y - ny * 0.9f, x + nx * 0.9f, y + ny * 0.9f, 1.6f * s + 0.4f,
                      draw_hex(0x2a2018, 0.8f));
        }
    }
    /* Light from above-left along the horns. */
    gfx_shade_linear(horns, p->ox - 120.0f * s, p->oy - 60.0f * s, p->ox + 120.0f * s, p->oy + 20.0f * s,
                     draw_hex(0xffffff, 0.15f), draw_hex(0x000000, 0.25f));
    gfx_layer_down(c, horns);
    /* The face: a long shield shape ending in a pointed chin. */
    static const float face[] = {-56, 18, -34, 4,  0,  0,   34, 4,  56, 18,  62, 50, 44, 80,
                                 20,  98, 0,   108, -20, 98, -44, 80, -62, 50};
    float f[24];
    gfx_place(p, face, 12, f);
    ASSET_CANVAS *layer = asset_create_canvas(c->width, c->height);
    if (!layer)
        return;
    draw_fill_polygon(layer, f, 12, draw_hex(0x3a0c10, 1.0f));
    draw_mode = DRAW_ATOP;
    draw_radial_gradient(layer, p->ox, p->oy + 30.0f * s, 80.0f * s, draw_hex(0x8a1c20, 1.0f),
                         draw_hex(0x12040a, 1.0f));
    draw_mode = old;
    /* Brow ridge, cheek lines, nose slits, mouth and fangs. */
    DRAW_COLOR dark = draw_hex(0x0a0204, 0.9f), lit = draw_hex(0xd04030, 0.9f);
    for (int side = 0; side < 2; side++) {
        float k = side ? -1.0f : 1.0f;
        /* Brows in an angry V over the eyes, lit along their top. */
        draw_taper(layer, p->ox - k * 4.0f * s, p->oy + 34.0f * s, 8.0f * s, p->ox - k * 54.0f * s,
                   p->oy + 18.0f * s, 3.0f * s, draw_hex(0x1a0408, 1.0f));
        draw_taper(layer, p->ox - k * 4.0f * s, p->oy + 31.0f * s, 3.0f * s, p->ox - k * 52.0f * s,
                   p->oy + 15.5f * s, 1.2f * s, lit);
        /* Cheekbones catch the light. */
        draw_fill_ellipse(layer, p->ox - k * 40.0f * s, p->oy + 58.0f * s, 12.0f * s, 5.0f * s, k * 0.5f,
                          draw_hex(0xa02828, 0.35f));
        draw_taper(layer, p->ox - k * 46.0f * s, p->oy + 56.0f * s, 3.0f * s, p->ox - k * 24.0f * s,
                   p->oy + 70.0f * s, 1.0f * s, dark);
        draw_taper(layer, p->ox - k * 5.0f * s, p->oy + 56.0f * s, 3.5f * s, p->ox - k * 8.0f * s,
                   p->oy + 64.0f * s, 2.0f * s, dark);
        draw_taper(layer, p->ox - k * 2.0f * s, p->oy + 30.0f * s, 2.0f * s, p->ox - k * 4.0f * s,
                   p->oy + 50.0f * s, 1.0f * s, draw_hex(0x14040a, 0.7f));
    }
    static const float mouth[] = {-30, 76, -10, 84, 0, 82, 10, 84, 30, 76, 14, 92, 0, 95, -14, 92};
    float m[16];
    gfx_place(p, mouth, 8, m);
    draw_fill_polygon(layer, m, 8, draw_hex(0x080002, 1.0f));
    for (int side = 0; side < 2; side++) {
        float k = side ? -1.0f : 1.0f;
        static const float fang[] = {14, 80, 22, 78, 17, 92};
        float fk[6];
        for (int i = 0; i < 3; i++) {
            fk[i * 2] = p->ox + k * fang[i * 2] * s;
            fk[i * 2 + 1] = p->oy + fang[i * 2 + 1] * s;
        }
        draw_fill_polygon(layer, fk, 3, draw_hex(0xf0e4d0, 1.0f));
    }
    /* Eye sockets: a dark rim, then cut clean through. */
    for (int side = 0; side < 2; side++) {
        float e[10];
        gfx_mask_eye_polygon(p, side, 1.35f, e);
        draw_fill_polygon(layer, e, 5, draw_hex(0x000000, 0.9f));
        gfx_mask_eye_polygon(p, side, 1.0f, e);
        draw_mode = DRAW_ERASE;
        draw_fill_polygon(layer, e, 5, draw_hex(0x000000, 1.0f));
        draw_mode = old;
    }
    draw_canvas(c, layer, 0, 0, 1);
    asset_destroy_canvas(layer);
}

/* The glowing eyes that sit in the mask's sockets. */
static void gfx_mask_eyes(ASSET_CANVAS *c, const GFX_PLACE *p)
{
    float s = p->s;
    for (int side = 0; side < 2; side++) {
        float k = side ? -1.0f : 1.0f;
        float ex = p->ox - k * 26.0f * s, ey = p->oy + 41.0f * s;
        draw_glow(c, ex, ey, 34.0f * s, draw_hex(0xff3010, 0.55f));
        draw_glow(c, ex, ey, 16.0f * s, draw_hex(0xff9020, 0.6f));
        ASSET_CANVAS *eye = gfx_layer(c);
        if (!eye)
            return;
        float e[10];
        gfx_mask_eye_polygon(p, side, 1.15f, e);
        draw_fill_polygon(eye, e, 5, draw_hex(0xff7018, 1.0f));
        gfx_shade_radial(eye, ex, ey, 16.0f * s, draw_hex(0xfffff0, 1.0f), draw_hex(0xff2a08, 1.0f));
        /* A slit pupil. */
        draw_fill_ellipse(eye, ex + k * 1.0f * s, ey, 2.2f * s, 6.5f * s, 0.0f, draw_hex(0x3a0400, 0.9f));
        gfx_layer_down(c, eye);
    }
}

/* Angular letters on a 10 x 13 grid, each a list of strokes (x0, y0, x1,
 * y1); a negative x0 ends the list. */
struct GFX_GLYPH {
    char letter;
    float stroke[12][4];
};

static const GFX_GLYPH gfx_glyphs[] = {
    {'T', {{0, 0, 10, 0}, {5, 0, 5, 13}, {-1, 0, 0, 0}}},
    {'H', {{0, 0, 0, 13}, {10, 0, 10, 13}, {0, 6.5f, 10, 6.5f}, {-1, 0, 0, 0}}},
    {'E', {{0, 0, 0, 13}, {0, 0, 10, 0}, {0, 6.3f, 7.5f, 6.3f}, {0, 13, 10, 13}, {-1, 0, 0, 0}}},
    {'N', {{0, 13, 0, 0}, {0, 0, 10, 13}, {10, 13, 10, 0}, {-1, 0, 0, 0}}},
    {'A', {{0, 13, 5, 0}, {5, 0, 10, 13}, {2.3f, 8.6f, 7.7f, 8.6f}, {-1, 0, 0, 0}}},
    {'R',
     {{0, 13, 0, 0},
      {0, 0, 7.5f, 0},
      {7.5f, 0, 10, 2.5f},
      {10, 2.5f, 10, 4.2f},
      {10, 4.2f, 7.5f, 6.7f},
      {7.5f, 6.7f, 0, 6.7f},
      {4.5f, 6.7f, 10, 13},
      {-1, 0, 0, 0}}},
    {'G',
     {{10, 2.2f, 7.8f, 0},
      {7.8f, 0, 2.2f, 0},
      {2.2f, 0, 0, 2.2f},
      {0, 2.2f, 0, 10.8f},
      {0, 10.8f, 2.2f, 13},
      {2.2f, 13, 7.8f, 13},
      {7.8f, 13, 10, 10.8f},
      {10, 10.8f, 10, 7},
      {10, 7, 5.2f, 7},
      {-1, 0, 0, 0}}},
    {'O',
     {{2.2f, 0, 7.8f, 0},
      {7.8f, 0, 10, 2.2f},
      {10, 2.2f, 10, 10.8f},
      {10, 10.8f, 7.8f, 13},
      {7.8f, 13, 2.2f, 13},
      {2.2f, 13, 0, 10.8f},
      {0, 10.8f, 0, 2.2f},
      {0, 2.2f, 2.2f, 0},
      {-1, 0, 0, 0}}},
    {'L', {{0, 0, 0, 13}, {0, 13, 10, 13}, {-1, 0, 0, 0}}},
};

/* One stroke as a quad with square ends, plus a disc at each end so that
 * joints close. */
static void gfx_stroke(ASSET_CANVAS *c, float x0, float y0, float x1, float y1, float w, DRAW_COLOR color)
{
    float dx = x1 - x0, dy = y1 - y0, len = std::hypot(dx, dy);
    if (len <= 0.0f)
        return;
    float nx = -dy / len * w * 0.5f, ny = dx / len * w * 0.5f;
    float q[8] = {x0 + nx, y0 + ny, x1 + nx, y1 + ny, x1 - nx, y1 - ny, x0 - nx, y0 - ny};
    draw_fill_polygon(c, q, 4, color);
}

/* Writes `text` with its top-left corner at (x, y), each letter `unit`
 * pixels per grid step, `gap` pixels apart; strokes `weight` grid steps
 * thick. Stems end in spikes below the baseline. Returns the width. */
static float gfx_text(ASSET_CANVAS *c, const char *text, float x, float y, float unit, float gap, float weight,
                      DRAW_COLOR color)
{
    float start = x;
    float w = weight * unit;
    for (const char *t = text; *t; t++) {
        const GFX_GLYPH *g = nullptr;
        for (const GFX_GLYPH &cand : gfx_glyphs)
            if (cand.letter == *t)
                g = &cand;
        if (!g) {
            x += 6.0f * unit + gap;
            continue;
        }
        /* Letters are drawn inside their box: strokes are inset by half
         * their weight. */
        float in = weight * 0.5f;
        float sx = (10.0f - weight) / 10.0f, sy = (13.0f - weight) / 13.0f;
        for (int i = 0; i < 12 && g->stroke[i][0] >= 0.0f; i++) {
            float ax = x + (in + g->stroke[i][0] * sx) * unit, ay = y + (in + g->stroke[i][1] * sy) * unit;
            float bx = x + (in + g->stroke[i][2] * sx) * unit, by = y + (in + g->stroke[i][3] * sy) * unit;
            float ex = (bx - ax), ey = (by - ay), len = std::hypot(ex, ey);
            /* Extend each stroke by half its weight so corners are square. */
            ex = ex / len * w * 0.5f;
            ey = ey / len * w * 0.5f;
            gfx_stroke(c, ax - ex, ay - ey, bx + ex, by + ey, w, color);
        }
        /* Spikes: stems that reach the baseline drip a point below it. */
        for (int i = 0; i < 12 && g->stroke[i][0] >= 0.0f; i++)
            for (int end = 0; end < 2; end++) {
                float gx = g->stroke[i][end * 2], gy = g->stroke[i][end * 2 + 1];
                float ox = g->stroke[i][2 - end * 2], oy = g->stroke[i][3 - end * 2];
                if (gy < 13.0f || oy > 6.0f || std::fabs(gx - ox) > 5.5f)
                    continue;
                float bx = x + (in + gx * sx) * unit, by = y + 13.0f * unit;
                float tri[6] = {bx - w * 0.5f, by - 0.5f, bx + w * 0.5f, by - 0.5f, bx + (gx < 5 ? -0.15f : 0.15f) * w,
                                by + w * 0.9f};
                draw_fill_polygon(c, tri, 3, color);
            }
        x += 10.0f * unit + gap;
    }
    return x - gap - start;
}

static float gfx_text_width(const char *text, float unit, float gap)
{
    float w = 0.0f;
    for (const char *t = text; *t; t++)
        w += (*t == ' ' ? 6.0f : 10.0f) * unit + gap;
    return w - gap;
}

static const int gfx_logo_width = 512, gfx_logo_height = 256;
static const GFX_PLACE gfx_logo_mask = {256.0f, 61.0f, 0.8f};

static void gfx_title_logo(ASSET_CANVAS *c)
{
    gfx_mask(c, &gfx_logo_mask, 1.0f);
    /* "THE" small under the chin, "NARGOL" across the bottom. */
    ASSET_CANVAS *words = asset_create_canvas(c->width, c->height);
    if (!words)
        return;
    float unit = 5.8f, gap = 12.0f;
    float wn = gfx_text_width("NARGOL", unit, gap);
    float left = std::floor((c->width - wn) * 0.5f);
    gfx_text(words, "NARGOL", left, 158.0f, unit, gap, 2.5f, draw_hex(0xc01818, 1.0f));
    /* "THE" small over the N, clear of the chin. */
    gfx_text(words, "THE", left, 124.0f, 2.3f, 6.0f, 2.6f, draw_hex(0xc01818, 1.0f));
    DRAW_MODE old = draw_mode;
    draw_mode = DRAW_ATOP;
    draw_linear_gradient(words, 0.0f, 150.0f, 0.0f, 240.0f, draw_hex(0xffb040, 1.0f), draw_hex(0x6a0408, 1.0f));
    draw_mode = old;
    draw_outline(words, 2.2f, draw_hex(0x0a0204, 1.0f));
    draw_canvas(c, words, 0, 0, 1);
    asset_destroy_canvas(words);
}

static void gfx_title_logo_eyes(ASSET_CANVAS *c)
{
    gfx_mask_eyes(c, &gfx_logo_mask);
}

/* The icon: the mask with short horns, eyes lit, on a dark disc; drawn for
 * a 64x64 canvas times k (the desktop icons are drawn at 2x and 4x, not
 * scaled up from the small one). */
void graphics_draw_icon(ASSET_CANVAS *c, float k)
{
    GFX_PLACE p = {32.0f * k, 15.0f * k, 0.42f * k};
    draw_fill_circle(c, 32.0f * k, 33.0f * k, 30.5f * k, draw_hex(0x1a0408, 1.0f));
    DRAW_MODE old = draw_mode;
    draw_mode = DRAW_ATOP;
    draw_radial_gradient(c, 32.0f * k, 30.0f * k, 32.0f * k, draw_hex(0x5a0c14, 1.0f),
                         draw_hex(0x0c0204, 1.0f));
    draw_mode = old;
    draw_ring(c, 32.0f * k, 33.0f * k, 30.0f * k, 1.5f * k, draw_hex(0xa01820, 1.0f));
    gfx_mask_eyes(c, &p);
    gfx_mask(c, &p, 0.1f);
}

/* Window icon, 64x64. */
static void gfx_icon(ASSET_CANVAS *c)
{
    graphics_draw_icon(c, 1.0f);
}

/* ---- backgrounds ---------------------------------------------------------- */

static const int gfx_bg_width = 640, gfx_bg_height = 480;

/* A value worked out on a coarse grid (every `step` pixels) and read back
 * smoothly anywhere: noise at full size would cost too much. */
struct GFX_FIELD {
    int w, h, step;
    std::vector<float> v;
};

template <typename F>
static void gfx_field(GFX_FIELD *f, int step, F fn)
{
    f->step = step;
    f->w = gfx_bg_width / step + 2;
    f->h = gfx_bg_height / step + 2;
    f->v.resize(static_cast<size_t>(f->w) * f->h);
    for (int j = 0; j < f->h; j++)
        for (int i = 0; i < f->w; i++)
            f->v[static_cast<size_t>(j) * f->w + i] = fn(static_cast<float>(i * step), static_cast<float>(j * step));
}

static float gfx_field_at(const GFX_FIELD *f, int x, int y)
{
    float fx = static_cast<float>(x) / f->step, fy = static_cast<float>(y) / f->step;
    int ix = static_cast<int>(fx), iy = static_cast<int>(fy);
    if (ix > f->w - 2)
        ix = f->w - 2;
    if (iy > f->h - 2)
        iy = f->h - 2;
    float tx = fx - ix, ty = fy - iy;
    const float *r0 = &f->v[static_cast<size_t>(iy) * f->w + ix];
    const float *r1 = r0 + f->w;
    return (r0[0] * (1 - tx) + r0[1] * tx) * (1 - ty) + (r1[0] * (1 - tx) + r1[1] * tx) * ty;
}

/* Distance (in cells) from (x, y) to the nearest border between the
 * cells of a jittered grid, and a value fixed per nearest cell. */
static float gfx_cells(float x, float y, uint32_t seed, float *cell_value)
{
    int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
    float best = 1e9f, bx = 0.0f, by = 0.0f;
    int bcx = 0, bcy = 0;
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
            int cx = ix + dx, cy = iy + dy;
            float px = cx + 0.1f + 0.8f * draw_hash(cx, cy, seed), py = cy + 0.1f + 0.8f * draw_hash(cx, cy, seed + 1);
            float d = (px - x) * (px - x) + (py - y) * (py - y);
            if (d < best) {
                best = d;
                bx = px;
                by = py;
                bcx = cx;
                bcy = cy;
            }
        }
    float edge = 1e9f;
    for (int dy = -2; dy <= 2; dy++)
        for (int dx = -2; dx <= 2; dx++) {
            int cx = bcx + dx, cy = bcy + dy;
            if (dx == 0 && dy == 0)
                continue;
            float px = cx + 0.1f + 0.8f * draw_hash(cx, cy, seed), py = cy + 0.1f + 0.8f * draw_hash(cx, cy, seed + 1);
            float mx = (bx + px) * 0.5f - x, my = (by + py) * 0.5f - y;
            float nx = px - bx, ny = py - by;
            float len = std::hypot(nx, ny);
            float d = (mx * nx + my * ny) / len;
            if (d < edge)
                edge = d;
        }
    if (cell_value)
        *cell_value = draw_hash(bcx, bcy, seed + 2);
    return edge;
}

/* Fills the whole picture from `fn(x, y)`, opaque. */
template <typename F>
static void gfx_bg_fill(ASSET_CANVAS *c, F fn)
{
    for (int y = 0; y < c->height; y++)
        for (int x = 0; x < c->width; x++) {
            DRAW_COLOR col = fn(x, y);
            float *p = c->pixel + (static_cast<size_t>(y) * c->width + x) * 4;
            p[0] = col.r;
            p[1] = col.g;
            p[2] = col.b;
            p[3] = 1.0f;
        }
}

/* Last pass of every background: darkens the corners and adds a trace of
 * grain so dark gradients do not band. */
static void gfx_bg_finish(ASSET_CANVAS *c, float vignette, uint32_t seed)
{
    for (int y = 0; y < c->height; y++)
        for (int x = 0; x < c->width; x++) {
            float dx = (x + 0.5f - 320.0f) / 400.0f, dy = (y + 0.5f - 240.0f) / 400.0f;
            float k = 1.0f - vignette * (dx * dx + dy * dy);
            float grain = (draw_hash(x, y, seed) - 0.5f) * (1.6f / 255.0f);
            float *p = c->pixel + (static_cast<size_t>(y) * c->width + x) * 4;
            for (int i = 0; i < 3; i++) {
                float v = p[i] * k + grain;
                p[i] = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
            }
            p[3] = 1.0f;
        }
}

/* Scattered specks of light: embers, stars, spores. */
static void gfx_specks(ASSET_CANVAS *c, uint64_t seed, int count, float r0, float r1, DRAW_COLOR color,
                       float a0, float a1)
{
    ASSET_RNG rng;
    asset_rng_seed(&rng, seed);
    DRAW_MODE old = draw_mode;
    draw_mode = DRAW_ADD;
    for (int i = 0; i < count; i++) {
        float x = asset_rng_float(&rng) * gfx_bg_width, y = asset_rng_float(&rng) * gfx_bg_height;
        float r = r0 + (r1 - r0) * asset_rng_float(&rng) * asset_rng_float(&rng);
        float a = a0 + (a1 - a0) * asset_rng_float(&rng);
        draw_fill_circle(c, x, y, r, draw_alpha(color, a));
    }
    draw_mode = old;
}

/* 0: the abyss. A crimson whirlpool about the middle of the screen; the
 * title zooms into it, so it is laid out round its centre. */
static void gfx_bg_abyss(ASSET_CANVAS *c)
{
    GFX_FIELD swirl;
    gfx_field(&swirl, 4, [](float x, float y) {
        float px = (x - 320.0f) / 240.0f, py = (y - 240.0f) / 240.0f;
        float r = std::hypot(px, py);
        float a = 2.4f * std::log(r + 0.08f);
        float ca = std::cos(a), sa = std::sin(a);
        float qx = px * ca - py * sa, qy = px * sa + py * ca;
        return draw_fbm(qx * 2.2f + 7.0f, qy * 2.2f + 3.0f, 4, 11u);
    });
    static const GFX_STOP ramp[] = {{0.0f, 0x040207}, {0.35f, 0x0c0412}, {0.55f, 0x22081c},
                                    {0.7f, 0x4a0e1e},  {0.85f, 0x7a1c1c}, {1.0f, 0x9a3a20}};
    gfx_bg_fill(c, [&](int x, int y) {
        float r = std::hypot(x - 320.0f, y - 240.0f) / 300.0f;
        float n = gfx_field_at(&swirl, x, y);
        float t = n * (0.55f + 0.6f * gfx_smooth(0.0f, 0.5f, r)) * (1.15f - 0.45f * r);
        DRAW_COLOR col = gfx_ramp(ramp, 6, t);
        float core = std::exp(-r * r * 30.0f);
        col.r += 0.22f * core;
        col.g += 0.05f * core;
        col.b += 0.03f * core;
        return col;
    });
    gfx_specks(c, 0xA1, 260, 0.5f, 1.5f, draw_hex(0xff7a30, 1.0f), 0.15f, 0.6f);
    gfx_bg_finish(c, 1.1f, 100u);
}

/* 1: the ashen waste. Cracked grey earth under drifting ash. */
static void gfx_bg_ash(ASSET_CANVAS *c)
{
    GFX_FIELD crack, cellv, soil;
    /* One pass fills both: the distance to the crack, and each plate's
     * own shade beside it. */
    cellv.v.clear();
    gfx_field(&crack, 2, [&](float x, float y) {
        float v;
        /* Wobble the plates' borders so they read as cracks, not tiles. */
        float wx = x + 16.0f * (draw_noise(x / 24.0f, y / 24.0f, 23u) - 0.5f);
        float wy = y + 16.0f * (draw_noise(x / 24.0f, y / 24.0f, 24u) - 0.5f);
        float d = gfx_cells(wx / 52.0f, wy / 52.0f, 21u, &v) * 52.0f;
        cellv.v.push_back(v);
        return d;
    });
    cellv.w = crack.w;
    cellv.h = crack.h;
    cellv.step = crack.step;
    gfx_field(&soil, 4, [](float x, float y) { return draw_fbm(x / 90.0f, y / 90.0f, 4, 22u); });
    gfx_bg_fill(c, [&](int x, int y) {
        float n = gfx_field_at(&soil, x, y);
        float e = gfx_field_at(&crack, x, y);
        float v = gfx_field_at(&cellv, x, y);
        float base = 0.07f + 0.08f * n + 0.025f * v;
        float rim = gfx_smooth(0.6f, 2.6f, e);
        float lit = 0.02f * (1.0f - gfx_smooth(2.0f, 6.0f, e)) * (1.0f - rim * 0.0f);
        float k = base * (0.25f + 0.75f * rim) + lit;
        return draw_rgba(k * 1.05f, k * 1.0f, k * 0.9f, 1.0f);
    });
    gfx_specks(c, 0xA2, 420, 0.4f, 1.2f, draw_hex(0xb0a8a0, 1.0f), 0.03f, 0.12f);
    gfx_bg_finish(c, 0.8f, 101u);
}

/* 2: the ember fields. Black basalt split by cracks of dim lava. */
static void gfx_bg_embers(ASSET_CANVAS *c)
{
    GFX_FIELD crack, heat, rock;
    gfx_field(&crack, 2, [&](float x, float y) { return gfx_cells(x / 70.0f, y / 70.0f, 31u, nullptr) * 70.0f; });
    gfx_field(&heat, 8, [](float x, float y) { return draw_fbm(x / 160.0f, y / 160.0f, 3, 32u); });
    gfx_field(&rock, 4, [](float x, float y) { return draw_fbm(x / 40.0f, y / 40.0f, 3, 33u); });
    gfx_bg_fill(c, [&](int x, int y) {
        float e = gfx_field_at(&crack, x, y);
        float h = gfx_smooth(0.35f, 0.75f, gfx_field_at(&heat, x, y));
        float r = gfx_field_at(&rock, x, y);
        float g = 0.05f + 0.05f * r;
        float core = std::exp(-e / 1.4f), halo = std::exp(-e / 9.0f);
        float lava = (0.65f * core + 0.22f * halo) * (0.25f + 0.75f * h);
        return draw_rgba(g * 1.1f + lava * 0.9f, g * 0.9f + lava * 0.32f, g * 0.85f + lava * 0.06f, 1.0f);
    });
    gfx_specks(c, 0xA3, 160, 0.5f, 1.4f, draw_hex(0xff8a30, 1.0f), 0.1f, 0.45f);
    gfx_bg_finish(c, 0.9f, 102u);
}

/* 3: the frozen lake. Deep blue ice, streaked, with white fractures. */
static void gfx_bg_ice(ASSET_CANVAS *c)
{
    GFX_FIELD deep, streak;
    gfx_field(&deep, 8, [](float x, float y) { return draw_fbm(x / 200.0f, y / 200.0f, 3, 41u); });
    gfx_field(&streak, 4, [](float x, float y) {
        /* Stretched along a diagonal. */
        float u = (x + y) / 260.0f, v = (x - y) / 26.0f;
        return draw_fbm(u, v, 3, 42u);
    });
    static const GFX_STOP ramp[] = {{0.0f, 0x03080e}, {0.5f, 0x08182a}, {0.8f, 0x10304a}, {1.0f, 0x1a4460}};
    gfx_bg_fill(c, [&](int x, int y) {
        float t = gfx_field_at(&deep, x, y) * 0.8f + gfx_field_at(&streak, x, y) * 0.35f;
        return gfx_ramp(ramp, 4, t);
    });
    ASSET_RNG rng;
    asset_rng_seed(&rng, 0xA4);
    for (int i = 0; i < 14; i++) {
        float x = asset_rng_float(&rng) * 640.0f, y = asset_rng_float(&rng) * 480.0f;
        float a = asset_rng_float(&rng) * 2.0f * gfx_pi;
        float pts[64];
        int n = gfx_crack_points(&rng, x, y, a, 11.0f, 18, 0.9f, pts, 32);
        draw_polyline(c, pts, n, 2.2f, draw_hex(0x6aa8d0, 0.06f));
        draw_polyline(c, pts, n, 0.9f, draw_hex(0xc8e8ff, 0.22f));
        /* A branch or two. */
        for (int b = 0; b < 2; b++) {
            int from = 2 + static_cast<int>(asset_rng_float(&rng) * (n - 4));
            float bp[32];
            int bn = gfx_crack_points(&rng, pts[from * 2], pts[from * 2 + 1], a + (b ? 1.0f : -1.0f), 8.0f, 6,
                                      1.0f, bp, 16);
            draw_polyline(c, bp, bn, 0.8f, draw_hex(0xc8e8ff, 0.14f));
        }
    }
    /* Trapped bubbles. */
    for (int i = 0; i < 60; i++) {
        float x = asset_rng_float(&rng) * 640.0f, y = asset_rng_float(&rng) * 480.0f;
        float r = 1.0f + asset_rng_float(&rng) * 3.0f;
        draw_ring(c, x, y, r, 0.8f, draw_hex(0x90c8ff, 0.12f));
    }
    gfx_specks(c, 0xA5, 300, 0.4f, 1.0f, draw_hex(0xd0ecff, 1.0f), 0.04f, 0.16f);
    gfx_bg_finish(c, 0.9f, 103u);
}

/* 4: the bone yard. Dark earth strewn with dim bones and skulls. */
static void gfx_bg_bones(ASSET_CANVAS *c)
{
    GFX_FIELD soil;
    gfx_field(&soil, 4, [](float x, float y) { return draw_fbm(x / 70.0f, y / 70.0f, 4, 51u); });
    gfx_bg_fill(c, [&](int x, int y) {
        float n = gfx_field_at(&soil, x, y);
        float k = 0.05f + 0.08f * n;
        return draw_rgba(k * 1.25f, k * 0.95f, k * 0.7f, 1.0f);
    });
    ASSET_RNG rng;
    asset_rng_seed(&rng, 0xA6);
    /* Bones lie in a few heaps, with strays between them. */
    static const float heap[][2] = {{110, 90}, {470, 120}, {300, 300}, {90, 380}, {540, 400}, {330, 60}};
    for (int i = 0; i < 170; i++) {
        float x, y;
        if (i % 4 == 3) {
            x = asset_rng_float(&rng) * 660.0f - 10.0f;
            y = asset_rng_float(&rng) * 500.0f - 10.0f;
        } else {
            const float *h = heap[i % 6];
            float spread = 30.0f + 40.0f * asset_rng_float(&rng);
            x = h[0] + (asset_rng_float(&rng) + asset_rng_float(&rng) - 1.0f) * spread;
            y = h[1] + (asset_rng_float(&rng) + asset_rng_float(&rng) - 1.0f) * spread;
        }
        float a = asset_rng_float(&rng) * gfx_pi;
        float len = 4.0f + asset_rng_float(&rng) * 10.0f;
        float shade = 0.35f + 0.5f * asset_rng_float(&rng);
        DRAW_COLOR bone = draw_alpha(draw_scale(draw_hex(0x8a7a62, 1.0f), shade), 0.5f);
        float dx = std::cos(a) * len, dy = std::sin(a) * len;
        float nx = -std::sin(a) * 1.3f, ny = std::cos(a) * 1.3f;
        ASSET_CANVAS *one = asset_create_canvas(40, 40);
        if (!one)
            continue;
        draw_line(one, 20 - dx, 20 - dy, 20 + dx, 20 + dy, 2.2f, draw_alpha(bone, 1.0f));
        draw_fill_circle(one, 20 - dx + nx, 20 - dy + ny, 1.8f, draw_alpha(bone, 1.0f));
        draw_fill_circle(one, 20 - dx - nx, 20 - dy - ny, 1.8f, draw_alpha(bone, 1.0f));
        draw_fill_circle(one, 20 + dx + nx, 20 + dy + ny, 1.8f, draw_alpha(bone, 1.0f));
        draw_fill_circle(one, 20 + dx - nx, 20 + dy - ny, 1.8f, draw_alpha(bone, 1.0f));
        draw_fade(one, bone.a);
        draw_canvas(c, one, static_cast<int>(x) - 20, static_cast<int>(y) - 20, 1);
        asset_destroy_canvas(one);
    }
    for (int i = 0; i < 14; i++) {
        float x = 20.0f + asset_rng_float(&rng) * 600.0f, y = 20.0f + asset_rng_float(&rng) * 440.0f;
        float a = asset_rng_float(&rng) * 2.0f * gfx_pi;
        float ca = std::cos(a), sa = std::sin(a);
        ASSET_CANVAS *skull = asset_create_canvas(24, 24);
        if (!skull)
            continue;
        DRAW_COLOR bone = draw_hex(0x7a6c58, 1.0f);
        draw_fill_circle(skull, 12 - ca * 1.5f, 12 - sa * 1.5f, 5.5f, bone);
        draw_fill_ellipse(skull, 12 + ca * 3.5f, 12 + sa * 3.5f, 3.5f, 3.0f, a, bone);
        draw_mode = DRAW_REPLACE;
        draw_fill_circle(skull, 12 + ca * 2.0f - sa * 2.2f, 12 + sa * 2.0f + ca * 2.2f, 1.5f, draw_hex(0x100a06, 1.0f));
        draw_fill_circle(skull, 12 + ca * 2.0f + sa * 2.2f, 12 + sa * 2.0f - ca * 2.2f, 1.5f, draw_hex(0x100a06, 1.0f));
        draw_mode = DRAW_BLEND;
        draw_fade(skull, 0.5f);
        draw_canvas(c, skull, static_cast<int>(x) - 12, static_cast<int>(y) - 12, 1);
        asset_destroy_canvas(skull);
    }
    /* Rib cages: a spine with ribs curving back on both sides. */
    for (int i = 0; i < 7; i++) {
        float x = 40.0f + asset_rng_float(&rng) * 560.0f, y = 40.0f + asset_rng_float(&rng) * 400.0f;
        float a = asset_rng_float(&rng) * 2.0f * gfx_pi;
        float dx = std::cos(a), dy = std::sin(a), nx = -dy, ny = dx;
        ASSET_CANVAS *cage = asset_create_canvas(60, 60);
        if (!cage)
            continue;
        DRAW_COLOR bone = draw_hex(0x6e6050, 1.0f);
        draw_line(cage, 30 - dx * 14, 30 - dy * 14, 30 + dx * 14, 30 + dy * 14, 2.0f, bone);
        for (int k = 0; k < 5; k++) {
            float sx = 30 + dx * (10.0f - k * 5.0f), sy = 30 + dy * (10.0f - k * 5.0f);
            float reach = 9.0f - k * 0.8f;
            for (int side = -1; side <= 1; side += 2)
                gfx_curve(cage, sx, sy, sx + nx * side * reach, sy + ny * side * reach,
                          sx + nx * side * reach * 1.1f - dx * 6.0f, sy + ny * side * reach * 1.1f - dy * 6.0f, 1.4f,
                          0.6f, 5, bone);
        }
        draw_fade(cage, 0.45f);
        draw_canvas(c, cage, static_cast<int>(x) - 30, static_cast<int>(y) - 30, 1);
        asset_destroy_canvas(cage);
    }
    gfx_bg_finish(c, 0.9f, 104u);
}

/* 5: the ritual hall. Dark flagstones and a summoning circle in dull red. */
static void gfx_bg_ritual(ASSET_CANVAS *c)
{
    GFX_FIELD grime;
    gfx_field(&grime, 4, [](float x, float y) { return draw_fbm(x / 60.0f, y / 60.0f, 4, 61u); });
    gfx_bg_fill(c, [&](int x, int y) {
        int tx = x / 64, ty = y / 64;
        float lx = static_cast<float>(x % 64), ly = static_cast<float>(y % 64);
        float edge = std::fmin(std::fmin(lx, 63.0f - lx), std::fmin(ly, 63.0f - ly));
        float tile = 0.06f + 0.03f * draw_hash(tx, ty, 62u);
        float n = gfx_field_at(&grime, x, y);
        float k = tile * (0.7f + 0.6f * n) * (0.35f + 0.65f * gfx_smooth(0.5f, 2.5f, edge));
        k += 0.012f * (1.0f - gfx_smooth(2.5f, 4.5f, edge)) * gfx_smooth(0.5f, 2.5f, edge);
        return draw_rgba(k * 0.95f, k * 0.9f, k * 1.05f, 1.0f);
    });
    const float cx = 320.0f, cy = 240.0f;
    DRAW_COLOR blood = draw_hex(0x901418, 0.45f);
    draw_glow(c, cx, cy, 230.0f, draw_hex(0x5a0a10, 0.25f));
    draw_ring(c, cx, cy, 200.0f, 3.0f, blood);
    draw_ring(c, cx, cy, 178.0f, 2.0f, blood);
    draw_ring(c, cx, cy, 60.0f, 2.0f, draw_alpha(blood, 0.35f));
    float star[10];
    for (int i = 0; i < 5; i++) {
        float a = -gfx_pi / 2.0f + i * 2.0f * gfx_pi / 5.0f;
        star[i * 2] = cx + std::cos(a) * 178.0f;
        star[i * 2 + 1] = cy + std::sin(a) * 178.0f;
    }
    float pent[12];
    for (int i = 0; i < 6; i++) {
        int k = (i * 2) % 5;
        pent[i * 2] = star[k * 2];
        pent[i * 2 + 1] = star[k * 2 + 1];
    }
    draw_polyline(c, pent, 6, 2.4f, blood);
    /* Runes between the rings. */
    ASSET_RNG rng;
    asset_rng_seed(&rng, 0xA7);
    for (int i = 0; i < 36; i++) {
        float a = i * 2.0f * gfx_pi / 36.0f;
        float ca = std::cos(a), sa = std::sin(a);
        float rx = cx + ca * 189.0f, ry = cy + sa * 189.0f;
        for (int s = 0; s < 2; s++) {
            float u0 = (asset_rng_float(&rng) - 0.5f) * 7.0f, v0 = (asset_rng_float(&rng) - 0.5f) * 7.0f;
            float u1 = (asset_rng_float(&rng) - 0.5f) * 7.0f, v1 = (asset_rng_float(&rng) - 0.5f) * 7.0f;
            draw_line(c, rx + u0 * -sa + v0 * ca, ry + u0 * ca + v0 * sa, rx + u1 * -sa + v1 * ca,
                      ry + u1 * ca + v1 * sa, 1.3f, draw_alpha(blood, 0.5f));
        }
    }
    /* Candles at the star's points. */
    for (int i = 0; i < 5; i++) {
        draw_glow(c, star[i * 2], star[i * 2 + 1], 26.0f, draw_hex(0xff8a30, 0.22f));
        draw_fill_circle(c, star[i * 2], star[i * 2 + 1], 3.0f, draw_hex(0x3a3026, 1.0f));
        draw_fill_circle(c, star[i * 2], star[i * 2 + 1], 1.2f, draw_hex(0xffc060, 0.8f));
    }
    gfx_bg_finish(c, 1.0f, 105u);
}

/* 6: the poison marsh. Murky green water, pads and rings of ripples. */
static void gfx_bg_marsh(ASSET_CANVAS *c)
{
    GFX_FIELD water, mist;
    gfx_field(&water, 4, [](float x, float y) {
        float w = draw_fbm(x / 120.0f, y / 120.0f, 2, 71u);
        return draw_fbm(x / 50.0f + w * 2.0f, y / 50.0f, 3, 72u);
    });
    gfx_field(&mist, 8, [](float x, float y) { return draw_fbm(x / 180.0f, y / 140.0f, 3, 73u); });
    gfx_bg_fill(c, [&](int x, int y) {
        float n = gfx_field_at(&water, x, y);
        float m = gfx_smooth(0.5f, 0.8f, gfx_field_at(&mist, x, y));
        float k = 0.03f + 0.06f * n;
        return draw_rgba(k * 0.6f + m * 0.05f, k * 1.35f + m * 0.07f, k * 0.7f + m * 0.05f, 1.0f);
    });
    ASSET_RNG rng;
    asset_rng_seed(&rng, 0xA8);
    for (int i = 0; i < 26; i++) {
        float x = asset_rng_float(&rng) * 640.0f, y = asset_rng_float(&rng) * 480.0f;
        for (int k = 1; k <= 3; k++)
            draw_ring(c, x, y, k * 6.0f + asset_rng_float(&rng) * 3.0f, 1.0f, draw_hex(0x7ac080, 0.09f / k));
    }
    for (int i = 0; i < 34; i++) {
        float x = asset_rng_float(&rng) * 640.0f, y = asset_rng_float(&rng) * 480.0f;
        float r = 6.0f + asset_rng_float(&rng) * 10.0f;
        float a = asset_rng_float(&rng) * 2.0f * gfx_pi;
        ASSET_CANVAS *pad = asset_create_canvas(40, 40);
        if (!pad)
            continue;
        draw_fill_circle(pad, 20, 20, r, draw_hex(0x12300e, 1.0f));
        draw_mode = DRAW_ATOP;
        draw_radial_gradient(pad, 17, 17, r * 1.4f, draw_hex(0x24481a, 1.0f), draw_hex(0x0a1c08, 1.0f));
        draw_mode = DRAW_ERASE;
        float notch[6] = {20, 20, 20 + std::cos(a - 0.3f) * 20, 20 + std::sin(a - 0.3f) * 20,
                          20 + std::cos(a + 0.3f) * 20, 20 + std::sin(a + 0.3f) * 20};
        draw_fill_polygon(pad, notch, 3, draw_hex(0, 1.0f));
        draw_mode = DRAW_BLEND;
        draw_line(pad, 20, 20, 20 - std::cos(a) * r * 0.8f, 20 - std::sin(a) * r * 0.8f, 0.8f,
                  draw_hex(0x38602a, 0.5f));
        draw_fade(pad, 0.8f);
        draw_canvas(c, pad, static_cast<int>(x) - 20, static_cast<int>(y) - 20, 1);
        asset_destroy_canvas(pad);
    }
    gfx_specks(c, 0xA9, 90, 0.6f, 1.6f, draw_hex(0xa0ff60, 1.0f), 0.05f, 0.2f);
    gfx_bg_finish(c, 1.0f, 106u);
}

/* 7: the flesh caverns. Dark maroon tissue webbed with veins. */
static void gfx_bg_flesh(ASSET_CANVAS *c)
{
    GFX_FIELD vein, fine, tissue;
    gfx_field(&vein, 2, [](float x, float y) { return draw_fbm(x / 130.0f, y / 130.0f, 3, 81u); });
    gfx_field(&fine, 2, [](float x, float y) { return draw_fbm(x / 45.0f, y / 45.0f, 2, 82u); });
    gfx_field(&tissue, 4, [](float x, float y) { return draw_fbm(x / 30.0f, y / 30.0f, 3, 83u); });
    gfx_bg_fill(c, [&](int x, int y) {
        float v = 1.0f - std::fabs(gfx_field_at(&vein, x, y) * 2.0f - 1.0f);
        float f = 1.0f - std::fabs(gfx_field_at(&fine, x, y) * 2.0f - 1.0f);
        float t = gfx_field_at(&tissue, x, y);
        float big = gfx_smooth(0.955f, 0.985f, v), small = gfx_smooth(0.965f, 0.99f, f) * 0.7f;
        float veins = std::fmax(big, small);
        /* A dark rim along each vein makes it stand proud of the tissue. */
        float rim = gfx_smooth(0.88f, 0.95f, v) * (1.0f - big) * 0.5f;
        float k = (0.06f + 0.06f * t) * (1.0f - rim);
        DRAW_COLOR tissue_col = draw_rgba(k * 1.9f, k * 0.42f, k * 0.55f, 1.0f);
        return draw_mix(tissue_col, draw_rgba(0.26f, 0.05f, 0.12f, 1.0f), veins * 0.85f);
    });
    ASSET_RNG rng;
    asset_rng_seed(&rng, 0xAA);
    for (int i = 0; i < 90; i++) {
        float x = asset_rng_float(&rng) * 640.0f, y = asset_rng_float(&rng) * 480.0f;
        float r = 1.5f + asset_rng_float(&rng) * 3.0f;
        draw_fill_ellipse(c, x, y, r, r * 0.6f, asset_rng_float(&rng) * gfx_pi, draw_hex(0x0c0204, 0.5f));
    }
    for (int i = 0; i < 7; i++) {
        float x = 40.0f + asset_rng_float(&rng) * 560.0f, y = 40.0f + asset_rng_float(&rng) * 400.0f;
        draw_glow(c, x, y, 40.0f, draw_hex(0xa02030, 0.18f));
    }
    gfx_bg_finish(c, 1.0f, 107u);
}

/* 8: the starless void. A cold nebula and faint stars. */
static void gfx_bg_void(ASSET_CANVAS *c)
{
    GFX_FIELD cloud, tint;
    gfx_field(&cloud, 4, [](float x, float y) {
        float w = draw_fbm(x / 150.0f, y / 150.0f, 2, 91u);
        return draw_fbm(x / 110.0f + w * 1.5f, y / 110.0f - w, 4, 92u);
    });
    gfx_field(&tint, 8, [](float x, float y) { return draw_fbm(x / 260.0f, y / 260.0f, 2, 93u); });
    gfx_bg_fill(c, [&](int x, int y) {
        float n = gfx_smooth(0.35f, 0.85f, gfx_field_at(&cloud, x, y));
        float t = gfx_field_at(&tint, x, y);
        float k = 0.05f + 0.45f * n * n; /* as bright as the other levels */
        return draw_rgba(k * (0.3f + t * 0.4f), k * 0.4f, k * (1.5f - t * 0.4f), 1.0f);
    });
    gfx_specks(c, 0xAB, 700, 0.35f, 0.8f, draw_hex(0xd8e0ff, 1.0f), 0.06f, 0.4f);
    ASSET_RNG rng;
    asset_rng_seed(&rng, 0xAC);
    for (int i = 0; i < 18; i++) {
        float x = asset_rng_float(&rng) * 640.0f, y = asset_rng_float(&rng) * 480.0f;
        DRAW_COLOR star = draw_hex(i % 3 ? 0xc0d0ff : 0xffd8c0, 0.45f);
        draw_glow(c, x, y, 5.0f, star);
        draw_line(c, x - 4, y, x + 4, y, 0.6f, draw_alpha(star, 0.2f));
        draw_line(c, x, y - 4, x, y + 4, 0.6f, draw_alpha(star, 0.2f));
    }
    gfx_bg_finish(c, 0.8f, 108u);
}

/* 9: the ruined cathedral. A chequered marble nave with a faded carpet,
 * pillar bases, rubble and shafts of moonlight. */
static void gfx_bg_cathedral(ASSET_CANVAS *c)
{
    GFX_FIELD marble;
    gfx_field(&marble, 2, [](float x, float y) {
        float n = draw_fbm(x / 40.0f, y / 40.0f, 3, 101u);
        return 1.0f - std::fabs(std::sin((x * 0.04f + y * 0.02f + n * 6.0f)));
    });
    gfx_bg_fill(c, [&](int x, int y) {
        int tx = (x + 20) / 60, ty = (y + 30) / 60;
        bool dark = ((tx + ty) & 1) != 0;
        float m = gfx_field_at(&marble, x, y);
        float k = dark ? 0.035f : 0.085f;
        k += m * m * m * 0.03f;
        /* Moonlight shafts across the floor. */
        float s = std::sin((x - y * 0.6f) * 0.012f);
        k *= 0.85f + 0.35f * gfx_smooth(0.55f, 0.95f, s);
        return draw_rgba(k * 0.9f, k * 0.92f, k * 1.1f, 1.0f);
    });
    /* The carpet down the nave, with a dull gold border and a lozenge
     * pattern worn thin. */
    draw_fill_rect(c, 250.0f, 0.0f, 390.0f, 480.0f, draw_hex(0x300810, 0.7f));
    for (int i = -1; i < 9; i++) {
        float cy = 30.0f + i * 60.0f;
        float lozenge[] = {320.0f, cy - 26.0f, 360.0f, cy, 320.0f, cy + 26.0f, 280.0f, cy};
        float ring[10];
        for (int k = 0; k < 5; k++) {
            ring[k * 2] = lozenge[(k % 4) * 2];
            ring[k * 2 + 1] = lozenge[(k % 4) * 2 + 1];
        }
        draw_polyline(c, ring, 5, 1.5f, draw_hex(0x6a4a20, 0.22f));
        draw_fill_circle(c, 320.0f, cy, 3.0f, draw_hex(0x6a4a20, 0.2f));
    }
    draw_fill_rect(c, 256.0f, 0.0f, 259.0f, 480.0f, draw_hex(0x6a5020, 0.45f));
    draw_fill_rect(c, 381.0f, 0.0f, 384.0f, 480.0f, draw_hex(0x6a5020, 0.45f));
    ASSET_RNG rng;
    asset_rng_seed(&rng, 0xAD);
    /* Worn holes in the carpet. */
    draw_mode = DRAW_BLEND;
    for (int i = 0; i < 10; i++) {
        float x = 262.0f + asset_rng_float(&rng) * 116.0f, y = asset_rng_float(&rng) * 480.0f;
        draw_fill_ellipse(c, x, y, 4.0f + asset_rng_float(&rng) * 8.0f, 3.0f + asset_rng_float(&rng) * 5.0f,
                          asset_rng_float(&rng) * 3.0f, draw_hex(0x100c12, 0.5f));
    }
    /* Pillar bases along both sides. */
    for (int side = 0; side < 2; side++)
        for (int i = 0; i < 4; i++) {
            float x = side ? 540.0f : 100.0f, y = 60.0f + i * 120.0f;
            float oct[16];
            for (int k = 0; k < 8; k++) {
                float a = k * gfx_pi / 4.0f + gfx_pi / 8.0f;
                oct[k * 2] = x + std::cos(a) * 30.0f;
                oct[k * 2 + 1] = y + std::sin(a) * 30.0f;
            }
            draw_fill_circle(c, x + 8.0f, y + 8.0f, 32.0f, draw_hex(0x000000, 0.35f));
            ASSET_CANVAS *stump = asset_create_canvas(70, 70);
            if (!stump)
                continue;
            for (int k = 0; k < 8; k++) {
                oct[k * 2] -= x - 35.0f;
                oct[k * 2 + 1] -= y - 35.0f;
            }
            draw_fill_polygon(stump, oct, 8, draw_hex(0x1e1c26, 1.0f));
            gfx_shade_radial(stump, 26.0f, 26.0f, 40.0f, draw_hex(0x2e2c38, 1.0f), draw_hex(0x121018, 1.0f));
            /* The broken drum of the column, fluted. */
            draw_fill_circle(stump, 35.0f, 35.0f, 22.0f, draw_hex(0x262430, 1.0f));
            gfx_shade_radial(stump, 28.0f, 28.0f, 30.0f, draw_hex(0x3a3846, 1.0f), draw_hex(0x16141c, 1.0f));
            for (int k = 0; k < 12; k++) {
                float a = k * gfx_pi / 6.0f;
                draw_line(stump, 35.0f + std::cos(a) * 14.0f, 35.0f + std::sin(a) * 14.0f, 35.0f + std::cos(a) * 21.0f,
                          35.0f + std::sin(a) * 21.0f, 1.0f, draw_hex(0x0c0a10, 0.5f));
            }
            draw_ring(stump, 35.0f, 35.0f, 22.0f, 1.5f, draw_hex(0x0a0a10, 0.8f));
            draw_ring(stump, 35.0f, 35.0f, 13.0f, 1.0f, draw_hex(0x0c0a10, 0.5f));
            draw_canvas(c, stump, static_cast<int>(x) - 35, static_cast<int>(y) - 35, 1);
            asset_destroy_canvas(stump);
        }
    /* Cracks and rubble. */
    for (int i = 0; i < 10; i++) {
        float x = asset_rng_float(&rng) * 640.0f, y = asset_rng_float(&rng) * 480.0f;
        float pts[40];
        int n = gfx_crack_points(&rng, x, y, asset_rng_float(&rng) * 6.28f, 9.0f, 12, 1.0f, pts, 20);
        draw_polyline(c, pts, n, 1.2f, draw_hex(0x020204, 0.7f));
    }
    for (int i = 0; i < 60; i++) {
        float x = asset_rng_float(&rng) * 640.0f, y = asset_rng_float(&rng) * 480.0f;
        float r = 1.5f + asset_rng_float(&rng) * 4.0f;
        float poly[10];
        for (int k = 0; k < 5; k++) {
            float a = k * 2.0f * gfx_pi / 5.0f + asset_rng_float(&rng);
            float rr = r * (0.6f + 0.5f * asset_rng_float(&rng));
            poly[k * 2] = x + std::cos(a) * rr;
            poly[k * 2 + 1] = y + std::sin(a) * rr;
        }
        draw_fill_polygon(c, poly, 5, draw_hex(0x2a2832, 0.9f));
    }
    gfx_bg_finish(c, 1.0f, 109u);
}

/* 10: the heart of the Nargol, where the dark orb waits: cold teal light,
 * brighter than the other levels so the black orb stands out against it,
 * with rings pulsing out from the middle. Not red: the orb's hit flash,
 * the shots and the ship's wings are. */
static void gfx_bg_heart(ASSET_CANVAS *c)
{
    GFX_FIELD flow;
    gfx_field(&flow, 4, [](float x, float y) {
        float w = draw_fbm(x / 140.0f, y / 140.0f, 2, 111u);
        return draw_fbm(x / 90.0f + w * 2.2f, y / 90.0f + w, 4, 112u);
    });
    /* Cold teal, as bright as a warm ramp would be: the orb, its red hit
     * flash and the ship's red wings must stand out against it. */
    static const GFX_STOP ramp[] = {{0.0f, 0x040a0a}, {0.4f, 0x081818}, {0.6f, 0x0f2a2b},
                                    {0.8f, 0x184244}, {1.0f, 0x246568}};
    gfx_bg_fill(c, [&](int x, int y) {
        float r = std::hypot(x - 320.0f, y - 200.0f);
        float n = gfx_field_at(&flow, x, y);
        float ring = 0.5f + 0.5f * std::cos(r * 0.075f - n * 4.0f);
        float t = n * 0.75f + ring * 0.12f + 0.18f * std::exp(-r / 260.0f);
        return gfx_ramp(ramp, 5, t);
    });
    gfx_specks(c, 0xAE, 200, 0.5f, 1.3f, draw_hex(0xa0f0ff, 1.0f), 0.08f, 0.35f);
    gfx_bg_finish(c, 0.9f, 110u);
}

/* ---- the list of pictures ------------------------------------------------- */

struct GFX_PICTURE {
    const char *name;  /* file name below graphics/ */
    int width, height; /* what the game's offsets expect */
    void (*draw)(ASSET_CANVAS *);
};

static void gfx_spirit0(ASSET_CANVAS *c) { gfx_spirit(c, 0); }
static void gfx_spirit1(ASSET_CANVAS *c) { gfx_spirit(c, 1); }
static void gfx_dark_orb0(ASSET_CANVAS *c) { gfx_dark_orb(c, 0); }
static void gfx_dark_orb1(ASSET_CANVAS *c) { gfx_dark_orb(c, 1); }

static const GFX_PICTURE gfx_pictures[] = {
    {"player.png", 32, 32, gfx_player},
    {"demon.png", 32, 32, gfx_demon},
    {"archdemon.png", 32, 32, gfx_archdemon},
    {"player_shot.png", 16, 16, gfx_player_shot},
    {"enemy_shot.png", 16, 16, gfx_enemy_shot},
    {"spirit0.png", 16, 16, gfx_spirit0},
    {"spirit1.png", 16, 16, gfx_spirit1},
    {"spirit_glow.png", 32, 32, gfx_spirit_glow},
    {"warning.png", 24, 24, gfx_warning},
    {"crosshair.png", 16, 16, gfx_crosshair},
    {"cursor.png", 16, 16, gfx_cursor},
    {"player_shot_particle.png", 8, 8, gfx_particle},
    {"dark_orb0.png", 64, 64, gfx_dark_orb0},
    {"dark_orb1.png", 64, 64, gfx_dark_orb1},
    {"dark_orb_shield.png", 16, 16, gfx_dark_orb_shield},
    {"radar.png", 84, 84, gfx_radar},
    {"radar_dot.png", 4, 4, gfx_radar_dot},
    {"icon.png", 64, 64, gfx_icon},
    {"title_logo.png", gfx_logo_width, gfx_logo_height, gfx_title_logo},
    {"title_logo_eyes.png", gfx_logo_width, gfx_logo_height, gfx_title_logo_eyes},
    {"bg00.png", gfx_bg_width, gfx_bg_height, gfx_bg_abyss},
    {"bg01.png", gfx_bg_width, gfx_bg_height, gfx_bg_ash},
    {"bg02.png", gfx_bg_width, gfx_bg_height, gfx_bg_embers},
    {"bg03.png", gfx_bg_width, gfx_bg_height, gfx_bg_ice},
    {"bg04.png", gfx_bg_width, gfx_bg_height, gfx_bg_bones},
    {"bg05.png", gfx_bg_width, gfx_bg_height, gfx_bg_ritual},
    {"bg06.png", gfx_bg_width, gfx_bg_height, gfx_bg_marsh},
    {"bg07.png", gfx_bg_width, gfx_bg_height, gfx_bg_flesh},
    {"bg08.png", gfx_bg_width, gfx_bg_height, gfx_bg_void},
    {"bg09.png", gfx_bg_width, gfx_bg_height, gfx_bg_cathedral},
    {"bg10.png", gfx_bg_width, gfx_bg_height, gfx_bg_heart},
};

static const int gfx_picture_count = static_cast<int>(sizeof gfx_pictures / sizeof gfx_pictures[0]);

static const ASSET_CANVAS *gfx_find(ASSET_CANVAS *const *made, const char *name)
{
    for (int i = 0; i < gfx_picture_count; i++)
        if (std::strcmp(gfx_pictures[i].name, name) == 0)
            return made[i];
    return nullptr;
}

/* ---- contact sheet ---------------------------------------------------------- */

/* The sprites in the order they are laid out: the tall ones share the
 * first row. */
static const char *const gfx_sheet_order[] = {
    "dark_orb0.png", "dark_orb1.png", "icon.png", "radar.png", "dark_orb_shield.png", "crosshair.png",
    "cursor.png", "player_shot_particle.png", "radar_dot.png", "player.png", "demon.png", "archdemon.png",
    "player_shot.png", "enemy_shot.png", "spirit0.png", "spirit1.png", "spirit_glow.png", "warning.png",
};
static const int gfx_sheet_order_count = static_cast<int>(sizeof gfx_sheet_order / sizeof gfx_sheet_order[0]);

static int gfx_find_index(const char *name)
{
    for (int i = 0; i < gfx_picture_count; i++)
        if (std::strcmp(gfx_pictures[i].name, name) == 0)
            return i;
    return -1;
}

/* Lays sprites out left to right (4x, the radar 2x), wrapping at
 * `width`, on a backdrop; with a null sheet only measures. Returns the y
 * below the panel. */
static int gfx_sheet_sprites(ASSET_CANVAS *sheet, int width, ASSET_CANVAS *const *made, int top,
                             DRAW_COLOR backdrop)
{
    const int margin = 16, gap = 16;
    int bottom = top + margin;
    for (int pass = 0; pass < 2; pass++) {
        if (pass == 1 && !sheet)
            break;
        int x = margin, y = top + margin, row = 0;
        if (pass == 1)
            draw_fill_rect(sheet, 0.0f, static_cast<float>(top), static_cast<float>(width),
                           static_cast<float>(bottom + margin), backdrop);
        for (int k = 0; k < gfx_sheet_order_count; k++) {
            int i = gfx_find_index(gfx_sheet_order[k]);
            if (i < 0)
                continue;
            int scale = gfx_pictures[i].width > 64 ? 2 : 4;
            int w = gfx_pictures[i].width * scale, h = gfx_pictures[i].height * scale;
            if (x + w > width - margin) {
                x = margin;
                y += row + gap;
                row = 0;
            }
            if (pass == 1)
                draw_canvas(sheet, made[i], x, y, scale);
            x += w + gap;
            if (h > row)
                row = h;
        }
        bottom = y + row;
    }
    return bottom + margin;
}

/* Copies a w x h block of pixels from (sx, sy) of `src` to (dx, dy) of
 * `dst` as they are (both blocks must lie inside their canvases). */
static void gfx_copy(ASSET_CANVAS *dst, int dx, int dy, const ASSET_CANVAS *src, int sx, int sy, int w, int h)
{
    if (sx < 0 || sy < 0 || dx < 0 || dy < 0 || sx + w > src->width || sy + h > src->height ||
        dx + w > dst->width || dy + h > dst->height)
        return;
    for (int y = 0; y < h; y++)
        std::memcpy(dst->pixel + (static_cast<size_t>(dy + y) * dst->width + dx) * 4,
                    src->pixel + (static_cast<size_t>(sy + y) * src->width + sx) * 4,
                    static_cast<size_t>(w) * 4 * sizeof(float));
}

/* A whole game frame over a background at 1:1, the way the game draws it:
 * spirits, shadows, rotated sprites, tints, the radar at a quarter
 * strength, bars where the HUD's texts go, and with `boss` the orb in its
 * rings of shields with its name and health bar. The fight is laid out on
 * a 320x240 stage in the middle of the frame, with a few more demons and
 * shots coming in from the edges. */
static void gfx_sheet_scene(ASSET_CANVAS *sheet, ASSET_CANVAS *const *made, const ASSET_CANVAS *bg, int ox,
                            int oy, bool boss)
{
    const int w = gfx_bg_width, h = gfx_bg_height;
    ASSET_CANVAS *view = asset_create_canvas(w, h);
    if (!view)
        return;
    gfx_copy(view, 0, 0, bg, 0, 0, w, h);
    DRAW_COLOR white = draw_rgba(1, 1, 1, 1), shadow = draw_rgba(0, 0, 0, 0.5f);
    const ASSET_CANVAS *player = gfx_find(made, "player.png");
    const ASSET_CANVAS *demon = gfx_find(made, "demon.png");
    const ASSET_CANVAS *arch = gfx_find(made, "archdemon.png");
    const ASSET_CANVAS *pshot = gfx_find(made, "player_shot.png");
    const ASSET_CANVAS *eshot = gfx_find(made, "enemy_shot.png");
    const ASSET_CANVAS *spirit0 = gfx_find(made, "spirit0.png");
    const ASSET_CANVAS *spirit1 = gfx_find(made, "spirit1.png");
    const ASSET_CANVAS *particle = gfx_find(made, "player_shot_particle.png");
    const ASSET_CANVAS *radar = gfx_find(made, "radar.png");
    const ASSET_CANVAS *dot = gfx_find(made, "radar_dot.png");
    const ASSET_CANVAS *orb = gfx_find(made, "dark_orb0.png");
    const ASSET_CANVAS *shield = gfx_find(made, "dark_orb_shield.png");
    const ASSET_CANVAS *cross = gfx_find(made, "crosshair.png");
    const ASSET_CANVAS *glow = gfx_find(made, "spirit_glow.png");
    const ASSET_CANVAS *warning = gfx_find(made, "warning.png");
    const float sx = (w - 320) * 0.5f, sy = (h - 240) * 0.5f;
    float px = w * 0.5f, py = h * 0.5f + 30.0f;
    struct Foe {
        const ASSET_CANVAS *pic;
        float x, y;
    };
    Foe foes[] = {{demon, sx + 40, sy + 160}, {demon, sx + 250, sy + 60}, {arch, sx + 270, sy + 180},
                  {demon, sx + 120, sy + 40}, {arch, sx + 60, sy + 110},  {demon, 40, 420},
                  {demon, 600, 300},          {arch, 560, 60},             {demon, 90, 250}};
    draw_canvas_transformed(view, player, px + 4, py + 4, -0.6f, 1, shadow);
    for (const Foe &f : foes)
        draw_canvas_transformed(view, f.pic, f.x + 4, f.y + 4, std::atan2(py - f.y, px - f.x), 1, shadow);
    float bx = sx + 160, by = sy + 60;
    if (boss)
        draw_canvas_transformed(view, orb, bx + 4, by + 4, 0, 1, shadow);
    /* Warning marks on the edges where enemies are about to come in. */
    draw_canvas_transformed(view, warning, 12, 140, 0, 1, white);
    draw_canvas_transformed(view, warning, 400, 12, 0, 1, draw_rgba(0.75f, 0.75f, 0.75f, 0.75f));
    draw_canvas_transformed(view, warning, w - 12.0f, 330, 0, 1, white);
    /* Spirits above the shadows, each on its halo (the game pulses the
     * halo between 0.85 and 1.0): both frames of the pulse. */
    struct Spirit {
        float x, y;
        const ASSET_CANVAS *pic;
    };
    const Spirit spirits[] = {{sx + 60, sy + 60, spirit0},
                              {sx + 84, sy + 70, spirit1},
                              {sx + 300, sy + 220, spirit1},
                              {520, 400, spirit0}};
    for (const Spirit &sp : spirits) {
        draw_canvas_transformed(view, glow, sp.x, sp.y, 0, 1, draw_rgba(0.85f, 0.85f, 0.85f, 0.85f));
        draw_canvas_transformed(view, sp.pic, sp.x, sp.y, 0, 1, white);
    }
    /* Particles: demon burst colours. */
    static const uint32_t burst[] = {0xc66127, 0x24237a, 0x6ea117, 0xb91416, 0x4a77ff, 0x77ff4a};
    for (int i = 0; i < 18; i++) {
        float a = i * 0.9f;
        DRAW_COLOR col = draw_hex(burst[i % 6], 1.0f - (i % 4) * 0.2f);
        draw_canvas_transformed(view, particle, sx + 200 + std::cos(a) * (6 + i), sy + 120 + std::sin(a) * (6 + i),
                                0, 1, col);
    }
    draw_canvas_transformed(view, player, px, py, -0.6f, 1, white);
    for (const Foe &f : foes)
        draw_canvas_transformed(view, f.pic, f.x, f.y, std::atan2(py - f.y, px - f.x), 1, white);
    if (boss) {
        draw_canvas_transformed(view, orb, bx, by, 0, 1, draw_rgba(0, 0, 0, 1));
        for (int i = 0; i < 8; i++) {
            float a = i * gfx_pi / 4.0f;
            draw_canvas_transformed(view, shield, bx + std::cos(a) * 44, by + std::sin(a) * 44, a, 1,
                                    draw_rgba(1, 1, 1, i == 3 ? 0.5f : 1.0f));
        }
    }
    for (int i = 0; i < 4; i++)
        draw_canvas_transformed(view, pshot, px + 30 + i * 22, py - 20 - i * 16, 0, 1, white);
    static const float enemy_shots[][2] = {{230, 150}, {100, 150}, {420, 210}, {520, 110}, {150, 380}};
    for (const float *e : enemy_shots)
        draw_canvas_transformed(view, eshot, e[0] + (e[0] < 320 ? sx * 0.5f : 0), e[1] + sy * 0.5f, 0, 1, white);
    draw_canvas_transformed(view, cross, px + 110, py - 80, 0, 1, white);
    /* Radar round the player. */
    draw_canvas_transformed(view, radar, px, py, 0, 1, draw_rgba(1, 1, 1, 0.25f));
    for (const Foe &f : foes) {
        float a = std::atan2(f.y - py, f.x - px);
        draw_canvas_transformed(view, dot, px + std::cos(a) * 40, py + std::sin(a) * 40, 0, 1,
                                draw_rgba(1, 1, 1, 0.25f));
    }
    draw_canvas_transformed(view, dot, px + std::cos(-0.6f) * 37, py + std::sin(-0.6f) * 37, 0, 1,
                            draw_rgba(1, 1, 0, 0.75f));
    draw_canvas_transformed(view, dot, px + std::cos(-0.6f) * 25, py + std::sin(-0.6f) * 25, 0, 1,
                            draw_rgba(1, 1, 0, 0.75f));
    /* White bars where the HUD's texts go (the font sheet shows them set):
     * score and multiplier, high score, level and lives. */
    draw_fill_rect(view, 4, 8, 124, 20, white);
    draw_fill_rect(view, 4, 32, 104, 44, white);
    draw_fill_rect(view, 238, 8, 402, 20, white);
    draw_fill_rect(view, 566, 8, 636, 20, white);
    draw_fill_rect(view, 576, 32, 636, 44, white);
    if (boss) {
        draw_fill_rect(view, 272, 444, 368, 454, white);
        draw_fill_rect(view, 320 - 120, 460, 320 + 120, 468, draw_rgba(0, 1, 0, 1));
    }
    gfx_copy(sheet, ox, oy, view, 0, 0, w, h);
    asset_destroy_canvas(view);
}

/* Every level background as a game frame at its real size, two a row. */
static bool gfx_frames_sheet(ASSET_CANVAS *const *made, const char *review_dir)
{
    const int gap = 16, columns = 2, rows = 6;
    ASSET_CANVAS *sheet = asset_create_canvas(gap + columns * (gfx_bg_width + gap), gap + rows * (gfx_bg_height + gap));
    if (!sheet)
        return false;
    draw_clear(sheet, draw_hex(0x202024, 1.0f));
    for (int i = 0; i < 11; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "bg%02d.png", i);
        gfx_sheet_scene(sheet, made, gfx_find(made, name), gap + (i % columns) * (gfx_bg_width + gap),
                        gap + (i / columns) * (gfx_bg_height + gap), i == 10);
    }
    char path[4096];
    bool ok = asset_join(path, sizeof path, review_dir, "frames.png") && asset_save_png(sheet, path);
    asset_destroy_canvas(sheet);
    return ok;
}

static bool gfx_contact_sheet(ASSET_CANVAS *const *made, const char *review_dir)
{
    const int width = 1344;
    int panel = gfx_sheet_sprites(nullptr, width, made, 0, draw_hex(0, 1.0f));
    const ASSET_CANVAS *logo = gfx_find(made, "title_logo.png");
    const ASSET_CANVAS *eyes = gfx_find(made, "title_logo_eyes.png");
    /* Sprite panels, orb row, thumbnails, title. */
    int height = 2 * panel + 16 + 176 + (2 * 170 + 16) + (480 + 16);
    ASSET_CANVAS *sheet = asset_create_canvas(width, height);
    if (!sheet)
        return false;
    draw_clear(sheet, draw_hex(0x202024, 1.0f));
    int y = gfx_sheet_sprites(sheet, width, made, 0, draw_hex(0x0c0c10, 1.0f));
    y = gfx_sheet_sprites(sheet, width, made, y, draw_hex(0x808080, 1.0f));
    y += 16;

    /* The orb as the game shows it: black, half flash, full flash, over
     * the boss level at 2x. */
    const ASSET_CANVAS *bg10 = gfx_find(made, "bg10.png");
    for (int f = 0; f < 2; f++)
        for (int k = 0; k < 3; k++) {
            ASSET_CANVAS *cell = asset_create_canvas(80, 80);
            if (!cell)
                continue;
            gfx_copy(cell, 0, 0, bg10, 280, 160, 80, 80);
            const ASSET_CANVAS *orb = gfx_find(made, f ? "dark_orb1.png" : "dark_orb0.png");
            draw_canvas_transformed(cell, orb, 44, 44, 0, 1, draw_rgba(0, 0, 0, 0.5f));
            draw_canvas_transformed(cell, orb, 40, 40, 0, 1, draw_rgba(k * 0.5f, 0, 0, 1));
            draw_canvas(sheet, cell, 16 + (f * 3 + k) * 176, y, 2);
            asset_destroy_canvas(cell);
        }
    y += 176;

    /* Thumbnails of the backgrounds at a third. */
    for (int i = 0; i < 11; i++) {
        char name[16];
        std::snprintf(name, sizeof name, "bg%02d.png", i);
        const ASSET_CANVAS *bg = gfx_find(made, name);
        int tx = 16 + (i % 6) * 220, ty = y + (i / 6) * 170;
        for (int yy = 0; yy < 160; yy++)
            for (int xx = 0; xx < 213; xx++) {
                float acc[3] = {0, 0, 0};
                for (int sy = 0; sy < 3; sy++)
                    for (int sx = 0; sx < 3; sx++) {
                        const float *p = bg->pixel + (static_cast<size_t>(yy * 3 + sy) * 640 + xx * 3 + sx) * 4;
                        for (int c = 0; c < 3; c++)
                            acc[c] += p[c] / 9.0f;
                    }
                asset_canvas_set(sheet, tx + xx, ty + yy, acc[0], acc[1], acc[2], 1.0f);
            }
    }
    y += 2 * 170 + 16;

    /* The title: the eyes alone out of black, then logo over its eyes over
     * the title background, with the shadow the title draws. */
    const ASSET_CANVAS *bg00 = gfx_find(made, "bg00.png");
    draw_fill_rect(sheet, 16, static_cast<float>(y), 16.0f + logo->width, static_cast<float>(y + logo->height),
                   draw_hex(0, 1.0f));
    draw_canvas(sheet, eyes, 16, y, 1);
    {
        ASSET_CANVAS *title = asset_create_canvas(640, 480);
        if (title) {
            gfx_copy(title, 0, 0, bg00, 0, 0, 640, 480);
            float lx = 320.0f - logo->width / 2, ly = 50.0f;
            float cx = lx + logo->width * 0.5f, cy = ly + logo->height * 0.5f;
            draw_canvas_transformed(title, eyes, cx + 4, cy + 4, 0, 1, draw_rgba(0, 0, 0, 0.5f));
            draw_canvas_transformed(title, logo, cx + 4, cy + 4, 0, 1, draw_rgba(0, 0, 0, 0.5f));
            draw_canvas(title, eyes, static_cast<int>(lx), static_cast<int>(ly), 1);
            draw_canvas(title, logo, static_cast<int>(lx), static_cast<int>(ly), 1);
            /* Where "Game" and the notice line go. */
            draw_fill_rect(title, 270, 360, 370, 400, draw_hex(0xff0000, 1.0f));
            draw_fill_rect(title, 120, 450, 520, 466, draw_hex(0xffffff, 1.0f));
            gfx_copy(sheet, 16 + logo->width + 16, y, title, 0, 0, 640, 480);
            asset_destroy_canvas(title);
        }
    }
    y += 480 + 16;

    char path[4096];
    bool ok = asset_join(path, sizeof path, review_dir, "contact_sheet.png") && asset_save_png(sheet, path);
    asset_destroy_canvas(sheet);
    return ok;
}

bool graphics_make(const char *data_dir, const char *review_dir)
{
    ASSET_CANVAS *made[sizeof gfx_pictures / sizeof gfx_pictures[0]] = {};
    bool ok = true;
    /* Most of the time would go into squeezing the grainy backgrounds;
     * the fastest level costs a few per cent in size. Put back after. */
    ALLEGRO_CONFIG *system = al_get_system_config();
    char old_level[32] = "default";
    const char *level = system ? al_get_config_value(system, "image", "png_compression_level") : nullptr;
    if (level)
        std::snprintf(old_level, sizeof old_level, "%s", level);
    if (system)
        al_set_config_value(system, "image", "png_compression_level", "fastest");
    for (int i = 0; i < gfx_picture_count && ok; i++) {
        const GFX_PICTURE *pic = &gfx_pictures[i];
        made[i] = asset_create_canvas(pic->width, pic->height);
        if (!made[i]) {
            std::fprintf(stderr, "nargol-assets: out of memory for %s\n", pic->name);
            ok = false;
            break;
        }
        draw_mode = DRAW_BLEND;
        pic->draw(made[i]);
        char rel[256], path[4096];
        std::snprintf(rel, sizeof rel, "graphics/%s", pic->name);
        ok = asset_join(path, sizeof path, data_dir, rel) && asset_save_png(made[i], path);
    }
    draw_mode = DRAW_BLEND;
    if (ok)
        ok = gfx_contact_sheet(made, review_dir) && gfx_frames_sheet(made, review_dir);
    for (int i = 0; i < gfx_picture_count; i++)
        asset_destroy_canvas(made[i]);
    if (system)
        al_set_config_value(system, "image", "png_compression_level", old_level);
    return ok;
}
