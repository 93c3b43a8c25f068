/*
 * leaderboard_screen.cpp -- the leaderboard screen and score upload.
 * (Skeleton.)
 */
#include "game/nargol.h"

#include <cstdio>

KANET_LEADERBOARD *leaderboard = nullptr;
int leaderboard_mode = 0;

void download_leaderboard(void) {}
void leaderboard_logic(void) {}
void leaderboard_render(void) {}
bool leaderboard_upload_score(int mode, int points) { return false; }
bool leaderboard_encode_score(int points, uint32_t *encoded) { return false; }
bool leaderboard_base_address(char *out, size_t size) { return false; }
void leaderboard_server_host(char *out, size_t size) { snprintf(out, size, "localhost"); }
