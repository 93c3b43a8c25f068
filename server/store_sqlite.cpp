/*
 * store_sqlite.cpp: the score store kept in one SQLite database file.
 *
 * Writing: callers of insert queue their row and sleep (or, through
 * insert_start, leave a function to call); one writer thread
 * takes every row waiting, writes them in one transaction, commits (the
 * WAL is fsynced: synchronous=FULL) and only then wakes each caller with
 * its result. A burst of inserts from many threads thus costs one fsync
 * per batch, not one per insert (group commit).
 *
 * Reading: queries run on a small pool of separate connections; in WAL
 * mode they read beside the writer without waiting for it.
 *
 * Retries: an insert identical to one stored within the retry window is
 * not stored again. The writer asks the database (one indexed look-up per
 * row, inside the batch's transaction, so the window holds across a
 * restart and memory stays flat whatever the insert rate) and checks each
 * row against the rows of its own batch.
 *
 * Every statement is prepared once with bound parameters; no SQL is ever
 * built from a request's texts.
 */
#include "server/store.h"
#include "server/log.h"

#include <sqlite3.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <vector>

/* ---- schema ------------------------------------------------------------ */

/* The schema's history: migration N (1-based) takes a database from
 * version N-1 to N. PRAGMA user_version holds the version; all steps a
 * database still needs run in one transaction with the version bump.
 * Append new migrations; never edit one that has shipped. */
static const char *const store_sqlite_migration_1[] = {
    /* id is the order of arrival: equal scores rank by it. */
    "CREATE TABLE scores ("
    " id INTEGER PRIMARY KEY,"
    " game TEXT NOT NULL,"
    " version TEXT NOT NULL,"
    " mode TEXT NOT NULL,"
    " option TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " score INTEGER NOT NULL CHECK (score BETWEEN 0 AND 4294967295),"
    " extra TEXT NOT NULL DEFAULT '',"
    " arrived_ms INTEGER NOT NULL)", /* wall clock, ms since 1970: the retry window */
    /* One index per order, so that a top-N query reads its N rows straight
     * off an index in both orders, ties included: (score DESC, id ASC)
     * and (score ASC, id ASC) are not each other's reverse, so one index
     * would leave every run of equal scores to a sort. */
    "CREATE INDEX scores_best_high ON scores (game, version, mode, option, score DESC, id)",
    "CREATE INDEX scores_best_low ON scores (game, version, mode, option, score, id)",
    nullptr,
};

/* Runs: rows posted with their recording. A row's state says what is
 * known of its score (STORE_STATE); a hidden row stays in the table for
 * its id's sake (ids are never handed out twice while a row holds them)
 * but no query shows it. The recordings sit in a table of their own so
 * that the queue and the run rows stay small. */
static const char *const store_sqlite_migration_2[] = {
    "ALTER TABLE scores ADD COLUMN state INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE scores ADD COLUMN hidden INTEGER NOT NULL DEFAULT 0",
    "CREATE TABLE runs ("
    " id INTEGER PRIMARY KEY," /* the row's id in scores */
    " points INTEGER NOT NULL,"
    " ticks INTEGER NOT NULL,"
    " reason TEXT NOT NULL DEFAULT '',"
    " claim_owner TEXT," /* the verifier working on it, or null */
    " claim_until_ms INTEGER NOT NULL DEFAULT 0," /* wall clock; past it the claim is void */
    " decided_ms INTEGER NOT NULL DEFAULT 0)",
    "CREATE TABLE recordings (id INTEGER PRIMARY KEY, bytes BLOB NOT NULL)",
    /* The queue, in order of arrival. */
    "CREATE INDEX scores_pending ON scores (id) WHERE state = 1",
    /* Verified-only boards, read off an index like the whole boards. The
     * filtered columns close each partial index too, so that a count
     * over one needs no row of the table (SQLite's planner does not
     * take a partial index's own condition as covered). */
    "CREATE INDEX scores_verified_high ON scores (game, version, mode, option, score DESC, id, state, hidden)"
    " WHERE state = 2 AND hidden = 0",
    "CREATE INDEX scores_verified_low ON scores (game, version, mode, option, score, id, state, hidden)"
    " WHERE state = 2 AND hidden = 0",
    /* A name's rows: its best on a board, and the operators' commands. */
    "CREATE INDEX scores_name ON scores (name, game, version, mode, option, score DESC, id)",
    /* Hidden rows, so that a rank can leave them out without reading rows. */
    "CREATE INDEX scores_hidden_rows ON scores (game, version, mode, option, score DESC, id, hidden) WHERE hidden = 1",
    nullptr,
};

static const char *const *const store_sqlite_migrations[] = {
    store_sqlite_migration_1,
    store_sqlite_migration_2,
};

static const int STORE_SQLITE_SCHEMA_VERSION = (int)(sizeof store_sqlite_migrations / sizeof store_sqlite_migrations[0]);

static const char *const STORE_SQLITE_INSERT =
    "INSERT INTO scores (game, version, mode, option, name, score, extra, arrived_ms)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
static const char *const STORE_SQLITE_QUERY_HIGH =
    "SELECT name, score, extra, state, id FROM scores"
    " WHERE game = ?1 AND version = ?2 AND mode = ?3 AND option = ?4 AND hidden = 0"
    " ORDER BY score DESC, id ASC LIMIT ?5";
static const char *const STORE_SQLITE_QUERY_LOW =
    "SELECT name, score, extra, state, id FROM scores"
    " WHERE game = ?1 AND version = ?2 AND mode = ?3 AND option = ?4 AND hidden = 0"
    " ORDER BY score ASC, id ASC LIMIT ?5";
static const char *const STORE_SQLITE_VERIFIED_HIGH =
    "SELECT name, score, extra, state, id FROM scores"
    " WHERE game = ?1 AND version = ?2 AND mode = ?3 AND option = ?4 AND state = 2 AND hidden = 0"
    " ORDER BY score DESC, id ASC LIMIT ?5";
static const char *const STORE_SQLITE_VERIFIED_LOW =
    "SELECT name, score, extra, state, id FROM scores"
    " WHERE game = ?1 AND version = ?2 AND mode = ?3 AND option = ?4 AND state = 2 AND hidden = 0"
    " ORDER BY score ASC, id ASC LIMIT ?5";
/* A run's row goes in pending, then its run and its recording. */
static const char *const STORE_SQLITE_RUN_ROW =
    "INSERT INTO scores (game, version, mode, option, name, score, extra, arrived_ms, state)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, '', ?7, 1)";
static const char *const STORE_SQLITE_RUN =
    "INSERT INTO runs (id, points, ticks) VALUES (?1, ?2, ?3)";
static const char *const STORE_SQLITE_RECORDING =
    "INSERT INTO recordings (id, bytes) VALUES (?1, ?2)";
/* The id of a run that repeats one stored within the window, recording
 * and all (the board's index narrows it down as for rows). */
static const char *const STORE_SQLITE_SEEN_RUN =
    "SELECT s.id FROM scores s JOIN recordings c ON c.id = s.id"
    " WHERE s.game = ?1 AND s.version = ?2 AND s.mode = ?3 AND s.option = ?4 AND s.score = ?5 AND s.id >= ?6"
    " AND s.name = ?7 AND s.arrived_ms > ?8 AND s.state <> 0 AND c.bytes = ?9 LIMIT 1";
/* Newest first, so finding where the retry window starts stops at its
 * first old row. */
static const char *const STORE_SQLITE_RECENT =
    "SELECT id, arrived_ms FROM scores ORDER BY id DESC";
/* Whether a row repeats one stored within the window. The board and score
 * pick a run of scores_best_high, and ?6 (the lowest id that can lie in
 * the window) cuts that run to the window's rows, so a board full of
 * equal scores costs no more than the rows of the last window. */
static const char *const STORE_SQLITE_SEEN =
    "SELECT 1 FROM scores"
    " WHERE game = ?1 AND version = ?2 AND mode = ?3 AND option = ?4 AND score = ?5 AND id >= ?6"
    " AND name = ?7 AND extra = ?8 AND arrived_ms > ?9 LIMIT 1";

/* How long the writer waits on a lock another process holds. */
static const int STORE_SQLITE_BUSY_TIMEOUT_MS = 5000;
/* The writer checkpoints the WAL into the database once it holds this
 * many pages, after waking the batch's callers. */
static const int STORE_SQLITE_CHECKPOINT_PAGES = 1000;
/* Idle read connections kept for the next queries. */
static const int STORE_SQLITE_IDLE_READERS = 8;
/* How long the unsafe early-ack mode holds a batch between its
 * acknowledgement and its commit. */
static const int STORE_SQLITE_EARLY_ACK_DELAY_MS = 200;

/* ---- state ------------------------------------------------------------- */

/* One insert waiting for the writer. It lives on the caller's stack and
 * the writer touches it only until it answers; an insert started without
 * blocking (and every insert in the unsafe early-ack mode) lives on the
 * heap instead with copies of its texts, nobody waits for it, and the
 * writer frees it. */
struct STORE_SQLITE_PENDING {
    const STORE_BOARD *board;
    const char *name;
    uint32_t score;
    const char *extra;
    bool detached;                         /* heap copy, no caller waiting */
    STORE_INSERT_DONE on_done;             /* detached: called with the result, or null (early ack) */
    void *on_done_context;
    STORE_BOARD board_copy;                /* the texts of a detached insert */
    std::string name_copy;
    std::string extra_copy;
    bool done;                             /* result is final; guarded by store_sqlite_lock */
    STORE_RESULT result;
    std::condition_variable wake;
    /* A run (detached always): its row goes in pending with its recording. */
    bool run;
    uint32_t points;
    uint32_t ticks;
    std::string recording;
    STORE_RUN_DONE on_run_done;
};

