/*
 * web.cpp: the boards as HTML pages and as JSON (the addresses and rules
 * are in web.h). Every text that came from a player goes through one of
 * the two escapes below before it reaches a reply.
 */
#include "server/web.h"

#include "server/runs.h"

#include <cstdio>
#include <cstring>
#include <memory>

// Maps a request path to a page kind and a decoded mode, then builds the whole reply in memory:
// status, content type, policy and body. web_route makes the first step and web_render_with the
// second, picking the boards whose mode matches and calling one writer per board, which fetches
// its data through the callbacks in WEB_OPTIONS. The writers append to one shared body and return
// false when a callback reports failure. The loop then stops, and web_problem replaces the
// half-built body, so a reader gets a complete page or a complete error.
static const char web_html_type[] = "text/html; charset=utf-8";
static const char web_json_type[] = "application/json; charset=utf-8";
/* Nothing may run or load: the page needs only its own inline style. */
static const char web_policy[] = "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

// web_route matches these, but the links in the pages spell the same paths out again in their own
// strings, so a changed path must be changed in both places.
static const char web_board_prefix[] = "/board/";
static const char web_json_prefix[] = "/api/boards/";
static const char web_json_suffix[] = ".json";
static const char web_runs_prefix[] = "/runs/";
static const char web_around_prefix[] = "/api/around/";

// The class names are chosen by the row writers below (rank, score, name, check, verified, doubt,
// note, found), so a rename here needs the same rename there. The overflow-wrap rule lets a long
// name without spaces break instead of widening the table.
static const char web_style[] =
    "body{margin:0 auto;max-width:36em;padding:0 .8em 2em;font:16px/1.4 sans-serif;"
    "background:#14101c;color:#eee8f4}"
    "h1{font-size:1.4em;margin:.8em 0 .3em}"
    "h2{font-size:1.15em;margin:1.4em 0 .3em}"
    "a{color:#f0b35a}"
    "nav{display:flex;flex-wrap:wrap;gap:.4em .9em;margin:.5em 0}"
    "nav a[aria-current]{color:#eee8f4;text-decoration:none;font-weight:bold}"
    "table{width:100%;border-collapse:collapse}"
    "td,th{padding:.3em .4em;text-align:left;border-bottom:1px solid #3a3048}"
    "th{font-weight:normal;color:#b8aecb}"
    ".rank,.score{text-align:right;white-space:nowrap;font-variant-numeric:tabular-nums}"
    ".rank{width:2.5em}"
    ".name{overflow-wrap:anywhere}"
    ".empty,.note{color:#b8aecb}"
    ".check{white-space:nowrap;font-size:.85em}"
    ".verified{color:#8fd18f}"
    ".doubt{color:#e08a8a}"
    "tr.found{background:#2c2240}"
    "form{margin:1em 0}";

/* ---- escapes ------------------------------------------------------------ */

void web_append_html(std::string *out, const char *text)
{
    // Both kinds of quote are escaped as well, so the result can stand inside an attribute value,
    // as the find box needs. Bytes of 0x80 and above pass unchanged, which keeps UTF-8 text whole.
    // The text must end in a zero byte.
    for (const char *p = text; *p; ++p) {
        switch (*p) {
        case '&': *out += "&amp;"; break;
        case '<': *out += "&lt;"; break;
        case '>': *out += "&gt;"; break;
        case '"': *out += "&quot;"; break;
        case '\'': *out += "&#39;"; break;
        default: *out += *p; break;
        }
    }
}

void web_append_json(std::string *out, const char *text)
{
    static const char hex[] = "0123456789abcdef";
    *out += '"';
    // Read as unsigned char, since a signed byte above 0x7f would be negative and fail the
    // comparisons with 0xe2, 0x80 and 0xa8.
    for (const unsigned char *p = (const unsigned char *)text; *p; ++p) {
        unsigned c = *p;
        if (c == '"' || c == '\\') {
            *out += '\\';
            *out += (char)c;
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c == 0x7f) {
            *out += "\\u00";
            *out += hex[c >> 4];
            *out += hex[c & 15];
        } else if (c == 0xe2 && p[1] == 0x80 && (p[2] == 0xa8 || p[2] == 0xa9)) {
            /* U+2028 and U+2029 end lines in older JavaScript. */
            *out += p[2] == 0xa8 ? "\\u2028" : "\\u2029";
            // The loop's own step skips the third byte of the sequence. Looking ahead at p[1] and
            // p[2] stays inside the text, because the terminator fails the first comparison that
            // meets it.
            p += 2;
        } else {
            *out += (char)c;
        }
    }
    *out += '"';
}

