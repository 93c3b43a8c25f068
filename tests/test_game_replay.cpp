/*
 * test_game_replay.cpp -- recording and playing back games: a long Eternal
 * game played by a scripted player is recorded and played back, and both
 * runs must pass the same checkpoints (score, lives, level, a checksum of
 * every entity), which are also fixed here so that any change to the rules
 * shows; the recording includes a death on a tick a new demon came into a
 * slot never used before. The command line refuses what it cannot use.
 */
#include "support/game_fixture.h"
#include "support/kaf_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Checkpoint {
    int tick;
    int score, lives, level;
    uint64_t checksum;
    bool operator==(const Checkpoint &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Checkpoint &c)
{
    return out << "{" << c.tick << ", " << c.score << ", " << c.lives << ", " << c.level << ", 0x"
               << std::hex << c.checksum << std::dec << "ull}";
}

const int checkpoint_ticks[] = {1000, 2500, 5000, 7500, 10000};

int sign(float v, float dead)
{
    return v < -dead ? -1 : v > dead ? 1 : 0;
}

/* Whether an announced demon comes in on the coming tick. */
bool demon_spawns_next_tick(void)
{
    for (const ENEMY_WARNING &w : sim.enemy_warning) {
        if (w.active && w.time == 1 && w.type == ENEMY_DEMON)
            return true;
    }
    return false;
}

/* The scripted player. On its first life it lets the nearest demon catch
 * it, without shooting, on a tick a new demon comes into a slot never used
 * before (the case where the new demon is never steered); after that it
 * aims at the nearest enemy with the mouse, the button held, and runs from
 * the closest threat, or back to the middle. */
bool kamikaze = false; /* the first life ends on a spawn tick (above) */
void scripted_input(int used_slots)
{
    float px = sim.player.x + 16, py = sim.player.y + 16;
    float best = 1e9f, ex = 320, ey = 240;
    int nearest = -1;
    for (int i = 0; i < ENEMIES; i++) {
        if (!sim.enemy[i].active)
            continue;
        float d = std::hypot(sim.enemy[i].x + 16 - px, sim.enemy[i].y + 16 - py);
        if (d < best) {
            best = d;
            ex = sim.enemy[i].x + 16;
            ey = sim.enemy[i].y + 16;
            nearest = i;
        }
    }
    if (kamikaze && sim.lives == 3 && nearest >= 0) {
        kaf_mouse_button[0] = false;
        int free_slot = 0;
        while (free_slot < ENEMIES && sim.enemy[free_slot].active)
            free_slot++;
        bool fresh = free_slot >= used_slots;
        float dx = ex - px, dy = ey - py;
        float gap = std::max(std::fabs(dx), std::fabs(dy));
        if (fresh && demon_spawns_next_tick() && gap <= 19.5f)
            game_fixture_hold_direction(sign(dx, 2), sign(dy, 2)); /* step in */
        else if (gap - 2.5f < 16)
            /* keep just out of reach */
            game_fixture_hold_direction(-sign(dx, 2), -sign(dy, 2));
        else if (gap > 30)
            game_fixture_hold_direction(sign(dx, 2), sign(dy, 2));
        else
            game_fixture_hold_direction(0, 0);
        return;
    }
    kaf_mouse_x = ex;
    kaf_mouse_y = ey;
    kaf_mouse_button[0] = best < 1e9f;
    /* Run from the closest threat, shots included. */
    float threat = best, rx = ex, ry = ey;
    for (int i = 0; i < ENEMY_SHOTS; i++) {
        if (!sim.enemy_shot[i].active)
            continue;
        float d = std::hypot(sim.enemy_shot[i].x + 8 - px, sim.enemy_shot[i].y + 8 - py);
        if (d < threat) {
            threat = d;
            rx = sim.enemy_shot[i].x + 8;
            ry = sim.enemy_shot[i].y + 8;
        }
    }
    float tx = 320, ty = 240;
    if (threat < 120) {
        tx = px - (rx - px) * 4;
        ty = py - (ry - py) * 4;
    }
    game_fixture_hold_direction(sign(tx - px, 6), sign(ty - py, 6));
}

/* Plays (or plays back) up to `ticks` ticks, noting the checkpoints and
 * whether a death came on a tick a demon entered a slot never used before. */
