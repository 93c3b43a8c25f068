/*
 * title.cpp -- the title screen and the menu tree. (Skeleton.)
 */
#include "game/nargol.h"

KAF_GUI *menu[MENUS];
int current_menu = MENU_TITLE;
char menu_text[MENU_TEXTS][MENU_TEXT_SIZE];
int title_game_mode = 0;
bool network_id_entry = false;
int network_id_pos = 0;

bool title_load_data(void) { return true; }
void title_free_data(void) {}
bool title_init(void) { return true; }
void title_exit(void) {}
void title_bg_logic(void) {}
void title_bg_render(ALLEGRO_BITMAP *picture) {}
void title_in_logic(void) {}
void title_in_render(void) {}
void title_logic(void) {}
void title_render(void) {}
void title_out_logic(void) {}
void title_out_render(void) {}
void title_game_logic(void) {}
void title_game_render(void) {}
void draw_multiline_text(ALLEGRO_FONT *text_font, ALLEGRO_COLOR color, float x, float y,
                         float width, float tab, const char *text) {}
