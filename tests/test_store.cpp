/*
 * test_store.cpp: the score store: ranking, boards, the retry window and
 * many writers at once, alike on every backend; then what belongs to one
 * backend: its files or server, schema migration and the query plans.
 */
#include "server/store.h"
#include "support/kaf_test.h"
#include "support/pg_fixture.h"
#include "support/store_fixtures.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const STORE_BOARD story = store_test_board("nargol", "1.1", "Story", "0");

/* The store's calls with small helpers; the backend is the fixture's. */
template <class Base>
class StoreCalls : public Base {
protected:
    void open(int retry_window_ms = STORE_DEFAULT_RETRY_WINDOW_MS)
    {
        STORE_CONFIG c = this->config(retry_window_ms);
        ASSERT_TRUE(store_open(&c));
    }
    /* "name=score" for each row, best first. */
    std::vector<std::string> rows(const STORE_BOARD &board, bool ascend = false, int limit = 1000)
    {
        std::vector<STORE_ENTRY> out((size_t)(limit > 0 ? limit : 1));
        int count = store_query(&board, ascend, limit, out.data());
        EXPECT_GE(count, 0);
        std::vector<std::string> result;
        for (int i = 0; i < count; ++i)
            result.push_back(std::string(out[(size_t)i].name) + "=" + std::to_string(out[(size_t)i].score)
                             + (out[(size_t)i].extra[0] ? std::string("/") + out[(size_t)i].extra : ""));
        return result;
    }
};

/* Cases every backend passes alike. */
class Stores : public StoreCalls<EachStoreTest> {};
INSTANTIATE_TEST_SUITE_P(Backends, Stores, ::testing::Values("sqlite", "postgres"), store_backend_name);

/* The SQLite backend's own cases. */
class Store : public StoreCalls<StoreBackendTest> {
protected:
    int user_version()
    {
        sqlite3 *db = nullptr;
        int version = -1;
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
            && sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            version = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return version;
    }
    void run_sql(const char *sql)
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
};

