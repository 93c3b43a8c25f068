/*
 * service.h: what the leaderboard service answers, without HTTP: the
 * decoding of a request's query string, the checks on every value, the
 * board list, the per-address insert rate limit and the reply texts.
 * The HTTP layer (http.h) feeds requests in and sends replies out; tests
 * and the fuzz target call these functions directly.
 *
 * Requests (GET or HEAD; values URL-escaped as %XX, "+" is a plain plus):
 *   /kanet2/leaderboards/query.php?game=G&version=V&mode=M&option=O[&ascend=true][&limit=N]
 *   /kanet2/leaderboards/insert.php?game=G&version=V&mode=M&option=O&name=N&score=S[&extra=E]
 *
 * Replies (Content-Type text/plain; charset=utf-8), exactly:
 *   stored insert (or an identical retry):   "ack"                       (200)
 *   refused request:                         "Error: " + message         (4xx/5xx)
 *   query:  "leaderboard" CR LF  CR LF, then for every row, best first:
 *           " name: " NAME CR LF  " score: " DECIMAL CR LF  " extra: " EXTRA CR LF  CR LF
 * Status replies carry no line end. Each field line starts with one space
 * (the leading character a client skips), then the field name, ":", one
 * space (the skipped separator) and the value. An empty board answers
 * "leaderboard" CR LF CR LF.
 *
 * Rules:
 * - HTTP/1.1 requests carry exactly one Host header field, HTTP/1.0 ones
 *   at most one; otherwise 400.
 * - The target holds no spaces, control bytes or bytes above 0x7e (they
 *   arrive escaped or not at all); otherwise 400.
 * - The path must match byte for byte (no escapes in it), or be one of
 *   the web pages of web.h (/, /board/MODE, /api/boards/MODE.json);
 *   others get 404.
 * - Each query-string part is "key=value" or "key" (empty value); empty
 *   parts ("&&") are skipped; more than SERVICE_MAX_PARAMETERS parts
 *   refuse the request. Keys and values are percent-decoded; "%" not
 *   followed by two hex digits refuses the request. Unknown keys are
 *   ignored; a known key given twice refuses the request (no guessing
 *   which one a client meant).
 * - game/version/mode/option must name a configured board.
 * - name: 1..255 bytes of valid UTF-8 (shortest forms, no surrogates),
 *   without control characters (U+0000..U+001F, U+007F, U+0080..U+009F).
 * - score: decimal digits only (leading zeros allowed), at most 4294967295.
 * - extra: optional (missing = empty), at most 255 bytes, the same
 *   character rules as a name.
 * - limit: missing or empty = 10; an optional "-" and decimal digits,
 *   clamped to 1..100; anything else refuses the request.
 * - ascend: "true" asks for the lowest scores first; any other value or
 *   none, the highest first.
 * - HEAD gets the head GET would get, without the body. HEAD must not
 *   change anything, so a HEAD insert is checked like a GET one and
 *   answers as "ack" would (200, 3 bytes) when it passes, but stores
 *   nothing and takes nothing from the rate limit.
 * - A query may add verified=1 (only verified rows) or verified=0 (every
 *   row, on a board whose operator lists verified rows only by default),
 *   and fields=verified, which adds " verified: true" or " verified:
 *   false" after each entry's extra line. Without them the reply is as
 *   above, byte for byte.
 *
 * Runs: scores that come with their recording (runs.h), replayed by the
 * verifiers (verifier.h) and marked with what the replay found:
 *   POST /api/runs?game=G&version=V&mode=M&option=O&name=N&score=P
 *        body: the recording, Content-Type: application/octet-stream, at
 *        most RUNS_MAX_RECORDING bytes (413 before it is read otherwise)
 *        P is the game's own score (0..SERVICE_MAX_POINTS); the row is
 *        stored as every row is (P * 3 + 17), pending, and the reply
 *        {"id":N,"state":"pending"} (201) follows once the row and its
 *        recording are durable. The same run again within the retry
 *        window gets the first one's id and state (200). A body that is not a format 2 recording,
 *        or one of another mode than the board's, is refused (400, or
 *        415 for format 1 and for a compressed body) and nothing is
 *        stored. Past max_pending runs waiting, 503 with Retry-After.
 *   GET  /api/runs/N             the run as JSON: id, state, reason, name,
 *                                score (the game's), mode, ticks, board, recording
 *   GET  /api/runs/N/recording   its bytes (application/octet-stream,
 *                                cached for good: they never change)
 * Refusals of these are JSON too: {"error":"..."}.
 */
