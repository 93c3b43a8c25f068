/*
 * font.cpp: the game's font, fonts/isle_of_the_dead.ttf, and its fallback
 * face, fonts/wqy-microhei.ttc.
 *
 * The face is Junicode Two Beta Condensed Medium from Debian's
 * fonts-junicode (SIL Open Font License 1.1): an old-style book face, cut
 * narrow, that keeps the game's screens in their fixed pixel layouts (the
 * first-run question at 60 pixels fits the 640 pixel screen) and stays
 * legible at the HUD's sizes. The face ships with a line gap nearly half
 * its size, which would push the leaderboard's rows into its "Done" entry;
 * the tool sets that gap to zero in the font's hhea and OS/2 tables (and
 * mends the table checksums), so a line is exactly as tall as the size the
 * game asks for. Nothing else in the file changes; the licence goes beside
 * it.
 *
 * The face covers Latin only. Names and other text in Cyrillic, Greek or
 * the CJK scripts are drawn from the fallback, WenQuanYi Micro Hei from
 * Debian's fonts-wqy-microhei (Apache License 2.0), which covers all of
 * them in one file; it is copied unchanged, its licence beside it.
 *
 * For review it draws the screens the game sets in fixed positions, with
 * this font at the sizes the game uses there (60 menus, 36 dialogue, 24
 * HUD and leaderboard rows, 16 boss name and notice line): the first-run
 * question, the display options, the leaderboard with ten rows and
 * "Done", and the HUD over a level background.
 */
#include "tools/assets/assets.h"

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include <cstdio>
#include <cstring>
#include <vector>

static const char FONT_SOURCE[] = "/usr/share/fonts/opentype/junicode/JunicodeTwoBeta-CondensedMedium.otf";
static const char FONT_PACKAGE[] = "fonts-junicode";
static const char FONT_LICENSE_SOURCE[] = NARGOL_SOURCE_DIR "/tools/assets/font_license.txt";
static const char FALLBACK_SOURCE[] = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";
static const char FALLBACK_PACKAGE[] = "fonts-wqy-microhei";
static const char FALLBACK_LICENSE_SOURCE[] = NARGOL_SOURCE_DIR "/tools/assets/fallback_font_license.txt";

/* Reads a whole file; false when it cannot be opened or read. */
static bool font_read_file(const char *path, std::vector<unsigned char> &out)
{
    out.clear();
    FILE *file = std::fopen(path, "rb");
    if (!file)
        return false;
    unsigned char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        out.insert(out.end(), buffer, buffer + got);
    bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

/* ---- vertical metrics ---------------------------------------------------- */

static uint32_t font_get32(const std::vector<unsigned char> &font, size_t at)
{
    return (uint32_t)font[at] << 24 | (uint32_t)font[at + 1] << 16 | (uint32_t)font[at + 2] << 8 | font[at + 3];
}

static void font_put16(std::vector<unsigned char> &font, size_t at, int value)
{
    font[at] = (unsigned char)((value >> 8) & 0xff);
    font[at + 1] = (unsigned char)(value & 0xff);
}

static void font_put32(std::vector<unsigned char> &font, size_t at, uint32_t value)
{
    font_put16(font, at, (int)(value >> 16));
    font_put16(font, at + 2, (int)(value & 0xffff));
}

/* The sum of a span as big-endian 32-bit words, the last one padded with
 * zeros: the checksum of the font's tables and of the whole file. */
static uint32_t font_checksum(const std::vector<unsigned char> &font, size_t start, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < length; i += 4) {
        uint32_t word = 0;
        for (size_t k = 0; k < 4; k++)
            word = word << 8 | (i + k < length ? font[start + i + k] : 0);
        sum += word;
    }
    return sum;
}

struct FONT_TABLE {
    size_t record;  /* where its entry in the table directory starts */
    size_t offset;  /* where the table starts in the file */
    size_t length;  /* bytes; offset + length lies inside the file */
};

/* Finds a table by its tag; false when the directory has no such table,
 * or when its entry points outside the file or is shorter than `need`. */
