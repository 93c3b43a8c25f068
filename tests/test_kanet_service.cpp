/*
 * test_kanet_service.cpp -- the leaderboard client against the real
 * service: the test starts nargol-leaderboard on a free loopback port with
 * a fresh database, uploads scores through the client (names with spaces,
 * "&", "=", "+" and UTF-8) and reads the boards back through it (order,
 * ascending order, limits, unknown boards), then stops the service with
 * SIGTERM and expects a clean exit.
 */
#include "kanet/kanet.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

/* The service as a child process, its stdout read through a pipe for the
 * "listening on ADDR:PORT" line. */
struct Service {
    pid_t pid = -1;
    int output = -1;
    std::string base; /* "http://ADDR:PORT" */

    bool start()
    {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd))
            return false;
        /* A fresh directory for each service, so no test sees another's scores. */
        std::string directory = std::string(cwd) + "/service.XXXXXX";
        if (!mkdtemp(directory.data()))
            return false;
        std::string database = directory + "/lb.sqlite";
        int pipe_fds[2];
        if (pipe(pipe_fds) != 0)
            return false;
        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            dup2(pipe_fds[1], STDOUT_FILENO);
            close(pipe_fds[0]);
            close(pipe_fds[1]);
            execl(NARGOL_BINARY_DIR "/nargol-leaderboard", "nargol-leaderboard", "--port", "0",
                  "--database", database.c_str(), "--insert-rate", "0", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(pipe_fds[1]);
        output = pipe_fds[0];

        std::string text;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (text.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0)
                return false;
            pollfd p = {output, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0)
                return false;
            char buffer[256];
            ssize_t n = read(output, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            text.append(buffer, static_cast<size_t>(n));
        }
        std::string line = text.substr(0, text.find('\n'));
        const std::string prefix = "listening on ";
        if (line.compare(0, prefix.size(), prefix) != 0)
            return false;
        base = "http://" + line.substr(prefix.size());
        return true;
    }

    /* SIGTERM, then the exit status (-1 when it had to be killed). */
    int stop()
    {
        if (pid <= 0)
            return -1;
        kill(pid, SIGTERM);
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                pid = -1;
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid = -1;
        if (output >= 0)
            close(output);
        output = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    ~Service()
    {
        if (pid > 0)
            stop();
    }

    std::string query() const { return base + "/kanet2/leaderboards/query.php"; }
    std::string insert() const { return base + "/kanet2/leaderboards/insert.php"; }
};

struct Upload {
    const char *name;
    uint32_t score;
};

/* Names that need escaping, each with a distinct score. */
const Upload kUploads[] = {
    {"plain", 500},         {"with space", 900},  {"a&b=c", 700},       {"plus+sign", 300},
    {"J\xc3\xb6rg \xc3\x9c", 1000}, {"\xe5\x90\x8d\xe5\x89\x8d", 100}, {"100%", 800},
    {"?#/;", 200},          {"  lead", 650},      {"trail  ", 50},      {"~-._", 400},
    {"x", 4000000000u},
};

