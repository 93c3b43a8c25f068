/*
 * game_fixture.cpp -- helpers for the gameplay tests (see game_fixture.h).
 */
#include "support/game_fixture.h"
#include "support/kaf_test.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <unistd.h>

// Brings the game to a repeatable start, plays it by writing the framework's key states directly,
// and reduces the outcome to one checksum. This table ties the parts together: it is indexed by
// control number, both when game_fixture_start binds the controller and when the hold functions
// press keys, so its order must match the control constants. A test starts the fixture, holds
// keys, runs ticks, compares checksums and finally stops it.
static const int fixture_keys[8] = {ALLEGRO_KEY_W, ALLEGRO_KEY_S, ALLEGRO_KEY_A, ALLEGRO_KEY_D,
                                    ALLEGRO_KEY_I, ALLEGRO_KEY_K, ALLEGRO_KEY_J, ALLEGRO_KEY_L};

int game_fixture_key(int control)
{
    return fixture_keys[control];
}

bool game_fixture_start(bool display, uint32_t game_seed, uint32_t rng_seed)
{
    // Changes the working directory of the whole process, so relative paths used after this
    // resolve from the build's folder.
    if (chdir(NARGOL_BINARY_DIR) != 0)
        return false;
    int flags = KAF_INIT_KEYBOARD | KAF_INIT_MOUSE | KAF_INIT_SOUND;
    if (!display)
        flags |= KAF_NO_DISPLAY;
    if (!kaf_test_start(flags))
        return false;
    player_controller = kaf_create_controller(CONTROLS);
    if (!player_controller)
        return false;
    for (int i = 0; i < CONTROLS; i++) {
        player_controller->binding[i].type = KAF_BINDING_KEY;
        player_controller->binding[i].button = fixture_keys[i];
    }
    controller_type = CONTROLLER_TYPE_NORMAL;
    upload_scores = false;
    game_srand(game_seed);
    kaf_srand(&gameplay_rng, rng_seed);
    return true;
}

void game_fixture_stop(void)
{
    game_free_data();
    kaf_stop_music();
}

void game_fixture_hold(std::initializer_list<int> controls)
{
    // All eight keys are released before the listed ones are pressed, so nothing carries over from
    // an earlier call; an empty list just releases everything.
    for (int i = 0; i < 8; i++)
        kaf_key[fixture_keys[i]] = false;
    for (int c : controls)
        kaf_key[fixture_keys[c]] = true;
}

void game_fixture_hold_direction(int dx, int dy)
{
    game_fixture_hold({});
    // The two axes are handled separately, so (1, -1) holds right and up together and (0, 0)
    // leaves all keys released.
    if (dx < 0)
        kaf_key[game_fixture_key(CONTROL_MOVE_LEFT)] = true;
    if (dx > 0)
        kaf_key[game_fixture_key(CONTROL_MOVE_RIGHT)] = true;
    if (dy < 0)
        kaf_key[game_fixture_key(CONTROL_MOVE_UP)] = true;
    if (dy > 0)
        kaf_key[game_fixture_key(CONTROL_MOVE_DOWN)] = true;
}

void game_fixture_ticks(int n)
{
    for (int i = 0; i < n; i++)
        game_logic();
}

// Carries the hash on from *h, so splitting the data over several calls gives the same result as
// one call, but the order of the bytes matters.
static void mix(uint64_t *h, const void *data, size_t n)
{
    const unsigned char *b = (const unsigned char *)data;
    for (size_t i = 0; i < n; i++) {
        *h ^= b[i];
        *h *= 1099511628211ull;
    }
}

static void mix_entity(uint64_t *h, const ENTITY *e, bool counters = true)
{
    // A free slot adds nothing, so leftovers in it cannot change the checksum.
    if (!e->active)
        return;
    mix(h, &e->type, sizeof e->type);
    // Hashes seven floats in a row starting at x, which relies on the order of the fields in
    // ENTITY. Moving or inserting a field there changes what is covered.
    mix(h, &e->x, sizeof(float) * 7);
    /* Not `tick`: it only picks animation frames, and reused slots keep it
     * from earlier games. */
    if (counters)
        mix(h, &e->counter, sizeof(int32_t) * 2);
}

uint64_t game_fixture_checksum(void)
{
    uint64_t h = 1469598103934665603ull;
    mix_entity(&h, &sim.player);
    /* A demon's counter and value mean nothing and keep what an earlier
     * user of the slot left. */
    for (const ENTITY &e : sim.enemy)
        mix_entity(&h, &e, e.type != ENEMY_DEMON);
    for (const ENTITY &e : sim.player_shot)
        mix_entity(&h, &e);
    for (const ENTITY &e : sim.enemy_shot)
        mix_entity(&h, &e);
    for (const ENTITY &e : sim.powerup)
        mix_entity(&h, &e);
    // Gathered into an array of int so that one call hashes them without struct padding. Adding or
    // reordering entries changes every checksum, including any stored earlier.
    int numbers[] = {sim.score, sim.lives, sim.multiplier, sim.multiplier_tick, sim.weapon, sim.current_level, sim.game_state,
                     sim.state_ticks};
    mix(&h, numbers, sizeof numbers);
    return h;
}

bool game_fixture_poll_until(const std::function<bool()> &done, int seconds)
{
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The condition is tested before the clock, so one that already holds succeeds without a poll.
    // The limit is looked at only between polls, so a slow done or leaderboard_poll can overrun
    // it.
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        leaderboard_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
