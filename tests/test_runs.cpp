/*
 * test_runs.cpp: scores posted with their recording. What the service
 * reads of a recording and makes of the verifier's line; the runs in
 * each store (the queue and its claims, verified-only boards, a name's
 * rank, the operators' commands); and the whole service as a process
 * with a stand-in verifier (support/fake_verify.sh): verdicts, refused
 * uploads, limits on the child, the backlog, a kill with runs pending,
 * and two PostgreSQL instances sharing the queue.
 */
#include "server/runs.h"
#include "server/service.h"
#include "server/store.h"
#include "server/web.h"
#include "support/pg_fixture.h"
#include "support/service_process.h"
#include "support/store_fixtures.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Service takes this script as its verifier unless a test names another;
// RecordedGamesAreJudgedByTheRealVerifier is the one that does.
const char kFakeVerifier[] = NARGOL_SOURCE_DIR "/tests/support/fake_verify.sh";
// The board that nearly every test posts to. A row on it carries the score points * 3 + 17, so a
// run of 1200 points shows as 3617 on the board; the tests convert between the two by that rule.
const STORE_BOARD story = store_test_board("nargol", "1.1", "Story", "0");

// Seconds on the steady clock, which has no fixed zero, so only the difference of two readings
// means something. The polling loops add a limit to a reading and compare against it; a change of
// the system's time cannot cut a wait short or stretch it.
double Seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Appends the value lowest byte first whatever the byte order of the machine, so 1200 (0x4B0)
// becomes B0 04 00 00. Negative numbers are cast to uint32_t by the caller and go out in two's
// complement: -1 is four FF bytes.
void Put32(std::string *out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out->push_back((char)(value >> (8 * i)));
}

/* A format 2 recording: the head, `body` bytes of ticks and the tail.
 * The game version field tells the stand-in verifier how to answer. */
struct Recording {
    uint32_t format = 2;
    uint32_t rules = 1;
    std::string game_version = "1.2.0";
    // 0 goes with the Story board and 2 with Eternal; the head test has 3 and -1 refused. An
    // upload whose mode is not that of the board it names is refused as well.
    int32_t mode = 0;
    // A recording needs one 8-byte check value per 60 ticks, so 120 ticks need at least 16 bytes
    // of body and the 64 below are enough. A test that raises the ticks must raise the body too,
    // unless it wants a recording that is cut short.
    uint32_t ticks = 120;
    size_t body = 64;
    // Goes into the tail. The tests post 1200 as the run's points to agree with it and 1201 to
    // differ by one.
    uint32_t score = 1200;
    // The verdict tests also use 2, a game that reached its ending and counts as verified, and 3,
    // a game that was quit and is rejected.
    uint8_t end = 1; /* game over */

    // Writes the fields in file order. The head takes 8 + 4 + 4 + 16 + 5 * 4 = 52 bytes and the
    // tail 4 + 8 + 1 = 13, so a default recording is 52 + 64 + 13 = 129 bytes long. The case "only
    // a head" cuts at 52 for that reason; a change to the layout must change that number as well.
    std::string Bytes() const
    {
        std::string out = "NARGOLRP";
        Put32(&out, format);
        Put32(&out, rules);
        std::string version = game_version;
        // Resizing keeps the field at 16 bytes for a version of whatever length, so the mode after
        // it stays at offset 32. Without it a longer or shorter version would shift the rest of
        // the head.
        version.resize(16, '\0');
        out += version;
        Put32(&out, (uint32_t)mode);
        Put32(&out, (uint32_t)-1);
        Put32(&out, 11);
        Put32(&out, 22);
        Put32(&out, ticks);
        out += std::string(body, '\x01');
        Put32(&out, score);
        out += std::string(8, '\x5a');
        out.push_back((char)end);
        return out;
    }
};

/* ---- the recording's head and the verifier's line ---- */

TEST(RunsHead, WhatAnUploadMustBe)
{
    // Applies one change to an otherwise good recording, so that a refusal can be put down to that
    // change.
    auto with = [](auto change) {
        Recording r;
        change(r);
        return r.Bytes();
    };
    const std::string good = Recording().Bytes();
    // The recording over the tick limit still has a body of 64 bytes, far too few for its ticks,
    // and yet must be reported as too long: the limit is judged before the size. The last two
    // cases differ by a single byte, 799 against 800, and pin the exact edge of the size check.
    const struct {
        const char *what;
        std::string bytes;
        RUNS_HEAD_RESULT expected;
    } cases[] = {
        {"a recording", good, RUNS_HEAD_OK},
        {"empty", "", RUNS_HEAD_NOT_A_RECORDING},
        {"only a head", good.substr(0, 52), RUNS_HEAD_NOT_A_RECORDING},
        {"another magic", "NARGOLRQ" + good.substr(8), RUNS_HEAD_NOT_A_RECORDING},
        {"format 1", with([](Recording &r) { r.format = 1; }), RUNS_HEAD_OLD_FORMAT},
        {"format 3", with([](Recording &r) { r.format = 3; }), RUNS_HEAD_UNKNOWN_FORMAT},
        {"mode 3", with([](Recording &r) { r.mode = 3; }), RUNS_HEAD_BAD_MODE},
        {"mode -1", with([](Recording &r) { r.mode = -1; }), RUNS_HEAD_BAD_MODE},
        {"longer than eight hours", with([](Recording &r) { r.ticks = RUNS_MAX_TICKS + 1; }), RUNS_HEAD_TOO_LONG},
        /* 6000 ticks carry 100 check values of 8 bytes. */
        {"cut short", with([](Recording &r) { r.ticks = 6000; r.body = 799; }), RUNS_HEAD_SHORT},
        {"just long enough", with([](Recording &r) { r.ticks = 6000; r.body = 800; }), RUNS_HEAD_OK},
    };
    for (const auto &c : cases) {
        RUNS_HEAD head;
        // A refusal must leave a text here, whose wording is left open. For an accepted recording
        // the message is not looked at; its head fields are checked instead.
        char message[128];
        EXPECT_EQ(runs_read_head(c.bytes.data(), c.bytes.size(), &head, message, sizeof message), c.expected) << c.what;
        if (c.expected == RUNS_HEAD_OK) {
            EXPECT_EQ(head.mode, 0) << c.what;
            EXPECT_STREQ(head.game_version, "1.2.0") << c.what;
        } else {
            EXPECT_NE(message[0], '\0') << c.what;
        }
    }
}

TEST(RunsVerdict, FromTheVerifiersLine)
{
    // The line up to the word that tells how the game ended; a case completes it with that word
    // and the newline.
    const char *ok = "/dev/fd/3: ok; mode Story; ticks 9000; score 1200; hash 00ff00ff00ff00ff; end ";
    // A null reason leaves the wording open, so that such a case checks the state alone. The
    // desync case also has a score of 10 against 1200 posted, and its reason must still be the
    // desync: that finding comes before the comparison of scores. The score 99999999999 is there
    // because it does not fit in 32 bits, whose largest value is 4294967295; such a line is no
    // verdict.
    const struct {
        std::string output;
        uint32_t posted;
        int state;
        const char *reason;
    } cases[] = {
        {std::string(ok) + "game-over\n", 1200, STORE_VERIFIED, ""},
        {std::string(ok) + "ending\n", 1200, STORE_VERIFIED, ""},
        {std::string(ok) + "game-over\n", 1201, STORE_REJECTED, "score differs: posted 1201, replayed 1200"},
        {std::string(ok) + "quit\n", 1200, STORE_REJECTED, "game did not end (quit)"},
        {std::string(ok) + "unfinished\n", 1200, STORE_REJECTED, "game did not end (unfinished)"},
        {"/dev/fd/3: ok; mode Eternal; ticks 9000; score 1200; hash 1; end game-over\n", 1200, STORE_REJECTED,
         "other mode"},
        {"/dev/fd/3: desync at tick 4410; mode Story; ticks 9000; score 10; hash 1; end game-over\n", 1200,
         STORE_REJECTED, "desync at tick 4410"},
        {"/dev/fd/3: invalid: check value missing at tick 60\n", 1200, STORE_INVALID, "check value missing at tick 60"},
        {"/dev/fd/3: unsupported: rules version 7\n", 1200, STORE_UNSUPPORTED, "rules version 7"},
        /* Anything else is no verdict: the run failed. */
        {"", 1200, STORE_BROKEN, "verifier gave no verdict"},
        /* The one file under the name the verifier opened it by. */
        {"/proc/self/fd/3: ok; mode Story; ticks 9000; score 1200; hash 1; end game-over\n", 1200, STORE_VERIFIED, ""},
        {std::string(ok) + "won\n", 1200, STORE_BROKEN, nullptr},
        {"/dev/fd/3: ok; mode Story; ticks 9000; score 99999999999; hash 1; end game-over\n", 1200, STORE_BROKEN, nullptr},
        {"/dev/fd/3: ok; mode Story; ticks 9000; score 1200; end game-over\n", 1200, STORE_BROKEN, nullptr},
        {"/dev/fd/3: ok; mode Story; ticks 9000; score 1200; hash xyz; end game-over\n", 1200, STORE_BROKEN, nullptr},
        {"/dev/fd/3: desync at tick; mode Story; ticks 9; score 1; hash 1; end quit\n", 1200, STORE_BROKEN, nullptr},
        /* Noise before the line is skipped. */
        {"loading...\n" + std::string(ok) + "game-over\n", 1200, STORE_VERIFIED, ""},
    };
    // Two steps, as the results need both: runs_parse_line splits the output, given the name under
    // which the verifier was handed the recording, and runs_decide then sets the parsed line
    // against the posted points and the board's mode. The output is printed on failure since the
    // cases have no label.
    for (const auto &c : cases) {
        RUNS_LINE line;
        runs_parse_line(c.output.data(), c.output.size(), "/dev/fd/3", &line);
        RUNS_VERDICT verdict;
        runs_decide(&line, c.posted, "Story", &verdict);
        EXPECT_EQ(verdict.state, c.state) << c.output;
        if (c.reason) {
            EXPECT_STREQ(verdict.reason, c.reason) << c.output;
        }
    }
}