/* A mode as a path segment: everything but unreserved characters escaped. */
static void web_append_segment(std::string *out, const char *text)
{
    // Works byte by byte, so a UTF-8 character becomes several escapes: the bytes c3 a9 turn into
    // %C3%A9. A space becomes %20. web_decode reverses this.
    static const char hex[] = "0123456789ABCDEF";
    for (const unsigned char *p = (const unsigned char *)text; *p; ++p) {
        unsigned c = *p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'
            || c == '~') {
            *out += (char)c;
        } else {
            *out += '%';
            *out += hex[c >> 4];
            *out += hex[c & 15];
        }
    }
}

// Gives 0 to 15 for a hex digit in either case and -1 for anything else, the terminator included.
// web_decode tests for the -1 before it computes with the value.
int web_hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/* Decodes text[0..length) into `out`; false on a broken escape, a
 * control character, a "/" or a result that does not fit. */
static bool web_decode(const char *text, size_t length, char *out, int out_size)
{
    // Counts the bytes written so far, which can be fewer than the bytes read, since an escape
    // takes three characters and yields one.
    int used = 0;
    for (size_t i = 0; i < length; ++i) {
        int c = (unsigned char)text[i];
        if (c == '%') {
            // An escape needs the "%" and two more characters within the given length. The length
            // is checked first, so a "%" near the end never reads into what follows, such as the
            // ".json" suffix. Because i is below length, the subtraction cannot wrap.
            if (length - i < 3 || web_hex(text[i + 1]) < 0 || web_hex(text[i + 2]) < 0)
                return false;
            c = web_hex(text[i + 1]) * 16 + web_hex(text[i + 2]);
            i += 2;
        }
        // This tests the decoded value, so an escape cannot bring in what is refused in plain
        // form: %2F gives 47, a "/", and %00 gives a zero byte that would cut the mode short. The
        // used + 1 keeps one byte of the buffer for the terminator.
        if (c < 0x20 || c == 0x7f || c == '/' || used + 1 >= out_size)
            return false;
        out[used++] = (char)c;
    }
    out[used] = '\0';
    // An empty result is refused too, so a successful decode gives a mode of at least one byte.
    return used > 0;
}

/* ---- routes ------------------------------------------------------------- */

WEB_PAGE web_route(const char *path, char *mode, int mode_size)
{
    // The mode is meaningful only when a page that has one is returned. For the index it is an
    // empty string, and after a failed decode the buffer may hold part of the text, without a
    // terminator.
    if (!path || !mode || mode_size <= 0)
        return WEB_NONE;
    mode[0] = '\0';
    if (strcmp(path, "/") == 0)
        return WEB_INDEX;
    size_t length = strlen(path);
    // The sizeof of a string array counts its terminator, hence the minus 1 here and below.
    size_t board_prefix = sizeof web_board_prefix - 1;
    if (length > board_prefix && strncmp(path, web_board_prefix, board_prefix) == 0)
        return web_decode(path + board_prefix, length - board_prefix, mode, mode_size) ? WEB_BOARD : WEB_NONE;
    size_t json_prefix = sizeof web_json_prefix - 1, json_suffix = sizeof web_json_suffix - 1;
    size_t runs_prefix = sizeof web_runs_prefix - 1, around_prefix = sizeof web_around_prefix - 1;
    if (length > runs_prefix && strncmp(path, web_runs_prefix, runs_prefix) == 0)
        return web_decode(path + runs_prefix, length - runs_prefix, mode, mode_size) ? WEB_RUNS : WEB_NONE;
    // The length must exceed prefix and suffix together, so that the two cannot overlap and at
    // least one character is left between them. For the JSON boards that is 12 + 5, so
    // "/api/boards/.json" with its 17 characters matches nothing.
    if (length > around_prefix + json_suffix && strncmp(path, web_around_prefix, around_prefix) == 0
        && strcmp(path + length - json_suffix, web_json_suffix) == 0)
        return web_decode(path + around_prefix, length - around_prefix - json_suffix, mode, mode_size) ? WEB_AROUND : WEB_NONE;
    if (length > json_prefix + json_suffix && strncmp(path, web_json_prefix, json_prefix) == 0
        && strcmp(path + length - json_suffix, web_json_suffix) == 0)
        return web_decode(path + json_prefix, length - json_prefix - json_suffix, mode, mode_size) ? WEB_JSON : WEB_NONE;
    return WEB_NONE;
}

