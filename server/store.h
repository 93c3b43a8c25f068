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

#include <cstdint>

/* One leaderboard. Texts are null-terminated; the request layer has
 * already checked them against the configured boards. */
struct STORE_BOARD {
    char game[64];
    char version[64];
    char mode[64];
    char option[64];
};

/* One row of a query's answer. */
struct STORE_ENTRY {
    char name[256];   /* 1..255 bytes of UTF-8 without control characters */
    uint32_t score;
    char extra[256];  /* may be empty */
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

/* A backend: one record of calls, picked by STORE_CONFIG.backend. The
 * request layer never uses this; store.cpp dispatches to it. Each call
 * keeps the meaning of the store_ call of the same name; a backend's
 * calls must be safe after its close (insert fails, query returns -1). */
struct STORE_BACKEND {
    const char *name;
    bool (*open)(const STORE_CONFIG *config);
    void (*close)(void);
    STORE_RESULT (*insert)(const STORE_BOARD *board, const char *name, uint32_t score, const char *extra);
    int (*query)(const STORE_BOARD *board, bool ascend, int limit, STORE_ENTRY *out);
    /* Optional (null: the backend only inserts blocking). */
    bool (*insert_start)(const STORE_BOARD *board, const char *name, uint32_t score, const char *extra,
                         STORE_INSERT_DONE done, void *context);
};

extern const STORE_BACKEND store_sqlite_backend;
extern const STORE_BACKEND store_postgres_backend;

#endif
