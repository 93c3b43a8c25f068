/*
 * test_data.cpp -- the game's data directory, as the build makes it, loaded
 * the way the game loads it: every picture at the size the game's fixed
 * offsets expect, every sound, every music module as a stream a minute or
 * longer, the font at its four sizes, both cut-scenes within the limits of
 * the game's cut-scene record, and the game's sprites on one atlas page.
 * A missing or broken file fails with its name.
 *
 * The screens set their texts at fixed pixel positions, so the font is
 * measured against those layouts: the menus at 60 pixels within the
 * screen, the leaderboard's last row above its "Done", the HUD's top row
 * without overlap, and the dialogue of every cut-scene in three lines.
 */
#include "support/data_fixtures.h"
#include "support/kaf_test.h"

#include <allegro5/allegro_audio.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_ttf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string data_path(const std::string &relative)
{
    return std::string(NARGOL_DATA_DIR) + "/" + relative;
}

/* Pictures and their sizes; 0 by 0 means any size. */
struct PictureCase {
    const char *file;
    int width;
    int height;
};

const PictureCase pictures[] = {
    {"graphics/player.png", 32, 32},
    {"graphics/demon.png", 32, 32},
    {"graphics/archdemon.png", 32, 32},
    {"graphics/player_shot.png", 16, 16},
    {"graphics/enemy_shot.png", 16, 16},
    {"graphics/spirit0.png", 16, 16},
    {"graphics/spirit1.png", 16, 16},
    {"graphics/spirit_glow.png", 32, 32},
    {"graphics/warning.png", 24, 24},
    {"graphics/crosshair.png", 16, 16},
    {"graphics/cursor.png", 0, 0},
    {"graphics/player_shot_particle.png", 8, 8},
    {"graphics/dark_orb0.png", 64, 64},
    {"graphics/dark_orb1.png", 64, 64},
    {"graphics/dark_orb_shield.png", 16, 16},
    {"graphics/radar.png", 0, 0},
    {"graphics/radar_dot.png", 4, 4},
    {"graphics/icon.png", 0, 0},
    {"graphics/title_logo.png", 0, 0},
    {"graphics/title_logo_eyes.png", 0, 0},
    {"graphics/bg00.png", 640, 480},
    {"graphics/bg01.png", 640, 480},
    {"graphics/bg02.png", 640, 480},
    {"graphics/bg03.png", 640, 480},
    {"graphics/bg04.png", 640, 480},
    {"graphics/bg05.png", 640, 480},
    {"graphics/bg06.png", 640, 480},
    {"graphics/bg07.png", 640, 480},
    {"graphics/bg08.png", 640, 480},
    {"graphics/bg09.png", 640, 480},
    {"graphics/bg10.png", 640, 480},
};

/* The game's sprites in the order the game puts them on its 512x512 atlas
 * page (the two-frame spirit and orb give two pictures each). */
const char *const atlas_sprites[] = {
    "player.png",        "demon.png",       "archdemon.png",
    "player_shot.png",   "enemy_shot.png",  "spirit0.png",
    "spirit1.png",       "spirit_glow.png", "crosshair.png",
    "player_shot_particle.png", "dark_orb0.png", "dark_orb1.png",
    "dark_orb_shield.png", "radar.png",     "radar_dot.png",
};

const char *const sounds[] = {
    "level_up",  "game_over", "high_score", "max_multiplier", "twin_shot",   "triple_shot", "powerup",
    "shoot",     "die",       "hit",        "multiplier",     "enemy_shoot", "orb_die",     "rejected",
};

const char *const modules[] = {"music/title.xm", "music/game.xm", "music/boss.xm"};

const int font_sizes[] = {16, 24, 36, 60}; /* HUD, menus, dialogue, titles */

const char *const cut_scenes[] = {"cinema/intro.cin", "cinema/ending.cin"};

/* Every text the menus set in the 60 pixel font, the first-run question
 * with the default server's host name in it. */
const char *const menu_texts[] = {
    "Play Game", "View Story", "Leaderboards", "Settings", "Privacy", "Exit to OS", "Story", "Eternal", "Back",
    "Easy", "Normal", "Controls", "Internet Options", "Display Options", "Control Type", "Autodetect",
    "Configure", "Done", "Upload Scores", "Network ID", "Anonymous", "Display Type", "Force 4:3 Aspect Ratio", "Screen Shake",
    "Resume Game", "Quit", "Would you like your scores", "to be uploaded to localhost?", "Yes", "No", "Game",
};