/* ---- pages -------------------------------------------------------------- */

static uint32_t web_points(uint32_t stored)
{
    // Scores below the offset count as 0 points; without the test the unsigned subtraction would
    // wrap to a huge number. The division drops any remainder.
    return stored < WEB_SCORE_OFFSET ? 0 : (stored - WEB_SCORE_OFFSET) / WEB_SCORE_SCALE;
}

// The comparison is bounded by the field's size, so a mode that fills its field without a
// terminator is not read past its end.
static bool web_same_mode(const STORE_BOARD *board, const char *mode)
{
    return strncmp(board->mode, mode, sizeof board->mode) == 0;
}

/* Whether an earlier board in the list has the same mode (one link each). */
static bool web_mode_seen(const STORE_BOARD *boards, int index)
{
    for (int i = 0; i < index; ++i)
        if (strncmp(boards[i].mode, boards[index].mode, sizeof boards[i].mode) == 0)
            return true;
    return false;
}

// Writes everything up to and including the navigation and leaves the body open, so web_end_html
// must follow. The title is used twice, in the head and as the heading. A null `current` marks
// "All boards" as the current page; otherwise the link with that mode is marked.
static void web_begin_html(std::string *out, const char *title, const STORE_BOARD *boards, int boards_count,
                           const char *current)
{
    *out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    web_append_html(out, title);
    *out += "</title>\n<style>";
    *out += web_style;
    *out += "</style>\n</head>\n<body>\n<h1>";
    web_append_html(out, title);
    *out += "</h1>\n<nav><a href=\"/\"";
    if (!current)
        *out += " aria-current=\"page\"";
    *out += ">All boards</a>";
    for (int i = 0; i < boards_count; ++i) {
        // Boards that share a mode share one page, so only the first of them gets a link.
        if (web_mode_seen(boards, i))
            continue;
        *out += "<a href=\"/board/";
        web_append_segment(out, boards[i].mode);
        *out += "\"";
        if (current && web_same_mode(&boards[i], current))
            *out += " aria-current=\"page\"";
        *out += ">";
        web_append_html(out, boards[i].mode);
        *out += "</a>";
    }
    *out += "</nav>\n";
}

static void web_end_html(std::string *out)
{
    *out += "</body>\n</html>\n";
}

/* Reads a board's rows through whichever query the options have. */
static int web_read(const WEB_OPTIONS *options, const STORE_BOARD *board, bool verified_only, int limit, STORE_ENTRY *rows)
{
    // The caller uses one array for several boards in turn, so the rows of the previous board are
    // cleared first.
    for (int i = 0; i < limit; ++i)
        rows[i] = STORE_ENTRY{};
    // This callback is preferred because it takes the verified filter itself. The plain query
    // below does not, so its rows are filtered afterwards.
    if (options->rows)
        return options->rows(board, false, verified_only, limit, rows);
    int count = options->query(board, false, limit, rows);
    // A negative count means failure and is passed on unchanged for the caller to test.
    if (!verified_only || count <= 0)
        return count;
    // Packs the verified rows to the front in their old order. The write position never passes the
    // read position, so no unread row is overwritten. The filter sees only the rows fetched, so
    // the result may be shorter than the limit.
    int kept = 0;
    for (int i = 0; i < count; ++i)
        if (rows[i].state == STORE_VERIFIED)
            rows[kept++] = rows[i];
    return kept;
}

