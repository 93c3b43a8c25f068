/*
 * leaderboard_screen.cpp -- the game's side of the online leaderboards:
 * where the boards are (the "Network"/"Server" setting), the encoded form
 * scores travel in, fetching a mode's top ten, uploading a finished game's
 * score, and the screen that shows a board with the player's own row
 * flashing.
 *
 * No request runs here: they all go to the leaderboard worker
 * (leaderboard_worker.cpp), and the screen shows a spinner until the reply
 * comes back, then the rows or the reason there are none. Every fetch has
 * a serial number; only the reply to the newest one the player still
 * waits for is shown.
 */
#include "game/nargol.h"

#include <allegro5/allegro_primitives.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

KANET_LEADERBOARD *leaderboard = nullptr;
int leaderboard_mode = 0;
int leaderboard_status = LEADERBOARD_FAILED;
char leaderboard_problem[LEADERBOARD_PROBLEM_SIZE] = "";
bool share_recordings = true;
int64_t leaderboard_own_run = 0;

static uint32_t leaderboard_serial = 0;       /* the last fetch posted */
static uint32_t leaderboard_waiting_for = 0;  /* the fetch the screen shows, 0 none */
static int leaderboard_own_score = -1;        /* marked when that fetch arrives; -1 none */
static bool leaderboard_retry_due = false;    /* scores are kept for the current server */
static std::chrono::steady_clock::time_point leaderboard_retry_at;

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

/* Whether the setting gives an address at all, without waiting for the
 * local service; an unusable value is reported once per run. */