#ifndef NARGOL_SERVER_SERVICE_H
#define NARGOL_SERVER_SERVICE_H

#include <cstdint>
#include <string>

#include "server/store.h"

struct sockaddr;

enum {
    SERVICE_DEFAULT_LIMIT = 10,
    SERVICE_MAX_LIMIT = 100,
    SERVICE_MAX_TEXT = 255, /* bytes of a name or an extra */
    SERVICE_MAX_PARAMETERS = 32, /* query-string parts; clients send at most 7 */
};

enum SERVICE_KIND {
    SERVICE_QUERY = 0,
    SERVICE_INSERT = 1,
    SERVICE_PAGE = 2, /* a web page or its JSON form (web.h); reads find= and verified= */
    SERVICE_RUN_UPLOAD = 3,    /* POST /api/runs */
    SERVICE_RUN_GET = 4,       /* GET /api/runs/N */
    SERVICE_RUN_RECORDING = 5, /* GET /api/runs/N/recording */
};

/* The highest game score a run may post: its stored form must fit. */
#define SERVICE_MAX_POINTS ((UINT32_MAX - 17u) / 3u)

/* A decoded, checked request. */
struct SERVICE_REQUEST {
    SERVICE_KIND kind;
    STORE_BOARD board;      /* one of the configured boards */
    int board_index;        /* its place in the configured list */
    char name[256];         /* insert: 1..255 bytes, checked */
    uint32_t score;         /* insert */
    char extra[256];        /* insert: 0..255 bytes, checked */
    bool ascend;            /* query: lowest first */
    int limit;              /* query: 1..100 */
    bool head;              /* a HEAD request: an insert is checked but never stored */
    int page;               /* page: a WEB_PAGE (web.h) */
    char page_mode[64];     /* page: the decoded mode of a board page, else empty */
    int verified;           /* query, page: -1 the board's default, 0 every row, 1 verified rows only */
    bool show_verified;     /* query: fields=verified or fields=runs */
    bool show_runs;         /* query: fields=runs (each row's run id and state too) */
    char find[256];         /* page: a name to find on the boards (find=), checked; else empty */
    uint32_t points;        /* run upload: the game's own score */
    int64_t run;            /* run look-ups: the run's id */
};

/* A reply ready to send. */
struct SERVICE_REPLY {
    int status;             /* HTTP status code */
    std::string body;       /* exact bytes of the body */
    const char *content_type = nullptr; /* static text; null: "text/plain; charset=utf-8" */
    const char *policy = nullptr;       /* Content-Security-Policy to send (static text), or null */
    const char *cache = nullptr;        /* Cache-Control to send (static text); null: "no-store" */
    const char *retry_after = nullptr;  /* Retry-After of a 429 or 503 (static text); null: "1" */
};

/* The storage calls the service makes; the default is the real store
 * (store.h). Tests and the fuzz target put an in-memory one in. */
struct SERVICE_STORE {
    STORE_RESULT (*insert)(const STORE_BOARD *board, const char *name, uint32_t score, const char *extra);
    int (*query)(const STORE_BOARD *board, bool ascend, int limit, STORE_ENTRY *out);
};

/* Sets the accepted boards and the insert rate limit (`insert_rate` per
 * second per client, bursts of `insert_burst`; a rate of 0 turns the limit
 * off) and forgets every client's past inserts. False when `boards` is out
 * of 1..64. */
bool service_configure(const STORE_BOARD *boards, int boards_count, double insert_rate, int insert_burst);
/* Replaces the storage calls; null puts the real store back. With the
 * real store, query answers are kept and served again until a stored
 * insert (or a second) has passed; with another, every query reaches it. */
void service_set_store(const SERVICE_STORE *store);

/* A private service (one player's own board, run by the game) is given a
 * key in this environment variable at start and answers only requests
 * carrying it in the header field SERVICE_KEY_HEADER; everything else
 * gets 403 with an empty body. A service without a key checks nothing and
 * answers exactly as described above. */
#define SERVICE_KEY_VARIABLE "NARGOL_LEADERBOARD_KEY"
#define SERVICE_KEY_HEADER "X-Nargol-Key"
enum {
    SERVICE_MIN_KEY = 16,  /* bytes of a key, printable ASCII without spaces */
    SERVICE_MAX_KEY = 128,
};