/* Values shown between "<" and ">", which sit beside the reference text. */
struct ArrowRow {
    const char *reference;
    std::vector<const char *> values;
};

const ArrowRow arrow_rows[] = {
    {"Normal Controller", {"Normal", "Mouse + Keyboard", "Dual Analog", "Touch Small", "Touch Medium", "Touch Large"}},
    {"Yes", {"Yes", "No"}},
    {"Off", {"On", "Off"}},
    {"Medium Window", {"Small Window", "Medium Window", "Large Window", "Full Screen"}},
    {"Story Mode (Easy)", {"Story Mode", "Story Mode (Easy)", "Eternal Mode"}},
};

const int MENU_SIZE = 60, DIALOGUE_SIZE = 36, ROW_SIZE = 24;
const float MENU_MARGIN = 10.0f; /* a menu text keeps this far from either screen edge */
const float DIALOGUE_WIDTH = 632.0f;
const size_t DIALOGUE_MAX_LINES = 3;

/* Files that must simply be there. */
const char *const plain_files[] = {"kaf.dat", "fonts/LICENSE-isle_of_the_dead.txt"};

/* Limits of the game's cut-scene record. */
const int CINEMA_MAX_ANIMATIONS = 256;
const int CINEMA_MAX_FRAMES = 64;
const int CINEMA_MAX_ENTITIES = 32;
const size_t CINEMA_MAX_TEXT = 255;

ALLEGRO_BITMAP *load_memory_bitmap(const std::string &path)
{
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    return al_load_bitmap(path.c_str());
}

/* Whether any pixel of the picture can be seen. */
bool has_visible_pixel(ALLEGRO_BITMAP *bitmap)
{
    for (int y = 0; y < al_get_bitmap_height(bitmap); y++)
        for (int x = 0; x < al_get_bitmap_width(bitmap); x++)
            if (kaf_test_pixel(bitmap, x, y).a > 0)
                return true;
    return false;
}

/* Where a text's ink lies when drawn at (x, y) with an alignment. */
struct Ink {
    float left, top, right, bottom;
};

Ink ink_of(ALLEGRO_FONT *font, const std::string &text, float x, float y, int align)
{
    int bx, by, bw, bh;
    al_get_text_dimensions(font, text.c_str(), &bx, &by, &bw, &bh);
    float width = static_cast<float>(al_get_text_width(font, text.c_str()));
    if (align == ALLEGRO_ALIGN_CENTRE)
        x -= std::floor(width / 2);
    else if (align == ALLEGRO_ALIGN_RIGHT)
        x -= width;
    return {x + bx, y + by, x + bx + bw, y + by + bh};
}

/* A text drawn over its shadow: the ink of both together. */
Ink ink_with_shadow(ALLEGRO_FONT *font, const std::string &text, float x, float y, float sx, float sy, int align)
{
    Ink text_ink = ink_of(font, text, x, y, align), shadow = ink_of(font, text, sx, sy, align);
    return {std::min(text_ink.left, shadow.left), std::min(text_ink.top, shadow.top),
            std::max(text_ink.right, shadow.right), std::max(text_ink.bottom, shadow.bottom)};
}

/* The line breaking of the cut-scenes: characters are added one at a time;
 * a line grown wider than its limit is cut at its last space and the word
 * that did not fit starts the next line, whose limit is the width less
 * the label's width. */
std::vector<std::string> wrap_dialogue(ALLEGRO_FONT *font, float width, const std::string &text)
{
    size_t colon = text.find(": ");
    std::string label = colon == std::string::npos ? text : text.substr(0, colon + 2);
    float tab = static_cast<float>(al_get_text_width(font, label.c_str()));
    std::vector<std::string> lines;
    float limit = width;
    std::string building;
    long space = -1;
    size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        building.push_back(c);
        if (c == '\n') {
            lines.push_back(building);
            building.clear();
            space = -1;
            limit = width - tab;
            i++;
            continue;
        }
        long candidate = c == ' ' ? static_cast<long>(building.size()) - 1 : space;
        if (al_get_text_width(font, building.c_str()) <= limit) {
            space = candidate;
            i++;
            continue;
        }
        if (candidate <= 0) {
            lines.push_back(building); /* a word wider than the box: counted, not placed */
            return lines;
        }
        size_t dropped = building.size() - static_cast<size_t>(candidate);
        lines.push_back(building.substr(0, static_cast<size_t>(candidate)));
        building.clear();
        space = -1;
        limit = width - tab;
        i = c == ' ' ? i + 1 : i - dropped + 2;
    }
    lines.push_back(building);
    return lines;
}

