/*
 * store_postgres.cpp: the score store kept in a PostgreSQL database, which
 * several instances of the service (on one machine or many) may share.
 *
 * Connections: a pool of at most STORE_CONFIG.connections libpq
 * connections, made as they are first needed and shared by every request
 * thread; a caller that finds them all busy waits for one. A connection
 * the server dropped is thrown away and a new one made in its place.
 *
 * Writing: callers of insert queue their row and sleep; one writer thread
 * takes every row waiting and stores them all with one statement (the
 * function nargol_insert over the rows, in one transaction), whose commit
 * waits for the server's WAL flush (synchronous_commit is raised to "on"
 * for the service's connections when the server runs with it off); only
 * then does it wake each caller with its row's result. A burst of inserts
 * thus costs one flush per batch, not one per insert. Identical retries
 * within the window are found by the function under an advisory lock on
 * the row's key, so two instances given the same retry at once still
 * store it once; a batch takes all its locks first, in the order of the
 * keys, so two instances' batches never wait on each other in a circle.
 *
 * Reading: the top-N query is one statement that reads its rows off one
 * of two indexes, (board, score DESC, id) or (board, score, id), so it
 * never sorts however many rows tie; id is the order of arrival.
 *
 * Schema: the table nargol_schema holds the version; all migrations a
 * database still needs run in one transaction under an advisory lock, so
 * instances starting together migrate once. A database from a newer
 * program is left alone and refused.
 *
 * Every statement is prepared once per connection with parameters; no SQL
 * is ever built from a request's texts.
 */
#include "server/store.h"
#include "server/log.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/* ---- schema ------------------------------------------------------------ */

/* Migration N (1-based) takes a database from version N-1 to N. Append
 * new migrations; never edit one that has shipped. */
static const char *const store_postgres_migration_1 =
    /* id is the order of arrival: equal scores rank by it. */
    "CREATE TABLE scores ("
    " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
    " game text NOT NULL,"
    " version text NOT NULL,"
    " mode text NOT NULL,"
    " option text NOT NULL,"
    " name text NOT NULL,"
    " score bigint NOT NULL CHECK (score BETWEEN 0 AND 4294967295),"
    " extra text NOT NULL DEFAULT '',"
    " arrived timestamptz NOT NULL DEFAULT clock_timestamp());"
    /* One index per order: (score DESC, id) read backwards is (score, id
     * DESC), which would leave every run of equal scores to a sort. */
    "CREATE INDEX scores_best_high ON scores (game, version, mode, option, score DESC, id);"
    "CREATE INDEX scores_best_low ON scores (game, version, mode, option, score, id);"
    /* Finds a retry among the window's rows without reading a board's run
     * of equal scores. */
    "CREATE INDEX scores_recent ON scores (name, score, arrived);"
    /* Returns 1 when the row was stored, 0 when it repeats one stored
     * within the window. The lock on the row's key (texts joined by a
     * byte no name or extra may hold) makes a second identical insert wait
     * for the first's commit and then see it. */
    "CREATE FUNCTION nargol_insert(p_game text, p_version text, p_mode text, p_option text,"
    " p_name text, p_score bigint, p_extra text, p_window_ms integer) RETURNS integer"
    " LANGUAGE plpgsql AS $body$"
    " BEGIN"
    "  IF p_window_ms > 0 THEN"
    "   PERFORM pg_advisory_xact_lock(hashtextextended(concat_ws(chr(1), p_game, p_version, p_mode,"
    "    p_option, p_name, p_score::text, p_extra), 7));"
    "   IF EXISTS (SELECT 1 FROM scores WHERE name = p_name AND score = p_score"
    "     AND arrived > clock_timestamp() - p_window_ms * interval '1 millisecond'"
    "     AND game = p_game AND version = p_version AND mode = p_mode AND option = p_option"
    "     AND extra = p_extra) THEN"
    "    RETURN 0;"
    "   END IF;"
    "  END IF;"
    "  INSERT INTO scores (game, version, mode, option, name, score, extra)"
    "   VALUES (p_game, p_version, p_mode, p_option, p_name, p_score, p_extra);"
    "  RETURN 1;"
    " END $body$;"
    /* A batch: the rows' results in the order of the arrays, which is the
     * order of arrival (ids, and so ranks among equal scores, follow it).
     * The locks of all rows are taken first, in the order of their keys,
     * so that two instances' batches never wait on each other in a circle. */
    "CREATE FUNCTION nargol_insert_rows(p_game text[], p_version text[], p_mode text[], p_option text[],"
    " p_name text[], p_score bigint[], p_extra text[], p_window_ms integer) RETURNS SETOF integer"
    " LANGUAGE plpgsql AS $body$"
    " BEGIN"
    "  IF p_window_ms > 0 THEN"
    "   PERFORM pg_advisory_xact_lock(k) FROM (SELECT hashtextextended(concat_ws(chr(1), p_game[j], p_version[j],"
    "    p_mode[j], p_option[j], p_name[j], p_score[j]::text, p_extra[j]), 7) AS k"
    "    FROM generate_subscripts(p_name, 1) AS j ORDER BY 1) AS keys;"
    "  END IF;"
    "  FOR j IN 1 .. coalesce(array_length(p_name, 1), 0) LOOP"
    "   RETURN NEXT nargol_insert(p_game[j], p_version[j], p_mode[j], p_option[j], p_name[j], p_score[j],"
    "    p_extra[j], p_window_ms);"
    "  END LOOP;"
    " END $body$;";

/* Runs: rows posted with their recording (see store_sqlite.cpp; the same
 * tables). A hidden row stays in scores, so that its id is never handed
 * out again, but no query shows it. */
