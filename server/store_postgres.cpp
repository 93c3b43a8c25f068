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

static const char *const store_postgres_migrations[] = {
    store_postgres_migration_1,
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
    "SELECT name, score, extra FROM scores"
    " WHERE game = $1 AND version = $2 AND mode = $3 AND option = $4"
    " ORDER BY score DESC, id ASC LIMIT $5";
static const char *const STORE_POSTGRES_QUERY_LOW =
    "SELECT name, score, extra FROM scores"
    " WHERE game = $1 AND version = $2 AND mode = $3 AND option = $4"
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
            && store_postgres_prepare(conn, "low", STORE_POSTGRES_QUERY_LOW, 5);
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

static int store_postgres_query(const STORE_BOARD *board, bool ascend, int limit, STORE_ENTRY *out)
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
        PGresult *result = PQexecPrepared(conn, ascend ? "low" : "high", 5, values, nullptr, nullptr, 0);
        if (PQresultStatus(result) == PGRES_TUPLES_OK && PQnfields(result) == 3) {
            int count = PQntuples(result);
            rows = 0;
            for (int i = 0; i < count && rows < limit; ++i) {
                STORE_ENTRY *entry = &out[rows++];
                snprintf(entry->name, sizeof entry->name, "%.*s", PQgetlength(result, i, 0), PQgetvalue(result, i, 0));
                long long score = strtoll(PQgetvalue(result, i, 1), nullptr, 10);
                entry->score = score < 0 ? 0 : score > (long long)UINT32_MAX ? UINT32_MAX : (uint32_t)score;
                snprintf(entry->extra, sizeof entry->extra, "%.*s", PQgetlength(result, i, 2), PQgetvalue(result, i, 2));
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

const STORE_BACKEND store_postgres_backend = {
    "postgres",
    store_postgres_open,
    store_postgres_close,
    store_postgres_insert,
    store_postgres_query,
    nullptr, /* inserts block their caller */
};