/* ---- the runs in each store ---- */

class RunStores : public EachStoreTest {
protected:
    // The tests call this themselves instead of having it done in the set-up, because
    // OldDatabasesKeepTheirRowsAsUnverified must prepare a database before the store opens it. The
    // ASSERT is why it returns void: on failure it leaves this helper, while the calling test goes
    // on.
    void Open()
    {
        STORE_CONFIG c = config();
        ASSERT_TRUE(store_open(&c));
    }
    // Queues a run of 120 ticks and returns its id. Most callers keep the default recording "rec";
    // their runs still count as different ones because the name or the points differ. The checks
    // are EXPECTs since an ASSERT cannot be used in a function that returns a value.
    int64_t AddRun(const char *name, uint32_t points, const STORE_BOARD &board = story, const std::string &bytes = "rec")
    {
        // Both the board score and the points are handed over: 400 points go in with the score
        // 1217. The struct points into the name and the bytes, which therefore have to outlive the
        // insert.
        STORE_RUN_INSERT run = {&board, name, points * 3 + 17, points, 120, bytes.data(), bytes.size()};
        int64_t id = 0;
        EXPECT_EQ(store_run_insert(&run, &id), STORE_STORED);
        EXPECT_GT(id, 0);
        return id;
    }
    /* "name=points/state" per row, best first. */
    std::vector<std::string> Board(bool verified_only)
    {
        // The array's size and the limit passed to the query must agree, since the store is told
        // to fill up to 50 rows. A negative count, a failed query, is reported and gives an empty
        // list, as the loop then does not run.
        STORE_ENTRY rows[50];
        int count = store_query_rows(&story, false, verified_only, 50, rows);
        EXPECT_GE(count, 0);
        std::vector<std::string> out;
        // Turns the board score back into points: 1217 gives (1217 - 17) / 3 = 400. The expected
        // lists can then be written with the numbers that the tests posted.
        for (int i = 0; i < count; ++i)
            out.push_back(std::string(rows[i].name) + "=" + std::to_string((rows[i].score - 17) / 3) + "/"
                          + runs_state_name(rows[i].state));
        return out;
    }
};
// Runs the tests of this fixture once per store, so both must give the same answers to the same
// calls. The generator puts the store's name into the test's name.
INSTANTIATE_TEST_SUITE_P(Backends, RunStores, ::testing::Values("sqlite", "postgres"), store_backend_name);

/* Runs are claimed oldest first, one holder at a time; a verdict counts
 * only from the holder; a holder whose lease ran out loses the run. */
TEST_P(RunStores, QueueHandsEachRunToOneVerifierAtATime)
{
    Open();
    // The length is given because the bytes hold a zero: 8 letters, then 00, 01 and FF make 11.
    // Built from the literal alone the string would end at the zero, and the comparison after the
    // claim would not show whether a store keeps binary data whole.
    std::string bytes("NARGOLRP\0\x01\xff", 11);
    int64_t first = AddRun("ann", 100, story, bytes);
    int64_t second = AddRun("bob", 200);
    EXPECT_EQ(store_runs_pending(), 2);

    STORE_RUN run;
    std::string recording;
    // The arguments are the holder's name and the lease in milliseconds; 1 means that a run was
    // claimed, 0 that none is free. The claim hands back the run and its recording together, so a
    // verifier needs no second query to start.
    ASSERT_EQ(store_run_claim("a", 60000, 0, &run, &recording), 1);
    EXPECT_EQ(run.id, first);
    EXPECT_EQ(recording, bytes);
    EXPECT_STREQ(run.name, "ann");
    EXPECT_EQ(run.points, 100u);
    EXPECT_EQ(run.ticks, 120u);
    EXPECT_EQ(run.state, STORE_PENDING);
    ASSERT_EQ(store_run_claim("b", 60000, 0, &run, &recording), 1);
    EXPECT_EQ(run.id, second);
    EXPECT_EQ(store_run_claim("c", 60000, 0, &run, &recording), 0) << "both runs are held";

    EXPECT_FALSE(store_run_decide(first, "b", STORE_VERIFIED, "")) << "b does not hold the first run";
    // The right holder's verdict is accepted once. The next call comes from the same holder with a
    // different state and must change nothing, so a repeated verdict cannot overwrite the first.
    EXPECT_TRUE(store_run_decide(first, "a", STORE_VERIFIED, ""));
    EXPECT_FALSE(store_run_decide(first, "a", STORE_REJECTED, "twice")) << "a run is judged once";
    // The second run is still counted although b holds it: a claimed run stays pending until it
    // has its verdict.
    EXPECT_EQ(store_runs_pending(), 1);

    /* b gives its run back (a clean stop): c can take it at once. */
    EXPECT_TRUE(store_run_release("b"));
    // The lease is as short as it can be, so that the loop below sees it expire without a long
    // wait.
    ASSERT_EQ(store_run_claim("c", 1, 0, &run, &recording), 1);
    EXPECT_EQ(run.id, second);
    /* c's lease of 1 ms runs out: d takes the run, and c's late verdict is dropped. */
    int got = 0;
    // Polls for the end of the lease instead of sleeping for a fixed time: a claim made too early
    // returns 0 and is tried again. Ten seconds bound the wait, and the ASSERT after the loop
    // reports a run that never came free.
    for (double give_up = Seconds() + 10; got != 1 && Seconds() < give_up;)
        got = store_run_claim("d", 60000, 0, &run, &recording);
    ASSERT_EQ(got, 1);
    // By now d holds the run, so c is refused just as b was for the first run. That leaves d's
    // verdict, with its reason, as the one stored.
    EXPECT_FALSE(store_run_decide(second, "c", STORE_VERIFIED, ""));
    EXPECT_TRUE(store_run_decide(second, "d", STORE_REJECTED, "score differs: posted 200, replayed 199"));
    ASSERT_EQ(store_run_get(second, &run, nullptr), 1);
    EXPECT_EQ(run.state, STORE_REJECTED);
    EXPECT_STREQ(run.reason, "score differs: posted 200, replayed 199");
    EXPECT_EQ(store_runs_pending(), 0);
    // An id that no run has gives 0 and not an error. The null in place of the recording asks for
    // the run's data alone.
    EXPECT_EQ(store_run_get(999, &run, nullptr), 0);
}

/* A client that sends a run again (its reply was lost) gets the first
 * one back, inside the retry window; a run that differs in anything is a
 * run of its own. */
TEST_P(RunStores, RetriesOfARunAreStoredOnce)
{
    Open();
    // Differs from the story board in the mode only, so the case "another board" changes that one
    // thing.
    STORE_BOARD eternal = store_test_board("nargol", "1.1", "Eternal", "0");
    int64_t first = AddRun("ann", 100, story, "recording");
    // Each case after the first alters one property of the run stored above, the recording or the
    // name by no more than the case of a letter. That is enough to make it a run of its own.
    const struct {
        const char *what;
        const char *name;
        uint32_t points;
        const STORE_BOARD *board;
        const char *bytes;
        STORE_RESULT result;
    } cases[] = {
        {"the same run", "ann", 100, &story, "recording", STORE_DUPLICATE},
        {"another recording", "ann", 100, &story, "recordinG", STORE_STORED},
        {"another score", "ann", 101, &story, "recording", STORE_STORED},
        {"another name", "Ann", 100, &story, "recording", STORE_STORED},
        {"another board", "ann", 100, &eternal, "recording", STORE_STORED},
    };
    for (const auto &c : cases) {
        std::string bytes = c.bytes;
        STORE_RUN_INSERT run = {c.board, c.name, c.points * 3 + 17, c.points, 120, bytes.data(), bytes.size()};
        int64_t id = 0;
        // For a duplicate the store still fills in the id, that of the run already there; the
        // service needs it to answer a retry with the first run. A newly stored run must get a
        // larger id than the first.
        EXPECT_EQ(store_run_insert(&run, &id), c.result) << c.what;
        if (c.result == STORE_DUPLICATE) {
            EXPECT_EQ(id, first) << c.what;
        } else {
            EXPECT_GT(id, first) << c.what;
        }
    }
    // The first run and the four different ones; the duplicate added nothing to the queue.
    EXPECT_EQ(store_runs_pending(), 5);
}

