/*
 * test_run_upload.cpp -- a finished game's score going up with its
 * recording: a game played to its end while the service is busy (503) is
 * kept with its recording, sent on the next start to the real service
 * (which verifies it with the real verifier at the game's own score) and
 * only once; an older service that does not know runs (405) gets the score
 * alone, said once on standard error, and is not asked for runs again; the
 * queue file keeps only the newest recordings; the client reads a run's
 * reply only when it names its row.
 */
#include "support/bots.h"
#include "support/game_fixture.h"
#include "support/kaf_test.h"
#include "support/service_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Plays whole games and fills queue files by hand, then checks what the client sends to local HTTP
// servers and what it leaves in its queue. Uploads happen on a background worker, so a test waits
// for it to become idle before it looks at requests, queue or run files. The Stub plays a service
// with chosen replies on a thread of its own; the first test then puts the real service on the
// same port. leaderboard_finish and leaderboard_prepare stand for quitting and starting the game.
// The last two tests need no game and call the queue and the reply parser directly.
bool worker_done(void)
{
    return game_fixture_poll_until([] { return leaderboard_worker_idle(); });
}

std::string queue_file(void)
{
    char path[SCORE_QUEUE_PATH_SIZE];
    return score_queue_path(path, sizeof path) ? path : "";
}

// A failed load gives a count of -1, so it cannot pass for an empty queue in the checks that
// expect 0.
SCORE_QUEUE load_queue(void)
{
    SCORE_QUEUE queue;
    if (!score_queue_load(queue_file().c_str(), &queue))
        queue.count = -1;
    return queue;
}

// The path is filled in only if score_queue_run_path succeeds, so that call must come before stat.
// The 64 extra bytes leave room for what a run's file name adds to the queue's path.
bool run_file_exists(const char *id)
{
    char path[SCORE_QUEUE_PATH_SIZE + 64];
    struct stat info;
    return score_queue_run_path(queue_file().c_str(), id, path, sizeof path) &&
           stat(path, &info) == 0;
}

/* A loopback HTTP stub: every request is read whole (head and declared
 * body) and answered by `answer` from its method and target. */
struct Stub {
    struct Reply {
        std::string status; /* "405 Method Not Allowed" */
        // Pasted into the head as it stands, so each line has to bring its own line end.
        std::string headers; /* extra "Name: value\r\n" lines */
        std::string body;
    };
    // Called on the stub's thread, so it is set before start() and not changed afterwards.
    std::function<Reply(const std::string &method, const std::string &target)> answer;
    int listener = -1;
    int port = 0;
    // Set by the test's thread and read by the stub's, hence atomic.
    std::atomic<bool> quit{false};
    std::thread thread;
    // Guards seen, which the stub's thread appends to while a test may be reading it.
    std::mutex lock;
    std::vector<std::string> seen; /* "METHOD TARGET BODY-BYTES" per request */

