/*
 * leaderboard_screen.h -- the leaderboard screen, fetching the boards and
 * uploading scores, the leaderboard's address and the score encoding.
 *
 * (Skeleton: filled in as the module lands.)
 */
#pragma once

#include "kaf/kaf.h"
#include "kanet/kanet.h"

extern KANET_LEADERBOARD *leaderboard; /* last board fetched, null when none or failed */
extern int leaderboard_mode;           /* mode of the game whose score was last uploaded */

void download_leaderboard(void);
void leaderboard_logic(void);
void leaderboard_render(void);
/* Uploads `points` for game mode `mode` under network_id (encoded);
 * false when it could not be sent. */
bool leaderboard_upload_score(int mode, int points);
/* The encoded form of a score, false when it does not fit. */
bool leaderboard_encode_score(int points, uint32_t *encoded);
/* The boards' base address from "Network"/"Server" (default "local", the
 * player's own local board); false, after one line on standard error once
 * per run, when the setting is unusable. */
bool leaderboard_base_address(char *out, size_t size);
/* The host name the first-run question names ("localhost" for "local"). */
void leaderboard_server_host(char *out, size_t size);