static const char *const store_postgres_migration_2 =
    "ALTER TABLE scores ADD COLUMN state smallint NOT NULL DEFAULT 0;"
    "ALTER TABLE scores ADD COLUMN hidden boolean NOT NULL DEFAULT false;"
    "CREATE TABLE runs ("
    " id bigint PRIMARY KEY,"
    " points bigint NOT NULL,"
    " ticks bigint NOT NULL,"
    " reason text NOT NULL DEFAULT '',"
    " claim_owner text,"
    " claim_until timestamptz,"
    " decided timestamptz);"
    "CREATE TABLE recordings (id bigint PRIMARY KEY, bytes bytea NOT NULL);"
    "CREATE INDEX scores_pending ON scores (id) WHERE state = 1;"
    "CREATE INDEX scores_verified_high ON scores (game, version, mode, option, score DESC, id) WHERE state = 2 AND NOT hidden;"
    "CREATE INDEX scores_verified_low ON scores (game, version, mode, option, score, id) WHERE state = 2 AND NOT hidden;"
    "CREATE INDEX scores_name ON scores (name, game, version, mode, option, score DESC, id);"
    "CREATE INDEX scores_hidden_rows ON scores (game, version, mode, option, score DESC, id) WHERE hidden;"
    /* Stores a run: its row (pending), its run and its recording. Returns
     * the new row's id, or minus the id of the run it repeats (the same
     * board, name, score and recording within the window), under a lock
     * on that key as nargol_insert takes one. */
    "CREATE FUNCTION nargol_insert_run(p_game text, p_version text, p_mode text, p_option text, p_name text,"
    " p_score bigint, p_points bigint, p_ticks bigint, p_bytes bytea, p_window_ms integer) RETURNS bigint"
    " LANGUAGE plpgsql AS $body$"
    " DECLARE v_id bigint;"
    " BEGIN"
    "  IF p_window_ms > 0 THEN"
    "   PERFORM pg_advisory_xact_lock(hashtextextended(concat_ws(chr(1), p_game, p_version, p_mode, p_option,"
    "    p_name, p_score::text, md5(p_bytes)), 8));"
    "   SELECT s.id INTO v_id FROM scores s JOIN recordings c ON c.id = s.id"
    "    WHERE s.name = p_name AND s.score = p_score"
    "    AND s.arrived > clock_timestamp() - p_window_ms * interval '1 millisecond'"
    "    AND s.game = p_game AND s.version = p_version AND s.mode = p_mode AND s.option = p_option"
    "    AND s.state <> 0 AND c.bytes = p_bytes LIMIT 1;"
    "   IF v_id IS NOT NULL THEN"
    "    RETURN -v_id;"
    "   END IF;"
    "  END IF;"
    "  INSERT INTO scores (game, version, mode, option, name, score, extra, state)"
    "   VALUES (p_game, p_version, p_mode, p_option, p_name, p_score, '', 1) RETURNING id INTO v_id;"
    "  INSERT INTO runs (id, points, ticks) VALUES (v_id, p_points, p_ticks);"
    "  INSERT INTO recordings (id, bytes) VALUES (v_id, p_bytes);"
    "  RETURN v_id;"
    " END $body$;";

static const char *const store_postgres_migrations[] = {
    store_postgres_migration_1,
    store_postgres_migration_2,
};

static const int STORE_POSTGRES_SCHEMA_VERSION =
    (int)(sizeof store_postgres_migrations / sizeof store_postgres_migrations[0]);

/* The advisory lock every instance takes while it migrates. */
static const char *const STORE_POSTGRES_MIGRATE_LOCK = "SELECT pg_advisory_xact_lock(7301171101)";

/* A batch of rows, as arrays in the order of the rows; one result per row. */
static const char *const STORE_POSTGRES_INSERT =
    "SELECT * FROM nargol_insert_rows($1::text[], $2::text[], $3::text[], $4::text[], $5::text[], $6::bigint[],"
    " $7::text[], $8)";
static const char *const STORE_POSTGRES_QUERY_HIGH =
    "SELECT name, score, extra, state, id FROM scores"
    " WHERE game = $1 AND version = $2 AND mode = $3 AND option = $4 AND NOT hidden"
    " ORDER BY score DESC, id ASC LIMIT $5";
static const char *const STORE_POSTGRES_QUERY_LOW =
    "SELECT name, score, extra, state, id FROM scores"
    " WHERE game = $1 AND version = $2 AND mode = $3 AND option = $4 AND NOT hidden"
    " ORDER BY score ASC, id ASC LIMIT $5";
static const char *const STORE_POSTGRES_VERIFIED_HIGH =
    "SELECT name, score, extra, state, id FROM scores"
    " WHERE game = $1 AND version = $2 AND mode = $3 AND option = $4 AND state = 2 AND NOT hidden"
    " ORDER BY score DESC, id ASC LIMIT $5";
static const char *const STORE_POSTGRES_VERIFIED_LOW =
    "SELECT name, score, extra, state, id FROM scores"
    " WHERE game = $1 AND version = $2 AND mode = $3 AND option = $4 AND state = 2 AND NOT hidden"
    " ORDER BY score ASC, id ASC LIMIT $5";

/* Pool size when the configuration gives none. */
static const int STORE_POSTGRES_DEFAULT_CONNECTIONS = 4;
/* A statement running longer than this is cancelled by the server: the
 * request deadline would have cut the client off by then anyway. */
static const char *const STORE_POSTGRES_STATEMENT_TIMEOUT = "SET statement_timeout = 10000";
/* How long the unsafe early-ack mode holds a batch before it stores it. */
static const int STORE_POSTGRES_EARLY_ACK_DELAY_MS = 200;
/* Rows in one statement at most; a longer queue goes in several. */
static const size_t STORE_POSTGRES_BATCH_ROWS = 256;

/* ---- state ------------------------------------------------------------- */

/* Guards everything below. */
static std::mutex store_postgres_lock;
/* True from a successful open until close begins: calls are accepted. */
static bool store_postgres_accepting = false;
/* Calls inside insert or query; close waits for them to leave. */
static int store_postgres_active = 0;
static std::condition_variable store_postgres_idle;
/* Connections not lent out, and how many exist in all (idle and lent);
 * made == 0 while closed. */
static std::vector<PGconn *> store_postgres_free;
static int store_postgres_made = 0;
static int store_postgres_size = 0; /* the pool's ceiling, 1 or more while open */
static std::condition_variable store_postgres_returned;
/* Copied from the configuration at open; read-only while open. */
static STORE_CONFIG store_postgres_config;
static int store_postgres_window_ms = 0; /* retry window, 0 = off */

/* One insert waiting for the writer. It lives on the caller's stack and
 * the writer touches it only until it answers; in the unsafe early-ack
 * mode it lives on the heap, nobody waits for it and the writer frees it. */