    // With port 0 the system picks a free port, and getsockname reads back which one, so tests
    // running side by side do not collide. The port is stored before the thread starts.
    bool start(int wanted_port = 0)
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(wanted_port));
        socklen_t size = sizeof address;
        if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(listener, 16) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return false;
        port = ntohs(address.sin_port);
        thread = std::thread([this] { serve(); });
        return true;
    }

    // Serves one connection at a time. Waiting in poll for at most 50 ms, rather than blocking in
    // accept, lets the loop notice quit; otherwise the join in stop() could wait forever.
    void serve()
    {
        while (!quit.load()) {
            pollfd p = {listener, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            int client = accept(listener, nullptr, nullptr);
            if (client < 0)
                continue;
            handle(client);
            close(client);
        }
    }

    // Collects bytes until the head and the declared body are complete, notes the request, then
    // answers it. A client that closes early, or never finishes its head, gets no answer and
    // leaves no entry in seen.
    void handle(int client)
    {
        std::string text;
        size_t head_end = std::string::npos;
        size_t length = 0;
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < limit && !quit.load()) {
            if (head_end == std::string::npos) {
                // Searches all the text so far, so a blank line split between two reads is still
                // found.
                head_end = text.find("\r\n\r\n");
                if (head_end != std::string::npos) {
                    // Header names may come in any case, so the search runs on a lower-case copy.
                    // The text itself stays as it was, because the target is taken from it later.
                    std::string head = text.substr(0, head_end);
                    for (char &c : head)
                        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
                    size_t at = head.find("content-length:");
                    // 15 is the length of "content-length:"; stoul skips the space after it and
                    // stops at the line's end. Without the header, as in a plain GET, the length
                    // stays 0.
                    if (at != std::string::npos)
                        length = std::stoul(head.substr(at + 15));
                }
            }
            // The 4 counts the blank line's "\r\n\r\n": a head of 100 bytes with a body of 42 is
            // complete at 146 bytes.
            if (head_end != std::string::npos && text.size() >= head_end + 4 + length)
                break;
            pollfd p = {client, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buffer[65536];
            ssize_t n = read(client, buffer, sizeof buffer);
            if (n <= 0)
                return;
            text.append(buffer, static_cast<size_t>(n));
        }
        if (head_end == std::string::npos)
            return;
        // From "POST /api/runs?a=1 HTTP/1.1" this takes the method "POST" and the target
        // "/api/runs?a=1".
        std::string line = text.substr(0, text.find("\r\n"));
        std::string method = line.substr(0, line.find(' '));
        std::string target = line.substr(method.size() + 1);
        target = target.substr(0, target.find(' '));
        {
            std::lock_guard<std::mutex> guard(lock);
            // Noted before the reply goes out, so once the client has its answer the request is
            // sure to be in the list.
            seen.push_back(method + " " + target + " " + std::to_string(length));
        }
        Reply reply = answer(method, target);
        std::string out = "HTTP/1.1 " + reply.status + "\r\nContent-Length: " +
                          std::to_string(reply.body.size()) + "\r\n" + reply.headers +
                          "Connection: close\r\n\r\n" + reply.body;
        ssize_t sent = write(client, out.data(), out.size());
        (void)sent;
    }

    // Hands out a copy made under the lock, so a test can go through it while the stub goes on
    // serving.
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> guard(lock);
        return seen;
    }

    // The thread is joined before the listener is closed, so it never polls a closed descriptor. A
    // second call finds nothing left to do, which matters because the destructor calls this again
    // after an explicit stop.
    void stop()
    {
        quit.store(true);
        if (thread.joinable())
            thread.join();
        if (listener >= 0)
            close(listener);
        listener = -1;
    }

    // A std::thread destroyed while still joinable ends the whole program, so this also covers
    // tests that leave early through a failed ASSERT.
    ~Stub() { stop(); }
};

bool starts_with(const std::string &text, const std::string &prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Sets up a player whose scores and recordings may both be uploaded. A stub is local to its test's
// body, so it is already gone when TearDown ends the worker, and the worker is ended before the
// game fixture is taken down.
class RunUpload : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(game_fixture_start(false, 7, 7));
        controller_type = CONTROLLER_TYPE_NORMAL;
        upload_scores = true;
        share_recordings = true;
        snprintf(network_id, sizeof network_id, "%s", "Runner");
    }
    void TearDown() override
    {
        leaderboard_finish();
        replay_stop();
        game_fixture_stop();
    }
    // Set by each test after its server has started, because the port is not known earlier.
    void server(const std::string &value)
    {
        al_set_config_value(kaf_config, "Network", "Server", value.c_str());
    }
    /* Plays an Eternal game, standing still and shooting at whatever is
     * nearest, until it is over (the game's own end: its score is uploaded
     * then); the final score. */
    int play_to_game_over(void)
    {
        EXPECT_EQ(game_init(GAME_MODE_ETERNAL), 1);
        // The limit on ticks turns a game that never ends into a failed check instead of a hang.
        for (int t = 0; t < 200000 && shell_state == STATE_GAME; t++) {
            // During playback the input comes from the recording, so the bot keeps its hands off
            // the keys.
            if (replay_mode != REPLAY_PLAYING)
                bot_fire_keys(true);
            game_logic();
        }
        EXPECT_NE(shell_state, STATE_GAME) << "the game never ended";
        EXPECT_EQ(sim.end, SIM_END_GAME_OVER);
        return sim.score;
    }
};