/* "Speaker: text": a name without a colon, a colon and a space, words. */
bool is_dialogue(const std::string &text)
{
    size_t colon = text.find(": ");
    return colon != std::string::npos && colon > 0 && text.find(':') == colon && text[0] != ' ' &&
           text.find_first_not_of(' ', colon + 2) != std::string::npos;
}

/* A picture entity names a loaded animation whose first frame (the game
 * draws tick 0) shows a picture that stays on the 640x480 screen. The game
 * draws it at depth entity z plus frame z through the view's projection,
 * so only at depth 0 is it where its x and y say, at its own size. */
void check_picture(const DATA_CINEMA &cinema, const DATA_CINEMA_ENTITY &entity)
{
    ASSERT_EQ(entity.type, 1) << "neither a text nor a picture";
    ASSERT_GE(entity.index, 0);
    ASSERT_LT(entity.index, static_cast<int>(cinema.animation.size()));
    const KAF_ANIMATION *animation = cinema.animation[entity.index];
    ASSERT_NE(animation, nullptr);
    const KAF_ANIMATION_FRAME *shown = kaf_get_animation_frame(animation, 0);
    ASSERT_NE(shown, nullptr) << "picture " << entity.index << " has nothing to show";
    ASSERT_GE(shown->bitmap, 0);
    ASSERT_LT(shown->bitmap, animation->bitmaps->count);
    EXPECT_NE(animation->bitmaps->bitmap[shown->bitmap], nullptr);
    EXPECT_EQ(entity.z + shown->z, 0.0f) << "picture " << entity.index << " is drawn moved and scaled by its depth";
    float left = entity.x + shown->x, top = entity.y + shown->y;
    EXPECT_GE(left, 0.0f) << "picture " << entity.index;
    EXPECT_GE(top, 0.0f) << "picture " << entity.index;
    EXPECT_LE(left + shown->width, 640.0f) << "picture " << entity.index;
    EXPECT_LE(top + shown->height, 480.0f) << "picture " << entity.index;
}

class DataDirectory : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY));
    }
    void TearDown() override
    {
        kaf_finish();
    }
};

class DataAudio : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY | KAF_INIT_SOUND));
        ASSERT_TRUE(kaf_flags & KAF_INIT_SOUND) << "audio did not come up (the test needs a null ALSA device)";
    }
    void TearDown() override
    {
        kaf_finish();
    }
};

} // namespace

TEST_F(DataDirectory, PlainFilesArePresent)
{
    for (const char *file : plain_files)
        EXPECT_TRUE(al_filename_exists(data_path(file).c_str())) << "missing: " << data_path(file);
}

TEST_F(DataDirectory, PicturesLoadAtTheirSizes)
{
    for (const PictureCase &picture : pictures) {
        std::string path = data_path(picture.file);
        ALLEGRO_BITMAP *bitmap = load_memory_bitmap(path);
        EXPECT_NE(bitmap, nullptr) << "missing or not a PNG: " << path;
        if (!bitmap)
            continue;
        if (picture.width > 0) {
            EXPECT_EQ(al_get_bitmap_width(bitmap), picture.width) << path;
            EXPECT_EQ(al_get_bitmap_height(bitmap), picture.height) << path;
        }
        EXPECT_TRUE(has_visible_pixel(bitmap)) << "nothing to see in " << path;
        al_destroy_bitmap(bitmap);
    }
}