TEST(KanetService, UploadedScoresComeBackInOrder)
{
    Service service;
    ASSERT_TRUE(service.start()) << "the service did not start or did not say where it listens";

    for (const Upload &u : kUploads)
        ASSERT_TRUE(kanet_upload_score(service.insert().c_str(), "nargol", "1.1", "Story", "0", u.name,
                                       u.score, nullptr))
            << u.name;
    /* One upload in another mode, with an extra text. */
    ASSERT_TRUE(kanet_upload_score(service.insert().c_str(), "nargol", "1.1", "Eternal", "0", "solo", 42,
                                   "wave 3 & more"));

    /* Every upload was stored: the sorted scores come back, highest first,
     * each with its name exactly. */
    std::vector<Upload> sorted(std::begin(kUploads), std::end(kUploads));
    std::sort(sorted.begin(), sorted.end(), [](const Upload &a, const Upload &b) { return a.score > b.score; });

    KANET_LEADERBOARD *board =
        kanet_get_leaderboard(service.query().c_str(), "nargol", "1.1", "Story", "0", 10, false);
    ASSERT_NE(board, nullptr);
    ASSERT_EQ(board->entries, 10);
    for (int i = 0; i < 10; i++) {
        EXPECT_STREQ(board->entry[i]->name, sorted[i].name) << "row " << i;
        /* Scores above the int range are clamped by the client. */
        int32_t expected = sorted[i].score > INT32_MAX ? INT32_MAX : static_cast<int32_t>(sorted[i].score);
        EXPECT_EQ(board->entry[i]->score, expected) << "row " << i;
    }
    kanet_destroy_leaderboard(board);

    /* Lowest first, and a limit below ten. */
    board = kanet_get_leaderboard(service.query().c_str(), "nargol", "1.1", "Story", "0", 3, true);
    ASSERT_NE(board, nullptr);
    ASSERT_EQ(board->entries, 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_STREQ(board->entry[i]->name, sorted[sorted.size() - 1 - i].name) << "row " << i;
        EXPECT_EQ(board->entry[i]->score, static_cast<int32_t>(sorted[sorted.size() - 1 - i].score));
    }
    kanet_destroy_leaderboard(board);

    /* A limit above the board's size gives every row once. */
    board = kanet_get_leaderboard(service.query().c_str(), "nargol", "1.1", "Story", "0", 50, false);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->entries, static_cast<int>(std::size(kUploads)));
    kanet_destroy_leaderboard(board);

    /* Modes are separate boards, and the extra text survives. */
    board = kanet_get_leaderboard(service.query().c_str(), "nargol", "1.1", "Eternal", "0", 10, false);
    ASSERT_NE(board, nullptr);
    ASSERT_EQ(board->entries, 1);
    EXPECT_STREQ(board->entry[0]->name, "solo");
    EXPECT_EQ(board->entry[0]->score, 42);
    EXPECT_STREQ(board->entry[0]->extra, "wave 3 & more");
    kanet_destroy_leaderboard(board);

    /* An unknown board: the service refuses the upload with its message,
     * nothing is stored, and its query is refused rather than passed off as
     * an empty board. */
    KANET_RESULT result;
    EXPECT_EQ(kanet_send_score(service.insert().c_str(), "nargol", "1.1", "Nowhere", "0", "p", 1,
                               nullptr, &result),
              KANET_REFUSED);
    EXPECT_NE(result.message[0], '\0');
    board = kanet_fetch_leaderboard(service.query().c_str(), "nargol", "1.1", "Nowhere", "0", 10,
                                    false, &result);
    EXPECT_EQ(board, nullptr);
    EXPECT_EQ(result.outcome, KANET_REFUSED);

    EXPECT_EQ(service.stop(), 0);
}

TEST(KanetService, RepliesAreStatusOrData)
{
    Service service;
    ASSERT_TRUE(service.start());

    struct {
        const char *path;
        std::vector<std::pair<const char *, const char *>> arguments;
        const char *starts; /* status replies: the header's beginning; null: a data reply */
    } cases[] = {
        {"/kanet2/leaderboards/insert.php",
         {{"game", "nargol"}, {"version", "1.1"}, {"mode", "Story-Easy"}, {"option", "0"},
          {"name", "a b&c=d"}, {"score", "17"}},
         "ack"},
        {"/kanet2/leaderboards/insert.php",
         {{"game", "nargol"}, {"version", "1.1"}, {"mode", "Story-Easy"}, {"option", "0"},
          {"name", "p"}, {"score", "-1"}},
         "Error"},
        {"/kanet2/leaderboards/insert.php",
         {{"game", "nargol"}, {"version", "1.1"}, {"mode", "Story-Easy"}, {"option", "0"},
          {"name", "line\r\nbreak"}, {"score", "1"}},
         "Error"},
        {"/kanet2/leaderboards/query.php",
         {{"game", "nargol"}, {"version", "1.1"}, {"mode", "Story-Easy"}, {"option", "0"}, {"limit", "10"}},
         nullptr},
    };
    for (const auto &c : cases) {
        KANET_ARGUMENTS *arguments = kanet_create_arguments();
        ASSERT_NE(arguments, nullptr);
        for (const auto &a : c.arguments)
            ASSERT_TRUE(kanet_add_argument(arguments, a.first, a.second));
        /* Refusals come with a 4xx status: the text is read whatever the
         * status, as the service's own words. */
        long status = 0;
        char *text = kanet_request((service.base + c.path).c_str(), arguments, &status);
        kanet_destroy_arguments(arguments);
        ASSERT_NE(text, nullptr) << c.path;
        EXPECT_EQ(status >= 200 && status < 300, !c.starts || strncmp(c.starts, "ack", 3) == 0)
            << c.path << " " << status;
        KANET_DATA *data = kanet_get_data_from_string(text);
        free(text);
        ASSERT_NE(data, nullptr) << c.path;
        if (c.starts) {
            EXPECT_EQ(std::strncmp(data->header, c.starts, std::strlen(c.starts)), 0) << data->header;
            EXPECT_EQ(data->entries, 0);
        } else {
            /* Only the first insert was stored, with its name as sent. */
            ASSERT_EQ(data->entries, 1);
            EXPECT_STREQ(kanet_get_data_entry_field(data, 0, "name"), "a b&c=d");
            EXPECT_STREQ(kanet_get_data_entry_field(data, 0, "score"), "17");
            EXPECT_STREQ(kanet_get_data_entry_field(data, 0, "extra"), "");
        }
        kanet_destroy_data(data);
    }
    EXPECT_EQ(service.stop(), 0);
}

} // namespace
