/*
 * test_game_render.cpp -- frames of a game drawn on a real display (Xvfb)
 * and checked at fixed points: the score display's rows, the boss bar's
 * extent at full health and at 1 hit point, the pause overlay's darkening,
 * the ending's flash and fade. Also a picture or a sound missing at game
 * start.
 */
#include "support/game_fixture.h"
#include "support/kaf_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class GameRender : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(game_fixture_start(true));
        for (int slot = 1; slot <= 2; slot++) {
            kaf_load_resource((void **)&font[slot], KAF_RESOURCE_TYPE_FONT,
                              "data/fonts/isle_of_the_dead.ttf", slot == 1 ? 24 : 16, 0, 0);
            ASSERT_NE(font[slot], nullptr);
        }
        ASSERT_EQ(game_init(GAME_MODE_STORY), 1);
        sim.spawner = SIM_SPAWNER_NONE;
        sim.player.active = false; /* keep the middle of the screen plain */
        sim.ready_time = 0;
    }
    void TearDown() override { game_fixture_stop(); }

    /* Draws one frame as the shell does and returns the pixel at virtual (x, y). */
    void frame()
    {
        kaf_select_view(kaf_default_view);
        al_clear_to_color(al_map_rgb(0, 0, 0));
        al_hold_bitmap_drawing(true);
        game_render();
        al_hold_bitmap_drawing(false);
    }
    KAF_TEST_RGBA at(float x, float y)
    {
        KAF_VIEW *v = kaf_default_view;
        int dx = (int)(v->translate_x + (x + 0.5f) * v->scale_x);
        int dy = (int)(v->translate_y + (y + 0.5f) * v->scale_y);
        return kaf_test_pixel(al_get_backbuffer(kaf_display), dx, dy);
    }
    static bool green(KAF_TEST_RGBA p) { return p.g > 200 && p.r < 60 && p.b < 60; }
    static bool whiteish(KAF_TEST_RGBA p) { return p.r > 200 && p.g > 200 && p.b > 200; }
    /* Whether any pixel of the row y between x0 and x1 is near white. */
    bool white_in_row(float x0, float x1, float y)
    {
        for (float x = x0; x <= x1; x += 1)
            if (whiteish(at(x, y)))
                return true;
        return false;
    }
};

TEST_F(GameRender, ScoreDisplayRowsAndTheBossBar)
{
    float H = al_get_font_line_height(font[1]);
    frame();
    /* The score row and the multiplier row on the left, level and lives on
     * the right, the high score in the middle. */
    bool score_row = false, multiplier_row = false, level_row = false, high_row = false;
    for (float y = 6; y < 4 + H; y += 1) {
        score_row |= white_in_row(4, 120, y);
        level_row |= white_in_row(540, 636, y);
        high_row |= white_in_row(250, 390, y);
    }
    for (float y = 6 + H; y < 4 + 2 * H; y += 1)
        multiplier_row |= white_in_row(4, 120, y);
    EXPECT_TRUE(score_row);
    EXPECT_TRUE(multiplier_row);
    EXPECT_TRUE(level_row);
    EXPECT_TRUE(high_row);
    EXPECT_FALSE(white_in_row(0, 639, 4 + 2 * H + 8));

    enemy_spawn_dark_orb();

    game_take_events();
    sim.enemy[0].y = 100;
    struct {
        int hit_points;
        float inside_left, inside_right, outside_left, outside_right;
    } rows[] = {{160, 160.5f, 479, 158, 482}, {1, 319, 320, 317, 322}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.hit_points);
        sim.enemy[0].value = row.hit_points;
        frame();
        EXPECT_TRUE(green(at(row.inside_left, 464)));
        EXPECT_TRUE(green(at(row.inside_right, 464)));
        EXPECT_FALSE(green(at(row.outside_left, 464)));
        EXPECT_FALSE(green(at(row.outside_right, 464)));
        bool name = false;
        for (float y = 441; y < 456; y += 1)
            name |= white_in_row(250, 390, y);
        EXPECT_TRUE(name);
        if (getenv("NARGOL_SHOT"))
            al_save_bitmap(getenv("NARGOL_SHOT"), al_get_backbuffer(kaf_display));
    }
    sim.enemy[0].active = false;
    frame();
    EXPECT_FALSE(green(at(320, 464)));
}