/* Boards list every row or verified ones only; old rows are unverified;
 * --reverify queues a board's runs again and leaves rows without a
 * recording alone; --hide and --forget take a name off every board. */
TEST_P(RunStores, BoardsVerdictsAndOperators)
{
    Open();
    // A score posted without a recording. It goes on the board as unverified with no run behind
    // it, which is what the requeue further down must leave alone.
    ASSERT_EQ(store_insert(&story, "old", 500 * 3 + 17, nullptr), STORE_STORED);
    int64_t ann = AddRun("ann", 400);
    int64_t bob = AddRun("bob", 300);
    int64_t eve = AddRun("eve", 600);
    STORE_RUN run;
    std::string recording;
    // Claims until the three runs are judged. The verdict goes by the id that was claimed and not
    // by the turn of the loop, so this part does not depend on the order of the queue.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(store_run_claim("v", 60000, 0, &run, &recording), 1);
        EXPECT_TRUE(store_run_decide(run.id, "v", run.id == bob ? STORE_REJECTED : STORE_VERIFIED, ""));
    }
    // The board goes by score whatever the state: eve was added last and stands first, and bob's
    // rejected run keeps its place in the full list. The verified list drops bob and the old row.
    EXPECT_EQ(Board(false), (std::vector<std::string>{"eve=600/verified", "old=500/unverified", "ann=400/verified",
                                                      "bob=300/rejected"}));
    EXPECT_EQ(Board(true), (std::vector<std::string>{"eve=600/verified", "ann=400/verified"}));

    // Three and not four, since the old row has no recording to replay. Both verified and rejected
    // runs go back to pending, and that empties the verified board until they are judged again.
    EXPECT_EQ(store_runs_requeue(&story), 3);
    EXPECT_EQ(store_runs_pending(), 3);
    EXPECT_EQ(Board(true), std::vector<std::string>{});
    ASSERT_EQ(store_run_claim("v", 60000, 0, &run, &recording), 1);
    EXPECT_EQ(run.id, ann) << "the queue starts again from the oldest run";

    // The result is the number of rows hidden. Eve's run was waiting in the queue, so hiding it
    // must take the count of pending runs from 3 to 2.
    EXPECT_EQ(store_hide_name("eve"), 1);
    EXPECT_EQ(store_run_get(eve, &run, nullptr), 0) << "a hidden row's run is not shown either";
    EXPECT_EQ(store_runs_pending(), 2) << "nor does it wait for a verifier";
    EXPECT_EQ(Board(false), (std::vector<std::string>{"old=500/unverified", "ann=400/pending", "bob=300/pending"}));
    EXPECT_EQ(store_forget_name("eve"), 1) << "forgetting reaches hidden rows";
    EXPECT_EQ(store_forget_name("bob"), 1);
    // Forgetting removes the run itself, so neither its data nor its recording can be fetched by
    // the old id.
    EXPECT_EQ(store_run_get(bob, &run, &recording), 0);
    EXPECT_EQ(store_forget_name("nobody"), 0);
    EXPECT_EQ(Board(false), (std::vector<std::string>{"old=500/unverified", "ann=400/pending"}));
    // Ann's run is what remains. Holder v claimed it above and has given no verdict, so it still
    // counts.
    EXPECT_EQ(store_runs_pending(), 1);
}

/* A database of the schema before runs keeps its rows, which read as
 * unverified, and takes runs after its migration. */
TEST_P(RunStores, OldDatabasesKeepTheirRowsAsUnverified)
{
    // The old tables are written straight into the file before the store sees it. The user_version
    // of 1 marks the schema as the earlier one, and the score 917 stands for 300 points (300 * 3 +
    // 17), the value expected on the board afterwards.
    if (backend == "sqlite") {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db,
                               "CREATE TABLE scores (id INTEGER PRIMARY KEY, game TEXT NOT NULL, version TEXT NOT NULL,"
                               " mode TEXT NOT NULL, option TEXT NOT NULL, name TEXT NOT NULL, score INTEGER NOT NULL,"
                               " extra TEXT NOT NULL DEFAULT '', arrived_ms INTEGER NOT NULL);"
                               "INSERT INTO scores (game, version, mode, option, name, score, extra, arrived_ms)"
                               " VALUES ('nargol', '1.1', 'Story', '0', 'old', 917, 'x', 1);"
                               "PRAGMA user_version = 1;",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    } else {
        /* The schema before runs, as its own migration made it: today's
         * with what runs added taken away again. */
        Open();
        ASSERT_EQ(store_insert(&story, "old", 917, "x"), STORE_STORED);
        // The store has to be closed before its tables are altered behind it, and the migration
        // under test happens when it is opened again.
        store_close();
        std::string why;
        std::vector<std::string> rows;
        // Besides dropping what runs added, this sets the recorded schema version back to 1.
        // Without that the database would claim to be up to date while lacking the columns, and
        // the next opening would have nothing to migrate. A later addition to the runs schema has
        // to be taken away here too.
        ASSERT_TRUE(pg_server_sql(pg,
                                  "DROP TABLE runs; DROP TABLE recordings; DROP FUNCTION nargol_insert_run;"
                                  "DROP INDEX scores_pending, scores_verified_high, scores_verified_low, scores_name,"
                                  " scores_hidden_rows;"
                                  "ALTER TABLE scores DROP COLUMN state, DROP COLUMN hidden;"
                                  "UPDATE nargol_schema SET version = 1",
                                  &rows, &why))
            << why;
    }
    // This opening does the migration for both stores; from here on the test is the same for the
    // two.
    Open();
    AddRun("new", 100);
    EXPECT_EQ(Board(false), (std::vector<std::string>{"old=300/unverified", "new=100/pending"}));
    STORE_ENTRY row;
    // With a limit of 1 the query returns the best row, which is the old one: 300 points against
    // the new run's 100.
    ASSERT_EQ(store_query_rows(&story, false, false, 1, &row), 1);
    EXPECT_EQ(row.run, 0) << "an old row has no run";
    EXPECT_STREQ(row.extra, "x");
}

/* A name's best rank, with the rows around it, ties in order of arrival,
 * hidden rows left out. */
TEST_P(RunStores, RankAroundAName)
{
    Open();
    // Inserted in this order, which settles the ties. Once "gone" is hidden the board reads a 90,
    // b 80, me 70, c 70, d 60, me 50, e 40. "gone" has 75 points so that it would stand right
    // above "me": were hidden rows counted, the rank of "me" would be 4 and not 3.
    const struct { const char *name; uint32_t points; } rows[] = {
        {"a", 90}, {"b", 80}, {"me", 70}, {"c", 70}, {"d", 60}, {"me", 50}, {"e", 40}, {"gone", 75},
    };
    for (const auto &row : rows)
        ASSERT_EQ(store_insert(&story, row.name, row.points * 3 + 17, nullptr), STORE_STORED);
    ASSERT_EQ(store_hide_name("gone"), 1);
    // Joins the names with commas in the order the store returned them, so a case checks the order
    // of the neighbours along with who they are.
    auto names = [](const STORE_ENTRY *entries, int count) {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += std::string(i ? "," : "") + entries[i].name;
        return out;
    };
    // The name "me" has two rows and is ranked by the better one, at 3; its other row still shows
    // up as a neighbour, as in the case of "c". That name has the same 70 points but arrived
    // later, hence rank 4. The span is cut at both ends of the board: "a" has nobody above, and
    // "c" with a span of 10 gets the three rows there are on each side.
    const struct { const char *name; int span; int found; int64_t rank; const char *above; const char *below; } cases[] = {
        {"me", 2, 1, 3, "a,b", "c,d"},
        {"me", 1, 1, 3, "b", "c"},
        {"a", 2, 1, 1, "", "b,me"},
        {"e", 3, 1, 7, "c,d,me", ""},
        {"c", 10, 1, 4, "a,b,me", "d,me,e"},
        {"gone", 2, 0, 0, "", ""},
        {"nobody", 2, 0, 0, "", ""},
    };
    for (const auto &c : cases) {
        STORE_AROUND around;
        ASSERT_EQ(store_around(&story, c.name, false, c.span, &around), c.found) << c.name;
        // A name that was not found has no rank or neighbours to compare; the return value was the
        // whole check.
        if (!c.found)
            continue;
        EXPECT_EQ(around.rank, c.rank) << c.name;
        EXPECT_STREQ(around.row.name, c.name);
        EXPECT_EQ(names(around.above, around.above_count), c.above) << c.name;
        EXPECT_EQ(names(around.below, around.below_count), c.below) << c.name;
    }
    /* Among verified rows only, an unverified name has no rank. */
    STORE_AROUND around;
    // These rows were all inserted without a recording, so none of them is verified and the same
    // name that ranked third is now not found.
    EXPECT_EQ(store_around(&story, "me", true, 2, &around), 0);
}

