/*
 * title.cpp -- the title screen: its pictures, the eighteen menus of the
 * game built at once, the first run, the four title states (the logo
 * fading in, the menus, the fade-out before quitting, the hand-over to a
 * new game), the moving background, the notice line, the privacy notice
 * with its wrapped text, the network ID entry, and the notices shown in a
 * box over the menus until the player dismisses them.
 *
 * Menus point into menu_text and title_first_run_text, so rewriting a
 * buffer changes what the menu shows on the next frame. Main thread only.
 */
#include "game/nargol.h"

#include <allegro5/allegro_primitives.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

KAF_GUI *menu[MENUS];
int current_menu = MENU_TITLE;
char menu_text[MENU_TEXTS][MENU_TEXT_SIZE];
char title_first_run_text[TITLE_FIRST_RUN_TEXT_SIZE];
int title_game_mode = 0;
bool network_id_entry = false;
bool network_id_replace = false;
int network_id_pos = 0;
int title_flicker = 0;
float logo_pos_x = 0.0f;
float logo_pos_y = 0.0f;
unsigned title_menu_generation = 0;

const char *const title_privacy_text =
    "Information We Collect:\n\n"
    "We collect only enough information to process your request. With regards to this "
    "software, that entails storing any scores you submit to our leaderboards (includes your "
    "profile name and score information).\n\n"
    "What We Do with Your Information:\n\n"
    "Your leaderboard data is accessible to everyone, so it is advisable to not put personal "
    "information you don't want to share in your screen name.";

/* ---- pictures ---- */

char title_notice_text[TITLE_NOTICE_SIZE];

/* The press that opened the notice must not also close it. */
static bool title_notice_armed = false;

void title_notice(const char *text)
{
    if (!text || !text[0])
        return;
    shell_copy_utf8(title_notice_text, sizeof title_notice_text, text);
    title_notice_armed = false;
    fprintf(stderr, "the-nargol: %s\n", title_notice_text);
}

void title_missing_data_notice(const char *file_name)
{
    char text[TITLE_NOTICE_SIZE];
    if (file_name && strncmp(file_name, "data/", 5) == 0)
        snprintf(text, sizeof text, "Missing data file: %s; reinstall the game", file_name);
    else
        snprintf(text, sizeof text, "The game could not start: %s", file_name ? file_name : "");
    title_notice(text);
}

bool title_notice_logic(void)
{
    if (!title_notice_text[0]) {
        const char *problem = kaf_take_config_problem();
        if (!problem || !problem[0])
            return false;
        title_notice(problem);
    }
    if (!title_notice_armed) {
        title_input_reset();
        title_notice_armed = true;
        return true;
    }
    if (title_input_new_press()) {
        title_notice_text[0] = '\0';
        title_notice_armed = false;
        /* Escape, Enter or the click that closed the box does nothing else. */
        kaf_key[ALLEGRO_KEY_ESCAPE] = false;
        kaf_key[ALLEGRO_KEY_BACK] = false;
        kaf_clear_keys();
        title_menu_input_hold();
    }
    return true;
}

void title_notice_render(void)
{
    if (!title_notice_text[0] || !font[1] || !font[2])
        return;
    /* Kept off the stack: 64 lines of 256 bytes. */
    static TEXT_LINE_DATA lines;
    const float width = 480.0f;
    create_text_line_data(&lines, font[1], width - 40.0f, 0.0f, title_notice_text);
    float line = (float)al_get_font_line_height(font[1]);
    float hint = (float)al_get_font_line_height(font[2]);
    float height = (float)lines.lines * line + hint + 44.0f;
    float left = 320.0f - width / 2.0f;
    float top = 240.0f - height / 2.0f;
    bool held = al_is_bitmap_drawing_held();
    al_hold_bitmap_drawing(false);
    al_draw_filled_rectangle(left + 4.0f, top + 4.0f, left + width + 4.0f, top + height + 4.0f,
                             al_map_rgba_f(0.0f, 0.0f, 0.0f, 0.5f));
    al_draw_filled_rectangle(left, top, left + width, top + height,
                             al_map_rgba_f(0.08f, 0.0f, 0.0f, 0.92f));
    al_draw_rectangle(left + 1.5f, top + 1.5f, left + width - 1.5f, top + height - 1.5f,
                      al_map_rgba_f(0.75f, 0.0f, 0.0f, 1.0f), 3.0f);
    draw_text_lines(&lines, kaf_color_white, left + 20.0f, top + 16.0f);
    al_draw_text(font[2], al_map_rgba_f(0.75f, 0.75f, 0.75f, 1.0f), 320.0f,
                 top + height - hint - 12.0f, ALLEGRO_ALIGN_CENTRE, "Press any key");
    al_hold_bitmap_drawing(held);
}

bool title_load_first_frame_data(void)
{
    if (!animation[11]) {
        animation[11] = kaf_load_animation_from_bitmap("data/graphics/title_logo_eyes.png");
        if (!animation[11]) {
            fprintf(stderr, "The Nargol: could not load data/graphics/title_logo_eyes.png\n");
            return false;
        }
    }
    return true;
}

bool title_load_data(void)
{
    bool ok = title_load_first_frame_data();
    if (!animation[7]) {
        animation[7] = kaf_load_animation_from_bitmap("data/graphics/title_logo.png");
        if (!animation[7]) {
            fprintf(stderr, "The Nargol: could not load data/graphics/title_logo.png\n");
            ok = false;
        }
    }
    if (!bitmap[0]) {
        bitmap[0] = static_cast<ALLEGRO_BITMAP *>(
            kaf_load_resource(reinterpret_cast<void **>(&bitmap[0]), KAF_RESOURCE_TYPE_BITMAP,
                              "data/graphics/bg00.png", 0, 0, 0));
        if (!bitmap[0]) {
            fprintf(stderr, "The Nargol: could not load data/graphics/bg00.png\n");
            ok = false;
        }
    }
    return ok;
}

