/*
 * store.cpp: the front of the score store.
 *
 * Picks the backend named in the configuration when the store opens and
 * passes every later call to it. The backends themselves live in
 * store_<name>.cpp; adding one means adding its record to the table below.
 */
#include "server/store.h"
#include "server/log.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

/* Every backend this build knows, by name. */
static const STORE_BACKEND *const store_backends[] = {
    &store_sqlite_backend,
    &store_postgres_backend,
};

const char *store_backend_for(const char *database)
{
    if (database && (strncmp(database, "postgresql://", 13) == 0 || strncmp(database, "postgres://", 11) == 0))
        return "postgres";
    return "sqlite";
}

void store_describe(const char *database, char *out, int out_size)
{
    if (!out || out_size <= 0)
        return;
    if (!database) {
        snprintf(out, (size_t)out_size, "%s", "");
        return;
    }
    // Deciding through store_backend_for guarantees a "://" in what goes on below, so the strstr
    // there cannot return null before 3 is added to it.
    if (strcmp(store_backend_for(database), "postgres") != 0) {
        snprintf(out, (size_t)out_size, "%s", database);
        return;
    }
    /* scheme "://" [userinfo "@"] hosts ["/" dbname] ["?" parameters]:
     * the userinfo may hold a password, and a parameter too. A password
     * with a "/" or "@" not escaped would end the authority early, so
     * everything up to the last "@" before the parameters goes. */
    const char *rest = strstr(database, "://") + 3;
    size_t scheme = (size_t)(rest - database);
    size_t before_parameters = strcspn(rest, "?");
    const char *at = nullptr;
    for (const char *p = rest; p < rest + before_parameters; ++p)
        if (*p == '@')
            at = p;
    const char *hosts = at ? at + 1 : rest;
    size_t kept = strcspn(hosts, "?");
    snprintf(out, (size_t)out_size, "%.*s%.*s", (int)scheme, database, (int)kept, hosts);
}

/* The open backend, or null while the store is closed. Set and cleared
 * under store_open_lock; read without a lock by insert and query, which
 * is safe because a backend's calls keep working (failing) after close. */
static std::atomic<const STORE_BACKEND *> store_backend{nullptr};
/* Serialises open against close. */
static std::mutex store_open_lock;

bool store_open(const STORE_CONFIG *config)
{
    if (!config) {
        log_line("store: no configuration\n");
        return false;
    }
    // Held until the backend's own open returns, so of two threads opening at once the second
    // waits and then finds the store already open.
    std::lock_guard<std::mutex> hold(store_open_lock);
    if (store_backend.load()) {
        log_line("store: already open\n");
        return false;
    }
    // The field may fill all its 16 bytes with no terminator. strnlen bounds the read, and the
    // extra byte here leaves room for the terminator.
    char name[sizeof config->backend + 1];
    snprintf(name, sizeof name, "%.*s", (int)strnlen(config->backend, sizeof config->backend), config->backend);
    if (!name[0])
        snprintf(name, sizeof name, "sqlite");
    for (const STORE_BACKEND *backend : store_backends) {
        if (strcmp(backend->name, name) != 0)
            continue;
        if (!backend->open(config))
            return false;
        // Published only after the backend opened. Until then, and after a failed open, other
        // calls load null and fail instead of reaching a half-open backend.
        store_backend.store(backend);
        return true;
    }
    log_line("store: unknown backend \"%s\"\n", name);
    return false;
}

void store_close(void)
{
    std::lock_guard<std::mutex> hold(store_open_lock);
    // The pointer goes first, so new calls fail at once while the backend closes. A call that
    // loaded it earlier still runs into the backend, and a store_open waits on the lock until the
    // close has finished.
    const STORE_BACKEND *backend = store_backend.exchange(nullptr);
    if (backend)
        backend->close();
}

STORE_RESULT store_insert(const STORE_BOARD *board, const char *name, uint32_t score, const char *extra)
{
    // Loaded once into a local, as in each call below: a store_close in between cannot turn the
    // pointer null after the check.
    const STORE_BACKEND *backend = store_backend.load();
    if (!backend || !board || !name)
        return STORE_FAILED;
    return backend->insert(board, name, score, extra ? extra : "");
}

bool store_insert_start(const STORE_BOARD *board, const char *name, uint32_t score, const char *extra,
                        STORE_INSERT_DONE done, void *context)
{
    const STORE_BACKEND *backend = store_backend.load();
    // insert_start is optional and null in the postgres record, so it must be tested before the
    // call. The caller then falls back to store_insert.
    if (!backend || !backend->insert_start || !board || !name || !done)
        return false;
    return backend->insert_start(board, name, score, extra ? extra : "", done, context);
}

int store_query(const STORE_BOARD *board, bool ascend, int limit, STORE_ENTRY *out)
{
    const STORE_BACKEND *backend = store_backend.load();
    // A null out is accepted when limit is 0 or less, which then gives 0 rows. A closed store
    // still answers -1, because this check comes first.
    if (!backend || !board || (limit > 0 && !out))
        return -1;
    if (limit <= 0)
        return 0;
    return backend->query(board, ascend, false, limit, out);
}