/* Sets the key every request must carry (before serving, never while
 * requests are answered); null or "" removes it. False,
 * leaving the key as it was, for a key of the wrong length or with bytes
 * outside "!".."~". */
bool service_set_key(const char *key);
/* Whether a key is set. */
bool service_keyed(void);
/* Checks a request's key: `fields` is the number of SERVICE_KEY_HEADER
 * header fields, `given` the value of the first (null when none). True
 * when no key is set, or when exactly one field carries the key (compared
 * in a time that does not depend on where they differ); false with a 403
 * and an empty body in `reply`. */
bool service_check_key(const char *given, int fields, SERVICE_REPLY *reply);

/* Checks what the head says besides the target: `version` is the request's
 * protocol text ("HTTP/1.1"), `hosts` the number of Host header fields.
 * False with a 400 refusal in `reply`. */
bool service_check_head(const char *version, int hosts, SERVICE_REPLY *reply);
/* Decodes and checks a request. True with `request` filled; false with
 * the refusal in `reply`. `query` may be null (no query string). */
bool service_parse(const char *method, const char *path, const char *query,
                   SERVICE_REQUEST *request, SERVICE_REPLY *reply);
/* Takes one insert from the bucket of `client` (see service_client_key).
 * False, with the refusal in `reply`, when the client is over its rate. */
bool service_rate_take(const char *client, SERVICE_REPLY *reply);
/* Runs a checked request against the store and fills the reply. An insert
 * blocks until it is durable. */
void service_execute(const SERVICE_REQUEST *request, SERVICE_REPLY *reply);
/* Starts a checked insert (not a HEAD one) without blocking, when the
 * store can: true, and `done(context, result)` follows from a thread of
 * the store's, which hands the result to service_insert_reply. False when
 * nothing was started (a stand-in store, or one that only inserts
 * blocking): service_execute then does the insert. */
bool service_insert_start(const SERVICE_REQUEST *request, STORE_INSERT_DONE done, void *context);
/* Fills the reply to an insert the store answered with `result`; a
 * stored row makes every kept query answer stale first. */
void service_insert_reply(STORE_RESULT result, SERVICE_REPLY *reply);
/* All three in order: the whole service for one request. */
void service_handle(const char *method, const char *path, const char *query, const char *client,
                    SERVICE_REPLY *reply);

/* Sets what runs need: at most `max_pending` runs waiting for their
 * verdict before uploads get 503 (0 or less: no limit), and which boards
 * list verified rows only unless a request asks otherwise
 * (`verified_only` has one entry per configured board, or is null). */
void service_configure_runs(int max_pending, const bool *verified_only);
/* The path of a run upload, checked like any other request by
 * service_parse with the method "POST". */
#define SERVICE_RUNS_PATH "/api/runs"
/* Checks an upload's body (the request already parsed): the headers'
 * `content_type` and `content_encoding` (null when absent) and the
 * recording. True with `run` filled (it points into `request` and
 * `body`); false with the refusal in `reply`. Also refuses with 503 when
 * the backlog is full. */
bool service_run_check(const SERVICE_REQUEST *request, const char *content_type, const char *content_encoding,
                       const std::string &body, STORE_RUN_INSERT *run, SERVICE_REPLY *reply);
/* Fills the reply to a run the store answered with `result` and `id`,
 * and wakes a verifier. */
void service_run_reply(STORE_RESULT result, int64_t id, SERVICE_REPLY *reply);
/* A run upload from start to end, blocking: check, store, reply. */
void service_run_upload(const SERVICE_REQUEST *request, const char *content_type, const char *content_encoding,
                        const std::string &body, SERVICE_REPLY *reply);
/* service_handle with a body and its two header fields, for run uploads. */
void service_handle_upload(const char *method, const char *path, const char *query, const char *client,
                           const char *content_type, const char *content_encoding, const std::string &body,
                           SERVICE_REPLY *reply);

/* The rate limit's key for a client address: the IPv4 address, or the
 * first 64 bits of an IPv6 address (one site's prefix), as text. */
void service_client_key(const struct sockaddr *address, char *out, int out_size);
/* The log's view of a request: the board, and a query's limit and order.
 * Never a name, score or extra. */
void service_describe(const SERVICE_REQUEST *request, char *out, int out_size);

/* The text checks, exposed for tests: valid UTF-8 without control
 * characters, `length` bytes (which may include NULs). */
bool service_text_ok(const char *text, size_t length);

#endif