TEST_F(DataDirectory, TitleLogoAndItsEyesLineUp)
{
    ALLEGRO_BITMAP *logo = load_memory_bitmap(data_path("graphics/title_logo.png"));
    ALLEGRO_BITMAP *eyes = load_memory_bitmap(data_path("graphics/title_logo_eyes.png"));
    ASSERT_NE(logo, nullptr) << "missing: graphics/title_logo.png";
    ASSERT_NE(eyes, nullptr) << "missing: graphics/title_logo_eyes.png";
    EXPECT_EQ(al_get_bitmap_width(logo), al_get_bitmap_width(eyes));
    EXPECT_EQ(al_get_bitmap_height(logo), al_get_bitmap_height(eyes));
    al_destroy_bitmap(logo);
    al_destroy_bitmap(eyes);
}

TEST_F(DataDirectory, GameSpritesShareOneAtlasPage)
{
    KAF_ATLAS *atlas = kaf_create_atlas(512, 512);
    ASSERT_NE(atlas, nullptr);
    std::vector<ALLEGRO_BITMAP *> loaded, cells;
    for (const char *sprite : atlas_sprites) {
        std::string path = data_path(std::string("graphics/") + sprite);
        ALLEGRO_BITMAP *bitmap = load_memory_bitmap(path);
        EXPECT_NE(bitmap, nullptr) << "missing: " << path;
        if (!bitmap)
            continue;
        loaded.push_back(bitmap);
        ALLEGRO_BITMAP *cell = kaf_put_bitmap_on_atlas(atlas, &loaded.back(), KAF_ATLAS_CLEAR_BORDER);
        EXPECT_NE(cell, nullptr) << sprite << " (" << al_get_bitmap_width(bitmap) << "x"
                                 << al_get_bitmap_height(bitmap) << ") finds no room on the 512x512 page";
        if (cell)
            cells.push_back(cell);
    }
    for (ALLEGRO_BITMAP *cell : cells)
        al_destroy_bitmap(cell);
    for (ALLEGRO_BITMAP *bitmap : loaded)
        al_destroy_bitmap(bitmap);
    kaf_destroy_atlas(atlas);
}