/* The four layers of the logo mixed once into one picture, which the title
 * draws instead of them: a quarter of the pixels to fill. The layers are
 * mixed at the fraction of a pixel where the logo stands, and the picture
 * is drawn at the whole pixel, so the screen gets the same pixels. Made
 * again when the logo moves or the display was made anew (the old one is
 * left in memory then). */
static ALLEGRO_BITMAP *title_logo_mixed = nullptr;
static float title_logo_mixed_x = 0.0f, title_logo_mixed_y = 0.0f;
static bool title_logo_mixed_eyes = true;

static void title_free_logo_mixed(void)
{
    if (title_logo_mixed)
        al_destroy_bitmap(title_logo_mixed);
    title_logo_mixed = nullptr;
}

void title_free_data(void)
{
    title_free_logo_mixed();
    kaf_destroy_animation(animation[7]);
    animation[7] = nullptr;
    kaf_destroy_animation(animation[11]);
    animation[11] = nullptr;
    if (bitmap[0]) {
        if (!kaf_destroy_resource(bitmap[0]))
            al_destroy_bitmap(bitmap[0]);
        bitmap[0] = nullptr;
    }
}

/* ---- building the menus ---- */

static ALLEGRO_COLOR title_red(void)
{
    return al_map_rgba_f(1.0f, 0.0f, 0.0f, 1.0f);
}

static ALLEGRO_COLOR title_white(void)
{
    return al_map_rgba_f(1.0f, 1.0f, 1.0f, 1.0f);
}

static int title_line_height(int slot)
{
    return font[slot] ? al_get_font_line_height(font[slot]) : 0;
}

static int title_text_width(int slot, const char *text)
{
    return font[slot] ? al_get_text_width(font[slot], text) : 0;
}

/* A selectable entry: centred, shadowed, red. */
static void title_entry(KAF_GUI *m, int slot, KAF_GUI_PROC proc, const char *text, int x, int y)
{
    kaf_add_gui_text_element(m, proc, text, &font[slot], x, y, title_red(),
                             KAF_GUI_CENTRE | KAF_GUI_SHADOW);
}

/* A label or value: centred, shadowed, white, not selectable. */
static void title_label(KAF_GUI *m, int slot, const char *text, int x, int y)
{
    kaf_add_gui_text_element(m, nullptr, text, &font[slot], x, y, title_white(),
                             KAF_GUI_STATIC | KAF_GUI_CENTRE | KAF_GUI_SHADOW);
}

/* The "<" and ">" entries either side of a value, placed just outside the
 * width of the reference text in the large font. */
static void title_arrows(KAF_GUI *m, const char *reference, KAF_GUI_PROC left, KAF_GUI_PROC right,
                         int y)
{
    int half = title_text_width(0, reference) / 2;
    title_entry(m, 0, left, "<", 320 - half - title_text_width(0, "<"), y);
    title_entry(m, 0, right, ">", 320 + half + title_text_width(0, ">"), y);
}

/* One row of a one-column menu. */
struct TITLE_ROW {
    const char *text;
    KAF_GUI_PROC proc; /* null: a label */
};

static KAF_GUI *title_column_menu(int slot, const TITLE_ROW *rows, int count)
{
    KAF_GUI *m = kaf_create_gui(0, 0);
    if (!m)
        return nullptr;
    int line = title_line_height(slot);
    for (int r = 0; r < count; r++) {
        if (rows[r].proc)
            title_entry(m, slot, rows[r].proc, rows[r].text, 320, r * line);
        else
            title_label(m, slot, rows[r].text, 320, r * line);
    }
    return m;
}

static void title_set_upload_text(void)
{
    snprintf(menu_text[9], MENU_TEXT_SIZE, "%s", upload_scores ? "Yes" : "No");
}

/* The "Share recordings" setting of the internet options: Yes or No. */
static char title_share_text[MENU_TEXT_SIZE];

static void title_set_share_text(void)
{
    snprintf(title_share_text, sizeof title_share_text, "%s", share_recordings ? "Yes" : "No");
}

static int title_proc_share_toggle(void *data, int index, KAF_GUI *gui)
{
    share_recordings = !share_recordings;
    title_set_share_text();
    if (kaf_config)
        al_set_config_value(kaf_config, "Network", "Share Recordings",
                            share_recordings ? "true" : "false");
    return 1;
}

/* The "Screen Shake" setting of the display options: On or Off. */
static char title_shake_text[MENU_TEXT_SIZE];

static void title_set_shake_text(void)
{
    snprintf(title_shake_text, sizeof title_shake_text, "%s", screen_shake ? "On" : "Off");
}

static int title_proc_shake_toggle(void *data, int index, KAF_GUI *gui)
{
    screen_shake = !screen_shake;
    if (kaf_config)
        al_set_config_value(kaf_config, "Display", "Screen Shake", screen_shake ? "true" : "false");
    title_set_shake_text();
    return 1;
}

