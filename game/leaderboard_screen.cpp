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

char leaderboard_row_hit[LEADERBOARD_ROWS][LEADERBOARD_ROW_HIT_SIZE];
int leaderboard_row_element[LEADERBOARD_ROWS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

static uint32_t leaderboard_serial = 0;       /* the last fetch or watch posted */
static uint32_t leaderboard_waiting_for = 0;  /* the fetch the screen shows, 0 none */
static uint32_t leaderboard_refresh_for = 0;  /* a fetch of the board shown, to replace it
                                                 quietly, 0 none */
static int leaderboard_refresh_ticks = 0;     /* ticks since the board was last asked for */
static uint32_t leaderboard_watch_for = 0;    /* the recording being fetched to watch, 0 none */
static int leaderboard_watch_ticks = 0;       /* ticks since it was asked for */
static char leaderboard_watch_name[WATCH_NAME_SIZE] = ""; /* whose run it is */
static uint32_t leaderboard_demo_for = 0;     /* the title's demonstration being fetched */
static int leaderboard_own_points = -1;       /* the score the screen marks as the player's;
                                                 -1 none */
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

/* A new serial for a fetch or a watch (never 0). */
static uint32_t leaderboard_next_serial(void)
{
    leaderboard_serial++;
    if (leaderboard_serial == 0)
        leaderboard_serial = 1;
    return leaderboard_serial;
}

/* Posts a fetch or a watch under a new serial, which the worker is told
 * is the one wanted; the serial. */
static uint32_t leaderboard_post_wanted(int kind, int mode, int64_t run, const char *server)
{
    uint32_t serial = leaderboard_next_serial();
    /* Wanted before posted: the worker skips or gives up any older fetch. */
    leaderboard_worker_want(serial);
    LEADERBOARD_JOB *job = new LEADERBOARD_JOB();
    job->kind = kind;
    job->serial = serial;
    job->mode = mode;
    job->run = run;
    snprintf(job->server, sizeof job->server, "%s", server);
    leaderboard_worker_post(job);
    delete job;
    return serial;
}

/* Posts a fetch of the board of game_mode. */
static uint32_t leaderboard_post_fetch(const char *server)
{
    return leaderboard_post_wanted(LEADERBOARD_JOB_FETCH, game_mode, 0, server);
}

void download_leaderboard(void)
{
    kanet_destroy_leaderboard(leaderboard);
    leaderboard = nullptr;
    leaderboard_problem[0] = '\0';
    leaderboard_refresh_for = 0;
    leaderboard_watch_for = 0;
    leaderboard_own_row = -1;
    menu_fix_leaderboard_text();
    const char *server = leaderboard_server_setting();
    if (game_mode < 0 || game_mode >= NARGOL_GAME_MODES || !leaderboard_server_usable(server)) {
        leaderboard_status = LEADERBOARD_FAILED;
        leaderboard_waiting_for = 0;
        leaderboard_worker_want(0);
        snprintf(leaderboard_problem, sizeof leaderboard_problem, "%s", LEADERBOARD_UNREACHABLE);
        return;
    }
    leaderboard_status = LEADERBOARD_WAITING;
    leaderboard_refresh_ticks = 0;
    leaderboard_waiting_for = leaderboard_post_fetch(server);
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
    /* The row the service names for this score is the player's newest. */
    leaderboard_own_run = 0;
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

/* The row of the board that holds the player's own score, or -1: the row
 * of the run the service named for it when the board says which runs its
 * rows are, else the first row of the player's name with that score. */
static int leaderboard_find_own_row(int own_score)
{
    uint32_t encoded = 0;
    if (!leaderboard || own_score < 0 || !leaderboard_encode_score(own_score, &encoded))
        return -1;
    for (int i = 0; leaderboard_own_run > 0 && i < leaderboard->entries; i++) {
        if (leaderboard->entry[i] && leaderboard->entry[i]->run == leaderboard_own_run)
            return i;
    }
    for (int i = 0; i < leaderboard->entries; i++) {
        const KANET_LEADERBOARD_ENTRY *entry = leaderboard->entry[i];
        if (entry && entry->score >= 0 && static_cast<uint32_t>(entry->score) == encoded &&
            strcmp(entry->name, network_id) == 0)
            return i;
    }
    return -1;
}

/* Puts a fetch's reply in place when the screen still waits for it. A
 * quiet refresh replaces the board shown only when it brought one. */
static void leaderboard_take_board(LEADERBOARD_REPLY *reply)
{
    if (reply->serial != 0 && reply->serial == leaderboard_refresh_for) {
        leaderboard_refresh_for = 0;
        leaderboard_refresh_ticks = 0;
        if (reply->board && leaderboard_status == LEADERBOARD_SHOWN) {
            kanet_destroy_leaderboard(leaderboard);
            leaderboard = reply->board;
            reply->board = nullptr;
            leaderboard_own_row = leaderboard_find_own_row(leaderboard_own_points);
        }
        leaderboard_reply_free(reply);
        return;
    }
    if (reply->serial == 0 || reply->serial != leaderboard_waiting_for) {
        leaderboard_reply_free(reply);
        return;
    }
    leaderboard_waiting_for = 0;
    kanet_destroy_leaderboard(leaderboard);
    leaderboard = reply->board;
    reply->board = nullptr;
    if (leaderboard) {
        leaderboard_status = LEADERBOARD_SHOWN;
        leaderboard_problem[0] = '\0';
        leaderboard_own_row = leaderboard_find_own_row(leaderboard_own_points);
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

/* Why a run's recording could not be had, for the player. */
static void leaderboard_watch_problem(const LEADERBOARD_REPLY *reply, char *out, size_t size)
{
    const KANET_RESULT *r = &reply->result;
    if (r->outcome == KANET_REFUSED && r->http_status == 404) {
        snprintf(out, size, "That run's recording is not on the leaderboard");
    } else if (r->outcome == KANET_REFUSED) {
        char why[128];
        leaderboard_printable(why, sizeof why, r->message[0] ? r->message : "no reason given");
        snprintf(out, size, "The leaderboard would not send that run's recording (%s)", why);
    } else if (r->http_status == 503) {
        snprintf(out, size, "%s", LEADERBOARD_BUSY);
    } else {
        snprintf(out, size, "Could not fetch that run's recording: %s",
                 "the leaderboard could not be reached");
    }
}

/* A recording asked for came back (or not): a run chosen on the board
 * plays; the title's demonstration plays, or the built-in one instead. */
static void leaderboard_take_recording(LEADERBOARD_REPLY *reply)
{
    if (reply->serial != 0 && reply->serial == leaderboard_demo_for) {
        leaderboard_demo_for = 0;
        title_demo_arrived(reply->recording, reply->recording_size, reply->run_name);
        return;
    }
    if (reply->serial == 0 || reply->serial != leaderboard_watch_for)
        return;
    leaderboard_watch_for = 0;
    if (shell_state != STATE_LEADERBOARD)
        return;
    char message[TITLE_NOTICE_SIZE];
    if (!reply->recording) {
        leaderboard_watch_problem(reply, message, sizeof message);
        title_notice(message);
        return;
    }
    char error[128];
    if (!game_watch(WATCH_BOARD, reply->recording, reply->recording_size, leaderboard_watch_name,
                    error, sizeof error)) {
        char why[128];
        leaderboard_printable(why, sizeof why, error);
        snprintf(message, sizeof message, "That run's recording could not be played (%s)", why);
        title_notice(message);
    }
}

bool leaderboard_watch_row(int row)
{
    if (leaderboard_status != LEADERBOARD_SHOWN || !leaderboard || row < 0 ||
        row >= leaderboard->entries || !leaderboard->entry[row] ||
        leaderboard->entry[row]->run <= 0 || leaderboard_watch_for != 0)
        return false;
    const char *server = leaderboard_server_setting();
    if (!leaderboard_server_usable(server))
        return false;
    leaderboard_refresh_for = 0;
    leaderboard_watch_for = leaderboard_post_wanted(LEADERBOARD_JOB_WATCH, game_mode,
                                                    leaderboard->entry[row]->run, server);
    leaderboard_watch_ticks = 0;
    snprintf(leaderboard_watch_name, sizeof leaderboard_watch_name, "%s",
             leaderboard->entry[row]->name);
    return true;
}

bool leaderboard_watching_soon(void)
{
    return leaderboard_watch_for != 0;
}

bool leaderboard_request_demo(int mode)
{
    const char *server = leaderboard_server_setting();
    if (mode < 0 || mode >= NARGOL_GAME_MODES || strcmp(server, LEADERBOARD_LOCAL) != 0 ||
        !upload_scores)
        return false;
    leaderboard_demo_for = leaderboard_post_wanted(LEADERBOARD_JOB_WATCH, mode, 0, server);
    return true;
}

void leaderboard_cancel_demo(void)
{
    if (leaderboard_demo_for == 0)
        return;
    leaderboard_demo_for = 0;
    leaderboard_worker_want(0);
}

void leaderboard_poll(void)
{
    LEADERBOARD_REPLY reply;
    while (leaderboard_worker_take(&reply)) {
        if (reply.kind == LEADERBOARD_JOB_FETCH) {
            leaderboard_take_board(&reply);
            continue;
        }
        if (reply.kind == LEADERBOARD_JOB_WATCH) {
            leaderboard_take_recording(&reply);
            leaderboard_reply_free(&reply);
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
    leaderboard_own_points = own_score;
    download_leaderboard();
    shell_state = STATE_LEADERBOARD;
    return true;
}

void leaderboard_close(void)
{
    if (leaderboard_watch_for != 0 || leaderboard_refresh_for != 0) {
        leaderboard_watch_for = 0;
        leaderboard_refresh_for = 0;
        leaderboard_worker_want(0);
    }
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
    leaderboard_refresh_for = 0;
    leaderboard_watch_for = 0;
    leaderboard_demo_for = 0;
    leaderboard_status = LEADERBOARD_FAILED;
    leaderboard_retry_due = false;
}

/* ------------------------------------------------------------------------
 * The screen
 * ---------------------------------------------------------------------- */

/* The row of the board the player's own run is on while the service has
 * not judged it yet, or -1. */
static int leaderboard_pending_row(void)
{
    int row = leaderboard_own_row;
    if (leaderboard_status != LEADERBOARD_SHOWN || !leaderboard || row < 0 ||
        row >= leaderboard->entries || !leaderboard->entry[row])
        return -1;
    return strcmp(leaderboard->entry[row]->state, "pending") == 0 ? row : -1;
}

void leaderboard_update_row_entries(KAF_GUI *m)
{
    if (!m)
        return;
    for (int i = 0; i < LEADERBOARD_ROWS; i++) {
        int e = leaderboard_row_element[i];
        if (e < 0 || e >= m->elements)
            continue;
        bool watchable = leaderboard_status == LEADERBOARD_SHOWN && leaderboard &&
                         i < leaderboard->entries && leaderboard->entry[i] &&
                         leaderboard->entry[i]->run > 0 && leaderboard_watch_for == 0;
        if (watchable)
            m->element[e].flags &= ~KAF_GUI_STATIC;
        else
            m->element[e].flags |= KAF_GUI_STATIC;
    }
}

void leaderboard_logic(void)
{
    shell_state_ticks++;
    title_bg_logic();
    leaderboard_poll();
    if (shell_state != STATE_LEADERBOARD)
        return; /* a recording arrived and plays */
    if (title_notice_logic())
        return;
    if (kaf_key[ALLEGRO_KEY_ESCAPE] || kaf_key[ALLEGRO_KEY_BACK]) {
        kaf_key[ALLEGRO_KEY_ESCAPE] = false;
        kaf_key[ALLEGRO_KEY_BACK] = false;
        if (leaderboard_watch_for != 0) {
            /* Escape gives up fetching a recording, not the board. */
            leaderboard_watch_for = 0;
            leaderboard_worker_want(0);
            return;
        }
        leaderboard_close();
        shell_state = STATE_TITLE;
        select_menu(MENU_MAIN);
        return;
    }
    if (leaderboard_watch_for != 0)
        leaderboard_watch_ticks++;
    /* The player's fresh run waits for its verdict: the board is asked
     * again once a second, and shows the verdict when it comes. */
    if (leaderboard_pending_row() >= 0 && leaderboard_refresh_for == 0 &&
        leaderboard_watch_for == 0 && ++leaderboard_refresh_ticks >= LEADERBOARD_REFRESH_TICKS) {
        const char *server = leaderboard_server_setting();
        if (leaderboard_server_usable(server))
            leaderboard_refresh_for = leaderboard_post_fetch(server);
    }
    leaderboard_update_row_entries(menu[MENU_LEADERBOARD]);
    title_process_menu(menu[MENU_LEADERBOARD]);
}

int leaderboard_proc_watch(void *data, int index, KAF_GUI *gui)
{
    (void)data;
    (void)gui;
    for (int i = 0; i < LEADERBOARD_ROWS; i++) {
        if (leaderboard_row_element[i] == index)
            leaderboard_watch_row(i);
    }
    return 0;
}

void leaderboard_add_row_entries(KAF_GUI *m)
{
    for (int i = 0; i < LEADERBOARD_ROWS; i++) {
        leaderboard_row_element[i] = -1;
        if (!m || !kaf_add_gui_text_element(m, leaderboard_proc_watch, leaderboard_row_hit[i],
                                            &font[1], 320, 0, kaf_color_white,
                                            KAF_GUI_STATIC | KAF_GUI_CENTRE))
            continue;
        leaderboard_row_element[i] = m->elements - 1;
    }
}

void leaderboard_place_row_entries(KAF_GUI *m)
{
    if (!m || !font[1])
        return;
    int height = al_get_font_line_height(font[1]);
    /* Each row's entry is a line of blanks as wide as the row: the pointer
     * finds it there, and it draws nothing over the row. */
    for (int i = 0; i < LEADERBOARD_ROWS; i++) {
        char *blanks = leaderboard_row_hit[i];
        size_t n = 0;
        blanks[0] = '\0';
        while (n + 1 < LEADERBOARD_ROW_HIT_SIZE &&
               al_get_text_width(font[1], blanks) < LEADERBOARD_ROW_RIGHT - LEADERBOARD_ROW_LEFT) {
            blanks[n++] = ' ';
            blanks[n] = '\0';
        }
        int e = leaderboard_row_element[i];
        if (e >= 0 && e < m->elements) {
            m->element[e].ox = (LEADERBOARD_ROW_LEFT + LEADERBOARD_ROW_RIGHT) / 2 - m->ox;
            m->element[e].oy = LEADERBOARD_ROW_TOP + i * height - m->oy;
        }
    }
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

/* The verified mark: a tick drawn as two strokes, scaled to the row's
 * line height so that it sits inside the row at any font size. */
static void leaderboard_draw_mark(float x, float y, float height, ALLEGRO_COLOR color)
{
    float h = height * 0.5f;
    float top = y + height * 0.24f;
    float thickness = height * 0.1f > 2.0f ? height * 0.1f : 2.0f;
    bool held = al_is_bitmap_drawing_held();
    if (held)
        al_hold_bitmap_drawing(false);
    al_draw_line(x, top + h * 0.55f, x + h * 0.38f, top + h, color, thickness);
    al_draw_line(x + h * 0.38f, top + h, x + h, top, color, thickness);
    if (held)
        al_hold_bitmap_drawing(true);
}

/* One ranked row: rank, name, score, and after the score the verified
 * mark or, on the player's own row, what is being done with the run. */
static void leaderboard_render_row(ALLEGRO_FONT *text_font, int i, float height, float gap)
{
    ALLEGRO_COLOR shadow = al_map_rgba_f(0, 0, 0, 0.5f);
    ALLEGRO_COLOR white = al_map_rgba_f(1, 1, 1, 1);
    ALLEGRO_COLOR yellow = al_map_rgba(255, 255, 0, 255);
    ALLEGRO_COLOR red = al_map_rgba_f(1, 0, 0, 1);
    int rank = i + 1;
    float y = LEADERBOARD_ROW_TOP + i * height;
    const KANET_LEADERBOARD_ENTRY *row = leaderboard->entry[i];
    unsigned long shown = leaderboard_decode_score(row->score);
    char score_text[32];
    snprintf(score_text, sizeof score_text, "%lu", shown);
    /* The name ends a space short of the score column. */
    float room = 480 - al_get_text_width(text_font, score_text) - gap - 160;
    char name[KANET_TEXT_SIZE + 8];
    leaderboard_fit_name(text_font, row->name, room, name, sizeof name);

    KAF_GUI *m = menu[MENU_LEADERBOARD];
    int e = leaderboard_row_element[i];
    bool selected = m && e >= 0 && e == m->hover_element && !(m->element[e].flags & KAF_GUI_STATIC);
    bool own = leaderboard_mode == game_mode && leaderboard_own_row == i;
    float lift = own || selected ? 2.0f : 0.0f;
    ALLEGRO_COLOR color = selected ? red : own && shell_state_ticks % 4 < 2 ? yellow : white;

    al_draw_textf(text_font, shadow, 162, y + 2, ALLEGRO_ALIGN_RIGHT, "%2d.", rank);
    al_draw_textf(text_font, shadow, 162, y + 2, ALLEGRO_ALIGN_LEFT, "%s", name);
    al_draw_textf(text_font, shadow, 482, y + 2, ALLEGRO_ALIGN_RIGHT, "%lu", shown);
    al_draw_textf(text_font, color, 160 - lift, y - lift, ALLEGRO_ALIGN_RIGHT, "%2d.", rank);
    al_draw_textf(text_font, color, 160 - lift, y - lift, ALLEGRO_ALIGN_LEFT, "%s", name);
    al_draw_textf(text_font, color, 480 - lift, y - lift, ALLEGRO_ALIGN_RIGHT, "%lu", shown);

    float after = 480 + gap;
    if (strcmp(row->state, "verified") == 0) {
        leaderboard_draw_mark(after + 1, y + 2, height, shadow);
        leaderboard_draw_mark(after - lift, y - lift, height, al_map_rgba(90, 230, 90, 255));
    } else if (own && row->state[0] && strcmp(row->state, "unverified") != 0) {
        /* The player's own run: "pending" until the service has judged it,
         * then the verdict when it is not a pass. */
        ALLEGRO_FONT *small = font[2] ? font[2] : text_font;
        float dy = (height - al_get_font_line_height(small)) * 0.5f;
        char state[KANET_STATE_SIZE];
        leaderboard_printable(state, sizeof state, row->state);
        al_draw_text(small, shadow, after + 2, y + dy + 2, ALLEGRO_ALIGN_LEFT, state);
        al_draw_text(small, al_map_rgba(200, 200, 200, 255), after, y + dy, ALLEGRO_ALIGN_LEFT,
                     state);
    }
}

/* Over the board while a recording comes: how far it has come, once it
 * takes longer than half a second. */
static void leaderboard_render_progress(ALLEGRO_FONT *text_font)
{
    if (!leaderboard_watching_soon() || leaderboard_watch_ticks < LEADERBOARD_PROGRESS_TICKS)
        return;
    int64_t received = 0, total = 0;
    leaderboard_worker_progress(&received, &total);
    char text[96];
    if (total > 0)
        snprintf(text, sizeof text, "Fetching the recording... %d%%",
                 static_cast<int>(received * 100 / total));
    else
        snprintf(text, sizeof text, "Fetching the recording... %lld KB",
                 static_cast<long long>(received / 1024));
    float height = static_cast<float>(al_get_font_line_height(text_font));
    bool held = al_is_bitmap_drawing_held();
    if (held)
        al_hold_bitmap_drawing(false);
    al_draw_filled_rectangle(120, 220 - height, 520, 220 + height * 1.5f,
                             al_map_rgba_f(0, 0, 0, 0.75f));
    if (held)
        al_hold_bitmap_drawing(true);
    leaderboard_centred(text_font, 220 - height * 0.5f, text);
}

void leaderboard_render(void)
{
    title_bg_render(bitmap[0]);
    ALLEGRO_FONT *text_font = font[1];
    if (text_font && leaderboard) {
        float height = static_cast<float>(al_get_font_line_height(text_font));
        ALLEGRO_COLOR shadow = al_map_rgba_f(0, 0, 0, 0.5f);
        ALLEGRO_COLOR white = al_map_rgba_f(1, 1, 1, 1);
        float gap = static_cast<float>(al_get_text_width(text_font, " "));
        for (int i = 0; i < LEADERBOARD_ROWS; i++) {
            if (i < leaderboard->entries && leaderboard->entry[i]) {
                leaderboard_render_row(text_font, i, height, gap);
            } else {
                float y = LEADERBOARD_ROW_TOP + i * height;
                al_draw_textf(text_font, shadow, 162, y + 2, ALLEGRO_ALIGN_RIGHT, "%2d.", i + 1);
                al_draw_textf(text_font, white, 160, y, ALLEGRO_ALIGN_RIGHT, "%2d.", i + 1);
            }
        }
    }
    if (text_font && !leaderboard)
        leaderboard_render_status(text_font);
    kaf_render_gui(menu[MENU_LEADERBOARD]);
    if (text_font)
        leaderboard_render_progress(text_font);
    title_notice_render();
    render_mouse();
}
