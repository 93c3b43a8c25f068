/*
 * media_fixtures.h -- helpers for the bitmap, resource and atlas tests:
 * pictures made pixel by pixel, their PNG bytes, embedded-bitmap records
 * and whole-picture checks.
 */
#pragma once

#include "kaf_test.h"

#include <functional>
#include <string>
#include <vector>

using media_colour_fn = kaf_test_colour_fn;

/* A w by h bitmap whose pixel (x, y) is colour(x, y), made with the current
 * new-bitmap flags unless flags is given (>= 0). */
ALLEGRO_BITMAP *media_make_bitmap(int w, int h, const media_colour_fn &colour, int flags = -1);
/* The same picture as PNG file bytes (empty on failure). */
std::vector<uint8_t> media_png(int w, int h, const media_colour_fn &colour);
/* One embedded bitmap: a 32-bit little-endian length, then the bytes. */
std::vector<uint8_t> media_embedded(const std::vector<uint8_t> &png);

/* A solid colour, for media_make_bitmap and media_png. */
media_colour_fn media_solid(unsigned char r, unsigned char g, unsigned char b, unsigned char a = 255);

/* Empty when bitmap is w by h and every pixel is colour(x, y) within
 * tolerance per channel; otherwise a description of the first mismatch. */
std::string media_compare(ALLEGRO_BITMAP *bitmap, int w, int h, const media_colour_fn &colour,
                          int tolerance = 0);