TEST_F(DataDirectory, FontLoadsAtEverySize)
{
    std::string path = data_path("fonts/isle_of_the_dead.ttf");
    ASSERT_TRUE(al_filename_exists(path.c_str())) << "missing: " << path;
    for (int size : font_sizes) {
        ALLEGRO_FONT *font = al_load_ttf_font(path.c_str(), size, 0);
        EXPECT_NE(font, nullptr) << path << " at " << size;
        if (!font)
            continue;
        /* Every character the game prints has a glyph of some width. */
        for (const char *text : {"0123456789", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz", ".,:;!?%-x"})
            EXPECT_GT(al_get_text_width(font, text), static_cast<int>(std::strlen(text))) << text << " at " << size;
        EXPECT_GE(al_get_font_line_height(font), size) << "at " << size;
        al_destroy_font(font);
    }
}

/* Average colour of a picture's visible pixels, 0..255 a channel. */
struct MeanColour {
    double r, g, b;
    double luma() const { return 0.2126 * r + 0.7152 * g + 0.0722 * b; }
};

MeanColour mean_colour(ALLEGRO_BITMAP *bitmap)
{
    double sum[3] = {0, 0, 0}, count = 0;
    for (int y = 0; y < al_get_bitmap_height(bitmap); y++)
        for (int x = 0; x < al_get_bitmap_width(bitmap); x++) {
            KAF_TEST_RGBA p = kaf_test_pixel(bitmap, x, y);
            if (p.a < 128)
                continue;
            sum[0] += p.r;
            sum[1] += p.g;
            sum[2] += p.b;
            count++;
        }
    return count > 0 ? MeanColour{sum[0] / count, sum[1] / count, sum[2] / count} : MeanColour{0, 0, 0};
}

std::string background_name(int level)
{
    char name[32];
    std::snprintf(name, sizeof name, "graphics/bg%02d.png", level);
    return name;
}

/* No level is so dark that changing to it looks as if the picture went
 * away, and the boss level is not in the red of the orb's hit flash, its
 * shots and the ship's wings. */
TEST_F(DataDirectory, LevelsAreAlikeInBrightnessAndTheBossLevelIsCool)
{
    std::vector<MeanColour> level;
    for (int i = 0; i <= 10; i++) {
        ALLEGRO_BITMAP *bitmap = load_memory_bitmap(data_path(background_name(i)));
        ASSERT_NE(bitmap, nullptr) << background_name(i);
        level.push_back(mean_colour(bitmap));
        al_destroy_bitmap(bitmap);
    }
    std::vector<double> luma;
    for (const MeanColour &colour : level)
        luma.push_back(colour.luma());
    std::vector<double> sorted = luma;
    std::sort(sorted.begin(), sorted.end());
    double median = sorted[sorted.size() / 2];
    for (size_t i = 0; i < luma.size(); i++)
        EXPECT_GE(luma[i], 0.5 * median) << background_name(static_cast<int>(i)) << " is too dark";
    EXPECT_LT(level[10].r, level[10].g) << "the boss level is red";
    EXPECT_LT(level[10].r, level[10].b) << "the boss level is red";
}

/* The ship's pixels that are close in colour to a level's average
 * colour vanish on it. */
TEST_F(DataDirectory, ShipStandsOutOnEveryLevel)
{
    ALLEGRO_BITMAP *ship = load_memory_bitmap(data_path("graphics/player.png"));
    ASSERT_NE(ship, nullptr);
    for (int i = 0; i <= 10; i++) {
        ALLEGRO_BITMAP *bitmap = load_memory_bitmap(data_path(background_name(i)));
        ASSERT_NE(bitmap, nullptr) << background_name(i);
        MeanColour bg = mean_colour(bitmap);
        al_destroy_bitmap(bitmap);
        int seen = 0, lost = 0;
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 32; x++) {
                KAF_TEST_RGBA p = kaf_test_pixel(ship, x, y);
                if (p.a < 128)
                    continue;
                seen++;
                if (std::hypot(p.r - bg.r, p.g - bg.g, p.b - bg.b) < 40.0)
                    lost++;
            }
        EXPECT_LT(lost * 100, seen * 5) << lost << " of the ship's " << seen << " pixels vanish on "
                                        << background_name(i);
    }
    al_destroy_bitmap(ship);
}

/* The enemy shot hits over its whole 16 pixel cell, so it fills most of
 * it; the spirit's two frames pulse visibly. */
TEST_F(DataDirectory, EnemyShotFillsItsCellAndSpiritsPulse)
{
    ALLEGRO_BITMAP *shot = load_memory_bitmap(data_path("graphics/enemy_shot.png"));
    ASSERT_NE(shot, nullptr);
    int left = 16, right = -1, top = 16, bottom = -1;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++)
            if (kaf_test_pixel(shot, x, y).a >= 128) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    al_destroy_bitmap(shot);
    for (int extent : {right - left + 1, bottom - top + 1}) {
        EXPECT_GE(extent, 12);
        EXPECT_LE(extent, 14);
    }

    ALLEGRO_BITMAP *frame[2] = {load_memory_bitmap(data_path("graphics/spirit0.png")),
                                load_memory_bitmap(data_path("graphics/spirit1.png"))};
    ASSERT_TRUE(frame[0] && frame[1]);
    int changed = 0;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            KAF_TEST_RGBA a = kaf_test_pixel(frame[0], x, y), b = kaf_test_pixel(frame[1], x, y);
            int difference = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b),
                                       std::abs(a.a - b.a)});
            if (difference > 64)
                changed++;
        }
    EXPECT_GE(changed, 64) << "the spirit's frames differ in only " << changed << " pixels by more than a quarter";
    al_destroy_bitmap(frame[0]);
    al_destroy_bitmap(frame[1]);
}

/* The font at the sizes of the fixed layouts. */
class FontFit : public DataDirectory {
protected:
    void SetUp() override
    {
        DataDirectory::SetUp();
        std::string path = data_path("fonts/isle_of_the_dead.ttf");
        menu = al_load_ttf_font(path.c_str(), MENU_SIZE, 0);
        dialogue = al_load_ttf_font(path.c_str(), DIALOGUE_SIZE, 0);
        rows = al_load_ttf_font(path.c_str(), ROW_SIZE, 0);
        ASSERT_TRUE(menu && dialogue && rows) << "missing or broken: " << path;
    }
    void TearDown() override
    {
        for (ALLEGRO_FONT *font : {menu, dialogue, rows})
            if (font)
                al_destroy_font(font);
        DataDirectory::TearDown();
    }
    ALLEGRO_FONT *menu = nullptr;
    ALLEGRO_FONT *dialogue = nullptr;
    ALLEGRO_FONT *rows = nullptr;
};

