/*
 * cinema.cpp -- the story cut-scenes. (Skeleton.)
 */
#include "game/nargol.h"

CINEMA *load_cinema(const char *file_name) { return nullptr; }
void destroy_cinema(CINEMA *cin) {}
void cinema_logic(CINEMA *cin) {}
void cinema_render(CINEMA *cin) {}
void cinema_create_text_line_data(TEXT_LINE_DATA *data, ALLEGRO_FONT *text_font, float width,
                                  float tab, const char *text) {}
void cinema_draw_text_lines(TEXT_LINE_DATA *data, ALLEGRO_COLOR color, float x, float y, float z) {}
