/*
 * kanet.h -- the leaderboard client's public header.
 *
 * A request is one HTTP GET (or a POST with a body, for a run): the caller's
 * address followed by a query string of URL-escaped arguments. The reply text is collected whole and parsed
 * into entries of named fields; on top of that sit the two operations the
 * game needs, fetching the best rows of a leaderboard and uploading a score.
 *
 * Every call is synchronous and blocks its caller until the transfer has
 * finished, failed, timed out (3 seconds to connect, 10 seconds for the
 * whole request) or been given up through the abort check. Failures are
 * reported as null or false, and where the caller needs to know why, as a
 * KANET_RESULT; nothing is printed. The library sets up libcurl itself,
 * once, the first time it needs it; it never uses signals, so it is safe in
 * a program with more than one thread, and the game runs every request on
 * a thread of its own.
 *
 * A reply counts only when its HTTP status is 2xx: any other status is a
 * failure whatever its body says.
 *
 * The service's base address is always passed in by the caller ("http://" or
 * "https://" and a host name, with any path); nothing here names a service.
 *
 * All records are allocated by the library and freed by its destroy calls,
 * which accept null.
 */
#pragma once

#include <cstddef>
#include <cstdint>

/* ------------------------------------------------------------------------
 * Argument lists
 * ---------------------------------------------------------------------- */

#define KANET_MAX_ARGUMENTS 256

struct KANET_ARGUMENTS {
    char *key[KANET_MAX_ARGUMENTS];   /* URL-escaped (%XX, upper-case hex); owned, freed with curl_free */
    char *value[KANET_MAX_ARGUMENTS]; /* likewise; entry i belongs to key i */
    int32_t count;                    /* entries in use, 0..256; only these are valid */
};

/* An empty list, or null without memory. */
KANET_ARGUMENTS *kanet_create_arguments(void);
/* Escapes key and value (every byte but ASCII letters, digits and "-._~"
 * becomes %XX) and appends them. False, leaving the list unchanged, when it
 * already holds 256 arguments, a text is null or escaping fails. */
bool kanet_add_argument(KANET_ARGUMENTS *arguments, const char *key, const char *value);
/* Frees the escaped texts and the list. */
void kanet_destroy_arguments(KANET_ARGUMENTS *arguments);

/* ------------------------------------------------------------------------
 * Requests and replies
 *
 * A reply is one of two forms:
 * - status: a text beginning with "ack", or longer than 4 characters and
 *   beginning with "Error" (a message follows from the eighth character);
 * - data: CR LF-ended lines: a header line, an empty line, then entries,
 *   each one or more field lines followed by an empty line. A field line is
 *   one leading character (skipped), the name up to the first ":", one
 *   further character (skipped, normally a space) and the value.
 * ---------------------------------------------------------------------- */

struct KANET_DATA_FIELD {
    char *name;  /* null for a slot no field line filled */
    char *value; /* null exactly when name is null; may be empty */
};

struct KANET_DATA_ENTRY {
    KANET_DATA_FIELD **field; /* `fields` slots, each non-null; filled in line order */
    int32_t fields;           /* the same for every entry of a reply: the most field
                                 lines any entry has; 0 gives a null array */
};

struct KANET_DATA {
    char *header;             /* data reply: its first line; status reply: the whole text */
    KANET_DATA_ENTRY **entry; /* `entries` entries in reply order, each non-null; null when 0 */
    int32_t entries;          /* 0 for a status reply */
};

/* A reply whose entries times slots (at least 1 each) exceed this is
 * refused as one that cannot be stored: the slots are made up front, and a
 * few megabytes of hostile reply could otherwise ask for gigabytes. */
#define KANET_MAX_SLOTS (1 << 20)

/* Performs the GET of url followed by the arguments ("?" before the first,
 * "&" between them, key "=" value; arguments may be null for none) and
 * returns the reply body as a null-terminated text the caller frees with
 * free(), whatever the HTTP status; *http_status (may be null) gets the
 * status, 0 when no reply came. Null on any failure to get a reply: no
 * connection, time-out, the abort check, a body longer than KANET_MAX_REPLY
 * bytes. */