TEST_F(FontFit, MenuTextsStayOnTheScreen)
{
    for (const char *text : menu_texts) {
        /* Centred on x 320, its shadow 2 pixels right of the lifted text. */
        Ink ink = ink_with_shadow(menu, text, 318, 0, 320, 0, ALLEGRO_ALIGN_CENTRE);
        EXPECT_GE(ink.left, MENU_MARGIN) << "\"" << text << "\" is " << al_get_text_width(menu, text) << " px wide";
        EXPECT_LE(ink.right, 640 - MENU_MARGIN) << "\"" << text << "\" is " << al_get_text_width(menu, text)
                                                << " px wide";
    }
}

TEST_F(FontFit, ArrowsLeaveRoomForEveryValue)
{
    float arrow = static_cast<float>(al_get_text_width(menu, "<"));
    for (const ArrowRow &row : arrow_rows) {
        int half = al_get_text_width(menu, row.reference) / 2;
        Ink left = ink_with_shadow(menu, "<", 318 - half - arrow, 0, 320 - half - arrow, 0, ALLEGRO_ALIGN_CENTRE);
        Ink right = ink_with_shadow(menu, ">", 318 + half + arrow, 0, 320 + half + arrow, 0, ALLEGRO_ALIGN_CENTRE);
        EXPECT_GE(left.left, MENU_MARGIN) << row.reference;
        EXPECT_LE(right.right, 640 - MENU_MARGIN) << row.reference;
        for (const char *value : row.values) {
            Ink ink = ink_with_shadow(menu, value, 318, 0, 320, 0, ALLEGRO_ALIGN_CENTRE);
            EXPECT_LT(left.right, ink.left) << "\"" << value << "\" runs into its \"<\"";
            EXPECT_LT(ink.right, right.left) << "\"" << value << "\" runs into its \">\"";
        }
    }
}

/* The leaderboard's rows start at y 132, one line of the 24 pixel font
 * apart; its menu (mode line at y 0, "Done" at 318, in the 60 pixel font)
 * is centred between y 20 and 480. The last row, shadow and descenders
 * included, ends above "Done" lifted as under the pointer. */
TEST_F(FontFit, LeaderboardRowsEndAboveDone)
{
    float row_height = static_cast<float>(al_get_font_line_height(rows));
    float menu_height = static_cast<float>(al_get_font_line_height(menu));
    int oy = static_cast<int>(20.0f + 230.0f - (318.0f + menu_height) * 0.5f);
    Ink done = ink_of(menu, "Done", 316, static_cast<float>(oy + 318 - 4), ALLEGRO_ALIGN_CENTRE);
    float y = 132.0f + 9 * row_height;
    float bottom = 0.0f;
    for (const char *part : {"10.", " Jaqqy Ygg", " (Morgoth's)", "9876543"})
        bottom = std::max(bottom, ink_with_shadow(rows, part, 160, y, 162, y + 2, ALLEGRO_ALIGN_LEFT).bottom);
    EXPECT_LT(bottom, done.top) << "row height " << row_height << ", menu line height " << menu_height;
}

/* Score at the left, high score centred, level at the right, each over
 * its shadow, with the widest numbers the game shows. */
TEST_F(FontFit, HudTopRowDoesNotOverlap)
{
    Ink score = ink_with_shadow(rows, "Score: 9999999", 4, 4, 6, 6, ALLEGRO_ALIGN_LEFT);
    Ink high = ink_with_shadow(rows, "High Score: 9999999", 320, 4, 322, 6, ALLEGRO_ALIGN_CENTRE);
    Ink level = ink_with_shadow(rows, "Level: 10", 636, 4, 638, 6, ALLEGRO_ALIGN_RIGHT);
    EXPECT_LT(score.right, high.left);
    EXPECT_LT(high.right, level.left);
    EXPECT_LE(level.right, 640.0f);
    EXPECT_GE(score.top, 0.0f);
}