TEST_F(RunUpload, ARunKeptFromABusyServiceIsSentOnTheNextStartOnceAndVerified)
{
    Stub busy;
    busy.answer = [](const std::string &, const std::string &) {
        return Stub::Reply{"503 Service Unavailable", "Retry-After: 60\r\n",
                           "{\"error\":\"too many runs waiting\"}"};
    };
    ASSERT_TRUE(busy.start());
    const int port = busy.port;
    server("http://127.0.0.1:" + std::to_string(port));

    int score = play_to_game_over();
    ASSERT_GT(score, 0) << "a game over without points is not uploaded";
    ASSERT_TRUE(worker_done());
    std::vector<std::string> asked = busy.requests();
    // Exactly one request: after the 503 the client neither tries again at once nor falls back to
    // sending the score alone.
    ASSERT_EQ(asked.size(), 1u);
    // The space after the score matters: it ends the number, so a score of 12 would not match a
    // request with 120.
    EXPECT_TRUE(starts_with(asked[0], "POST /api/runs?game=nargol&version=1.1&mode=Eternal&option=0"
                                      "&name=Runner&score=" + std::to_string(score) + " "))
        << asked[0];
    SCORE_QUEUE queue = load_queue();
    ASSERT_EQ(queue.count, 1);
    EXPECT_TRUE(queue.entry[0].run);
    EXPECT_TRUE(run_file_exists(queue.entry[0].id));
    // Copied now, because the queue loaded later will be empty and the run's file still has to be
    // looked for.
    const std::string id = queue.entry[0].id;
    leaderboard_finish(); /* the game quits */
    busy.stop();

    /* The fixture works in the build folder, which tests running at the
     * same time share: the database and the log go in this process's own
     * HOME. */
    const std::string home = getenv("HOME");
    const std::string log = home + "/service.log";
    pid_t pid = -1;
    // The stub was stopped first to free its port. The Server setting still names that port, so
    // the real service has to listen on the same one.
    int listening = service_process_start(
        {"--port", std::to_string(port), "--database", home + "/board.sqlite", "--insert-rate",
         "0", "--verifier", NARGOL_BINARY_DIR "/nargol-verify"},
        log, "listening on", &pid);
    ASSERT_EQ(listening, port) << service_process_read_log(log);
    /* Two starts: the run goes on the first, and only once. */
    for (int start = 0; start < 2; start++) {
        // Each start makes the worker go through the queue. The first has to empty it; the second
        // would reveal a run that was sent but not removed.
        leaderboard_prepare();
        ASSERT_TRUE(worker_done());
        EXPECT_EQ(load_queue().count, 0);
        leaderboard_finish();
    }
    EXPECT_FALSE(run_file_exists(id.c_str()));
    // The database is new, so the first run accepted gets row 1, and the client must have taken
    // that number from the reply.
    EXPECT_EQ(leaderboard_own_run, 1);

    std::string run;
    // The service accepts a run before judging it, so this polls until the state is no longer
    // pending. An empty answer counts as not yet judged.
    bool judged = game_fixture_poll_until([&] {
        run = service_process_get(port, "/api/runs/1");
        return run.find("\"state\":\"pending\"") == std::string::npos && !run.empty();
    });
    std::string second = service_process_get(port, "/api/runs/2");
    // The service is stopped and reaped before the remaining checks, since a failed ASSERT would
    // leave the test with the process still running.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    ASSERT_TRUE(judged) << run;
    EXPECT_NE(run.find("\"state\":\"verified\""), std::string::npos)
        << run << service_process_read_log(log, 2000);
    EXPECT_NE(run.find("\"score\":" + std::to_string(score) + ","), std::string::npos) << run;
    EXPECT_NE(run.find("\"name\":\"Runner\""), std::string::npos) << run;
    EXPECT_TRUE(starts_with(second, "HTTP/1.1 404")) << "sent twice: " << second;
}