/* A row's mark: verified, or what became of its run, with its recording. */
static void web_check_html(std::string *out, const STORE_ENTRY *row)
{
    *out += "<td class=\"check\">";
    if (row->state == STORE_VERIFIED)
        *out += "<span class=\"verified\" title=\"replayed by the service to exactly this score\">&#10003; verified</span>";
    else if (row->state == STORE_UNVERIFIED)
        *out += "<span class=\"note\" title=\"posted without a recording\">unverified</span>";
    else if (row->state == STORE_PENDING)
        *out += "<span class=\"note\" title=\"waiting for its replay\">pending</span>";
    else {
        *out += "<span class=\"doubt\">";
        web_append_html(out, runs_state_name(row->state));
        *out += "</span>";
    }
    // Only a positive run id gets links. Ids are printed as digits, so nothing here needs
    // escaping, and two of 19 digits each fit the buffer with the text around them.
    if (row->run > 0) {
        char link[160];
        snprintf(link, sizeof link, " <a href=\"/api/runs/%lld\">run</a> <a href=\"/api/runs/%lld/recording\">recording</a>",
                 (long long)row->run, (long long)row->run);
        *out += link;
    }
    *out += "</td>";
}

// Writes one table row whose cells must keep the column order of web_table_head. With `found` set,
// the row gets the class that highlights the name searched for.
static void web_row_html(std::string *out, int64_t rank, const STORE_ENTRY *row, bool found)
{
    char number[24];
    snprintf(number, sizeof number, "%lld", (long long)rank);
    *out += found ? "<tr class=\"found\"><td class=\"rank\">" : "<tr><td class=\"rank\">";
    *out += number;
    *out += "</td><td class=\"name\"><bdi>";
    // The precision stops the copy one byte short of the field's size, so a name without a
    // terminator is cut rather than read past its end. The bdi element around it keeps a
    // right-to-left name from reordering the cells beside it.
    char name[sizeof row->name];
    snprintf(name, sizeof name, "%.*s", (int)sizeof row->name - 1, row->name);
    web_append_html(out, name);
    *out += "</bdi></td><td class=\"score\">";
    snprintf(number, sizeof number, "%u", (unsigned)web_points(row->score));
    *out += number;
    *out += "</td>";
    web_check_html(out, row);
    *out += "</tr>\n";
}

// Opens the table and its body and closes neither; each caller ends them after its last row.
static const char web_table_head[] =
    "<table>\n<thead><tr><th class=\"rank\">#</th><th>Name</th><th class=\"score\">Score</th><th>Check</th></tr></thead>\n<tbody>\n";

/* One board's table; false when the store failed. */
static bool web_board_html(std::string *out, const STORE_BOARD *board, int limit, bool link, bool several,
                           const WEB_OPTIONS *options, bool verified_only, STORE_ENTRY *rows)
{
    int count = web_read(options, board, verified_only, limit, rows);
    // A count above the limit is treated as a failure as well, since the array has room for only
    // `limit` rows.
    if (count < 0 || count > limit)
        return false;
    *out += "<section>\n";
    /* A board page already names its one board in its title. */
    bool heading = link || several;
    if (heading)
        *out += "<h2>";
    // The index passes `link` to turn each heading into a link to the board's own page.
    if (link) {
        *out += "<a href=\"/board/";
        web_append_segment(out, board->mode);
        *out += "\">";
    }
    if (heading)
        web_append_html(out, board->mode);
    if (link)
        *out += "</a>";
    if (several) {
        /* Boards that share a mode differ in game, version or option. */
        *out += " <small class=\"note\">";
        web_append_html(out, board->game);
        *out += " ";
        web_append_html(out, board->version);
        *out += ", option ";
        web_append_html(out, board->option);
        *out += "</small>";
    }
    if (heading)
        *out += "</h2>\n";
    if (verified_only)
        *out += "<p class=\"note\">Verified scores only.</p>\n";
    // A board without rows is a success with a note in place of the table, not a failure.
    if (count == 0) {
        *out += "<p class=\"empty\">No scores yet.</p>\n</section>\n";
        return true;
    }
    *out += web_table_head;
    // The rank is the position in the list, so equal scores get different ranks, and on a
    // verified-only board only the rows shown are counted.
    for (int i = 0; i < count; ++i)
        web_row_html(out, i + 1, &rows[i], false);
    *out += "</tbody>\n</table>\n</section>\n";
    return true;
}

