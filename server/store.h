/*
 * store.h: where the leaderboard service keeps its scores.
 *
 * The request layer sees only these calls. Behind them sits one backend,
 * chosen by name when the store opens: "sqlite" (one database file, the
 * default) or "postgres" (a PostgreSQL database that several instances of
 * the service may share). store_backend_for picks the name from what an
 * operator gave as the database.
 *
 * Every call is safe from any number of threads at once.
 */
#ifndef NARGOL_SERVER_STORE_H
#define NARGOL_SERVER_STORE_H

#include <cstddef>
#include <cstdint>
#include <string>

/* One leaderboard. Texts are null-terminated; the request layer has
 * already checked them against the configured boards. */
struct STORE_BOARD {
    char game[64];
    char version[64];
    char mode[64];
    char option[64];
};

/* What is known of a row's score. Stored as these numbers; never
 * renumber them. */
enum STORE_STATE {
    STORE_UNVERIFIED = 0,  /* posted without a recording (the old protocol) */
    STORE_PENDING = 1,     /* posted with a recording, not yet replayed */
    STORE_VERIFIED = 2,    /* the replay ended the game with exactly this score */
    STORE_REJECTED = 3,    /* replayed, and the replay disagrees (reason says how) */
    STORE_INVALID = 4,     /* the recording is malformed */
    STORE_UNSUPPORTED = 5, /* made under rules this service does not have */
    STORE_BROKEN = 6,      /* the verifier crashed, ran out of time or said nothing usable */
    STORE_STATES = 7
};

/* One row of a query's answer. */
struct STORE_ENTRY {
    char name[256];   /* 1..255 bytes of UTF-8 without control characters */
    uint32_t score;
    char extra[256];  /* may be empty */
    int state;        /* a STORE_STATE; 0 where a store does not say */
    int64_t run;      /* the row's id when it came with a recording, else 0 */
};

/* A run: a row posted with its recording, and what became of it. */
struct STORE_RUN {
    int64_t id;         /* the row's id, 1 or more */
    STORE_BOARD board;
    char name[256];
    uint32_t score;     /* the row's score as every row stores it (the encoded form) */
    uint32_t points;    /* the game's own score as posted */
    uint32_t ticks;     /* the recording's tick count */
    int state;          /* a STORE_STATE, never STORE_UNVERIFIED */
    char reason[160];   /* why it was rejected, invalid, unsupported or failed; else empty */
    int64_t arrived_ms; /* wall clock, ms since 1970 */
};

/* A run to store: its row and its recording. */
struct STORE_RUN_INSERT {
    const STORE_BOARD *board;
    const char *name;
    uint32_t score;        /* the encoded form, as store_insert takes it */
    uint32_t points;       /* the game's own score */
    uint32_t ticks;
    const void *recording; /* `size` bytes, copied */
    size_t size;
};

/* A name's best row on a board with its neighbours (store_around). */
enum { STORE_AROUND_MAX = 10 };
struct STORE_AROUND {
    int64_t rank;                         /* 1-based rank of the name's best row; 0 when the name has none */
    STORE_ENTRY above[STORE_AROUND_MAX];  /* the rows just above, nearest last (best first) */
    int above_count;
    STORE_ENTRY row;                      /* the name's best row */
    STORE_ENTRY below[STORE_AROUND_MAX];  /* the rows just below, nearest first */
    int below_count;
};

/* The retry window callers should use unless told otherwise: a client that gave up after its 10-second
 * time-out and sent again still lands inside it, and no real game ends
 * twice with the same name, score and extra within half a minute. */
#define STORE_DEFAULT_RETRY_WINDOW_MS 30000

/* Zero-filled is a valid configuration: the sqlite backend, every
 * safety on, no retry window. */
