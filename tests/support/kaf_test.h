/*
 * kaf_test.h -- shared helpers for the framework's tests: starting the
 * framework in a test process and writing small fixture files.
 *
 * Every test process already runs with a private HOME and working directory
 * (tests/isolated.sh), so fixtures are written to relative paths.
 */
#pragma once

#include "kaf/kaf.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

/* Gives the framework the game's names (its settings, data and installed
 * folders), as the game does before it starts the framework. */
bool kaf_test_name_application(void);
/* Starts the framework as the game does, with the game's names, the given
 * flags and the virtual screen 640 by 480. Null callbacks unless given. */
bool kaf_test_start(int flags, KAF_PROC logic = nullptr, KAF_PROC render = nullptr);

/* Where the framework keeps settings.ini for this process (from HOME), and
 * a writer for it to call before kaf_test_start. */
std::string kaf_test_settings_path(void);
bool kaf_test_write_settings(const std::string &text);
/* The value of a key in the settings file on disk, or "<missing>". */
std::string kaf_test_saved_value(const char *section, const char *key);

/* Writes bytes or text to a file, creating its directories. */
bool kaf_test_write_file(const std::string &path, const std::vector<uint8_t> &bytes);
bool kaf_test_write_text(const std::string &path, const std::string &text);
std::vector<uint8_t> kaf_test_read_file(const std::string &path);

/* The colour of pixel (x, y) of a fixture picture. */
using kaf_test_colour_fn = std::function<ALLEGRO_COLOR(int x, int y)>;

/* A w by h bitmap whose pixel (x, y) is colour(x, y), made with the current
 * new-bitmap flags unless flags is given (>= 0). */
ALLEGRO_BITMAP *kaf_test_make_bitmap(int w, int h, const kaf_test_colour_fn &colour, int flags = -1);
/* The same picture (a memory bitmap) as PNG file bytes; empty on failure.
 * Needs the image add-on (kaf_test_start, or al_init plus al_init_image_addon). */
std::vector<uint8_t> kaf_test_png_bytes(int w, int h, const kaf_test_colour_fn &colour);
/* Writes such a PNG to a file. */
bool kaf_test_write_png(const std::string &path, int w, int h, const kaf_test_colour_fn &colour);

/* Little-endian helpers for building stream fixtures. */
void kaf_test_put16(std::vector<uint8_t> &out, int16_t value);
void kaf_test_put32(std::vector<uint8_t> &out, int32_t value);
void kaf_test_put_bytes(std::vector<uint8_t> &out, const std::vector<uint8_t> &bytes);

/* Makes a locale that writes 1.5 as "1,5" available (an installed one, or
 * one compiled from the locale sources into the working directory, found
 * through LOCPATH) and sets LC_NUMERIC to it. Its name goes to *name when
 * name is not null. False when there is none. */
bool kaf_test_use_decimal_comma_locale(std::string *name = nullptr);

/* Injects a key event (down, up or char) through the device seam. */
void kaf_test_emit_key(ALLEGRO_EVENT_TYPE type, int keycode);

/* A pixel of a bitmap as 8-bit RGBA. */
struct KAF_TEST_RGBA {
    unsigned char r, g, b, a;
    bool operator==(const KAF_TEST_RGBA &) const = default;
};
KAF_TEST_RGBA kaf_test_pixel(ALLEGRO_BITMAP *bitmap, int x, int y);