TEST_F(GameRender, PauseDarkensAndTheEndingFlashesAndFades)
{
    frame();
    KAF_TEST_RGBA plain = at(320, 300);
    ASSERT_GT(plain.r + plain.g + plain.b, 30) << "the background should show here";
    sim.game_state = GAME_STATE_PAUSED;
    frame();
    KAF_TEST_RGBA dark = at(320, 300);
    EXPECT_NEAR(dark.r, plain.r / 2, 2);
    EXPECT_NEAR(dark.g, plain.g / 2, 2);
    EXPECT_NEAR(dark.b, plain.b / 2, 2);
    /* The score display is darkened too. */
    sim.game_state = GAME_STATE_PLAYING;
    struct {
        int flash, fade;
        int at_least, at_most;
    } rows[] = {{30, 0, 254, 255}, {15, 60, 127, 200}, {0, 60, 254, 255}, {0, 30, 127, 200}};
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << row.flash << "/" << row.fade);
        sim.flash_time = row.flash;
        sim.fade_time = row.fade;
        frame();
        KAF_TEST_RGBA p = at(320, 300);
        EXPECT_GE(p.r, row.at_least);
        EXPECT_LE(p.r, row.at_most);
        EXPECT_GE(at(10, 10).g, row.at_least); /* over the score display too */
    }
}

/* A lost life shakes the field (not the score display) and the setting
 * turns the shake off. */
TEST_F(GameRender, TheShakeMovesTheFieldAndTheSettingStopsIt)
{
    auto field_row = [this] {
        std::vector<uint32_t> row;
        for (float x = 100; x < 540; x += 1) {
            KAF_TEST_RGBA p = at(x, 300);
            row.push_back((uint32_t)p.r << 16 | (uint32_t)p.g << 8 | p.b);
        }
        return row;
    };
    frame();
    const std::vector<uint32_t> still = field_row();
    struct {
        bool setting, moves;
    } rows[] = {{true, true}, {false, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.setting);
        screen_shake = row.setting;
        game_start_shake(PLAYER_HURT_SHAKE, 40);
        frame();
        EXPECT_EQ(field_row() != still, row.moves);
        shake_time = 0;
    }
    screen_shake = true;
}

/* The orb at rest and every turn of its shields leave the score line
 * clear. With NARGOL_SHOT_DIR set, frames of the moments that give the
 * player feedback are saved there for review: the "Get ready" with
 * warning marks, a level banner, a lost life's flash and shake, the orb
 * taking shape, the orb at rest, the orb's end. */
TEST_F(GameRender, TheOrbLeavesTheScoreLineClear)
{
    kaf_load_resource((void **)&font[0], KAF_RESOURCE_TYPE_FONT, "data/fonts/isle_of_the_dead.ttf",
                      60, 0, 0);
    const float score_line = 4 + al_get_font_line_height(font[1]);
    const char *dir = getenv("NARGOL_SHOT_DIR");
    auto save = [this, dir](const char *name) {
        frame();
        if (dir)
            al_save_bitmap((std::string(dir) + "/" + name + ".png").c_str(),
                           al_get_backbuffer(kaf_display));
    };
    sim.player.active = true;
    sim_box_move(&sim.player.box, sim.player.x, sim.player.y);
    sim.ready_time = GET_READY_TICKS / 2;
    sim.enemy_warning[0] = {-32, 160, 2.0f, ENEMY_DEMON, 20, true};
    sim.enemy_warning[1] = {288, 480, 2.0f, ENEMY_ARCHDEMON, 20, true};
    sim.enemy_warning[2] = {640, -32, 2.0f, ENEMY_DEMON, 20, true};
    generate_powerup(0, 200, 300, 0, 0);
    generate_powerup(0, 420, 120, 0, 0);
    save("get-ready");
    enemy_clear_warnings();
    sim.ready_time = 0;
    sim.current_level = 2;
    game_show_banner("Level 3", "Twin Shot!", BANNER_TICKS);
    save("level-banner");
    banner_time = 0;
    player_lose_life();
    game_take_events();
    save("lost-life");
    hurt_time = shake_time = 0;
    sim.game_state = GAME_STATE_BOSS;
    sim.player.active = true;
    enemy_spawn_dark_orb();
    game_take_events();
    for (int t = 0; t < ORB_ENTRANCE_TICKS / 2; t++) {
        enemy_logic();
        game_take_events();
    }
    game_show_banner("Dark Power Orb", nullptr, ORB_ENTRANCE_TICKS);
    save("orb-entrance");
    banner_time = 0;
    sim.player.active = false; /* out of the shields' way */
    float top = 1e9f;
    for (int t = 0; t < 2 * 240; t++) {
        enemy_logic();
        game_take_events();
        for (ENTITY &s : sim.enemy_shot)
            s.active = false;
        top = std::min(top, sim.enemy[0].y);
        for (int i = 1; i <= ORB_SHIELDS; i++)
            top = std::min(top, sim.enemy[i].y + 4); /* the shield's picture, drawn about its middle */
    }
    EXPECT_GE(top, score_line);
    save("orb-at-rest");
    sim.enemy[0].value = 1;
    ENTITY *shot = &sim.player_shot[0];
    shot->x = sim.enemy[0].x + 24;
    shot->y = sim.enemy[0].y + 24;
    shot->vx = shot->vy = 0;
    shot->active = true;
    projectile_logic();
    game_take_events();
    ASSERT_FALSE(sim.enemy[0].active);
    for (int t = 0; t < 12; t++) {
        particle_logic();
        sim.flash_time--;
    }
    save("orb-end");
}

