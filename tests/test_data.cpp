/*
 * test_data.cpp -- the game's data directory, as the build makes it, loaded
 * the way the game loads it: every picture at the size the game's fixed
 * offsets expect, every sound, every music module as a stream a minute or
 * longer, the font at its four sizes, both cut-scenes within the limits of
 * the game's cut-scene record, and the game's sprites on one atlas page.
 * A missing or broken file fails with its name.
 */
#include "support/data_fixtures.h"
#include "support/kaf_test.h"

#include <allegro5/allegro_audio.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_ttf.h>
#include <gtest/gtest.h>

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
    "spirit1.png",       "crosshair.png",   "player_shot_particle.png",
    "dark_orb0.png",     "dark_orb1.png",   "dark_orb_shield.png",
    "radar.png",         "radar_dot.png",
};

const char *const sounds[] = {
    "level_up",  "game_over", "high_score", "max_multiplier", "twin_shot",   "triple_shot", "powerup",
    "shoot",     "die",       "hit",        "multiplier",     "enemy_shoot", "orb_die",     "rejected",
};

const char *const modules[] = {"music/title.xm", "music/game.xm", "music/boss.xm"};

const int font_sizes[] = {16, 24, 36, 60}; /* HUD, menus, dialogue, titles */

const char *const cut_scenes[] = {"cinema/intro.cin", "cinema/ending.cin"};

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
