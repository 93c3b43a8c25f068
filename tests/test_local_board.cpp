/*
 * test_local_board.cpp -- the player's own local leaderboard: the game
 * starts the service itself on a free loopback port with its database in
 * the player's data folder, scores go in and come back out through the
 * client, the service stops at exit, and a service that cannot start makes
 * the boards fail at once instead of hanging the game.
 */
#include "game/local_board.h"
#include "kanet/kanet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct LocalBoard : ::testing::Test {
    void SetUp() override
    {
        local_board_stop();
        snprintf(local_board_service, sizeof(local_board_service), "%s",
                 NARGOL_BINARY_DIR "/nargol-leaderboard");
    }
    void TearDown() override { local_board_stop(); }
};

TEST_F(LocalBoard, DataFolderFollowsXdgDataHomeElseHome)
{
    struct Case {
        const char *xdg;  /* null: unset */
        const char *home;
        const char *want; /* null: no folder */
    };
    const Case cases[] = {
        {"/x/data", "/home/p", "/x/data/nargol/"},
        {nullptr, "/home/p", "/home/p/.local/share/nargol/"},
        {"relative/dir", "/home/p", "/home/p/.local/share/nargol/"}, /* not absolute: ignored */
        {"", "/home/p", "/home/p/.local/share/nargol/"},
        {nullptr, "", nullptr},
    };
    for (const Case &c : cases) {
        if (c.xdg)
            setenv("XDG_DATA_HOME", c.xdg, 1);
        else
            unsetenv("XDG_DATA_HOME");
        setenv("HOME", c.home, 1);
        char dir[LOCAL_BOARD_PATH_SIZE];
        bool ok = local_board_data_dir(dir, sizeof(dir));
        EXPECT_EQ(ok, c.want != nullptr) << (c.xdg ? c.xdg : "(unset)");
        if (ok && c.want) {
            EXPECT_STREQ(dir, c.want);
        }
    }
}

TEST_F(LocalBoard, ScoresGoToTheDataFolderAndTheServiceStopsAtExit)
{
    const std::string data = fs::current_path().string() + "/xdg";
    setenv("XDG_DATA_HOME", data.c_str(), 1);

    ASSERT_TRUE(local_board_start());
    const char *base = local_board_address(LOCAL_BOARD_WAIT_MS);
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(std::string(base).rfind("http://127.0.0.1:", 0), 0u) << base;

    const std::string insert = std::string(base) + "/kanet2/leaderboards/insert.php";
    const std::string query = std::string(base) + "/kanet2/leaderboards/query.php";
    ASSERT_TRUE(kanet_upload_score(insert.c_str(), "nargol", "1.1", "Eternal", "0", "Ada", 1234,
                                   nullptr));
    KANET_LEADERBOARD *board =
        kanet_get_leaderboard(query.c_str(), "nargol", "1.1", "Eternal", "0", 10, false);
    ASSERT_NE(board, nullptr);
    ASSERT_EQ(board->entries, 1);
    EXPECT_STREQ(board->entry[0]->name, "Ada");
    EXPECT_EQ(board->entry[0]->score, 1234);
    kanet_destroy_leaderboard(board);
    EXPECT_TRUE(fs::exists(data + "/nargol/leaderboard.sqlite"));

    const pid_t pid = local_board.pid;
    local_board_stop();
    EXPECT_EQ(local_board.pid, 0);
    EXPECT_NE(kill(pid, 0), 0) << "the service is still running after the stop";

    /* The next run finds the same board. */
    ASSERT_NE(local_board_address(LOCAL_BOARD_WAIT_MS), nullptr);
    board = kanet_get_leaderboard(
        (std::string(local_board.address) + "/kanet2/leaderboards/query.php").c_str(), "nargol",
        "1.1", "Eternal", "0", 10, false);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->entries, 1);
    kanet_destroy_leaderboard(board);
}

TEST_F(LocalBoard, AServiceThatCannotRunFailsAtOnce)
{
    struct Case {
        const char *what;
        const char *service;
        const char *data;
    };
    /* A data folder under a plain file cannot be made; a "service" that
     * exits at once never announces a port. */
    const std::string here = fs::current_path().string();
    const std::string file = here + "/plain";
    FILE *f = fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    const Case cases[] = {
        {"missing executable", "/nonexistent/nargol-leaderboard", here.c_str()},
        {"data folder cannot be made", NARGOL_BINARY_DIR "/nargol-leaderboard", file.c_str()},
        {"service exits at once", "/bin/false", here.c_str()},
    };
    for (const Case &c : cases) {
        local_board_stop();
        local_board.failed = false;
        snprintf(local_board_service, sizeof(local_board_service), "%s", c.service);
        setenv("XDG_DATA_HOME", c.data, 1);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(local_board_address(LOCAL_BOARD_WAIT_MS), nullptr) << c.what;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << c.what;
        EXPECT_TRUE(local_board.failed) << c.what;
    }
    local_board.failed = false;
}

} // namespace
