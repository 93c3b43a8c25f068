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
 * Scores travel in an encoded form, points * LEADERBOARD_SCORE_SCALE +
 * LEADERBOARD_SCORE_OFFSET, which every operator of a board must know to
 * read it. Encoded scores stay below 2^31: a score too large to encode is
 * never sent (nothing wraps).
 */
#pragma once

#include "kaf/kaf.h"
#include "kanet/kanet.h"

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
#define LEADERBOARD_LOCAL "local"        /* "Network"/"Server" for the player's own board */
#define LEADERBOARD_ADDRESS_SIZE 512     /* base addresses longer than this are refused */
#define LEADERBOARD_CONNECTING "Connecting..." /* shown while a request blocks */

extern KANET_LEADERBOARD *leaderboard; /* last board fetched; null when none was fetched
                                          or the last fetch failed. Owned here: each
                                          fetch destroys the previous one */
extern int leaderboard_mode;           /* game mode of the game whose score was last
                                          uploaded (set by the game's end); 0 at start */

/* Fetches the top LEADERBOARD_ROWS of game_mode into `leaderboard` (null on
 * any failure), refreshes the mode name of the leaderboard menu. Stops the
 * tick timer while it waits and starts it again after. */
void download_leaderboard(void);
/* One tick of the screen: background, Escape or Back to the main menu, the
 * leaderboard menu. */
void leaderboard_logic(void);
/* The background, ten ranked rows (the player's own flashing) and the menu. */
void leaderboard_render(void);
/* Uploads `points` for game mode `mode` (0 to 2) under network_id, encoded;
 * false when it could not be sent (no usable address, a score that cannot
 * be encoded, no answer). A running tick timer is stopped while it waits. */
bool leaderboard_upload_score(int mode, int points);
/* Hands one finished game's score for the board of `mode` to the client
 * to send; the game goes on at once. */
void leaderboard_submit_score(int mode, int points);
/* Shows the board of `mode` (game_mode becomes it): STATE_LEADERBOARD, the
 * player's own row of `own_score` marked when own_score >= 0. False when
 * the board cannot be shown; the caller then stays where it is. */
bool leaderboard_open(int mode, int own_score);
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
 * error, once per run). */
bool leaderboard_base_address(char *out, size_t size);
/* At start-up: when the boards are the player's own ("local") and uploads
 * are on, starts the local service without waiting for it. */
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
