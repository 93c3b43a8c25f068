/*
 * leaderboard_screen.cpp -- the game's side of the online leaderboards:
 * where the boards are (the "Network"/"Server" setting), the encoded form
 * scores travel in, fetching a mode's top ten, uploading a finished game's
 * score, and the screen that shows a board with the player's own row
 * flashing.
 *
 * Requests block the main thread (up to the client's time-out). The tick
 * timer is stopped meanwhile so no ticks pile up, and the window is drawn
 * once with a "Connecting..." line first, so the game does not look hung.
 */
#include "game/nargol.h"

#include <cctype>
#include <cstdio>
#include <cstring>

KANET_LEADERBOARD *leaderboard = nullptr;
int leaderboard_mode = 0;

/* An unusable "Network"/"Server" value is reported once per run. */
static bool leaderboard_address_reported = false;

/* ------------------------------------------------------------------------
 * Score encoding
 * ---------------------------------------------------------------------- */

bool leaderboard_encode_score(int points, uint32_t *encoded)
{
    if (points < 0 || static_cast<uint32_t>(points) > LEADERBOARD_MAX_SCORE)
        return false;
    if (encoded)
        *encoded = static_cast<uint32_t>(points) * LEADERBOARD_SCORE_SCALE +
                   LEADERBOARD_SCORE_OFFSET;
    return true;
}

uint32_t leaderboard_decode_score(int32_t encoded)
{
    if (encoded < static_cast<int32_t>(LEADERBOARD_SCORE_OFFSET))
        return 0;
    return (static_cast<uint32_t>(encoded) - LEADERBOARD_SCORE_OFFSET) / LEADERBOARD_SCORE_SCALE;
}

/* ------------------------------------------------------------------------
 * Address
 * ---------------------------------------------------------------------- */

static bool leaderboard_copy(char *out, size_t size, const char *text, size_t length)
{
    if (!out)
        return true;
    if (size == 0 || length >= size)
        return false;
    memcpy(out, text, length);
    out[length] = '\0';
    return true;
}

bool leaderboard_parse_address(const char *text, char *scheme, size_t scheme_size, char *host,
                               size_t host_size, int *port)
{
    if (!text)
        return false;
    const char *p;
    const char *scheme_name;
    if (strncasecmp(text, "http://", 7) == 0) {
        scheme_name = "http";
        p = text + 7;
    } else if (strncasecmp(text, "https://", 8) == 0) {
        scheme_name = "https";
        p = text + 8;
    } else {
        return false;
    }
    const char *host_start = p;
    if (*p == '[') {
        /* An IPv6 literal: hex digits, colons and dots (an embedded IPv4). */
        p++;
        while (isxdigit(static_cast<unsigned char>(*p)) || *p == ':' || *p == '.')
            p++;
        if (*p != ']' || p == host_start + 1)
            return false;
        p++;
    } else {
        while (isalnum(static_cast<unsigned char>(*p)) || *p == '-' || *p == '.')
            p++;
        if (p == host_start)
            return false;
    }
    size_t host_length = static_cast<size_t>(p - host_start);
    if (host_length > 255)
        return false;
    long port_value = 0;
    if (*p == ':') {
        p++;
        int digits = 0;
        while (isdigit(static_cast<unsigned char>(*p)) && digits < 6) {
            port_value = port_value * 10 + (*p - '0');
            p++;
            digits++;
        }
        if (digits == 0 || port_value < 1 || port_value > 65535)
            return false;
    }
    if (*p == '/')
        p++;
    if (*p != '\0')
        return false;
    if (!leaderboard_copy(scheme, scheme_size, scheme_name, strlen(scheme_name)) ||
        !leaderboard_copy(host, host_size, host_start, host_length))
        return false;
    if (port)
        *port = static_cast<int>(port_value);
    return true;
}

/* The setting, "local" when missing or empty. */
static const char *leaderboard_server_setting(void)
{
    const char *value = kaf_config ? al_get_config_value(kaf_config, "Network", "Server") : nullptr;
    return value && value[0] ? value : LEADERBOARD_LOCAL;
}