struct STORE_POSTGRES_PENDING {
    STORE_BOARD board;
    std::string name;
    uint32_t score;
    std::string extra;
    bool detached;           /* early ack: no caller */
    bool done;               /* result is final; guarded by store_postgres_lock */
    STORE_RESULT result;
    std::condition_variable wake;
};
/* Inserts waiting for the writer, oldest first. */
static std::vector<STORE_POSTGRES_PENDING *> store_postgres_queue;
static std::condition_variable store_postgres_queue_ready;
/* Set by close: the writer drains the queue and ends. */
static bool store_postgres_stopping = false;
static std::thread store_postgres_writer;

/* ---- connections ------------------------------------------------------- */

static bool store_postgres_command(PGconn *conn, const char *sql)
{
    PGresult *result = PQexec(conn, sql);
    bool ok = PQresultStatus(result) == PGRES_COMMAND_OK || PQresultStatus(result) == PGRES_TUPLES_OK;
    if (!ok)
        log_line("store: %.80s: %s", sql, PQerrorMessage(conn));
    PQclear(result);
    return ok;
}

static bool store_postgres_prepare(PGconn *conn, const char *name, const char *sql, int parameters)
{
    PGresult *result = PQprepare(conn, name, sql, parameters, nullptr);
    bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    if (!ok)
        log_line("store: cannot prepare %s: %s", name, PQerrorMessage(conn));
    PQclear(result);
    return ok;
}

/* The server's notices ("relation already exists, skipping") are not
 * worth a log line. */
static void store_postgres_quiet(void *, const char *)
{
}

/* A new connection, set up for the service: its statements prepared and
 * its commits waiting for the disk. Null after printing why. */
static PGconn *store_postgres_connect(bool prepare)
{
    PGconn *conn = PQconnectdb(store_postgres_config.path);
    if (!conn || PQstatus(conn) != CONNECTION_OK) {
        log_line("store: cannot connect to the PostgreSQL database: %s", conn ? PQerrorMessage(conn) : "out of memory\n");
        PQfinish(conn);
        return nullptr;
    }
    PQsetNoticeProcessor(conn, store_postgres_quiet, nullptr);
    /* Results come back in UTF-8 whatever the server's default, and a
     * commit is answered only once it is on the server's disk. */
    bool ok = PQsetClientEncoding(conn, "UTF8") == 0
        && store_postgres_command(conn, "SET application_name = 'nargol-leaderboard'")
        && store_postgres_command(conn, STORE_POSTGRES_STATEMENT_TIMEOUT);
    if (ok) {
        /* "local", "remote_write" and stronger all wait for this
         * server's own flush; only "off" does not. */
        PGresult *shown = PQexec(conn, "SHOW synchronous_commit");
        bool off = PQresultStatus(shown) == PGRES_TUPLES_OK && PQntuples(shown) == 1
            && strcmp(PQgetvalue(shown, 0, 0), "off") == 0;
        PQclear(shown);
        if (store_postgres_config.unsafe_no_sync)
            ok = store_postgres_command(conn, "SET synchronous_commit = off");
        else if (off)
            ok = store_postgres_command(conn, "SET synchronous_commit = on");
    }
    if (ok && prepare)
        ok = store_postgres_prepare(conn, "insert", STORE_POSTGRES_INSERT, 8)
            && store_postgres_prepare(conn, "high", STORE_POSTGRES_QUERY_HIGH, 5)
            && store_postgres_prepare(conn, "low", STORE_POSTGRES_QUERY_LOW, 5)
            && store_postgres_prepare(conn, "verified_high", STORE_POSTGRES_VERIFIED_HIGH, 5)
            && store_postgres_prepare(conn, "verified_low", STORE_POSTGRES_VERIFIED_LOW, 5);
    if (!ok) {
        PQfinish(conn);
        return nullptr;
    }
    return conn;
}

/* Lends a connection, making one when the pool has room, or waiting for
 * one to come back. Null when none can be made. */
static PGconn *store_postgres_take(void)
{
    std::unique_lock<std::mutex> hold(store_postgres_lock);
    /* Every borrower gives its connection back (close waits for them), so
     * this wait ends. */
    store_postgres_returned.wait(hold, [] { return !store_postgres_free.empty() || store_postgres_made < store_postgres_size; });
    if (!store_postgres_free.empty()) {
        PGconn *conn = store_postgres_free.back();
        store_postgres_free.pop_back();
        return conn;
    }
    ++store_postgres_made;
    hold.unlock();
    PGconn *conn = store_postgres_connect(true);
    if (!conn) {
        hold.lock();
        --store_postgres_made;
        store_postgres_returned.notify_one();
    }
    return conn;
}

/* Takes a connection back; one that the server dropped is thrown away. */
static void store_postgres_give(PGconn *conn)
{
    if (!conn)
        return;
    bool broken = PQstatus(conn) != CONNECTION_OK || PQtransactionStatus(conn) != PQTRANS_IDLE;
    if (broken)
        PQfinish(conn);
    std::lock_guard<std::mutex> hold(store_postgres_lock);
    if (broken)
        --store_postgres_made;
    else
        store_postgres_free.push_back(conn);
    store_postgres_returned.notify_one();
}

/* Counts a call in (false when the store is closed) and out. */
static bool store_postgres_enter(void)
{
    std::lock_guard<std::mutex> hold(store_postgres_lock);
    if (!store_postgres_accepting)
        return false;
    ++store_postgres_active;
    return true;
}

static void store_postgres_leave(void)
{
    std::lock_guard<std::mutex> hold(store_postgres_lock);
    if (--store_postgres_active == 0)
        store_postgres_idle.notify_all();
}

/* ---- schema ------------------------------------------------------------ */