TEST_P(Stores, RanksByScoreThenArrival)
{
    open();
    const struct { const char *name; uint32_t score; } inserts[] = {
        {"ann", 10}, {"bob", 30}, {"cy", 20}, {"dee", 30}, {"eve", 10}, {"fay", 0}, {"gus", 4294967295u},
    };
    for (const auto &insert : inserts)
        ASSERT_EQ(store_insert(&story, insert.name, insert.score, nullptr), STORE_STORED) << insert.name;

    const struct { bool ascend; int limit; std::vector<std::string> expected; } cases[] = {
        {false, 10, {"gus=4294967295", "bob=30", "dee=30", "cy=20", "ann=10", "eve=10", "fay=0"}},
        {true, 10, {"fay=0", "ann=10", "eve=10", "cy=20", "bob=30", "dee=30", "gus=4294967295"}},
        {false, 3, {"gus=4294967295", "bob=30", "dee=30"}},
        {true, 2, {"fay=0", "ann=10"}},
        {false, 1, {"gus=4294967295"}},
        {false, 0, {}},
        {false, -5, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rows(story, c.ascend, c.limit), c.expected) << "ascend " << c.ascend << " limit " << c.limit;
}

TEST_P(Stores, KeepsBoardsApart)
{
    open();
    const STORE_BOARD boards[] = {
        story,
        store_test_board("other", "1.1", "Story", "0"),
        store_test_board("nargol", "1.0", "Story", "0"),
        store_test_board("nargol", "1.1", "Eternal", "0"),
        store_test_board("nargol", "1.1", "Story", "1"),
    };
    for (size_t i = 0; i < std::size(boards); ++i)
        ASSERT_EQ(store_insert(&boards[i], "p", (uint32_t)i, "x"), STORE_STORED);
    for (size_t i = 0; i < std::size(boards); ++i)
        EXPECT_EQ(rows(boards[i]), std::vector<std::string>{"p=" + std::to_string(i) + "/x"}) << i;
    EXPECT_TRUE(rows(store_test_board("nargol", "1.1", "Story-Easy", "0")).empty());
}

TEST_P(Stores, StoresRetriesInsideTheWindowOnce)
{
    const int window_ms = 800;
    const struct {
        const char *what;
        const char *name;
        uint32_t score;
        const char *extra;
        int wait_ms;
        STORE_RESULT second;
        size_t stored;
    } cases[] = {
        {"identical", "ann", 100, "lvl 3", 0, STORE_DUPLICATE, 1},
        {"other extra", "ann", 100, "lvl 4", 0, STORE_STORED, 2},
        {"other score", "ann", 101, "lvl 3", 0, STORE_STORED, 2},
        {"other name", "Ann", 100, "lvl 3", 0, STORE_STORED, 2},
        {"after the window", "ann", 100, "lvl 3", window_ms + 200, STORE_STORED, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        wipe();
        open(window_ms);
        ASSERT_EQ(store_insert(&story, "ann", 100, "lvl 3"), STORE_STORED);
        std::this_thread::sleep_for(std::chrono::milliseconds(c.wait_ms));
        EXPECT_EQ(store_insert(&story, c.name, c.score, c.extra), c.second);
        EXPECT_EQ(rows(story).size(), c.stored);
        store_close();
    }
}

TEST_P(Stores, NullExtraIsAnEmptyExtraForRetries)
{
    open();
    ASSERT_EQ(store_insert(&story, "ann", 5, nullptr), STORE_STORED);
    EXPECT_EQ(store_insert(&story, "ann", 5, ""), STORE_DUPLICATE);
    EXPECT_EQ(rows(story), std::vector<std::string>{"ann=5"});
}

TEST_P(Stores, RetryWindowHoldsAcrossARestart)
{
    open();
    ASSERT_EQ(store_insert(&story, "ann", 7, "e"), STORE_STORED);
    store_close();
    open();
    EXPECT_EQ(store_insert(&story, "ann", 7, "e"), STORE_DUPLICATE);
    EXPECT_EQ(rows(story).size(), 1u);
}

/* The retry check reads only the window's rows: it must still find a row
 * that many later batches (and a restart) have followed, and stop finding
 * it once the window has passed. */
TEST_P(Stores, RetriesAreFoundAmongManyLaterRows)
{
    const int window_ms = 1200;
    open(window_ms);
    ASSERT_EQ(store_insert(&story, "old", 100, ""), STORE_STORED);
    std::this_thread::sleep_for(std::chrono::milliseconds(window_ms + 100));
    ASSERT_EQ(store_insert(&story, "ann", 100, "e"), STORE_STORED);
    /* Later batches for half the window (each commit waits for the disk,
     * so they are counted by time). */
    auto ann_at = std::chrono::steady_clock::now();
    size_t later = 0;
    while (std::chrono::steady_clock::now() - ann_at < std::chrono::milliseconds(window_ms / 2)) {
        ASSERT_EQ(store_insert(&story, ("later " + std::to_string(later++)).c_str(), 100, "e"), STORE_STORED);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    EXPECT_EQ(store_insert(&story, "ann", 100, "e"), STORE_DUPLICATE) << "after many later batches";
    store_close();
    open(window_ms);
    EXPECT_EQ(store_insert(&story, "ann", 100, "e"), STORE_DUPLICATE) << "after a restart";
    EXPECT_EQ(store_insert(&story, "old", 100, ""), STORE_STORED) << "outside the window";
    std::this_thread::sleep_for(std::chrono::milliseconds(window_ms + 100));
    EXPECT_EQ(store_insert(&story, "ann", 100, "e"), STORE_STORED) << "the window has passed";
    EXPECT_EQ(rows(story).size(), later + 4);
}

TEST_P(Stores, NoWindowStoresEveryInsert)
{
    for (int window_ms : {0, -1}) {
        SCOPED_TRACE(window_ms);
        wipe();
        open(window_ms);
        EXPECT_EQ(store_insert(&story, "ann", 7, "e"), STORE_STORED);
        EXPECT_EQ(store_insert(&story, "ann", 7, "e"), STORE_STORED);
        EXPECT_EQ(rows(story).size(), 2u);
        store_close();
    }
}

/* Identical inserts from many threads land in one batch or in several;
 * either way exactly one is stored. */
TEST_P(Stores, SimultaneousRetriesAreStoredOnce)
{
    open();
    const int threads = 32;
    std::atomic<int> stored{0}, duplicate{0}, failed{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            switch (store_insert(&story, "same", 42, "x")) {
            case STORE_STORED: ++stored; break;
            case STORE_DUPLICATE: ++duplicate; break;
            default: ++failed; break;
            }
        });
    go = true;
    for (std::thread &worker : workers)
        worker.join();
    EXPECT_EQ(stored.load(), 1);
    EXPECT_EQ(duplicate.load(), threads - 1);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(rows(story), std::vector<std::string>{"same=42/x"});
}

TEST_P(Stores, ManyThreadsInsertingAllArrive)
{
    open();
    const int threads = 16, each = 150;
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0; i < each; ++i) {
                std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
                if (store_insert(&story, name.c_str(), (uint32_t)(t * each + i), nullptr) != STORE_STORED)
                    ++failures;
                if (i % 10 == 0) {
                    STORE_ENTRY top[10];
                    if (store_query(&story, false, 10, top) < 0)
                        ++failures;
                }
            }
        });
    for (std::thread &worker : workers)
        worker.join();
    EXPECT_EQ(failures.load(), 0);
    std::vector<std::string> all = rows(story, true, threads * each + 10);
    ASSERT_EQ(all.size(), (size_t)(threads * each));
    /* Every score 0..N-1 once, so ascending order lists them in turn. */
    for (int score = 0; score < threads * each; ++score) {
        std::string expected = "t" + std::to_string(score / each) + "-" + std::to_string(score % each) + "=" + std::to_string(score);
        ASSERT_EQ(all[(size_t)score], expected);
    }
}

