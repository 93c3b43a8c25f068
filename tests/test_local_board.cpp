/*
 * test_local_board.cpp -- the player's own local leaderboard: the game
 * starts the service itself on a free loopback port with its database in
 * the player's data folder, scores go in and come back out through the
 * client, the service stops at exit, and a service that cannot start makes
 * the boards fail at once, saying why, instead of hanging the game. A
 * service that dies is reaped and started again, but not for ever; the
 * board answers only this run's key and its files are the player's alone;
 * the services of several runs append to one log; and the calls may come
 * from any thread.
 */
#include "game/local_board.h"
#include "kaf/kaf.h"
#include "kanet/kanet.h"
#include "support/kaf_test.h"
#include "support/service_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct LocalBoard : ::testing::Test {
    void SetUp() override
    {
        local_board_stop();
        local_board.failed = false;
        local_board.reported = false;
        local_board_keyed = false;
        snprintf(local_board_service, sizeof(local_board_service), "%s",
                 NARGOL_BINARY_DIR "/nargol-leaderboard");
        data = fs::current_path().string() + "/xdg";
        folder = data + "/nargol/";
        setenv("XDG_DATA_HOME", data.c_str(), 1);
    }
    void TearDown() override { local_board_stop(); }

    /* The status line of a GET of a board from the running service, with
     * `headers` added. */
    static std::string status_of(const std::string &headers, const std::string &path = kQuery)
    {
        std::string reply = service_process_get(local_board.port, path, headers);
        return reply.substr(0, reply.find("\r\n"));
    }
    static constexpr const char *kQuery =
        "/kanet2/leaderboards/query.php?game=nargol&version=1.1&mode=Eternal&option=0";

    std::string data;   /* XDG_DATA_HOME */
    std::string folder; /* the board's data folder, with the final slash */
};

/* Whether process `pid` runs (a zombie, which a container's first process
 * may never reap, does not). */
bool running(pid_t pid)
{
    std::vector<uint8_t> stat = kaf_test_read_file("/proc/" + std::to_string(pid) + "/stat");
    std::string text(stat.begin(), stat.end());
    size_t after_name = text.rfind(") ");
    return after_name != std::string::npos && after_name + 2 < text.size() && text[after_name + 2] != 'Z' &&
           text[after_name + 2] != 'X';
}

/* Whether `pid` is a child of this process that has not been reaped. */
bool unreaped_child(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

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

/* The service killed mid-game: the next request finds it gone, reaps it
 * and starts it again; one that keeps dying makes the boards fail, said
 * once, instead of being started for ever. */
TEST_F(LocalBoard, AServiceThatDiesIsStartedAgainButNotForEver)
{
    ASSERT_NE(local_board_address(LOCAL_BOARD_WAIT_MS), nullptr);
    testing::internal::CaptureStderr();
    std::vector<pid_t> killed;
    for (int death = 1; death <= LOCAL_BOARD_DEATHS; death++) {
        const pid_t pid = local_board.pid;
        ASSERT_GT(pid, 0);
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        killed.push_back(pid);
        /* Dead, not yet reaped: the game has not looked. */
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        siginfo_t info{};
        while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0 && std::chrono::steady_clock::now() < limit) {
            std::this_thread::yield();
        }
        const char *base = local_board_address(LOCAL_BOARD_WAIT_MS);
        EXPECT_FALSE(unreaped_child(pid)) << "death " << death << ": the dead service is a zombie";
        if (death < LOCAL_BOARD_DEATHS) {
            ASSERT_NE(base, nullptr) << "death " << death << ": not started again";
            EXPECT_NE(local_board.pid, pid);
            EXPECT_EQ(status_of(""), "HTTP/1.1 200 OK") << "death " << death;
        } else {
            EXPECT_EQ(base, nullptr) << "started again after " << death << " deaths in a row";
            EXPECT_TRUE(local_board.failed);
            EXPECT_EQ(local_board.pid, 0);
        }
    }
    EXPECT_EQ(local_board_address(LOCAL_BOARD_WAIT_MS), nullptr);
    EXPECT_FALSE(local_board_start());
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("the service stopped 3 times in a row"), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "said once: " << said;
}

/* A service that refuses to start (here: a damaged database) fails the
 * boards at once with its own reason; a log that cannot be written (here a
 * folder in its place, which stops even root) is not pointed to. */