/* One row of the batch the writer is working on. */
struct STORE_SQLITE_ROW {
    STORE_BOARD board;
    std::string name;
    uint32_t score;
    std::string extra;
    std::string key;                       /* the retry key */
    int original;                          /* for a repeat of a row earlier in the batch: its index, else -1 */
    bool duplicate;                        /* repeats a row within the window */
    bool stored;                           /* its row is in the transaction */
    STORE_SQLITE_PENDING *caller;          /* null once the caller is answered */
    STORE_INSERT_DONE on_done;             /* a started insert's function, null once called */
    void *on_done_context;
    bool run;                              /* a run: never a retry of anything */
    uint32_t points;
    uint32_t ticks;
    std::string recording;
    STORE_RUN_DONE on_run_done;            /* a run's function, null once called */
    int64_t id;                            /* the stored row's id */
};

/* One read connection with its two prepared queries. */
struct STORE_SQLITE_READER {
    sqlite3 *db;
    sqlite3_stmt *high;
    sqlite3_stmt *low;
    sqlite3_stmt *verified_high;
    sqlite3_stmt *verified_low;
};

/* Guards everything below up to the writer-only part. */
static std::mutex store_sqlite_lock;
/* True from a successful open until close begins: calls are accepted. */
static bool store_sqlite_accepting = false;
/* Calls inside insert or query; close waits for them to leave. */
static int store_sqlite_active = 0;
static std::condition_variable store_sqlite_idle;
/* Inserts waiting for the writer, oldest first. */
static std::vector<STORE_SQLITE_PENDING *> store_sqlite_queue;
static std::condition_variable store_sqlite_queue_ready;
/* The queue length at which the writer wants to be woken: 1 while it
 * waits for any work, its gathering target while it gathers a batch, and
 * SIZE_MAX while it writes (it takes the queue when it is done). Waking
 * it for every arrival while it gathers would cost a thread switch per
 * insert for nothing. */
static size_t store_sqlite_wake_at = 1;
/* Set by close: the writer drains the queue and ends. */
static bool store_sqlite_stopping = false;
/* Idle read connections. */
static std::vector<STORE_SQLITE_READER *> store_sqlite_readers;
/* Copied from the configuration at open; read-only while open. */
static STORE_CONFIG store_sqlite_config;
static int store_sqlite_window_ms = 0; /* resolved retry window, 0 = off */

/* The verifiers' claims and verdicts and the operators' commands write
 * through a connection of their own, opened and closed with the store. */
static std::mutex store_sqlite_admin_lock;   /* guards the connection below */
static sqlite3 *store_sqlite_admin = nullptr;

/* The writer thread and what only it touches (and open, before it starts). */
static std::thread store_sqlite_writer;
static sqlite3 *store_sqlite_db = nullptr;
static sqlite3_stmt *store_sqlite_insert_stmt = nullptr;
static sqlite3_stmt *store_sqlite_seen_stmt = nullptr;
static sqlite3_stmt *store_sqlite_begin_stmt = nullptr;
static sqlite3_stmt *store_sqlite_commit_stmt = nullptr;
static sqlite3_stmt *store_sqlite_rollback_stmt = nullptr;
static sqlite3_stmt *store_sqlite_run_row_stmt = nullptr;
static sqlite3_stmt *store_sqlite_run_stmt = nullptr;
static sqlite3_stmt *store_sqlite_recording_stmt = nullptr;
static sqlite3_stmt *store_sqlite_seen_run_stmt = nullptr;
/* Pages in the WAL since the last checkpoint (set by SQLite's WAL hook). */
static int store_sqlite_wal_pages = 0;
/* Where the retry window starts, as a row id: each mark says that rows
 * from `first_id` on arrived at `arrived_ms` or later. The writer adds one
 * every window/128 (at least 100 ms), so the ring spans twice the window;
 * the newest mark at or before the window's start gives the lowest id a
 * retry can match. Until such a mark exists, `store_sqlite_floor_id`
 * (found on open) bounds it. */
enum { STORE_SQLITE_MARKS = 256 };
struct STORE_SQLITE_MARK {
    int64_t arrived_ms;
    int64_t first_id;
};
static STORE_SQLITE_MARK store_sqlite_marks[STORE_SQLITE_MARKS];
static int store_sqlite_marks_count = 0;   /* marks in use, 0..STORE_SQLITE_MARKS */
static int store_sqlite_marks_next = 0;    /* slot the next mark goes into */
static int64_t store_sqlite_floor_id = 0;  /* no row below it lies in the window */

/* ---- helpers ----------------------------------------------------------- */

static int64_t store_sqlite_now_ms(void)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
}

static const char *store_sqlite_vfs(void)
{
    return store_sqlite_config.sqlite_vfs[0] ? store_sqlite_config.sqlite_vfs : nullptr;
}

/* The length of a board field: its arrays need not hold a terminator. */
static int store_sqlite_field_length(const char *field, size_t size)
{
    return (int)strnlen(field, size);
}

static bool store_sqlite_bind_board(sqlite3_stmt *stmt, const STORE_BOARD *board)
{
    return sqlite3_bind_text(stmt, 1, board->game, store_sqlite_field_length(board->game, sizeof board->game), SQLITE_TRANSIENT) == SQLITE_OK
        && sqlite3_bind_text(stmt, 2, board->version, store_sqlite_field_length(board->version, sizeof board->version), SQLITE_TRANSIENT) == SQLITE_OK
        && sqlite3_bind_text(stmt, 3, board->mode, store_sqlite_field_length(board->mode, sizeof board->mode), SQLITE_TRANSIENT) == SQLITE_OK
        && sqlite3_bind_text(stmt, 4, board->option, store_sqlite_field_length(board->option, sizeof board->option), SQLITE_TRANSIENT) == SQLITE_OK;
}

/* The retry key: every field that makes two inserts identical, each
 * ended by a NUL (no field can hold one), so no two rows share a key. */
static void store_sqlite_append_key(std::string *key, const char *text, size_t length)
{
    key->append(text, length);
    key->push_back('\0');
}

static std::string store_sqlite_make_key(const char *game, size_t game_length, const char *version, size_t version_length,
                                         const char *mode, size_t mode_length, const char *option, size_t option_length,
                                         const char *name, size_t name_length, int64_t score, const char *extra, size_t extra_length)
{
    std::string key;
    key.reserve(game_length + version_length + mode_length + option_length + name_length + extra_length + 16);
    store_sqlite_append_key(&key, game, game_length);
    store_sqlite_append_key(&key, version, version_length);
    store_sqlite_append_key(&key, mode, mode_length);
    store_sqlite_append_key(&key, option, option_length);
    store_sqlite_append_key(&key, name, name_length);
    char number[24];
    int length = snprintf(number, sizeof number, "%lld", (long long)score);
    store_sqlite_append_key(&key, number, (size_t)length);
    store_sqlite_append_key(&key, extra, extra_length);
    return key;
}

static void store_sqlite_mark(int64_t arrived_ms, int64_t first_id)
{
    int64_t spacing = store_sqlite_window_ms / 128 > 100 ? store_sqlite_window_ms / 128 : 100;
    if (store_sqlite_marks_count > 0) {
        const STORE_SQLITE_MARK &last = store_sqlite_marks[(store_sqlite_marks_next + STORE_SQLITE_MARKS - 1) % STORE_SQLITE_MARKS];
        if (arrived_ms - last.arrived_ms < spacing)
            return;
    }
    store_sqlite_marks[store_sqlite_marks_next] = {arrived_ms, first_id};
    store_sqlite_marks_next = (store_sqlite_marks_next + 1) % STORE_SQLITE_MARKS;
    if (store_sqlite_marks_count < STORE_SQLITE_MARKS)
        store_sqlite_marks_count++;
}

/* The lowest row id that can have arrived after `start_ms`. */
static int64_t store_sqlite_window_first_id(int64_t start_ms)
{
    int64_t first = store_sqlite_floor_id;
    int64_t best_ms = INT64_MIN;
    for (int i = 0; i < store_sqlite_marks_count; ++i) {
        const STORE_SQLITE_MARK &mark = store_sqlite_marks[i];
        if (mark.arrived_ms <= start_ms && mark.arrived_ms > best_ms && mark.first_id > first) {
            best_ms = mark.arrived_ms;
            first = mark.first_id;
        }
    }
    return first;
}

static int store_sqlite_exec(sqlite3 *db, const char *sql)
{
    char *message = nullptr;
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
    if (rc != SQLITE_OK)
        log_line("store: %s: %s\n", sql, message ? message : sqlite3_errstr(rc));
    sqlite3_free(message);
    return rc;
}

/* Runs a prepared statement that returns no rows and resets it. */
static int store_sqlite_step_once(sqlite3_stmt *stmt)
{
    int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

static sqlite3 *store_sqlite_connect(void)
{
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(store_sqlite_config.path, &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, store_sqlite_vfs());
    if (rc != SQLITE_OK) {
        log_line("store: cannot open %s: %s\n", store_sqlite_config.path, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, STORE_SQLITE_BUSY_TIMEOUT_MS);
    return db;
}

/* A damaged file must not be served nor written to: an insert into a
 * malformed database may be acknowledged and then lost, and writing can
 * spread the damage. SQLite's quick check (every page and record read,
 * indexes not compared with their tables) runs on a read-only connection
 * before anything opens the file for writing. A file that is not there
 * yet has nothing to check. False after one line on stderr. */
static bool store_sqlite_check_whole(void)
{
    if (access(store_sqlite_config.path, F_OK) != 0)
        return true;
    sqlite3 *db = nullptr;
    int rc = sqlite3_open_v2(store_sqlite_config.path, &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                             store_sqlite_vfs());
    std::string verdict;
    sqlite3_stmt *stmt = nullptr;
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(db, STORE_SQLITE_BUSY_TIMEOUT_MS);
        rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &stmt, nullptr);
    }
    if (rc == SQLITE_OK)
        rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        const unsigned char *text = sqlite3_column_text(stmt, 0);
        verdict = text ? (const char *)text : "";
    } else {
        verdict = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    }
    sqlite3_finalize(stmt);
    bool busy = rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
    sqlite3_close(db);
    if (rc == SQLITE_ROW && verdict == "ok")
        return true;
    if (rc == SQLITE_CANTOPEN || busy) {
        log_line("store: cannot open %s: %s\n", store_sqlite_config.path, verdict.c_str());
        return false;
    }
    log_line("store: %s is damaged (SQLite's quick check: %s); not starting, and leaving the file as it is\n",
             store_sqlite_config.path, verdict.c_str());
    return false;
}