TEST_F(RunUpload, AnOlderServiceGetsTheScoreAloneAndIsToldOnce)
{
    Stub old;
    // Knows only the plain score insert: runs get 405, and anything else unexpected gets 404.
    old.answer = [](const std::string &method, const std::string &target) {
        if (starts_with(target, "/api/runs"))
            return Stub::Reply{"405 Method Not Allowed", "", ""};
        if (method == "GET" && starts_with(target, LEADERBOARD_INSERT_PATH))
            return Stub::Reply{"200 OK", "", "ack"};
        return Stub::Reply{"404 Not Found", "", ""};
    };
    ASSERT_TRUE(old.start());
    server("http://127.0.0.1:" + std::to_string(old.port));

    // Captures both uploads, since the point is that the message appears once over the two
    // together.
    testing::internal::CaptureStderr();
    int score = play_to_game_over();
    ASSERT_TRUE(worker_done());
    /* A second run for the same service: no second try at runs. */
    const uint8_t recording[] = "another";
    // Stands for a second finished game, put straight into the file that the worker reads, with
    // the same server as the first.
    SCORE_QUEUE_ENTRY entry = {};
    snprintf(entry.server, sizeof entry.server, "http://127.0.0.1:%d", old.port);
    entry.mode = GAME_MODE_STORY;
    entry.points = 40;
    snprintf(entry.name, sizeof entry.name, "Runner");
    ASSERT_TRUE(score_queue_add_run(queue_file().c_str(), &entry, recording, sizeof recording));
    // The recording must really have been kept; otherwise the missing second try at runs would
    // prove nothing. The call also fills in entry.id, which the last check uses.
    ASSERT_TRUE(entry.run);
    leaderboard_prepare();
    ASSERT_TRUE(worker_done());
    std::string log = testing::internal::GetCapturedStderr();

    std::vector<std::string> asked = old.requests();
    // The refused run, the first game's score and the second game's score; a fourth request would
    // mean that runs had been tried again.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_TRUE(starts_with(asked[0], "POST /api/runs?")) << asked[0];
    EXPECT_TRUE(starts_with(asked[1], "GET " LEADERBOARD_INSERT_PATH "?")) << asked[1];
    // The plain insert carries the score multiplied by a scale and shifted by an offset, unlike
    // the run request, which carries it as it is.
    EXPECT_NE(asked[1].find("&score=" + std::to_string(score * LEADERBOARD_SCORE_SCALE +
                                                       LEADERBOARD_SCORE_OFFSET)),
              std::string::npos)
        << asked[1];
    EXPECT_TRUE(starts_with(asked[2], "GET " LEADERBOARD_INSERT_PATH "?")) << asked[2];
    EXPECT_NE(asked[2].find("mode=Story&"), std::string::npos) << asked[2];
    size_t said = log.find("does not take recordings");
    EXPECT_NE(said, std::string::npos) << log;
    // Searches on from just behind the first find, so a hit here would be a second message.
    EXPECT_EQ(log.find("does not take recordings", said + 1), std::string::npos) << log;
    EXPECT_EQ(load_queue().count, 0);
    // The recording is deleted even though only the score was taken.
    EXPECT_FALSE(run_file_exists(entry.id));
}

