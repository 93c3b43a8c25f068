/*
 * web.cpp: the boards as HTML pages and as JSON (the addresses and rules
 * are in web.h). Every text that came from a player goes through one of
 * the two escapes below before it reaches a reply.
 */
#include "server/web.h"

#include <cstdio>
#include <cstring>
#include <memory>

static const char web_html_type[] = "text/html; charset=utf-8";
static const char web_json_type[] = "application/json; charset=utf-8";
/* Nothing may run or load: the page needs only its own inline style. */
static const char web_policy[] = "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'";

static const char web_board_prefix[] = "/board/";
static const char web_json_prefix[] = "/api/boards/";
static const char web_json_suffix[] = ".json";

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
    ".empty,.note{color:#b8aecb}";

/* ---- escapes ------------------------------------------------------------ */

void web_append_html(std::string *out, const char *text)
{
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
    int used = 0;
    for (size_t i = 0; i < length; ++i) {
        int c = (unsigned char)text[i];
        if (c == '%') {
            if (length - i < 3 || web_hex(text[i + 1]) < 0 || web_hex(text[i + 2]) < 0)
                return false;
            c = web_hex(text[i + 1]) * 16 + web_hex(text[i + 2]);
            i += 2;
        }
        if (c < 0x20 || c == 0x7f || c == '/' || used + 1 >= out_size)
            return false;
        out[used++] = (char)c;
    }
    out[used] = '\0';
    return used > 0;
}

/* ---- routes ------------------------------------------------------------- */

WEB_PAGE web_route(const char *path, char *mode, int mode_size)
{
    if (!path || !mode || mode_size <= 0)
        return WEB_NONE;
    mode[0] = '\0';
    if (strcmp(path, "/") == 0)
        return WEB_INDEX;
    size_t length = strlen(path);
    size_t board_prefix = sizeof web_board_prefix - 1;
    if (length > board_prefix && strncmp(path, web_board_prefix, board_prefix) == 0)
        return web_decode(path + board_prefix, length - board_prefix, mode, mode_size) ? WEB_BOARD : WEB_NONE;
    size_t json_prefix = sizeof web_json_prefix - 1, json_suffix = sizeof web_json_suffix - 1;
    if (length > json_prefix + json_suffix && strncmp(path, web_json_prefix, json_prefix) == 0
        && strcmp(path + length - json_suffix, web_json_suffix) == 0)
        return web_decode(path + json_prefix, length - json_prefix - json_suffix, mode, mode_size) ? WEB_JSON : WEB_NONE;
    return WEB_NONE;
}

/* ---- pages -------------------------------------------------------------- */

static uint32_t web_points(uint32_t stored)
{
    return stored < WEB_SCORE_OFFSET ? 0 : (stored - WEB_SCORE_OFFSET) / WEB_SCORE_SCALE;
}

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

/* One board's table; false when the store failed. */
static bool web_board_html(std::string *out, const STORE_BOARD *board, int limit, bool link, bool several, WEB_QUERY query,
                           STORE_ENTRY *rows)
{
    int count = query(board, false, limit, rows);
    if (count < 0 || count > limit)
        return false;
    *out += "<section>\n";
    /* A board page already names its one board in its title. */
    bool heading = link || several;
    if (heading)
        *out += "<h2>";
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
    if (count == 0) {
        *out += "<p class=\"empty\">No scores yet.</p>\n</section>\n";
        return true;
    }
    *out += "<table>\n<thead><tr><th class=\"rank\">#</th><th>Name</th><th class=\"score\">Score</th></tr></thead>\n<tbody>\n";
    char number[24];
    for (int i = 0; i < count; ++i) {
        STORE_ENTRY *row = &rows[i];
        row->name[sizeof row->name - 1] = '\0';
        snprintf(number, sizeof number, "%d", i + 1);
        *out += "<tr><td class=\"rank\">";
        *out += number;
        *out += "</td><td class=\"name\"><bdi>";
        web_append_html(out, row->name);
        *out += "</bdi></td><td class=\"score\">";
        snprintf(number, sizeof number, "%u", (unsigned)web_points(row->score));
        *out += number;
        *out += "</td></tr>\n";
    }
    *out += "</tbody>\n</table>\n</section>\n";
    return true;
}

