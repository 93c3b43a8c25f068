/*
 * test_xinput_screens.cpp -- the cut-scene, leaderboard and controls
 * screens in the real program, the results after a game and the pause on
 * losing the focus, driven by real key presses under X (xdotool) and
 * checked on screenshots (import). Each test starts the game
 * with a private settings file (normal controls on the default keys, first
 * run done), presses its way to a screen and probes a few areas of the
 * 640x480 window: white dialogue text along the top, the score column of
 * the board, the bright red of the selected menu entry.
 *
 * These tests send real input, so they run alone (RUN_SERIAL).
 */
#include "game/nargol.h"
#include "support/kaf_test.h"
#include "support/screens_fixtures.h"
#include "support/xgame_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

class ScreensX : public XGameFramework {};

/* White text along the top: the cut-scene's speaker label. */
int label(ALLEGRO_BITMAP *picture)
{
    int n = xgame_count(picture, 4, 8, 150, 24, xgame_white);
    if (picture)
        al_destroy_bitmap(picture);
    return n;
}

TEST_F(ScreensX, ViewStoryShowsEveryFrameFromTheFirst)
{
    ASSERT_TRUE(screens_link_data());
    CINEMA *intro = load_cinema("data/cinema/intro.cin");
    ASSERT_NE(intro, nullptr);
    int frames = intro->frames;
    destroy_cinema(intro);
    ASSERT_GT(frames, 2);
    ASSERT_NO_FATAL_FAILURE(start(xgame_keyboard_settings()));
    /* The label, waiting up to 10 s for it: a loaded machine may take a
     * while to load a cut-scene's pictures. */
    auto label_soon = [this](const char *name) {
        int n = 0;
        shot_until(
            [&](ALLEGRO_BITMAP *p) {
                n = xgame_count(p, 4, 8, 150, 24, xgame_white);
                return n > 50;
            },
            10, name);
        return n;
    };

    key("Return"); /* "Game" */
    key("s");      /* "View Story" */
    EXPECT_EQ(label(shot("menu.png")), 0);
    key("Return");
    EXPECT_GT(label_soon("frame1.png"), 50) << "the cut-scene is on screen";
    /* Had the Enter that chose the story also advanced it, the last of
     * these presses would already have ended it. */
    for (int f = 1; f < frames; f++)
        key(f % 2 ? "space" : "Return");
    EXPECT_GT(label(shot("last.png")), 50) << "still on the last frame";
    key("space");
    EXPECT_EQ(label(shot("after.png")), 0) << "back on the main menu";

    /* Escape leaves at once, to the same menu (nothing selected then). */
    key("s");
    key("s");
    key("Return");
    EXPECT_GT(label_soon("again.png"), 50) << "\"View Story\" again";
    key("Escape");
    EXPECT_EQ(label(shot("escaped.png")), 0);
}

TEST_F(ScreensX, LeaderboardsShowTheServicesRows)
{
    SCREENS_SERVICE service;
    ASSERT_TRUE(service.start());
    const std::string insert = service.base + LEADERBOARD_INSERT_PATH;
    struct Row {
        const char *name;
        int points;
    } rows[] = {{"Ann", 5000}, {"Bob", 300}, {"Cy", 20}};
    for (auto &r : rows) {
        uint32_t encoded;
        ASSERT_TRUE(leaderboard_encode_score(r.points, &encoded));
        ASSERT_TRUE(kanet_upload_score(insert.c_str(), LEADERBOARD_GAME, LEADERBOARD_VERSION,
                                       "Story", LEADERBOARD_OPTION, r.name, encoded, nullptr));
    }
    const int H = xgame_board_line_height();
    ASSERT_GT(H, 0) << "the board's font";
    ASSERT_NO_FATAL_FAILURE(start(xgame_keyboard_settings(service.base)));

    ASSERT_TRUE(open_leaderboards()) << "no way to the leaderboards";
    ALLEGRO_BITMAP *board = board_with_rows(H);
    for (int i = 0; i < LEADERBOARD_ROWS; i++) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        /* Every rank is shown; names and scores only on the three rows. */
        EXPECT_GT(xgame_board_rank(board, i, H), 10);
        int scores = xgame_board_score(board, i, H);
        if (i < 3) {
            EXPECT_GT(scores, 10);
        } else {
            EXPECT_EQ(scores, 0);
        }
    }
    if (board)
        al_destroy_bitmap(board);
    key("Escape");
    ALLEGRO_BITMAP *menu_shot = shot("menu.png");
    EXPECT_EQ(xgame_count(menu_shot, XGAME_BOARD_SCORE_X, XGAME_BOARD_TOP, XGAME_BOARD_SCORE_W,
                          3 * H, xgame_white),
              0)
        << "back on the main menu";
    if (menu_shot)
        al_destroy_bitmap(menu_shot);
}