/* The rank is counted off the board's index: no step reads the table. */
TEST_F(StoreFolderTest, RankAndVerifiedBoardReadIndexesOnly)
{
    STORE_CONFIG c = {};
    snprintf(c.path, sizeof c.path, "%s", path.c_str());
    // Opened and closed for its side effect: the store creates its tables and indexes in the file.
    // The plans are then read over a plain SQLite connection.
    ASSERT_TRUE(store_open(&c));
    ASSERT_EQ(store_insert(&story, "x", 20, nullptr), STORE_STORED);
    store_close();
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Written out here by hand, so a change to the form of the store's queries has to be repeated
    // in this list; otherwise the test goes on checking the plans of the former ones. The literal
    // values do not matter, as the statements are not run.
    const char *const statements[] = {
        "SELECT count(*) FROM scores WHERE game = 'g' AND version = 'v' AND mode = 'm' AND option = 'o' AND score > 5",
        "SELECT count(*) FROM scores WHERE game = 'g' AND version = 'v' AND mode = 'm' AND option = 'o' AND hidden = 1"
        " AND score = 5 AND id < 9",
        "SELECT count(*) FROM scores WHERE game = 'g' AND version = 'v' AND mode = 'm' AND option = 'o' AND state = 2"
        " AND hidden = 0 AND score > 5",
        "SELECT name, score, extra, state, id FROM scores WHERE game = 'g' AND version = 'v' AND mode = 'm'"
        " AND option = 'o' AND state = 2 AND hidden = 0 ORDER BY score DESC, id ASC LIMIT 10",
    };
    for (const char *sql : statements) {
        sqlite3_stmt *stmt = nullptr;
        std::string plan;
        // EXPLAIN QUERY PLAN returns the steps SQLite would take, one per row, instead of running
        // the statement. Column 3 holds the readable text of a step, and the loop gathers these
        // texts for the searches below.
        ASSERT_EQ(sqlite3_prepare_v2(db, (std::string("EXPLAIN QUERY PLAN ") + sql).c_str(), -1, &stmt, nullptr), SQLITE_OK);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            plan += std::string((const char *)sqlite3_column_text(stmt, 3)) + "\n";
        sqlite3_finalize(stmt);
        // SQLite names the index in a step that uses one, and announces a separate sort as TEMP
        // B-TREE. The absence of the latter means that the rows come out of the index already in
        // the order of the board.
        EXPECT_NE(plan.find("INDEX"), std::string::npos) << sql << "\n" << plan;
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << sql << "\n" << plan;
        // COVERING means that the index alone answers the query. It is asked of the counts only:
        // the statement that lists rows may go to the table for their other columns. The 12 is the
        // length of "SELECT count".
        if (strncmp(sql, "SELECT count", 12) == 0) {
            EXPECT_NE(plan.find("COVERING INDEX"), std::string::npos) << sql << "\n" << plan;
        }
    }
    sqlite3_close(db);
}

/* On PostgreSQL too: the rank's counts and the verified board come off
 * their indexes, on a board large enough for the planner to choose. */
TEST(RunStoresPostgres, RankAndVerifiedBoardReadIndexesOnly)
{
    std::string why;
    if (!pg_server_available(&why))
        GTEST_SKIP() << why;
    PG_SERVER *pg = pg_server_start(&why);
    ASSERT_NE(pg, nullptr) << why;
    STORE_CONFIG c = {};
    snprintf(c.backend, sizeof c.backend, "postgres");
    snprintf(c.path, sizeof c.path, "%s", pg_server_url(pg).c_str());
    // Opened and closed at once to have the store create its schema in the empty database; the
    // rows are then put in by plain SQL, which is much quicker than 60000 inserts through the
    // store.
    ASSERT_TRUE(store_open(&c));
    store_close();
    std::vector<std::string> rows;
    // Makes 30000 rows for each of the two boards. The scores run from 0 to 4999, six rows of each
    // per board, and one row in three gets state 2. The condition score > 4900 then matches 99 * 6
    // = 594 of 30000 rows, few enough for an index to pay off. On a tiny table the planner would
    // rightly prefer to read it whole.
    ASSERT_TRUE(pg_server_sql(pg,
                              "INSERT INTO scores (game, version, mode, option, name, score, state)"
                              " SELECT 'nargol', '1.1', m, '0', 'p' || i, i % 5000, (i % 3 = 0)::int * 2"
                              " FROM generate_series(1, 30000) i, unnest(ARRAY['Story', 'Eternal']) m",
                              &rows, &why))
        << why;
    // A call of its own because VACUUM cannot run inside a transaction, which several statements
    // sent together would form. ANALYZE gives the planner its statistics, and the vacuum marks
    // pages as visible to everyone, which makes index-only scans cheap.
    ASSERT_TRUE(pg_server_sql(pg, "VACUUM ANALYZE scores", &rows, &why)) << why;
    const char *const statements[] = {
        "SELECT count(*) FROM scores WHERE game = 'nargol' AND version = '1.1' AND mode = 'Story' AND option = '0'"
        " AND score > 4900",
        "SELECT count(*) FROM scores WHERE game = 'nargol' AND version = '1.1' AND mode = 'Story' AND option = '0'"
        " AND state = 2 AND NOT hidden AND score > 4900",
        "SELECT count(*) FROM scores WHERE game = 'nargol' AND version = '1.1' AND mode = 'Story' AND option = '0'"
        " AND hidden AND score > 10",
        "SELECT name, score, extra, state, id FROM scores WHERE game = 'nargol' AND version = '1.1' AND mode = 'Story'"
        " AND option = '0' AND state = 2 AND NOT hidden ORDER BY score DESC, id ASC LIMIT 10",
        "SELECT name, score, extra, state, id FROM scores WHERE game = 'nargol' AND version = '1.1' AND mode = 'Story'"
        " AND option = '0' AND name = 'p77' AND NOT hidden ORDER BY score DESC, id LIMIT 1",
    };
    // Plain EXPLAIN plans the statement without running it and returns the plan a line at a time.
    for (const char *sql : statements) {
        ASSERT_TRUE(pg_server_sql(pg, std::string("EXPLAIN ") + sql, &rows, &why)) << why;
        std::string plan;
        for (const std::string &line : rows)
            plan += line + "\n";
        // "Index" matches the plain, index-only and bitmap forms of a scan, so the planner keeps
        // some freedom. What is ruled out is reading the table from end to end, and sorting: the
        // ordered queries must get their order from the index.
        EXPECT_NE(plan.find("Index"), std::string::npos) << sql << "\n" << plan;
        EXPECT_EQ(plan.find("Seq Scan"), std::string::npos) << sql << "\n" << plan;
        EXPECT_EQ(plan.find("Sort"), std::string::npos) << sql << "\n" << plan;
    }
    pg_server_stop(pg);
}

/* ---- the service as a process ---- */

struct Reply {
    // Stays 0 when no complete HTTP reply arrived, so a test that compares the status fails
    // plainly on a lost connection.
    int status = 0;
    std::string head;
    std::string body;
};

// Splits a raw reply at the first empty line. A reply that does not start with "HTTP/1.1 " or has
// no end of its head gives a Reply with status 0. The body is what came after the head up to the
// close of the connection; its length is not compared with Content-Length.
Reply Parse(const std::string &raw)
{
    Reply reply;
    size_t end = raw.find("\r\n\r\n");
    if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos)
        return reply;
    // The 9 skips "HTTP/1.1 ", and atoi stops at the blank after the number.
    reply.status = atoi(raw.c_str() + 9);
    // The line end of the last header is kept (the + 2), so a search for "\r\nAllow: POST\r\n"
    // finds a header in the last place too.
    reply.head = raw.substr(0, end + 2);
    reply.body = raw.substr(end + 4);
    return reply;
}

/* One request with `headers` and `body` on a connection of its own. */
Reply Send(int port, const std::string &method, const std::string &target, const std::string &headers,
           const std::string &body)
{
    // Close-on-exec keeps the connection out of the service processes that the tests start; a copy
    // held by a child would keep it open after the close here.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout = {10, 0};
    // Bounds each wait for data to 10 seconds. A service that does not answer makes recv fail, the
    // loop ends, and whatever had arrived is parsed.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string raw;
    if (connect(fd, (sockaddr *)&address, sizeof address) == 0) {
        // "Connection: close" has the service end the stream after its reply; that is how the loop
        // below knows it has everything. The extra headers must end in a line break of their own,
        // as the empty line is put right behind them.
        std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers
            + "\r\n" + body;
        // The service may refuse an upload from its head and close while the body is still being
        // sent. MSG_NOSIGNAL turns that into an error of the call instead of a SIGPIPE, which
        // would end the test program. The result is not looked at because the reply is what the
        // tests judge.
        send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[4096];
        ssize_t got;
        while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0)
            raw.append(buffer, (size_t)got);
    }
    close(fd);
    return Parse(raw);
}

