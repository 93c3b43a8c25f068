/*
 * leaderboard_screen.h -- the leaderboard screen, fetching the boards and
 * uploading scores, the leaderboard's address and the score encoding.
 *
 * The boards live on a leaderboard service reached over HTTP through the
 * kanet client. Its base address is the setting "Network"/"Server": the
 * word "local" (the default) for the player's own board on this machine,
 * or an http or https address of a shared service ("http://host",
 * "https://host:port"; nothing after the port but one optional "/").
 *
 * Every request runs on the leaderboard worker (score_queue.h): opening a
 * board shows the screen at once with a spinner until the rows arrive, and
 * a finished game's score is kept on disk until the service has stored it.
 *
 * Scores travel in an encoded form, points * LEADERBOARD_SCORE_SCALE +
 * LEADERBOARD_SCORE_OFFSET, which every operator of a board must know to
 * read it. Encoded scores stay below 2^31: a score too large to encode is
 * never sent (nothing wraps).
 */
#pragma once

#include "kaf/kaf.h"
#include "kanet/kanet.h"
#include "game/score_queue.h"

/* ------------------------------------------------------------------------
 * leaderboard_screen.cpp
 * ---------------------------------------------------------------------- */

#define LEADERBOARD_SCORE_SCALE 3u      /* M of the encoding */
#define LEADERBOARD_SCORE_OFFSET 17u    /* A of the encoding */
/* The largest score that can be encoded below 2^31. */
#define LEADERBOARD_MAX_SCORE ((0x7fffffffu - LEADERBOARD_SCORE_OFFSET) / LEADERBOARD_SCORE_SCALE)

#define LEADERBOARD_GAME "nargol"
#define LEADERBOARD_VERSION "1.1"
#define LEADERBOARD_OPTION "0"
#define LEADERBOARD_ROWS 10
#define LEADERBOARD_QUERY_PATH "/kanet2/leaderboards/query.php"
#define LEADERBOARD_INSERT_PATH "/kanet2/leaderboards/insert.php"
#define LEADERBOARD_RUNS_PATH "/api/runs"  /* scores with their recordings */
#define LEADERBOARD_LOCAL "local"        /* "Network"/"Server" for the player's own board */
#define LEADERBOARD_ADDRESS_SIZE 512     /* base addresses longer than this are refused */
#define LEADERBOARD_CONNECTING "Connecting..." /* shown while a request runs */
#define LEADERBOARD_UNREACHABLE "Could not reach the leaderboard"
#define LEADERBOARD_BUSY "The leaderboard is busy: try again in a moment"
#define LEADERBOARD_RETRY_SECONDS 120  /* kept scores are tried again this often */
#define LEADERBOARD_PROBLEM_SIZE 256
#define LEADERBOARD_REFRESH_TICKS 60   /* a run awaiting its verdict: the board is asked again
                                          this often (once a second) */
#define LEADERBOARD_PROGRESS_TICKS 30  /* a recording that takes longer than this to come
                                          shows its progress */
/* Where the ten rows stand on the 640x480 screen: row i's text line starts
 * at LEADERBOARD_ROW_TOP + i * the medium font's line height, the rank
 * ends at x 160, the score at x 480, and the verified mark or the run's
 * state follows it. The rows' menu entries span LEFT to RIGHT. */
#define LEADERBOARD_ROW_TOP 132
#define LEADERBOARD_ROW_LEFT 110
#define LEADERBOARD_ROW_RIGHT 530
#define LEADERBOARD_ROW_HIT_SIZE 160

enum LEADERBOARD_STATUS {
    LEADERBOARD_SHOWN,   /* `leaderboard` holds the board of game_mode */
    LEADERBOARD_WAITING, /* its fetch runs; `leaderboard` is null */
    LEADERBOARD_FAILED,  /* it could not be fetched; `leaderboard` is null and
                            leaderboard_problem says why */
};

extern KANET_LEADERBOARD *leaderboard; /* last board fetched; null while a fetch runs, when
                                          none was fetched or the last fetch failed. Owned
                                          here: each fetch destroys the previous one */
extern int leaderboard_mode;           /* game mode of the game whose score was last
                                          uploaded (set by the game's end); 0 at start */
extern int leaderboard_status;         /* a LEADERBOARD_STATUS; LEADERBOARD_FAILED at start */
extern char leaderboard_problem[LEADERBOARD_PROBLEM_SIZE]; /* the screen's message when
                                          the fetch failed, else empty */
extern bool share_recordings;          /* setting "Network", "Share Recordings" ("true"/
                                          "false", true when missing): a finished game's
                                          score goes with its recording */
extern int64_t leaderboard_own_run;    /* the service's row id of the player's last run it
                                          took, 0 none yet (or since the last score went
                                          to the queue); the row of that run is the
                                          player's own on the board */
extern char leaderboard_row_hit[LEADERBOARD_ROWS][LEADERBOARD_ROW_HIT_SIZE]; /* blanks as
                                          wide as a row: the text of the rows' menu entries */