/* A file missing at game start. A picture: no game, one line naming it,
 * the same words in a notice on the main menu. A sound: the game starts
 * and plays without it. The data folder here is a copy of the real one
 * without that file. */
TEST(GameStart, AMissingPictureKeepsThePlayerOnTheMainMenuAMissingSoundDoesNot)
{
    namespace fs = std::filesystem;
    struct Case {
        const char *missing;
        bool starts;
    };
    const Case cases[] = {{"graphics/radar.png", false}, {"sounds/shoot.ogg", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.missing);
        fs::remove_all("data");
        fs::path real = fs::path(NARGOL_BINARY_DIR) / "data";
        for (const auto &entry : fs::recursive_directory_iterator(real)) {
            fs::path rel = fs::relative(entry.path(), real);
            if (entry.is_directory())
                fs::create_directories(fs::path("data") / rel);
            else if (rel != fs::path(c.missing))
                fs::create_symlink(entry.path(), fs::path("data") / rel);
        }
        if (&c == cases)
            ASSERT_TRUE(kaf_test_start(KAF_INIT_KEYBOARD | KAF_INIT_MOUSE | KAF_INIT_SOUND |
                                       KAF_NO_DISPLAY));
        shell_state = STATE_TITLE_GAME;
        title_notice_text[0] = '\0';
        int resources = kaf_resources;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(game_init(GAME_MODE_STORY), c.starts ? 1 : 0);
        std::string err = ::testing::internal::GetCapturedStderr();
        const std::string name = std::string("data/") + c.missing;
        EXPECT_NE(err.find(name), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        if (c.starts) {
            EXPECT_EQ(shell_state, STATE_GAME);
            EXPECT_EQ(sample[7], nullptr);
            EXPECT_NE(sample[9], nullptr) << "the other sounds are there";
            EXPECT_STREQ(title_notice_text, "");
            game_exit();
            kaf_stop_music();
            continue;
        }
        EXPECT_EQ(title_notice_text, "Missing data file: " + name + "; reinstall the game");
        EXPECT_EQ(shell_state, STATE_TITLE);
        EXPECT_EQ(current_menu, MENU_MAIN);
        for (int i : {0, 1, 2, 3, 4, 5, 8, 10, 12, 13})
            EXPECT_EQ(animation[i], nullptr) << i;
        EXPECT_EQ(atlas[0], nullptr);
        EXPECT_EQ(sample[1], nullptr);
        /* Nothing of the game stays recorded with the resource manager (the
         * title's pictures come back). */
        EXPECT_GE(kaf_resources, resources);
        for (int i = 0; i < kaf_resources; i++) {
            if (kaf_resource[i])
                EXPECT_EQ(std::string(kaf_resource[i]->filename).find("spirit"), std::string::npos);
        }
        kaf_stop_music();
    }
}

} // namespace