static bool web_board_json(std::string *out, const STORE_BOARD *board, int limit, WEB_QUERY query, STORE_ENTRY *rows)
{
    int count = query(board, false, limit, rows);
    if (count < 0 || count > limit)
        return false;
    char text[80]; /* a board field (64 bytes) and its terminator, or a row's numbers */
    *out += "{\"game\":";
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
    *out += ",\"entries\":[";
    for (int i = 0; i < count; ++i) {
        STORE_ENTRY *row = &rows[i];
        row->name[sizeof row->name - 1] = '\0';
        row->extra[sizeof row->extra - 1] = '\0';
        snprintf(text, sizeof text, "%s{\"rank\":%d,\"name\":", i ? "," : "", i + 1);
        *out += text;
        web_append_json(out, row->name);
        snprintf(text, sizeof text, ",\"score\":%u,\"points\":%u,\"extra\":", (unsigned)row->score,
                 (unsigned)web_points(row->score));
        *out += text;
        web_append_json(out, row->extra);
        *out += "}";
    }
    *out += "]}";
    return true;
}

static void web_problem(WEB_PAGE page, int status, const char *message, const STORE_BOARD *boards, int boards_count,
                        WEB_REPLY *reply)
{
    reply->status = status;
    reply->body.clear();
    if (page == WEB_JSON) {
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

void web_render(WEB_PAGE page, const char *mode, const STORE_BOARD *boards, int boards_count, WEB_QUERY query,
                WEB_REPLY *reply)
{
    reply->policy = web_policy;
    reply->content_type = page == WEB_JSON ? web_json_type : web_html_type;
    reply->status = 200;
    reply->body.clear();
    if (!mode)
        mode = "";
    int shown = 0;
    for (int i = 0; i < boards_count; ++i)
        if (page == WEB_INDEX || web_same_mode(&boards[i], mode))
            ++shown;
    if (shown == 0 && page != WEB_INDEX) {
        web_problem(page, 404, "There is no board of that name.", boards, boards_count, reply);
        return;
    }
    int limit = page == WEB_INDEX ? WEB_INDEX_ROWS : WEB_BOARD_ROWS;
    std::unique_ptr<STORE_ENTRY[]> rows(new STORE_ENTRY[(size_t)limit]);
    bool ok = true;
    if (page == WEB_JSON) {
        reply->body = "{\"mode\":";
        web_append_json(&reply->body, mode);
        reply->body += ",\"boards\":[";
        bool first = true;
        for (int i = 0; ok && i < boards_count; ++i) {
            if (!web_same_mode(&boards[i], mode))
                continue;
            if (!first)
                reply->body += ",";
            first = false;
            ok = web_board_json(&reply->body, &boards[i], limit, query, rows.get());
        }
        reply->body += "]}";
    } else {
        web_begin_html(&reply->body, page == WEB_INDEX ? "Leaderboards" : mode, boards, boards_count,
                       page == WEB_INDEX ? nullptr : mode);
        for (int i = 0; ok && i < boards_count; ++i) {
            if (page != WEB_INDEX && !web_same_mode(&boards[i], mode))
                continue;
            bool several = false;
            for (int k = 0; k < boards_count; ++k)
                several = several || (k != i && web_same_mode(&boards[k], boards[i].mode));
            ok = web_board_html(&reply->body, &boards[i], limit, page == WEB_INDEX, several, query, rows.get());
        }
        if (ok && page == WEB_BOARD) {
            reply->body += "<p class=\"note\"><a href=\"/api/boards/";
            web_append_segment(&reply->body, mode);
            reply->body += ".json\">This board as JSON</a></p>\n";
        }
        web_end_html(&reply->body);
    }
    if (!ok)
        web_problem(page, 503, "The scores cannot be read just now; try again later.", boards, boards_count, reply);
}
