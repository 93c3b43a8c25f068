/*
 * test_game_replay.cpp -- recording and playing back games: a long Eternal
 * game played by a scripted player is recorded and played back, and both
 * runs must pass the same checkpoints (score, lives, level, a checksum of
 * every entity), which are also fixed here so that any change to the rules
 * shows; the recording includes a death on a tick a new demon came into a
 * slot never used before. Recordings that are cut short, too large or
 * malformed are refused with a reason.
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
        {1000, 210, 3, 0, 0x9d9a1e483e69e189ull},
        {2500, 825, 2, 1, 0xb129425f195beb80ull},
        {5000, 6270, 2, 2, 0x10c15e866e1e6494ull},
        {7500, 27340, 2, 3, 0xc800b9a096829073ull},
        {10000, 58560, 1, 5, 0x2b892e751271ff52ull},
    };
    game_srand(31);
    kaf_srand(&gameplay_rng, 31 * 7919);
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
        {1000, 60, 2, 0, 0xb9b4e1518ce3e35dull},
        {2500, 495, 1, 1, 0x2e6a504a45d428eeull},
        {5000, 5695, 1, 2, 0xd4162e1189316c0eull},
    };
    kamikaze = true;
    game_srand(1);
    kaf_srand(&gameplay_rng, 7919);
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

/* ---- refusing bad recordings ---------------------------------------------- */

void put32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back((uint8_t)(v >> (8 * i)));
}

void put_float(std::vector<uint8_t> &out, float f)
{
    uint32_t v;
    memcpy(&v, &f, 4);
    put32(out, v);
}

std::vector<uint8_t> header(uint32_t ticks, uint32_t mode = 2, uint32_t type = 0)
{
    std::vector<uint8_t> out = {'N', 'A', 'R', 'G', 'O', 'L', 'R', 'P'};
    put32(out, 1);
    put32(out, mode);
    put32(out, type);
    put32(out, 1);
    put32(out, 2);
    put_float(out, 0);
    put32(out, 0);
    put_float(out, 0);
    put32(out, 0);
    put32(out, ticks);
    return out;
}

std::vector<uint8_t> with(std::vector<uint8_t> a, const std::vector<uint8_t> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<uint8_t> touch_tick(std::vector<uint8_t> slots, float x)
{
    std::vector<uint8_t> out = {REPLAY_HAS_TOUCH, (uint8_t)slots.size()};
    for (uint8_t s : slots) {
        out.push_back(s);
        put_float(out, x);
        put_float(out, 10);
    }
    out.push_back(0);
    return out;
}

TEST(GameReplayFile, BadRecordingsAreRefusedWithAReason)
{
    std::vector<uint8_t> good = with(header(2), {0, 0, REPLAY_ESCAPE, 5});
    std::vector<uint8_t> wrong_magic = good;
    wrong_magic[0] = 'X';
    std::vector<uint8_t> wrong_version = good;
    wrong_version[8] = 2;
    std::vector<uint8_t> too_large(REPLAY_MAX_BYTES + 1, 0);
    struct {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *reason; /* null: accepted */
    } rows[] = {
        {"good", good, nullptr},
        {"touches", with(header(1), touch_tick({0, 5, 63}, 100)), nullptr},
        {"empty", {}, "truncated"},
        {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 20), "truncated"},
        {"tick cut", std::vector<uint8_t>(good.begin(), good.end() - 1), "truncated"},
        {"more ticks than stored", with(header(3), {0, 0, 0, 0}), "truncated"},
        {"bytes after the end", with(good, {0}), "follow"},
        {"magic", wrong_magic, "not a recording"},
        {"version", wrong_version, "version"},
        {"mode", with(header(0, 3), {}), "mode"},
        {"control type", with(header(0, 2, 6), {}), "control type"},
        {"unknown flag", with(header(1), {128, 0}), "flags"},
        {"resume and quit", with(header(1), {REPLAY_RESUMED | REPLAY_QUIT, 0}), "both"},
        {"no touches", with(header(1), {REPLAY_HAS_TOUCH, 0, 0}), "touch count"},
        {"touch slots out of order", with(header(1), touch_tick({5, 4}, 1)), "out of order"},
        {"touch slot 64", with(header(1), touch_tick({64}, 1)), "out of order"},
        {"not a number", with(header(1), touch_tick({1}, NAN)), "not a number"},
        {"too many ticks", with(header(REPLAY_MAX_TICKS + 1), {}), "too long"},
        {"too large", too_large, "too large"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        REPLAY_HEADER h;
        char error[128] = "";
        bool ok = replay_parse(row.bytes.data(), row.bytes.size(), &h, error, sizeof error);
        EXPECT_EQ(ok, row.reason == nullptr) << error;
        if (row.reason)
            EXPECT_NE(strstr(error, row.reason), nullptr) << error;
    }
}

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