bool title_init(void)
{
    int line0 = title_line_height(0);
    int line1 = title_line_height(1);

    {
        static const TITLE_ROW rows[] = {
            {"Play Game", menu_proc_play},       {"View Story", menu_proc_story},
            {"Leaderboards", menu_proc_leaderboards}, {"Settings", menu_proc_settings},
            {"Privacy", menu_proc_privacy},      {"Exit to OS", menu_proc_quit},
        };
        menu[MENU_MAIN] = title_column_menu(0, rows, 6);
    }
    {
        static const TITLE_ROW rows[] = {
            {"Story", menu_proc_play_story}, {"Eternal", menu_proc_play_eternal},
            {"Back", menu_proc_back}};
        menu[MENU_PLAY] = title_column_menu(0, rows, 3);
    }
    {
        static const TITLE_ROW rows[] = {
            {"Easy", menu_proc_play_easy}, {"Normal", menu_proc_play_normal},
            {"Back", menu_proc_back}};
        menu[MENU_STORY] = title_column_menu(0, rows, 3);
    }
    {
        static const TITLE_ROW rows[] = {
            {"Controls", menu_proc_controls}, {"Internet Options", menu_proc_internet},
            {"Display Options", menu_proc_display}, {"Back", menu_proc_back}};
        menu[MENU_SETTINGS] = title_column_menu(0, rows, 4);
        menu_fix_controller_type_text();
    }

    KAF_GUI *m = menu[MENU_CONTROLS] = kaf_create_gui(0, 0);
    if (m) {
        title_label(m, 0, "Control Type", 320, 0);
        title_label(m, 0, menu_text[0], 320, line0);
        title_arrows(m, "Normal Controller", menu_proc_controller_type_left,
                     menu_proc_controller_type_right, line0);
        title_entry(m, 0, menu_proc_controller_autodetect, "Autodetect", 320, 2 * line0);
        title_entry(m, 0, menu_proc_controller_configure, "Configure", 320, 3 * line0);
        title_entry(m, 0, menu_proc_back, "Done", 320, 4 * line0);
    }
    menu_fix_controller_type_text();

    m = menu[MENU_BINDINGS_NORMAL] = kaf_create_gui(0, 0);
    if (m) {
        static const char *const labels[8] = {"Move Up", "Move Down", "Move Left", "Move Right",
                                              "Fire Up", "Fire Down", "Fire Left", "Fire Right"};
        static const KAF_GUI_PROC procs[8] = {
            menu_proc_set_move_up, menu_proc_set_move_down, menu_proc_set_move_left,
            menu_proc_set_move_right, menu_proc_set_fire_up, menu_proc_set_fire_down,
            menu_proc_set_fire_left, menu_proc_set_fire_right};
        for (int i = 0; i < 8; i++) {
            int x = i < 4 ? 160 : 480;
            int row = (i % 4) * 2;
            title_label(m, 1, labels[i], x, row * line1);
            title_entry(m, 1, procs[i], menu_text[1 + i], x, (row + 1) * line1);
        }
        title_entry(m, 1, menu_proc_back, "Done", 320, 8 * line1);
    }
    {
        const TITLE_ROW rows[] = {
            {"Move Up", nullptr},    {menu_text[1], menu_proc_set_move_up},
            {"Move Down", nullptr},  {menu_text[2], menu_proc_set_move_down},
            {"Move Left", nullptr},  {menu_text[3], menu_proc_set_move_left},
            {"Move Right", nullptr}, {menu_text[4], menu_proc_set_move_right},
            {"Done", menu_proc_back}};
        menu[MENU_BINDINGS_MOUSE] = title_column_menu(1, rows, 9);
    }
    {
        const TITLE_ROW rows[] = {
            {"Move Vertically", nullptr},   {menu_text[1], menu_proc_set_move_vertical},
            {"Move Horizontally", nullptr}, {menu_text[2], menu_proc_set_move_horizontal},
            {"Fire Vertically", nullptr},   {menu_text[3], menu_proc_set_fire_vertical},
            {"Fire Horizontally", nullptr}, {menu_text[4], menu_proc_set_fire_horizontal},
            {"Done", menu_proc_back}};
        menu[MENU_BINDINGS_ANALOG] = title_column_menu(1, rows, 9);
    }
    {
        const TITLE_ROW rows[] = {{menu_text[15], nullptr}, {"Done", menu_proc_analog_done}};
        menu[MENU_ANALOG_CALIBRATION] = title_column_menu(1, rows, 2);
    }

    m = menu[MENU_INTERNET] = kaf_create_gui(0, 0);
    if (m) {
        title_label(m, 0, "Upload Scores", 320, 0);
        title_label(m, 0, menu_text[9], 320, line0);
        title_arrows(m, "Yes", menu_proc_upload_toggle, menu_proc_upload_toggle, line0);
        title_label(m, 0, "Share recordings", 320, 2 * line0);
        title_label(m, 0, title_share_text, 320, 3 * line0);
        title_arrows(m, "Yes", title_proc_share_toggle, title_proc_share_toggle, 3 * line0);
        title_entry(m, 0, menu_proc_network_id, "Network ID", 320, 4 * line0);
        title_entry(m, 0, menu_proc_back, "Done", 320, 5 * line0);
    }
    title_set_upload_text();
    title_set_share_text();

    {
        const TITLE_ROW rows[] = {
            {"Network ID", nullptr}, {network_id, nullptr}, {"Done", menu_proc_back}};
        menu[MENU_NETWORK_ID] = title_column_menu(0, rows, 3);
        title_set_upload_text();
    }

    m = menu[MENU_DISPLAY] = kaf_create_gui(0, 0);
    if (m) {
        title_label(m, 0, "Display Type", 320, 0);
        title_label(m, 0, menu_text[12], 320, line0);
        title_arrows(m, "Medium Window", menu_proc_display_left, menu_proc_display_right, line0);
        title_label(m, 0, "Force 4:3 Aspect Ratio", 320, 2 * line0);
        title_label(m, 0, menu_text[13], 320, 3 * line0);
        title_arrows(m, "Yes", menu_proc_display_toggle, menu_proc_display_toggle, 3 * line0);
        title_label(m, 0, "Screen Shake", 320, 4 * line0);
        title_label(m, 0, title_shake_text, 320, 5 * line0);
        title_arrows(m, "Off", title_proc_shake_toggle, title_proc_shake_toggle, 5 * line0);
        title_entry(m, 0, menu_proc_back, "Done", 320, 6 * line0);
    }
    title_set_shake_text();
    menu_fix_display_text();

    m = menu[MENU_LEADERBOARD] = kaf_create_gui(0, 0);
    if (m) {
        title_label(m, 0, menu_text[10], 320, 0);
        title_arrows(m, "Story Mode (Easy)", menu_proc_leaderboard_mode_left,
                     menu_proc_leaderboard_mode_right, 0);
        leaderboard_add_row_entries(m);
        title_entry(m, 0, menu_proc_leaderboard_done, "Done", 320, 318);
    }

    {
        static const TITLE_ROW rows[] = {
            {"Resume Game", menu_proc_pause_resume}, {"Quit", menu_proc_pause_quit}};
        menu[MENU_PAUSE] = title_column_menu(0, rows, 2);
    }
    {
        char host[256];
        host[0] = '\0';
        leaderboard_server_host(host, sizeof host);
        snprintf(title_first_run_text, sizeof title_first_run_text, "to be uploaded to %s?", host);
        const TITLE_ROW rows[] = {{"Would you like your scores", nullptr},
                                  {title_first_run_text, nullptr},
                                  {"Yes", menu_proc_first_yes},
                                  {"No", menu_proc_first_no}};
        menu[MENU_FIRST_RUN] = title_column_menu(0, rows, 4);
    }

    for (int i = 0; i <= MENU_PRIVACY; i++) {
        if (menu[i] && i != MENU_TITLE && i != MENU_PRIVACY)
            kaf_center_gui(menu[i], 20.0f, 480.0f);
    }
    leaderboard_place_row_entries(menu[MENU_LEADERBOARD]);

    /* The title screen, top to bottom: a gap, the logo, a gap, "Game", a
     * gap and one line of the medium font for the notice. */
    const KAF_VIEW *view = kaf_default_view;
    float top = view ? view->top : 0.0f;
    float bottom = view ? view->bottom : 480.0f;
    ALLEGRO_BITMAP *eyes = (animation[11] && animation[11]->bitmaps &&
                            animation[11]->bitmaps->count > 0)
                               ? animation[11]->bitmaps->bitmap[0]
                               : nullptr;
    int eyes_w = eyes ? al_get_bitmap_width(eyes) : 0;
    int eyes_h = eyes ? al_get_bitmap_height(eyes) : 0;
    float gap = (bottom - top - (float)line1 - (float)eyes_h - (float)line0) / 3.0f;
    logo_pos_x = (float)(320 - eyes_w / 2);
    logo_pos_y = top + gap;

    m = menu[MENU_TITLE] = kaf_create_gui(0, 0);
    if (m)
        title_entry(m, 0, menu_proc_game, "Game", 320, (int)(logo_pos_y + (float)eyes_h + gap));
    m = menu[MENU_PRIVACY] = kaf_create_gui(0, 0);
    if (m)
        title_entry(m, 0, menu_proc_back, "Done", 320, (int)(bottom - (float)line0));
    {
        static const TITLE_ROW rows[] = {
            {"Quit The Nargol?", nullptr}, {"Yes", menu_proc_quit_yes}, {"No", menu_proc_quit_no}};
        menu[MENU_QUIT] = title_column_menu(0, rows, 3);
        if (menu[MENU_QUIT])
            kaf_center_gui(menu[MENU_QUIT], 20.0f, 480.0f);
    }
    return true;
}

