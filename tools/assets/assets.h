/*
 * assets.h: shared declarations of the asset tool (nargol-assets).
 *
 * The tool makes the game's whole data directory from the readable sources
 * in this folder: drawing code and palettes for the pictures, synthesis
 * code for the sounds, the music written as notes and instruments, and the
 * story script. Every run gives the same bytes: nothing may depend on the
 * clock, the environment, the order of a directory listing or an unseeded
 * random generator.
 *
 * Sections, one per source file:
 *   image.cpp   - float RGBA canvases, PNG reading and writing, files
 *   graphics.cpp, sounds.cpp, music.cpp, font.cpp, cinema.cpp, icons.cpp,
 *   attract.cpp - one maker per kind of data, called by main.cpp
 */
#ifndef NARGOL_ASSETS_H
#define NARGOL_ASSETS_H

#include <cstddef>
#include <cstdint>

/* ---- image.cpp ---------------------------------------------------------- */

/* A picture being drawn: straight (not premultiplied) RGBA, each channel
 * 0..1, rows top to bottom. `pixel` holds width * height * 4 floats. */
struct ASSET_CANVAS {
    int width;     /* > 0 */
    int height;    /* > 0 */
    float *pixel;  /* owned; index (y * width + x) * 4 */
};

/* A transparent canvas, or null when the size is not positive or memory
 * runs out. */
ASSET_CANVAS *asset_create_canvas(int width, int height);
void asset_destroy_canvas(ASSET_CANVAS *canvas); /* accepts null */

/* The four channels of one pixel, or null outside the canvas. */
float *asset_canvas_at(ASSET_CANVAS *canvas, int x, int y);
/* Replaces a pixel (outside the canvas: ignored). */
void asset_canvas_set(ASSET_CANVAS *canvas, int x, int y, float r, float g, float b, float a);
/* Paints colour (r, g, b) with coverage a over a pixel ("source over"). */
void asset_canvas_blend(ASSET_CANVAS *canvas, int x, int y, float r, float g, float b, float a);
/* Adds light: colour times a is added to the pixel, which becomes opaque
 * as far as a reaches. For glows on dark backgrounds. */
void asset_canvas_add(ASSET_CANVAS *canvas, int x, int y, float r, float g, float b, float a);

/* Writes an 8-bit RGBA PNG (channels clamped to 0..1 and rounded). The
 * same canvas gives the same bytes on every run. Creates missing parent
 * folders. False after printing the reason. */
bool asset_save_png(const ASSET_CANVAS *canvas, const char *path);
/* Reads a PNG into a new canvas (straight alpha), or null. */
ASSET_CANVAS *asset_load_png(const char *path);

/* Creates a folder and its parents; true when it exists afterwards. */
bool asset_make_dir(const char *path);
/* Writes a whole file, creating missing parent folders. False after
 * printing the reason. */
bool asset_write_file(const char *path, const void *data, size_t size);
/* Joins a folder and a relative name into `out`; false when it does not
 * fit. */
bool asset_join(char *out, size_t out_size, const char *dir, const char *name);

/* A small seeded generator (splitmix64) for noise, stars and jitter, so
 * that "random" detail is the same on every run. */
struct ASSET_RNG {
    uint64_t state;
};
void asset_rng_seed(ASSET_RNG *rng, uint64_t seed);
uint32_t asset_rng_next(ASSET_RNG *rng);
float asset_rng_float(ASSET_RNG *rng); /* 0 <= value < 1 */

/* ---- the makers ----------------------------------------------------------
 * Each writes its files below `data_dir` (the folder that holds kaf.dat)
 * and may write review material (contact sheets, spectrograms) below
 * `review_dir`, which is never installed. Each returns false after printing
 * what failed. main.cpp calls them in this order; cinema comes after
 * graphics and may read the pictures graphics wrote. */
bool graphics_make(const char *data_dir, const char *review_dir);
bool sounds_make(const char *data_dir, const char *review_dir);
bool music_make(const char *data_dir, const char *review_dir);
bool font_make(const char *data_dir, const char *review_dir);
bool cinema_make(const char *data_dir, const char *review_dir);
/* The desktop icons, icons/the-nargol-64.png, -128 and -256 (installed
 * into the icon theme, not into the game's data). */
bool icons_make(const char *data_dir, const char *review_dir);

/* The built-in recording, recordings/attract.rec: a whole game of the
 * rules played by the scripted steering player, ending by game over
 * (attract.cpp). Its summary goes to attract.txt in `review_dir`. */
bool attract_make(const char *data_dir, const char *review_dir);

/* Draws the game's icon on a canvas of 64 x k pixels square (graphics.cpp). */
void graphics_draw_icon(ASSET_CANVAS *c, float k);

#endif