// The name goes into the query as it is, so it must consist of characters that need no escaping
// there. The number is the run's points, not the board score made from it.
std::string RunTarget(const std::string &name, uint32_t points, const char *mode = "Story")
{
    return std::string("/api/runs?game=nargol&version=1.1&mode=") + mode + "&option=0&name=" + name
        + "&score=" + std::to_string(points);
}

// Posts the bytes with their true length. Headers given by the caller replace the default
// Content-Type instead of adding to it, so they have to bring their own. A test that wants a wrong
// or missing length calls Send.
Reply Upload(int port, const std::string &target, const std::string &bytes,
             const std::string &headers = "Content-Type: application/octet-stream\r\n")
{
    return Send(port, "POST", target, headers + "Content-Length: " + std::to_string(bytes.size()) + "\r\n", bytes);
}

// Gives 0 when the reply has no id, as for a refused upload; stored runs have ids above 0. The 5
// is the length of the searched text, quotes and colon included.
int64_t IdOf(const Reply &reply)
{
    size_t at = reply.body.find("\"id\":");
    return at == std::string::npos ? 0 : atoll(reply.body.c_str() + at + 5);
}

/* A JSON string field's raw text (the tests' values hold no escapes). */
std::string Field(const std::string &json, const std::string &name)
{
    // The opening quote of the value is part of the key, so that only string fields match: numbers
    // such as the score or the ticks must be searched for in the text. A missing field gives "",
    // the same as an empty one.
    std::string key = "\"" + name + "\":\"";
    size_t at = json.find(key);
    if (at == std::string::npos)
        return "";
    at += key.size();
    return json.substr(at, json.find('"', at) - at);
}

/* The service as a child process in its own folder, stopped and removed
 * with the test. */
class Service {
public:
    // An empty database name means a SQLite file in the service's own folder. The PostgreSQL test
    // passes a server's URL instead, and two objects with the same URL share one database.
    explicit Service(const std::string &database, const char *verifier = kFakeVerifier)
        : database_(database), verifier_(verifier) {}

    // May be called again after Stop or Kill. The folder is kept between the two, and with it the
    // SQLite database, which is how the tests examine a restart. Such a second start is given a
    // log name of its own, so its output stays apart from that of the first. False means that the
    // service did not come up.
    bool Start(std::vector<std::string> extra, const std::string &log_name = "service.log")
    {
        if (dir_.empty()) {
            // An array and not a pointer to a literal, because mkdtemp writes the unique name over
            // the six X.
            char dir[] = "/tmp/nargol-runs-test.XXXXXX";
            if (!mkdtemp(dir))
                return false;
            dir_ = dir;
        }
        // Port 0 lets the system choose a free port, so that tests and instances do not collide;
        // the number is then read from the "listening" line in the log. The options of the test
        // are appended after these.
        std::vector<std::string> args = {"--port", "0", "--database", database_.empty() ? dir_ + "/scores.sqlite" : database_,
                                         "--verifier", verifier_, "--insert-rate", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        log_ = dir_ + "/" + log_name;
        port_ = service_process_start(args, log_, "listening on 127.0.0.1:", &pid_);
        return port_ > 0;
    }
    /* SIGTERM and the exit status; -1 when it did not end in time. */
    int Stop()
    {
        if (pid_ <= 0)
            return -1;
        kill(pid_, SIGTERM);
        // Asks every 10 ms whether the child has ended, for 30 seconds at most. When the time is
        // up it is killed and -1 returned, so a service that hangs on stopping fails the test and
        // does not block it.
        for (double give_up = Seconds() + 30; Seconds() < give_up; usleep(10000)) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // Cleared as soon as the child is reaped: its number may be given to another
                // process, and the destructor's Kill must not signal that one.
                pid_ = -1;
                // A death by signal is reported as 128 plus its number, as a shell does: 139 for
                // signal 11. A test that expects 0 therefore sees a crash as well as an exit with
                // an error.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
        }
        Kill();
        return -1;
    }
    // SIGKILL cannot be caught, so the service has no chance to finish or give back its runs; the
    // tests use this as the sudden end of an instance. The wait reaps the child, after which a
    // restart can take over its files. Does nothing when no child is running.
    void Kill()
    {
        if (pid_ <= 0)
            return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    ~Service()
    {
        // The process goes first, so that it cannot write into the folder while it is being
        // removed. The error code keeps remove_all from throwing out of a destructor.
        Kill();
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    /* A run's JSON, once its state is no longer pending (or the limit passed). */
    std::string Verdict(int64_t id, double limit_seconds = 60)
    {
        std::string json;
        // Asks again every 20 ms. An empty body counts as not answered yet, but an error reply has
        // no state and ends the loop at once. When the limit passes, the last answer is returned,
        // still pending, and the caller's comparison fails with that text in its message.
        for (double give_up = Seconds() + limit_seconds; Seconds() < give_up; usleep(20000)) {
            json = Parse(service_process_get(port_, "/api/runs/" + std::to_string(id))).body;
            if (!json.empty() && Field(json, "state") != "pending")
                break;
        }
        return json;
    }
    std::string Log() const { return service_process_read_log(log_); }
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }
    int port() const { return port_; }

private:
    std::string database_;
    std::string verifier_;
    std::string dir_;
    std::string log_;
    pid_t pid_ = -1;
    int port_ = 0;
};

/* Every verdict, from the stand-in verifier's answers, and the limits on
 * its child: a replay that spins or waits for ever, or dies, ends as
 * failed while queries keep being answered at once. */
TEST(RunsService, EachRunGetsItsVerdict)
{
    Service service("");
    // Two verifiers, so that one slow replay does not hold up the others, and yet the slow cases
    // at the end are enough to keep the whole pool busy.
    ASSERT_TRUE(service.Start({"--verifiers", "2"}));
    auto made = [](auto change) {
        Recording r;
        change(r);
        return r.Bytes();
    };
    // The order matters: the cases that run into a time limit come last. The check that queries
    // are answered meanwhile relies on the quick ones being finished by then. No two cases agree
    // in both points and recording, since the service would take the second for a retry of the
    // first.
    const struct {
        const char *what;
        std::string bytes;
        uint32_t posted;
        const char *state;
        const char *reason;
    } cases[] = {
        {"an honest game", Recording().Bytes(), 1200, "verified", ""},
        {"its score + 1", Recording().Bytes(), 1201, "rejected", "score differs: posted 1201, replayed 1200"},
        {"one input flipped", made([](Recording &r) { r.game_version = "desync:4410"; }), 1200, "rejected",
         "desync at tick 4410"},
        {"quit before the end", made([](Recording &r) { r.end = 3; }), 1200, "rejected", "game did not end (quit)"},
        {"a game of the ending", made([](Recording &r) { r.end = 2; }), 1200, "verified", ""},
        {"malformed inside", made([](Recording &r) { r.game_version = "invalid:bad tick"; }), 1200, "invalid", "bad tick"},
        {"newer rules", made([](Recording &r) { r.rules = 2; }), 1200, "unsupported", "rules version 2"},
        {"no verdict", made([](Recording &r) { r.game_version = "garbage"; }), 1200, "failed", "verifier gave no verdict"},
        {"verifier crashes", made([](Recording &r) { r.game_version = "crash"; }), 1200, "failed",
         "verifier crashed (signal 11)"},
        {"verifier killed", made([](Recording &r) { r.game_version = "die"; }), 1200, "failed",
         "verifier crashed (signal 9)"},
        {"CPU limit", made([](Recording &r) { r.game_version = "spin"; }), 1200, "failed", "verifier ran out of time"},
        {"CPU limit, its first signal ignored", made([](Recording &r) { r.game_version = "stubborn"; }), 1200, "failed",
         "verifier ran out of time"},
        {"wall time", made([](Recording &r) { r.game_version = "sleep"; }), 1200, "failed", "verifier ran out of time"},
    };
    std::vector<int64_t> ids;
    for (const auto &c : cases) {
        // Uploads all the cases before any verdict is awaited, so the runs pile up in the queue.
        // An accepted upload is answered with 201 and the state pending straight away, without
        // waiting for the replay.
        Reply reply = Upload(service.port(), RunTarget("p", c.posted), c.bytes);
        EXPECT_EQ(reply.status, 201) << c.what << ": " << reply.body;
        EXPECT_EQ(reply.body, "{\"id\":" + std::to_string(IdOf(reply)) + ",\"state\":\"pending\"}") << c.what;
        ids.push_back(IdOf(reply));
    }
    /* A retry of a stored run (its reply was lost) gets that run as it stands. */
    std::string first = service.Verdict(ids[0]);
    Reply again = Upload(service.port(), RunTarget("p", 1200), Recording().Bytes());
    // 200 and not 201, as nothing new was created. The id and the state are those of the stored
    // run.
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, "{\"id\":" + std::to_string(ids[0]) + ",\"state\":\"" + Field(first, "state") + "\"}");
    for (size_t i = 0; i < ids.size(); ++i) {
        // Found by the exact text of its label, so renaming that case would silently drop this
        // check. The verdicts are collected in order, so the earlier cases are done at this point
        // and the slow ones are not yet waited for.
        if (strcmp(cases[i].what, "CPU limit") == 0) {
            /* Every quick run has its verdict: the pool now spins and
             * sleeps (16 s of wall time), and queries are still answered. */
            for (int k = 0; k < 5; ++k) {
                double before = Seconds();
                // The limit of 5 seconds is generous for a query but well below the time the slow
                // replays take, so a query that had to wait for them would exceed it.
                Reply board = Parse(service_process_get(service.port(), "/api/boards/Story.json"));
                EXPECT_EQ(board.status, 200);
                EXPECT_LT(Seconds() - before, 5.0) << "a query waited for the replays";
            }
        }
        std::string json = service.Verdict(ids[i]);
        EXPECT_EQ(Field(json, "state"), cases[i].state) << cases[i].what << ": " << json;
        EXPECT_EQ(Field(json, "reason"), cases[i].reason) << cases[i].what;
        // The run reports the points as they were posted, 1201 in the second case, and not the
        // replayed ones. The comma ends the number, so that 1200 is not found in 12000.
        EXPECT_NE(json.find("\"score\":" + std::to_string(cases[i].posted) + ","), std::string::npos) << json;
        EXPECT_EQ(Field(json, "mode"), "Story");
        EXPECT_NE(json.find("\"ticks\":120,"), std::string::npos) << json;
    }
    /* The recording comes back as it went, for good. */
    Reply recording = Parse(service_process_get(service.port(), "/api/runs/" + std::to_string(ids[0]) + "/recording"));
    EXPECT_EQ(recording.status, 200);
    EXPECT_EQ(recording.body, Recording().Bytes());
    // 31536000 seconds are 365 days. Caching for that long is right because the recording under an
    // id does not change.
    EXPECT_NE(recording.head.find("Cache-Control: public, max-age=31536000, immutable"), std::string::npos);
    /* The boards: verified rows only on request; old clients see no new line. */
    std::string verified = Parse(service_process_get(service.port(), "/api/boards/Story.json?verified=1")).body;
    // The closing brace ends the number, so that run 1 is not found in run 12.
    EXPECT_NE(verified.find("\"run\":" + std::to_string(ids[0]) + "}"), std::string::npos) << verified;
    EXPECT_EQ(verified.find("\"verified\":false"), std::string::npos) << verified;
    std::string old = Parse(service_process_get(service.port(),
                                                "/kanet2/leaderboards/query.php?game=nargol&version=1.1&mode=Story&option=0&limit=1"))
                          .body;
    // The best row is the rejected run of 1201 points: 1201 * 3 + 17 = 3620. The old protocol
    // lists it like any other and says nothing of its state.
    EXPECT_EQ(old, "leaderboard\r\n\r\n name: p\r\n score: 3620\r\n extra: \r\n\r\n");
    EXPECT_EQ(service.Stop(), 0);
}

