/*
 * util.h -- small shared services: the seedable random generator (rng.cpp),
 * distance (rng.cpp), the float text encoding of the data files, number
 * texts in the C form and single-byte to UTF-8 text conversion (file.cpp), and the platform hooks
 * that do nothing on desktop systems (platform.cpp).
 */
#pragma once

#include <cstddef>
#include <cstdint>

struct KAF_RNG_STATE {
    uint32_t seed;
};

void kaf_srand(KAF_RNG_STATE *state, uint32_t seed);
/* A double in [0, 1); advances the state by three steps. */
double kaf_drand(KAF_RNG_STATE *state);
float kaf_distance(float x1, float y1, float x2, float y2);

/* One length byte, then the value as "%f" text without a terminator (the
 * C locale's text, whatever the user's locale). False when the file did not
 * take every byte. */
bool kaf_fwrite_float(ALLEGRO_FILE *file, float value);
/* Reads what kaf_fwrite_float wrote; 0 at end of file, on a short read and
 * when the text does not start with a number. */
float kaf_fread_float(ALLEGRO_FILE *file);
/* Number text of the settings files in the C form, whatever the user's
 * locale says. The number at the start of text as strtod reads it in the
 * "C" locale (white space, a sign, decimal digits with a point and an
 * exponent, inf, nan); 0 when there is none or it is out of range. *end
 * (when end is not null) gets the first byte after the number, or text
 * when there is none. */
double kaf_parse_double(const char *text, const char **end);
float kaf_parse_float(const char *text, const char **end);
/* value as "%f" writes it in the "C" locale (six decimals, a point), into
 * out; false, with out empty, when it does not fit in size bytes. */
bool kaf_format_fixed(char *out, size_t size, double value);
/* Each byte of text becomes the code point of the same number, as UTF-8,
 * cut to size - 1 bytes and terminated. Returns out. */
char *kaf_windows_text_to_utf8(const char *text, char *out, size_t size);

/* Platform hooks. */
typedef int (*KAF_MENU_CLICK_PROC)(int item, void *data);
typedef void (*KAF_MENU_UPDATE_PROC)(ALLEGRO_MENU *menu, int item, void *data);
#define KAF_MENU_ITEMS 256            /* item numbers 1 to 255 */
extern bool kaf_menus_allowed;        /* initially true; false ignores every click */
extern bool kaf_refresh_menus_needed; /* initially false; kaf_update_menus clears it */
extern int kaf_next_menu_item;        /* number the next registered item gets; starts at 1 */
void kaf_set_windows_icon(const char *name);   /* Windows only; no-op elsewhere */
void kaf_show_soft_keyboard(bool show);        /* no-op on desktop systems */
void kaf_android_support_helper(void);         /* per-tick hook; no-op on desktop systems */
/* Registers a native menu item living in menu; returns its number, or 0
 * when all numbers are taken. Either callback may be null. */
int kaf_register_menu_item(ALLEGRO_MENU *menu, KAF_MENU_CLICK_PROC click, KAF_MENU_UPDATE_PROC update);
/* When kaf_refresh_menus_needed is set: every item's update callback gets
 * (its menu, its number, data), then the flag is cleared. */
void kaf_update_menus(void *data);
/* The click callback's result for a registered item while menus are
 * allowed; otherwise 0. */
int kaf_process_menu_click(int item, void *data);