/* Brings the schema up to date in one transaction. */
static bool store_postgres_migrate(PGconn *conn)
{
    if (!store_postgres_command(conn, "BEGIN")
        || !store_postgres_command(conn, STORE_POSTGRES_MIGRATE_LOCK)
        || !store_postgres_command(conn, "CREATE TABLE IF NOT EXISTS nargol_schema (version integer NOT NULL)")) {
        store_postgres_command(conn, "ROLLBACK");
        return false;
    }
    PGresult *result = PQexec(conn, "SELECT max(version) FROM nargol_schema");
    bool read = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1;
    int version = read && !PQgetisnull(result, 0, 0) ? (int)strtol(PQgetvalue(result, 0, 0), nullptr, 10) : 0;
    bool empty = read && PQgetisnull(result, 0, 0);
    if (!read)
        log_line("store: cannot read the schema version: %s", PQerrorMessage(conn));
    PQclear(result);
    if (!read) {
        store_postgres_command(conn, "ROLLBACK");
        return false;
    }
    if (version > STORE_POSTGRES_SCHEMA_VERSION) {
        log_line("store: the database has schema version %d, newer than this program's %d; not touching it\n",
                version, STORE_POSTGRES_SCHEMA_VERSION);
        store_postgres_command(conn, "ROLLBACK");
        return false;
    }
    bool ok = true;
    for (int step = version; ok && step < STORE_POSTGRES_SCHEMA_VERSION; ++step)
        ok = store_postgres_command(conn, store_postgres_migrations[step]);
    if (ok && version < STORE_POSTGRES_SCHEMA_VERSION) {
        char sql[96];
        snprintf(sql, sizeof sql, empty ? "INSERT INTO nargol_schema VALUES (%d)" : "UPDATE nargol_schema SET version = %d",
                 STORE_POSTGRES_SCHEMA_VERSION);
        ok = store_postgres_command(conn, sql);
    }
    if (!ok || !store_postgres_command(conn, "COMMIT")) {
        store_postgres_command(conn, "ROLLBACK");
        log_line("store: cannot bring the database's schema up to date\n");
        return false;
    }
    return true;
}

/* ---- inserts and queries ----------------------------------------------- */

/* The length of a board field: its arrays need not hold a terminator. */
static std::string store_postgres_field(const char *field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

/* Appends one element to a text array literal that starts "{": quoted,
 * with its quotes and backslashes escaped, so any text stays one element. */
static void store_postgres_array_add(std::string *array, const char *text, size_t length)
{
    if (array->size() > 1) /* past the opening "{" */
        array->push_back(',');
    array->push_back('"');
    for (size_t i = 0; i < length; ++i) {
        if (text[i] == '"' || text[i] == '\\')
            array->push_back('\\');
        array->push_back(text[i]);
    }
    array->push_back('"');
}

/* Stores `count` rows with one statement on a lent connection, filling
 * `results`. False when the statement failed; `again` says whether trying
 * once more may help: the connection broke (if the commit happened first,
 * the retry window finds the rows and answers them as duplicates) or the
 * server gave up on a lock or a conflict. */
static bool store_postgres_write_on(PGconn *conn, STORE_POSTGRES_PENDING *const *rows, size_t count,
                                    STORE_RESULT *results, bool *again)
{
    std::string arrays[7];
    for (std::string &array : arrays)
        array = "{";
    for (size_t r = 0; r < count; ++r) {
        const STORE_POSTGRES_PENDING *row = rows[r];
        const STORE_BOARD &b = row->board;
        store_postgres_array_add(&arrays[0], b.game, strnlen(b.game, sizeof b.game));
        store_postgres_array_add(&arrays[1], b.version, strnlen(b.version, sizeof b.version));
        store_postgres_array_add(&arrays[2], b.mode, strnlen(b.mode, sizeof b.mode));
        store_postgres_array_add(&arrays[3], b.option, strnlen(b.option, sizeof b.option));
        store_postgres_array_add(&arrays[4], row->name.data(), row->name.size());
        arrays[5] += (arrays[5].size() > 1 ? "," : "") + std::to_string(row->score);
        store_postgres_array_add(&arrays[6], row->extra.data(), row->extra.size());
    }
    for (std::string &array : arrays)
        array.push_back('}');
    char window_text[16];
    snprintf(window_text, sizeof window_text, "%d", store_postgres_window_ms);
    const char *values[8] = {arrays[0].c_str(), arrays[1].c_str(), arrays[2].c_str(), arrays[3].c_str(),
                             arrays[4].c_str(), arrays[5].c_str(), arrays[6].c_str(), window_text};
    PGresult *result = PQexecPrepared(conn, "insert", 8, values, nullptr, nullptr, 0);
    bool ok = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == (int)count;
    if (ok) {
        for (size_t r = 0; r < count; ++r)
            results[r] = strcmp(PQgetvalue(result, (int)r, 0), "1") == 0 ? STORE_STORED : STORE_DUPLICATE;
        *again = false;
    } else {
        const char *state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        bool contention = state && (strcmp(state, "40P01") == 0 || strcmp(state, "40001") == 0);
        bool lost = PQstatus(conn) != CONNECTION_OK;
        *again = contention || (lost && store_postgres_window_ms > 0);
        log_line("store: cannot insert %zu scores: %s", count, PQerrorMessage(conn));
    }
    PQclear(result);
    return ok;
}

/* Stores a batch, one statement per STORE_POSTGRES_BATCH_ROWS rows, and
 * fills `results` (STORE_FAILED where it could not). */
static void store_postgres_write(std::vector<STORE_POSTGRES_PENDING *> &rows, std::vector<STORE_RESULT> &results)
{
    results.assign(rows.size(), STORE_FAILED);
    for (size_t first = 0; first < rows.size(); first += STORE_POSTGRES_BATCH_ROWS) {
        size_t count = std::min(STORE_POSTGRES_BATCH_ROWS, rows.size() - first);
        for (int attempt = 0; attempt < 2; ++attempt) {
            PGconn *conn = store_postgres_take();
            if (!conn)
                break;
            bool again = false;
            bool ok = store_postgres_write_on(conn, &rows[first], count, &results[first], &again);
            store_postgres_give(conn);
            if (ok || !again)
                break;
        }
    }
}

static void store_postgres_writer_run(void)
{
    std::vector<STORE_POSTGRES_PENDING *> batch;
    std::vector<STORE_RESULT> results;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(store_postgres_lock);
            store_postgres_queue_ready.wait(hold, [] { return !store_postgres_queue.empty() || store_postgres_stopping; });
            if (store_postgres_queue.empty())
                return; /* stopping, and every accepted insert is answered */
            batch.clear();
            batch.swap(store_postgres_queue);
        }
        if (store_postgres_config.unsafe_early_ack) {
            /* Test-only: these rows were answered when they arrived; hold
             * them uncommitted for a while, as a careless server would. */
            std::this_thread::sleep_for(std::chrono::milliseconds(STORE_POSTGRES_EARLY_ACK_DELAY_MS));
        }
        store_postgres_write(batch, results);
        std::lock_guard<std::mutex> hold(store_postgres_lock);
        for (size_t r = 0; r < batch.size(); ++r) {
            STORE_POSTGRES_PENDING *row = batch[r];
            if (row->detached) {
                delete row;
                continue;
            }
            row->result = results[r];
            row->done = true;
            row->wake.notify_one();
        }
    }
}