char *kanet_request(const char *url, const KANET_ARGUMENTS *arguments, long *http_status);
/* kanet_request as a POST: the body is `size` bytes at `body` (not null,
 * at most KANET_MAX_POST bytes), sent with "Content-Type: content_type"
 * (null: application/octet-stream). The same time limits, abort check and
 * extra header as a GET. Null on the same failures, and for a body that is
 * null or too large (nothing is sent then). */
char *kanet_post(const char *url, const KANET_ARGUMENTS *arguments, const void *body, size_t size,
                 const char *content_type, long *http_status);
/* kanet_request for a 2xx reply only: null for any other status too. */
char *kanet_get_raw_data(const char *url, const KANET_ARGUMENTS *arguments);
/* Parses a reply; null for a null text, a text with no empty line at all,
 * a header line without CR LF, or no memory. */
KANET_DATA *kanet_get_data_from_string(const char *text);
/* Request and parse; the raw text is freed. */
KANET_DATA *kanet_get_data(const char *url, const KANET_ARGUMENTS *arguments);
/* The line that starts at *position in text, without its CR LF, as a new
 * text the caller frees with free(); *position moves past the LF. length is
 * the text's length plus 1: nothing at or beyond it is read, nor beyond a
 * zero byte. A CR must be followed by LF. Null, with *position unchanged,
 * when no complete line starts there. */
char *kanet_get_line(const char *text, int length, int *position);
/* The value of the first slot of entry number `entry` whose name equals
 * `name` byte for byte, or null. Owned by data. */
const char *kanet_get_data_entry_field(const KANET_DATA *data, int entry, const char *name);
/* Frees the reply with all its entries and fields. */
void kanet_destroy_data(KANET_DATA *data);

/* ------------------------------------------------------------------------
 * Leaderboards
 * ---------------------------------------------------------------------- */

#define KANET_URL_SIZE 1024   /* texts are cut to fit, keeping the final zero */
#define KANET_KEY_SIZE 64
#define KANET_TEXT_SIZE 256
#define KANET_STATE_SIZE 32

struct KANET_LEADERBOARD_ENTRY {
    char name[KANET_TEXT_SIZE];  /* empty until filled */
    int32_t score;               /* -1 until filled; the reply's decimal, clamped to the
                                    int32 range (see kanet_score_value) */
    char extra[KANET_TEXT_SIZE]; /* empty until filled */
    char state[KANET_STATE_SIZE]; /* what became of the row's run as the service says it
                                    ("verified", "pending", "unverified", ...), cut to fit;
                                    empty when the reply does not say (an older service,
                                    or a board fetched without runs) */
    int64_t run;                 /* the row's run id, whose recording can be fetched; 0
                                    when it has none or the reply does not say */
};

struct KANET_LEADERBOARD {
    char url[KANET_URL_SIZE];     /* address of the query service */
    char game[KANET_KEY_SIZE];
    char version[KANET_KEY_SIZE];
    char mode[KANET_KEY_SIZE];    /* leaderboard within the game */
    char option[KANET_KEY_SIZE];  /* further selector */
    int32_t ascend;               /* 1: lowest scores first; 0: highest first */
    char fields[KANET_KEY_SIZE];  /* sent as the "fields" argument when not empty
                                     ("runs": each row's run and its state) */
    KANET_LEADERBOARD_ENTRY **entry; /* every row the record was made with, followed by
                                        a null pointer; rows 0..entries-1 hold the
                                        service's answer, best first */
    int32_t entries;              /* rows filled by the last update */
};

/* A leaderboard of `limit` rows filled from the service. Null when limit
 * is 0 or less, a text is null, memory runs out or the request fails. */