static bool font_find_table(const std::vector<unsigned char> &font, const char *tag, size_t need, FONT_TABLE *table)
{
    if (font.size() < 12)
        return false;
    size_t tables = (size_t)font[4] << 8 | font[5];
    for (size_t i = 0; i < tables; i++) {
        size_t record = 12 + i * 16;
        if (record + 16 > font.size())
            return false;
        if (std::memcmp(&font[record], tag, 4) != 0)
            continue;
        size_t offset = font_get32(font, record + 8), length = font_get32(font, record + 12);
        if (offset > font.size() || length > font.size() - offset || length < need)
            return false;
        *table = {record, offset, length};
        return true;
    }
    return false;
}

/* Sets the line gap to zero in hhea and in OS/2 (whose typographic metrics
 * the face asks renderers to use) and brings the checksums up to date.
 * Ascender and descender stay as drawn. False when the file lacks the
 * tables or they are too short. */
static bool font_remove_line_gap(std::vector<unsigned char> &font)
{
    FONT_TABLE head, hhea, os2;
    if (!font_find_table(font, "head", 54, &head) || !font_find_table(font, "hhea", 36, &hhea) ||
        !font_find_table(font, "OS/2", 78, &os2))
        return false;
    font_put16(font, hhea.offset + 8, 0);  /* lineGap */
    font_put16(font, os2.offset + 72, 0);  /* sTypoLineGap */
    font_put32(font, head.offset + 8, 0);  /* checkSumAdjustment, counted as 0 */
    for (const FONT_TABLE *table : {&head, &hhea, &os2})
        font_put32(font, table->record + 4, font_checksum(font, table->offset, table->length));
    font_put32(font, head.offset + 8, 0xB1B0AFBAu - font_checksum(font, 0, font.size()));
    return true;
}

/* ---- review -------------------------------------------------------------- */

/* The game's four sizes, by their use. */
enum { FONT_MENU = 60, FONT_DIALOGUE = 36, FONT_HUD = 24, FONT_SMALL = 16 };

struct FONT_MOCK_ROW {
    const char *text;
    float y;        /* before centring */
    bool entry;     /* selectable: red; else a white label */
    const char *arrows; /* reference text of "<" and ">" beside it, or null */
};

/* A menu as the game lays it out: centred at x 320, the block of rows
 * centred between y 20 and 480, each text over its shadow and lifted by
 * 2 pixels (4 for the entry under the pointer, `hover`). */
static void font_draw_mock_menu(ALLEGRO_FONT *font, const FONT_MOCK_ROW *rows, int count, int hover)
{
    float h = (float)al_get_font_line_height(font);
    float top = 1000.0f, bottom = 0.0f;
    for (int i = 0; i < count; i++) {
        top = rows[i].y < top ? rows[i].y : top;
        bottom = rows[i].y + h > bottom ? rows[i].y + h : bottom;
    }
    int oy = (int)(20.0f + 230.0f - (bottom - top) * 0.5f - top);
    ALLEGRO_COLOR red = al_map_rgba_f(1, 0, 0, 1), white = al_map_rgba_f(1, 1, 1, 1);
    ALLEGRO_COLOR shadow = al_map_rgba_f(0, 0, 0, 0.5f);
    for (int i = 0; i < count; i++) {
        float y = rows[i].y + (float)oy;
        float lift = i == hover ? 4.0f : 2.0f;
        al_draw_text(font, shadow, 320, y, ALLEGRO_ALIGN_CENTRE, rows[i].text);
        al_draw_text(font, rows[i].entry ? red : white, 320 - lift, y - lift, ALLEGRO_ALIGN_CENTRE, rows[i].text);
        if (!rows[i].arrows)
            continue;
        int half = al_get_text_width(font, rows[i].arrows) / 2;
        float left = (float)(320 - half - al_get_text_width(font, "<"));
        float right = (float)(320 + half + al_get_text_width(font, ">"));
        al_draw_text(font, shadow, left, y, ALLEGRO_ALIGN_CENTRE, "<");
        al_draw_text(font, red, left - 2, y - 2, ALLEGRO_ALIGN_CENTRE, "<");
        al_draw_text(font, shadow, right, y, ALLEGRO_ALIGN_CENTRE, ">");
        al_draw_text(font, red, right - 2, y - 2, ALLEGRO_ALIGN_CENTRE, ">");
    }
}

/* The leaderboard screen: ten rows in the 24 pixel font from y 132, the
 * third one the player's own (lifted and yellow), and the menu with the
 * mode line at 0 and "Done" at 318. */