extern int leaderboard_row_element[LEADERBOARD_ROWS]; /* each row's entry in the leaderboard
                                          menu, -1 none; selectable only while the row has
                                          a recording to watch */

/* Starts fetching the top LEADERBOARD_ROWS of game_mode on the worker: the
 * old board goes, the screen waits (LEADERBOARD_WAITING) and the mode name
 * of the leaderboard menu is refreshed. Returns at once; leaderboard_poll
 * puts the board in place. A fetch still running for another mode is
 * given up. */
void download_leaderboard(void);
/* Picks up what the worker has finished: a fetched board (or why it
 * failed) for the screen, and messages for the player (title_notice); and
 * tries kept scores again every LEADERBOARD_RETRY_SECONDS. Main thread,
 * once a tick, whatever the state. */
void leaderboard_poll(void);
/* One tick of the screen: background, the worker's replies, Escape or Back
 * to the main menu (giving up a fetch that runs), the leaderboard menu. */
void leaderboard_logic(void);
/* The background and the leaderboard menu, with the ten ranked rows (the
 * player's own flashing), a spinner and "Connecting..." while the fetch
 * runs, or the reason it failed. */
void leaderboard_render(void);
/* Hands one finished game's score for the board of `mode` (0 to 2) under
 * network_id to the score queue: written to the queue file first, then
 * sent by the worker; the game goes on at once. A score that cannot be
 * encoded, or an unusable server setting, sends nothing (one line on
 * standard error). */
void leaderboard_submit_score(int mode, int points);
/* Shows the board of `mode` (game_mode becomes it): STATE_LEADERBOARD at
 * once, waiting for its fetch, with the player's own row of `own_score`
 * marked when own_score >= 0 and it is on the board. False, changing
 * nothing, only when there is no address to use (an unusable
 * "Network"/"Server" value). */
bool leaderboard_open(int mode, int own_score);
/* Leaving the screen: a fetch still running is given up. */
void leaderboard_close(void);
/* Watch: fetches the recording of the board's row `row` on the worker
 * (the screen stays, showing the progress after half a second) and plays
 * it when it comes; a failure is a notice on the board. False, doing
 * nothing, when the row has no run or a recording is already coming. */
bool leaderboard_watch_row(int row);
/* True while a recording asked for by Watch is on its way. */
bool leaderboard_watching_soon(void);
/* The title's demonstration: fetches the best verified run of the local
 * board of `mode`; its arrival (or its absence) goes to
 * title_demo_arrived. False, asking nothing, unless the boards are the
 * player's own and uploads are on. */
bool leaderboard_request_demo(int mode);
/* Gives up a demonstration being fetched. */
void leaderboard_cancel_demo(void);
/* The rows' entries of the leaderboard menu: added (between its arrows
 * and "Done") by the menu's builder, placed over the rows once the menu
 * is centred, and made selectable each tick for the rows that have a
 * recording. The entries' action watches their row. */
void leaderboard_add_row_entries(KAF_GUI *m);
void leaderboard_place_row_entries(KAF_GUI *m);
void leaderboard_update_row_entries(KAF_GUI *m);
int leaderboard_proc_watch(void *data, int index, KAF_GUI *gui);
/* Stops the worker at quit, waiting at most LEADERBOARD_WORKER_QUIT_MS. */
void leaderboard_finish(void);
/* The encoded form of a score; false for a negative score or one above
 * LEADERBOARD_MAX_SCORE. */
bool leaderboard_encode_score(int points, uint32_t *encoded);
/* The score an encoded value stands for; values below the offset (rows not
 * sent by the game) read as 0. */
uint32_t leaderboard_decode_score(int32_t encoded);
/* The boards' base address from "Network"/"Server" ("scheme://host[:port]",
 * the scheme in lower case, no trailing "/"); for "local" the address of
 * the local board's service, started on first use (local_board.h). False
 * when there is none to use: the local service cannot run (reported by
 * local_board_address) or the value is unusable (one line on standard
 * error, once per run). May wait for the local service: not for the main
 * thread. */
bool leaderboard_base_address(char *out, size_t size);
/* The same for a given setting value, without reading the settings or
 * printing anything about the value (the worker's form). */
bool leaderboard_resolve_address(const char *server, char *out, size_t size);
/* At start-up: when uploads are on, starts the local service (for
 * "local") without waiting for it and has the worker send the scores
 * kept from earlier runs. */
void leaderboard_prepare(void);
/* The host name the first-run question names: "localhost" for "local", the
 * host of an http(s) address, otherwise the setting's printable characters. */
void leaderboard_server_host(char *out, size_t size);
/* " name" as a row shows it, shortened with an ellipsis (whole characters
 * dropped from its end) to at most `room` pixels of text_font. */
void leaderboard_fit_name(ALLEGRO_FONT *text_font, const char *name, float room, char *out,
                          size_t size);
/* Checks an http or https address; on success fills scheme ("http" or
 * "https") and host (a name, or an IPv6 literal with its brackets) and port
 * (0 when none is given). Any pointer may be null. */
bool leaderboard_parse_address(const char *text, char *scheme, size_t scheme_size, char *host,
                               size_t host_size, int *port);