TEST_F(ScreensX, RebindingAKeyIsSaved)
{
    ASSERT_NO_FATAL_FAILURE(start(xgame_keyboard_settings()));
    key("Return"); /* "Game" */
    for (int i = 0; i < 3; i++)
        key("s");
    key("Return"); /* "Settings" */
    key("Return"); /* "Controls" */
    for (int i = 0; i < 3; i++)
        key("s");
    key("Return"); /* "Configure" */
    key("Return"); /* "Move Up": waits for a key */
    key("i");
    key("s");      /* "Move Down" */
    key("Return");
    key("Escape"); /* keeps S */
    /* Escape leaves the binding menu (saving them), then back out to the
     * title, where Escape asks and "Yes" quits; the settings are written on
     * the way out. */
    for (int i = 0; i < 5; i++)
        key("Escape");
    key("Up");
    key("Return");
    ASSERT_NE(wait_exit(10.0), -1) << "the game did not quit";
    EXPECT_EQ(kaf_test_saved_value("Normal Controls", "Binding 0 Button"),
              std::to_string(ALLEGRO_KEY_I));
    EXPECT_EQ(kaf_test_saved_value("Normal Controls", "Binding 1 Button"),
              std::to_string(ALLEGRO_KEY_S));
    EXPECT_EQ(kaf_test_saved_value("Controls", "Type"), "0");
}

/* A game whose window loses the focus pauses at once; the pause menu is
 * there when the player comes back, and Enter on "Resume Game" plays on. */
TEST_F(ScreensX, LosingTheFocusPausesTheGame)
{
    ASSERT_NO_FATAL_FAILURE(start(xgame_keyboard_settings()));
    key("Return"); /* "Game" */
    key("Return"); /* "Play Game" */
    key("s");
    key("Return"); /* "Eternal" */
    ASSERT_TRUE(shot_until(
        [](ALLEGRO_BITMAP *p) {
            return xgame_count(p, 0, 0, 200, 30, xgame_white) > 100; /* the score line */
        },
        30, "playing.png"))
        << "no game on screen";
    /* "Resume Game", selected, bright red in the middle of the screen. */
    auto pause_menu = [](ALLEGRO_BITMAP *p) {
        return xgame_count(p, 100, 160, 440, 160, xgame_bright_red);
    };
    /* The focus goes to the root window, as when the player clicks
     * another program. */
    xgame_run("xdotool windowfocus $(xwininfo -root | awk '/Window id/{print $4}') 2>/dev/null");
    int paused = 0;
    shot_until(
        [&](ALLEGRO_BITMAP *p) {
            paused = pause_menu(p);
            return paused > 500;
        },
        20, "away.png");
    EXPECT_GT(paused, 500) << "no pause menu while away";
    focus();
    /* Coming back must not end the pause by itself: the menu is still
     * there a moment later. */
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ALLEGRO_BITMAP *back = shot("back.png");
    EXPECT_GT(pause_menu(back), 500) << "no pause menu on coming back";
    if (back)
        al_destroy_bitmap(back);
    key("Return");
    int resumed = paused;
    shot_until(
        [&](ALLEGRO_BITMAP *p) {
            resumed = pause_menu(p);
            return resumed <= paused / 2;
        },
        10, "resumed.png");
    EXPECT_LE(resumed, paused / 2) << "still paused after \"Resume Game\"";
}

TEST_F(ScreensX, APlayedBackGameShowsTheBoardButIsNotUploaded)
{
    /* The game is a recording made by this build of a player that scores
     * and then loses its lives (a player firing blind can end with no
     * points, and such a game goes to the main menu, not the board). The
     * recorder keeps a HOME of its own. A game played back is nobody's new
     * score: the board shows after the results, without a row of it. */
    ASSERT_EQ(std::system("mkdir -p recorder && cd recorder && HOME=\"$PWD\" " NARGOL_BINARY_DIR
                          "/tests/nargol-make-replay ../game.rep >/dev/null 2>&1"),
              0);
    SCREENS_SERVICE service;
    ASSERT_TRUE(service.start());
    ASSERT_NO_FATAL_FAILURE(start(xgame_keyboard_settings(service.base), {"--replay", "game.rep"}));
    key("Return"); /* "Game" */
    key("Return"); /* "Play Game" */
    key("s");
    key("Return"); /* "Eternal" */
    /* First the results: "Game Over" in bright red over white figures.
     * The recording plays for a while: a screenshot now and then. */
    ASSERT_TRUE(shot_until(
        [](ALLEGRO_BITMAP *p) {
            return xgame_count(p, 100, 60, 440, 90, xgame_bright_red) > 500 &&
                   xgame_count(p, 200, 180, 240, 120, xgame_white) > 200;
        },
        100, "results.png", 400))
        << "no results screen";
    /* A key goes on (pressed until it does: the results ignore presses in
     * their first half second); the board is the screen without the
     * results' bright red title. */
    bool board_shown = false;
    for (int i = 0; i < 40 && !board_shown; i++) {
        if (i % 4 == 0)
            key("x"); /* any key; X does nothing on the board that follows */
        ALLEGRO_BITMAP *picture = shot("board.png");
        board_shown = picture && xgame_count(picture, 100, 60, 440, 90, xgame_bright_red) < 200;
        if (picture)
            al_destroy_bitmap(picture);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(board_shown) << "no leaderboard after the results";

    KANET_LEADERBOARD *board =
        kanet_get_leaderboard((service.base + LEADERBOARD_QUERY_PATH).c_str(), LEADERBOARD_GAME,
                              LEADERBOARD_VERSION, "Eternal", LEADERBOARD_OPTION, 10, false);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->entries, 0) << "a played-back game went on the board";
    kanet_destroy_leaderboard(board);
}

} // namespace
