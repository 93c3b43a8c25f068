/*
 * cinema.h -- the story cut-scenes: the ".cin" file reader, playback, and
 * the wrapped-text helpers the title screen shares.
 *
 * A cut-scene is a list of still frames. Each frame holds a few entities:
 * pictures (animations drawn at their first frame) and lines of dialogue
 * drawn in a box along the top of the screen. The player steps through the
 * frames with Space, Enter, a joystick button or a touch; a frame also
 * moves on by itself after ten seconds; Escape skips the rest.
 *
 * File format ("CINMA", little-endian):
 *   5 bytes "CINMA", 11 bytes not examined,
 *   int16 A, then A animation streams (kaf_load_animation_f),
 *   int16 F, then F frames, each:
 *     int16 E, then E entities, each: uint8 type, int16 index, five floats
 *     (kaf_fread_float: x, y, z, spare_1, spare_2), int16 L, L text bytes;
 *     int16 spare.
 * Negative A, F and E mean none. A file with more than CINEMA_ANIMATIONS
 * animations, CINEMA_FRAMES frames or CINEMA_ENTITIES entities in a frame,
 * a text length outside 0 to CINEMA_TEXT_SIZE - 1, or that ends before its
 * last frame's spare is refused whole: nothing it loaded stays behind, in
 * memory or in the resource manager.
 */
#pragma once

#include "kaf/kaf.h"

#define CINEMA_ANIMATIONS 256
#define CINEMA_FRAMES 64
#define CINEMA_ENTITIES 32
#define CINEMA_TEXT_SIZE 256
#define TEXT_LINES 64

/* Keys the cut-scenes read from kaf_key (Allegro key codes). */
#define CINEMA_KEY_ESCAPE ALLEGRO_KEY_ESCAPE  /* 59: skips the rest */
#define CINEMA_KEY_SPACE ALLEGRO_KEY_SPACE    /* 75: next frame */
#define CINEMA_KEY_ENTER ALLEGRO_KEY_ENTER    /* 67: next frame */
#define CINEMA_FRAME_TICKS 600                /* a frame moves on when its tick passes this */

enum {
    CINEMA_ENTITY_TEXT = 0,
    CINEMA_ENTITY_ANIMATION = 1,
};

/* ------------------------------------------------------------------------
 * cinema.cpp: reading, playing and drawing cut-scenes
 * ---------------------------------------------------------------------- */

struct CINEMA_ENTITY {
    int32_t type;          /* CINEMA_ENTITY_*; any other value (0 to 255 from a file)
                              is never drawn and sorts with the pictures */
    int32_t index;         /* picture: index into CINEMA.animation; drawn only when
                              0 <= index < animations and that entry is not null.
                              Stored but unused for a text */
    float x, y, z;         /* picture: top-left position and depth */
    float spare_1, spare_2; /* stored, never read by playback */
    char text[CINEMA_TEXT_SIZE]; /* text: the dialogue, zero-terminated, at most 255
                                    bytes; zero-filled for other types' unused bytes */
};

struct CINEMA_FRAME {
    CINEMA_ENTITY entity[CINEMA_ENTITIES]; /* after loading: every text after every
                                              non-text, each group in file order */
    int32_t entities;   /* in use, 0 to CINEMA_ENTITIES */
    int32_t spare;      /* stored with the frame, never read by playback */
};

struct CINEMA {
    ALLEGRO_FONT *font;         /* dialogue font (36 pixels), a resource slot */
    ALLEGRO_BITMAP *background; /* "data/graphics/bg00.png", a resource slot */
    KAF_ANIMATION *animation[CINEMA_ANIMATIONS]; /* file order; null where one failed */
    int32_t animations;         /* entries read, 0 to CINEMA_ANIMATIONS */
    CINEMA_FRAME frame[CINEMA_FRAMES];
    int32_t frames;             /* 0 to CINEMA_FRAMES */
    int32_t position;   /* frame on screen; over when it reaches frames. 0 after loading */
    int32_t tick;       /* ticks since the frame came on screen. 0 after loading */
};

/* Text broken into lines (the cut-scene dialogue and the title's paragraphs). */
struct TEXT_LINE_DATA {
    ALLEGRO_FONT *font;   /* the font the lines were measured in */
    char line[TEXT_LINES][CINEMA_TEXT_SIZE]; /* zero-terminated UTF-8; a line ended by
                                                a line feed in the text keeps it */
    int lines;            /* filled, 0 to TEXT_LINES; text beyond the 64th line is dropped */
    float tab;            /* indent of every line after the first */
};

/* Reads a cut-scene file and loads its font and background; null when the
 * file cannot be opened or is refused (see the top of this header) or the
 * font or background do not load. position and tick are 0. */
CINEMA *load_cinema(const char *file_name);
/* Reads the cut-scene at the stream's position, without font and
 * background; file_name names the file the stream reads (its pictures are
 * reloaded from there after a display loss). Null when refused. */
CINEMA *cinema_load_f(ALLEGRO_FILE *stream, const char *file_name);
/* Puts every frame's texts after its other entities, keeping their order. */
void fix_cinema(CINEMA *cin);
/* Frees the animations, font, background and record; accepts null. */
void destroy_cinema(CINEMA *cin);
/* One tick: Escape skips to the end; Space, Enter, or a new touch or
 * joystick button press (while `cinema_press_held` is clear), or 601 ticks on a frame,
 * step to the next frame. On the very first tick of a cut-scene (position
 * and tick both 0) a Space or Enter already down is the press that started
 * it: it is cleared and does not count. */
void cinema_logic(CINEMA *cin);
/* Draws the current frame's pictures, then its texts with their shadows
 * along the visible top of the default view. */
void cinema_render(CINEMA *cin);
/* Draws text at (x, y): broken into lines of `width` pixels, continuation
 * lines indented by `tab`, when width > 0; as one line otherwise. z and
 * flags do not change the result. An empty or null text draws nothing. */
void cinema_draw_text(ALLEGRO_FONT *text_font, ALLEGRO_COLOR color, float x, float y, float z,
                      float width, float tab, int flags, const char *text);
/* Breaks text into lines no wider than width (the first) and width - tab
 * (the others), at spaces; a line feed ends a line. A word wider than a
 * whole line gets a line of its own and is cut where it reaches the limit,
 * the rest going on on the next line. */
void cinema_create_text_line_data(TEXT_LINE_DATA *data, ALLEGRO_FONT *text_font, float width,
                                  float tab, const char *text);
/* Draws line 0 at (x, y) and line i at (x + tab, y + i * line height). */
void cinema_draw_text_lines(TEXT_LINE_DATA *data, ALLEGRO_COLOR color, float x, float y, float z);
