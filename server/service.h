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
    SERVICE_PAGE = 2, /* a web page or its JSON form (web.h); the query string is ignored */
};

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
};

/* A reply ready to send. */
struct SERVICE_REPLY {
    int status;             /* HTTP status code */
    std::string body;       /* exact bytes of the body */
    const char *content_type = nullptr; /* static text; null: "text/plain; charset=utf-8" */
    const char *policy = nullptr;       /* Content-Security-Policy to send (static text), or null */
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