static void font_draw_mock_leaderboard(ALLEGRO_FONT *menu_font, ALLEGRO_FONT *row_font)
{
    static const char *const names[] = {"Grimwald", "Lady Pyre", "Anonymous", "Jaqqy Ygg", "Morgoth's Kin",
                                        "Hollow", "Quill", "Yorick", "Gallows Jay", "Ignatius"};
    static const unsigned long scores[] = {9876543, 1234567, 654321, 98765, 45678, 23456, 12345, 9876, 5432, 100};
    float h = (float)al_get_font_line_height(row_font);
    ALLEGRO_COLOR shadow = al_map_rgba_f(0, 0, 0, 0.5f), white = al_map_rgba_f(1, 1, 1, 1);
    for (int i = 0; i < 10; i++) {
        float y = 132.0f + (float)i * h;
        bool own = i == 2;
        float lift = own ? 2.0f : 0.0f;
        ALLEGRO_COLOR color = own ? al_map_rgb(255, 255, 0) : white;
        al_draw_textf(row_font, shadow, 162, y + 2, ALLEGRO_ALIGN_RIGHT, "%2d.", i + 1);
        al_draw_textf(row_font, shadow, 162, y + 2, ALLEGRO_ALIGN_LEFT, " %s", names[i]);
        al_draw_textf(row_font, shadow, 482, y + 2, ALLEGRO_ALIGN_RIGHT, "%lu", scores[i]);
        al_draw_textf(row_font, color, 160 - lift, y - lift, ALLEGRO_ALIGN_RIGHT, "%2d.", i + 1);
        al_draw_textf(row_font, color, 160 - lift, y - lift, ALLEGRO_ALIGN_LEFT, " %s", names[i]);
        al_draw_textf(row_font, color, 480 - lift, y - lift, ALLEGRO_ALIGN_RIGHT, "%lu", scores[i]);
    }
    static const FONT_MOCK_ROW rows[] = {
        {"Story Mode (Easy)", 0, false, "Story Mode (Easy)"},
        {"Done", 318, true, nullptr},
    };
    font_draw_mock_menu(menu_font, rows, 2, 1);
}

/* The HUD over a level: score, multiplier, level, lives and the centred
 * high score in the 24 pixel font, the boss's name and health bar in the
 * 16 pixel font at the bottom. */
static void font_draw_mock_hud(ALLEGRO_FONT *hud, ALLEGRO_FONT *small)
{
    float h = (float)al_get_font_line_height(hud);
    ALLEGRO_COLOR shadow = al_map_rgba_f(0, 0, 0, 0.8f), white = al_map_rgba_f(1, 1, 1, 1);
    al_draw_textf(hud, shadow, 6, 6, ALLEGRO_ALIGN_LEFT, "Score: %06d", 1234567);
    al_draw_textf(hud, white, 4, 4, ALLEGRO_ALIGN_LEFT, "Score: %06d", 1234567);
    al_draw_textf(hud, shadow, 6, 4 + h + 2, ALLEGRO_ALIGN_LEFT, "Multiplier: %d", 10);
    al_draw_textf(hud, white, 4, 4 + h, ALLEGRO_ALIGN_LEFT, "Multiplier: %d", 10);
    al_draw_textf(hud, shadow, 638, 6, ALLEGRO_ALIGN_RIGHT, "Level: %2d", 10);
    al_draw_textf(hud, white, 636, 4, ALLEGRO_ALIGN_RIGHT, "Level: %2d", 10);
    al_draw_textf(hud, shadow, 638, 4 + h + 2, ALLEGRO_ALIGN_RIGHT, "Lives: %2d", 3);
    al_draw_textf(hud, white, 636, 4 + h, ALLEGRO_ALIGN_RIGHT, "Lives: %2d", 3);
    al_draw_textf(hud, al_map_rgba_f(0, 0, 0, 0.5f), 322, 6, ALLEGRO_ALIGN_CENTRE, "High Score: %06d", 9876543);
    al_draw_textf(hud, white, 320, 4, ALLEGRO_ALIGN_CENTRE, "High Score: %06d", 9876543);
    al_draw_text(small, shadow, 322, 480 - 40 + 2, ALLEGRO_ALIGN_CENTRE, "Dark Power Orb");
    al_draw_text(small, white, 320, 480 - 40, ALLEGRO_ALIGN_CENTRE, "Dark Power Orb");
    al_draw_filled_rectangle(322 - 120, 480 - 20 + 2, 322 + 120, 480 - 12 + 2, shadow);
    al_draw_filled_rectangle(320 - 120, 480 - 20, 320 + 120, 480 - 12, al_map_rgba_f(0, 1, 0, 1));
}