KANET_LEADERBOARD *kanet_get_leaderboard(const char *url, const char *game, const char *version,
                                         const char *mode, const char *option, int limit,
                                         bool ascend);
/* Asks the service again for as many rows as the record was made with and
 * refills them. False, with the record unchanged, when the request fails or
 * the reply is not a data reply (a status reply, "Error ..." or "ack", is
 * no board). */
bool kanet_update_leaderboard(KANET_LEADERBOARD *leaderboard);
/* Frees every row and the record. */
void kanet_destroy_leaderboard(KANET_LEADERBOARD *leaderboard);
/* Sends one score (extra may be null for none). True only when the
 * service acknowledged it ("ack" with a 2xx status). */
bool kanet_upload_score(const char *url, const char *game, const char *version, const char *mode,
                        const char *option, const char *name, uint32_t score, const char *extra);

/* ------------------------------------------------------------------------
 * Outcomes, the extra header, giving up
 * ---------------------------------------------------------------------- */

enum KANET_OUTCOME {
    KANET_DONE = 0,  /* a 2xx reply of the expected form: "ack" for an upload, a data
                        reply for a board */
    KANET_REFUSED,   /* the service answered and will never take this request as it
                        is: an "Error" reply with a 2xx status, or any 4xx status but
                        401, 403, 408 and 429 */
    KANET_UNREACHED, /* no answer that settles it: no connection, time-out, given up,
                        5xx (503: the service is busy), 401/403/408/429, or a 2xx reply
                        in neither form; the same request may succeed later */
};

struct KANET_RESULT {
    int32_t outcome;               /* a KANET_OUTCOME */
    long http_status;              /* the reply's HTTP status; 0 when no reply came */
    char message[KANET_TEXT_SIZE]; /* an "Error" reply's message (from its eighth
                                      character, cut to fit), else empty */
};

/* The outcome of an upload reply: `text` is the body (null when no reply
 * came) and http_status its status. Fills result (may be null) and returns
 * its outcome. */
int kanet_upload_outcome(const char *text, long http_status, KANET_RESULT *result);
/* kanet_upload_score with the outcome: returns it and fills result (may be
 * null). Arguments that cannot be built give KANET_UNREACHED. */
int kanet_send_score(const char *url, const char *game, const char *version, const char *mode,
                     const char *option, const char *name, uint32_t score, const char *extra,
                     KANET_RESULT *result);
/* kanet_get_leaderboard with the outcome in result (may be null): a board
 * comes back only for a data reply with a 2xx status; an "Error" reply
 * gives null and KANET_REFUSED (or KANET_UNREACHED with a 5xx status). */
KANET_LEADERBOARD *kanet_fetch_leaderboard(const char *url, const char *game, const char *version,
                                           const char *mode, const char *option, int limit,
                                           bool ascend, KANET_RESULT *result);
/* kanet_fetch_leaderboard, highest first, asking for each row's run and
 * its state too ("fields=runs"); an older service leaves them out and the
 * rows come back without them. */
KANET_LEADERBOARD *kanet_fetch_run_board(const char *url, const char *game, const char *version,
                                         const char *mode, const char *option, int limit,
                                         KANET_RESULT *result);

/* ------------------------------------------------------------------------
 * Runs: a score with the recording of the game that made it
 *
 * POSTed to the runs address (the board's base address and "/api/runs")
 * with the board's arguments, the player's name and the game's own score
 * (not encoded); the service answers JSON: {"id":N,"state":"..."} (201, or
 * 200 for a run it already holds), {"error":"..."} with a 4xx refusal, 503
 * when it is too busy to take runs. An older service that has no runs
 * answers 404 or 405: the outcome is then KANET_REFUSED with that status in
 * result->http_status, and the caller sends the score alone instead.
 * ---------------------------------------------------------------------- */

#define KANET_MAX_POST (1 << 20) /* body bytes sent at most: the service's own limit */

struct KANET_RUN {
    int64_t id;                   /* the service's row id, 1 or more; 0 until answered */
    char state[KANET_STATE_SIZE]; /* "pending", "verified", ... as answered, cut to fit */
};