/* A name's rank and neighbours on one board, as a table; false when the
 * store failed. */
static bool web_around_html(std::string *out, const STORE_BOARD *board, const WEB_OPTIONS *options, bool verified_only)
{
    STORE_AROUND around;
    // Negative means failure, 0 that the name has no score here, and anything else that `around`
    // is filled. It is not initialised, so it must not be read in the first two cases.
    int found = options->around(board, options->find, verified_only, WEB_AROUND_SPAN, &around);
    if (found < 0)
        return false;
    *out += "<section>\n<h2>";
    web_append_html(out, "Finding ");
    *out += "<bdi>";
    web_append_html(out, options->find);
    *out += "</bdi></h2>\n";
    if (found == 0) {
        *out += "<p class=\"empty\">No score of that name on this board.</p>\n</section>\n";
        return true;
    }
    *out += web_table_head;
    // The rows above are stored best first, so the last of them sits directly over the found row.
    // With rank 7 and two rows above, they are numbered 5 and 6, the found row 7, and the rows
    // below start at 8.
    for (int i = 0; i < around.above_count; ++i)
        web_row_html(out, around.rank - around.above_count + i, &around.above[i], false);
    web_row_html(out, around.rank, &around.row, true);
    for (int i = 0; i < around.below_count; ++i)
        web_row_html(out, around.rank + 1 + i, &around.below[i], false);
    *out += "</tbody>\n</table>\n</section>\n";
    return true;
}

// Opens a JSON object and leaves it open: the caller adds its own members and the closing brace.
static void web_board_fields_json(std::string *out, const STORE_BOARD *board)
{
    char text[80]; /* a board field (64 bytes) and its terminator */
    *out += "{\"game\":";
    // The copy supplies a terminator even when the field is full to its last byte, which
    // web_append_json needs to find the end of the text.
    snprintf(text, sizeof text, "%.*s", (int)sizeof board->game, board->game);
    web_append_json(out, text);
    *out += ",\"version\":";
    snprintf(text, sizeof text, "%.*s", (int)sizeof board->version, board->version);
    web_append_json(out, text);
    *out += ",\"mode\":";
    snprintf(text, sizeof text, "%.*s", (int)sizeof board->mode, board->mode);
    web_append_json(out, text);
    *out += ",\"option\":";
    snprintf(text, sizeof text, "%.*s", (int)sizeof board->option, board->option);
    web_append_json(out, text);
}

// Writes one complete object, preceded by a comma unless it is the first in its array. The row is
// not const because the terminators are forced into its name and extra text in place.
static void web_entry_json(std::string *out, int64_t rank, STORE_ENTRY *row, bool first)
{
    char text[96];
    row->name[sizeof row->name - 1] = '\0';
    row->extra[sizeof row->extra - 1] = '\0';
    // The buffer takes only fixed text and numbers. Name and extra go straight to the output, so
    // their length cannot cut off the JSON.
    snprintf(text, sizeof text, "%s{\"rank\":%lld,\"name\":", first ? "" : ",", (long long)rank);
    *out += text;
    web_append_json(out, row->name);
    // Gives both the stored number and the points the HTML pages show for it.
    snprintf(text, sizeof text, ",\"score\":%u,\"points\":%u,\"extra\":", (unsigned)row->score,
             (unsigned)web_points(row->score));
    *out += text;
    web_append_json(out, row->extra);
    if (row->run > 0)
        snprintf(text, sizeof text, ",\"verified\":%s,\"run\":%lld}", row->state == STORE_VERIFIED ? "true" : "false",
                 (long long)row->run);
    else
        snprintf(text, sizeof text, ",\"verified\":%s,\"run\":null}", row->state == STORE_VERIFIED ? "true" : "false");
    *out += text;
}