/* ---- the backend's calls ----------------------------------------------- */

static void store_postgres_release(void)
{
    for (PGconn *conn : store_postgres_free)
        PQfinish(conn);
    store_postgres_free.clear();
    store_postgres_made = 0;
    store_postgres_size = 0;
}

static bool store_postgres_open(const STORE_CONFIG *config)
{
    std::unique_lock<std::mutex> hold(store_postgres_lock);
    if (store_postgres_accepting || store_postgres_made > 0 || store_postgres_writer.joinable()) {
        log_line("store: already open\n");
        return false;
    }
    store_postgres_config = *config;
    store_postgres_config.path[sizeof store_postgres_config.path - 1] = '\0';
    if (!store_postgres_config.path[0]) {
        log_line("store: no connection string\n");
        return false;
    }
    store_postgres_window_ms = config->retry_window_ms > 0 ? config->retry_window_ms : 0;
    store_postgres_size = config->connections > 0 ? config->connections : STORE_POSTGRES_DEFAULT_CONNECTIONS;

    /* The first connection migrates (before anything is prepared against
     * the tables) and is then set up like the others and kept. */
    PGconn *first = store_postgres_connect(false);
    if (!first || !store_postgres_migrate(first)) {
        PQfinish(first);
        store_postgres_size = 0;
        return false;
    }
    PQfinish(first);
    first = store_postgres_connect(true);
    if (!first) {
        store_postgres_size = 0;
        return false;
    }
    store_postgres_free.push_back(first);
    store_postgres_made = 1;
    store_postgres_accepting = true;
    store_postgres_stopping = false;
    store_postgres_queue.clear();
    store_postgres_writer = std::thread(store_postgres_writer_run);
    if (config->unsafe_early_ack)
        log_line("store: WARNING: unsafe early acknowledgement: inserts are answered before they are durable\n");
    if (config->unsafe_no_sync)
        log_line("store: WARNING: unsafe no-sync mode: commits do not wait for the disk\n");
    return true;
}

static void store_postgres_close(void)
{
    std::unique_lock<std::mutex> hold(store_postgres_lock);
    if (!store_postgres_accepting && store_postgres_made == 0 && !store_postgres_writer.joinable())
        return;
    /* No new calls; the writer answers every insert already queued (the
     * pool still lends it connections), then the queries in progress end. */
    store_postgres_accepting = false;
    store_postgres_stopping = true;
    store_postgres_queue_ready.notify_all();
    store_postgres_returned.notify_all();
    if (store_postgres_writer.joinable()) {
        hold.unlock();
        store_postgres_writer.join();
        hold.lock();
    }
    store_postgres_idle.wait(hold, [] { return store_postgres_active == 0; });
    store_postgres_release();
}

static STORE_RESULT store_postgres_insert(const STORE_BOARD *board, const char *name, uint32_t score, const char *extra)
{
    /* A row must fit a STORE_ENTRY when it is read back. */
    size_t name_length = strnlen(name, sizeof(STORE_ENTRY::name));
    if (name_length == 0 || name_length >= sizeof(STORE_ENTRY::name) || strnlen(extra, sizeof(STORE_ENTRY::extra)) >= sizeof(STORE_ENTRY::extra))
        return STORE_FAILED;
    std::unique_lock<std::mutex> hold(store_postgres_lock);
    if (!store_postgres_accepting)
        return STORE_FAILED;
    if (store_postgres_config.unsafe_early_ack) {
        /* Test-only: answer at once; the writer stores the copy later. */
        STORE_POSTGRES_PENDING *copy = new STORE_POSTGRES_PENDING;
        copy->board = *board;
        copy->name = name;
        copy->score = score;
        copy->extra = extra;
        copy->detached = true;
        copy->done = false;
        copy->result = STORE_STORED;
        store_postgres_queue.push_back(copy);
        store_postgres_queue_ready.notify_one();
        return STORE_STORED;
    }
    STORE_POSTGRES_PENDING pending;
    pending.board = *board;
    pending.name = name;
    pending.score = score;
    pending.extra = extra;
    pending.detached = false;
    pending.done = false;
    pending.result = STORE_FAILED;
    ++store_postgres_active;
    store_postgres_queue.push_back(&pending);
    store_postgres_queue_ready.notify_one();
    pending.wake.wait(hold, [&pending] { return pending.done; });
    STORE_RESULT result = pending.result;
    if (--store_postgres_active == 0)
        store_postgres_idle.notify_all();
    return result;
}

static int store_postgres_query(const STORE_BOARD *board, bool ascend, bool verified_only, int limit, STORE_ENTRY *out)
{
    if (!store_postgres_enter())
        return -1;
    std::string game = store_postgres_field(board->game, sizeof board->game);
    std::string version = store_postgres_field(board->version, sizeof board->version);
    std::string mode = store_postgres_field(board->mode, sizeof board->mode);
    std::string option = store_postgres_field(board->option, sizeof board->option);
    char limit_text[16];
    snprintf(limit_text, sizeof limit_text, "%d", limit);
    const char *values[5] = {game.c_str(), version.c_str(), mode.c_str(), option.c_str(), limit_text};
    int rows = -1;
    /* A query changes nothing, so a broken connection is simply tried again. */
    for (int attempt = 0; attempt < 2 && rows < 0; ++attempt) {
        PGconn *conn = store_postgres_take();
        if (!conn)
            break;
        const char *statement = verified_only ? (ascend ? "verified_low" : "verified_high") : (ascend ? "low" : "high");
        PGresult *result = PQexecPrepared(conn, statement, 5, values, nullptr, nullptr, 0);
        if (PQresultStatus(result) == PGRES_TUPLES_OK && PQnfields(result) == 5) {
            int count = PQntuples(result);
            rows = 0;
            for (int i = 0; i < count && rows < limit; ++i) {
                STORE_ENTRY *entry = &out[rows++];
                snprintf(entry->name, sizeof entry->name, "%.*s", PQgetlength(result, i, 0), PQgetvalue(result, i, 0));
                long long score = strtoll(PQgetvalue(result, i, 1), nullptr, 10);
                entry->score = score < 0 ? 0 : score > (long long)UINT32_MAX ? UINT32_MAX : (uint32_t)score;
                snprintf(entry->extra, sizeof entry->extra, "%.*s", PQgetlength(result, i, 2), PQgetvalue(result, i, 2));
                entry->state = (int)strtol(PQgetvalue(result, i, 3), nullptr, 10);
                entry->run = entry->state != STORE_UNVERIFIED ? strtoll(PQgetvalue(result, i, 4), nullptr, 10) : 0;
            }
        } else {
            log_line("store: query failed: %s", PQerrorMessage(conn));
        }
        bool lost = rows < 0 && PQstatus(conn) != CONNECTION_OK;
        PQclear(result);
        store_postgres_give(conn);
        if (!lost)
            break;
    }
    store_postgres_leave();
    return rows;
}