bool title_board_is_local(void)
{
    const char *value = kaf_config ? al_get_config_value(kaf_config, "Network", "Server") : nullptr;
    return !value || !value[0] || strcmp(value, LEADERBOARD_LOCAL) == 0;
}

void title_first_run(void)
{
    if (title_board_is_local()) {
        /* Scores stay on this machine: there is nothing to agree to. */
        upload_scores = true;
        al_set_config_value(kaf_config, "Network", "Upload", "true");
        title_set_upload_text();
        return;
    }
    select_menu(MENU_FIRST_RUN);
}

void title_exit(void)
{
    for (int i = 0; i < MENUS; i++) {
        kaf_destroy_gui(menu[i]);
        menu[i] = nullptr;
    }
    title_menu_generation++;
}

/* ---- background and logo ---- */

void title_bg_logic(void)
{
    title_flicker++;
}

void title_bg_render(ALLEGRO_BITMAP *picture)
{
    title_bg_render_lit(picture, 1.0f);
}

void title_bg_render_lit(ALLEGRO_BITMAP *picture, float light)
{
    if (!picture)
        return;
    /* Darkening each layer by `light` gives the same picture as a black
     * veil of 1 - light over the whole, without filling the screen again. */
    kaf_draw_tinted_opaque_bitmap(picture, al_map_rgba_f(light, light, light, 1.0f), 0.0f, 0.0f);
    int f = title_flicker % 512;
    float a = (float)f * 0.001953125f;
    float b = 1.0f - (float)f / 512.0f;
    kaf_draw_bitmap(picture, al_map_rgba_f(a * light, a * light, a * light, a), 0.0f, 0.0f,
                    (float)f * 0.5f - 256.0f, 0);
    kaf_draw_bitmap(picture, al_map_rgba_f(b * light, b * light, b * light, b), 0.0f, 0.0f,
                    -(float)f * 0.5f, 0);
}

