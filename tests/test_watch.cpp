/*
 * test_watch.cpp -- runs on the leaderboard screen and the title, in the
 * game's shell started inside the test (Xvfb): the player's own fresh run
 * shows "pending" while the board is asked again, at most once a second,
 * until its verdict comes; a run's recording that cannot be had or played
 * is a notice on the board, which stays; a watched run plays to its
 * results, or to an Escape, and leads back to its board without touching
 * the player's high score or queue; and the title left untouched for 30 s
 * plays the best verified run of the player's own board (verified by the
 * service the game runs itself), or the built-in demonstration, until a
 * press.
 */
#include "game/nargol.h"
#include "support/game_fixture.h"
#include "support/http_fixture.h"
#include "support/kaf_test.h"
#include "support/shell_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string encoded(int points)
{
    uint32_t value = 0;
    EXPECT_TRUE(leaderboard_encode_score(points, &value));
    return std::to_string(value);
}

/* A board reply of one row: Tester's `points` with its run's state and id. */
std::string one_row_board(int points, const char *state, int64_t run)
{
    return "leaderboard\r\n\r\n name: Tester\r\n score: " + encoded(points) +
           "\r\n extra: \r\n verified: " + (strcmp(state, "verified") == 0 ? "true" : "false") +
           "\r\n state: " + state + "\r\n run: " + std::to_string(run) + "\r\n\r\n";
}

std::string corpus_recording(const char *name)
{
    std::ifstream in(std::string(NARGOL_SOURCE_DIR) + "/tests/data/sim-trace/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class Watch : public ::testing::Test {
protected:
    HTTP_FIXTURE *board = nullptr;

    void TearDown() override
    {
        leaderboard_finish();
        local_board_stop();
        shell_test_stop();
        http_fixture_stop(board);
    }

    /* The shell with uploads on to `server` as Tester, on the main menu. */
    void start(const std::string &server)
    {
        ASSERT_TRUE(shell_test_start(shell_test_keyboard_settings() +
                                     "[Network]\nUpload=true\nID=Tester\nServer=" + server + "\n"));
        shell_state = STATE_TITLE;
        select_menu(MENU_MAIN);
        kaf_mouse_x = kaf_gui_mouse_x = -100.0f;
        kaf_mouse_y = kaf_gui_mouse_y = -100.0f;
    }
    void start_with_fixture(const std::string &body)
    {
        board = http_fixture_start(HTTP_FIXTURE_ANSWER, body);
        ASSERT_NE(board, nullptr);
        start(http_fixture_url(board, ""));
    }

    /* One tick of the shell; then, when the tick asked the worker for
     * something, its answer is waited for, so tick counts do not depend on
     * how fast the machine is. */
    void tick(int n = 1)
    {
        for (int i = 0; i < n; i++) {
            logic(nullptr);
            ASSERT_TRUE(game_fixture_poll_until([] { return leaderboard_worker_idle(); }));
        }
    }
    /* Ticks until done() holds, for at most `ticks`. */
    bool tick_until(const std::function<bool()> &done, int ticks)
    {
        for (int i = 0; i < ticks && !done(); i++)
            tick();
        return done();
    }
    /* Opens the board of `mode`, marking `own` as the player's, and waits
     * for its rows. */
    void open_board(int mode, int own)
    {
        ASSERT_TRUE(leaderboard_open(mode, own));
        ASSERT_TRUE(tick_until([] { return leaderboard_status != LEADERBOARD_WAITING; }, 100));
        ASSERT_EQ(leaderboard_status, LEADERBOARD_SHOWN) << leaderboard_problem;
    }
    size_t requests() { return http_fixture_requests(board).size(); }
};

TEST_F(Watch, APendingRunIsAskedAgainOnceASecondUntilItsVerdict)
{
    start_with_fixture(one_row_board(500, "pending", 9));
    leaderboard_own_run = 9;
    open_board(GAME_MODE_STORY, 500);
    EXPECT_EQ(leaderboard_own_row, 0);
    size_t first = requests();
    tick(5 * 60);
    size_t asked = requests() - first;
    EXPECT_GE(asked, 4u) << "the board is asked again while the run is pending";
    EXPECT_LE(asked, 5u) << "at most once a second";
    EXPECT_STREQ(leaderboard->entry[0]->state, "pending");

    http_fixture_set_body(board, one_row_board(500, "verified", 9));
    ASSERT_TRUE(tick_until([] { return strcmp(leaderboard->entry[0]->state, "verified") == 0; }, 120));
    EXPECT_EQ(leaderboard_status, LEADERBOARD_SHOWN) << "the board stayed on screen";
    EXPECT_EQ(leaderboard_own_row, 0);
    size_t settled = requests();
    tick(3 * 60);
    EXPECT_EQ(requests(), settled) << "a judged run is not asked about again";
}

/* A recording that is not one, or that the service will not give, is a
 * notice over the same board; nothing plays. */
TEST_F(Watch, ARecordingThatCannotBeHadOrPlayedIsANoticeOnTheBoard)
{
    const std::string rows = one_row_board(300, "verified", 4);
    start_with_fixture(rows);
    const struct {
        const char *status;
        std::string body;
        const char *notice;
    } cases[] = {
        {"200 OK", rows, "That run's recording could not be played (not a recording"},
        {"200 OK", corpus_recording("eternal-keys.rec").substr(0, 200),
         "That run's recording could not be played ("},
        {"404 Not Found", "{\"error\":\"no such run\"}", "That run's recording is not on the leaderboard"},
        {"503 Service Unavailable", "", LEADERBOARD_BUSY},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.notice);
        http_fixture_set_status(board, "200 OK");
        http_fixture_set_body(board, rows);
        title_notice_text[0] = '\0';
        open_board(GAME_MODE_STORY, -1);
        http_fixture_set_status(board, c.status);
        http_fixture_set_body(board, c.body);
        ASSERT_TRUE(leaderboard_watch_row(0));
        ASSERT_TRUE(tick_until([] { return !leaderboard_watching_soon(); }, 100));
        EXPECT_EQ(shell_state, STATE_LEADERBOARD);
        EXPECT_EQ(watch_kind, WATCH_NONE);
        EXPECT_EQ(std::string(title_notice_text).rfind(c.notice, 0), 0u) << title_notice_text;
        EXPECT_EQ(leaderboard_status, LEADERBOARD_SHOWN) << "the board is still there";
    }
}

