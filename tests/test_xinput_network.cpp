/*
 * test_xinput_network.cpp -- the leaderboard screen in the real program
 * when the board cannot answer, driven by real key presses under X
 * (xdotool) and checked on screenshots (import): a server that accepts and
 * never answers leaves the window drawing (the spinner turns) and Escape
 * gives up at once; a server that refuses connections gets the board
 * screen with its message, not a silent main menu.
 *
 * These tests send real input, so they run alone (RUN_SERIAL).
 */
#include "support/http_fixture.h"
#include "support/kaf_test.h"
#include "support/xgame_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

namespace {

/* Areas of the window: the spinner's square, the line under it
 * ("Connecting..."), and the message line in its place. */
const int kSpinnerX = 296, kSpinnerY = 176, kSpinnerSize = 48;
const int kConnectingY = 226, kMessageY = 186, kLineH = 34;

bool connecting(ALLEGRO_BITMAP *p)
{
    return xgame_count(p, kSpinnerX, kSpinnerY, kSpinnerSize, kSpinnerSize, xgame_white) > 10 &&
           xgame_count(p, 200, kConnectingY, 240, kLineH, xgame_white) > 50;
}

/* The spinner's pixels, to tell one frame from another. */
std::vector<KAF_TEST_RGBA> spinner(ALLEGRO_BITMAP *picture)
{
    std::vector<KAF_TEST_RGBA> pixels;
    for (int y = kSpinnerY; y < kSpinnerY + kSpinnerSize; y++)
        for (int x = kSpinnerX; x < kSpinnerX + kSpinnerSize; x++)
            pixels.push_back(kaf_test_pixel(picture, x, y));
    return pixels;
}

class NetworkX : public XGameFramework {};

TEST_F(NetworkX, AServerThatNeverAnswersLeavesTheWindowDrawing)
{
    HTTP_FIXTURE *silent = http_fixture_start(HTTP_FIXTURE_SILENT);
    ASSERT_NE(silent, nullptr);
    ASSERT_NO_FATAL_FAILURE(start(xgame_keyboard_settings(http_fixture_url(silent, ""))));
    ASSERT_TRUE(open_leaderboards()) << "no way to the leaderboards";
    /* The board screen is up with its spinner and "Connecting..." while
     * the request hangs... */
    std::vector<KAF_TEST_RGBA> first;
    ASSERT_TRUE(shot_until([&](ALLEGRO_BITMAP *p) {
        first = spinner(p);
        return xgame_on_board(p) && connecting(p);
    })) << "no spinner and \"Connecting...\"";
    EXPECT_FALSE(http_fixture_requests(silent).empty());
    /* ...and it turns: the window is drawn again and again. */
    EXPECT_TRUE(shot_until([&](ALLEGRO_BITMAP *p) { return spinner(p) != first; }))
        << "the picture froze";
    /* Escape gives up at once, back to the main menu with an entry lit. */
    key("Escape");
    EXPECT_TRUE(shot_until(xgame_on_main_menu, 5)) << "not back on the main menu";
    /* Quitting does not wait out the hung request either. */
    kill(game, SIGTERM);
    EXPECT_NE(wait_exit(10.0), -1) << "the game did not end within 10 s";
    http_fixture_stop(silent);
}

TEST_F(NetworkX, ARefusingServerGetsTheBoardScreenWithItsMessage)
{
    /* The discard port: nothing listens. */
    ASSERT_NO_FATAL_FAILURE(start(xgame_keyboard_settings("http://127.0.0.1:9")));
    ASSERT_TRUE(open_leaderboards()) << "no way to the leaderboards";
    EXPECT_TRUE(shot_until([](ALLEGRO_BITMAP *p) {
        return xgame_on_board(p) && xgame_count(p, 120, kMessageY, 400, kLineH, xgame_white) > 50 &&
               xgame_count(p, 200, kConnectingY, 240, kLineH, xgame_white) == 0;
    })) << "no message where the rows would be";
    /* No rows pass for a board: no score column. */
    ALLEGRO_BITMAP *board = shot("message.png");
    EXPECT_EQ(xgame_count(board, XGAME_BOARD_SCORE_X, XGAME_BOARD_TOP, XGAME_BOARD_SCORE_W, 40,
                          xgame_white),
              0);
    if (board)
        al_destroy_bitmap(board);
    key("Escape");
    EXPECT_TRUE(shot_until(xgame_on_main_menu, 5)) << "not back on the main menu";
}

} // namespace