/* The setting's printable ASCII characters (others become "?"), cut to fit. */
static void leaderboard_printable(char *out, size_t size, const char *text)
{
    if (!out || size == 0)
        return;
    size_t used = 0;
    for (const char *p = text; *p && used + 1 < size; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        out[used++] = c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    }
    out[used] = '\0';
}

void leaderboard_prepare(void)
{
    /* Starting the player's own service at once means it is up long before
     * the first board is wanted; nothing here waits for it. */
    if (upload_scores && strcmp(leaderboard_server_setting(), LEADERBOARD_LOCAL) == 0)
        local_board_start();
}

bool leaderboard_base_address(char *out, size_t size)
{
    const char *value = leaderboard_server_setting();
    if (strcmp(value, LEADERBOARD_LOCAL) == 0) {
        /* The player's own board: the service the game runs itself. When
         * it cannot run, local_board_address says so once and every
         * request fails at once. */
        const char *local = local_board_address(LOCAL_BOARD_WAIT_MS);
        if (!local)
            return false;
        return leaderboard_copy(out, size, local, strlen(local));
    }
    char scheme[8];
    char host[256];
    int port = 0;
    bool ok = strlen(value) < LEADERBOARD_ADDRESS_SIZE &&
              leaderboard_parse_address(value, scheme, sizeof scheme, host, sizeof host, &port);
    if (ok && out) {
        int written = port ? snprintf(out, size, "%s://%s:%d", scheme, host, port)
                           : snprintf(out, size, "%s://%s", scheme, host);
        ok = written > 0 && static_cast<size_t>(written) < size;
    }
    if (!ok && !leaderboard_address_reported) {
        char shown[80];
        leaderboard_printable(shown, sizeof shown, value);
        fprintf(stderr,
                "the-nargol: the leaderboard server \"%s\" (Network/Server) is not an http or "
                "https address; scores are neither sent nor fetched\n",
                shown);
        leaderboard_address_reported = true;
    }
    return ok;
}

void leaderboard_server_host(char *out, size_t size)
{
    if (!out || size == 0)
        return;
    const char *value = leaderboard_server_setting();
    if (strcmp(value, LEADERBOARD_LOCAL) == 0) {
        snprintf(out, size, "localhost");
        return;
    }
    char host[256];
    if (leaderboard_parse_address(value, nullptr, 0, host, sizeof host, nullptr)) {
        snprintf(out, size, "%s", host);
        return;
    }
    leaderboard_printable(out, size, value);
}

/* ------------------------------------------------------------------------
 * Requests
 * ---------------------------------------------------------------------- */

/* Draws the current screen once more with a "Connecting..." line along its
 * bottom and shows it, before a request blocks the main thread. */
static void leaderboard_show_connecting(void)
{
    if (!kaf_display || kaf_halted != 0)
        return;
    kaf_render(false);
    ALLEGRO_FONT *text_font = font[1] ? font[1] : font[2];
    if (text_font) {
        float bottom = kaf_default_view ? kaf_default_view->bottom : 480.0f;
        float y = bottom - al_get_font_line_height(text_font) - 8.0f;
        al_draw_text(text_font, al_map_rgba_f(0, 0, 0, 0.5f), 322, y + 2, ALLEGRO_ALIGN_CENTRE,
                     LEADERBOARD_CONNECTING);
        al_draw_text(text_font, al_map_rgba_f(1, 1, 1, 1), 320, y, ALLEGRO_ALIGN_CENTRE,
                     LEADERBOARD_CONNECTING);
    }
    al_flip_display();
}

/* The base address followed by path; false when there is no usable one. */
static bool leaderboard_address(const char *path, char *out, size_t size)
{
    char base[LEADERBOARD_ADDRESS_SIZE];
    if (!leaderboard_base_address(base, sizeof base))
        return false;
    int written = snprintf(out, size, "%s%s", base, path);
    return written > 0 && static_cast<size_t>(written) < size;
}