/* Draws one 640x480 mock screen at (x, y) of the sheet over a level
 * picture (or plain dark when the picture is missing). */
static void font_begin_panel(ALLEGRO_BITMAP *sheet, ALLEGRO_BITMAP *background, int x, int y)
{
    al_set_target_bitmap(sheet);
    ALLEGRO_TRANSFORM move;
    al_identity_transform(&move);
    al_use_transform(&move);
    al_set_clipping_rectangle(x, y, 640, 480);
    if (background)
        al_draw_bitmap(background, (float)x, (float)y, 0);
    else
        al_draw_filled_rectangle((float)x, (float)y, (float)x + 640, (float)y + 480, al_map_rgb(14, 10, 22));
    al_translate_transform(&move, (float)x, (float)y);
    al_use_transform(&move);
}

static bool font_write_review(const char *font_path, const char *data_dir, const char *review_dir)
{
    char path[4096], bg_path[4096];
    if (!asset_join(path, sizeof path, review_dir, "font.png"))
        return false;
    ALLEGRO_FONT *menu = al_load_ttf_font(font_path, FONT_MENU, 0);
    ALLEGRO_FONT *dialogue = al_load_ttf_font(font_path, FONT_DIALOGUE, 0);
    ALLEGRO_FONT *hud = al_load_ttf_font(font_path, FONT_HUD, 0);
    ALLEGRO_FONT *small = al_load_ttf_font(font_path, FONT_SMALL, 0);
    ALLEGRO_BITMAP *backgrounds[2] = {nullptr, nullptr};
    static const char *const bg_names[2] = {"graphics/bg00.png", "graphics/bg03.png"};
    for (int i = 0; i < 2; i++)
        if (asset_join(bg_path, sizeof bg_path, data_dir, bg_names[i]))
            backgrounds[i] = al_load_bitmap(bg_path);
    ALLEGRO_BITMAP *sheet = al_create_bitmap(1280, 1180);
    bool ok = menu && dialogue && hud && small && sheet && al_init_primitives_addon();
    if (ok) {
        ALLEGRO_STATE state;
        al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER | ALLEGRO_STATE_TRANSFORM);
        al_set_target_bitmap(sheet);
        al_clear_to_color(al_map_rgb(14, 10, 22));

        static const FONT_MOCK_ROW first_run[] = {
            {"Would you like your scores", 0, false, nullptr},
            {"to be uploaded to localhost?", 1, false, nullptr},
            {"Yes", 2, true, nullptr},
            {"No", 3, true, nullptr},
        };
        static const FONT_MOCK_ROW display[] = {
            {"Display Type", 0, false, nullptr},
            {"Medium Window", 1, false, "Medium Window"},
            {"Force 4:3 Aspect Ratio", 2, false, nullptr},
            {"Yes", 3, false, "Yes"},
            {"Done", 4, true, nullptr},
        };
        float h = (float)al_get_font_line_height(menu);
        FONT_MOCK_ROW rows[8];
        font_begin_panel(sheet, backgrounds[0], 0, 0);
        for (int i = 0; i < 4; i++) {
            rows[i] = first_run[i];
            rows[i].y *= h;
        }
        font_draw_mock_menu(menu, rows, 4, 2);
        font_begin_panel(sheet, backgrounds[0], 640, 0);
        for (int i = 0; i < 5; i++) {
            rows[i] = display[i];
            rows[i].y *= h;
        }
        font_draw_mock_menu(menu, rows, 5, 4);
        font_begin_panel(sheet, backgrounds[0], 0, 480);
        font_draw_mock_leaderboard(menu, hud);
        font_begin_panel(sheet, backgrounds[1], 640, 480);
        font_draw_mock_hud(hud, small);

        /* Each size with what the game sets in it. */
        font_begin_panel(sheet, nullptr, 0, 960);
        al_set_clipping_rectangle(0, 960, 1280, 220);
        static const struct {
            ALLEGRO_FONT **font;
            const char *text;
        } samples[] = {
            {&small, "16 px: Dark Power Orb - the boss's name and the notice line under the title"},
            {&hud, "24 px: Score: 0012345  Multiplier: 10  Lives:  3 - HUD, leaderboard rows, key bindings"},
            {&dialogue, "36 px: Narrator: The Dark Power Orb waits below. - cut-scene dialogue"},
            {&menu, "60 px: Play Game  Leaderboards - menus"},
        };
        float y = 6;
        for (const auto &sample : samples) {
            al_draw_text(*sample.font, al_map_rgba_f(0, 0, 0, 0.8f), 8, y + 2, 0, sample.text);
            al_draw_text(*sample.font, al_map_rgb(255, 255, 255), 6, y, 0, sample.text);
            y += (float)al_get_font_line_height(*sample.font) + 6;
        }
        al_restore_state(&state);
        ok = asset_make_dir(review_dir) && al_save_bitmap(path, sheet);
    }
    al_destroy_bitmap(sheet);
    for (ALLEGRO_BITMAP *background : backgrounds)
        al_destroy_bitmap(background);
    for (ALLEGRO_FONT *font : {menu, dialogue, hud, small})
        if (font)
            al_destroy_font(font);
    if (!ok)
        std::fprintf(stderr, "nargol-assets: cannot write the font review sheet %s\n", path);
    return ok;
}

