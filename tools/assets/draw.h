/*
 * draw.h: drawing on the asset tool's float canvases (ASSET_CANVAS).
 *
 * Every shape is antialiased: its edge coverage is worked out per pixel
 * (distance to the edge for round shapes and lines, sub-scanlines for
 * polygons) and handed to one plotting step that obeys the current
 * `draw_mode`. Coordinates are in pixels with (0, 0) the top-left corner
 * of the top-left pixel, so the centre of pixel (x, y) is (x + 0.5,
 * y + 0.5): a circle at (16, 16) sits exactly in the middle of a 32x32
 * canvas. Nothing here keeps state except `draw_mode`, and nothing is
 * random: equal calls give equal pictures.
 */
#ifndef NARGOL_DRAW_H
#define NARGOL_DRAW_H

#include "tools/assets/assets.h"

#include <cstdint>

/* A straight (not premultiplied) colour, each channel 0..1. */
struct DRAW_COLOR {
    float r, g, b, a;
};

/* How painted coverage meets the pixels already there. */
enum DRAW_MODE {
    DRAW_BLEND = 0, /* source over: the usual painting */
    DRAW_ADD,       /* adds light (asset_canvas_add); for glows */
    DRAW_ATOP,      /* paints only where the canvas is already covered and
                     * keeps its alpha: shading and highlights inside a shape */
    DRAW_BEHIND,    /* paints under what is there (destination over):
                     * outlines and back layers after the front is drawn */
    DRAW_ERASE,     /* removes alpha by the coverage times the colour's
                     * alpha; the colour itself is ignored: cut-outs */
    DRAW_REPLACE    /* moves the pixel toward the colour (alpha included)
                     * by the coverage: clears and hard masks */
};

/* The mode every draw_ function below paints with; DRAW_BLEND unless
 * changed. Callers that change it put it back when done. */
extern DRAW_MODE draw_mode;

/* ---- colours ------------------------------------------------------------ */

DRAW_COLOR draw_rgba(float r, float g, float b, float a);
/* 0xRRGGBB with an alpha. */
DRAW_COLOR draw_hex(uint32_t rgb, float a);
/* The colour t of the way from c0 to c1 (t clamped to 0..1), all four
 * channels. */
DRAW_COLOR draw_mix(DRAW_COLOR c0, DRAW_COLOR c1, float t);
/* The colour with its r, g, b times `factor` (clamped to 1), alpha kept. */
DRAW_COLOR draw_scale(DRAW_COLOR c, float factor);
/* The colour with another alpha. */
DRAW_COLOR draw_alpha(DRAW_COLOR c, float a);

/* ---- pixels ------------------------------------------------------------- */

/* Paints one pixel with the colour at coverage 0..1 in the current mode
 * (outside the canvas: ignored). Every shape ends here. */
void draw_plot(ASSET_CANVAS *canvas, int x, int y, DRAW_COLOR color, float coverage);
/* Sets every pixel to the colour, whatever the mode. */
void draw_clear(ASSET_CANVAS *canvas, DRAW_COLOR color);

/* ---- shapes ------------------------------------------------------------- */

/* Axis-aligned rectangle from (x0, y0) to (x1, y1), edges antialiased. */
void draw_fill_rect(ASSET_CANVAS *canvas, float x0, float y0, float x1, float y1, DRAW_COLOR color);
void draw_fill_circle(ASSET_CANVAS *canvas, float cx, float cy, float radius, DRAW_COLOR color);
/* Ellipse with half-axes rx, ry, turned by `angle` radians (clockwise on
 * screen, as y grows downwards). */
void draw_fill_ellipse(ASSET_CANVAS *canvas, float cx, float cy, float rx, float ry, float angle,
                       DRAW_COLOR color);
/* A circle's outline: the band of `thickness` centred on `radius`. */
void draw_ring(ASSET_CANVAS *canvas, float cx, float cy, float radius, float thickness, DRAW_COLOR color);
/* Part of a ring from angle a0 to a1 (radians, 0 right, pi/2 down, a1 >
 * a0, at most one turn), with round ends. */