static void store_sqlite_reader_destroy(STORE_SQLITE_READER *reader)
{
    if (!reader)
        return;
    sqlite3_finalize(reader->high);
    sqlite3_finalize(reader->low);
    sqlite3_finalize(reader->verified_high);
    sqlite3_finalize(reader->verified_low);
    sqlite3_close(reader->db);
    delete reader;
}

static STORE_SQLITE_READER *store_sqlite_reader_create(void)
{
    STORE_SQLITE_READER *reader = new STORE_SQLITE_READER{};
    reader->db = store_sqlite_connect();
    if (!reader->db
        || sqlite3_prepare_v3(reader->db, STORE_SQLITE_QUERY_HIGH, -1, SQLITE_PREPARE_PERSISTENT, &reader->high, nullptr) != SQLITE_OK
        || sqlite3_prepare_v3(reader->db, STORE_SQLITE_QUERY_LOW, -1, SQLITE_PREPARE_PERSISTENT, &reader->low, nullptr) != SQLITE_OK
        || sqlite3_prepare_v3(reader->db, STORE_SQLITE_VERIFIED_HIGH, -1, SQLITE_PREPARE_PERSISTENT, &reader->verified_high, nullptr) != SQLITE_OK
        || sqlite3_prepare_v3(reader->db, STORE_SQLITE_VERIFIED_LOW, -1, SQLITE_PREPARE_PERSISTENT, &reader->verified_low, nullptr) != SQLITE_OK) {
        if (reader->db)
            log_line("store: cannot prepare a query: %s\n", sqlite3_errmsg(reader->db));
        store_sqlite_reader_destroy(reader);
        return nullptr;
    }
    return reader;
}

static int store_sqlite_wal_hook(void *, sqlite3 *, const char *, int pages)
{
    store_sqlite_wal_pages = pages;
    return SQLITE_OK;
}

/* Brings the schema up to date in one transaction. The version is read
 * inside the transaction, so two processes opening at once migrate once. */
/* A run that was killed (or a run without syncs) may have left commits
 * that reached the files but never the disk: they read back as stored, so
 * a retry of one would be answered as a stored duplicate although a power
 * cut could still take it. Before anything is answered, everything the
 * files hold is made durable: the WAL is checkpointed (which syncs it and
 * then the database) and the database file is synced. */
static bool store_sqlite_sync_leftovers(sqlite3 *db)
{
    int rc = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    sqlite3_file *file = nullptr;
    if (rc == SQLITE_OK && (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK
                            || !file || !file->pMethods || file->pMethods->xSync(file, SQLITE_SYNC_FULL) != SQLITE_OK))
        rc = SQLITE_IOERR_FSYNC;
    if (rc != SQLITE_OK)
        log_line("store: %s: cannot make what the last run left durable: %s\n", store_sqlite_config.path,
                sqlite3_errstr(rc));
    return rc == SQLITE_OK;
}

static bool store_sqlite_migrate(sqlite3 *db)
{
    if (store_sqlite_exec(db, "BEGIN IMMEDIATE") != SQLITE_OK)
        return false;
    int version = -1;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        version = sqlite3_column_int(stmt, 0);
    sqlite3_finalize(stmt);
    if (version < 0) {
        log_line("store: %s: cannot read the schema version: %s\n", store_sqlite_config.path, sqlite3_errmsg(db));
        store_sqlite_exec(db, "ROLLBACK");
        return false;
    }
    if (version > STORE_SQLITE_SCHEMA_VERSION) {
        log_line(
                "store: %s has schema version %d, newer than the %d this program knows; refusing to open it "
                "(run a newer nargol-leaderboard)\n",
                store_sqlite_config.path, version, STORE_SQLITE_SCHEMA_VERSION);
        store_sqlite_exec(db, "ROLLBACK");
        return false;
    }
    for (int step = version; step < STORE_SQLITE_SCHEMA_VERSION; ++step) {
        for (const char *const *sql = store_sqlite_migrations[step]; *sql; ++sql) {
            if (store_sqlite_exec(db, *sql) != SQLITE_OK) {
                log_line("store: %s: migration to schema version %d failed\n", store_sqlite_config.path, step + 1);
                store_sqlite_exec(db, "ROLLBACK");
                return false;
            }
        }
    }
    if (version < STORE_SQLITE_SCHEMA_VERSION) {
        /* PRAGMA takes no parameters; the number is this program's own. */
        char sql[64];
        snprintf(sql, sizeof sql, "PRAGMA user_version = %d", STORE_SQLITE_SCHEMA_VERSION);
        if (store_sqlite_exec(db, sql) != SQLITE_OK) {
            store_sqlite_exec(db, "ROLLBACK");
            return false;
        }
    }
    return store_sqlite_exec(db, "COMMIT") == SQLITE_OK;
}

/* Finds the lowest id of the rows still inside the retry window (ids
 * grow with arrival), reading newest first. */
static bool store_sqlite_find_window(sqlite3 *db)
{
    store_sqlite_marks_count = store_sqlite_marks_next = 0;
    store_sqlite_floor_id = 0;
    if (store_sqlite_window_ms <= 0)
        return true;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, STORE_SQLITE_RECENT, -1, &stmt, nullptr) != SQLITE_OK) {
        log_line("store: cannot read recent scores: %s\n", sqlite3_errmsg(db));
        return false;
    }
    int64_t now_ms = store_sqlite_now_ms();
    int64_t floor = INT64_MAX;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        if (now_ms - sqlite3_column_int64(stmt, 1) >= store_sqlite_window_ms) {
            floor = sqlite3_column_int64(stmt, 0) + 1;
            break;
        }
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        log_line("store: cannot read recent scores: %s\n", sqlite3_errmsg(db));
        return false;
    }
    /* No old row at all: every row may lie in the window. */
    store_sqlite_floor_id = floor == INT64_MAX ? 0 : floor;
    return true;
}

/* Makes a newly created database file's directory entry durable. */
static void store_sqlite_sync_directory(const char *path)
{
    std::string directory(path);
    size_t slash = directory.rfind('/');
    if (slash == std::string::npos)
        directory = ".";
    else if (slash == 0)
        directory = "/";
    else
        directory.resize(slash);
    int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    if (fsync(fd) != 0)
        log_line("store: cannot sync the directory of %s\n", path);
    close(fd);
}

/* ---- the writer -------------------------------------------------------- */

/* Hands each row's result to its caller, if still waiting, and wakes it;
 * then calls the functions of the inserts started without blocking. */
static void store_sqlite_answer(std::vector<STORE_SQLITE_ROW> &rows, const std::vector<STORE_RESULT> &results)
{
    for (size_t i = 0; i < rows.size(); ++i) {
        STORE_RUN_DONE on_run_done = rows[i].on_run_done;
        if (!on_run_done)
            continue;
        rows[i].on_run_done = nullptr;
        on_run_done(rows[i].on_done_context, results[i], results[i] != STORE_FAILED ? rows[i].id : 0);
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        STORE_INSERT_DONE on_done = rows[i].on_done;
        if (!on_done)
            continue;
        rows[i].on_done = nullptr;
        on_done(rows[i].on_done_context, results[i]);
    }
    std::lock_guard<std::mutex> hold(store_sqlite_lock);
    for (size_t i = 0; i < rows.size(); ++i) {
        STORE_SQLITE_PENDING *caller = rows[i].caller;
        if (!caller)
            continue;
        rows[i].caller = nullptr; /* its stack frame may be gone once woken */
        caller->result = results[i];
        caller->done = true;
        caller->wake.notify_one();
    }
}

/* Whether a row repeats one stored since `start_ms` (at or after row id
 * `first_id`). A failed look-up counts as not seen: the row is stored. */
static bool store_sqlite_seen(const STORE_SQLITE_ROW &row, int64_t first_id, int64_t start_ms)
{
    sqlite3_stmt *stmt = store_sqlite_seen_stmt;
    bool bound = store_sqlite_bind_board(stmt, &row.board)
        && sqlite3_bind_int64(stmt, 5, (sqlite3_int64)row.score) == SQLITE_OK
        && sqlite3_bind_int64(stmt, 6, first_id) == SQLITE_OK
        && sqlite3_bind_text(stmt, 7, row.name.data(), (int)row.name.size(), SQLITE_STATIC) == SQLITE_OK
        && sqlite3_bind_text(stmt, 8, row.extra.data(), (int)row.extra.size(), SQLITE_STATIC) == SQLITE_OK
        && sqlite3_bind_int64(stmt, 9, start_ms) == SQLITE_OK;
    bool seen = bound && sqlite3_step(stmt) == SQLITE_ROW;
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return seen;
}

/* The id of a run stored since `start_ms` (at or after row id
 * `first_id`) that this one repeats, or 0. */
static int64_t store_sqlite_seen_run(const STORE_SQLITE_ROW &row, int64_t first_id, int64_t start_ms)
{
    sqlite3_stmt *stmt = store_sqlite_seen_run_stmt;
    bool bound = store_sqlite_bind_board(stmt, &row.board)
        && sqlite3_bind_int64(stmt, 5, (sqlite3_int64)row.score) == SQLITE_OK
        && sqlite3_bind_int64(stmt, 6, first_id) == SQLITE_OK
        && sqlite3_bind_text(stmt, 7, row.name.data(), (int)row.name.size(), SQLITE_STATIC) == SQLITE_OK
        && sqlite3_bind_int64(stmt, 8, start_ms) == SQLITE_OK
        && sqlite3_bind_blob64(stmt, 9, row.recording.data(), row.recording.size(), SQLITE_STATIC) == SQLITE_OK;
    int64_t id = bound && sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return id;
}