/* Uploads that are not a run of the board are refused before anything is
 * stored. */
/* The whole way with the real verifier: games recorded by the game's own
 * recorder are verified when the posted score is theirs, and rejected
 * with the reason otherwise. */
TEST(RunsService, RecordedGamesAreJudgedByTheRealVerifier)
{
    // Reads a recorded game into memory. A missing file gives an empty string, which the ASSERTs
    // below turn into a clear failure before a service is started.
    auto corpus = [](const char *name) {
        std::string bytes;
        FILE *f = fopen((std::string(NARGOL_SOURCE_DIR) + "/tests/data/sim-trace/" + name).c_str(), "rb");
        char chunk[65536];
        size_t n;
        while (f && (n = fread(chunk, 1, sizeof chunk, f)) > 0)
            bytes.append(chunk, n);
        if (f)
            fclose(f);
        return bytes;
    };
    const std::string eternal = corpus("eternal-keys.rec"), quit = corpus("story-quit.rec");
    ASSERT_FALSE(eternal.empty());
    ASSERT_FALSE(quit.empty());
    Service service("", NARGOL_BINARY_DIR "/nargol-verify");
    ASSERT_TRUE(service.Start({"--verifiers", "1"}));
    // The first two cases upload the same recording with points that differ by one. They are
    // separate runs, and the verdict turns on the posted number alone.
    const struct {
        const char *what;
        const std::string &bytes;
        const char *mode;
        uint32_t posted;
        const char *state;
        const char *reason;
    } cases[] = {
        {"a game over", eternal, "Eternal", 8380, "verified", ""},
        {"a point more", eternal, "Eternal", 8381, "rejected", "score differs: posted 8381, replayed 8380"},
        {"quit from the pause menu", quit, "Story", 615, "rejected", "game did not end (quit)"},
    };
    for (const auto &c : cases) {
        Reply reply = Upload(service.port(), RunTarget("p", c.posted, c.mode), c.bytes);
        ASSERT_EQ(reply.status, 201) << c.what << ": " << reply.body;
        // Allows twice the usual time, as the verifier replays a whole game here.
        std::string json = service.Verdict(IdOf(reply), 120);
        EXPECT_EQ(Field(json, "state"), c.state) << c.what << ": " << json;
        EXPECT_EQ(Field(json, "reason"), c.reason) << c.what;
    }
    // The recording says Eternal and the target Story. This is refused at the upload, from the
    // recording's head, and needs no verifier; the test asks for some 4xx status, not a particular
    // one.
    Reply other_mode = Upload(service.port(), RunTarget("p", 8380, "Story"), eternal);
    EXPECT_GE(other_mode.status, 400) << other_mode.body;
    EXPECT_LT(other_mode.status, 500) << other_mode.body;
    EXPECT_EQ(service.Stop(), 0);
}

TEST(RunsService, RefusedUploadsStoreNothing)
{
    Service service("");
    // No verifier is needed: the refusals must come from the upload alone.
    ASSERT_TRUE(service.Start({"--verifiers", "0"}));
    const std::string good = Recording().Bytes();
    const std::string octets = "Content-Type: application/octet-stream\r\n";
    Recording old;
    old.format = 1;
    Recording eternal;
    eternal.mode = 2;
    // 60000 ticks call for 1000 check values, 8000 bytes, while the body stays at 64.
    Recording cut;
    cut.ticks = 60000;
    /* A body that a decompressor would blow up: it is never decompressed. */
    std::string bomb = "\x1f\x8b\x08" + std::string(4000, '\0');
    // Half of a good recording is 64 of its 129 bytes: the head and 12 bytes more, less than the
    // tail alone needs. The points 2000000000 fit in 32 bits, but the board score made from them,
    // 6000000017, does not.
    const struct {
        const char *what;
        std::string target;
        std::string headers;
        std::string body;
        int status;
    } cases[] = {
        {"not a recording", RunTarget("p", 1), octets, "hello", 400},
        {"format 1", RunTarget("p", 1), octets, old.Bytes(), 415},
        {"another mode than the board's", RunTarget("p", 1), octets, eternal.Bytes(), 400},
        {"cut short", RunTarget("p", 1), octets, cut.Bytes(), 400},
        {"truncated by half", RunTarget("p", 1), octets, good.substr(0, good.size() / 2), 400},
        {"compressed", RunTarget("p", 1), octets + "Content-Encoding: gzip\r\n", bomb, 415},
        {"another type", RunTarget("p", 1), "Content-Type: text/plain\r\n", good, 415},
        {"a score past the range", RunTarget("p", 2000000000), octets, good, 400},
        {"an unknown board", "/api/runs?game=nargol&version=9&mode=Story&option=0&name=p&score=1", octets, good, 400},
        {"no name", "/api/runs?game=nargol&version=1.1&mode=Story&option=0&score=1", octets, good, 400},
    };
    for (const auto &c : cases) {
        Reply reply = Upload(service.port(), c.target, c.body, c.headers);
        EXPECT_EQ(reply.status, c.status) << c.what << ": " << reply.body;
        // The 10 characters are the start of a JSON object with an error text; the wording of that
        // text is left open.
        EXPECT_EQ(reply.body.compare(0, 10, "{\"error\":\""), 0) << c.what << ": " << reply.body;
    }
    /* Too large: refused from its head, before a byte of the body. */
    Reply large = Send(service.port(), "POST", RunTarget("p", 1),
                       octets + "Content-Length: " + std::to_string(RUNS_MAX_RECORDING + 1) + "\r\n", "");
    // Send was given an empty body under a Content-Length one byte over the limit. An answer can
    // come only if the service decides by the head, since the announced bytes never arrive.
    EXPECT_EQ(large.status, 413);
    // A chunked body does not announce its size, so the limit could not be checked beforehand; the
    // service asks for a length with 411.
    Reply chunked = Send(service.port(), "POST", RunTarget("p", 1), octets + "Transfer-Encoding: chunked\r\n", "0\r\n\r\n");
    EXPECT_EQ(chunked.status, 411);
    Reply get = Send(service.port(), "GET", RunTarget("p", 1), "", "");
    EXPECT_EQ(get.status, 405);
    // A 405 has to name the method that is allowed. The line breaks on both sides make sure that
    // POST is the whole value.
    EXPECT_NE(get.head.find("\r\nAllow: POST\r\n"), std::string::npos) << get.head;
    EXPECT_EQ(Send(service.port(), "POST", "/kanet2/leaderboards/insert.php", "Content-Length: 0\r\n", "").status, 405);

    // After all the refusals the board has no row and there is no run 1, so none of the uploads
    // left a trace.
    std::string board = Parse(service_process_get(service.port(), "/api/boards/Story.json")).body;
    EXPECT_NE(board.find("\"entries\":[]"), std::string::npos) << board;
    EXPECT_EQ(Parse(service_process_get(service.port(), "/api/runs/1")).status, 404);
    EXPECT_EQ(service.Stop(), 0);
}

