/*
 * test_leaderboard_screen.cpp -- the game's side of the leaderboards: the
 * score encoding (no value wraps), the "Network"/"Server" setting (the
 * local board (the service the game runs itself), http and https
 * addresses, everything else refused with one message per run), names
 * shortened to fit before the score column, a finished game's score sent
 * to the project's own service and read back on the right board; the file
 * of unsent scores (kept across a restart, bounded, a torn or garbage file
 * read safely); what the worker does with each kind of answer (stored,
 * busy, refused, no answer), each score sent once; the game going on while
 * a server accepts and never answers; and a kept score sent on the next
 * start.
 */
#include "game/nargol.h"
#include "support/game_fixture.h"
#include "support/http_fixture.h"
#include "support/kaf_test.h"
#include "support/screens_fixtures.h"
#include "support/service_process.h"

#include <gtest/gtest.h>

#include <allegro5/allegro_ttf.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace {

/* The board of game_mode, fetched through the worker as the screen does. */
bool fetch_board(void)
{
    // Starts the fetch and waits for it to end either way. True means only that the status left
    // LEADERBOARD_WAITING, so a failed fetch also returns true; callers look at leaderboard
    // itself, which is null after a failure.
    download_leaderboard();
    return game_fixture_poll_until([] { return leaderboard_status != LEADERBOARD_WAITING; });
}

/* Every sent score has left the worker. */
bool worker_done(void)
{
    // Idle does not mean delivered: a score the server did not take leaves the worker too and
    // stays in the queue file, so tests pair this with queued().
    return game_fixture_poll_until([] { return leaderboard_worker_idle(); });
}

std::string queue_file(void)
{
    // An empty string stands for "no path", which the queue file test rules out before it uses the
    // result.
    char path[SCORE_QUEUE_PATH_SIZE];
    return score_queue_path(path, sizeof path) ? path : "";
}

// Counts the scores in the file on disk, not in the worker's memory. A failed load gives -1, so a
// test that expects 0 cannot pass on a file that was not read.
int queued(void)
{
    SCORE_QUEUE *queue = new SCORE_QUEUE;
    int count = score_queue_load(queue_file().c_str(), queue) ? queue->count : -1;
    delete queue;
    return count;
}

// Gives each test a running KAF without a display, uploads switched on and an empty title notice.
// The globals the tests share (network_id, game_mode, shell_state) are not reset here, so a test
// sets those it depends on.
class Leaderboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failure here skips the test body, but googletest still calls TearDown.
        ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY));
        upload_scores = true;
        title_notice_text[0] = '\0';
    }
    void TearDown() override
    {
        // The worker ends first, while the local service it may still be talking to is running;
        // only then is the service stopped.
        leaderboard_finish();
        local_board_stop();
    }
    // Null removes the key, which is a different case from an empty value; ServerSetting covers
    // both. Call it before submitting, because a kept score belongs to the server that was set at
    // that time.
    void server(const char *value)
    {
        if (value)
            al_set_config_value(kaf_config, "Network", "Server", value);
        else
            al_remove_config_key(kaf_config, "Network", "Server");
    }
};