/* Writes a run's row, its run and its recording under one savepoint, so
 * that a failure leaves none of the three. */
static int store_sqlite_write_run(STORE_SQLITE_ROW &row, int64_t now_ms)
{
    int rc = store_sqlite_exec(store_sqlite_db, "SAVEPOINT run");
    if (rc != SQLITE_OK)
        return rc;
    sqlite3_stmt *stmt = store_sqlite_run_row_stmt;
    bool bound = store_sqlite_bind_board(stmt, &row.board)
        && sqlite3_bind_text(stmt, 5, row.name.data(), (int)row.name.size(), SQLITE_STATIC) == SQLITE_OK
        && sqlite3_bind_int64(stmt, 6, (sqlite3_int64)row.score) == SQLITE_OK
        && sqlite3_bind_int64(stmt, 7, now_ms) == SQLITE_OK;
    rc = bound ? store_sqlite_step_once(stmt) : SQLITE_MISUSE;
    sqlite3_clear_bindings(stmt);
    if (rc == SQLITE_OK) {
        row.id = sqlite3_last_insert_rowid(store_sqlite_db);
        stmt = store_sqlite_run_stmt;
        bound = sqlite3_bind_int64(stmt, 1, row.id) == SQLITE_OK
            && sqlite3_bind_int64(stmt, 2, (sqlite3_int64)row.points) == SQLITE_OK
            && sqlite3_bind_int64(stmt, 3, (sqlite3_int64)row.ticks) == SQLITE_OK;
        rc = bound ? store_sqlite_step_once(stmt) : SQLITE_MISUSE;
        sqlite3_clear_bindings(stmt);
    }
    if (rc == SQLITE_OK) {
        stmt = store_sqlite_recording_stmt;
        bound = sqlite3_bind_int64(stmt, 1, row.id) == SQLITE_OK
            && sqlite3_bind_blob64(stmt, 2, row.recording.data(), row.recording.size(), SQLITE_STATIC) == SQLITE_OK;
        rc = bound ? store_sqlite_step_once(stmt) : SQLITE_MISUSE;
        sqlite3_clear_bindings(stmt);
    }
    if (rc != SQLITE_OK) {
        if (!sqlite3_get_autocommit(store_sqlite_db)) {
            sqlite3_exec(store_sqlite_db, "ROLLBACK TO run", nullptr, nullptr, nullptr);
            sqlite3_exec(store_sqlite_db, "RELEASE run", nullptr, nullptr, nullptr);
        }
        return rc;
    }
    return store_sqlite_exec(store_sqlite_db, "RELEASE run");
}

/* Writes one batch in one transaction, leaving out rows that repeat one
 * stored within the window. Returns whether it committed. */
static bool store_sqlite_write_batch(std::vector<STORE_SQLITE_ROW> &rows, int64_t now_ms)
{
    if (store_sqlite_step_once(store_sqlite_begin_stmt) != SQLITE_OK) {
        log_line("store: cannot begin a write: %s\n", sqlite3_errmsg(store_sqlite_db));
        return false;
    }
    int64_t start_ms = now_ms - store_sqlite_window_ms;
    int64_t window_first_id = store_sqlite_window_ms > 0 ? store_sqlite_window_first_id(start_ms) : 0;
    int64_t batch_first_id = -1;
    bool whole = true;
    for (STORE_SQLITE_ROW &row : rows) {
        if (row.duplicate)
            continue;
        if (row.run && store_sqlite_window_ms > 0 && (row.id = store_sqlite_seen_run(row, window_first_id, start_ms)) > 0) {
            row.duplicate = true;
            continue;
        }
        if (row.run) {
            int rc = store_sqlite_write_run(row, now_ms);
            if (rc == SQLITE_OK) {
                row.stored = true;
                if (batch_first_id < 0)
                    batch_first_id = row.id;
                continue;
            }
            log_line("store: cannot insert a run: %s\n", sqlite3_errmsg(store_sqlite_db));
            if (sqlite3_get_autocommit(store_sqlite_db)) {
                whole = false;
                break;
            }
            continue;
        }
        if (store_sqlite_window_ms > 0 && store_sqlite_seen(row, window_first_id, start_ms)) {
            row.duplicate = true;
            continue;
        }
        sqlite3_stmt *stmt = store_sqlite_insert_stmt;
        bool bound = store_sqlite_bind_board(stmt, &row.board)
            && sqlite3_bind_text(stmt, 5, row.name.data(), (int)row.name.size(), SQLITE_STATIC) == SQLITE_OK
            && sqlite3_bind_int64(stmt, 6, (sqlite3_int64)row.score) == SQLITE_OK
            && sqlite3_bind_text(stmt, 7, row.extra.data(), (int)row.extra.size(), SQLITE_STATIC) == SQLITE_OK
            && sqlite3_bind_int64(stmt, 8, now_ms) == SQLITE_OK;
        int rc = bound ? store_sqlite_step_once(stmt) : SQLITE_MISUSE;
        sqlite3_clear_bindings(stmt);
        if (rc == SQLITE_OK) {
            row.stored = true;
            if (batch_first_id < 0)
                batch_first_id = sqlite3_last_insert_rowid(store_sqlite_db);
            continue;
        }
        log_line("store: cannot insert a score: %s\n", sqlite3_errmsg(store_sqlite_db));
        if (sqlite3_get_autocommit(store_sqlite_db)) {
            /* The error ended the whole transaction: nothing of it stays. */
            whole = false;
            break;
        }
        /* Only this statement was undone; the rest of the batch goes on. */
    }
    if (whole && store_sqlite_step_once(store_sqlite_commit_stmt) == SQLITE_OK) {
        if (store_sqlite_window_ms > 0 && batch_first_id >= 0)
            store_sqlite_mark(now_ms, batch_first_id);
        return true;
    }
    log_line("store: cannot commit %zu scores: %s\n", rows.size(), sqlite3_errmsg(store_sqlite_db));
    if (!sqlite3_get_autocommit(store_sqlite_db))
        store_sqlite_step_once(store_sqlite_rollback_stmt);
    for (STORE_SQLITE_ROW &row : rows)
        row.stored = false;
    return false;
}

static void store_sqlite_process(std::vector<STORE_SQLITE_PENDING *> &batch)
{
    int64_t now_ms = store_sqlite_now_ms();
    std::vector<STORE_SQLITE_ROW> rows(batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
        STORE_SQLITE_ROW &row = rows[i];
        STORE_SQLITE_PENDING *pending = batch[i];
        row.board = *pending->board;
        row.name = pending->name;
        row.score = pending->score;
        row.extra = pending->extra;
        row.original = -1;
        row.duplicate = row.stored = false;
        row.caller = pending->detached ? nullptr : pending;
        row.on_done = pending->detached ? pending->on_done : nullptr;
        row.on_done_context = pending->detached ? pending->on_done_context : nullptr;
        row.run = pending->run;
        row.points = pending->points;
        row.ticks = pending->ticks;
        row.recording.swap(pending->recording);
        row.on_run_done = pending->run ? pending->on_run_done : nullptr;
        row.id = 0;
        if (pending->detached)
            delete pending;
    }
    batch.clear();

    /* Which rows repeat one earlier in this batch (the writer asks the
     * database about the others). */
    if (store_sqlite_window_ms > 0) {
        std::unordered_map<std::string, int> in_batch;
        for (size_t i = 0; i < rows.size(); ++i) {
            STORE_SQLITE_ROW &row = rows[i];
            const STORE_BOARD &board = row.board;
            row.key = store_sqlite_make_key(
                board.game, strnlen(board.game, sizeof board.game), board.version, strnlen(board.version, sizeof board.version),
                board.mode, strnlen(board.mode, sizeof board.mode), board.option, strnlen(board.option, sizeof board.option),
                row.name.data(), row.name.size(), row.score, row.extra.data(), row.extra.size());
            if (row.run) {
                /* A byte no row's key ends with, then the recording. */
                row.key.push_back('\x01');
                row.key += row.recording;
            }
            auto found = in_batch.find(row.key);
            if (found != in_batch.end()) {
                row.duplicate = true;
                row.original = found->second;
                continue;
            }
            in_batch.emplace(row.key, (int)i);
        }
    }

    std::vector<STORE_RESULT> results(rows.size(), STORE_FAILED);
    if (store_sqlite_config.unsafe_early_ack) {
        /* Test-only: these rows were answered when they arrived; hold
         * them uncommitted for a while, as a careless server would. */
        std::this_thread::sleep_for(std::chrono::milliseconds(STORE_SQLITE_EARLY_ACK_DELAY_MS));
    }

    bool committed = store_sqlite_write_batch(rows, now_ms);
    /* A run repeated within the batch answers with its first's id. */
    for (STORE_SQLITE_ROW &row : rows)
        if (row.original >= 0)
            row.id = rows[(size_t)row.original].id;

    for (size_t i = 0; i < rows.size(); ++i) {
        const STORE_SQLITE_ROW &row = rows[i];
        /* A repeat within the batch is as durable as its first, which was
         * stored now or found stored before. */
        const STORE_SQLITE_ROW *first = row.original >= 0 ? &rows[(size_t)row.original] : nullptr;
        if (row.stored)
            results[i] = STORE_STORED;
        else if (row.duplicate && (!first || first->stored || first->duplicate))
            results[i] = STORE_DUPLICATE;
        else
            results[i] = STORE_FAILED;
    }
    store_sqlite_answer(rows, results);

    /* Checkpoint after the callers are answered, so they never wait for it. */
    if (committed && store_sqlite_wal_pages >= STORE_SQLITE_CHECKPOINT_PAGES) {
        sqlite3_wal_checkpoint_v2(store_sqlite_db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        store_sqlite_wal_pages = 0;
    }
}

/* Callers answered by one commit come back with their next insert a
 * moment later. Taking the queue the instant a commit ends would split
 * them across two commits (the few already back, then the rest), so the
 * writer waits for as many rows as its last batch had, but no longer than
 * half of that batch's commit time (at most 5 ms): a lone insert never
 * waits, and a burst costs each caller at most that much latency while
 * its rows share one sync. (With a quarter, the replies to a full batch
 * and the callers' next inserts often missed the gathering on a loaded
 * machine, and the batch was cut in two syncs.) */
static const int64_t STORE_SQLITE_GATHER_MAX_US = 5000;

static void store_sqlite_writer_run(void)
{
    std::vector<STORE_SQLITE_PENDING *> batch;
    size_t last_batch = 0;
    int64_t last_commit_us = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(store_sqlite_lock);
            store_sqlite_wake_at = 1;
            store_sqlite_queue_ready.wait(hold, [] { return !store_sqlite_queue.empty() || store_sqlite_stopping; });
            if (store_sqlite_queue.empty())
                return; /* stopping, and every accepted insert is answered */
            int64_t gather_us = last_commit_us / 2 < STORE_SQLITE_GATHER_MAX_US ? last_commit_us / 2 : STORE_SQLITE_GATHER_MAX_US;
            if (last_batch > 1 && gather_us > 0 && store_sqlite_queue.size() < last_batch) {
                store_sqlite_wake_at = last_batch;
                store_sqlite_queue_ready.wait_for(hold, std::chrono::microseconds(gather_us), [last_batch] {
                    return store_sqlite_queue.size() >= last_batch || store_sqlite_stopping;
                });
            }
            store_sqlite_wake_at = SIZE_MAX;
            batch.clear();
            batch.swap(store_sqlite_queue);
        }
        last_batch = batch.size();
        auto begun = std::chrono::steady_clock::now();
        store_sqlite_process(batch);
        last_commit_us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - begun).count();
    }
}