TEST_F(RunUpload, NoRecordingGoesWhenSharingIsOffOrTheGameWasPlayedBack)
{
    Stub board;
    // Accepts runs and plain scores alike, so which of the two arrives is purely the client's
    // choice.
    board.answer = [](const std::string &, const std::string &target) {
        if (starts_with(target, "/api/runs"))
            return Stub::Reply{"201 Created", "", "{\"id\":5,\"state\":\"pending\"}"};
        return Stub::Reply{"200 OK", "", "ack"};
    };
    ASSERT_TRUE(board.start());
    server("http://127.0.0.1:" + std::to_string(board.port));
    const std::string file = std::string(getenv("HOME")) + "/game.rec";

    /* Shared: a run, with the game written to the file asked for as well. */
    ASSERT_TRUE(replay_record_to(file.c_str()));
    int score = play_to_game_over();
    ASSERT_TRUE(worker_done());
    std::vector<std::string> asked = board.requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(starts_with(asked[0], "POST /api/runs?")) << asked[0];
    // The 5 comes from the stub's reply.
    EXPECT_EQ(leaderboard_own_run, 5);
    struct stat info;
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The last word of a noted request is its body's size, which must equal the size of the file
    // recorded alongside.
    EXPECT_EQ(asked[0].substr(asked[0].rfind(' ') + 1), std::to_string(info.st_size))
        << "the run's body is the game's recording";

    /* Not shared: the score alone. */
    share_recordings = false;
    play_to_game_over();
    ASSERT_TRUE(worker_done());
    asked = board.requests();
    // The stub's list keeps growing through the test: one run, then one score, and still two after
    // the playback.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_TRUE(starts_with(asked[1], "GET " LEADERBOARD_INSERT_PATH "?")) << asked[1];

    /* Played back: nothing at all. */
    share_recordings = true;
    char error[128] = "";
    ASSERT_TRUE(replay_play_from(file.c_str(), error, sizeof error)) << error;
    // The same score shows that the recording really was played to its end, so the lack of a third
    // request is not due to a game cut short.
    EXPECT_EQ(play_to_game_over(), score);
    ASSERT_TRUE(worker_done());
    EXPECT_EQ(board.requests().size(), 2u);
    EXPECT_EQ(load_queue().count, 0);
}

TEST(RunQueue, OnlyTheNewestRunsKeepTheirRecordings)
{
    const std::string path = std::string(getenv("HOME")) + "/q/unsent-scores";
    const uint8_t recording[] = {1, 2, 3, 4};
    std::vector<std::string> ids;
    // Adds two runs more than may keep their recordings. The points count up with i, but what
    // decides is the order of adding.
    for (int i = 0; i < SCORE_QUEUE_RUNS + 2; i++) {
        SCORE_QUEUE_ENTRY entry = {};
        snprintf(entry.server, sizeof entry.server, "local");
        entry.points = i;
        ASSERT_TRUE(score_queue_add_run(path.c_str(), &entry, recording, sizeof recording));
        ids.push_back(entry.id);
    }
    /* One without a recording, and one too large to keep: scores alone. */
    SCORE_QUEUE_ENTRY plain = {};
    snprintf(plain.server, sizeof plain.server, "local");
    // A run without a usable recording is still a success: the score is queued and only the run
    // flag stays false.
    ASSERT_TRUE(score_queue_add_run(path.c_str(), &plain, nullptr, 0));
    std::vector<uint8_t> huge(SCORE_QUEUE_RUN_MAX + 1, 7);
    SCORE_QUEUE_ENTRY large = {};
    snprintf(large.server, sizeof large.server, "local");
    ASSERT_TRUE(score_queue_add_run(path.c_str(), &large, huge.data(), huge.size()));
    EXPECT_FALSE(plain.run);
    EXPECT_FALSE(large.run);

    SCORE_QUEUE queue;
    ASSERT_TRUE(score_queue_load(path.c_str(), &queue));
    // The SCORE_QUEUE_RUNS + 2 runs from the loop plus the two scores alone: losing a recording
    // does not cost an entry its place.
    ASSERT_EQ(queue.count, SCORE_QUEUE_RUNS + 4);
    for (int i = 0; i < SCORE_QUEUE_RUNS + 2; i++) {
        SCORE_QUEUE_ENTRY &e = queue.entry[i];
        // Entries 0 and 1 are the oldest and lose their recordings, which leaves exactly
        // SCORE_QUEUE_RUNS. The two scores alone, added later, push out no further ones.
        bool kept = i >= 2;
        EXPECT_EQ(e.run, kept) << i;
        char run_path[SCORE_QUEUE_PATH_SIZE + 64];
        ASSERT_TRUE(score_queue_run_path(path.c_str(), ids[i].c_str(), run_path, sizeof run_path));
        struct stat info;
        EXPECT_EQ(stat(run_path, &info) == 0, kept) << i;
        if (kept) {
            // Only the player's own account may read or write a kept recording.
            EXPECT_EQ(info.st_mode & 0777, 0600u);
            uint8_t *data = nullptr;
            size_t size = 0;
            // The bytes are allocated for the caller, who releases them with free.
            ASSERT_TRUE(score_queue_read_run(path.c_str(), e.id, &data, &size));
            EXPECT_EQ(std::vector<uint8_t>(data, data + size),
                      std::vector<uint8_t>(recording, recording + sizeof recording));
            free(data);
        }
    }
    /* Removing an entry takes its recording with it. */
    ASSERT_TRUE(score_queue_remove(path.c_str(), ids.back().c_str()));
    // The loop above read this same run successfully, so a failure now comes from the removal; the
    // pointer must then still be null.
    uint8_t *data = nullptr;
    size_t size = 0;
    EXPECT_FALSE(score_queue_read_run(path.c_str(), ids.back().c_str(), &data, &size));
    EXPECT_EQ(data, nullptr);
}