std::vector<Checkpoint> play(int ticks, bool scripted, bool *spawn_tick_death)
{
    std::vector<Checkpoint> seen;
    int used = 0; /* slots below this have been used */
    for (int t = 1; t <= ticks && shell_state == STATE_GAME; t++) {
        if (scripted)
            scripted_input(used);
        int before = sim.game_state;
        int high_water = used;
        game_logic();
        for (int i = 0; i < ENEMIES; i++) {
            if (sim.enemy[i].active && i + 1 > used)
                used = i + 1;
        }
        if (spawn_tick_death && before == GAME_STATE_PLAYING && sim.game_state != GAME_STATE_PLAYING &&
            !sim.player.active) {
            /* A slot at or above the high-water mark that is active now
             * was filled on this very tick. */
            for (int i = high_water; i < ENEMIES; i++)
                *spawn_tick_death |= sim.enemy[i].active && i > 0;
        }
        for (int c : checkpoint_ticks) {
            if (t == c)
                seen.push_back({t, sim.score, sim.lives, sim.current_level, game_fixture_checksum()});
        }
    }
    return seen;
}

class GameReplay : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(game_fixture_start(false, 1, 12345));
        controller_type = CONTROLLER_TYPE_MOUSE;
    }
    void TearDown() override
    {
        replay_stop();
        game_fixture_stop();
    }
};

/* Records a game of `mode` with the scripted player, plays it back from
 * other seeds, control type and mode, and returns both runs' checkpoints. */
void record_and_play_back(int mode, int ticks, std::vector<Checkpoint> *recorded,
                          std::vector<Checkpoint> *played, bool *spawn_tick_death)
{
    /* The fixture works in the build folder, which tests running at the
     * same time share: the recording goes in this process's own HOME. */
    const std::string file = std::string(getenv("HOME")) + "/game.rec";
    ASSERT_TRUE(replay_record_to(file.c_str()));
    ASSERT_EQ(game_init(mode), 1);
    ASSERT_EQ(replay_mode, REPLAY_RECORDING);
    *recorded = play(ticks, true, spawn_tick_death);
    int end_tick = shell_state == STATE_GAME ? -1 : 0;
    uint64_t end = game_fixture_checksum();
    replay_stop();
    if (shell_state == STATE_GAME)
        game_exit();

    game_srand(99);
    kaf_srand(&gameplay_rng, 99);
    controller_type = CONTROLLER_TYPE_NORMAL;
    char error[128] = "";
    ASSERT_TRUE(replay_play_from(file.c_str(), error, sizeof error)) << error;
    ASSERT_EQ(game_init(mode == GAME_MODE_STORY ? GAME_MODE_ETERNAL : GAME_MODE_STORY), 1);
    EXPECT_EQ(game_mode, mode);
    EXPECT_EQ(replay_mode, REPLAY_PLAYING);
    kaf_mouse_button[0] = false;
    game_fixture_hold({});
    *played = play(ticks, false, nullptr);
    if (end_tick == 0) {
        EXPECT_NE(shell_state, STATE_GAME); /* the game ended on the same tick */
        EXPECT_EQ(game_fixture_checksum(), end);
    }
}

TEST_F(GameReplay, ALongEternalGamePlaysBackTickForTick)
{
    const Checkpoint expected[] = {
        {1000, 285, 3, 0, 0xeae116af9c53e2e4ull},
        {2500, 1210, 3, 1, 0x4a6257d60bfb234eull},
        {5000, 12575, 3, 2, 0x83588738d0d62924ull},
        {7500, 21660, 1, 3, 0xaac65b7ccebe4e14ull},
        {10000, 36115, 1, 5, 0x8e41499eb45a601bull},
    };
    game_srand(4);
    kaf_srand(&gameplay_rng, 4 * 7919);
    std::vector<Checkpoint> recorded, played;
    record_and_play_back(GAME_MODE_ETERNAL, 10000, &recorded, &played, nullptr);
    ASSERT_EQ(recorded.size(), 5u) << "the scripted player did not last 10000 ticks";
    for (size_t i = 0; i < recorded.size(); i++)
        EXPECT_EQ(recorded[i], expected[i]);
    EXPECT_EQ(played, recorded);
}

/* The first life ends on a tick a new demon came into a slot never used
 * before; the respawn comes and the game plays back the same to its end. */