TEST_F(FontFit, DialogueWrapsToThreeLines)
{
    for (const char *file : cut_scenes) {
        DATA_CINEMA cinema;
        std::string error;
        ASSERT_TRUE(data_read_cinema(data_path(file), &cinema, &error)) << file << ": " << error;
        for (const DATA_CINEMA_FRAME &frame : cinema.frame) {
            for (const DATA_CINEMA_ENTITY &entity : frame.entity) {
                if (entity.type != 0)
                    continue;
                EXPECT_LE(wrap_dialogue(dialogue, DIALOGUE_WIDTH, entity.text).size(), DIALOGUE_MAX_LINES)
                    << file << ": " << entity.text;
            }
        }
        data_free_cinema(&cinema);
    }
}

TEST_F(DataDirectory, CutScenesParseWithinTheirLimits)
{
    for (const char *file : cut_scenes) {
        SCOPED_TRACE(file);
        std::string path = data_path(file);
        DATA_CINEMA cinema;
        std::string error;
        bool read = data_read_cinema(path, &cinema, &error);
        EXPECT_TRUE(read) << path << ": " << error;
        if (!read) {
            data_free_cinema(&cinema);
            continue;
        }
        EXPECT_LE(static_cast<int>(cinema.animation.size()), CINEMA_MAX_ANIMATIONS);
        EXPECT_GE(cinema.frame.size(), 1u);
        EXPECT_LE(static_cast<int>(cinema.frame.size()), CINEMA_MAX_FRAMES);
        for (size_t f = 0; f < cinema.frame.size(); f++) {
            const DATA_CINEMA_FRAME &frame = cinema.frame[f];
            SCOPED_TRACE("frame " + std::to_string(f));
            EXPECT_GE(frame.entity.size(), 1u) << "an empty frame";
            EXPECT_LE(static_cast<int>(frame.entity.size()), CINEMA_MAX_ENTITIES);
            int texts = 0;
            for (const DATA_CINEMA_ENTITY &entity : frame.entity) {
                if (entity.type == 0) {
                    texts++;
                    EXPECT_LE(entity.text.size(), CINEMA_MAX_TEXT) << entity.text;
                    EXPECT_TRUE(is_dialogue(entity.text)) << "not \"Speaker: text\": " << entity.text;
                    continue;
                }
                check_picture(cinema, entity);
            }
            /* The game prints every text of a frame at the same place. */
            EXPECT_LE(texts, 1) << "texts of one frame would cover each other";
        }
        data_free_cinema(&cinema);
    }
}

TEST_F(DataAudio, EverySoundLoads)
{
    for (const char *sound : sounds) {
        std::string path = data_path(std::string("sounds/") + sound + ".ogg");
        ALLEGRO_SAMPLE *sample = al_load_sample(path.c_str());
        EXPECT_NE(sample, nullptr) << "missing or not Ogg Vorbis: " << path;
        if (!sample)
            continue;
        EXPECT_GT(al_get_sample_length(sample), 0u) << path;
        al_destroy_sample(sample);
    }
}

/* Each track's settings file plays it at about half level (-6 dB), which
 * leaves the effects room above it; at full level it buries them. */
TEST_F(DataDirectory, MusicPlaysAtHalfLevel)
{
    for (const char *module : modules) {
        std::string path = data_path(module);
        path.replace(path.size() - 3, 3, ".ini");
        ALLEGRO_CONFIG *settings = al_load_config_file(path.c_str());
        EXPECT_NE(settings, nullptr) << "missing: " << path;
        if (!settings)
            continue;
        const char *gain = al_get_config_value(settings, "settings", "gain");
        EXPECT_NE(gain, nullptr) << path << " sets no gain";
        if (gain) {
            EXPECT_NEAR(std::strtod(gain, nullptr), 0.5, 0.05) << path;
        }
        al_destroy_config(settings);
    }
}

TEST_F(DataAudio, EveryModuleOpensAsAStreamOfAMinuteOrMore)
{
    for (const char *module : modules) {
        std::string path = data_path(module);
        ALLEGRO_AUDIO_STREAM *stream = al_load_audio_stream(path.c_str(), 4, 4096);
        EXPECT_NE(stream, nullptr) << "missing or not a module: " << path;
        if (!stream)
            continue;
        double seconds = al_get_audio_stream_length_secs(stream);
        /* Never attached to a mixer, and destroyed before anything else
         * can fail: a stream left behind hangs the process at exit. */
        al_destroy_audio_stream(stream);
        EXPECT_GE(seconds, 60.0) << path << " repeats after " << seconds << " s";
    }
}