/* Posts one run. KANET_DONE only for a 2xx reply that names the run's id
 * and state (they go to run, which may be null); a refusal's "error" text
 * goes to result->message. A recording over KANET_MAX_POST bytes is refused
 * (413) without a request. Arguments that cannot be built, no connection,
 * 5xx and a 2xx reply without an id give KANET_UNREACHED. */
int kanet_send_run(const char *url, const char *game, const char *version, const char *mode,
                   const char *option, const char *name, uint32_t score, const void *recording,
                   size_t size, KANET_RUN *run, KANET_RESULT *result);
/* Reads {"id":N,"state":"S"} (other members and spacing allowed) into run;
 * false, run untouched, when either is missing or the id is not 1 or more. */
bool kanet_parse_run_reply(const char *text, KANET_RUN *run);

/* Told how a download goes, on the requesting thread, several times a
 * second: bytes received so far and the whole (0 while unknown). */
typedef void (*KANET_PROGRESS)(void *context, int64_t received, int64_t total);

/* GETs `url` (a run's recording: the runs address, "/N/recording") whole,
 * as bytes: a buffer the caller frees with free() and its length in *size,
 * for a 2xx reply only. Null otherwise, with the outcome in result (may
 * be null): no connection, time-out, the abort check or a body over
 * KANET_MAX_REPLY bytes give KANET_UNREACHED, a 4xx refusal KANET_REFUSED
 * with the service's "error" text in result->message. progress may be
 * null. */
uint8_t *kanet_download(const char *url, size_t *size, KANET_PROGRESS progress, void *context,
                        KANET_RESULT *result);

#define KANET_HEADER_SIZE 256
/* One extra header line ("Name: value") sent with every later request, from
 * any thread; null or "" sends none. False, leaving the header as it was,
 * for a line of KANET_HEADER_SIZE bytes or more, with a CR or LF, or
 * without ": ". */
bool kanet_set_header(const char *line);
/* A function every request calls while it runs (several times a second):
 * when it returns true the request stops at once and fails as unreached.
 * It runs on the requesting thread and must only read flags that are safe
 * to read there. Null (the default) never stops a request. */
void kanet_set_abort_check(bool (*check)(void));

/* ------------------------------------------------------------------------
 * Internal steps, visible for the tests
 * ---------------------------------------------------------------------- */

#define KANET_BODY_STEP 4096
#define KANET_MAX_REPLY (1 << 20) /* reply bytes kept at most; a longer reply fails the request */

/* The reply body as it arrives: text is always zero-terminated after `fill`
 * bytes and has room for ((fill + 1) rounded down to a multiple of 4096)
 * + 4096 bytes. */
struct KANET_BODY {
    char *text;
    size_t fill;
};

/* libcurl's body callback: appends size * count bytes of data to the
 * KANET_BODY, growing it in 4096-byte steps. Returns the bytes taken, or 0
 * (which makes libcurl fail the transfer) when it cannot grow or the body
 * would pass KANET_MAX_REPLY bytes. */
size_t kanet_internal_write_function(char *data, size_t size, size_t count, void *buffer);
/* A "score" value as the leaderboard keeps it: leading white space, a sign
 * and decimal digits as atoi reads them, clamped to the int32 range instead
 * of overflowing; 0 when no digits lead. */
int32_t kanet_score_value(const char *text);
/* A "run" value as a row's run id: plain decimal digits for 1 to
 * KANET_MAX_RUN (the largest id a JSON number holds exactly), anything
 * else 0 (no run). */
#define KANET_MAX_RUN (int64_t(1) << 53)
int64_t kanet_run_value(const char *text);
/* Frees one field slot with its name and value. */
void kanet_free_element(KANET_DATA_FIELD *field);
/* Frees one entry with its slots. */
void kanet_destroy_data_entry(KANET_DATA_ENTRY *entry);