TEST_F(GameReplay, ADeathOnASpawnTickPlaysBackToTheGamesEnd)
{
    const Checkpoint expected[] = {
        {1000, 50, 2, 0, 0xe69b07be7b7825fbull},
        {2500, 805, 2, 1, 0x6d554717c0fc10f4ull},
        {5000, 5025, 1, 2, 0xd95b121744c79024ull},
    };
    kamikaze = true;
    game_srand(2);
    kaf_srand(&gameplay_rng, 2 * 7919);
    std::vector<Checkpoint> recorded, played;
    bool spawn_tick_death = false;
    record_and_play_back(GAME_MODE_ETERNAL, 10000, &recorded, &played, &spawn_tick_death);
    EXPECT_TRUE(spawn_tick_death);
    ASSERT_EQ(recorded.size(), 3u);
    for (size_t i = 0; i < recorded.size(); i++)
        EXPECT_EQ(recorded[i], expected[i]);
    EXPECT_EQ(played, recorded);
}

/* A pause and a quit through the pause menu come back the same. */
TEST_F(GameReplay, PauseAndQuitArePlayedBack)
{
    const std::string file = std::string(getenv("HOME")) + "/quit.rec";
    ASSERT_TRUE(replay_record_to(file.c_str()));
    ASSERT_EQ(game_init(GAME_MODE_STORY), 1);
    play(300, true, nullptr);
    kaf_key[ALLEGRO_KEY_ESCAPE] = true;
    game_logic();
    ASSERT_EQ(sim.game_state, GAME_STATE_PAUSED);
    game_fixture_ticks(5);
    kaf_key[ALLEGRO_KEY_ESCAPE] = true; /* resume */
    game_logic();
    play(200, true, nullptr);
    kaf_key[ALLEGRO_KEY_ESCAPE] = true;
    game_logic();
    game_logic();
    uint64_t end = game_fixture_checksum();
    /* A tick on which the pause menu's "Quit" ends the game. */
    menu_proc_pause_quit(nullptr, 0, nullptr);
    game_logic();
    ASSERT_NE(shell_state, STATE_GAME);
    int end_score = sim.score;

    char error[128] = "";
    ASSERT_TRUE(replay_play_from(file.c_str(), error, sizeof error)) << error;
    ASSERT_EQ(game_init(GAME_MODE_ETERNAL), 1);
    kaf_mouse_button[0] = false;
    game_fixture_hold({});
    int ticks = 0;
    uint64_t before_quit = 0;
    while (shell_state == STATE_GAME && ticks < 1000) {
        if (ticks == 509)
            before_quit = game_fixture_checksum();
        game_logic();
        ticks++;
    }
    EXPECT_EQ(ticks, 300 + 1 + 5 + 1 + 200 + 2 + 1);
    EXPECT_NE(shell_state, STATE_GAME);
    EXPECT_EQ(sim.score, end_score);
    EXPECT_EQ(before_quit, end);
}

/* ---- the command line ---------------------------------------------------- */

TEST(GameReplayFile, TheCommandLineRefusesWhatItCannotUse)
{
    ASSERT_TRUE(kaf_test_write_file("bad.rec", {'N', 'A'}));
    struct {
        std::vector<const char *> args;
        bool ok;
        const char *message;
    } rows[] = {
        {{"the-nargol", "-x", "other"}, true, ""},
        {{"the-nargol", "--replay"}, false, "--replay needs a file name"},
        {{"the-nargol", "--record", "a.rec", "--replay", "b.rec"}, false, "cannot be used together"},
        {{"the-nargol", "--replay", "missing.rec"}, false, "cannot play back missing.rec: cannot open it"},
        {{"the-nargol", "--replay", "bad.rec"}, false, "cannot play back bad.rec: the recording is truncated"},
        {{"the-nargol", "--record", "no/such/dir/a.rec"}, false, "cannot create the recording"},
        {{"the-nargol", "--record", "new.rec"}, true, ""},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.args[1]);
        std::vector<char *> argv;
        for (const char *a : row.args)
            argv.push_back(const_cast<char *>(a));
        ::testing::internal::CaptureStderr();
        bool ok = replay_process_arguments((int)argv.size(), argv.data());
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, row.ok);
        EXPECT_NE(err.find(row.message), std::string::npos) << err;
        EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 1);
    }
}

} // namespace
