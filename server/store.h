/*
 * store.h: where the leaderboard service keeps its scores.
 *
 * The request layer sees only these calls. Behind them sits one backend,
 * chosen by name when the store opens ("sqlite" for now); another database
 * can be added as a further backend without touching the request layer.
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

struct STORE_CONFIG {
    char backend[16];        /* "sqlite" */
    char path[4096];         /* database file; created when missing */
    int retry_window_ms;     /* an identical insert within this window is stored once */
    /* For the durability tests only: acknowledge an insert before its
     * commit is durable. Never set by the service's options. */
    int unsafe_early_ack;
};

enum STORE_RESULT {
    STORE_STORED = 0,     /* committed and durable */
    STORE_DUPLICATE = 1,  /* an identical retry inside the window; the first is durable */
    STORE_FAILED = 2      /* nothing stored (database error, store closed) */
};

/* Opens (creating and migrating as needed) the store. False after
 * printing the reason to stderr. */
bool store_open(const STORE_CONFIG *config);
/* Finishes every insert already accepted, then closes. Safe when not open. */
void store_close(void);

/* Adds one score and returns only when it is durable (or known failed).
 * `extra` may be null, stored as empty. */
STORE_RESULT store_insert(const STORE_BOARD *board, const char *name, uint32_t score, const char *extra);

/* Fills up to `limit` rows of `out`, best first: highest score first, or
 * lowest when `ascend`; equal scores in order of arrival. Returns the
 * number of rows, or -1 on a database error. */
int store_query(const STORE_BOARD *board, bool ascend, int limit, STORE_ENTRY *out);

#endif