static bool leaderboard_server_usable(const char *value)
{
    if (strcmp(value, LEADERBOARD_LOCAL) == 0)
        return true;
    bool ok = strlen(value) < LEADERBOARD_ADDRESS_SIZE &&
              leaderboard_parse_address(value, nullptr, 0, nullptr, 0, nullptr);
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

bool leaderboard_resolve_address(const char *value, char *out, size_t size)
{
    if (!value)
        return false;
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
    return ok;
}

bool leaderboard_base_address(char *out, size_t size)
{
    const char *value = leaderboard_server_setting();
    if (!leaderboard_server_usable(value))
        return false;
    return leaderboard_resolve_address(value, out, size);
}

/* Has the worker send the kept scores of the current server. */
static void leaderboard_post_send(bool tell, const SCORE_QUEUE_ENTRY *unsaved)
{
    LEADERBOARD_JOB *job = new LEADERBOARD_JOB();
    job->kind = LEADERBOARD_JOB_SEND;
    job->tell = tell;
    snprintf(job->server, sizeof job->server, "%s", leaderboard_server_setting());
    if (!score_queue_path(job->queue_path, sizeof job->queue_path))
        job->queue_path[0] = '\0';
    if (unsaved) {
        job->has_unsaved = true;
        job->unsaved = *unsaved;
    }
    leaderboard_worker_post(job);
    delete job;
    leaderboard_retry_due = false;
}

void leaderboard_prepare(void)
{
    if (!upload_scores || !leaderboard_server_usable(leaderboard_server_setting()))
        return;
    /* Starting the player's own service at once means it is up long before
     * the first board is wanted; nothing here waits for it. */
    if (strcmp(leaderboard_server_setting(), LEADERBOARD_LOCAL) == 0)
        local_board_start();
    /* Scores an earlier run could not send go first. */
    char path[SCORE_QUEUE_PATH_SIZE];
    if (score_queue_path(path, sizeof path) && access(path, F_OK) == 0)
        leaderboard_post_send(false, nullptr);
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

void download_leaderboard(void)
{
    kanet_destroy_leaderboard(leaderboard);
    leaderboard = nullptr;
    leaderboard_problem[0] = '\0';
    menu_fix_leaderboard_text();
    const char *server = leaderboard_server_setting();
    if (game_mode < 0 || game_mode >= NARGOL_GAME_MODES || !leaderboard_server_usable(server)) {
        leaderboard_status = LEADERBOARD_FAILED;
        leaderboard_waiting_for = 0;
        leaderboard_worker_want(0);
        snprintf(leaderboard_problem, sizeof leaderboard_problem, "%s", LEADERBOARD_UNREACHABLE);
        return;
    }
    leaderboard_serial++;
    if (leaderboard_serial == 0)
        leaderboard_serial = 1;
    leaderboard_waiting_for = leaderboard_serial;
    leaderboard_status = LEADERBOARD_WAITING;
    /* Wanted before posted: the worker skips or gives up any older fetch. */
    leaderboard_worker_want(leaderboard_serial);
    LEADERBOARD_JOB *job = new LEADERBOARD_JOB();
    job->kind = LEADERBOARD_JOB_FETCH;
    job->serial = leaderboard_serial;
    job->mode = game_mode;
    snprintf(job->server, sizeof job->server, "%s", server);
    leaderboard_worker_post(job);
    delete job;
}

void leaderboard_submit_score(int mode, int points)
{
    if (mode < 0 || mode >= NARGOL_GAME_MODES)
        return;
    if (!leaderboard_encode_score(points, nullptr)) {
        fprintf(stderr, "the-nargol: a score of %d cannot go on the leaderboards (at most %u); "
                        "it was not sent\n",
                points, LEADERBOARD_MAX_SCORE);
        return;
    }
    const char *server = leaderboard_server_setting();
    if (!leaderboard_server_usable(server))
        return;
    SCORE_QUEUE_ENTRY *entry = new SCORE_QUEUE_ENTRY();
    snprintf(entry->server, sizeof entry->server, "%s", server);
    entry->mode = mode;
    entry->points = points;
    snprintf(entry->name, sizeof entry->name, "%s", network_id);
    /* The recording goes with the score when the player shares it and the
     * game really ended: a game quit from the pause menu would only be
     * judged as not ended, so its score goes alone, as a played-back game
     * does not go at all (game_exit). */
    const uint8_t *run = nullptr;
    size_t run_size = 0;
    bool ended = sim.end == SIM_END_GAME_OVER || sim.end == SIM_END_ENDING;
    if (!share_recordings || !ended || !replay_last_run(&run, &run_size)) {
        run = nullptr;
        run_size = 0;
    }
    /* On disk before the first byte is sent: a crash, a kill or a failed
     * send all leave the score, and its recording, for the next start. */
    char path[SCORE_QUEUE_PATH_SIZE];
    bool kept = score_queue_path(path, sizeof path) &&
                score_queue_add_run(path, entry, run, run_size);
    if (!kept) {
        fprintf(stderr, "the-nargol: the score could not be written to the data folder; it is "
                        "sent once, without a copy to send again\n");
        snprintf(entry->id, sizeof entry->id, "unsaved");
    }
    leaderboard_post_send(true, kept ? nullptr : entry);
    delete entry;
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

/* Puts a fetch's reply in place when the screen still waits for it. */
static void leaderboard_take_board(LEADERBOARD_REPLY *reply)
{
    if (reply->serial == 0 || reply->serial != leaderboard_waiting_for) {
        kanet_destroy_leaderboard(reply->board);
        return;
    }
    leaderboard_waiting_for = 0;
    kanet_destroy_leaderboard(leaderboard);
    leaderboard = reply->board;
    reply->board = nullptr;
    if (leaderboard) {
        leaderboard_status = LEADERBOARD_SHOWN;
        leaderboard_problem[0] = '\0';
        if (leaderboard_own_score >= 0) {
            leaderboard_own_row = leaderboard_find_own_row(leaderboard_own_score);
            leaderboard_own_score = -1;
        }
        return;
    }
    leaderboard_status = LEADERBOARD_FAILED;
    const KANET_RESULT *r = &reply->result;
    if (r->http_status == 503) {
        snprintf(leaderboard_problem, sizeof leaderboard_problem, "%s", LEADERBOARD_BUSY);
    } else if (r->outcome == KANET_REFUSED) {
        char why[128];
        leaderboard_printable(why, sizeof why, r->message[0] ? r->message : "no reason given");
        snprintf(leaderboard_problem, sizeof leaderboard_problem,
                 "The leaderboard refused the request (%s)", why);
    } else {
        snprintf(leaderboard_problem, sizeof leaderboard_problem, "%s", LEADERBOARD_UNREACHABLE);
    }
}

void leaderboard_poll(void)
{
    LEADERBOARD_REPLY reply;
    while (leaderboard_worker_take(&reply)) {
        if (reply.kind == LEADERBOARD_JOB_FETCH) {
            leaderboard_take_board(&reply);
            continue;
        }
        if (reply.notice[0])
            title_notice(reply.notice);
        if (reply.run_id > 0)
            leaderboard_own_run = reply.run_id;
        if (reply.kept > 0 && !leaderboard_retry_due) {
            leaderboard_retry_due = true;
            leaderboard_retry_at = std::chrono::steady_clock::now() +
                                   std::chrono::seconds(LEADERBOARD_RETRY_SECONDS);
        }
    }
    if (leaderboard_retry_due && std::chrono::steady_clock::now() >= leaderboard_retry_at) {
        leaderboard_retry_due = false;
        if (upload_scores && leaderboard_server_usable(leaderboard_server_setting()))
            leaderboard_post_send(false, nullptr);
    }
}

bool leaderboard_open(int mode, int own_score)
{
    if (mode < 0 || mode >= NARGOL_GAME_MODES)
        return false;
    if (!leaderboard_server_usable(leaderboard_server_setting()))
        return false;
    game_mode = mode;
    leaderboard_mode = mode;
    leaderboard_own_row = -1;
    leaderboard_own_score = own_score;
    download_leaderboard();
    shell_state = STATE_LEADERBOARD;
    return true;
}

void leaderboard_close(void)
{
    if (leaderboard_status != LEADERBOARD_WAITING)
        return;
    /* The player gives up waiting: the fetch is abandoned, and the worker
     * is free for whatever comes next. */
    leaderboard_waiting_for = 0;
    leaderboard_worker_want(0);
    leaderboard_status = LEADERBOARD_FAILED;
    snprintf(leaderboard_problem, sizeof leaderboard_problem, "%s", LEADERBOARD_UNREACHABLE);
}

void leaderboard_finish(void)
{
    leaderboard_worker_stop(LEADERBOARD_WORKER_QUIT_MS);
    kanet_destroy_leaderboard(leaderboard);
    leaderboard = nullptr;
    leaderboard_waiting_for = 0;
    leaderboard_status = LEADERBOARD_FAILED;
    leaderboard_retry_due = false;
}

/* ------------------------------------------------------------------------
 * The screen
 * ---------------------------------------------------------------------- */

void leaderboard_logic(void)
{
    shell_state_ticks++;
    title_bg_logic();
    leaderboard_poll();
    if (kaf_key[ALLEGRO_KEY_ESCAPE] || kaf_key[ALLEGRO_KEY_BACK]) {
        kaf_key[ALLEGRO_KEY_ESCAPE] = false;
        kaf_key[ALLEGRO_KEY_BACK] = false;
        leaderboard_close();
        shell_state = STATE_TITLE;
        select_menu(MENU_MAIN);
    }
    title_process_menu(menu[MENU_LEADERBOARD]);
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
        size_t n = shell_utf8_length(static_cast<unsigned char>(name[i]));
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

/* Text with the screen's shadow, centred on x 320, wrapped to 560 pixels. */
static void leaderboard_centred(ALLEGRO_FONT *text_font, float y, const char *text)
{
    al_draw_multiline_text(text_font, al_map_rgba_f(0, 0, 0, 0.5f), 322, y + 2, 560, 0,
                           ALLEGRO_ALIGN_CENTRE, text);
    al_draw_multiline_text(text_font, al_map_rgba_f(1, 1, 1, 1), 320, y, 560, 0,
                           ALLEGRO_ALIGN_CENTRE, text);
}

/* In place of the rows: a turning ring of dots and "Connecting..." while
 * the fetch runs, or why there is no board. */
static void leaderboard_render_status(ALLEGRO_FONT *text_font)
{
    float height = static_cast<float>(al_get_font_line_height(text_font));
    if (leaderboard_status == LEADERBOARD_WAITING) {
        /* Eight dots on a circle; the bright one goes round once in about
         * two thirds of a second, so a frozen picture is easy to tell. */
        const float cx = 320, cy = 200, radius = 18;
        int lit = (shell_state_ticks / 5) % 8;
        /* Held bitmap drawing is only flushed later: the background would
         * cover the dots. */
        bool held = al_is_bitmap_drawing_held();
        if (held)
            al_hold_bitmap_drawing(false);
        for (int i = 0; i < 8; i++) {
            float angle = static_cast<float>(i) * 0.25f * static_cast<float>(M_PI);
            float x = cx + radius * std::cos(angle), y = cy + radius * std::sin(angle);
            int behind = (lit - i + 8) % 8;
            float a = behind == 0 ? 1.0f : 0.65f - 0.08f * static_cast<float>(behind);
            al_draw_filled_circle(x + 1, y + 2, 4, al_map_rgba_f(0, 0, 0, 0.5f));
            al_draw_filled_circle(x, y, 4, al_map_rgba_f(a, a, a, 1));
        }
        if (held)
            al_hold_bitmap_drawing(true);
        leaderboard_centred(text_font, cy + radius + 16, LEADERBOARD_CONNECTING);
        return;
    }
    if (leaderboard_status == LEADERBOARD_FAILED) {
        const char *text = leaderboard_problem[0] ? leaderboard_problem : LEADERBOARD_UNREACHABLE;
        leaderboard_centred(text_font, 200 - height / 2, text);
    }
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
                bool own = leaderboard_mode == game_mode && leaderboard_own_row == i;
                float lift = own ? 2.0f : 0.0f;
                ALLEGRO_COLOR color = own && shell_state_ticks % 4 < 2 ? yellow : white;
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
    if (text_font && !leaderboard)
        leaderboard_render_status(text_font);
    kaf_render_gui(menu[MENU_LEADERBOARD]);
    render_mouse();
}