static bool web_board_json(std::string *out, const STORE_BOARD *board, int limit, const WEB_OPTIONS *options,
                           bool verified_only, STORE_ENTRY *rows)
{
    int count = web_read(options, board, verified_only, limit, rows);
    if (count < 0 || count > limit)
        return false;
    // Written only after the read has succeeded, and closed by the "]}" at the end.
    web_board_fields_json(out, board);
    *out += ",\"entries\":[";
    for (int i = 0; i < count; ++i)
        web_entry_json(out, i + 1, &rows[i], i == 0);
    *out += "]}";
    return true;
}

static bool web_around_json(std::string *out, const STORE_BOARD *board, const WEB_OPTIONS *options, bool verified_only)
{
    STORE_AROUND around;
    int found = options->around(board, options->find, verified_only, WEB_AROUND_SPAN, &around);
    if (found < 0)
        return false;
    web_board_fields_json(out, board);
    // An unknown name still gives a valid entry for the board, with a null rank and an empty list.
    if (found == 0) {
        *out += ",\"rank\":null,\"entries\":[]}";
        return true;
    }
    char text[48];
    snprintf(text, sizeof text, ",\"rank\":%lld,\"entries\":[", (long long)around.rank);
    *out += text;
    for (int i = 0; i < around.above_count; ++i)
        web_entry_json(out, around.rank - around.above_count + i, &around.above[i], i == 0);
    // The found row comes first in the array only when nothing is above it; otherwise it needs the
    // comma. The rows below always follow it, so they always take one.
    web_entry_json(out, around.rank, &around.row, around.above_count == 0);
    for (int i = 0; i < around.below_count; ++i)
        web_entry_json(out, around.rank + 1 + i, &around.below[i], false);
    *out += "]}";
    return true;
}

/* The newest runs of one board with their verdicts. */
static bool web_runs_html(std::string *out, const STORE_BOARD *board, bool several, const WEB_OPTIONS *options,
                          STORE_RUN *runs)
{
    // Uses the same contract as the board reads: negative is a failure, and more than the array
    // holds is refused.
    int count = options->runs(board, WEB_RUNS_ROWS, runs);
    if (count < 0 || count > WEB_RUNS_ROWS)
        return false;
    *out += "<section>\n";
    // The page title already names the mode, so a heading is needed only to tell apart boards that
    // share it.
    if (several) {
        *out += "<h2>";
        web_append_html(out, board->game);
        *out += " ";
        web_append_html(out, board->version);
        *out += ", option ";
        web_append_html(out, board->option);
        *out += "</h2>\n";
    }
    if (count == 0) {
        *out += "<p class=\"empty\">No runs yet.</p>\n</section>\n";
        return true;
    }
    *out += "<table>\n<thead><tr><th class=\"rank\">Run</th><th>Name</th><th class=\"score\">Score</th>"
            "<th class=\"score\">Ticks</th><th>Verdict</th></tr></thead>\n<tbody>\n";
    char text[160];
    for (int i = 0; i < count; ++i) {
        const STORE_RUN *run = &runs[i];
        snprintf(text, sizeof text, "<tr><td class=\"rank\"><a href=\"/api/runs/%lld\">%lld</a></td><td class=\"name\"><bdi>",
                 (long long)run->id, (long long)run->id);
        *out += text;
        char name[sizeof run->name];
        snprintf(name, sizeof name, "%.*s", (int)sizeof run->name - 1, run->name);
        web_append_html(out, name);
        // A run's points are printed as they stand, while a board row's score is first converted
        // by web_points.
        snprintf(text, sizeof text, "</bdi></td><td class=\"score\">%u</td><td class=\"score\">%u</td><td class=\"check\"><span class=\"%s\">",
                 (unsigned)run->points, (unsigned)run->ticks,
                 run->state == STORE_VERIFIED ? "verified" : run->state == STORE_PENDING ? "note" : "doubt");
        *out += text;
        web_append_html(out, runs_state_name(run->state));
        *out += "</span>";
        // The reason is optional; an empty one leaves just the name of the state.
        if (run->reason[0]) {
            char reason[sizeof run->reason];
            snprintf(reason, sizeof reason, "%.*s", (int)sizeof run->reason - 1, run->reason);
            *out += ": ";
            web_append_html(out, reason);
        }
        snprintf(text, sizeof text, " <a href=\"/api/runs/%lld/recording\">recording</a></td></tr>\n", (long long)run->id);
        *out += text;
    }
    *out += "</tbody>\n</table>\n</section>\n";
    return true;
}