void download_leaderboard(void)
{
    if (kaf_timer)
        al_stop_timer(kaf_timer);
    kanet_destroy_leaderboard(leaderboard);
    leaderboard = nullptr;
    char url[KANET_URL_SIZE];
    if (game_mode >= 0 && game_mode < NARGOL_GAME_MODES &&
        leaderboard_address(LEADERBOARD_QUERY_PATH, url, sizeof url)) {
        leaderboard_show_connecting();
        leaderboard = kanet_get_leaderboard(url, LEADERBOARD_GAME, LEADERBOARD_VERSION,
                                            game_mode_text[game_mode], LEADERBOARD_OPTION,
                                            LEADERBOARD_ROWS, false);
    }
    menu_fix_leaderboard_text();
    if (kaf_timer)
        al_start_timer(kaf_timer);
}

bool leaderboard_upload_score(int mode, int points)
{
    if (mode < 0 || mode >= NARGOL_GAME_MODES)
        return false;
    uint32_t encoded;
    if (!leaderboard_encode_score(points, &encoded)) {
        fprintf(stderr, "the-nargol: a score of %d cannot go on the leaderboards (at most %u); "
                        "it was not sent\n",
                points, LEADERBOARD_MAX_SCORE);
        return false;
    }
    char url[KANET_URL_SIZE];
    if (!leaderboard_address(LEADERBOARD_INSERT_PATH, url, sizeof url))
        return false;
    bool running = kaf_timer && al_get_timer_started(kaf_timer);
    if (running)
        al_stop_timer(kaf_timer);
    leaderboard_show_connecting();
    bool sent = kanet_upload_score(url, LEADERBOARD_GAME, LEADERBOARD_VERSION, game_mode_text[mode],
                                   LEADERBOARD_OPTION, network_id, encoded, nullptr);
    if (running)
        al_start_timer(kaf_timer);
    return sent;
}

void leaderboard_submit_score(int mode, int points)
{
    leaderboard_upload_score(mode, points);
}

/* The row of the board that holds the player's own score, or -1. */
static int leaderboard_find_own_row(int own_score)
{
    uint32_t encoded = 0;
    if (!leaderboard || own_score < 0 || !leaderboard_encode_score(own_score, &encoded))
        return -1;
    for (int i = 0; i < leaderboard->entries; i++) {
        const KANET_LEADERBOARD_ENTRY *entry = leaderboard->entry[i];
        if (entry && entry->score >= 0 && static_cast<uint32_t>(entry->score) == encoded &&
            strcmp(entry->name, network_id) == 0)
            return i;
    }
    return -1;
}

bool leaderboard_open(int mode, int own_score)
{
    if (mode < 0 || mode >= NARGOL_GAME_MODES)
        return false;
    game_mode = mode;
    download_leaderboard();
    if (!leaderboard)
        return false;
    leaderboard_place = leaderboard_find_own_row(own_score);
    leaderboard_mode = mode;
    state = STATE_LEADERBOARD;
    return true;
}

/* ------------------------------------------------------------------------
 * The screen
 * ---------------------------------------------------------------------- */

void leaderboard_logic(void)
{
    state_ticks++;
    title_bg_logic();
    if (kaf_key[ALLEGRO_KEY_ESCAPE] || kaf_key[ALLEGRO_KEY_BACK]) {
        kaf_key[ALLEGRO_KEY_ESCAPE] = false;
        kaf_key[ALLEGRO_KEY_BACK] = false;
        state = STATE_TITLE;
        select_menu(MENU_MAIN);
    }
    title_process_menu(menu[MENU_LEADERBOARD]);
}

/* Bytes in the UTF-8 sequence that starts with byte c (1 for stray bytes). */
static size_t leaderboard_utf8_length(unsigned char c)
{
    if (c >= 0xf0 && c <= 0xf7)
        return 4;
    if (c >= 0xe0)
        return c <= 0xef ? 3 : 1;
    if (c >= 0xc0)
        return 2;
    return 1;
}