int store_query_rows(const STORE_BOARD *board, bool ascend, bool verified_only, int limit, STORE_ENTRY *out)
{
    const STORE_BACKEND *backend = store_backend.load();
    if (!backend || !board || (limit > 0 && !out))
        return -1;
    if (limit <= 0)
        return 0;
    return backend->query(board, ascend, verified_only, limit, out);
}

/* ---- runs ---- */

static bool store_run_fits(const STORE_RUN_INSERT *run)
{
    // A null recording passes only with size 0, so a backend is never told to read bytes from a
    // null pointer.
    return run && run->board && run->name && (run->recording || run->size == 0);
}

STORE_RESULT store_run_insert(const STORE_RUN_INSERT *run, int64_t *id)
{
    const STORE_BACKEND *backend = store_backend.load();
    // Backends write the id through the pointer without testing it, so a caller that passes null
    // gets this local in its place.
    int64_t ignored = 0;
    if (!backend || !store_run_fits(run))
        return STORE_FAILED;
    return backend->run_insert(run, id ? id : &ignored);
}

bool store_run_insert_start(const STORE_RUN_INSERT *run, STORE_RUN_DONE done, void *context)
{
    const STORE_BACKEND *backend = store_backend.load();
    if (!backend || !backend->run_insert_start || !store_run_fits(run) || !done)
        return false;
    return backend->run_insert_start(run, done, context);
}

int store_run_get(int64_t id, STORE_RUN *run, std::string *recording)
{
    const STORE_BACKEND *backend = store_backend.load();
    if (!backend || !run)
        return -1;
    // Row ids start at 1, so such an id is answered as not found without asking the database.
    if (id <= 0)
        return 0;
    return backend->run_get(id, run, recording);
}

int store_runs_recent(const STORE_BOARD *board, int limit, STORE_RUN *out)
{
    const STORE_BACKEND *backend = store_backend.load();
    if (!backend || !board || (limit > 0 && !out))
        return -1;
    return limit <= 0 ? 0 : backend->runs_recent(board, limit, out);
}

int64_t store_runs_pending(void)
{
    const STORE_BACKEND *backend = store_backend.load();
    return backend ? backend->runs_pending() : -1;
}

int store_run_claim(const char *owner, int lease_ms, int lease_per_3000_ticks_ms, STORE_RUN *run, std::string *recording)
{
    const STORE_BACKEND *backend = store_backend.load();
    // lease_ms must be positive, or the claim would have run out as soon as it was made; the part
    // that grows with ticks may be 0. In the postgres backend whole blocks count: 10000 ms plus
    // 2000 per 3000 ticks gives a run of 7000 ticks 14000 ms.
    if (!backend || !owner || !owner[0] || !run || !recording || lease_ms <= 0 || lease_per_3000_ticks_ms < 0)
        return -1;
    return backend->run_claim(owner, lease_ms, lease_per_3000_ticks_ms, run, recording);
}

bool store_run_decide(int64_t id, const char *owner, int state, const char *reason)
{
    const STORE_BACKEND *backend = store_backend.load();
    // Lets through STORE_VERIFIED to STORE_BROKEN, 2 to 6. STORE_STATES is the count, not a state.
    if (!backend || !owner || state <= STORE_PENDING || state >= STORE_STATES)
        return false;
    return backend->run_decide(id, owner, state, reason ? reason : "");
}

bool store_run_release(const char *owner)
{
    const STORE_BACKEND *backend = store_backend.load();
    return backend && owner && backend->run_release(owner);
}

int64_t store_runs_requeue(const STORE_BOARD *board)
{
    const STORE_BACKEND *backend = store_backend.load();
    return backend && board ? backend->runs_requeue(board) : -1;
}

int64_t store_hide_name(const char *name)
{
    const STORE_BACKEND *backend = store_backend.load();
    // An empty name is refused with -1, while 0 means that no row was changed.
    return backend && name && name[0] ? backend->hide_name(name) : -1;
}

int64_t store_forget_name(const char *name)
{
    const STORE_BACKEND *backend = store_backend.load();
    return backend && name && name[0] ? backend->forget_name(name) : -1;
}

int store_around(const STORE_BOARD *board, const char *name, bool verified_only, int span, STORE_AROUND *out)
{
    const STORE_BACKEND *backend = store_backend.load();
    if (!backend || !board || !name || !out)
        return -1;
    if (span < 0)
        span = 0;
    // The backend fills up to span rows on each side, and the arrays in STORE_AROUND hold
    // STORE_AROUND_MAX: 25 becomes 10, and -3 became 0 above. A span of 0 still gives the rank and
    // the name's own row.
    if (span > STORE_AROUND_MAX)
        span = STORE_AROUND_MAX;
    // A backend may return 0 without touching out when the name has no row; the rank and counts of
    // 0 the caller then sees come from here.
    memset(out, 0, sizeof *out);
    return backend->around(board, name, verified_only, span, out);
}