static void title_draw(int slot, ALLEGRO_COLOR color, float x, float y)
{
    if (animation[slot])
        kaf_draw_animation(animation[slot], color, shell_state_ticks, x, y, 0.0f, 0);
}

/* Eyes and logo: a half-transparent shadow 4 pixels down and right, then
 * the pictures themselves darkened to `light` (the eyes only when asked:
 * while the title comes up they are drawn apart, over everything). */
void title_draw_logo_layers(float x, float y, bool eyes, float light)
{
    ALLEGRO_COLOR shadow = al_map_rgba_f(0.0f, 0.0f, 0.0f, 0.5f);
    ALLEGRO_COLOR lit = al_map_rgba_f(light, light, light, 1.0f);
    title_draw(11, shadow, x + 4.0f, y + 4.0f);
    title_draw(7, shadow, x + 4.0f, y + 4.0f);
    if (eyes)
        title_draw(11, lit, x, y);
    title_draw(7, lit, x, y);
}

static ALLEGRO_BITMAP *title_logo_picture(float fraction_x, float fraction_y, bool eyes)
{
    if (title_logo_mixed && ((al_get_bitmap_flags(title_logo_mixed) & ALLEGRO_MEMORY_BITMAP) ||
                             title_logo_mixed_x != fraction_x || title_logo_mixed_y != fraction_y ||
                             title_logo_mixed_eyes != eyes))
        title_free_logo_mixed();
    if (title_logo_mixed || !animation[7] || !animation[11])
        return title_logo_mixed;
    int w = 0, h = 0;
    for (int slot : {7, 11}) {
        const KAF_ANIMATION *a = animation[slot];
        if (a->frames != 1 || !a->frame[0] || a->frame[0]->x != 0.0f || a->frame[0]->y != 0.0f ||
            a->frame[0]->z != 0.0f)
            return nullptr;
        w = std::max(w, (int)ceilf(a->frame[0]->width));
        h = std::max(h, (int)ceilf(a->frame[0]->height));
    }
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS | ALLEGRO_STATE_TARGET_BITMAP |
                               ALLEGRO_STATE_TRANSFORM | ALLEGRO_STATE_BLENDER);
    al_set_new_bitmap_flags(ALLEGRO_VIDEO_BITMAP | ALLEGRO_NO_PRESERVE_TEXTURE |
                            ALLEGRO_MIN_LINEAR | ALLEGRO_MAG_LINEAR);
    title_logo_mixed = al_create_bitmap(w + 5, h + 5);
    title_logo_mixed_x = fraction_x;
    title_logo_mixed_y = fraction_y;
    title_logo_mixed_eyes = eyes;
    bool held = al_is_bitmap_drawing_held();
    al_hold_bitmap_drawing(false);
    if (title_logo_mixed) {
        al_set_target_bitmap(title_logo_mixed);
        ALLEGRO_TRANSFORM identity;
        al_identity_transform(&identity);
        al_use_transform(&identity);
        al_clear_to_color(al_map_rgba(0, 0, 0, 0));
        al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);
        title_draw_logo_layers(fraction_x, fraction_y, eyes, 1.0f);
        al_hold_bitmap_drawing(false);
    }
    al_restore_state(&state);
    al_hold_bitmap_drawing(held);
    return title_logo_mixed;
}

void title_draw_logo(void)
{
    float x = floorf(logo_pos_x), y = floorf(logo_pos_y);
    ALLEGRO_BITMAP *mixed = title_logo_picture(logo_pos_x - x, logo_pos_y - y, true);
    if (mixed)
        al_draw_bitmap(mixed, x, y, 0);
    else
        title_draw_logo_layers(logo_pos_x, logo_pos_y, true, 1.0f);
}

void title_draw_logo_coming_up(float light)
{
    float x = floorf(logo_pos_x), y = floorf(logo_pos_y);
    ALLEGRO_BITMAP *mixed = title_logo_picture(logo_pos_x - x, logo_pos_y - y, false);
    if (mixed)
        al_draw_tinted_bitmap(mixed, al_map_rgba_f(light, light, light, 1.0f), x, y, 0);
    else
        title_draw_logo_layers(logo_pos_x, logo_pos_y, false, light);
    title_draw(11, kaf_color_white, logo_pos_x, logo_pos_y);
}

/* ---- frames held while nothing moves ---- */

/* What a frame of the title shows, as a number that changes whenever the
 * picture does, input apart (input always draws a frame): the eyes' fade
 * and the fade from black in steps of two ticks with the still eyes
 * between them, then the background in steps of two ticks, the menu, the
 * blink of the name's cursor and a notice. Negative outside the title. */
static int title_frame_key(void)
{
    if (shell_state == STATE_TITLE_IN) {
        int t = shell_state_ticks;
        return (t >= 60 && t < 180) ? 30 : t >> 1;
    }
    if (shell_state != STATE_TITLE)
        return -1;
    int key = 1000 + ((title_flicker % 512) >> 1);
    key = key * 2 + (network_id_entry && shell_state_ticks % 20 <= 9 ? 1 : 0);
    key = key * 2 + (title_notice_text[0] ? 1 : 0);
    return key * (MENUS + 1) + (current_menu >= 0 && current_menu < MENUS ? current_menu + 1 : 0);
}

static int title_shown_key = -1;

void title_frame_drawn(void)
{
    title_shown_key = title_frame_key();
}

void title_hold_unchanged_frame(void)
{
    int key = title_frame_key();
    if (key >= 0 && key == title_shown_key)
        kaf_hold_frame();
}