/* Close while inserts keep arriving: every insert is answered, and every
 * one answered as stored is there after the next open. */
TEST_P(Stores, CloseFinishesAcceptedInserts)
{
    open();
    const int threads = 8;
    std::mutex lock;
    std::vector<std::string> stored;
    std::atomic<int> answered{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (int i = 0;; ++i) {
                std::string name = "t" + std::to_string(t) + "-" + std::to_string(i);
                STORE_RESULT result = store_insert(&story, name.c_str(), 1, nullptr);
                ++answered;
                if (result != STORE_STORED)
                    return;
                std::lock_guard<std::mutex> hold(lock);
                stored.push_back(name + "=1");
            }
        });
    while (answered.load() < 200)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    store_close();
    for (std::thread &worker : workers)
        worker.join();
    open();
    std::vector<std::string> present = rows(story, false, (int)stored.size() + 100);
    std::sort(present.begin(), present.end());
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(present, stored);
}

/* Inserts started without blocking, then a close straight away: every
 * function is called exactly once before the close returns, with the
 * answer store_insert would give, and every row answered as stored is
 * there after the next open. Once closed, nothing more is taken. */
TEST_F(Store, StartedInsertsAreAnsweredOnceBeforeCloseReturns)
{
    open();
    struct Started {
        std::string name;
        std::string extra;
        STORE_RESULT want;
        std::atomic<int> calls{0};
        std::atomic<int> result{-1};
    };
    const int distinct = 300;
    std::vector<Started> started(distinct + 2);
    for (int i = 0; i < distinct; ++i) {
        started[(size_t)i].name = "s" + std::to_string(i);
        started[(size_t)i].want = STORE_STORED;
    }
    started[distinct].name = "s0"; /* a retry of the first */
    started[distinct].want = STORE_DUPLICATE;
    started[distinct + 1].name = std::string(256, 'n'); /* cannot be read back */
    started[distinct + 1].want = STORE_FAILED;
    auto done = [](void *context, STORE_RESULT result) {
        Started *s = (Started *)context;
        s->result.store(result);
        s->calls.fetch_add(1);
    };
    for (Started &s : started)
        ASSERT_TRUE(store_insert_start(&story, s.name.c_str(), 7, s.extra.c_str(), done, &s)) << s.name;
    store_close();
    std::vector<std::string> expected;
    for (const Started &s : started) {
        EXPECT_EQ(s.calls.load(), 1) << s.name;
        EXPECT_EQ(s.result.load(), (int)s.want) << s.name;
        if (s.want == STORE_STORED)
            expected.push_back(s.name + "=7");
    }
    open();
    std::vector<std::string> present = rows(story, false, distinct + 10);
    std::sort(present.begin(), present.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(present, expected);
    store_close();
    Started late;
    EXPECT_FALSE(store_insert_start(&story, "late", 1, nullptr, done, &late));
    EXPECT_EQ(late.calls.load(), 0);
}

TEST_F(Store, RefusesFilesItCannotUse)
{
    const struct { const char *what; std::string path; const char *content; } cases[] = {
        {"directory missing", directory + "/missing/scores.sqlite", nullptr},
        {"not a database", path, "this is not an SQLite database, just some text that is long enough\n"},
        {"a directory", directory, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.content) {
            FILE *file = fopen(c.path.c_str(), "w");
            ASSERT_NE(file, nullptr);
            fputs(c.content, file);
            fclose(file);
        }
        STORE_CONFIG cfg = config();
        snprintf(cfg.path, sizeof cfg.path, "%s", c.path.c_str());
        testing::internal::CaptureStderr();
        EXPECT_FALSE(store_open(&cfg));
        EXPECT_NE(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(store_insert(&story, "ann", 1, nullptr), STORE_FAILED);
        store_close();
    }
}

/* A file damaged where the start-up reads do not look (an index page)
 * would open and then fail or, worse, acknowledge inserts into a
 * malformed file: the store refuses it with one line and writes nothing
 * into it. */
TEST_F(Store, RefusesADamagedFileAndLeavesItAlone)
{
    open();
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(store_insert(&story, ("p" + std::to_string(i)).c_str(), (uint32_t)i, nullptr), STORE_STORED);
    store_close();

    int root = 0, page_size = 0;
    {
        sqlite3 *db = nullptr;
        sqlite3_stmt *stmt = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_master"
                                         " WHERE name = 'scores_best_low'", -1, &stmt, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        root = sqlite3_column_int(stmt, 0);
        page_size = sqlite3_column_int(stmt, 1);
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
    ASSERT_GT(root, 1);
    ASSERT_GT(page_size, 0);
    std::vector<uint8_t> bytes = kaf_test_read_file(path);
    ASSERT_GE(bytes.size(), (size_t)root * (size_t)page_size);
    std::fill(bytes.begin() + (long)(root - 1) * page_size + 8, bytes.begin() + (long)root * page_size, 0xA5);
    ASSERT_TRUE(kaf_test_write_file(path, bytes));
    const std::vector<uint8_t> wal = kaf_test_read_file(path + "-wal");

    STORE_CONFIG c = config();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(store_open(&c));
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(path + " is damaged (SQLite's quick check: "), std::string::npos) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << "one line: " << said;
    EXPECT_EQ(store_insert(&story, "ann", 1, nullptr), STORE_FAILED);
    store_close();
    EXPECT_EQ(kaf_test_read_file(path), bytes) << "the damaged file was written to";
    EXPECT_EQ(kaf_test_read_file(path + "-wal"), wal) << "something was written to its write-ahead log";
}

TEST_P(Stores, RefusesRowsThatCannotBeReadBack)
{
    open();
    const std::string longest(255, 'n'), too_long(256, 'n');
    const struct { const char *what; std::string name; std::string extra; STORE_RESULT result; } cases[] = {
        {"empty name", "", "", STORE_FAILED},
        {"256-byte name", too_long, "", STORE_FAILED},
        {"256-byte extra", "ann", too_long, STORE_FAILED},
        {"255-byte name and extra", longest, longest, STORE_STORED},
    };
    for (const auto &c : cases)
        EXPECT_EQ(store_insert(&story, c.name.c_str(), 1, c.extra.c_str()), c.result) << c.what;
    EXPECT_EQ(rows(story), std::vector<std::string>{longest + "=1/" + longest});
}

TEST_P(Stores, CallsFailWhenClosed)
{
    STORE_ENTRY out[1];
    EXPECT_EQ(store_insert(&story, "ann", 1, nullptr), STORE_FAILED);
    EXPECT_EQ(store_query(&story, false, 1, out), -1);
    open();
    ASSERT_EQ(store_insert(&story, "ann", 1, nullptr), STORE_STORED);
    store_close();
    EXPECT_EQ(store_insert(&story, "bob", 1, nullptr), STORE_FAILED);
    EXPECT_EQ(store_query(&story, false, 1, out), -1);
    store_close();
}

TEST_P(Stores, OpenRefusesAnUnknownBackendAndASecondOpen)
{
    STORE_CONFIG c = config();
    snprintf(c.backend, sizeof c.backend, "nosuch");
    EXPECT_FALSE(store_open(&c));
    open();
    c = config();
    EXPECT_FALSE(store_open(&c));
    EXPECT_EQ(store_insert(&story, "ann", 1, nullptr), STORE_STORED);
}

/* Databases that exist before the first start: an empty file, one made
 * by hand at version 0 with a table of its own, and one from a newer
 * program, which must be left alone. */
TEST_F(Store, MigratesOldSchemasAndRefusesNewerOnes)
{
    const struct { const char *what; const char *setup; bool opens; int version_after; } cases[] = {
        {"no file", nullptr, true, 2},
        {"empty file", "", true, 2},
        {"version 0 with a table of its own", "CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('keep')", true, 2},
        {"newer version", "PRAGMA user_version = 99", false, 99},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(path.c_str());
        if (c.setup && c.setup[0])
            run_sql(c.setup);
        else if (c.setup) {
            FILE *file = fopen(path.c_str(), "w");
            ASSERT_NE(file, nullptr);
            fclose(file);
        }
        STORE_CONFIG cfg = config();
        testing::internal::CaptureStderr();
        bool opened = store_open(&cfg);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(opened, c.opens);
        if (opened) {
            EXPECT_EQ(store_insert(&story, "ann", 3, nullptr), STORE_STORED);
            EXPECT_EQ(rows(story), std::vector<std::string>{"ann=3"});
            store_close();
        } else {
            EXPECT_NE(said.find("newer"), std::string::npos) << said;
        }
        EXPECT_EQ(user_version(), c.version_after);
    }
    /* The version-0 database kept its own table. */
    unlink(path.c_str());
    run_sql("CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('keep')");
    open();
    store_close();
    sqlite3 *db = nullptr;
    sqlite3_stmt *stmt = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT text FROM notes", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ((const char *)sqlite3_column_text(stmt, 0), "keep");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

/* The top-N query reads its rows straight off an index in both orders:
 * no sort, however many rows tie. */
TEST_F(Store, TopQueriesNeedNoSort)
{
    open();
    store_close();
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    for (const char *order : {"score DESC, id ASC", "score ASC, id ASC"}) {
        std::string sql = std::string("EXPLAIN QUERY PLAN SELECT name, score, extra FROM scores"
                                      " WHERE game = ?1 AND version = ?2 AND mode = ?3 AND option = ?4 ORDER BY ")
            + order + " LIMIT ?5";
        sqlite3_stmt *stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        std::string plan;
        while (sqlite3_step(stmt) == SQLITE_ROW)
            plan += std::string((const char *)sqlite3_column_text(stmt, 3)) + "; ";
        sqlite3_finalize(stmt);
        EXPECT_NE(plan.find("USING INDEX"), std::string::npos) << order << ": " << plan;
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << order << ": " << plan;
    }
    sqlite3_close(db);
}

/* What the service picks for a --database value, and what its log may
 * show of it: never a password. */
TEST(StoreNames, BackendAndLogView)
{
    const struct { const char *database; const char *backend; const char *shown; } cases[] = {
        {"leaderboard.sqlite", "sqlite", "leaderboard.sqlite"},
        {"/var/lib/x/postgresql://a", "sqlite", "/var/lib/x/postgresql://a"},
        {"postgresql://db.example.org/nargol", "postgres", "postgresql://db.example.org/nargol"},
        {"postgres://nargol:s3cret@db:5433/nargol?sslmode=require", "postgres", "postgres://db:5433/nargol"},
        {"postgresql://u:p@ss@h/d", "postgres", "postgresql://h/d"},
        {"postgresql://nargol@/nargol?host=/run/postgresql&password=s3cret", "postgres", "postgresql:///nargol"},
        {"postgresql://u:pw@", "postgres", "postgresql://"},
        {"postgresql://u:a/b@h/d", "postgres", "postgresql://h/d"},
    };
    for (const auto &c : cases) {
        EXPECT_STREQ(store_backend_for(c.database), c.backend) << c.database;
        char shown[128];
        store_describe(c.database, shown, sizeof shown);
        EXPECT_STREQ(shown, c.shown) << c.database;
    }
}

/* ---- the PostgreSQL backend's own cases ---- */

class PostgresStore : public StoreCalls<StoreBackendTest> {
protected:
    void SetUp() override
    {
        backend = "postgres";
        StoreCalls<StoreBackendTest>::SetUp();
    }
    std::vector<std::string> sql(const std::string &text)
    {
        std::vector<std::string> result;
        std::string why;
        EXPECT_TRUE(pg_server_sql(pg, text, &result, &why)) << text << ": " << why;
        return result;
    }
};

/* Databases that exist before the first start: empty, one holding a
 * table of its own, and one from a newer program, which is left alone. */
TEST_F(PostgresStore, MigratesOldSchemasAndRefusesNewerOnes)
{
    const struct { const char *what; const char *setup; bool opens; const char *version_after; } cases[] = {
        {"empty database", nullptr, true, "2"},
        {"a table of its own", "CREATE TABLE notes (text text); INSERT INTO notes VALUES ('keep')", true, "2"},
        {"newer version", "CREATE TABLE nargol_schema (version integer NOT NULL); INSERT INTO nargol_schema VALUES (99)",
         false, "99"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        wipe();
        if (c.setup)
            sql(c.setup);
        STORE_CONFIG cfg = config();
        testing::internal::CaptureStderr();
        bool opened = store_open(&cfg);
        std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(opened, c.opens) << said;
        if (opened) {
            EXPECT_EQ(store_insert(&story, "ann", 3, nullptr), STORE_STORED);
            EXPECT_EQ(rows(story), std::vector<std::string>{"ann=3"});
            store_close();
            /* A second start finds the schema current and changes nothing. */
            ASSERT_TRUE(store_open(&cfg));
            EXPECT_EQ(rows(story), std::vector<std::string>{"ann=3"});
            store_close();
        } else {
            EXPECT_NE(said.find("newer"), std::string::npos) << said;
            EXPECT_EQ(sql("SELECT count(*) FROM pg_tables WHERE tablename = 'scores'"), std::vector<std::string>{"0"});
        }
        EXPECT_EQ(sql("SELECT version FROM nargol_schema"), std::vector<std::string>{c.version_after});
    }
    wipe();
    sql("CREATE TABLE notes (text text); INSERT INTO notes VALUES ('keep')");
    open();
    store_close();
    EXPECT_EQ(sql("SELECT text FROM notes"), std::vector<std::string>{"keep"});
}

/* The top-N query reads its rows straight off an index in both orders,
 * with no sort, on a board big enough for the planner to care. */
TEST_F(PostgresStore, TopQueriesReadAnIndexWithoutSorting)
{
    open();
    sql("INSERT INTO scores (game, version, mode, option, name, score)"
        " SELECT 'nargol', '1.1', m, '0', 'p' || i, i % 50 FROM generate_series(1, 20000) i,"
        " unnest(ARRAY['Story', 'Eternal']) m; ANALYZE scores");
    for (const char *order : {"score DESC, id ASC", "score ASC, id ASC"}) {
        std::vector<std::string> plan = sql(std::string("EXPLAIN SELECT name, score, extra FROM scores"
                                                        " WHERE game = 'nargol' AND version = '1.1' AND mode = 'Story'"
                                                        " AND option = '0' ORDER BY ")
                                            + order + " LIMIT 10");
        std::string text;
        for (const std::string &line : plan)
            text += line + "\n";
        EXPECT_NE(text.find("Index Scan using scores_best_"), std::string::npos) << order << ":\n" << text;
        EXPECT_EQ(text.find("Sort"), std::string::npos) << order << ":\n" << text;
    }
}

TEST_F(PostgresStore, RefusesADatabaseItCannotReach)
{
    const std::string url = database();
    const struct { const char *what; std::string url; } cases[] = {
        {"no server at that socket", "postgresql://nargol@/nargol?host=" + directory + "&port=5432"},
        {"no such database", url.substr(0, url.find("@/") + 2) + "missing" + url.substr(url.find('?'))},
        {"no such user", "postgresql://nobody_here" + url.substr(url.find("@/"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        STORE_CONFIG cfg = config();
        snprintf(cfg.path, sizeof cfg.path, "%s", c.url.c_str());
        testing::internal::CaptureStderr();
        EXPECT_FALSE(store_open(&cfg));
        EXPECT_NE(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(store_insert(&story, "ann", 1, nullptr), STORE_FAILED);
        store_close();
    }
}

/* The server drops every connection of the service (a restart, or an
 * operator's kill): the next insert and query go through on new ones,
 * and an insert cut off in flight is answered once, whatever happened. */
TEST_F(PostgresStore, ConnectionsTheServerDroppedAreMadeAgain)
{
    open();
    ASSERT_EQ(store_insert(&story, "ann", 1, nullptr), STORE_STORED);
    sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'nargol-leaderboard'");
    testing::internal::CaptureStderr();
    EXPECT_EQ(store_insert(&story, "bob", 2, nullptr), STORE_STORED);
    sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'nargol-leaderboard'");
    EXPECT_EQ(rows(story), (std::vector<std::string>{"bob=2", "ann=1"}));
    testing::internal::GetCapturedStderr();
}

} // namespace
