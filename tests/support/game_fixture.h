/*
 * game_fixture.h -- helpers for the gameplay tests: starting the framework
 * where the game's data is, a keyboard controller like the game's default
 * one, seeded generators, scripted ticks, and a checksum of every entity.
 */
#pragma once

#include "game/nargol.h"

#include <cstdint>
#include <functional>
#include <initializer_list>

/* Starts the framework in the build's folder (data/ beside it) with
 * keyboard, mouse and sound; with a display when `display` is set. Makes
 * `player_controller` with the keys below, control type normal, and seeds both
 * generators. */
bool game_fixture_start(bool display, uint32_t game_seed = 1, uint32_t rng_seed = 1);
/* Frees what a game left loaded and stops the music (a stream still
 * attached at exit hangs the process). */
void game_fixture_stop(void);

/* Key bound to each control: W S A D move, I K J L fire. */
int game_fixture_key(int control);
/* Holds exactly the listed controls' keys (all others released). */
void game_fixture_hold(std::initializer_list<int> controls);
/* Holds the movement keys for a direction (dx, dy), each -1, 0 or 1, and
 * releases all others. */
void game_fixture_hold_direction(int dx, int dy);
/* Runs game_logic n times. */
void game_fixture_ticks(int n);

/* FNV-1a over the rules' active entities (not their boxes) and the game's
 * numbers: equal checksums mean the same game state. Particles are
 * effects, not rules, and are left out. */
uint64_t game_fixture_checksum(void);

/* Runs the main thread's side of the leaderboard (leaderboard_poll) until
 * done() holds, for at most `seconds`; false when it never did. */
bool game_fixture_poll_until(const std::function<bool()> &done, int seconds = 60);
