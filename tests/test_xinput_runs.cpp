/*
 * test_xinput_runs.cpp -- a game's run from the first key to its verdict
 * and back, in the real program against the real service and verifier,
 * driven by the real keyboard and mouse under X (xdotool) and checked on screenshots: a
 * game played to its end goes up with its recording, its row on the board
 * says "pending" and then gets the verified tick, Watch plays the run back
 * to the same results, and Escape during a watched run leads back to the
 * board.
 *
 * The service starts without a verifier, so the row's first state can be
 * seen however fast the machine replays, and comes back on the same port
 * with one once the test has seen it.
 *
 * These tests send real input, so they run alone (RUN_SERIAL).
 */
#include "game/nargol.h"
#include "support/screens_fixtures.h"
#include "support/service_process.h"
#include "support/xgame_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

/* The part of the screen after row 0's score: the verified tick is green,
 * the word "pending" light grey. */
bool green(KAF_TEST_RGBA p) { return p.g > 170 && p.r < 150 && p.b < 150; }
bool light_grey(KAF_TEST_RGBA p)
{
    return p.r > 160 && p.r < 215 && std::abs(p.r - p.g) < 12 && std::abs(p.g - p.b) < 12;
}
int after_score(ALLEGRO_BITMAP *p, int line_height, bool (*pass)(KAF_TEST_RGBA))
{
    return xgame_count(p, 484, XGAME_BOARD_TOP, 130, line_height, pass);
}

/* The HUD's white "Score:" at the top left: a game is on screen. */
bool in_game(ALLEGRO_BITMAP *p) { return xgame_count(p, 4, 4, 160, 24, xgame_white) > 80; }
/* The results: "Game Over" in bright red over white figures. */
bool results(ALLEGRO_BITMAP *p)
{
    return xgame_count(p, 100, 60, 440, 90, xgame_bright_red) > 500 &&
           xgame_count(p, 200, 180, 240, 120, xgame_white) > 200;
}

/* Where the nearest demon to the middle of the field (where the ship
 * starts) is: the nearest pixel of their blue wings or orange bodies
 * outside the ship's ring and below the score display; false when none
 * shows. */
bool nearest_demon(ALLEGRO_BITMAP *p, int *at_x, int *at_y)
{
    double best = 1e9;
    for (int y = 60; y < 470; y += 2)
        for (int x = 4; x < 636; x += 2) {
            double dx = x - 320, dy = y - 240, d = dx * dx + dy * dy;
            if (d < 50 * 50 || d >= best)
                continue;
            KAF_TEST_RGBA c = kaf_test_pixel(p, x, y);
            bool wing = c.b > 150 && c.r < 110 && c.g < 150;
            bool body = c.r > 200 && c.g > 90 && c.g < 190 && c.b < 90;
            if (wing || body) {
                best = d;
                *at_x = x;
                *at_y = y;
            }
        }
    return best < 1e9;
}

/* The white pixels of a rectangle of the screen. */
std::vector<bool> white_mask(ALLEGRO_BITMAP *p, int left, int top, int right, int bottom)
{
    std::vector<bool> mask;
    for (int y = top; y < bottom; y++)
        for (int x = left; x < right; x++)
            mask.push_back(xgame_white(kaf_test_pixel(p, x, y)));
    return mask;
}

/* The white pixels of the HUD's score at the top left. */
std::vector<bool> hud_score(ALLEGRO_BITMAP *p)
{
    return white_mask(p, 4, 4, 170, 30);
}

/* The white pixels of the results' "Score: N" line. */
std::vector<bool> score_line(ALLEGRO_BITMAP *p)
{
    return white_mask(p, 180, 186, 460, 222);
}

class RunsX : public XGameFramework {
protected:
    pid_t service = -1;
    int port = 0;

    void TearDown() override
    {
        XGame::TearDown();
        stop_service();
    }
    void stop_service(void)
    {
        if (service > 0) {
            kill(service, SIGTERM);
            waitpid(service, nullptr, 0);
        }
        service = -1;
    }