struct STORE_CONFIG {
    char backend[16];        /* "sqlite" or "postgres"; empty means "sqlite" */
    char path[4096];         /* sqlite: the database file, created when missing;
                                postgres: a libpq connection string
                                ("postgresql://user@host/dbname?..."), whose
                                database must exist (the tables are made) */
    int connections;         /* postgres: database connections at most, shared by
                                every request thread; 0 or less: 4 */
    int retry_window_ms;     /* an identical insert (board, name, score, extra) within
                                this window is stored once; 0 or less: every insert
                                is stored (STORE_DEFAULT_RETRY_WINDOW_MS is the usual) */
    /* For the durability tests only: store_insert answers STORE_STORED at
     * once (never STORE_DUPLICATE) and the writer holds each batch about
     * 200 ms before committing it, so under load a kill always loses
     * acknowledged inserts. Set only by --test-unsafe-early-ack. */
    int unsafe_early_ack;
    /* For the durability tests only: commit without waiting for the disk
     * (SQLite synchronous=OFF, PostgreSQL synchronous_commit=off), so a
     * power cut loses acknowledged inserts. No option of the service sets it. */
    int unsafe_no_sync;
    /* For the tests only: the registered SQLite file layer to open the
     * database through (a simulated power cut); empty = SQLite's default. */
    char sqlite_vfs[32];
};

enum STORE_RESULT {
    STORE_STORED = 0,     /* committed and durable */
    STORE_DUPLICATE = 1,  /* an identical retry inside the window; the first is durable */
    STORE_FAILED = 2      /* nothing stored (database error, store closed) */
};

/* The backend for what an operator gave as the database: "postgres" for
 * a connection string starting "postgresql://" or "postgres://", else
 * "sqlite" (a file path). */
const char *store_backend_for(const char *database);
/* The database as it may be shown in a log: a connection string loses
 * its user and password part and its parameters ("postgresql://host/db"),
 * a file path stays as it is. Always terminated; cut to fit. */
void store_describe(const char *database, char *out, int out_size);

/* Opens (creating and migrating as needed) the store. False after
 * printing the reason to stderr. */
bool store_open(const STORE_CONFIG *config);
/* Finishes every insert already accepted, then closes. Safe when not open. */
void store_close(void);

/* Adds one score and returns only when it is durable (or known failed).
 * `extra` may be null, stored as empty. */
STORE_RESULT store_insert(const STORE_BOARD *board, const char *name, uint32_t score, const char *extra);

/* Called once for every insert store_insert_start took, from a thread of
 * the store's own, with what store_insert would have returned. It must
 * return quickly: the store's next commit waits for it. */
typedef void (*STORE_INSERT_DONE)(void *context, STORE_RESULT result);

/* Like store_insert without blocking the caller: the texts are copied,
 * and `done(context, result)` follows once the insert is durable (or
 * known failed). False when nothing was taken, because the store is
 * closed or its backend only inserts blocking: `done` is then never
 * called, and store_insert gives the answer. */
bool store_insert_start(const STORE_BOARD *board, const char *name, uint32_t score, const char *extra,
                        STORE_INSERT_DONE done, void *context);

/* Fills up to `limit` rows of `out`, best first: highest score first, or
 * lowest when `ascend`; equal scores in order of arrival. Returns the
 * number of rows, or -1 on a database error. */
int store_query(const STORE_BOARD *board, bool ascend, int limit, STORE_ENTRY *out);

/* Like store_query, with `verified_only` listing verified rows alone. */
int store_query_rows(const STORE_BOARD *board, bool ascend, bool verified_only, int limit, STORE_ENTRY *out);

/* ---- runs (rows posted with their recording) ---- */

/* Called once for every run store_run_insert_start took, from a thread of
 * the store's own, with the result and the row's id (0 when it failed). */
typedef void (*STORE_RUN_DONE)(void *context, STORE_RESULT result, int64_t id);

/* Stores a run's row (pending) and its recording in one commit, and
 * returns only once both are durable; `*id` is then the row's id. A run
 * identical to one stored within the retry window (board, name, score
 * and recording) is a client's retry: STORE_DUPLICATE, with the first
 * one's id. */
STORE_RESULT store_run_insert(const STORE_RUN_INSERT *run, int64_t *id);
/* The same without blocking, like store_insert_start: false when nothing
 * was taken (`done` never called; use store_run_insert). */
bool store_run_insert_start(const STORE_RUN_INSERT *run, STORE_RUN_DONE done, void *context);
/* Reads one run (hidden rows are not found), and its recording when
 * `recording` is not null. 1 found, 0 no such run, -1 database error. */