TEST_F(Leaderboard, ScoresEncodeBelowTwoToThe31AndNeverWrap)
{
    // The encoding under test is points * M + A. Zero points therefore give A and one point gives
    // M + A, which leaves the values below A free to be recognised as foreign rows.
    const uint32_t M = LEADERBOARD_SCORE_SCALE, A = LEADERBOARD_SCORE_OFFSET;
    const int max = static_cast<int>(LEADERBOARD_MAX_SCORE);
    struct Case {
        int points;
        bool encodes;
        uint32_t encoded;
    } cases[] = {
        {0, true, A},
        {1, true, M + A},
        {123456, true, 123456u * M + A},
        {max, true, static_cast<uint32_t>(max) * M + A},
        {max + 1, false, 0},
        {INT_MAX, false, 0},
        {-1, false, 0},
        {INT_MIN, false, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.points);
        // A start value other than the expected one exposes a call that returns true without
        // writing its result. After a refusal the output is not looked at.
        uint32_t encoded = 99;
        ASSERT_EQ(leaderboard_encode_score(c.points, &encoded), c.encodes);
        if (!c.encodes)
            continue;
        EXPECT_EQ(encoded, c.encoded);
        // The client holds scores as int32_t and clamps larger ones to INT32_MAX, so an encoded
        // value with the top bit set could not be decoded again. This check also makes the cast
        // below lossless.
        EXPECT_LT(encoded, 0x80000000u);
        EXPECT_EQ(leaderboard_decode_score(static_cast<int32_t>(encoded)),
                  static_cast<uint32_t>(c.points));
    }
    /* Rows the game did not send read as 0, not as a wrapped huge number. */
    EXPECT_EQ(leaderboard_decode_score(-1), 0u);
    // A - 1 is one below the encoding of zero points; a plain unsigned subtraction of the offset
    // would wrap here.
    EXPECT_EQ(leaderboard_decode_score(static_cast<int32_t>(A) - 1), 0u);
    /* A score that cannot be encoded is not sent at all. */
    server("http://127.0.0.1:9");
    testing::internal::CaptureStderr();
    // The address set above is a usable one, so the score itself must be the reason for the
    // message. max + 1 is the first value past the limit.
    leaderboard_submit_score(GAME_MODE_STORY, max + 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not sent"), std::string::npos);
    // The score is turned down before it reaches the file; otherwise it would wait there with no
    // way of ever being encoded.
    EXPECT_EQ(queued(), 0);
}

TEST_F(Leaderboard, ServerSetting)
{
    // Each row checks two functions: usable and base belong to leaderboard_base_address, host to
    // leaderboard_server_host. Missing, empty and "local" have no base address either, yet they
    // name localhost. A usable address loses its trailing slash, gets a lower-case scheme and
    // keeps the case of its host; the host drops the port but keeps IPv6 brackets. An unusable
    // setting is shown as written, except that a control byte becomes "?".
    struct Case {
        const char *setting; /* null: missing */
        bool usable;
        const char *base;
        const char *host;
    } cases[] = {
        {nullptr, false, "", "localhost"},
        {"", false, "", "localhost"},
        {"local", false, "", "localhost"},
        {"http://scores.example.org", true, "http://scores.example.org", "scores.example.org"},
        {"https://scores.example.org:8443/", true, "https://scores.example.org:8443",
         "scores.example.org"},
        {"HTTP://Example.ORG", true, "http://Example.ORG", "Example.ORG"},
        {"http://127.0.0.1:8080", true, "http://127.0.0.1:8080", "127.0.0.1"},
        {"http://[::1]:8080", true, "http://[::1]:8080", "[::1]"},
        {"ftp://example.org", false, "", "ftp://example.org"},
        {"example.org", false, "", "example.org"},
        {"http://", false, "", "http://"},
        {"http://example.org/scores", false, "", "http://example.org/scores"},
        {"http://example.org:0", false, "", "http://example.org:0"},
        {"http://example.org:65536", false, "", "http://example.org:65536"},
        {"http://example.org:", false, "", "http://example.org:"},
        {"http://user@example.org", false, "", "http://user@example.org"},
        {"http://exa mple.org", false, "", "http://exa mple.org"},
        {"http://[::1", false, "", "http://[::1"},
        {"http://example.org?x=1", false, "", "http://example.org?x=1"},
        {"http://ex\x01" "ample", false, "", "http://ex?ample"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(missing)");
        server(c.setting);
        // The filler makes a call that returns true but writes nothing fail the comparison below.
        // For unusable settings the buffer is not compared.
        char base[LEADERBOARD_ADDRESS_SIZE] = "unchanged";
        testing::internal::CaptureStderr();
        EXPECT_EQ(leaderboard_base_address(base, sizeof base), c.usable);
        testing::internal::GetCapturedStderr();
        if (c.usable) {
            EXPECT_STREQ(base, c.base);
        }
        char host[256];
        // Asked for unusable settings too, as the host text must be fit to show whether or not
        // there is an address to connect to.
        leaderboard_server_host(host, sizeof host);
        EXPECT_STREQ(host, c.host);
    }
}

TEST_F(Leaderboard, AnUnusableServerIsReportedOncePerRun)
{
    // The four calls below (two downloads, a submit and an open) each need the address, so each
    // has a chance to repeat the message.
    server("gopher://example.org");
    testing::internal::CaptureStderr();
    game_mode = GAME_MODE_STORY;
    download_leaderboard();
    leaderboard_submit_score(GAME_MODE_STORY, 100);
    // Set by hand so that the check further down shows leaderboard_open left the state alone,
    // rather than finding what an earlier test left behind.
    shell_state = STATE_TITLE;
    EXPECT_FALSE(leaderboard_open(GAME_MODE_STORY, 100)) << "no address: the caller stays";
    download_leaderboard();
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(shell_state, STATE_TITLE);
    EXPECT_EQ(leaderboard, nullptr);
    EXPECT_EQ(leaderboard_status, LEADERBOARD_FAILED);
    // Unlike a score for a server that cannot be reached, one without a usable address is not
    // kept: there is nowhere to send it later.
    EXPECT_EQ(queued(), 0);
    EXPECT_NE(out.find("gopher://example.org"), std::string::npos) << out;
    // The first newline must be the last character. Empty output would also satisfy this, since
    // npos equals size() - 1 once that wraps, so the search for the address above has to stay.
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
}

TEST_F(Leaderboard, TheLocalBoardIsTheDefault)
{
    // Points the game at the service from the build directory, which the worker needs for the
    // local board.
    snprintf(local_board_service, sizeof local_board_service, "%s",
             NARGOL_BINARY_DIR "/nargol-leaderboard");
    server(nullptr);
    snprintf(network_id, sizeof network_id, "%s", "Ann");
    leaderboard_submit_score(GAME_MODE_STORY, 300);
    // Nothing waits for the upload before the screen opens, so this also requires the worker to
    // send the score before it fetches the board; in the other order the row would be missing.
    ASSERT_TRUE(leaderboard_open(GAME_MODE_STORY, 300));
    ASSERT_TRUE(game_fixture_poll_until([] { return leaderboard_status != LEADERBOARD_WAITING; }));
    ASSERT_NE(leaderboard, nullptr) << leaderboard_problem;
    ASSERT_EQ(leaderboard->entries, 1);
    EXPECT_STREQ(leaderboard->entry[0]->name, "Ann");
    EXPECT_EQ(leaderboard_decode_score(leaderboard->entry[0]->score), 300u);
    EXPECT_EQ(leaderboard_own_row, 0) << "the player's own row is marked";
    EXPECT_EQ(queued(), 0) << "stored, so no longer kept";
}

TEST_F(Leaderboard, NoLocalServiceOrARefusingServerShowWhyAndKeepTheScore)
{
    snprintf(local_board_service, sizeof local_board_service, "%s", "/nonexistent/service");
    HTTP_FIXTURE *refuse = http_fixture_start(HTTP_FIXTURE_REFUSE);
    ASSERT_NE(refuse, nullptr);
    // Held in a named string because the loop below keeps only its c_str() pointer.
    const std::string refusing = http_fixture_url(refuse, "");
    testing::internal::CaptureStderr();
    // Both passes write to the same queue file and neither score is delivered, so the count goes
    // 1, then 2. The first entry is for the local board, the second for the refusing server.
    int kept = 0;
    for (const char *setting : {"local", refusing.c_str()}) {
        SCOPED_TRACE(setting);
        server(setting);
        // Cleared for each pass, or the notice of the first would satisfy the check in the second.
        title_notice_text[0] = '\0';
        leaderboard_submit_score(GAME_MODE_STORY, 100);
        ASSERT_TRUE(leaderboard_open(GAME_MODE_STORY, 100));
        EXPECT_EQ(shell_state, STATE_LEADERBOARD) << "the screen shows at once";
        ASSERT_TRUE(game_fixture_poll_until([] { return leaderboard_status != LEADERBOARD_WAITING; }));
        // The status settles when the fetch does; waiting for the worker as well makes sure it has
        // finished with the queue before the file is counted.
        ASSERT_TRUE(worker_done());
        EXPECT_EQ(leaderboard, nullptr);
        EXPECT_EQ(leaderboard_status, LEADERBOARD_FAILED);
        EXPECT_STREQ(leaderboard_problem, LEADERBOARD_UNREACHABLE);
        EXPECT_STREQ(title_notice_text,
                     "Could not reach the leaderboard: your score is kept and will be sent next "
                     "time");
        EXPECT_EQ(queued(), ++kept);
    }
    testing::internal::GetCapturedStderr();
    http_fixture_stop(refuse);
}

TEST_F(Leaderboard, RequestsCarryTheGamesValues)
{
    // "ack" is a full answer to an upload but cannot be read as a board, so one fixed body serves
    // both requests: the score counts as stored and the fetch ends as failed.
    HTTP_FIXTURE *fixture = http_fixture_start(HTTP_FIXTURE_ANSWER, "ack");
    ASSERT_NE(fixture, nullptr);
    server(http_fixture_url(fixture, "").c_str());
    snprintf(network_id, sizeof network_id, "%s", "Ann B");
    leaderboard_submit_score(GAME_MODE_STORY_EASY, 40);
    game_mode = GAME_MODE_ETERNAL;
    ASSERT_TRUE(fetch_board());
    ASSERT_TRUE(worker_done());
    EXPECT_EQ(leaderboard, nullptr) << "\"ack\" is no board";
    std::vector<std::string> requests = http_fixture_requests(fixture);
    for (const std::string &head : http_fixture_heads(fixture))
        EXPECT_EQ(head.find(LOCAL_BOARD_KEY_HEADER), std::string::npos)
            << "the local board's key never goes to another server";
    // The exact count shows that nothing was repeated, and the indexes below rely on it. The
    // upload comes first because it was handed to the worker first.
    ASSERT_EQ(requests.size(), 2u);
    char score[32];
    snprintf(score, sizeof score, "%u", 40 * LEADERBOARD_SCORE_SCALE + LEADERBOARD_SCORE_OFFSET);
    // The whole request line is compared, so the order of the arguments counts as well. The space
    // in "Ann B" has to arrive as %20.
    EXPECT_EQ(requests[0], std::string("GET /kanet2/leaderboards/insert.php?game=nargol&version=1.1"
                                       "&mode=Story-Easy&option=0&name=Ann%20B&score=") +
                               score + " HTTP/1.1");
    EXPECT_EQ(requests[1], "GET /kanet2/leaderboards/query.php?game=nargol&version=1.1"
                           "&mode=Eternal&option=0&limit=10&fields=runs HTTP/1.1");
    http_fixture_stop(fixture);
}

TEST_F(Leaderboard, AFinishedGamesScoreComesBackOnItsBoard)
{
    SCREENS_SERVICE service;
    ASSERT_TRUE(service.start());
    server(service.base.c_str());
    snprintf(network_id, sizeof network_id, "%s", "J\xc3\xb6rg & Co=1");
    leaderboard_submit_score(GAME_MODE_ETERNAL, 2500);
    // The name changes while the first upload may still be waiting in the worker. The score must
    // have taken its name when it was submitted, or both rows would read "Second".
    snprintf(network_id, sizeof network_id, "%s", "Second");
    leaderboard_submit_score(GAME_MODE_ETERNAL, 900);

    game_mode = GAME_MODE_ETERNAL;
    // No wait for the uploads is needed before this: both were submitted earlier, and the fetch
    // has to see them.
    ASSERT_TRUE(fetch_board());
    ASSERT_NE(leaderboard, nullptr);
    ASSERT_EQ(leaderboard->entries, 2);
    EXPECT_STREQ(leaderboard->entry[0]->name, "J\xc3\xb6rg & Co=1");
    EXPECT_EQ(leaderboard_decode_score(leaderboard->entry[0]->score), 2500u);
    EXPECT_STREQ(leaderboard->entry[1]->name, "Second");
    EXPECT_EQ(leaderboard_decode_score(leaderboard->entry[1]->score), 900u);

    game_mode = GAME_MODE_STORY;
    ASSERT_TRUE(fetch_board());
    ASSERT_NE(leaderboard, nullptr);
    // A known board without scores is a board with zero entries, while a failed fetch leaves a
    // null pointer.
    EXPECT_EQ(leaderboard->entries, 0);
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(service.stop(), 0);
}

TEST_F(Leaderboard, LongNamesEndWithAnEllipsisBeforeTheScore)
{
    // The font is opened by a path relative to the working directory, so the data has to be linked
    // there first.
    ASSERT_TRUE(screens_link_data());
    ALLEGRO_FONT *f = al_load_ttf_font("data/fonts/isle_of_the_dead.ttf", 24, 0);
    ASSERT_NE(f, nullptr);
    // room is the width in pixels before the score column. The rows cover names that fit, an empty
    // name, a long ASCII one, one of two- and three-byte characters, and a room too small for any
    // text.
    struct Case {
        const char *name;
        float room;
        bool shortened;
    } cases[] = {
        {"Ann", 200, false},
        {"", 200, false},
        {"Wolfeschlegelsteinhausenbergerdorff the Elder", 200, true},
        {"\xe5\x90\x8d\xe5\x89\x8d\xe5\x90\x8d\xe5\x89\x8d\xe5\x90\x8d\xe5\x89\x8d\xe5\x90\x8d"
         "\xe5\x89\x8d\xe5\x90\x8d\xe5\x89\x8d\xc3\xb6\xc3\xb6\xc3\xb6\xc3\xb6\xc3\xb6\xc3\xb6",
         60, true},
        {"Anyone", 1, true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        char out[KANET_TEXT_SIZE + 8];
        leaderboard_fit_name(f, c.name, c.room, out, sizeof out);
        std::string shown = out;
        if (!c.shortened) {
            // A name that fits is unchanged apart from one leading space, so "Ann" gives " Ann"
            // and the empty name gives a single space.
            EXPECT_EQ(shown, std::string(" ") + c.name);
            continue;
        }
        // Either three dots or the single ellipsis character will do. Both take three bytes, hence
        // the same size() - 3; the length check keeps that from wrapping.
        EXPECT_TRUE(shown.size() >= 3 && (shown.compare(shown.size() - 3, 3, "...") == 0 ||
                                          shown.compare(shown.size() - 3, 3, "\xe2\x80\xa6") == 0))
            << shown;
        // In the row with room 1 even the ellipsis is too wide, so the width is checked only where
        // it can be met.
        if (c.room > 30) {
            EXPECT_LE(al_get_text_width(f, out), c.room) << shown;
        }
        ALLEGRO_USTR_INFO info;
        // The reference points into out without copying it, so out must stay unchanged while u is
        // read.
        const ALLEGRO_USTR *u = al_ref_cstr(&info, out);
        int pos = 0;
        // al_ustr_get_next returns a negative value for an invalid sequence, which is what a cut
        // through a multi-byte character leaves. Stopping at the size keeps its end-of-string
        // result, also negative, out of the check.
        while (pos < static_cast<int>(al_ustr_size(u)))
            ASSERT_GE(al_ustr_get_next(u, &pos), 0) << "cut inside a character";
    }
    al_destroy_font(f);
}

/* ------------------------------------------------------------------------
 * The file of unsent scores and the worker
 * ---------------------------------------------------------------------- */

SCORE_QUEUE_ENTRY queue_entry(const char *server, int mode, int points, const char *name)
{
    // Zeroed so that the fields not set here, the id among them, start empty. The ids read back
    // from the file are supplied by score_queue_add.
    SCORE_QUEUE_ENTRY entry = {};
    snprintf(entry.server, sizeof entry.server, "%s", server);
    entry.mode = mode;
    entry.points = points;
    snprintf(entry.name, sizeof entry.name, "%s", name);
    return entry;
}

void write_file(const std::string &path, const std::string &bytes)
{
    // Binary mode keeps NUL bytes and line ends as given, and the old content is replaced. The
    // stream closes on return, so the bytes are in the file before it is loaded.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

TEST_F(Leaderboard, TheQueueFileSurvivesARestartIsBoundedAndReadsSafely)
{
    const std::string path = queue_file();
    ASSERT_FALSE(path.empty());
    // Holds what could break a format of lines and space-separated fields: a space, a newline, a
    // tab, a DEL, non-ASCII bytes and a bare "%". The literal "%20" must come back as those three
    // characters, not as a space.
    const std::string odd_name = "A n%20\n\t\xc3\xa9\x7f%";
    // Adds points 0 to SCORE_QUEUE_MAX + 4, five more than fit. The entries with 0 to 4 drop out,
    // so the first one left has 5 points.
    for (int i = 0; i < SCORE_QUEUE_MAX + 5; i++) {
        SCORE_QUEUE_ENTRY entry = queue_entry("http://h:1", i % 3, i, odd_name.c_str());
        ASSERT_TRUE(score_queue_add(path.c_str(), &entry)) << i;
    }
    /* Read afresh, as the next start does: the newest 50, oldest first. */
    SCORE_QUEUE *queue = new SCORE_QUEUE;
    ASSERT_TRUE(score_queue_load(path.c_str(), queue));
    ASSERT_EQ(queue->count, SCORE_QUEUE_MAX);
    EXPECT_EQ(queue->entry[0].points, 5);
    EXPECT_EQ(queue->entry[SCORE_QUEUE_MAX - 1].points, SCORE_QUEUE_MAX + 4);
    EXPECT_EQ(queue->entry[SCORE_QUEUE_MAX - 1].mode, (SCORE_QUEUE_MAX + 4) % 3);
    EXPECT_EQ(std::string(queue->entry[7].name), odd_name);
    EXPECT_STREQ(queue->entry[7].server, "http://h:1");
    // Removal goes by id, so two entries sharing one could not be told apart.
    EXPECT_STRNE(queue->entry[0].id, queue->entry[1].id);
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // Only the owner may read or write the file, whatever the umask allows.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    /* A removed score is gone for good; the others stay. */
    ASSERT_TRUE(score_queue_remove(path.c_str(), queue->entry[0].id));
    EXPECT_EQ(queued(), SCORE_QUEUE_MAX - 1);

    const std::string head = SCORE_QUEUE_FIRST_LINE "\n";
    // The fields are id, mode, points, server and name, separated by single spaces. The last case
    // uses this line twice and expects both, so entries with equal ids are not merged on reading.
    const std::string good = "1a-2b 0 100 http://127.0.0.1:9 Ann\n";
    // count is the number of entries that must survive the load, which succeeds for damaged files
    // too. A wrong first line discards the file's contents, a last line without its newline is
    // dropped, and a bad line in the middle is skipped without ending the read: the good line
    // after the bad ones still counts, giving 2. The explicit lengths keep the embedded NUL bytes
    // in the strings.
    struct Case {
        const char *what;
        std::string bytes;
        int count;
    } cases[] = {
        {"empty", "", 0},
        {"garbage", std::string("\x00\xff\xfe\n\n random", 11), 0},
        {"first line only", head, 0},
        {"another format", "nargol unsent scores 2\n" + good, 0},
        {"a torn last line", head + good + "1c 0 100 http://127.0.0.1:9 Bo", 1},
        {"lines that do not read", head + good +
             "1A 0 1 s n\n"           /* upper-case id */
             "1d 3 1 s n\n"           /* no such mode */
             "1e 0 -1 s n\n"          /* negative score */
             "1f 0 715827877 s n\n"   /* too large to encode */
             "20 0 1x s n\n"
             "21 0 1 s\n"             /* four fields */
             "22 0 1 s n extra\n"     /* six fields */
             "23 0 1 s%G1 n\n"        /* a broken escape */
             "24 0 1 s n%0\n"         /* a cut escape */
             "25 0 1 s%00 n\n"        /* a NUL */
             "26 0 1  n\n"            /* no server */
             "27  0 1 s n\n"
             + std::string("28 0 1 s \x00n\n", 12) + good,
         2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path, c.bytes);
        ASSERT_TRUE(score_queue_load(path.c_str(), queue));
        EXPECT_EQ(queue->count, c.count);
        if (c.count > 0) {
            EXPECT_STREQ(queue->entry[0].name, "Ann");
            EXPECT_EQ(queue->entry[0].points, 100);
        }
        /* A new score still goes in, and the file reads whole after. */
        SCORE_QUEUE_ENTRY entry = queue_entry("local", 1, 7, "New");
        ASSERT_TRUE(score_queue_add(path.c_str(), &entry));
        ASSERT_TRUE(score_queue_load(path.c_str(), queue));
        // After the torn line, for example, the good entry and the new one make 2. The new one
        // sits last, at index c.count, so the remains of the torn line were not joined to it.
        ASSERT_EQ(queue->count, c.count + 1);
        EXPECT_STREQ(queue->entry[c.count].name, "New");
    }
    delete queue;
}

TEST_F(Leaderboard, EachAnswerSettlesAKeptScoreOnce)
{
    const char *kept_notice =
        "Could not reach the leaderboard: your score is kept and will be sent next time";
    // The rows differ in whether the worker goes on and whether it keeps the score. "ack" and a
    // 400 settle a score, so both are sent and none is left. A 503, or a 200 whose body is not the
    // service's, ends the pass after one request with both scores kept.
    struct Case {
        const char *status;
        const char *body;
        size_t requests; /* of the two scores for this server */
        int kept;        /* of them, still queued after */
        const char *notice;
    } cases[] = {
        {"200 OK", "ack", 2, 0, ""},
        {"503 Service Unavailable", "Error: storage unavailable, try again later", 1, 2,
         kept_notice},
        {"400 Bad Request", "Error: name is not valid UTF-8", 2, 0,
         "The leaderboard will not take your name (name is not valid UTF-8): change it under "
         "Settings, Internet Options. That score was not kept."},
        {"400 Bad Request", "Error: unknown board", 2, 0,
         "The leaderboard refused your score (unknown board); it was not kept."},
        {"200 OK", "<html>a web page</html>", 1, 2, kept_notice},
    };
    HTTP_FIXTURE *fixture = http_fixture_start(HTTP_FIXTURE_ANSWER);
    ASSERT_NE(fixture, nullptr);
    const std::string address = http_fixture_url(fixture, "");
    const std::string path = queue_file();
    // The fixture's list of requests grows over the whole test, so the expected size is a running
    // total: 2 after the first case, then 3 and 5 for the two passes of the second.
    size_t seen = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + c.body);
        // The score for the other server is left in the file at the end of each case, so without
        // this it would pile up.
        unlink(path.c_str());
        SCORE_QUEUE_ENTRY first = queue_entry(address.c_str(), GAME_MODE_STORY, 10, "Ann");
        // Queued between the two others, so the worker has to step over it and still reach the
        // second score.
        SCORE_QUEUE_ENTRY elsewhere = queue_entry("http://192.0.2.1", GAME_MODE_STORY, 20, "Ann");
        SCORE_QUEUE_ENTRY second = queue_entry(address.c_str(), GAME_MODE_ETERNAL, 30, "Ann");
        ASSERT_TRUE(score_queue_add(path.c_str(), &first));
        ASSERT_TRUE(score_queue_add(path.c_str(), &elsewhere));
        ASSERT_TRUE(score_queue_add(path.c_str(), &second));
        http_fixture_set_status(fixture, c.status);
        http_fixture_set_body(fixture, c.body);

        LEADERBOARD_JOB job = {};
        job.kind = LEADERBOARD_JOB_SEND;
        job.tell = true;
        snprintf(job.queue_path, sizeof job.queue_path, "%s", path.c_str());
        snprintf(job.server, sizeof job.server, "%s", address.c_str());
        LEADERBOARD_REPLY reply;
        // Runs the job on the test's own thread, so the reply and the file are final when the call
        // returns.
        leaderboard_worker_run(&job, &reply);
        EXPECT_EQ(http_fixture_requests(fixture).size(), seen + c.requests);
        seen += c.requests;
        EXPECT_EQ(reply.kept, c.kept);
        EXPECT_STREQ(reply.notice, c.notice);
        /* The score meant for another server is neither sent nor dropped. */
        EXPECT_EQ(queued(), c.kept + 1);

        /* Sent once: a stored score is not sent again. */
        job.tell = false;
        http_fixture_set_status(fixture, "200 OK");
        http_fixture_set_body(fixture, "ack");
        leaderboard_worker_run(&job, &reply);
        // The server now accepts, so this pass sends just what the first one kept: two requests
        // after the 503, none after the refusals.
        EXPECT_EQ(http_fixture_requests(fixture).size(), seen + c.kept);
        seen += c.kept;
        EXPECT_EQ(reply.kept, 0);
        EXPECT_STREQ(reply.notice, "");
        EXPECT_EQ(queued(), 1);
    }
    http_fixture_stop(fixture);
}

TEST_F(Leaderboard, AServerThatNeverAnswersDoesNotStopTheGame)
{
    HTTP_FIXTURE *silent = http_fixture_start(HTTP_FIXTURE_SILENT);
    ASSERT_NE(silent, nullptr);
    server(http_fixture_url(silent, "").c_str());
    using clock = std::chrono::steady_clock;
    auto start = clock::now();
    leaderboard_submit_score(GAME_MODE_ETERNAL, 700);
    ASSERT_TRUE(leaderboard_open(GAME_MODE_ETERNAL, 700));
    EXPECT_LT(clock::now() - start, std::chrono::seconds(1)) << "opening waits for nothing";
    EXPECT_EQ(shell_state, STATE_LEADERBOARD);
    EXPECT_EQ(leaderboard_status, LEADERBOARD_WAITING);

    /* The screen's ticks run, each one quick, while the upload hangs. */
    int ticks = 0;
    clock::duration slowest{};
    // The screen's logic runs inside the polled condition, so the ticks continue until the upload
    // has reached the server. The longest single tick is recorded, as an average would hide one
    // that blocks.
    bool hanging = game_fixture_poll_until([&] {
        auto before = clock::now();
        leaderboard_logic();
        slowest = std::max(slowest, clock::now() - before);
        ticks++;
        return !http_fixture_requests(silent).empty();
    });
    ASSERT_TRUE(hanging) << "the upload never reached the server";
    EXPECT_GT(ticks, 0);
    EXPECT_LT(slowest, std::chrono::milliseconds(500));
    // The request has arrived but has no answer, so the fetch behind it has not been settled
    // either.
    EXPECT_EQ(leaderboard_status, LEADERBOARD_WAITING);

    /* Escape gives up waiting, back to the main menu. */
    kaf_key[ALLEGRO_KEY_ESCAPE] = true;
    leaderboard_logic();
    EXPECT_EQ(shell_state, STATE_TITLE);

    /* Quitting gives up the hung request instead of waiting it out. */
    testing::internal::CaptureStderr();
    // start is used again, now to time only the shutdown.
    start = clock::now();
    leaderboard_finish();
    auto quit = clock::now() - start;
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("still running"), std::string::npos);
    // Finishing below the limit shows that the hung request was abandoned, not that the wait for
    // the worker ran out.
    EXPECT_LT(quit, std::chrono::milliseconds(LEADERBOARD_WORKER_QUIT_MS));
    EXPECT_EQ(http_fixture_requests(silent).size(), 1u) << "the fetch was never made";
    EXPECT_EQ(queued(), 1) << "the score waits for the next start";
    http_fixture_stop(silent);
}

TEST_F(Leaderboard, AKeptScoreIsSentOnTheNextStart)
{
    /* A port where nothing listens yet. */
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port in address is 0, so the kernel picks a free one and getsockname reads it back.
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr *>(&address), &size), 0);
    const int port = ntohs(address.sin_port);
    // Closing frees the port: the first upload finds nobody listening there, and the service can
    // take the same port later.
    close(probe);
    server(("http://127.0.0.1:" + std::to_string(port)).c_str());
    snprintf(network_id, sizeof network_id, "%s", "Kept");
    testing::internal::CaptureStderr();
    leaderboard_submit_score(GAME_MODE_STORY, 1234);
    ASSERT_TRUE(worker_done());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(queued(), 1);
    leaderboard_finish(); /* the game quits */

    pid_t pid = -1;
    // The kept score carries the address it was submitted for, so the service must come up on that
    // same port; a free one of its own choice would not receive it.
    int listening = service_process_start({"--port", std::to_string(port), "--database",
                                           "board.sqlite", "--insert-rate", "0"},
                                          "service.log", "listening on", &pid);
    ASSERT_EQ(listening, port) << service_process_read_log("service.log");
    /* Two starts: the score goes on the first, and only once. */
    for (int start = 0; start < 2; start++) {
        // Plays the part of the game's start, which hands the kept scores to the worker. The
        // second round finds an empty queue and has nothing to send.
        leaderboard_prepare();
        ASSERT_TRUE(worker_done());
        EXPECT_EQ(queued(), 0);
        leaderboard_finish();
    }
    game_mode = GAME_MODE_STORY;
    ASSERT_TRUE(fetch_board());
    // The board is already in memory, so the service can go before the checks; a failed check
    // returns from the test and would leave it running. waitpid then reaps the child.
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    ASSERT_NE(leaderboard, nullptr) << leaderboard_problem;
    ASSERT_EQ(leaderboard->entries, 1);
    EXPECT_STREQ(leaderboard->entry[0]->name, "Kept");
    EXPECT_EQ(leaderboard_decode_score(leaderboard->entry[0]->score), 1234u);
}

} // namespace