    /* The service on its database in HOME: first with no verifier, so a
     * run stays pending however fast the machine replays; then again on
     * the same port with the real verifier, which judges what waits. */
    void start_service(bool verifying)
    {
        const std::string home = getenv("HOME");
        const std::string log = home + "/service.log";
        std::vector<std::string> args = {"--port", std::to_string(port), "--database", home + "/board.sqlite",
                                         "--insert-rate", "0"};
        if (verifying) {
            args.insert(args.end(), {"--verifier", NARGOL_BINARY_DIR "/nargol-verify", "--verifiers", "1"});
        } else {
            args.insert(args.end(), {"--verifiers", "0"});
        }
        int listening = service_process_start(args, log, "listening on", &service);
        ASSERT_GT(listening, 0) << service_process_read_log(log);
        port = listening;
    }

    /* Plays an Eternal game from the main menu to its results with the
     * mouse: the button held and the pointer on the nearest demon until
     * the score display changes (the first points), then nothing until
     * the demons have taken the last life. The results' score line, or an
     * empty one when they never came. */
    std::vector<bool> play_a_game(void)
    {
        EXPECT_TRUE(press_until("Return", [](ALLEGRO_BITMAP *p) { return !xgame_on_main_menu(p); }))
            << "\"Play Game\" did not open the modes";
        key("s");
        EXPECT_TRUE(press_until("Return", in_game, 10.0)) << "no game";
        ALLEGRO_BITMAP *first = shot("start.png");
        const std::vector<bool> no_points = hud_score(first);
        al_destroy_bitmap(first);
        xgame_run("xdotool mousemove --window " + window + " 320 120 mousedown 1");
        auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(4);
        bool scored = false;
        std::vector<bool> line;
        while (std::chrono::steady_clock::now() < limit) {
            ALLEGRO_BITMAP *p = try_shot("live.png");
            bool over = p && results(p);
            if (over)
                line = score_line(p);
            int x = 0, y = 0;
            if (p && !scored && in_game(p) && hud_score(p) != no_points) {
                scored = true;
                xgame_run("xdotool mouseup 1");
            } else if (p && !scored && nearest_demon(p, &x, &y)) {
                xgame_run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
                          std::to_string(y));
            }
            if (p)
                al_destroy_bitmap(p);
            if (over)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        /* The pointer leaves the window: on the screens that follow it
         * would choose entries. */
        xgame_run("xdotool mouseup 1 mousemove 1279 1023");
        return line;
    }
};