/* The fallback face and its licence, copied as they are. */
static bool font_copy_fallback(const char *data_dir)
{
    std::vector<unsigned char> face, license;
    if (!font_read_file(FALLBACK_SOURCE, face) || face.empty()) {
        std::fprintf(stderr,
                     "nargol-assets: the fallback font %s is missing; install the Debian package "
                     "%s (tools/deps.sh game)\n",
                     FALLBACK_SOURCE, FALLBACK_PACKAGE);
        return false;
    }
    if (!font_read_file(FALLBACK_LICENSE_SOURCE, license) || license.empty()) {
        std::fprintf(stderr, "nargol-assets: cannot read the fallback font's licence %s\n",
                     FALLBACK_LICENSE_SOURCE);
        return false;
    }
    char face_path[4096], license_path[4096];
    return asset_join(face_path, sizeof face_path, data_dir, "fonts/wqy-microhei.ttc") &&
           asset_join(license_path, sizeof license_path, data_dir, "fonts/LICENSE-wqy-microhei.txt") &&
           asset_write_file(face_path, face.data(), face.size()) &&
           asset_write_file(license_path, license.data(), license.size());
}

bool font_make(const char *data_dir, const char *review_dir)
{
    std::vector<unsigned char> font, license;
    if (!font_read_file(FONT_SOURCE, font) || font.empty()) {
        std::fprintf(stderr,
                     "nargol-assets: the font %s is missing; install the Debian package %s "
                     "(tools/deps.sh game)\n",
                     FONT_SOURCE, FONT_PACKAGE);
        return false;
    }
    if (!font_remove_line_gap(font)) {
        std::fprintf(stderr, "nargol-assets: %s lacks the hhea, head or OS/2 table\n", FONT_SOURCE);
        return false;
    }
    if (!font_read_file(FONT_LICENSE_SOURCE, license) || license.empty()) {
        std::fprintf(stderr, "nargol-assets: cannot read the font's licence %s\n", FONT_LICENSE_SOURCE);
        return false;
    }
    char font_path[4096], license_path[4096];
    if (!asset_join(font_path, sizeof font_path, data_dir, "fonts/isle_of_the_dead.ttf") ||
        !asset_join(license_path, sizeof license_path, data_dir, "fonts/LICENSE-isle_of_the_dead.txt"))
        return false;
    if (!asset_write_file(font_path, font.data(), font.size()) ||
        !asset_write_file(license_path, license.data(), license.size()))
        return false;
    if (!font_copy_fallback(data_dir))
        return false;

    if (!al_init_font_addon() || !al_init_ttf_addon()) {
        std::fprintf(stderr, "nargol-assets: cannot start Allegro's font add-ons\n");
        return false;
    }
    ALLEGRO_FONT *check = al_load_ttf_font(font_path, FONT_SMALL, 0);
    if (!check) {
        std::fprintf(stderr, "nargol-assets: the font %s does not load\n", font_path);
        return false;
    }
    al_destroy_font(check);
    return font_write_review(font_path, data_dir, review_dir);
}