/* ---- the logo fading in ---- */

void title_in_logic(void)
{
    bool skip = false;
    if (title_joystick_button_pressed()) {
        /* The held button (or Enter) must not at once act on "Game". */
        button_press_counter = 100;
        block_buttons = true;
        skip = true;
    }
    if (kaf_key_pressed()) {
        /* A key that skips the fade acts on nothing else: its character is
         * dropped, and a held fire key or Enter waits to be let go. */
        kaf_clear_keys();
        block_buttons = true;
        button_press_counter = 100;
        skip = true;
    }
    for (int i = 0; i < KAF_MOUSE_BUTTONS && !skip; i++)
        skip = kaf_mouse_button[i];
    skip = skip || title_touched();
    if (skip) {
        title_flicker++;
    } else {
        shell_state_ticks++;
        title_flicker++;
        if (shell_state_ticks < 240)
            return;
    }
    for (int i = 0; i < KAF_MOUSE_BUTTONS; i++)
        kaf_mouse_button[i] = false;
    kaf_clear_touch_data();
    if (player_controller)
        kaf_clear_controller_state(player_controller);
    if (menu[MENU_TITLE])
        kaf_select_next_gui_element(menu[MENU_TITLE]);
    shell_state = STATE_TITLE;
    shell_state_ticks = 0;
}

void title_in_render(void)
{
    int t = shell_state_ticks;
    al_clear_to_color(al_map_rgba_f(0.0f, 0.0f, 0.0f, 1.0f));
    if (t < 60) {
        float v = (float)t / 60.0f;
        title_draw(11, al_map_rgba_f(v, v, v, v), logo_pos_x, logo_pos_y);
        return;
    }
    ALLEGRO_COLOR white = al_map_rgba_f(1.0f, 1.0f, 1.0f, 1.0f);
    if (t < 180) {
        title_draw(11, white, logo_pos_x, logo_pos_y);
        return;
    }
    /* Everything but the eyes comes up out of black; each layer is drawn
     * darkened rather than veiled, which is the same picture. */
    float light = (float)(t - 180) / 60.0f;
    title_bg_render_lit(bitmap[0], light);
    title_draw_logo_coming_up(light);
}

/* ---- the menus ---- */

/* The oldest waiting typed character, or 0. */
static int title_read_key_oldest(void)
{
    if (kaf_key_buffer_keys <= 0)
        return 0;
    int c = kaf_key_buffer[0];
    kaf_key_buffer_keys--;
    memmove(kaf_key_buffer, kaf_key_buffer + 1,
            static_cast<size_t>(kaf_key_buffer_keys) * sizeof kaf_key_buffer[0]);
    return c;
}

/* A character a name may hold: printable, not a control character of
 * either range, a Unicode scalar value. */
static bool title_name_character(int c)
{
    return c >= 32 && c != 127 && !(c >= 0x80 && c <= 0x9F) && !(c >= 0xD800 && c <= 0xDFFF) &&
           c <= 0x10FFFF;
}

void title_name_entry_logic(void)
{
    int c;
    while (network_id_entry && (c = title_read_key_oldest()) != 0) {
        if ((c == 8 || c == 127) && network_id_replace) {
            /* Rubbing out the default takes all of it. */
            network_id_pos = 0;
            network_id[0] = '\0';
        } else if (c == 8 || c == 127) {
            if (network_id_pos > 0) {
                /* The whole last character, however many bytes it has. */
                int pos = network_id_pos - 1;
                while (pos > 0 && (static_cast<unsigned char>(network_id[pos]) & 0xC0) == 0x80)
                    pos--;
                network_id_pos = pos;
                network_id[network_id_pos] = '\0';
            }
        } else if (c == 13) {
            network_id_entry = false;
            if (network_id[0] == '\0')
                snprintf(network_id, sizeof network_id, "Anonymous");
            title_set_upload_text();
            menu_proc_back();
            kaf_key[ALLEGRO_KEY_ENTER] = false;
            kaf_key[ALLEGRO_KEY_PAD_ENTER] = false;
            kaf_show_soft_keyboard(false);
            /* What was typed after Enter belongs to no entry. */
            kaf_clear_keys();
        } else if (title_name_character(c)) {
            if (network_id_replace) {
                network_id_pos = 0;
                network_id[0] = '\0';
            }
            char bytes[4];
            size_t n = al_utf8_encode(bytes, c);
            if (n > 0 && network_id_pos + (int)n <= NARGOL_TEXT_SIZE - 1) {
                memcpy(network_id + network_id_pos, bytes, n);
                network_id_pos += (int)n;
                network_id[network_id_pos] = '\0';
            }
        } else {
            continue;
        }
        network_id_replace = false;
    }
}

/* ---- the demonstration after 30 s untouched ---- */

static int title_idle_ticks = 0;     /* ticks the title has waited untouched */
static float title_idle_mouse_x = 0, title_idle_mouse_y = 0; /* the pointer at the last look */
static bool title_builtin_missing_said = false;
static bool title_demo_waiting = false; /* the best run of the player's board is being fetched */

/* Whether anything of the player's is down or moving this tick. */
static bool title_touched_now(void)
{
    for (int k = 0; k < ALLEGRO_KEY_MAX; k++) {
        if (kaf_key[k])
            return true;
    }
    for (int b = 0; b < KAF_MOUSE_BUTTONS; b++) {
        if (kaf_mouse_button[b])
            return true;
    }
    bool moved = kaf_mouse_x != title_idle_mouse_x || kaf_mouse_y != title_idle_mouse_y;
    title_idle_mouse_x = kaf_mouse_x;
    title_idle_mouse_y = kaf_mouse_y;
    return moved || title_touched() || title_joystick_button_pressed();
}