/* Past the configured backlog uploads get 503 with Retry-After; runs
 * pending when the service is killed are verified after its restart. */
TEST(RunsService, BacklogIsBoundedAndSurvivesAKill)
{
    Service service("");
    // With no verifiers the queue cannot shrink, so three uploads fill it for certain and the
    // fourth meets a full backlog whatever the timing.
    ASSERT_TRUE(service.Start({"--verifiers", "0", "--max-pending", "3"}));
    std::vector<int64_t> ids;
    for (int i = 0; i < 3; ++i) {
        // Points and recording are the same each time; the name p0, p1 or p2 is what makes these
        // three runs and not one run with two retries.
        Reply reply = Upload(service.port(), RunTarget("p" + std::to_string(i), 1200), Recording().Bytes());
        ASSERT_EQ(reply.status, 201) << reply.body;
        ids.push_back(IdOf(reply));
    }
    Reply full = Upload(service.port(), RunTarget("late", 1200), Recording().Bytes());
    EXPECT_EQ(full.status, 503);
    EXPECT_NE(full.head.find("\r\nRetry-After: 60\r\n"), std::string::npos) << full.head;
    service.Kill();

    // Starts on the database left behind by the kill, now with verifiers. Nothing is uploaded
    // before the verdicts are awaited, so the runs judged are those that were stored before.
    ASSERT_TRUE(service.Start({"--verifiers", "2", "--max-pending", "3"}, "again.log"));
    for (int64_t id : ids)
        EXPECT_EQ(Field(service.Verdict(id), "state"), "verified") << id;
    // The upload that was refused with 503 is sent again. The 201 shows two things: the backlog
    // has room again, and the refused run had not been stored, or this would be answered as a
    // retry with 200.
    EXPECT_EQ(Upload(service.port(), RunTarget("late", 1200), Recording().Bytes()).status, 201);
    EXPECT_EQ(service.Stop(), 0);
}

/* The operators' commands, on the database of a stopped service. */
TEST(RunsService, OperatorCommandsAreLogged)
{
    Service service("");
    ASSERT_TRUE(service.Start({"--verifiers", "1"}));
    int64_t ann = IdOf(Upload(service.port(), RunTarget("Ann", 1200), Recording().Bytes()));
    int64_t bob = IdOf(Upload(service.port(), RunTarget("Bob", 1200), Recording().Bytes()));
    EXPECT_EQ(Field(service.Verdict(ann), "state"), "verified");
    EXPECT_EQ(Field(service.Verdict(bob), "state"), "verified");
    // The service is stopped in order before the commands work on its database file.
    EXPECT_EQ(service.Stop(), 0);

    const std::string database = service.Path("scores.sqlite");
    // The commands run in this order on one database and build on each other: two runs are queued
    // again, Bob is hidden, Ann is deleted, and the second --forget therefore finds no row. A
    // board that cannot be read ends with status 2, the others with 0.
    const struct {
        std::vector<std::string> args;
        int status;
        const char *said;
    } commands[] = {
        {{"--reverify", "nargol/1.1/Story/0"}, 0, "reverify nargol/1.1/Story/0: 2 runs queued for verification again"},
        {{"--hide", "Bob"}, 0, "hide: 1 row of one name hidden from every board"},
        {{"--forget", "Ann"}, 0, "forget: 1 row of one name deleted with their recordings"},
        {{"--forget", "Ann"}, 0, "forget: 0 rows of one name"},
        {{"--reverify", "not-a-board"}, 2, "reverify"},
    };
    for (const auto &c : commands) {
        std::string log = service.Path("command.log");
        // Removes the log of the command before, so the searches below see the output of one
        // command alone.
        unlink(log.c_str());
        std::vector<std::string> args = {"--database", database};
        args.insert(args.end(), c.args.begin(), c.args.end());
        pid_t pid = -1;
        // A command does its work and exits without listening, so the awaited text does not appear
        // and the port is 0. The process is then reaped here for its exit status.
        EXPECT_EQ(service_process_start(args, log, "never", &pid), 0);
        int status = -1;
        ASSERT_GT(pid, 0);
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.args[0];
        std::string said = service_process_read_log(log);
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(said.find("Bob"), std::string::npos) << "a hidden name stays out of the log";
    }
    ASSERT_TRUE(service.Start({"--verifiers", "1"}, "after.log"));
    // Ann's run was deleted and Bob's hidden; from outside both look the same, a 404. The board is
    // empty too, although Bob's row is still in the database.
    EXPECT_EQ(Parse(service_process_get(service.port(), "/api/runs/" + std::to_string(ann))).status, 404);
    EXPECT_EQ(Parse(service_process_get(service.port(), "/api/runs/" + std::to_string(ann) + "/recording")).status, 404);
    EXPECT_EQ(Parse(service_process_get(service.port(), "/api/runs/" + std::to_string(bob))).status, 404);
    std::string board = Parse(service_process_get(service.port(), "/api/boards/Story.json")).body;
    EXPECT_NE(board.find("\"entries\":[]"), std::string::npos) << board;
    EXPECT_EQ(service.Stop(), 0);
}

/* Two instances share one PostgreSQL queue; one is killed in the middle
 * of it. Every run gets exactly one verdict: the killed instance's run
 * is claimed again once its lease runs out. */
TEST(RunsServicePostgres, TwoInstancesOneKilledVerifyEveryRunOnce)
{
    std::string why;
    if (!pg_server_available(&why))
        GTEST_SKIP() << why;
    PG_SERVER *pg = pg_server_start(&why);
    ASSERT_NE(pg, nullptr) << why;
    {
        // Both are declared inside this block so that their destructors end the processes before
        // the PostgreSQL server is stopped below it.
        Service first(pg_server_url(pg)), second(pg_server_url(pg));
        ASSERT_TRUE(first.Start({"--verifiers", "1"}));
        ASSERT_TRUE(second.Start({"--verifiers", "1"}));
        Recording slow;
        slow.game_version = "slow";
        std::vector<int64_t> ids;
        // Sends the uploads to the two instances in turn. Who received a run does not settle who
        // verifies it, since both take from one queue.
        for (int i = 0; i < 6; ++i) {
            Reply reply = Upload(i % 2 ? second.port() : first.port(), RunTarget("p" + std::to_string(i), 1200), slow.Bytes());
            ASSERT_EQ(reply.status, 201) << reply.body;
            ids.push_back(IdOf(reply));
        }
        /* Kill the first once it has judged a run and is on the next. */
        for (double give_up = Seconds() + 60; Seconds() < give_up; usleep(20000))
            if (first.Log().find("verifier: run ") != std::string::npos)
                break;
        // The log line searched for above is there once the first instance has finished a run, so
        // it is likely to be in the middle of the next. Killed, it cannot release that one.
        first.Kill();
        // The second instance has to judge the rest, including the run that was left claimed. The
        // longer limit leaves time for that claim's lease to run out.
        for (int64_t id : ids) {
            std::string json = second.Verdict(id, 120);
            EXPECT_EQ(Field(json, "state"), "verified") << json;
        }
        // Counts the verdicts per run over the logs of both instances; the killed one's log is
        // still readable. The 14 is the length of "verifier: run ", after which the id stands. An
        // entry counts if "verified" comes before the end of its line, so a word on a later line
        // is not taken for it.
        std::map<int64_t, int> verdicts;
        for (const std::string &log : {first.Log(), second.Log()})
            for (size_t at = log.find("verifier: run "); at != std::string::npos; at = log.find("verifier: run ", at + 1))
                if (log.find("verified", at) < log.find('\n', at))
                    verdicts[atoll(log.c_str() + at + 14)]++;
        // A run missing from the logs would read as 0 and one judged by both instances as 2; the
        // test fails for either.
        for (int64_t id : ids)
            EXPECT_EQ(verdicts[id], 1) << "run " << id;
        EXPECT_EQ(second.Stop(), 0);
    }
    pg_server_stop(pg);
}