int store_run_get(int64_t id, STORE_RUN *run, std::string *recording);
/* The newest runs of a board, newest first: the count, or -1. */
int store_runs_recent(const STORE_BOARD *board, int limit, STORE_RUN *out);
/* Runs waiting for their verdict, on every board (hidden ones never get
 * one); -1 on a database error. */
int64_t store_runs_pending(void);

/* The verifiers' queue. A claim takes the oldest pending run that no
 * verifier holds, or whose holder's lease has run out, for `owner`; the
 * lease lasts `lease_ms` and `lease_per_3000_ticks_ms` more for every
 * 3000 ticks of the run's recording (the replay's time limit grows with
 * the game's length). 1 with the run and its recording filled, 0 when
 * there is none, -1 on a database error. Instances sharing a database
 * never get the same run while a lease holds. */
int store_run_claim(const char *owner, int lease_ms, int lease_per_3000_ticks_ms, STORE_RUN *run, std::string *recording);
/* Records a verdict (a state other than pending and unverified) for a run
 * that `owner` still holds; the hold ends. False, changing nothing, when
 * the run is no longer pending or another verifier holds it now. */
bool store_run_decide(int64_t id, const char *owner, int state, const char *reason);
/* Gives back every run `owner` holds, without a verdict (a clean stop). */
bool store_run_release(const char *owner);

/* ---- operators ---- */

/* Queues every run of a board for verification again: the number of runs,
 * or -1. Rows without a recording stay unverified. */
int64_t store_runs_requeue(const STORE_BOARD *board);
/* Hides every row of `name` on every board: no query, page or run look-up
 * finds them again. The number of rows, or -1. */
int64_t store_hide_name(const char *name);
/* Deletes every row of `name`, hidden or not, with their runs and
 * recordings. The number of rows, or -1. */
int64_t store_forget_name(const char *name);

/* A name's best rank on a board with `span` (0..STORE_AROUND_MAX) rows
 * above and below, from the board's index (the rows above the name's best
 * are counted off the index; the board's rows are never read one by
 * one). 1 found, 0 the name has no row there, -1 on a database error. */
int store_around(const STORE_BOARD *board, const char *name, bool verified_only, int span, STORE_AROUND *out);

/* A backend: one record of calls, picked by STORE_CONFIG.backend. The
 * request layer never uses this; store.cpp dispatches to it. Each call
 * keeps the meaning of the store_ call of the same name; a backend's
 * calls must be safe after its close (insert fails, query returns -1). */
struct STORE_BACKEND {
    const char *name;
    bool (*open)(const STORE_CONFIG *config);
    void (*close)(void);
    STORE_RESULT (*insert)(const STORE_BOARD *board, const char *name, uint32_t score, const char *extra);
    int (*query)(const STORE_BOARD *board, bool ascend, bool verified_only, int limit, STORE_ENTRY *out);
    /* Optional (null: the backend only inserts blocking). */
    bool (*insert_start)(const STORE_BOARD *board, const char *name, uint32_t score, const char *extra,
                         STORE_INSERT_DONE done, void *context);
    STORE_RESULT (*run_insert)(const STORE_RUN_INSERT *run, int64_t *id);
    /* Optional (null: runs are only stored blocking). */
    bool (*run_insert_start)(const STORE_RUN_INSERT *run, STORE_RUN_DONE done, void *context);
    int (*run_get)(int64_t id, STORE_RUN *run, std::string *recording);
    int (*runs_recent)(const STORE_BOARD *board, int limit, STORE_RUN *out);
    int64_t (*runs_pending)(void);
    int (*run_claim)(const char *owner, int lease_ms, int lease_per_3000_ticks_ms, STORE_RUN *run, std::string *recording);
    bool (*run_decide)(int64_t id, const char *owner, int state, const char *reason);
    bool (*run_release)(const char *owner);
    int64_t (*runs_requeue)(const STORE_BOARD *board);
    int64_t (*hide_name)(const char *name);
    int64_t (*forget_name)(const char *name);
    int (*around)(const STORE_BOARD *board, const char *name, bool verified_only, int span, STORE_AROUND *out);
};

extern const STORE_BACKEND store_sqlite_backend;
extern const STORE_BACKEND store_postgres_backend;

#endif