/* The demonstration shipped with the game. */
static void title_play_builtin_demo(void)
{
    char error[128] = "";
    if (!game_watch_file(WATCH_ATTRACT, TITLE_DEMO_FILE, error, sizeof error) &&
        !title_builtin_missing_said) {
        fprintf(stderr, "the-nargol: the demonstration %s cannot be played: %s\n",
                TITLE_DEMO_FILE, error);
        title_builtin_missing_said = true;
    }
}

void title_demo_arrived(const uint8_t *data, size_t size, const char *name)
{
    /* The player may have come back meanwhile: the demonstration is only
     * for an untouched title. */
    if (!title_demo_waiting || shell_state != STATE_TITLE)
        return;
    title_demo_waiting = false;
    char error[128];
    if (data && game_watch(WATCH_ATTRACT, data, size, name, error, sizeof error))
        return;
    title_play_builtin_demo();
}

/* Counts the untouched ticks; at 30 s on the title's first menus, the
 * best verified run of the player's own board plays, or the built-in
 * demonstration. */
static void title_demo_logic(void)
{
    bool waiting = current_menu == MENU_TITLE || current_menu == MENU_MAIN;
    if (title_touched_now() || !waiting || network_id_entry || title_notice_text[0]) {
        title_idle_ticks = 0;
        if (title_demo_waiting)
            leaderboard_cancel_demo();
        title_demo_waiting = false;
        return;
    }
    if (++title_idle_ticks < TITLE_DEMO_TICKS || title_demo_waiting)
        return;
    /* Counted again from 0 once the demonstration is over. */
    title_idle_ticks = 0;
    if (leaderboard_request_demo(title_game_mode))
        title_demo_waiting = true;
    else
        title_play_builtin_demo();
}

void title_logic(void)
{
    shell_state_ticks++;
    title_flicker++;
    if (title_notice_logic())
        return;
    title_demo_logic();
    if (shell_state != STATE_TITLE)
        return;
    if (current_menu == MENU_ANALOG_CALIBRATION)
        menu_analog_logic();
    if (network_id_entry)
        title_name_entry_logic();
    if (kaf_key[ALLEGRO_KEY_ESCAPE] || kaf_key[ALLEGRO_KEY_BACK]) {
        kaf_key[ALLEGRO_KEY_ESCAPE] = false;
        kaf_key[ALLEGRO_KEY_BACK] = false;
        menu_proc_back();
        return;
    }
    if (current_menu >= 0 && current_menu < MENUS && menu[current_menu])
        title_process_menu(menu[current_menu]);
}

void draw_copyright_message(ALLEGRO_FONT *main_font, ALLEGRO_FONT *small_font,
                            ALLEGRO_COLOR color, float x, float y)
{
    if (!main_font || !small_font || !copyright_message_ustr || !copyright_message_char_buffer)
        return;
    ALLEGRO_USTR *one = copyright_message_char_buffer;
    float total = 0.0f;
    int pos = 0;
    int32_t c;
    while ((c = al_ustr_get_next(copyright_message_ustr, &pos)) >= 0) {
        if (c == 0xB3) {
            total += (float)al_get_text_width(small_font, "3");
        } else {
            al_ustr_truncate(one, 0);
            al_ustr_append_chr(one, c);
            total += (float)al_get_ustr_width(main_font, one);
        }
    }
    x -= total / 2.0f;
    pos = 0;
    while ((c = al_ustr_get_next(copyright_message_ustr, &pos)) >= 0) {
        if (c == 0xB3) {
            al_draw_text(small_font, color, x, y - 4.0f, ALLEGRO_ALIGN_LEFT, "3");
            x += (float)al_get_text_width(small_font, "3");
        } else {
            al_ustr_truncate(one, 0);
            al_ustr_append_chr(one, c);
            al_draw_ustr(main_font, color, x, y, ALLEGRO_ALIGN_LEFT, one);
            x += (float)al_get_ustr_width(main_font, one);
        }
    }
}

void title_render(void)
{
    title_bg_render(bitmap[0]);
    const KAF_VIEW *view = kaf_default_view;
    float top = view ? view->top : 0.0f;
    float bottom = view ? view->bottom : 480.0f;
    float left = view ? view->left : 0.0f;
    float right = view ? view->right : 640.0f;
    if (current_menu == MENU_TITLE) {
        title_draw_logo();
        float y = bottom - (float)title_line_height(1);
        draw_copyright_message(font[1], font[2], al_map_rgba_f(0.0f, 0.0f, 0.0f, 0.5f), 320.0f, y);
        draw_copyright_message(font[1], font[2], kaf_color_white, 318.0f, y - 2.0f);
    }
    if (current_menu == MENU_PRIVACY) {
        draw_multiline_text(font[1], al_map_rgba_f(0.0f, 0.0f, 0.0f, 0.5f), left + 6.0f, top + 6.0f,
                            right - left, 0.0f, title_privacy_text);
        draw_multiline_text(font[1], al_map_rgba_f(1.0f, 1.0f, 1.0f, 1.0f), left + 4.0f, top + 4.0f,
                            right - left, 0.0f, title_privacy_text);
    }
    KAF_GUI *m = (current_menu >= 0 && current_menu < MENUS) ? menu[current_menu] : nullptr;
    kaf_render_gui(m);
    if (m && current_menu == MENU_NETWORK_ID && network_id_entry && shell_state_ticks % 20 <= 9 &&
        m->elements > 1 && font[0]) {
        float x = (float)(m->element[1].ox + m->ox + al_get_text_width(font[0], network_id) / 2);
        float y = (float)(m->element[1].oy + m->oy);
        al_draw_text(font[0], al_map_rgba_f(0.0f, 0.0f, 0.0f, 0.5f), x, y, ALLEGRO_ALIGN_LEFT, "_");
        al_draw_text(font[0], kaf_color_white, x - 2.0f, y - 2.0f, ALLEGRO_ALIGN_LEFT, "_");
    }
    title_notice_render();
    render_mouse();
}