/* ---- the text protocol ---- */

std::vector<STORE_ENTRY> fake_rows;

// Returns the rows as they stand, up to the limit, and pays no heed to the flag it is given. When
// a reply leaves out the unverified row, the service itself has dropped it.
int FakeQuery(const STORE_BOARD *, bool, int limit, STORE_ENTRY *out)
{
    int n = 0;
    for (const STORE_ENTRY &row : fake_rows)
        if (n < limit)
            out[n++] = row;
    return n;
}

// Reports success and keeps nothing; the test below does no inserts, but the table of functions
// has a place for one.
STORE_RESULT FakeInsert(const STORE_BOARD *, const char *, uint32_t, const char *)
{
    return STORE_STORED;
}

const SERVICE_STORE fake_store = {FakeInsert, FakeQuery};

/* Only a client that asks for verified rows or the new field sees a
 * difference; an operator's default applies to every reply of its board. */
TEST(RunsTextProtocol, VerifiedRowsAndFieldOnlyWhenAsked)
{
    const STORE_BOARD boards[] = {story, store_test_board("nargol", "1.1", "Eternal", "0")};
    ASSERT_TRUE(service_configure(boards, 2, 0, 1));
    // Put in place for the whole process, so the test has to take it away again at its end.
    service_set_store(&fake_store);
    // One verified row with a run and one unverified row without. 3617 is the score of 1200
    // points.
    fake_rows = {{"Ann", 3617, "", STORE_VERIFIED, 1}, {"Bob", 3000, "e", STORE_UNVERIFIED, 0}};
    const std::string board = "game=nargol&version=1.1&mode=Story&option=0";
    const std::string ann = " name: Ann\r\n score: 3617\r\n extra: \r\n";
    const std::string bob = " name: Bob\r\n score: 3000\r\n extra: e\r\n";
    // The replies are compared in full, down to the empty lines, because existing clients parse
    // this text. Asking for "runs" includes the verified line and adds the state and the run's
    // number, 0 for a row without one. An explicit verified=0 wins over a board that shows
    // verified rows by default.
    const struct {
        const char *query;
        bool board_default_verified;
        std::string body;
    } cases[] = {
        {"", false, "leaderboard\r\n\r\n" + ann + "\r\n" + bob + "\r\n"},
        {"&verified=1", false, "leaderboard\r\n\r\n" + ann + "\r\n"},
        {"&fields=verified", false,
         "leaderboard\r\n\r\n" + ann + " verified: true\r\n\r\n" + bob + " verified: false\r\n\r\n"},
        {"&fields=runs", false,
         "leaderboard\r\n\r\n" + ann + " verified: true\r\n state: verified\r\n run: 1\r\n\r\n" + bob +
             " verified: false\r\n state: unverified\r\n run: 0\r\n\r\n"},
        {"", true, "leaderboard\r\n\r\n" + ann + "\r\n"},
        {"&verified=0", true, "leaderboard\r\n\r\n" + ann + "\r\n" + bob + "\r\n"},
    };
    for (const auto &c : cases) {
        // One flag per board, in the order they were configured: the first is Story's, and
        // Eternal's stays off. Set again for each case, since the service keeps the setting
        // between requests.
        bool defaults[2] = {c.board_default_verified, false};
        service_configure_runs(0, defaults);
        SERVICE_REPLY reply;
        service_handle("GET", "/kanet2/leaderboards/query.php", (board + c.query).c_str(), "192.0.2.1", &reply);
        EXPECT_EQ(reply.status, 200) << c.query;
        EXPECT_EQ(reply.body, c.body) << c.query << (c.board_default_verified ? " (verified by default)" : "");
    }
    service_set_store(nullptr);
}

/* ---- the pages ---- */

int FakeRows(const STORE_BOARD *, bool, bool verified_only, int limit, STORE_ENTRY *out)
{
    // A verified, a rejected and an unverified row, one for each mark on the page. The first name
    // is markup that must come out escaped, and the last row has run 0 and so no link. Unlike
    // FakeQuery this one does filter by verified_only.
    const STORE_ENTRY rows[] = {
        {"<script>x</script>", 3617, "", STORE_VERIFIED, 7},
        {"Bob", 3000, "", STORE_REJECTED, 8},
        {"Old", 20, "", STORE_UNVERIFIED, 0},
    };
    int n = 0;
    for (const STORE_ENTRY &row : rows)
        if (n < limit && (!verified_only || row.state == STORE_VERIFIED))
            out[n++] = row;
    return n;
}

int FakeAround(const STORE_BOARD *, const char *name, bool, int, STORE_AROUND *out)
{
    // Cleared first, so that the counts and rows not set below are zero. Any name but Bob is then
    // reported as not found.
    memset(out, 0, sizeof *out);
    if (strcmp(name, "Bob") != 0)
        return 0;
    out->rank = 2;
    out->row = {"Bob", 3000, "", STORE_REJECTED, 8};
    out->above[0] = {"<script>x</script>", 3617, "", STORE_VERIFIED, 7};
    out->above_count = 1;
    return 1;
}

int FakeRuns(const STORE_BOARD *board, int, STORE_RUN *out)
{
    // Gives one run on the board it was asked for. Both the name and the reason contain angle
    // brackets, as the page shows both and has to escape both.
    memset(out, 0, sizeof *out);
    out->id = 8;
    out->board = *board;
    snprintf(out->name, sizeof out->name, "<b>Bob</b>");
    out->points = 1000;
    out->ticks = 9000;
    out->state = STORE_REJECTED;
    snprintf(out->reason, sizeof out->reason, "score differs: posted 1000, replayed <999>");
    return 1;
}

TEST(RunsPages, MarksVerdictsLinksAndFinding)
{
    const STORE_BOARD boards[] = {story};
    // Zeroed, so no name is searched for and no board is limited to verified rows until the test
    // sets these further down.
    WEB_OPTIONS options = {};
    options.rows = FakeRows;
    options.around = FakeAround;
    options.runs = FakeRuns;
    WEB_REPLY page;
    web_render_with(WEB_BOARD, "Story", boards, 1, &options, &page);
    EXPECT_EQ(page.status, 200);
    // The row of run 7: its mark, the link to the run and the link to the recording, in this
    // order.
    EXPECT_NE(page.body.find("&#10003; verified</span> <a href=\"/api/runs/7\">run</a> <a href=\"/api/runs/7/recording\">"),
              std::string::npos);
    EXPECT_NE(page.body.find("<span class=\"doubt\">rejected</span> <a href=\"/api/runs/8\">"), std::string::npos);
    // The cell closes right after the mark, so a row without a run has no links.
    EXPECT_NE(page.body.find("title=\"posted without a recording\">unverified</span></td>"), std::string::npos);
    EXPECT_NE(page.body.find("<input name=\"find\""), std::string::npos);
    // The page has no script of its own, so a raw tag could only come from the name in the first
    // row.
    EXPECT_EQ(page.body.find("<script>"), std::string::npos);

    options.find = "Bob";
    web_render_with(WEB_BOARD, "Story", boards, 1, &options, &page);
    // The row found is marked and shows the rank 2 that FakeAround gave.
    EXPECT_NE(page.body.find("<tr class=\"found\"><td class=\"rank\">2</td><td class=\"name\"><bdi>Bob</bdi>"),
              std::string::npos);
    options.find = "<i>nobody</i>";
    web_render_with(WEB_BOARD, "Story", boards, 1, &options, &page);
    // The name searched for holds markup, and it is text from the visitor: the page says that
    // there is no such score without letting the tag through.
    EXPECT_NE(page.body.find("No score of that name"), std::string::npos);
    EXPECT_EQ(page.body.find("<i>"), std::string::npos);

    // The search is taken out again before the JSON is rendered; the flag that follows belongs to
    // the first and only board in the list.
    options.find = nullptr;
    options.verified_only[0] = true;
    web_render_with(WEB_JSON, "Story", boards, 1, &options, &page);
    // The closing bracket straight after run 7 shows that it is the last entry, so the rejected
    // and unverified rows are gone.
    EXPECT_NE(page.body.find("\"verified\":true,\"run\":7}]"), std::string::npos) << page.body;
    EXPECT_EQ(page.body.find("Bob"), std::string::npos);

    /* The operators' view: every run with its verdict, all escaped. */
    web_render_with(WEB_RUNS, "Story", boards, 1, &options, &page);
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("&lt;b&gt;Bob&lt;/b&gt;"), std::string::npos);
    // The reason is escaped as well: <999> must appear as text.
    EXPECT_NE(page.body.find("rejected</span>: score differs: posted 1000, replayed &lt;999&gt;"), std::string::npos);
    EXPECT_EQ(page.body.find("<b>"), std::string::npos);
}

} // namespace