/* ---- the backend's calls ----------------------------------------------- */

static void store_sqlite_release_writer(void)
{
    sqlite3_finalize(store_sqlite_insert_stmt);
    sqlite3_finalize(store_sqlite_seen_stmt);
    store_sqlite_seen_stmt = nullptr;
    sqlite3_finalize(store_sqlite_begin_stmt);
    sqlite3_finalize(store_sqlite_commit_stmt);
    sqlite3_finalize(store_sqlite_rollback_stmt);
    store_sqlite_insert_stmt = store_sqlite_begin_stmt = store_sqlite_commit_stmt = store_sqlite_rollback_stmt = nullptr;
    sqlite3_finalize(store_sqlite_run_row_stmt);
    sqlite3_finalize(store_sqlite_run_stmt);
    sqlite3_finalize(store_sqlite_recording_stmt);
    sqlite3_finalize(store_sqlite_seen_run_stmt);
    store_sqlite_run_row_stmt = store_sqlite_run_stmt = store_sqlite_recording_stmt = store_sqlite_seen_run_stmt = nullptr;
    if (store_sqlite_db) {
        sqlite3_wal_hook(store_sqlite_db, nullptr, nullptr);
        /* A last full checkpoint keeps the WAL small for the next start. */
        sqlite3_wal_checkpoint_v2(store_sqlite_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    }
    sqlite3_close(store_sqlite_db);
    store_sqlite_db = nullptr;
    store_sqlite_marks_count = store_sqlite_marks_next = 0;
    store_sqlite_floor_id = 0;
}

static bool store_sqlite_open(const STORE_CONFIG *config)
{
    std::unique_lock<std::mutex> hold(store_sqlite_lock);
    if (store_sqlite_accepting || store_sqlite_writer.joinable()) {
        log_line("store: already open\n");
        return false;
    }
    store_sqlite_config = *config;
    store_sqlite_config.path[sizeof store_sqlite_config.path - 1] = '\0';
    store_sqlite_config.sqlite_vfs[sizeof store_sqlite_config.sqlite_vfs - 1] = '\0';
    if (!store_sqlite_config.path[0]) {
        log_line("store: no database path\n");
        return false;
    }
    store_sqlite_window_ms = config->retry_window_ms > 0 ? config->retry_window_ms : 0;

    if (!store_sqlite_check_whole())
        return false;
    struct stat info;
    bool created = stat(store_sqlite_config.path, &info) != 0;
    store_sqlite_db = store_sqlite_connect();
    if (!store_sqlite_db)
        return false;
    sqlite3_stmt *stmt = nullptr;
    bool wal = sqlite3_prepare_v2(store_sqlite_db, "PRAGMA journal_mode = WAL", -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW
        && sqlite3_stricmp((const char *)sqlite3_column_text(stmt, 0), "wal") == 0;
    sqlite3_finalize(stmt);
    bool ready = wal
        && store_sqlite_exec(store_sqlite_db, config->unsafe_no_sync ? "PRAGMA synchronous = OFF" : "PRAGMA synchronous = FULL") == SQLITE_OK
        && store_sqlite_exec(store_sqlite_db, "PRAGMA journal_size_limit = 67108864") == SQLITE_OK
        && (config->unsafe_no_sync || store_sqlite_sync_leftovers(store_sqlite_db))
        && store_sqlite_migrate(store_sqlite_db)
        && store_sqlite_find_window(store_sqlite_db);
    if (!wal)
        log_line("store: %s: cannot switch the database to WAL mode: %s\n", store_sqlite_config.path, sqlite3_errmsg(store_sqlite_db));
    if (ready) {
        ready = sqlite3_prepare_v3(store_sqlite_db, STORE_SQLITE_INSERT, -1, SQLITE_PREPARE_PERSISTENT, &store_sqlite_insert_stmt, nullptr) == SQLITE_OK
            && sqlite3_prepare_v3(store_sqlite_db, STORE_SQLITE_SEEN, -1, SQLITE_PREPARE_PERSISTENT, &store_sqlite_seen_stmt, nullptr) == SQLITE_OK
            && sqlite3_prepare_v3(store_sqlite_db, "BEGIN IMMEDIATE", -1, SQLITE_PREPARE_PERSISTENT, &store_sqlite_begin_stmt, nullptr) == SQLITE_OK
            && sqlite3_prepare_v3(store_sqlite_db, "COMMIT", -1, SQLITE_PREPARE_PERSISTENT, &store_sqlite_commit_stmt, nullptr) == SQLITE_OK
            && sqlite3_prepare_v3(store_sqlite_db, "ROLLBACK", -1, SQLITE_PREPARE_PERSISTENT, &store_sqlite_rollback_stmt, nullptr) == SQLITE_OK
            && sqlite3_prepare_v3(store_sqlite_db, STORE_SQLITE_RUN_ROW, -1, SQLITE_PREPARE_PERSISTENT, &store_sqlite_run_row_stmt, nullptr) == SQLITE_OK
            && sqlite3_prepare_v3(store_sqlite_db, STORE_SQLITE_RUN, -1, SQLITE_PREPARE_PERSISTENT, &store_sqlite_run_stmt, nullptr) == SQLITE_OK
            && sqlite3_prepare_v3(store_sqlite_db, STORE_SQLITE_RECORDING, -1, SQLITE_PREPARE_PERSISTENT, &store_sqlite_recording_stmt, nullptr) == SQLITE_OK
            && sqlite3_prepare_v3(store_sqlite_db, STORE_SQLITE_SEEN_RUN, -1, SQLITE_PREPARE_PERSISTENT, &store_sqlite_seen_run_stmt, nullptr) == SQLITE_OK;
        if (!ready)
            log_line("store: cannot prepare the insert: %s\n", sqlite3_errmsg(store_sqlite_db));
    }
    if (!ready) {
        store_sqlite_release_writer();
        return false;
    }
    if (created)
        store_sqlite_sync_directory(store_sqlite_config.path);
    /* The writer checkpoints itself, after answering its callers. */
    store_sqlite_wal_pages = 0;
    sqlite3_wal_hook(store_sqlite_db, store_sqlite_wal_hook, nullptr);

    store_sqlite_stopping = false;
    store_sqlite_queue.clear();
    store_sqlite_wake_at = 1;
    store_sqlite_writer = std::thread(store_sqlite_writer_run);
    store_sqlite_accepting = true;
    {
        std::lock_guard<std::mutex> admin(store_sqlite_admin_lock);
        store_sqlite_admin = store_sqlite_connect();
    }
    if (config->unsafe_early_ack)
        log_line("store: WARNING: unsafe early acknowledgement: inserts are answered before they are durable\n");
    if (config->unsafe_no_sync)
        log_line("store: WARNING: unsafe no-sync mode: commits do not wait for the disk\n");
    return true;
}

static void store_sqlite_close(void)
{
    std::unique_lock<std::mutex> hold(store_sqlite_lock);
    if (!store_sqlite_writer.joinable())
        return;
    store_sqlite_accepting = false;
    store_sqlite_stopping = true;
    store_sqlite_queue_ready.notify_all();
    hold.unlock();
    /* The writer answers every insert already queued before it ends. */
    store_sqlite_writer.join();
    hold.lock();
    store_sqlite_idle.wait(hold, [] { return store_sqlite_active == 0; });
    {
        std::lock_guard<std::mutex> admin(store_sqlite_admin_lock);
        sqlite3_close(store_sqlite_admin);
        store_sqlite_admin = nullptr;
    }
    for (STORE_SQLITE_READER *reader : store_sqlite_readers)
        store_sqlite_reader_destroy(reader);
    store_sqlite_readers.clear();
    store_sqlite_release_writer();
}

/* Queues an insert (the lock held) and wakes the writer if it wants to
 * be woken now. */
static void store_sqlite_enqueue(STORE_SQLITE_PENDING *pending)
{
    store_sqlite_queue.push_back(pending);
    if (store_sqlite_queue.size() >= store_sqlite_wake_at)
        store_sqlite_queue_ready.notify_one();
}

/* A heap copy of an insert that nobody waits for. */
static STORE_SQLITE_PENDING *store_sqlite_detach(const STORE_BOARD *board, const char *name, uint32_t score, const char *extra,
                                                 STORE_INSERT_DONE on_done, void *on_done_context)
{
    STORE_SQLITE_PENDING *copy = new STORE_SQLITE_PENDING;
    copy->board_copy = *board;
    copy->name_copy = name;
    copy->extra_copy = extra;
    copy->board = &copy->board_copy;
    copy->name = copy->name_copy.c_str();
    copy->score = score;
    copy->extra = copy->extra_copy.c_str();
    copy->detached = true;
    copy->on_done = on_done;
    copy->on_done_context = on_done_context;
    copy->done = false;
    copy->result = STORE_STORED;
    copy->run = false;
    copy->points = copy->ticks = 0;
    copy->on_run_done = nullptr;
    return copy;
}

/* Whether a row fits a STORE_ENTRY when it is read back. */
static bool store_sqlite_row_fits(const char *name, const char *extra)
{
    size_t name_length = strnlen(name, sizeof(STORE_ENTRY::name));
    return name_length > 0 && name_length < sizeof(STORE_ENTRY::name)
        && strnlen(extra, sizeof(STORE_ENTRY::extra)) < sizeof(STORE_ENTRY::extra);
}

static bool store_sqlite_insert_start(const STORE_BOARD *board, const char *name, uint32_t score, const char *extra,
                                      STORE_INSERT_DONE done, void *context)
{
    if (!store_sqlite_row_fits(name, extra)) {
        done(context, STORE_FAILED);
        return true;
    }
    std::unique_lock<std::mutex> hold(store_sqlite_lock);
    if (!store_sqlite_accepting)
        return false;
    if (store_sqlite_config.unsafe_early_ack) {
        /* Test-only: answer at once; the writer commits the copy later. */
        store_sqlite_enqueue(store_sqlite_detach(board, name, score, extra, nullptr, nullptr));
        hold.unlock();
        done(context, STORE_STORED);
        return true;
    }
    store_sqlite_enqueue(store_sqlite_detach(board, name, score, extra, done, context));
    return true;
}

static STORE_RESULT store_sqlite_insert(const STORE_BOARD *board, const char *name, uint32_t score, const char *extra)
{
    if (!store_sqlite_row_fits(name, extra))
        return STORE_FAILED;
    std::unique_lock<std::mutex> hold(store_sqlite_lock);
    if (!store_sqlite_accepting)
        return STORE_FAILED;
    if (store_sqlite_config.unsafe_early_ack) {
        /* Test-only: answer at once; the writer commits the copy later. */
        store_sqlite_enqueue(store_sqlite_detach(board, name, score, extra, nullptr, nullptr));
        return STORE_STORED;
    }
    STORE_SQLITE_PENDING pending;
    pending.board = board;
    pending.name = name;
    pending.score = score;
    pending.extra = extra;
    pending.detached = false;
    pending.on_done = nullptr;
    pending.on_done_context = nullptr;
    pending.done = false;
    pending.result = STORE_FAILED;
    pending.run = false;
    pending.points = pending.ticks = 0;
    pending.on_run_done = nullptr;
    ++store_sqlite_active;
    store_sqlite_enqueue(&pending);
    pending.wake.wait(hold, [&pending] { return pending.done; });
    STORE_RESULT result = pending.result;
    if (--store_sqlite_active == 0)
        store_sqlite_idle.notify_all();
    return result;
}

static int store_sqlite_query(const STORE_BOARD *board, bool ascend, bool verified_only, int limit, STORE_ENTRY *out)
{
    STORE_SQLITE_READER *reader = nullptr;
    {
        std::lock_guard<std::mutex> hold(store_sqlite_lock);
        if (!store_sqlite_accepting)
            return -1;
        ++store_sqlite_active;
        if (!store_sqlite_readers.empty()) {
            reader = store_sqlite_readers.back();
            store_sqlite_readers.pop_back();
        }
    }
    if (!reader)
        reader = store_sqlite_reader_create();
    int rows = -1;
    if (reader) {
        sqlite3_stmt *stmt = verified_only ? (ascend ? reader->verified_low : reader->verified_high)
                                           : (ascend ? reader->low : reader->high);
        if (store_sqlite_bind_board(stmt, board) && sqlite3_bind_int(stmt, 5, limit) == SQLITE_OK) {
            rows = 0;
            int rc = SQLITE_DONE;
            while (rows < limit && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
                STORE_ENTRY *entry = &out[rows++];
                const char *name = (const char *)sqlite3_column_text(stmt, 0);
                snprintf(entry->name, sizeof entry->name, "%.*s", sqlite3_column_bytes(stmt, 0), name ? name : "");
                sqlite3_int64 score = sqlite3_column_int64(stmt, 1);
                entry->score = score < 0 ? 0 : score > (sqlite3_int64)UINT32_MAX ? UINT32_MAX : (uint32_t)score;
                const char *extra = (const char *)sqlite3_column_text(stmt, 2);
                snprintf(entry->extra, sizeof entry->extra, "%.*s", sqlite3_column_bytes(stmt, 2), extra ? extra : "");
                entry->state = sqlite3_column_int(stmt, 3);
                entry->run = entry->state != STORE_UNVERIFIED ? sqlite3_column_int64(stmt, 4) : 0;
            }
            if (rows < limit && rc != SQLITE_DONE) {
                log_line("store: query failed: %s\n", sqlite3_errmsg(reader->db));
                rows = -1;
            }
        }
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
    std::lock_guard<std::mutex> hold(store_sqlite_lock);
    if (reader) {
        if ((int)store_sqlite_readers.size() < STORE_SQLITE_IDLE_READERS)
            store_sqlite_readers.push_back(reader);
        else
            store_sqlite_reader_destroy(reader);
    }
    if (--store_sqlite_active == 0)
        store_sqlite_idle.notify_all();
    return rows;
}


/* ---- runs -------------------------------------------------------------- */

/* Reads of runs borrow a read connection; the verifiers' claims and
 * verdicts and the operators' commands write through the admin
 * connection (few, small transactions beside the writer's batches;
 * SQLite's lock orders them). */

static STORE_SQLITE_READER *store_sqlite_borrow(void)
{
    STORE_SQLITE_READER *reader = nullptr;
    {
        std::lock_guard<std::mutex> hold(store_sqlite_lock);
        if (!store_sqlite_accepting)
            return nullptr;
        ++store_sqlite_active;
        if (!store_sqlite_readers.empty()) {
            reader = store_sqlite_readers.back();
            store_sqlite_readers.pop_back();
        }
    }
    if (!reader)
        reader = store_sqlite_reader_create();
    if (!reader) {
        std::lock_guard<std::mutex> hold(store_sqlite_lock);
        if (--store_sqlite_active == 0)
            store_sqlite_idle.notify_all();
    }
    return reader;
}

static void store_sqlite_give_back(STORE_SQLITE_READER *reader)
{
    std::lock_guard<std::mutex> hold(store_sqlite_lock);
    if ((int)store_sqlite_readers.size() < STORE_SQLITE_IDLE_READERS)
        store_sqlite_readers.push_back(reader);
    else
        store_sqlite_reader_destroy(reader);
    if (--store_sqlite_active == 0)
        store_sqlite_idle.notify_all();
}

static void store_sqlite_column_text(sqlite3_stmt *stmt, int column, char *out, size_t size)
{
    const char *text = (const char *)sqlite3_column_text(stmt, column);
    snprintf(out, size, "%.*s", sqlite3_column_bytes(stmt, column), text ? text : "");
}

static uint32_t store_sqlite_column_u32(sqlite3_stmt *stmt, int column)
{
    sqlite3_int64 value = sqlite3_column_int64(stmt, column);
    return value < 0 ? 0 : value > (sqlite3_int64)UINT32_MAX ? UINT32_MAX : (uint32_t)value;
}

/* The columns every run read selects, in this order. */
#define STORE_SQLITE_RUN_COLUMNS \
    "s.id, s.game, s.version, s.mode, s.option, s.name, s.score, r.points, r.ticks, s.state, r.reason, s.arrived_ms"

static void store_sqlite_read_run(sqlite3_stmt *stmt, STORE_RUN *run)
{
    memset(run, 0, sizeof *run);
    run->id = sqlite3_column_int64(stmt, 0);
    store_sqlite_column_text(stmt, 1, run->board.game, sizeof run->board.game);
    store_sqlite_column_text(stmt, 2, run->board.version, sizeof run->board.version);
    store_sqlite_column_text(stmt, 3, run->board.mode, sizeof run->board.mode);
    store_sqlite_column_text(stmt, 4, run->board.option, sizeof run->board.option);
    store_sqlite_column_text(stmt, 5, run->name, sizeof run->name);
    run->score = store_sqlite_column_u32(stmt, 6);
    run->points = store_sqlite_column_u32(stmt, 7);
    run->ticks = store_sqlite_column_u32(stmt, 8);
    run->state = sqlite3_column_int(stmt, 9);
    store_sqlite_column_text(stmt, 10, run->reason, sizeof run->reason);
    run->arrived_ms = sqlite3_column_int64(stmt, 11);
}

static bool store_sqlite_run_insert_start(const STORE_RUN_INSERT *run, STORE_RUN_DONE done, void *context)
{
    if (!store_sqlite_row_fits(run->name, "")) {
        done(context, STORE_FAILED, 0);
        return true;
    }
    std::unique_lock<std::mutex> hold(store_sqlite_lock);
    if (!store_sqlite_accepting)
        return false;
    STORE_SQLITE_PENDING *copy = store_sqlite_detach(run->board, run->name, run->score, "", nullptr, context);
    copy->run = true;
    copy->points = run->points;
    copy->ticks = run->ticks;
    copy->recording.assign((const char *)run->recording, run->size);
    copy->on_run_done = done;
    store_sqlite_enqueue(copy);
    return true;
}

/* The blocking form waits for the started one's answer. */
struct STORE_SQLITE_RUN_WAIT {
    std::mutex lock;
    std::condition_variable wake;
    bool done = false;
    STORE_RESULT result = STORE_FAILED;
    int64_t id = 0;
};

static void store_sqlite_run_waited(void *context, STORE_RESULT result, int64_t id)
{
    STORE_SQLITE_RUN_WAIT *wait = (STORE_SQLITE_RUN_WAIT *)context;
    std::lock_guard<std::mutex> hold(wait->lock);
    wait->result = result;
    wait->id = id;
    wait->done = true;
    wait->wake.notify_one();
}

static STORE_RESULT store_sqlite_run_insert(const STORE_RUN_INSERT *run, int64_t *id)
{
    STORE_SQLITE_RUN_WAIT wait;
    if (!store_sqlite_run_insert_start(run, store_sqlite_run_waited, &wait))
        return STORE_FAILED;
    std::unique_lock<std::mutex> hold(wait.lock);
    wait.wake.wait(hold, [&wait] { return wait.done; });
    *id = wait.id;
    return wait.result;
}

static int store_sqlite_run_get(int64_t id, STORE_RUN *run, std::string *recording)
{
    STORE_SQLITE_READER *reader = store_sqlite_borrow();
    if (!reader)
        return -1;
    int found = -1;
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(reader->db,
                           "SELECT " STORE_SQLITE_RUN_COLUMNS ", c.bytes FROM scores s JOIN runs r ON r.id = s.id"
                           " LEFT JOIN recordings c ON c.id = s.id WHERE s.id = ?1 AND s.hidden = 0",
                           -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_bind_int64(stmt, 1, id) == SQLITE_OK) {
        int rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            store_sqlite_read_run(stmt, run);
            if (recording)
                recording->assign((const char *)sqlite3_column_blob(stmt, 12), (size_t)sqlite3_column_bytes(stmt, 12));
            found = 1;
        } else if (rc == SQLITE_DONE) {
            found = 0;
        }
    }
    if (found < 0)
        log_line("store: cannot read a run: %s\n", sqlite3_errmsg(reader->db));
    sqlite3_finalize(stmt);
    store_sqlite_give_back(reader);
    return found;
}

static int store_sqlite_runs_recent(const STORE_BOARD *board, int limit, STORE_RUN *out)
{
    STORE_SQLITE_READER *reader = store_sqlite_borrow();
    if (!reader)
        return -1;
    int rows = -1;
    sqlite3_stmt *stmt = nullptr;
    /* Runs are the rows with a state; newest first off the board index's
     * rows read by id would need a sort, so this reads runs newest first
     * and keeps the board's (an operator's page: a few hundred at most). */
    if (sqlite3_prepare_v2(reader->db,
                           "SELECT " STORE_SQLITE_RUN_COLUMNS " FROM runs r JOIN scores s ON s.id = r.id"
                           " WHERE s.game = ?1 AND s.version = ?2 AND s.mode = ?3 AND s.option = ?4 AND s.hidden = 0"
                           " ORDER BY r.id DESC LIMIT ?5",
                           -1, &stmt, nullptr) == SQLITE_OK
        && store_sqlite_bind_board(stmt, board) && sqlite3_bind_int(stmt, 5, limit) == SQLITE_OK) {
        rows = 0;
        int rc;
        while (rows < limit && (rc = sqlite3_step(stmt)) == SQLITE_ROW)
            store_sqlite_read_run(stmt, &out[rows++]);
        if (rows < limit && rc != SQLITE_DONE)
            rows = -1;
    }
    if (rows < 0)
        log_line("store: cannot read the recent runs: %s\n", sqlite3_errmsg(reader->db));
    sqlite3_finalize(stmt);
    store_sqlite_give_back(reader);
    return rows;
}

/* Runs one statement that yields a single number on `db`; -1 on failure. */
static int64_t store_sqlite_number(sqlite3 *db, const char *sql, const std::function<bool(sqlite3_stmt *)> &bind)
{
    sqlite3_stmt *stmt = nullptr;
    int64_t value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && (!bind || bind(stmt))
        && sqlite3_step(stmt) == SQLITE_ROW)
        value = sqlite3_column_int64(stmt, 0);
    else
        log_line("store: %.60s: %s\n", sql, sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    return value;
}

static int64_t store_sqlite_runs_pending(void)
{
    STORE_SQLITE_READER *reader = store_sqlite_borrow();
    if (!reader)
        return -1;
    int64_t count = store_sqlite_number(reader->db, "SELECT count(*) FROM scores WHERE state = 1 AND hidden = 0", nullptr);
    store_sqlite_give_back(reader);
    return count;
}

/* Runs `work` inside one immediate transaction on the admin connection;
 * commits when it returns true. False when the store is closed or the
 * transaction failed. */
static bool store_sqlite_admin_write(const std::function<bool(sqlite3 *)> &work)
{
    std::lock_guard<std::mutex> hold(store_sqlite_admin_lock);
    if (!store_sqlite_admin)
        return false;
    if (store_sqlite_exec(store_sqlite_admin, "BEGIN IMMEDIATE") != SQLITE_OK)
        return false;
    if (!work(store_sqlite_admin)) {
        store_sqlite_exec(store_sqlite_admin, "ROLLBACK");
        return false;
    }
    if (store_sqlite_exec(store_sqlite_admin, "COMMIT") != SQLITE_OK) {
        if (!sqlite3_get_autocommit(store_sqlite_admin))
            store_sqlite_exec(store_sqlite_admin, "ROLLBACK");
        return false;
    }
    return true;
}

/* Runs a statement that returns no rows; the number of rows it changed,
 * or -1. */
static int64_t store_sqlite_change(sqlite3 *db, const char *sql, const std::function<bool(sqlite3_stmt *)> &bind)
{
    sqlite3_stmt *stmt = nullptr;
    int64_t changed = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && (!bind || bind(stmt))
        && sqlite3_step(stmt) == SQLITE_DONE)
        changed = sqlite3_changes64(db);
    else
        log_line("store: %.60s: %s\n", sql, sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    return changed;
}

static int store_sqlite_run_claim(const char *owner, int lease_ms, int lease_per_3000_ticks_ms, STORE_RUN *run,
                                  std::string *recording)
{
    int64_t now_ms = store_sqlite_now_ms();
    /* Idle verifiers ask about once a second: a read tells them there is
     * nothing to take without the write lock, which the writer's batches
     * would otherwise have to wait for. */
    STORE_SQLITE_READER *reader = store_sqlite_borrow();
    if (!reader)
        return -1;
    int64_t waiting = store_sqlite_number(reader->db,
                                          "SELECT count(*) FROM (SELECT 1 FROM scores s JOIN runs r ON r.id = s.id"
                                          " WHERE s.state = 1 AND s.hidden = 0"
                                          " AND (r.claim_owner IS NULL OR r.claim_until_ms < ?1) LIMIT 1)",
                                          [now_ms](sqlite3_stmt *stmt) { return sqlite3_bind_int64(stmt, 1, now_ms) == SQLITE_OK; });
    store_sqlite_give_back(reader);
    if (waiting <= 0)
        return waiting < 0 ? -1 : 0;
    int found = -1;
    bool ok = store_sqlite_admin_write([&](sqlite3 *db) {
        sqlite3_stmt *stmt = nullptr;
        bool done = sqlite3_prepare_v2(db,
                                       "SELECT " STORE_SQLITE_RUN_COLUMNS ", c.bytes FROM scores s"
                                       " JOIN runs r ON r.id = s.id LEFT JOIN recordings c ON c.id = s.id"
                                       " WHERE s.state = 1 AND s.hidden = 0"
                                       " AND (r.claim_owner IS NULL OR r.claim_until_ms < ?1)"
                                       " ORDER BY s.id LIMIT 1",
                                       -1, &stmt, nullptr) == SQLITE_OK
            && sqlite3_bind_int64(stmt, 1, now_ms) == SQLITE_OK;
        int rc = done ? sqlite3_step(stmt) : SQLITE_ERROR;
        if (rc == SQLITE_ROW) {
            store_sqlite_read_run(stmt, run);
            recording->assign((const char *)sqlite3_column_blob(stmt, 12), (size_t)sqlite3_column_bytes(stmt, 12));
        }
        sqlite3_finalize(stmt);
        if (rc == SQLITE_DONE) {
            found = 0;
            return true;
        }
        if (rc != SQLITE_ROW)
            return false;
        int64_t id = run->id;
        int64_t until_ms = now_ms + lease_ms + (int64_t)(run->ticks / 3000) * lease_per_3000_ticks_ms;
        bool taken = store_sqlite_change(db, "UPDATE runs SET claim_owner = ?1, claim_until_ms = ?2 WHERE id = ?3",
                                         [&](sqlite3_stmt *update) {
                                             return sqlite3_bind_text(update, 1, owner, -1, SQLITE_STATIC) == SQLITE_OK
                                                 && sqlite3_bind_int64(update, 2, until_ms) == SQLITE_OK
                                                 && sqlite3_bind_int64(update, 3, id) == SQLITE_OK;
                                         }) == 1;
        found = taken ? 1 : -1;
        return taken;
    });
    return ok ? found : -1;
}

static bool store_sqlite_run_decide(int64_t id, const char *owner, int state, const char *reason)
{
    int64_t now_ms = store_sqlite_now_ms();
    return store_sqlite_admin_write([&](sqlite3 *db) {
        auto bind_owner = [&](sqlite3_stmt *stmt) {
            return sqlite3_bind_int64(stmt, 1, id) == SQLITE_OK
                && sqlite3_bind_text(stmt, 2, owner, -1, SQLITE_STATIC) == SQLITE_OK
                && sqlite3_bind_int64(stmt, 3, now_ms) == SQLITE_OK
                && sqlite3_bind_text(stmt, 4, reason, -1, SQLITE_STATIC) == SQLITE_OK;
        };
        /* Only a hold that is still this verifier's counts: a lease that
         * ran out may have passed the run on to another one. */
        if (store_sqlite_change(db,
                                "UPDATE runs SET claim_owner = NULL, claim_until_ms = 0, decided_ms = ?3, reason = ?4"
                                " WHERE id = ?1 AND claim_owner = ?2"
                                " AND EXISTS (SELECT 1 FROM scores WHERE id = ?1 AND state = 1)",
                                bind_owner) != 1)
            return false;
        return store_sqlite_change(db, "UPDATE scores SET state = ?2 WHERE id = ?1", [&](sqlite3_stmt *stmt) {
                   return sqlite3_bind_int64(stmt, 1, id) == SQLITE_OK && sqlite3_bind_int(stmt, 2, state) == SQLITE_OK;
               }) == 1;
    });
}

static bool store_sqlite_run_release(const char *owner)
{
    return store_sqlite_admin_write([&](sqlite3 *db) {
        return store_sqlite_change(db, "UPDATE runs SET claim_owner = NULL, claim_until_ms = 0 WHERE claim_owner = ?1",
                                   [&](sqlite3_stmt *stmt) {
                                       return sqlite3_bind_text(stmt, 1, owner, -1, SQLITE_STATIC) == SQLITE_OK;
                                   }) >= 0;
    });
}

static int64_t store_sqlite_runs_requeue(const STORE_BOARD *board)
{
    int64_t count = -1;
    bool ok = store_sqlite_admin_write([&](sqlite3 *db) {
        auto bind = [&](sqlite3_stmt *stmt) { return store_sqlite_bind_board(stmt, board); };
        if (store_sqlite_change(db,
                                "UPDATE runs SET reason = '', claim_owner = NULL, claim_until_ms = 0, decided_ms = 0"
                                " WHERE id IN (SELECT id FROM scores WHERE game = ?1 AND version = ?2 AND mode = ?3"
                                " AND option = ?4 AND state <> 0)",
                                bind) < 0)
            return false;
        count = store_sqlite_change(db,
                                    "UPDATE scores SET state = 1 WHERE game = ?1 AND version = ?2 AND mode = ?3"
                                    " AND option = ?4 AND state <> 0",
                                    bind);
        return count >= 0;
    });
    return ok ? count : -1;
}

static int64_t store_sqlite_hide_name(const char *name)
{
    int64_t count = -1;
    bool ok = store_sqlite_admin_write([&](sqlite3 *db) {
        count = store_sqlite_change(db, "UPDATE scores SET hidden = 1 WHERE name = ?1 AND hidden = 0", [&](sqlite3_stmt *stmt) {
            return sqlite3_bind_text(stmt, 1, name, -1, SQLITE_STATIC) == SQLITE_OK;
        });
        return count >= 0;
    });
    return ok ? count : -1;
}

static int64_t store_sqlite_forget_name(const char *name)
{
    int64_t count = -1;
    bool ok = store_sqlite_admin_write([&](sqlite3 *db) {
        auto bind = [&](sqlite3_stmt *stmt) { return sqlite3_bind_text(stmt, 1, name, -1, SQLITE_STATIC) == SQLITE_OK; };
        if (store_sqlite_change(db, "DELETE FROM recordings WHERE id IN (SELECT id FROM scores WHERE name = ?1)", bind) < 0
            || store_sqlite_change(db, "DELETE FROM runs WHERE id IN (SELECT id FROM scores WHERE name = ?1)", bind) < 0)
            return false;
        count = store_sqlite_change(db, "DELETE FROM scores WHERE name = ?1", bind);
        return count >= 0;
    });
    return ok ? count : -1;
}

static void store_sqlite_read_entry(sqlite3_stmt *stmt, STORE_ENTRY *entry)
{
    memset(entry, 0, sizeof *entry);
    store_sqlite_column_text(stmt, 0, entry->name, sizeof entry->name);
    entry->score = store_sqlite_column_u32(stmt, 1);
    store_sqlite_column_text(stmt, 2, entry->extra, sizeof entry->extra);
    entry->state = sqlite3_column_int(stmt, 3);
    entry->run = entry->state != STORE_UNVERIFIED ? sqlite3_column_int64(stmt, 4) : 0;
}

/* Fills up to `limit` entries from a statement bound by `bind`. */
static int store_sqlite_entries(sqlite3 *db, const std::string &sql, const std::function<bool(sqlite3_stmt *)> &bind,
                                int limit, STORE_ENTRY *out)
{
    sqlite3_stmt *stmt = nullptr;
    int rows = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && bind(stmt)) {
        rows = 0;
        int rc = SQLITE_DONE;
        while (rows < limit && (rc = sqlite3_step(stmt)) == SQLITE_ROW)
            store_sqlite_read_entry(stmt, &out[rows++]);
        if (rows < limit && rc != SQLITE_DONE)
            rows = -1;
    }
    if (rows < 0)
        log_line("store: %.60s: %s\n", sql.c_str(), sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    return rows;
}

static int store_sqlite_around(const STORE_BOARD *board, const char *name, bool verified_only, int span, STORE_AROUND *out)
{
    STORE_SQLITE_READER *reader = store_sqlite_borrow();
    if (!reader)
        return -1;
    const std::string shown = verified_only ? " AND state = 2 AND hidden = 0" : " AND hidden = 0";
    const std::string where = " WHERE game = ?1 AND version = ?2 AND mode = ?3 AND option = ?4";
    const std::string columns = "SELECT name, score, extra, state, id FROM scores";
    int64_t best_id = 0;
    int found = -1;
    do {
        sqlite3_stmt *stmt = nullptr;
        std::string sql = columns + where + " AND name = ?5" + shown + " ORDER BY score DESC, id ASC LIMIT 1";
        int rc = SQLITE_ERROR;
        if (sqlite3_prepare_v2(reader->db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && store_sqlite_bind_board(stmt, board)
            && sqlite3_bind_text(stmt, 5, name, -1, SQLITE_STATIC) == SQLITE_OK)
            rc = sqlite3_step(stmt);
        if (rc == SQLITE_ROW) {
            store_sqlite_read_entry(stmt, &out->row);
            best_id = sqlite3_column_int64(stmt, 4);
        }
        sqlite3_finalize(stmt);
        if (rc == SQLITE_DONE) {
            found = 0;
            break;
        }
        if (rc != SQLITE_ROW)
            break;
        int64_t score = (int64_t)out->row.score;
        auto bind = [&](sqlite3_stmt *s) {
            return store_sqlite_bind_board(s, board) && sqlite3_bind_int64(s, 5, score) == SQLITE_OK
                && sqlite3_bind_int64(s, 6, best_id) == SQLITE_OK && sqlite3_bind_int(s, 7, span) == SQLITE_OK;
        };
        /* The rank counts index entries only: the rows above on the
         * board's index (or the verified one's), less the hidden ones
         * above, off the index of hidden rows. */
        std::string count_sql = verified_only
            ? "SELECT (SELECT count(*) FROM scores" + where + " AND state = 2 AND hidden = 0 AND score > ?5)"
              " + (SELECT count(*) FROM scores" + where + " AND state = 2 AND hidden = 0 AND score = ?5 AND id < ?6)"
              " + 0 * ?7"
            : "SELECT (SELECT count(*) FROM scores" + where + " AND score > ?5)"
              " + (SELECT count(*) FROM scores" + where + " AND score = ?5 AND id < ?6)"
              " - (SELECT count(*) FROM scores" + where + " AND hidden = 1 AND score > ?5)"
              " - (SELECT count(*) FROM scores" + where + " AND hidden = 1 AND score = ?5 AND id < ?6) + 0 * ?7";
        int64_t above = store_sqlite_number(reader->db, count_sql.c_str(), bind);
        if (above < 0)
            break;
        out->rank = above + 1;
        /* Neighbours: each side is two index ranges (equal scores by id,
         * then the next scores), nearest first. */
        STORE_ENTRY side[2 * STORE_AROUND_MAX];
        int near = store_sqlite_entries(reader->db, columns + where + shown + " AND score = ?5 AND id < ?6 ORDER BY id DESC LIMIT ?7",
                                        bind, span, side);
        int far = near < 0 ? -1
                           : store_sqlite_entries(reader->db, columns + where + shown + " AND score > ?5 ORDER BY score ASC, id DESC LIMIT ?7",
                                                  bind, span - near, side + near);
        if (far < 0)
            break;
        out->above_count = near + far;
        for (int i = 0; i < out->above_count; ++i)
            out->above[i] = side[out->above_count - 1 - i];
        near = store_sqlite_entries(reader->db, columns + where + shown + " AND score = ?5 AND id > ?6 ORDER BY id ASC LIMIT ?7",
                                    bind, span, out->below);
        far = near < 0 ? -1
                       : store_sqlite_entries(reader->db, columns + where + shown + " AND score < ?5 ORDER BY score DESC, id ASC LIMIT ?7",
                                              bind, span - near, out->below + near);
        if (far < 0)
            break;
        out->below_count = near + far;
        found = 1;
    } while (false);
    store_sqlite_give_back(reader);
    return found;
}

const STORE_BACKEND store_sqlite_backend = {
    "sqlite",
    store_sqlite_open,
    store_sqlite_close,
    store_sqlite_insert,
    store_sqlite_query,
    store_sqlite_insert_start,
    store_sqlite_run_insert,
    store_sqlite_run_insert_start,
    store_sqlite_run_get,
    store_sqlite_runs_recent,
    store_sqlite_runs_pending,
    store_sqlite_run_claim,
    store_sqlite_run_decide,
    store_sqlite_run_release,
    store_sqlite_runs_requeue,
    store_sqlite_hide_name,
    store_sqlite_forget_name,
    store_sqlite_around,
};