TEST_F(Watch, AWatchedRunLeadsBackToItsBoardAndTouchesNothingOfThePlayers)
{
    /* The corpus's keyboard game: Eternal, game over at 8380 after 4818
     * ticks. */
    const std::string recording = corpus_recording("eternal-keys.rec");
    ASSERT_FALSE(recording.empty());
    const std::string rows = one_row_board(8380, "verified", 3);
    start_with_fixture(rows);
    high_score[GAME_MODE_ETERNAL] = 100;
    char queue[SCORE_QUEUE_PATH_SIZE];
    ASSERT_TRUE(score_queue_path(queue, sizeof queue));
    testing::internal::CaptureStderr();
    for (bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "left with Escape" : "played to its end");
        http_fixture_set_body(board, rows);
        open_board(GAME_MODE_ETERNAL, -1);
        http_fixture_set_body(board, recording);
        ASSERT_TRUE(leaderboard_watch_row(0));
        ASSERT_TRUE(tick_until([] { return shell_state == STATE_GAME; }, 100)) << title_notice_text;
        EXPECT_EQ(watch_kind, WATCH_BOARD);
        EXPECT_STREQ(watch_name, "Tester");
        http_fixture_set_body(board, rows);
        if (escape) {
            tick(200);
            kaf_key[ALLEGRO_KEY_ESCAPE] = true;
            tick();
            kaf_key[ALLEGRO_KEY_ESCAPE] = false;
        } else {
            ASSERT_TRUE(tick_until([] { return shell_state != STATE_GAME; }, 6000));
            ASSERT_EQ(shell_state, STATE_RESULTS);
            EXPECT_EQ(results.score, 8380) << "the run's own score";
            EXPECT_FALSE(results.new_high_score);
            tick(RESULTS_WAIT_TICKS + 1);
            kaf_key[ALLEGRO_KEY_X] = true;
            tick();
            kaf_key[ALLEGRO_KEY_X] = false;
        }
        EXPECT_EQ(shell_state, STATE_LEADERBOARD);
        EXPECT_EQ(game_mode, GAME_MODE_ETERNAL) << "the same board";
        EXPECT_EQ(watch_kind, WATCH_NONE);
        EXPECT_EQ(high_score[GAME_MODE_ETERNAL], 100);
        EXPECT_NE(access(queue, F_OK), 0) << "nothing was queued to upload";
    }
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("the watched run ended with a score of 8380"), std::string::npos) << log;
    for (const std::string &request : http_fixture_requests(board))
        EXPECT_EQ(request.find("insert.php"), std::string::npos) << request;
}

