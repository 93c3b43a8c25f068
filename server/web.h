/*
 * web.h: the boards as a web page for people, and the same as JSON for
 * programs, served by the leaderboard service beside its protocol.
 *
 *   GET /                          every board, its top WEB_INDEX_ROWS
 *   GET /board/MODE                the boards of that mode, top WEB_BOARD_ROWS
 *   GET /api/boards/MODE.json      the same as JSON
 *   GET /runs/MODE                 the newest runs of those boards with their
 *                                  verdicts (for operators; linked from nowhere)
 *   GET /api/around/MODE.json?name=N
 *                                  N's best rank on each of those boards with
 *                                  WEB_AROUND_SPAN rows above and below
 *
 * The board pages and the JSON take ?verified=1 (verified rows only) and
 * ?verified=0 (every row) over the board's own default; a board page
 * takes ?find=NAME and then shows NAME's best rank with its neighbours
 * under the board (the page has a box for it). Each row of a board page
 * says whether its score is verified and, for a run, what the replay
 * found (the reason on hover) with a link to its recording.
 *
 * MODE is a board's mode, percent-escaped where needed. The pages are
 * plain HTML with a little inline CSS: no script, nothing loaded from
 * elsewhere, a viewport for phones, every name and extra escaped, each
 * name isolated as its own direction (<bdi>) so that right-to-left text
 * cannot reorder the rest of its row. Scores are shown as the game shows
 * them: stored scores are points * WEB_SCORE_SCALE + WEB_SCORE_OFFSET,
 * and a stored score below the offset reads as 0 points.
 *
 * JSON (application/json; charset=utf-8):
 *   {"mode":"Story","boards":[{"game":"nargol","version":"1.1","mode":"Story",
 *    "option":"0","entries":[{"rank":1,"name":"Ann","score":3617,"points":1200,
 *    "extra":"","verified":true,"run":12}]}]}
 * "run" is null for a row posted without a recording.
 * "score" is the stored number, "points" the game's. Strings are escaped
 * with \" \\ and \uXXXX for control characters, "<", ">", "&" and the
 * line and paragraph separators, so the text is safe inside HTML as well.
 *
 * An unknown mode answers 404, a store failure 503, each as a short page
 * (or {"error": "..."} for the JSON address).
 */
#ifndef NARGOL_SERVER_WEB_H
#define NARGOL_SERVER_WEB_H

#include <string>

#include "server/store.h"

enum {
    WEB_INDEX_ROWS = 10,
    WEB_BOARD_ROWS = 100,
    WEB_SCORE_SCALE = 3,   /* M of the game's score encoding */
    WEB_SCORE_OFFSET = 17, /* A of the game's score encoding */
    WEB_RUNS_ROWS = 100,   /* runs on the recent runs page */
    WEB_AROUND_SPAN = 5,   /* rows above and below a found name */
    WEB_MAX_BOARDS = 64,
};

enum WEB_PAGE {
    WEB_NONE = 0,  /* not a web address */
    WEB_INDEX = 1, /* / */
    WEB_BOARD = 2, /* /board/MODE */
    WEB_JSON = 3,  /* /api/boards/MODE.json */
    WEB_RUNS = 4,  /* /runs/MODE */
    WEB_AROUND = 5, /* /api/around/MODE.json */
};

/* A page's answer: status, exact body, its media type and the content
 * security policy to send with it (static texts). */
struct WEB_REPLY {
    int status;
    std::string body;
    const char *content_type;
    const char *policy;
};

/* The query the pages read the boards with (store_query's meaning). */
typedef int (*WEB_QUERY)(const STORE_BOARD *board, bool ascend, int limit, STORE_ENTRY *out);

/* The store's reads as the pages use them (store.h's meanings); any may
 * be null where a stand-in store has none. */
typedef int (*WEB_QUERY_ROWS)(const STORE_BOARD *board, bool ascend, bool verified_only, int limit, STORE_ENTRY *out);
typedef int (*WEB_AROUND_QUERY)(const STORE_BOARD *board, const char *name, bool verified_only, int span,
                                STORE_AROUND *out);
typedef int (*WEB_RUNS_QUERY)(const STORE_BOARD *board, int limit, STORE_RUN *out);

struct WEB_OPTIONS {
    WEB_QUERY query;                    /* used when `rows` is null */
    WEB_QUERY_ROWS rows;
    WEB_AROUND_QUERY around;            /* null: no rank look-ups (the box is not shown) */
    WEB_RUNS_QUERY runs;                /* null: the runs page answers 404 */
    bool verified_only[WEB_MAX_BOARDS]; /* per board, in the order of the list */
    const char *find;                   /* a name to find (checked text), or null or empty */
};

/* Renders a page with the options above. */
void web_render_with(WEB_PAGE page, const char *mode, const STORE_BOARD *boards, int boards_count,
                     const WEB_OPTIONS *options, WEB_REPLY *reply);

/* Which page `path` (without its query string) asks for, with the
 * decoded mode of a board page in `mode` (`mode_size` bytes, always
 * terminated). WEB_NONE for any other path, and for a mode that is
 * empty, has broken escapes, a control character or a "/", or does not
 * fit. */
WEB_PAGE web_route(const char *path, char *mode, int mode_size);

/* Renders a page from the `boards_count` boards in `boards`, reading
 * each one shown through `query`. */
void web_render(WEB_PAGE page, const char *mode, const STORE_BOARD *boards, int boards_count, WEB_QUERY query,
                WEB_REPLY *reply);

/* The value of one hex digit (either case), or -1 for any other character;
 * the percent-decoding of paths here and of query strings in the service. */
int web_hex(char c);

/* The escapes, exposed for tests and the fuzz target. */
void web_append_html(std::string *out, const char *text);
void web_append_json(std::string *out, const char *text);

#endif