/* ---- runs -------------------------------------------------------------- */

/* One parameterised statement on a lent connection (texts, or binary
 * where `lengths` says so), tried once more when the connection broke and
 * `again_when_lost` allows it (statements that change nothing, or change
 * it so that a second run does the same). The result, or null after a
 * log line. */
static PGresult *store_postgres_run(const char *sql, int count, const char *const *values, const int *lengths,
                                    const int *formats, int result_format, bool again_when_lost)
{
    if (!store_postgres_enter())
        return nullptr;
    PGresult *answer = nullptr;
    for (int attempt = 0; attempt < 2; ++attempt) {
        PGconn *conn = store_postgres_take();
        if (!conn)
            break;
        PGresult *result = PQexecParams(conn, sql, count, nullptr, values, lengths, formats, result_format);
        ExecStatusType status = PQresultStatus(result);
        bool ok = status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK;
        bool lost = !ok && PQstatus(conn) != CONNECTION_OK;
        if (ok)
            answer = result;
        else {
            log_line("store: %.60s: %s", sql, PQerrorMessage(conn));
            PQclear(result);
        }
        store_postgres_give(conn);
        if (ok || !lost || !again_when_lost)
            break;
    }
    store_postgres_leave();
    return answer;
}

static int64_t store_postgres_count(PGresult *result)
{
    int64_t value = -1;
    if (result && PQntuples(result) == 1 && !PQgetisnull(result, 0, 0))
        value = strtoll(PQgetvalue(result, 0, 0), nullptr, 10);
    PQclear(result);
    return value;
}

static uint32_t store_postgres_u32(PGresult *result, int row, int column)
{
    long long value = strtoll(PQgetvalue(result, row, column), nullptr, 10);
    return value < 0 ? 0 : value > (long long)UINT32_MAX ? UINT32_MAX : (uint32_t)value;
}

#define STORE_POSTGRES_RUN_COLUMNS \
    "s.id, s.game, s.version, s.mode, s.option, s.name, s.score, r.points, r.ticks, s.state, r.reason," \
    " (extract(epoch FROM s.arrived) * 1000)::bigint"

static void store_postgres_read_run(PGresult *result, int row, STORE_RUN *run)
{
    memset(run, 0, sizeof *run);
    run->id = strtoll(PQgetvalue(result, row, 0), nullptr, 10);
    snprintf(run->board.game, sizeof run->board.game, "%s", PQgetvalue(result, row, 1));
    snprintf(run->board.version, sizeof run->board.version, "%s", PQgetvalue(result, row, 2));
    snprintf(run->board.mode, sizeof run->board.mode, "%s", PQgetvalue(result, row, 3));
    snprintf(run->board.option, sizeof run->board.option, "%s", PQgetvalue(result, row, 4));
    snprintf(run->name, sizeof run->name, "%s", PQgetvalue(result, row, 5));
    run->score = store_postgres_u32(result, row, 6);
    run->points = store_postgres_u32(result, row, 7);
    run->ticks = store_postgres_u32(result, row, 8);
    run->state = (int)strtol(PQgetvalue(result, row, 9), nullptr, 10);
    snprintf(run->reason, sizeof run->reason, "%s", PQgetvalue(result, row, 10));
    run->arrived_ms = strtoll(PQgetvalue(result, row, 11), nullptr, 10);
}

/* A run is one transaction of its own: its row, its run and its
 * recording, committed together (concurrent commits share the server's
 * WAL flushes). */
static STORE_RESULT store_postgres_run_insert(const STORE_RUN_INSERT *run, int64_t *id)
{
    size_t name_length = strnlen(run->name, sizeof(STORE_ENTRY::name));
    if (name_length == 0 || name_length >= sizeof(STORE_ENTRY::name))
        return STORE_FAILED;
    std::string game = store_postgres_field(run->board->game, sizeof run->board->game);
    std::string version = store_postgres_field(run->board->version, sizeof run->board->version);
    std::string mode = store_postgres_field(run->board->mode, sizeof run->board->mode);
    std::string option = store_postgres_field(run->board->option, sizeof run->board->option);
    std::string score = std::to_string(run->score), points = std::to_string(run->points), ticks = std::to_string(run->ticks);
    std::string window = std::to_string(store_postgres_window_ms);
    const char *values[10] = {game.c_str(), version.c_str(), mode.c_str(), option.c_str(), run->name, score.c_str(),
                              points.c_str(), ticks.c_str(), (const char *)run->recording, window.c_str()};
    int lengths[10] = {0, 0, 0, 0, 0, 0, 0, 0, (int)run->size, 0};
    int formats[10] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    /* A lost connection is tried again only with the window on: a commit
     * that happened then comes back as the repeat of itself. */
    PGresult *result = store_postgres_run("SELECT nargol_insert_run($1, $2, $3, $4, $5, $6, $7, $8, $9, $10)", 10, values,
                                          lengths, formats, 0, store_postgres_window_ms > 0);
    if (!result || PQntuples(result) != 1 || PQgetisnull(result, 0, 0)) {
        PQclear(result);
        return STORE_FAILED;
    }
    int64_t stored = strtoll(PQgetvalue(result, 0, 0), nullptr, 10);
    PQclear(result);
    if (stored == 0)
        return STORE_FAILED;
    *id = stored > 0 ? stored : -stored;
    return stored > 0 ? STORE_STORED : STORE_DUPLICATE;
}