/* 30 s untouched on the title: the best verified run of the player's own
 * board plays (the game's own service verified it), any press ends it; a
 * press before the 30 s starts the count again. With no run to show, the
 * built-in demonstration plays. */
TEST_F(Watch, TheUntouchedTitlePlaysTheBestVerifiedRunOrTheBuiltInOne)
{
    snprintf(local_board_service, sizeof local_board_service, "%s",
             NARGOL_BINARY_DIR "/nargol-leaderboard");
    start("local");
    title_game_mode = GAME_MODE_ETERNAL;

    /* Nothing on the board yet: the built-in demonstration. */
    tick(TITLE_DEMO_TICKS - 100);
    kaf_key[ALLEGRO_KEY_LSHIFT] = true;
    tick();
    kaf_key[ALLEGRO_KEY_LSHIFT] = false;
    tick(TITLE_DEMO_TICKS - 10);
    EXPECT_EQ(shell_state, STATE_TITLE) << "a press starts the count again";
    ASSERT_TRUE(tick_until([] { return shell_state == STATE_GAME; }, 20));
    EXPECT_EQ(watch_kind, WATCH_ATTRACT);
    EXPECT_STREQ(watch_name, "");
    tick(30);
    EXPECT_EQ(shell_state, STATE_GAME);
    kaf_key[ALLEGRO_KEY_SPACE] = true;
    tick();
    kaf_key[ALLEGRO_KEY_SPACE] = false;
    EXPECT_EQ(shell_state, STATE_TITLE);
    EXPECT_EQ(current_menu, MENU_MAIN);
    EXPECT_EQ(watch_kind, WATCH_NONE);

    /* A verified run on the player's own board. */
    char base[LEADERBOARD_ADDRESS_SIZE];
    ASSERT_TRUE(leaderboard_base_address(base, sizeof base));
    std::string header = std::string(LOCAL_BOARD_KEY_HEADER) + ": " + local_board_key();
    ASSERT_TRUE(kanet_set_header(header.c_str()));
    const std::string recording = corpus_recording("eternal-keys.rec");
    KANET_RUN run;
    KANET_RESULT result;
    ASSERT_EQ(kanet_send_run((std::string(base) + LEADERBOARD_RUNS_PATH).c_str(), LEADERBOARD_GAME,
                             LEADERBOARD_VERSION, "Eternal", LEADERBOARD_OPTION, "Ann", 8380,
                             recording.data(), recording.size(), &run, &result),
              KANET_DONE)
        << result.http_status << " " << result.message;
    const std::string query = std::string(base) + LEADERBOARD_QUERY_PATH;
    ASSERT_TRUE(game_fixture_poll_until([&] {
        KANET_LEADERBOARD *b = kanet_fetch_run_board(query.c_str(), LEADERBOARD_GAME, LEADERBOARD_VERSION,
                                                     "Eternal", LEADERBOARD_OPTION, 10, nullptr);
        bool verified = b && b->entries == 1 && strcmp(b->entry[0]->state, "verified") == 0;
        kanet_destroy_leaderboard(b);
        return verified;
    })) << "the game's own service verifies runs";
    ASSERT_TRUE(tick_until([] { return shell_state == STATE_GAME; }, TITLE_DEMO_TICKS + 20));
    EXPECT_EQ(watch_kind, WATCH_ATTRACT);
    EXPECT_STREQ(watch_name, "Ann");
    EXPECT_EQ(game_mode, GAME_MODE_ETERNAL);
}

} // namespace