TEST_F(RunsX, AGamesRunIsPendingThenVerifiedAndWatchedBackToTheSameResults)
{
    ASSERT_NO_FATAL_FAILURE(start_service(false));
    ASSERT_TRUE(screens_link_data());
    const int H = xgame_board_line_height();
    ASSERT_GT(H, 0);
    /* A mouse player (the type chosen when no joystick is there): the
     * menus still follow the keys. */
    std::string settings = xgame_keyboard_settings("http://127.0.0.1:" + std::to_string(port));
    const std::string keyboard_type = "[Controls]\nType=0\n";
    ASSERT_NE(settings.find(keyboard_type), std::string::npos);
    settings.replace(settings.find(keyboard_type), keyboard_type.size(), "[Controls]\nType=1\n");
    ASSERT_NO_FATAL_FAILURE(start(settings));
    ASSERT_TRUE(press_until("Return", [](ALLEGRO_BITMAP *p) { return xgame_main_menu_lit(p, 0); }));

    /* A player firing blind may still end with no points, which go
     * nowhere: then another game. */
    std::vector<bool> live;
    bool on_board = false;
    for (int game_number = 0; game_number < 5 && !on_board; game_number++) {
        live = play_a_game();
        ASSERT_FALSE(live.empty()) << "the game did not end within four minutes";
        /* Any key after half a second goes on: to the board, or with no
         * points to the main menu. */
        ASSERT_TRUE(press_until("x", [](ALLEGRO_BITMAP *p) { return !results(p); }, 5.0, 6));
        on_board = shot_until(xgame_on_board, 5.0);
    }
    ASSERT_TRUE(on_board) << "five games without a point";

    /* The row of the run: "pending" while nothing judges it, then the
     * tick once a verifier has replayed the game (the screen keeps asking
     * meanwhile, and a moment without a service costs nothing). */
    ALLEGRO_BITMAP *board = board_with_rows(H);
    al_destroy_bitmap(board);
    EXPECT_TRUE(shot_until([&](ALLEGRO_BITMAP *p) { return after_score(p, H, light_grey) > 20; }, 10.0,
                           "pending.png"))
        << "no \"pending\" after the score";
    stop_service();
    ASSERT_NO_FATAL_FAILURE(start_service(true));
    EXPECT_TRUE(shot_until(
        [&](ALLEGRO_BITMAP *p) { return after_score(p, H, green) > 10 && after_score(p, H, light_grey) < 5; },
        90.0, "verified.png"))
        << "no verified tick";

    /* Watch: down to the row (lit red when chosen), Enter, and the game
     * plays back to its results, which show the same score. */
    auto row_lit = [&](ALLEGRO_BITMAP *p) {
        return xgame_count(p, XGAME_BOARD_RANK_X, XGAME_BOARD_TOP - 4, 60, H + 4, xgame_bright_red) > 20;
    };
    ASSERT_TRUE(press_until("s", row_lit, 2.0, 6)) << "the row cannot be chosen";
    ASSERT_TRUE(press_until("Return", in_game, 20.0)) << "Watch did not start";
    ALLEGRO_BITMAP *end = nullptr;
    ASSERT_TRUE(shot_until(
        [&](ALLEGRO_BITMAP *p) {
            if (!results(p))
                return false;
            end = al_clone_bitmap(p);
            return true;
        },
        240.0, "watched.png", 500))
        << "the watched run did not reach its results";
    std::vector<bool> watched = score_line(end);
    al_destroy_bitmap(end);
    /* The text's edges blend with the moving background, so a few edge
     * pixels may differ; another digit would differ by far more. */
    int white = 0, differ = 0;
    for (size_t i = 0; i < live.size() && i < watched.size(); i++) {
        white += live[i];
        differ += live[i] != watched[i];
    }
    EXPECT_GT(white, 100) << "no score line on the live results (live.png)";
    EXPECT_LE(differ, std::max(10, white / 20))
        << "the watched run's results show another score (live.png, watched.png)";
    ASSERT_TRUE(press_until("x", xgame_on_board, 5.0, 6)) << "not back on the board";

    /* Escape during a watched run goes straight back to the board. */
    ASSERT_TRUE(press_until("s", row_lit, 2.0, 6));
    ASSERT_TRUE(press_until("Return", in_game, 20.0));
    ASSERT_TRUE(press_until("Escape", [](ALLEGRO_BITMAP *p) { return xgame_on_board(p) && !in_game(p); }, 10.0))
        << "Escape did not lead back to the board";

    /* The board's row is the game's score, verified, and the watched
     * run ended with it. */
    KANET_LEADERBOARD *rows = kanet_fetch_run_board(
        ("http://127.0.0.1:" + std::to_string(port) + LEADERBOARD_QUERY_PATH).c_str(), LEADERBOARD_GAME,
        LEADERBOARD_VERSION, "Eternal", LEADERBOARD_OPTION, 10, nullptr);
    ASSERT_NE(rows, nullptr);
    ASSERT_EQ(rows->entries, 1);
    EXPECT_STREQ(rows->entry[0]->state, "verified");
    std::ifstream log("game.log");
    std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(text.find("the watched run ended with a score of " +
                        std::to_string(leaderboard_decode_score(rows->entry[0]->score)) + "\n"),
              std::string::npos)
        << text;
    kanet_destroy_leaderboard(rows);
}

} // namespace