void draw_arc(ASSET_CANVAS *canvas, float cx, float cy, float radius, float thickness, float a0, float a1,
              DRAW_COLOR color);
/* A line `thickness` wide with round caps. */
void draw_line(ASSET_CANVAS *canvas, float x0, float y0, float x1, float y1, float thickness,
               DRAW_COLOR color);
/* A tapering stroke: width w0 at (x0, y0), w1 at (x1, y1), round ends.
 * Claws, horns, spikes, cracks. */
void draw_taper(ASSET_CANVAS *canvas, float x0, float y0, float w0, float x1, float y1, float w1,
                DRAW_COLOR color);
/* A filled polygon from `count` points (xy holds x0, y0, x1, y1, ...),
 * non-zero winding, any shape; fewer than 3 points draw nothing. */
void draw_fill_polygon(ASSET_CANVAS *canvas, const float *xy, int count, DRAW_COLOR color);
/* A connected line through `count` points with round joints, painted in
 * one pass so overlapping joints do not darken. */
void draw_polyline(ASSET_CANVAS *canvas, const float *xy, int count, float thickness, DRAW_COLOR color);

/* ---- fills over the whole canvas --------------------------------------- */

/* Paints the whole canvas with a gradient from c0 at (x0, y0) to c1 at
 * (x1, y1), constant across that direction (beyond the ends: the end
 * colours). With DRAW_ATOP it shades only the shapes already drawn. */
void draw_linear_gradient(ASSET_CANVAS *canvas, float x0, float y0, float x1, float y1, DRAW_COLOR c0,
                          DRAW_COLOR c1);
/* Paints the whole canvas with c0 at (cx, cy) fading to c1 at `radius` and
 * beyond. */
void draw_radial_gradient(ASSET_CANVAS *canvas, float cx, float cy, float radius, DRAW_COLOR c0,
                          DRAW_COLOR c1);
/* Adds a soft light round (cx, cy): full colour times its alpha at the
 * centre, falling smoothly to nothing at `radius`. Always additive,
 * whatever the mode. */
void draw_glow(ASSET_CANVAS *canvas, float cx, float cy, float radius, DRAW_COLOR color);

/* ---- whole-canvas effects ---------------------------------------------- */

/* Paints a band `width` pixels wide around every covered part of the
 * canvas, under it (whatever the mode): a dark rim that keeps a sprite
 * readable on any background. */
void draw_outline(ASSET_CANVAS *canvas, float width, DRAW_COLOR color);
/* Softens the canvas with three box passes (about a Gaussian of the given
 * radius); premultiplied, so colour does not bleed from clear pixels. */
void draw_blur(ASSET_CANVAS *canvas, int radius);
/* Multiplies every pixel's alpha by `factor`. */
void draw_fade(ASSET_CANVAS *canvas, float factor);

/* ---- noise -------------------------------------------------------------- */

/* Smooth value noise, 0..1, period 1 in x and y, different per seed. */
float draw_noise(float x, float y, uint32_t seed);
/* Sum of `octaves` noises, each twice the frequency and half the weight of
 * the one before, scaled back to 0..1. Keep octaves small on big canvases. */
float draw_fbm(float x, float y, int octaves, uint32_t seed);
/* A hash of three integers, 0..1: fixed "random" per cell. */
float draw_hash(int32_t x, int32_t y, uint32_t seed);

/* ---- copying canvases -------------------------------------------------- */

/* Paints `src` onto `dst` with its top-left corner at (x, y), each source
 * pixel as a `scale` x `scale` block (nearest neighbour; scale >= 1), in
 * the current mode. */
void draw_canvas(ASSET_CANVAS *dst, const ASSET_CANVAS *src, int x, int y, int scale);
/* Paints `src` onto `dst` centred on (cx, cy), turned by `angle` radians
 * and scaled by `scale`, sampled bilinearly, its colour multiplied by
 * `tint` (white: unchanged), in the current mode. The way the game draws
 * a rotated, tinted sprite. */
void draw_canvas_transformed(ASSET_CANVAS *dst, const ASSET_CANVAS *src, float cx, float cy, float angle,
                             float scale, DRAW_COLOR tint);

#endif