// Replaces whatever the reply held with an error in the format of the page asked for: a JSON
// object for the two JSON pages, otherwise an HTML page that keeps the navigation. It leaves the
// policy alone, which web_render_with has already set. It needs only the board list, not the
// callbacks, so it still works when a read has failed.
static void web_problem(WEB_PAGE page, int status, const char *message, const STORE_BOARD *boards, int boards_count,
                        WEB_REPLY *reply)
{
    reply->status = status;
    reply->body.clear();
    if (page == WEB_JSON || page == WEB_AROUND) {
        reply->content_type = web_json_type;
        reply->body = "{\"error\":";
        web_append_json(&reply->body, message);
        reply->body += "}";
        return;
    }
    reply->content_type = web_html_type;
    web_begin_html(&reply->body, "Leaderboards", boards, boards_count, nullptr);
    reply->body += "<p>";
    web_append_html(&reply->body, message);
    reply->body += "</p>\n";
    web_end_html(&reply->body);
}

// Whether another board shares the mode of board i. If so, the mode alone does not identify it and
// the writers add game, version and option.
static bool web_several(const STORE_BOARD *boards, int boards_count, int i)
{
    for (int k = 0; k < boards_count; ++k)
        if (k != i && web_same_mode(&boards[k], boards[i].mode))
            return true;
    return false;
}