TEST(KanetRun, OnlyAReplyThatNamesItsRowSettlesARun)
{
    // The rows cover the limits of a reply. 9007199254740993 is 2^53 + 1, which a double cannot
    // hold, so the id must be read as an integer. A long state is cut to 31 characters and still
    // accepted. An id of 0, a negative one or one beyond 64 bits is refused, as is a reply without
    // a state or one that breaks off.
    struct Case {
        const char *text;
        bool ok;
        int64_t id;
        const char *state;
    } cases[] = {
        {"{\"id\":17,\"state\":\"pending\"}", true, 17, "pending"},
        {"{ \"state\" : \"verified\", \"id\" : 9007199254740993 }", true, 9007199254740993ll,
         "verified"},
        {"{\"id\":3,\"state\":\"a very long state that does not fit in the record\"}", true, 3,
         "a very long state that does not"},
        {"{\"id\":0,\"state\":\"pending\"}", false, 0, ""},
        {"{\"id\":-4,\"state\":\"pending\"}", false, 0, ""},
        {"{\"id\":99999999999999999999,\"state\":\"pending\"}", false, 0, ""},
        {"{\"id\":5}", false, 0, ""},
        {"{\"id\":5,\"state\":\"pend", false, 0, ""},
        {"{\"error\":\"too many runs waiting\"}", false, 0, ""},
        {"ack", false, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Filled beforehand so that a refused reply can be seen to leave both fields as they were.
        KANET_RUN run = {42, "untouched"};
        EXPECT_EQ(kanet_parse_run_reply(c.text, &run), c.ok);
        EXPECT_EQ(run.id, c.ok ? c.id : 42);
        EXPECT_STREQ(run.state, c.ok ? c.state : "untouched");
    }
    /* A recording over the service's limit is refused without a request. */
    std::vector<uint8_t> huge(KANET_MAX_POST + 1, 0);
    KANET_RESULT result;
    EXPECT_EQ(kanet_send_run("http://127.0.0.1:9/api/runs", "nargol", "1.1", "Story", "0", "A", 1,
                             huge.data(), huge.size(), nullptr, &result),
              KANET_REFUSED);
    // The client sets this status itself: 413 is HTTP's code for a body that is too large, and the
    // recording is one byte over the limit.
    EXPECT_EQ(result.http_status, 413);
}

} // namespace
