/*
 * attract.cpp: the built-in recording, recordings/attract.rec, which the
 * title's attract loop plays when the player has no run of their own to
 * show.
 *
 * A whole Story game played by the scripted steering player
 * (tools/bots/steer.h) with the mouse control type, straight on the rules:
 * no framework, no window, no clock. The same rules and the same player
 * give the same game, so the file has the same bytes on every run; a rule
 * changed in sim/ relinks this tool and the build makes the recording
 * again, so it always plays true with the rules it ships with.
 *
 * The first seed tried makes a lively game (the triple shot, the full
 * multiplier, eight levels, a long stretch on the last two lives) of under
 * four minutes that ends by game over. Changed rules play a different game from
 * it; should that one not end by game over within one to four minutes, the
 * seeds after it are tried in turn, so that the recording stays a short
 * game that ends as the title expects.
 */
#include "tools/assets/assets.h"
#include "tools/bots/steer.h"

#include <cstdio>

enum {
    ATTRACT_FIRST_SEED = 24,         /* the game described above */
    ATTRACT_SEEDS = 200,             /* seeds tried before giving up */
    ATTRACT_MIN_TICKS = 60 * 60,     /* one minute */
    ATTRACT_MAX_TICKS = 4 * 60 * 60, /* four minutes */
};

/* Plays one game from `start` into `r` (begun here, finished when the game
 * ended), for at most ATTRACT_MAX_TICKS steps. True when it ended by game
 * over within one to four minutes and the recording holds all of it. */
static bool attract_play(const SIM_START *start, RECORDING *r)
{
    *r = RECORDING();
    recording_begin(r, start, NARGOL_VERSION);
    sim_reset(start);
    /* The pointer starts straight above the ship, which then faces up. */
    SIM_INPUT in = {};
    in.mouse_x = PLAYER_START_X;
    in.mouse_y = PLAYER_START_Y - 96.0f;
    while (sim.end == SIM_END_NONE && sim.ticks < ATTRACT_MAX_TICKS) {
        steer_mouse(&sim, &in);
        sim_step(&in);
        if (!recording_add_tick(r, &in))
            return false;
    }
    if (sim.end != SIM_END_GAME_OVER || sim.ticks < ATTRACT_MIN_TICKS)
        return false;
    recording_finish(r);
    return true;
}

bool attract_make(const char *data_dir, const char *review_dir)
{
    char path[4096];
    if (!asset_join(path, sizeof path, data_dir, "recordings/attract.rec")) {
        std::fprintf(stderr, "nargol-assets: the recording's path is too long\n");
        return false;
    }
    RECORDING r;
    SIM_START start = {GAME_MODE_STORY, CONTROLLER_TYPE_MOUSE, 0, 0};
    bool found = false;
    for (uint32_t seed = ATTRACT_FIRST_SEED; seed < ATTRACT_FIRST_SEED + ATTRACT_SEEDS && !found;
         seed++) {
        start.rand_seed = seed;
        start.rng_seed = seed * 7919u;
        found = attract_play(&start, &r);
    }
    if (!found) {
        std::fprintf(stderr,
                     "nargol-assets: no seed from %d to %d gives a Story game that ends by game "
                     "over within one to four minutes\n",
                     ATTRACT_FIRST_SEED, ATTRACT_FIRST_SEED + ATTRACT_SEEDS - 1);
        return false;
    }
    if (!asset_write_file(path, r.bytes.data(), r.bytes.size()))
        return false;

    /* What the recording holds, for whoever reviews the data. */
    char summary[512];
    int n = std::snprintf(summary, sizeof summary,
                          "recordings/attract.rec: Story, mouse, seed %u, %d ticks (%d:%02d), "
                          "score %d, level %d, weapon %d, best multiplier %d, game over\n",
                          start.rand_seed, sim.ticks, sim.ticks / 3600, sim.ticks / 60 % 60,
                          sim.score, sim.current_level + 1, sim.weapon, sim.best_multiplier);
    char review[4096];
    return n > 0 && n < (int)sizeof summary &&
           asset_join(review, sizeof review, review_dir, "attract.txt") &&
           asset_write_file(review, summary, (size_t)n);
}