// Needs valid options, with a verified_only entry for each board rendered. `mode` is the decoded
// text from web_route, and null counts as empty.
void web_render_with(WEB_PAGE page, const char *mode, const STORE_BOARD *boards, int boards_count,
                     const WEB_OPTIONS *options, WEB_REPLY *reply)
{
    reply->policy = web_policy;
    bool json = page == WEB_JSON || page == WEB_AROUND;
    reply->content_type = json ? web_json_type : web_html_type;
    reply->status = 200;
    reply->body.clear();
    if (!mode)
        mode = "";
    // Boards past the maximum drop out of the navigation, the lookup and the rows alike, so a mode
    // found only among them gives a 404.
    if (boards_count > WEB_MAX_BOARDS)
        boards_count = WEB_MAX_BOARDS;
    // An empty search text counts as none, so submitting the form with an empty box shows the
    // plain board page.
    const char *find = options->find && options->find[0] ? options->find : nullptr;
    int shown = 0;
    for (int i = 0; i < boards_count; ++i)
        if (page == WEB_INDEX || web_same_mode(&boards[i], mode))
            ++shown;
    // The index is exempt: with no boards at all it is still a normal page with status 200.
    if (shown == 0 && page != WEB_INDEX) {
        web_problem(page, 404, "There is no board of that name.", boards, boards_count, reply);
        return;
    }
    // Where the search callback exists but no name was given, the request is at fault and gets
    // 400. Where the callback is missing, the page does not exist on this service and gets 404, as
    // for the runs page.
    if ((page == WEB_RUNS && !options->runs) || (page == WEB_AROUND && (!options->around || !find))) {
        web_problem(page, page == WEB_AROUND && options->around ? 400 : 404,
                    page == WEB_AROUND && options->around ? "Give a name: ?name=NAME." : "There is no such page here.",
                    boards, boards_count, reply);
        return;
    }
    int limit = page == WEB_INDEX ? WEB_INDEX_ROWS : WEB_BOARD_ROWS;
    // One array serves each board in turn, sized for the larger number of rows a board can have on
    // this page.
    std::unique_ptr<STORE_ENTRY[]> rows(new STORE_ENTRY[(size_t)limit]());
    bool ok = true;
    if (json) {
        reply->body = "{\"mode\":";
        web_append_json(&reply->body, mode);
        if (page == WEB_AROUND) {
            reply->body += ",\"name\":";
            web_append_json(&reply->body, find);
        }
        reply->body += ",\"boards\":[";
        bool first = true;
        for (int i = 0; ok && i < boards_count; ++i) {
            if (!web_same_mode(&boards[i], mode))
                continue;
            if (!first)
                reply->body += ",";
            // Set only after a matching board, because boards that are skipped must not lead to a
            // comma.
            first = false;
            ok = page == WEB_AROUND ? web_around_json(&reply->body, &boards[i], options, options->verified_only[i])
                                    : web_board_json(&reply->body, &boards[i], limit, options, options->verified_only[i],
                                                     rows.get());
        }
        // Appended even after a failure, which does no harm because web_problem then replaces the
        // body.
        reply->body += "]}";
    } else if (page == WEB_RUNS) {
        std::string title = std::string("Recent runs: ") + mode;
        web_begin_html(&reply->body, title.c_str(), boards, boards_count, mode);
        std::unique_ptr<STORE_RUN[]> runs(new STORE_RUN[WEB_RUNS_ROWS]());
        for (int i = 0; ok && i < boards_count; ++i)
            if (web_same_mode(&boards[i], mode))
                ok = web_runs_html(&reply->body, &boards[i], web_several(boards, boards_count, i), options, runs.get());
        web_end_html(&reply->body);
    } else {
        web_begin_html(&reply->body, page == WEB_INDEX ? "Leaderboards" : mode, boards, boards_count,
                       page == WEB_INDEX ? nullptr : mode);
        // The box appears only where a search can be answered. It sends its text back to the same
        // board page as ?find=, and shows the current search again, escaped for the attribute.
        if (page == WEB_BOARD && options->around) {
            reply->body += "<form method=\"get\" action=\"/board/";
            web_append_segment(&reply->body, mode);
            reply->body += "\"><label>Find a name <input name=\"find\" maxlength=\"255\"";
            if (find) {
                reply->body += " value=\"";
                web_append_html(&reply->body, find);
                reply->body += "\"";
            }
            reply->body += "></label> <button>Find</button></form>\n";
        }
        for (int i = 0; ok && i < boards_count; ++i) {
            if (page != WEB_INDEX && !web_same_mode(&boards[i], mode))
                continue;
            // Worked out over the whole list, so on the index too a board is labelled when another
            // one shares its mode.
            bool several = web_several(boards, boards_count, i);
            if (page == WEB_BOARD && find && options->around) {
                ok = web_around_html(&reply->body, &boards[i], options, options->verified_only[i]);
                /* The board's own table follows under a heading of its own. */
                if (ok && !several)
                    reply->body += "<h2>Top scores</h2>\n";
            }
            // Skipped when the search above has failed, so its failure is not overwritten by a
            // later success.
            if (ok)
                ok = web_board_html(&reply->body, &boards[i], limit, page == WEB_INDEX, several, options,
                                    options->verified_only[i], rows.get());
        }
        if (ok && page == WEB_BOARD) {
            reply->body += "<p class=\"note\"><a href=\"/api/boards/";
            web_append_segment(&reply->body, mode);
            reply->body += ".json\">This board as JSON</a></p>\n";
        }
        web_end_html(&reply->body);
    }
    // One failed board fails the whole reply. The status was set to 200 at the start, and this is
    // where it becomes 503.
    if (!ok)
        web_problem(page, 503, "The scores cannot be read just now; try again later.", boards, boards_count, reply);
}

void web_render(WEB_PAGE page, const char *mode, const STORE_BOARD *boards, int boards_count, WEB_QUERY query,
                WEB_REPLY *reply)
{
    WEB_OPTIONS options;
    // With all options zero there is no search and no runs callback, so those pages answer 404,
    // board pages have no search box, and no board is limited to verified scores. Rows come from
    // `query` alone.
    memset(&options, 0, sizeof options);
    options.query = query;
    web_render_with(page, mode, boards, boards_count, &options, reply);
}
