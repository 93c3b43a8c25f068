/*
 * cinema.h -- the story cut-scenes: the ".cin" file reader, playback, and
 * the wrapped-text helpers the title screen shares.
 *
 * (Skeleton: filled in as the module lands.)
 */
#pragma once

#include "kaf/kaf.h"

#define CINEMA_ANIMATIONS 256
#define CINEMA_FRAMES 64
#define CINEMA_ENTITIES 32
#define CINEMA_TEXT_SIZE 256
#define TEXT_LINES 64

enum {
    CINEMA_ENTITY_TEXT = 0,
    CINEMA_ENTITY_ANIMATION = 1,
};

struct CINEMA_ENTITY {
    int32_t type;
    int32_t index;
    float x, y, z;
    float spare_1, spare_2;
    char text[CINEMA_TEXT_SIZE];
};

struct CINEMA_FRAME {
    CINEMA_ENTITY entity[CINEMA_ENTITIES];
    int32_t entities;
    int32_t spare;
};

struct CINEMA {
    ALLEGRO_FONT *font;
    ALLEGRO_BITMAP *background;
    KAF_ANIMATION *animation[CINEMA_ANIMATIONS];
    int32_t animations;
    CINEMA_FRAME frame[CINEMA_FRAMES];
    int32_t frames;
    int32_t position;   /* frame on screen; over when it reaches frames */
    int32_t tick;       /* ticks since the frame came on screen */
};

struct TEXT_LINE_DATA {
    ALLEGRO_FONT *font;
    char line[TEXT_LINES][CINEMA_TEXT_SIZE];
    int lines;
    float tab;
};

CINEMA *load_cinema(const char *file_name);
void destroy_cinema(CINEMA *cin);
void cinema_logic(CINEMA *cin);
void cinema_render(CINEMA *cin);
void cinema_create_text_line_data(TEXT_LINE_DATA *data, ALLEGRO_FONT *text_font, float width,
                                  float tab, const char *text);
void cinema_draw_text_lines(TEXT_LINE_DATA *data, ALLEGRO_COLOR color, float x, float y, float z);