TEST_F(LocalBoard, AServiceThatCannotStartSaysWhyOnce)
{
    struct Case {
        const char *what;
        bool log_writable;
    };
    const Case cases[] = {{"log written", true}, {"log cannot be written", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        local_board_stop();
        local_board.failed = false;
        local_board.reported = false;
        std::error_code ignored;
        fs::remove_all(data, ignored);
        fs::create_directories(folder);
        const std::string damaged = "this is not a database, only text long enough to look like one\n";
        ASSERT_TRUE(kaf_test_write_file(folder + "leaderboard.sqlite", std::vector<uint8_t>(damaged.begin(), damaged.end())));
        if (!c.log_writable)
            fs::create_directories(folder + "leaderboard.log");

        testing::internal::CaptureStderr();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(local_board_address(LOCAL_BOARD_WAIT_MS), nullptr);
        EXPECT_EQ(local_board_address(LOCAL_BOARD_WAIT_MS), nullptr);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("the service stopped at start: store: " + folder + "leaderboard.sqlite is damaged"),
                  std::string::npos) << said;
        EXPECT_EQ(said.find('\n'), said.size() - 1) << "said once: " << said;
        EXPECT_EQ(said.find("leaderboard.log"), std::string::npos) << said;
        EXPECT_EQ(kaf_test_read_file(folder + "leaderboard.sqlite"), std::vector<uint8_t>(damaged.begin(), damaged.end()));
        EXPECT_TRUE(local_board.failed);
    }
}

/* The services of two runs (or two games at once) share leaderboard.log:
 * each appends, one whole line at a time, tagged with its process id. */
TEST_F(LocalBoard, ServicesAppendTaggedLinesToOneLog)
{
    fs::create_directories(folder);
    const std::string earlier = "[1] a line of an earlier run\n";
    ASSERT_TRUE(kaf_test_write_file(folder + "leaderboard.log", std::vector<uint8_t>(earlier.begin(), earlier.end())));
    std::vector<pid_t> pids;
    for (int run = 0; run < 2; run++) {
        ASSERT_NE(local_board_address(LOCAL_BOARD_WAIT_MS), nullptr);
        pids.push_back(local_board.pid);
        EXPECT_EQ(status_of(""), "HTTP/1.1 200 OK");
        local_board_stop();
    }
    std::string log = service_process_read_log(folder + "leaderboard.log");
    EXPECT_EQ(log.rfind(earlier, 0), 0u) << "the earlier run's lines are gone: " << log;
    size_t lines[2] = {0, 0};
    for (size_t at = earlier.size(); at < log.size();) {
        size_t end = log.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "a cut line: " << log.substr(at);
        const std::string line = log.substr(at, end - at);
        bool tagged = false;
        for (int run = 0; run < 2; run++) {
            if (line.rfind("[" + std::to_string(pids[(size_t)run]) + "] ", 0) == 0) {
                lines[run]++;
                tagged = true;
            }
        }
        EXPECT_TRUE(tagged) << line;
        at = end + 1;
    }
    EXPECT_GE(lines[0], 2u) << log;
    EXPECT_GE(lines[1], 2u) << log;
}

/* The board is the player's own: only requests with this run's key are
 * answered, the key is not on the service's command line, and the folder
 * and the database are closed to other users, also when an older version
 * left them open. */