void leaderboard_fit_name(ALLEGRO_FONT *text_font, const char *name, float room, char *out,
                                 size_t size)
{
    snprintf(out, size, " %s", name);
    if (al_get_text_width(text_font, out) <= room)
        return;
    const char *ellipsis = al_get_glyph_width(text_font, 0x2026) > 0 ? "\xe2\x80\xa6" : "...";
    /* Character boundaries of the name, to cut at. */
    size_t bounds[KANET_TEXT_SIZE];
    size_t count = 0;
    size_t length = strlen(name);
    for (size_t i = 0; i < length && count < KANET_TEXT_SIZE;) {
        bounds[count++] = i;
        size_t n = leaderboard_utf8_length(static_cast<unsigned char>(name[i]));
        i += n <= length - i ? n : length - i;
    }
    /* The longest start of the name that fits with the ellipsis. */
    size_t low = 0, high = count; /* bounds[low] fits (0 always taken), bounds[high] not */
    while (high - low > 1) {
        size_t mid = (low + high) / 2;
        snprintf(out, size, " %.*s%s", static_cast<int>(bounds[mid]), name, ellipsis);
        if (al_get_text_width(text_font, out) <= room)
            low = mid;
        else
            high = mid;
    }
    snprintf(out, size, " %.*s%s", static_cast<int>(bounds[low]), name, ellipsis);
}

void leaderboard_render(void)
{
    title_bg_render(bitmap[0]);
    ALLEGRO_FONT *text_font = font[1];
    if (text_font && leaderboard) {
        float height = static_cast<float>(al_get_font_line_height(text_font));
        ALLEGRO_COLOR shadow = al_map_rgba_f(0, 0, 0, 0.5f);
        ALLEGRO_COLOR white = al_map_rgba_f(1, 1, 1, 1);
        ALLEGRO_COLOR yellow = al_map_rgba(255, 255, 0, 255);
        float gap = static_cast<float>(al_get_text_width(text_font, " "));
        for (int i = 0; i < LEADERBOARD_ROWS; i++) {
            int rank = i + 1;
            float y = 132 + i * height;
            if (i < leaderboard->entries && leaderboard->entry[i]) {
                const KANET_LEADERBOARD_ENTRY *row = leaderboard->entry[i];
                unsigned long shown = leaderboard_decode_score(row->score);
                char score_text[32];
                snprintf(score_text, sizeof score_text, "%lu", shown);
                /* The name ends a space short of the score column. */
                float room = 480 - al_get_text_width(text_font, score_text) - gap - 160;
                char name[KANET_TEXT_SIZE + 8];
                leaderboard_fit_name(text_font, row->name, room, name, sizeof name);

                al_draw_textf(text_font, shadow, 162, y + 2, ALLEGRO_ALIGN_RIGHT, "%2d.", rank);
                al_draw_textf(text_font, shadow, 162, y + 2, ALLEGRO_ALIGN_LEFT, "%s", name);
                al_draw_textf(text_font, shadow, 482, y + 2, ALLEGRO_ALIGN_RIGHT, "%lu", shown);
                bool own = leaderboard_mode == game_mode && leaderboard_place == i;
                float lift = own ? 2.0f : 0.0f;
                ALLEGRO_COLOR color = own && state_ticks % 4 < 2 ? yellow : white;
                al_draw_textf(text_font, color, 160 - lift, y - lift, ALLEGRO_ALIGN_RIGHT, "%2d.",
                              rank);
                al_draw_textf(text_font, color, 160 - lift, y - lift, ALLEGRO_ALIGN_LEFT, "%s",
                              name);
                al_draw_textf(text_font, color, 480 - lift, y - lift, ALLEGRO_ALIGN_RIGHT, "%lu",
                              shown);
            } else {
                al_draw_textf(text_font, shadow, 162, y + 2, ALLEGRO_ALIGN_RIGHT, "%2d.", rank);
                al_draw_textf(text_font, white, 160, y, ALLEGRO_ALIGN_RIGHT, "%2d.", rank);
            }
        }
    }
    kaf_render_gui(menu[MENU_LEADERBOARD]);
    render_mouse();
}
