/*
 * web.h: the boards as a web page for people, and the same as JSON for
 * programs, served by the leaderboard service beside its protocol.
 *
 *   GET /                          every board, its top WEB_INDEX_ROWS
 *   GET /board/MODE                the boards of that mode, top WEB_BOARD_ROWS
 *   GET /api/boards/MODE.json      the same as JSON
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
 *    "extra":""}]}]}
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
};

enum WEB_PAGE {
    WEB_NONE = 0,  /* not a web address */
    WEB_INDEX = 1, /* / */
    WEB_BOARD = 2, /* /board/MODE */
    WEB_JSON = 3,  /* /api/boards/MODE.json */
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