static int store_postgres_run_get(int64_t id, STORE_RUN *run, std::string *recording)
{
    std::string id_text = std::to_string(id);
    const char *values[1] = {id_text.c_str()};
    PGresult *result = store_postgres_run("SELECT " STORE_POSTGRES_RUN_COLUMNS " FROM scores s JOIN runs r ON r.id = s.id"
                                          " WHERE s.id = $1 AND NOT s.hidden",
                                          1, values, nullptr, nullptr, 0, true);
    if (!result)
        return -1;
    int found = PQntuples(result) == 1 ? 1 : 0;
    if (found)
        store_postgres_read_run(result, 0, run);
    PQclear(result);
    if (found && recording) {
        result = store_postgres_run("SELECT bytes FROM recordings WHERE id = $1", 1, values, nullptr, nullptr, 1, true);
        if (!result)
            return -1;
        if (PQntuples(result) == 1)
            recording->assign(PQgetvalue(result, 0, 0), (size_t)PQgetlength(result, 0, 0));
        else
            recording->clear();
        PQclear(result);
    }
    return found;
}

static int store_postgres_runs_recent(const STORE_BOARD *board, int limit, STORE_RUN *out)
{
    std::string game = store_postgres_field(board->game, sizeof board->game);
    std::string version = store_postgres_field(board->version, sizeof board->version);
    std::string mode = store_postgres_field(board->mode, sizeof board->mode);
    std::string option = store_postgres_field(board->option, sizeof board->option);
    std::string limit_text = std::to_string(limit);
    const char *values[5] = {game.c_str(), version.c_str(), mode.c_str(), option.c_str(), limit_text.c_str()};
    PGresult *result = store_postgres_run("SELECT " STORE_POSTGRES_RUN_COLUMNS " FROM runs r JOIN scores s ON s.id = r.id"
                                          " WHERE s.game = $1 AND s.version = $2 AND s.mode = $3 AND s.option = $4"
                                          " AND NOT s.hidden ORDER BY r.id DESC LIMIT $5",
                                          5, values, nullptr, nullptr, 0, true);
    if (!result)
        return -1;
    int rows = PQntuples(result) < limit ? PQntuples(result) : limit;
    for (int i = 0; i < rows; ++i)
        store_postgres_read_run(result, i, &out[i]);
    PQclear(result);
    return rows;
}

static int64_t store_postgres_runs_pending(void)
{
    return store_postgres_count(
        store_postgres_run("SELECT count(*) FROM scores WHERE state = 1 AND NOT hidden", 0, nullptr, nullptr, nullptr, 0, true));
}

/* The claim locks the run it takes and skips runs other instances are
 * claiming at that moment, so two instances never wait on each other nor
 * take the same run; the lease then keeps it theirs while they verify. */
static int store_postgres_run_claim(const char *owner, int lease_ms, int lease_per_3000_ticks_ms, STORE_RUN *run,
                                    std::string *recording)
{
    std::string lease = std::to_string(lease_ms), per = std::to_string(lease_per_3000_ticks_ms);
    const char *values[3] = {owner, lease.c_str(), per.c_str()};
    PGresult *result = store_postgres_run(
        "WITH next AS (SELECT r.id FROM runs r JOIN scores s ON s.id = r.id"
        "  WHERE s.state = 1 AND NOT s.hidden AND (r.claim_owner IS NULL OR r.claim_until < clock_timestamp())"
        "  ORDER BY s.id LIMIT 1 FOR UPDATE OF r SKIP LOCKED)"
        " UPDATE runs SET claim_owner = $1,"
        "  claim_until = clock_timestamp() + ($2::bigint + (runs.ticks / 3000) * $3::bigint) * interval '1 millisecond'"
        " FROM next WHERE runs.id = next.id RETURNING runs.id",
        3, values, nullptr, nullptr, 0, false);
    if (!result)
        return -1;
    if (PQntuples(result) == 0) {
        PQclear(result);
        return 0;
    }
    int64_t id = store_postgres_count(result);
    if (id <= 0)
        return -1;
    int found = store_postgres_run_get(id, run, recording);
    return found == 1 ? 1 : -1;
}

static bool store_postgres_run_decide(int64_t id, const char *owner, int state, const char *reason)
{
    std::string id_text = std::to_string(id), state_text = std::to_string(state);
    const char *values[4] = {id_text.c_str(), owner, state_text.c_str(), reason};
    return store_postgres_count(store_postgres_run(
               "WITH held AS (UPDATE runs SET claim_owner = NULL, claim_until = NULL, decided = clock_timestamp(),"
               "  reason = $4 WHERE id = $1 AND claim_owner = $2"
               "  AND EXISTS (SELECT 1 FROM scores WHERE id = $1 AND state = 1) RETURNING id),"
               " marked AS (UPDATE scores SET state = $3 FROM held WHERE scores.id = held.id RETURNING scores.id)"
               " SELECT count(*) FROM marked",
               4, values, nullptr, nullptr, 0, false))
        == 1;
}

static bool store_postgres_run_release(const char *owner)
{
    const char *values[1] = {owner};
    PGresult *result = store_postgres_run("UPDATE runs SET claim_owner = NULL, claim_until = NULL WHERE claim_owner = $1", 1,
                                          values, nullptr, nullptr, 0, true);
    PQclear(result);
    return result != nullptr;
}

static int64_t store_postgres_runs_requeue(const STORE_BOARD *board)
{
    std::string game = store_postgres_field(board->game, sizeof board->game);
    std::string version = store_postgres_field(board->version, sizeof board->version);
    std::string mode = store_postgres_field(board->mode, sizeof board->mode);
    std::string option = store_postgres_field(board->option, sizeof board->option);
    const char *values[4] = {game.c_str(), version.c_str(), mode.c_str(), option.c_str()};
    return store_postgres_count(store_postgres_run(
        "WITH queued AS (UPDATE scores SET state = 1 WHERE game = $1 AND version = $2 AND mode = $3 AND option = $4"
        "  AND state <> 0 RETURNING id),"
        " cleared AS (UPDATE runs SET reason = '', claim_owner = NULL, claim_until = NULL, decided = NULL"
        "  FROM queued WHERE runs.id = queued.id)"
        " SELECT count(*) FROM queued",
        4, values, nullptr, nullptr, 0, true));
}

static int64_t store_postgres_hide_name(const char *name)
{
    const char *values[1] = {name};
    return store_postgres_count(store_postgres_run(
        "WITH hidden AS (UPDATE scores SET hidden = true WHERE name = $1 AND NOT hidden RETURNING id)"
        " SELECT count(*) FROM hidden",
        1, values, nullptr, nullptr, 0, true));
}