/* ---- fade-out and hand-over ---- */

void title_out_logic(void)
{
    title_flicker++;
    shell_state_ticks++;
    if (shell_state_ticks > 59)
        kaf_exit();
}

void title_out_render(void)
{
    al_hold_bitmap_drawing(true);
    title_bg_render(bitmap[0]);
    if (current_menu >= 0 && current_menu < MENUS)
        kaf_render_gui(menu[current_menu]);
    al_hold_bitmap_drawing(false);
    al_draw_filled_rectangle(0.0f, 0.0f, 640.0f, 480.0f,
                             al_map_rgba_f(0.0f, 0.0f, 0.0f, (float)shell_state_ticks / 60.0f));
}

void title_game_logic(void)
{
    for (int i = 0; i < 8; i++) {
        title_flicker++;
        if (title_flicker % 512 == 0) {
            title_free_data();
            game_init(title_game_mode);
            return;
        }
    }
}

void title_game_render(void)
{
    al_hold_bitmap_drawing(true);
    title_bg_render(bitmap[0]);
    al_hold_bitmap_drawing(false);
}

/* ---- wrapped text ---- */

/* Bytes of the UTF-8 character starting at text[i], at most the bytes
 * left before the end n. */
static size_t title_char_length(const char *text, size_t i, size_t n)
{
    size_t length = 1;
    while (i + length < n && (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80)
        length++;
    return length;
}

/* Stores the first `length` bytes of the buffer as the next line; lines
 * past the last one are dropped. */
static void title_store_line(TEXT_LINE_DATA *data, const char *buffer, size_t length)
{
    if (data->lines >= TEXT_LINES)
        return;
    if (length > CINEMA_TEXT_SIZE - 1)
        length = CINEMA_TEXT_SIZE - 1;
    memcpy(data->line[data->lines], buffer, length);
    data->line[data->lines][length] = '\0';
    data->lines++;
}

void create_text_line_data(TEXT_LINE_DATA *data, ALLEGRO_FONT *text_font, float width, float tab,
                           const char *text)
{
    data->font = text_font;
    data->tab = tab;
    data->lines = 0;
    data->line[0][0] = '\0';
    if (!text || !text[0] || !text_font)
        return;
    float limit = width;
    char buffer[CINEMA_TEXT_SIZE];
    size_t length = 0;
    long space = -1;        /* position of the last space in the buffer */
    size_t space_text = 0;  /* and in the text */
    size_t n = strlen(text);
    size_t i = 0;
    while (i < n && data->lines < TEXT_LINES) {
        if (text[i] == '\n') {
            title_store_line(data, buffer, length);
            length = 0;
            space = -1;
            limit = width - tab;
            i++;
            continue;
        }
        size_t c = title_char_length(text, i, n);
        if (length + c > CINEMA_TEXT_SIZE - 1) {
            /* A line longer than the record holds ends here. */
            title_store_line(data, buffer, length);
            length = 0;
            space = -1;
            limit = width - tab;
        }
        memcpy(buffer + length, text + i, c);
        length += c;
        buffer[length] = '\0';
        if (text[i] == ' ') {
            space = (long)length - 1;
            space_text = i;
        }
        if ((float)al_get_text_width(text_font, buffer) <= limit) {
            i += c;
            continue;
        }
        if (text[i] == ' ') {
            title_store_line(data, buffer, length - 1);
            i += c;
        } else if (space >= 0) {
            title_store_line(data, buffer, (size_t)space);
            i = space_text + 1;
        } else if (length > c) {
            /* A word wider than the line: break it before this character. */
            title_store_line(data, buffer, length - c);
        } else {
            /* One character wider than the line: it has a line of its own. */
            title_store_line(data, buffer, length);
            i += c;
        }
        length = 0;
        space = -1;
        limit = width - tab;
    }
    if (data->lines < TEXT_LINES)
        title_store_line(data, buffer, length);
}

void draw_text_lines(const TEXT_LINE_DATA *data, ALLEGRO_COLOR color, float x, float y)
{
    if (!data->font)
        return;
    float line_height = (float)al_get_font_line_height(data->font);
    float line_y = y;
    for (int k = 0; k < data->lines; k++) {
        al_draw_text(data->font, color, k == 0 ? x : x + data->tab, line_y, ALLEGRO_ALIGN_LEFT,
                     data->line[k]);
        line_y += line_height;
    }
}

void draw_multiline_text(ALLEGRO_FONT *text_font, ALLEGRO_COLOR color, float x, float y,
                         float width, float tab, const char *text)
{
    if (!text || !text[0] || !text_font)
        return;
    bool held = al_is_bitmap_drawing_held();
    if (!held)
        al_hold_bitmap_drawing(true);
    if (width > 0.0f) {
        /* The record is large (64 lines of 256 bytes): kept off the stack. */
        static TEXT_LINE_DATA data;
        create_text_line_data(&data, text_font, width, tab, text);
        draw_text_lines(&data, color, x, y);
    } else {
        al_draw_text(text_font, color, x, y, ALLEGRO_ALIGN_LEFT, text);
    }
    if (!held)
        al_hold_bitmap_drawing(false);
}