TEST_F(LocalBoard, TheBoardAnswersOnlyThisRunsKeyAndItsFilesArePrivate)
{
    fs::create_directories(folder);
    chmod(folder.c_str(), 0755);
    ASSERT_TRUE(kaf_test_write_file(folder + "leaderboard.sqlite", {}));
    chmod((folder + "leaderboard.sqlite").c_str(), 0644);

    local_board_keyed = true;
    ASSERT_NE(local_board_address(LOCAL_BOARD_WAIT_MS), nullptr);
    const std::string key = local_board_key();
    ASSERT_EQ(key.size(), 64u) << key;
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
    EXPECT_EQ(std::string(local_board_key()), key) << "one key for the run";

    struct Case {
        const char *what;
        std::string headers;
        const char *status;
    };
    std::string wrong = key;
    wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
    const Case cases[] = {
        {"no key", "", "HTTP/1.1 403 Forbidden"},
        {"wrong key", std::string(LOCAL_BOARD_KEY_HEADER) + ": " + wrong + "\r\n", "HTTP/1.1 403 Forbidden"},
        {"the key", std::string(LOCAL_BOARD_KEY_HEADER) + ": " + key + "\r\n", "HTTP/1.1 200 OK"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(status_of(c.headers), c.status) << c.what;
    const std::string with_key = std::string(LOCAL_BOARD_KEY_HEADER) + ": " + key + "\r\n";
    EXPECT_EQ(status_of(with_key, "/kanet2/leaderboards/insert.php?game=nargol&version=1.1&mode=Eternal"
                                  "&option=0&name=Ada&score=5"),
              "HTTP/1.1 200 OK");

    std::vector<uint8_t> command = kaf_test_read_file("/proc/" + std::to_string(local_board.pid) + "/cmdline");
    EXPECT_EQ(std::string(command.begin(), command.end()).find(key), std::string::npos);

    struct stat info{};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "the data folder";
    for (const char *file : {"leaderboard.sqlite", "leaderboard.sqlite-wal", "leaderboard.sqlite-shm", "leaderboard.log"}) {
        ASSERT_EQ(stat((folder + file).c_str(), &info), 0) << file;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
    }

    /* A new folder is made closed, also by the framework, which makes
     * the game's own data folder inside it at start. */
    local_board_stop();
    std::error_code ignored;
    fs::remove_all(data, ignored);
    ALLEGRO_PATH *own = al_create_path_for_directory((folder + "The Nargol").c_str());
    ASSERT_NE(own, nullptr);
    kaf_setup_directories(own);
    al_destroy_path(own);
    for (const std::string &made : {data, folder, folder + "The Nargol"}) {
        ASSERT_EQ(stat(made.c_str(), &info), 0) << made;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << made;
    }
    ASSERT_NE(local_board_address(LOCAL_BOARD_WAIT_MS), nullptr);
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "a new data folder";
    EXPECT_EQ(status_of(with_key), "HTTP/1.1 200 OK") << "the key stays the same for the run";
}

/* The calls come from a worker thread while the main thread stops the
 * service at exit: every answer is whole, and no child is left behind. */
TEST_F(LocalBoard, CallsFromSeveralThreadsAtOnce)
{
    local_board_keyed = true;
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; t++) {
        workers.emplace_back([&] {
            while (!done.load()) {
                const char *base = local_board_address(LOCAL_BOARD_WAIT_MS);
                if (base && std::string(base).rfind("http://127.0.0.1:", 0) != 0)
                    bad++;
                if (strlen(local_board_key()) != 64)
                    bad++;
                local_board_start();
            }
        });
    }
    for (int round = 0; round < 20; round++) {
        std::this_thread::yield();
        local_board_stop();
    }
    done = true;
    for (std::thread &w : workers)
        w.join();
    local_board_stop();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_FALSE(local_board.failed);
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child left behind";
    EXPECT_EQ(errno, ECHILD);
}

/* The service lives as long as the game, not as long as the thread that
 * started it (a worker thread may end long before the game), and a game
 * that ends without stopping it (a crash) takes it along. */
TEST_F(LocalBoard, TheServiceLivesAsLongAsTheGame)
{
    std::thread([] { local_board_address(LOCAL_BOARD_WAIT_MS); }).join();
    ASSERT_GT(local_board.pid, 0);
    EXPECT_EQ(status_of(""), "HTTP/1.1 200 OK") << "the service ended with the thread that started it";
    local_board_stop();

    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t game = fork();
    ASSERT_GE(game, 0);
    if (game == 0) {
        /* A game that starts its board and dies at once. */
        pid_t service = local_board_address(LOCAL_BOARD_WAIT_MS) ? local_board.pid : 0;
        (void)!write(report[1], &service, sizeof service);
        _exit(0);
    }
    close(report[1]);
    pid_t service = 0;
    ASSERT_EQ(read(report[0], &service, sizeof service), (ssize_t)sizeof service);
    close(report[0]);
    ASSERT_GT(service, 0);
    ASSERT_EQ(waitpid(game, nullptr, 0), game);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (running(service) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(running(service)) << "the service outlived the game";
    if (running(service))
        kill(service, SIGKILL);
}

} // namespace