static int64_t store_postgres_forget_name(const char *name)
{
    const char *values[1] = {name};
    return store_postgres_count(store_postgres_run(
        "WITH gone AS (DELETE FROM scores WHERE name = $1 RETURNING id),"
        " runs_gone AS (DELETE FROM runs USING gone WHERE runs.id = gone.id),"
        " recordings_gone AS (DELETE FROM recordings USING gone WHERE recordings.id = gone.id)"
        " SELECT count(*) FROM gone",
        1, values, nullptr, nullptr, 0, true));
}

static int store_postgres_entries(PGresult *result, int limit, STORE_ENTRY *out)
{
    if (!result)
        return -1;
    int rows = PQntuples(result) < limit ? PQntuples(result) : limit;
    for (int i = 0; i < rows; ++i) {
        STORE_ENTRY *entry = &out[i];
        memset(entry, 0, sizeof *entry);
        snprintf(entry->name, sizeof entry->name, "%s", PQgetvalue(result, i, 0));
        entry->score = store_postgres_u32(result, i, 1);
        snprintf(entry->extra, sizeof entry->extra, "%s", PQgetvalue(result, i, 2));
        entry->state = (int)strtol(PQgetvalue(result, i, 3), nullptr, 10);
        entry->run = entry->state != STORE_UNVERIFIED ? strtoll(PQgetvalue(result, i, 4), nullptr, 10) : 0;
    }
    PQclear(result);
    return rows;
}

static int store_postgres_around(const STORE_BOARD *board, const char *name, bool verified_only, int span, STORE_AROUND *out)
{
    std::string game = store_postgres_field(board->game, sizeof board->game);
    std::string version = store_postgres_field(board->version, sizeof board->version);
    std::string mode = store_postgres_field(board->mode, sizeof board->mode);
    std::string option = store_postgres_field(board->option, sizeof board->option);
    const std::string where = " WHERE game = $1 AND version = $2 AND mode = $3 AND option = $4";
    const std::string shown = verified_only ? " AND state = 2 AND NOT hidden" : " AND NOT hidden";
    const std::string columns = "SELECT name, score, extra, state, id FROM scores";
    const char *first[5] = {game.c_str(), version.c_str(), mode.c_str(), option.c_str(), name};
    PGresult *result = store_postgres_run((columns + where + " AND name = $5" + shown + " ORDER BY score DESC, id LIMIT 1").c_str(),
                                          5, first, nullptr, nullptr, 0, true);
    if (!result)
        return -1;
    if (PQntuples(result) == 0) {
        PQclear(result);
        return 0;
    }
    std::string score = PQgetvalue(result, 0, 1), id = PQgetvalue(result, 0, 4);
    store_postgres_entries(result, 1, &out->row);
    std::string span_text = std::to_string(span);
    const char *values[7] = {game.c_str(), version.c_str(), mode.c_str(), option.c_str(), score.c_str(), id.c_str(),
                             span_text.c_str()};
    /* Index entries only: the rows above on the board's index (or the
     * verified one's), less the hidden ones above off their own index. */
    std::string count_sql = verified_only
        ? "SELECT (SELECT count(*) FROM scores" + where + " AND state = 2 AND NOT hidden AND score > $5::bigint)"
          " + (SELECT count(*) FROM scores" + where + " AND state = 2 AND NOT hidden AND score = $5::bigint AND id < $6::bigint)"
          " + 0 * $7::bigint"
        : "SELECT (SELECT count(*) FROM scores" + where + " AND score > $5::bigint)"
          " + (SELECT count(*) FROM scores" + where + " AND score = $5::bigint AND id < $6::bigint)"
          " - (SELECT count(*) FROM scores" + where + " AND hidden AND score > $5::bigint)"
          " - (SELECT count(*) FROM scores" + where + " AND hidden AND score = $5::bigint AND id < $6::bigint) + 0 * $7::bigint";
    int64_t above = store_postgres_count(store_postgres_run(count_sql.c_str(), 7, values, nullptr, nullptr, 0, true));
    if (above < 0)
        return -1;
    out->rank = above + 1;
    STORE_ENTRY side[2 * STORE_AROUND_MAX];
    int near = store_postgres_entries(
        store_postgres_run((columns + where + shown + " AND score = $5::bigint AND id < $6::bigint ORDER BY id DESC LIMIT $7").c_str(),
                           7, values, nullptr, nullptr, 0, true),
        span, side);
    int far = near < 0 ? -1
                       : store_postgres_entries(
                             store_postgres_run((columns + where + shown + " AND score > $5::bigint AND $6::bigint > 0"
                                                 " ORDER BY score ASC, id DESC LIMIT $7").c_str(),
                                                7, values, nullptr, nullptr, 0, true),
                             span - near, side + near);
    if (far < 0)
        return -1;
    out->above_count = near + far;
    for (int i = 0; i < out->above_count; ++i)
        out->above[i] = side[out->above_count - 1 - i];
    near = store_postgres_entries(
        store_postgres_run((columns + where + shown + " AND score = $5::bigint AND id > $6::bigint ORDER BY id ASC LIMIT $7").c_str(),
                           7, values, nullptr, nullptr, 0, true),
        span, out->below);
    far = near < 0 ? -1
                   : store_postgres_entries(
                         store_postgres_run((columns + where + shown + " AND score < $5::bigint AND $6::bigint > 0"
                                             " ORDER BY score DESC, id ASC LIMIT $7").c_str(),
                                            7, values, nullptr, nullptr, 0, true),
                         span - near, out->below + near);
    if (far < 0)
        return -1;
    out->below_count = near + far;
    return 1;
}

const STORE_BACKEND store_postgres_backend = {
    "postgres",
    store_postgres_open,
    store_postgres_close,
    store_postgres_insert,
    store_postgres_query,
    nullptr, /* inserts block their caller */
    store_postgres_run_insert,
    nullptr, /* and so do runs */
    store_postgres_run_get,
    store_postgres_runs_recent,
    store_postgres_runs_pending,
    store_postgres_run_claim,
    store_postgres_run_decide,
    store_postgres_run_release,
    store_postgres_runs_requeue,
    store_postgres_hide_name,
    store_postgres_forget_name,
    store_postgres_around,
};
