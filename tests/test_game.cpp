/*
 * test_game.cpp -- the game's rules through game_init and game_logic ticks
 * with seeded generators and scripted input: the level clock and Eternal's
 * growth, the player's controls and volleys, spawning and steering, the
 * respawn after a death on a spawn tick, the boss, hits, spirits and the
 * multiplier, pause, dying, game over and the ending flight.
 */
#include "support/game_fixture.h"
#include "support/kaf_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

// Drives the game's global state directly, most of it in sim, and checks it after a counted number
// of ticks. Most tests begin with start_quiet, which switches off spawning and the opening wait,
// so that just the entities a test places take part. From there a test either runs whole ticks
// with game_fixture_ticks or calls one logic function and then game_take_events, which hands on
// what that step produced. Sounds are observed through play counters, usually as the difference
// from a count read beforehand. Tests that loop over several games end one with game_exit before
// they start the next.
class Game : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(game_fixture_start(false));
    }
    void TearDown() override { game_fixture_stop(); }

    /* A game in `mode` where nothing spawns unless a test asks for it. */
    void start_quiet(int mode = GAME_MODE_STORY)
    {
        ASSERT_EQ(game_init(mode), 1);
        ASSERT_EQ(shell_state, STATE_GAME);
        // A game begun with game_init alone does spawn, which GetReadyAtTheStartAndAfterALostLife
        // relies on. Tests that need enemies to arrive set the spawner again after this.
        sim.spawner = SIM_SPAWNER_NONE;
        sim.ready_time = 0; /* no "Get ready": the clocks run from the first tick */
        // The collision box is held apart from x and y, so a position written by hand has to be
        // carried over to it before hits are tested.
        sim_box_move(&sim.player.box, sim.player.x, sim.player.y);
    }
    /* One tick of the player alone, with this tick's input read as
     * game_logic reads it. */
    static void player_tick()
    {
        // The order matters: the input is read first, then copied to sim_input, which the player's
        // controls work from. Enemies, shots and the level clock do not run here, so shots already
        // fired stay where they are.
        replay_read_input();
        sim_input = game_input;
        player_logic();
        replay_end_tick();
        game_take_events();
    }
    /* An enemy of `type` in `slot` at (x, y), not moving. */
    ENTITY *place_enemy(int slot, int type, float x, float y, float speed = 2.0f)
    {
        // The fields angle, value and tick keep what the slot held before; a test that depends on
        // them must set them itself.
        ENTITY *e = &sim.enemy[slot];
        e->type = type;
        e->x = x;
        e->y = y;
        e->vx = e->vy = 0;
        e->speed = speed;
        e->counter = 0;
        e->active = true;
        sim_box_move(&e->box, x, y);
        return e;
    }
    // Uses slot 0 whatever it holds, so a second call replaces the first shot. The box, angle,
    // counter and value are left as they were.
    ENTITY *place_shot(ENTITY *array, float x, float y, float vx, float vy)
    {
        ENTITY *s = &array[0];
        s->x = x;
        s->y = y;
        s->vx = vx;
        s->vy = vy;
        s->active = true;
        return s;
    }
    // Looks at the first n slots, so n must not be larger than the array.
    static int active(const ENTITY *array, int n)
    {
        int count = 0;
        for (int i = 0; i < n; i++)
            count += array[i].active ? 1 : 0;
        return count;
    }
};

/* ---- level clock ------------------------------------------------------ */

TEST_F(Game, EternalGrowsEveryFiveSecondsAndChangesLevelEveryThirty)
{
    start_quiet(GAME_MODE_ETERNAL);
    // Thirty seconds are 1800 ticks at 60 a second: the level must still be 0 after 1799 and
    // change on the next one.
    game_fixture_ticks(1799);
    EXPECT_EQ(sim.current_level, 0);
    game_fixture_ticks(1);
    EXPECT_EQ(sim.level.spawn_rate, 36);
    // Growth comes every 300 ticks, so six times in 1800. Adding 0.015 step by step, up to about
    // 2.09, keeps the rounding close to that of a value that grew the same way.
    float speed = 2.0f;
    for (int i = 0; i < 6; i++)
        speed += 0.015f;
    EXPECT_FLOAT_EQ(sim.level.max_speed, speed);
    EXPECT_EQ(sim.level.archdemon_rate, 2);
    EXPECT_EQ(sim.level.fire_rate, 2);
    EXPECT_EQ(sim.current_level, 1);
    /* The next background fades in from nothing again. */
    EXPECT_EQ(sim.state_ticks % LEVEL_TICKS, 0);
    // After the change the pictures with the numbers of this level and the next are loaded, and
    // that of the level left behind is gone.
    EXPECT_NE(bitmap[1], nullptr);
    EXPECT_NE(bitmap[2], nullptr);
    EXPECT_EQ(bitmap[0], nullptr);
}

/* Each new level shows its banner and plays the level-up sound; the
 * boss's level has no number: with the field clear the orb comes at once,
 * with its own banner. */
TEST_F(Game, StoryLevelsFollowTheTableAndUpgradeTheWeaponTwice)
{
    start_quiet(GAME_MODE_STORY);
    // The sound columns are totals since the start of the test, not counts per level: the twin
    // sound stays at 1 from level 2 on. The weapon changes at levels 2 and 6 only. The last row
    // repeats 9 level-ups because the boss's level plays no such sound.
    struct {
        int level, weapon, twin_sounds, triple_sounds, spawn_rate, level_ups;
        const char *banner, *shot;
    } expected[] = {
        {1, 0, 0, 0, 35, 1, "Level 2", ""},  {2, 1, 1, 0, 40, 2, "Level 3", "Twin Shot!"},
        {3, 1, 1, 0, 45, 3, "Level 4", ""},  {4, 1, 1, 0, 50, 4, "Level 5", ""},
        {5, 1, 1, 0, 55, 5, "Level 6", ""},  {6, 2, 1, 1, 60, 6, "Level 7", "Triple Shot!"},
        {7, 2, 1, 1, 65, 7, "Level 8", ""},  {8, 2, 1, 1, 70, 8, "Level 9", ""},
        {9, 2, 1, 1, 80, 9, "Level 10", ""}, {10, 2, 1, 1, 0, 9, "Dark Power Orb", ""},
    };
    int twin = game_sample_plays[4], triple = game_sample_plays[5], level_up = game_sample_plays[0];
    for (const auto &row : expected) {
        // Moves the clock to one tick before the next multiple of LEVEL_TICKS, so the single tick
        // below crosses it. From 0 this gives LEVEL_TICKS - 1, and from LEVEL_TICKS it gives 2 *
        // LEVEL_TICKS - 1.
        sim.state_ticks = (sim.state_ticks / LEVEL_TICKS + 1) * LEVEL_TICKS - 1;
        // Cleared so that a positive time afterwards proves that this level change put up a
        // banner, not the one before.
        banner_time = 0;
        game_fixture_ticks(1);
        SCOPED_TRACE(row.level);
        EXPECT_EQ(sim.current_level, row.level);
        EXPECT_EQ(sim.weapon, row.weapon);
        EXPECT_EQ(game_sample_plays[4] - twin, row.twin_sounds);
        EXPECT_EQ(game_sample_plays[5] - triple, row.triple_sounds);
        EXPECT_EQ(game_sample_plays[0] - level_up, row.level_ups);
        EXPECT_EQ(sim.level.spawn_rate, row.spawn_rate);
        EXPECT_NE(bitmap[row.level % 11], nullptr);
        EXPECT_GT(banner_time, 0);
        EXPECT_STREQ(banner_text[0], row.banner);
        EXPECT_STREQ(banner_text[1], row.shot);
    }
}

/* The "Get ready" at the start of a game and after a lost life: the
 * player moves, nothing spawns and the level clock waits; then both run. */
TEST_F(Game, GetReadyAtTheStartAndAfterALostLife)
{
    for (bool after_a_death : {false, true}) {
        SCOPED_TRACE(after_a_death ? "after a lost life" : "at the start");
        // Not start_quiet, which would clear the waiting time and the spawner that this test is
        // about.
        ASSERT_EQ(game_init(GAME_MODE_STORY), 1);
        if (after_a_death) {
            // Skips the opening wait, so that the one checked below can only come from the
            // respawn.
            sim.ready_time = 0;
            game_fixture_ticks(5);
            player_lose_life();
            game_take_events();
            int ticks = 0;
            // The limit turns a respawn that never comes into a failed assertion instead of an
            // endless loop.
            while (sim.game_state == GAME_STATE_DYING && ticks < 1000) {
                game_fixture_ticks(1);
                ticks++;
            }
            ASSERT_EQ(sim.game_state, GAME_STATE_PLAYING);
        }
        EXPECT_EQ(sim.ready_time, GET_READY_TICKS);
        const int clock = sim.state_ticks;
        sim.level = {1000, 2.0f, 1000, 0}; /* two enemies a tick once spawning runs */
        game_fixture_hold_direction(-1, 0);
        game_fixture_ticks(GET_READY_TICKS);
        EXPECT_EQ(sim.state_ticks, clock);
        EXPECT_EQ(count_enemies(), 0);
        // A respawned player stands at x 304 and walks 4 pixels a tick, so reaching the edge takes
        // 76 ticks of the wait.
        EXPECT_FLOAT_EQ(sim.player.x, 0.0f); /* walked to the left edge */
        game_fixture_hold({});
        game_fixture_ticks(1);
        EXPECT_EQ(sim.state_ticks, clock + 1);
        // An announced enemy comes in only ENEMY_WARNING_TICKS later, so the two counted after a
        // single tick are still warnings.
        EXPECT_EQ(count_enemies(), 2);
        game_exit();
    }
}

TEST_F(Game, TheBossWaitsForTheLastEnemy)
{
    start_quiet(GAME_MODE_STORY);
    sim.current_level = 10;
    // Setting current_level by hand loads nothing, so the values of level 10 are fetched here. Its
    // spawn rate is 0, which leaves the placed demon as the only enemy.
    game_load_level(&sim.level, 10);
    place_enemy(5, ENEMY_DEMON, 100, -20);
    sim.enemy[5].speed = 0.0f; /* stays on the field */
    // Longer than a whole level, to show that the clock neither brings the boss nor moves on from
    // level 10 while an enemy is left.
    game_fixture_ticks(LEVEL_TICKS + 10);
    EXPECT_EQ(sim.game_state, GAME_STATE_PLAYING);
    EXPECT_EQ(sim.current_level, 10);
    sim.enemy[5].active = false;
    game_fixture_ticks(1);
    EXPECT_EQ(sim.game_state, GAME_STATE_BOSS);
    EXPECT_EQ(sim.enemy[0].type, ENEMY_DARK_ORB);
    EXPECT_EQ(sim.enemy[0].value, ORB_HIT_POINTS);
    // The orb takes slot 0 and its shields the slots after it, so slot 5, emptied a moment ago, is
    // in use again.
    EXPECT_EQ(active(sim.enemy, ENEMIES), 1 + ORB_SHIELDS);
}

/* ---- the player --------------------------------------------------------- */

TEST_F(Game, EveryCombinationOfDirectionKeys)
{
    // A diagonal keeps the full speed of 4: each axis gets 4 divided by the square root of 2.
    const float d = 2.828427f;
    // Can stand for "unchanged" because the real angles in the table run from 0 up to less than 2
    // pi.
    const float keep = -1.0f; /* the facing is not changed */
    // When opposite keys are held, right wins over left and down over up, so all four together go
    // down and right. y grows downwards, which makes down a quarter turn (1.5707964) and up three
    // quarters (4.712389).
    struct {
        bool left, up, right, down;
        float vx, vy, angle;
    } rows[] = {
        {0, 0, 0, 0, 0, 0, keep},
        {0, 0, 1, 0, 4, 0, 0},
        {1, 0, 1, 0, 4, 0, 0},
        {1, 0, 0, 0, -4, 0, 3.1415927f},
        {0, 0, 0, 1, 0, 4, 1.5707964f},
        {0, 1, 0, 1, 0, 4, 1.5707964f},
        {0, 1, 0, 0, 0, -4, 4.712389f},
        {0, 0, 1, 1, d, d, 0.7853982f},
        {1, 0, 1, 1, d, d, 0.7853982f},
        {0, 1, 1, 1, d, d, 0.7853982f},
        {1, 1, 1, 1, d, d, 0.7853982f},
        {1, 0, 0, 1, -d, d, 2.3561945f},
        {1, 1, 0, 1, -d, d, 2.3561945f},
        {0, 1, 1, 0, d, -d, 5.497787f},
        {1, 1, 1, 0, d, -d, 5.497787f},
        {1, 1, 0, 0, -d, -d, 3.9269907f},
    };
    start_quiet();
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << row.left << row.up << row.right << row.down);
        sim.player.x = 304;
        sim.player.y = 224;
        // An angle that no row expects, so a facing left unchanged can be told from one that was
        // set.
        sim.player.angle = 1.0f;
        std::initializer_list<int> none = {};
        // Lets go of the previous row's keys; the ones for this row are then pressed one by one.
        game_fixture_hold(none);
        if (row.left)
            kaf_key[game_fixture_key(CONTROL_MOVE_LEFT)] = true;
        if (row.up)
            kaf_key[game_fixture_key(CONTROL_MOVE_UP)] = true;
        if (row.right)
            kaf_key[game_fixture_key(CONTROL_MOVE_RIGHT)] = true;
        if (row.down)
            kaf_key[game_fixture_key(CONTROL_MOVE_DOWN)] = true;
        player_tick();
        EXPECT_FLOAT_EQ(sim.player.vx, row.vx);
        EXPECT_FLOAT_EQ(sim.player.vy, row.vy);
        EXPECT_FLOAT_EQ(sim.player.angle, row.angle == keep ? 1.0f : row.angle);
        EXPECT_FLOAT_EQ(sim.player.x, 304 + row.vx);
        EXPECT_FALSE(sim.fire);
    }
}

TEST_F(Game, ThePlayerStaysOnScreenAndSlidesAlongEdges)
{
    start_quiet();
    // The player's corner can be anywhere from 0 to 608 across and 0 to 448 down. From x 606 a
    // full step would end at 610 and is held at 608. In the last row the left edge blocks x while
    // y still gets its diagonal share of 2.828427.
    struct {
        float x, y;
        std::initializer_list<int> keys;
        float to_x, to_y;
    } rows[] = {
        {1, 100, {CONTROL_MOVE_LEFT}, 0, 100},
        {606, 100, {CONTROL_MOVE_RIGHT}, 608, 100},
        {100, 2, {CONTROL_MOVE_UP}, 100, 0},
        {100, 447, {CONTROL_MOVE_DOWN}, 100, 448},
        {0, 100, {CONTROL_MOVE_LEFT, CONTROL_MOVE_DOWN}, 0, 100 + 2.828427f},
    };
    for (const auto &row : rows) {
        sim.player.x = row.x;
        sim.player.y = row.y;
        game_fixture_hold(row.keys);
        player_tick();
        EXPECT_FLOAT_EQ(sim.player.x, row.to_x);
        EXPECT_FLOAT_EQ(sim.player.y, row.to_y);
    }
}

TEST_F(Game, HeldFireShootsEverySeventhTickWithTheWeaponsSpread)
{
    start_quiet();
    // The offsets are listed in the order the shots take their slots: the triple volley has its
    // middle shot first.
    struct {
        int weapon;
        std::vector<float> offsets;
    } rows[] = {{0, {0.0f}}, {1, {-0.2f, 0.2f}}, {2, {0.0f, -0.2f, 0.2f}}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.weapon);
        // With all slots free, the first volley fills the array from slot 0, where the angles are
        // checked.
        for (ENTITY &s : sim.player_shot)
            s.active = false;
        sim.weapon = row.weapon;
        sim.player.counter = 0;
        game_fixture_hold({CONTROL_FIRE_DOWN});
        std::vector<int> volleys;
        // Fifteen ticks are just enough for three volleys, at 0, 7 and 14. A volley sets the
        // player's counter to 6, and the next one has to wait until it has run down.
        for (int t = 0; t < 15; t++) {
            int before = active(sim.player_shot, PLAYER_SHOTS);
            player_tick();
            // player_tick does not move shots, so none can leave the field, and a higher count
            // always means a new volley.
            if (active(sim.player_shot, PLAYER_SHOTS) > before)
                volleys.push_back(t);
            if (t == 0) {
                ASSERT_EQ(active(sim.player_shot, PLAYER_SHOTS), (int)row.offsets.size());
                // 1.5707964 is straight down, the direction of the key held; the offsets spread
                // around it.
                for (size_t i = 0; i < row.offsets.size(); i++)
                    EXPECT_FLOAT_EQ(sim.player_shot[i].angle, 1.5707964f + row.offsets[i]);
            }
        }
        EXPECT_EQ(volleys, (std::vector<int>{0, 7, 14}));
    }
}

TEST_F(Game, AFullShotArrayStillSoundsAndRestartsTheCoolDown)
{
    start_quiet();
    // With no slot free the volley cannot create a shot. It must still play its sound once and set
    // the counter to 6 as a real volley does, but add no particles.
    for (ENTITY &s : sim.player_shot)
        s.active = true;
    int sounds = game_sample_plays[7];
    int particles = active(particle, PARTICLES);
    game_fixture_hold({CONTROL_FIRE_UP});
    player_tick();
    EXPECT_EQ(game_sample_plays[7], sounds + 1);
    EXPECT_EQ(sim.player.counter, 6);
    EXPECT_EQ(active(particle, PARTICLES), particles);
}

TEST_F(Game, AnalogDeadZoneAndFullDeflection)
{
    start_quiet();
    sim.controller_type = CONTROLLER_TYPE_ANALOG;
    // The deflection is multiplied by 1.5 and capped at 1 before it scales the speed of 4. So 0.7
    // gives 1.05 and counts as full, and a stick pushed fully into a corner is no faster than one
    // pushed straight. A deflection of 0.05 lies in the dead zone.
    struct {
        float mx, my;
        float speed;
    } rows[] = {
        {0.06f, 0.06f, 0.06f * std::sqrt(2.0f) * 1.5f * 4.0f}, /* about 0.51 */
        {0.05f, 0.0f, 0.0f},
        {0.0f, 0.7f, 4.0f},
        {-1.0f, -1.0f, 4.0f},
    };
    for (const auto &row : rows) {
        sim.player.x = 304;
        sim.player.y = 224;
        // The signed horizontal position goes in through the left control and the vertical one
        // through the up control.
        player_controller->state[CONTROL_MOVE_LEFT].pos = row.mx;
        player_controller->state[CONTROL_MOVE_UP].pos = row.my;
        player_tick();
        EXPECT_NEAR(std::hypot(sim.player.vx, sim.player.vy), row.speed, 1e-4);
        /* The firing stick at rest aims right. */
        EXPECT_FLOAT_EQ(sim.fire_angle, 0.0f);
        EXPECT_FALSE(sim.fire);
    }
}

TEST_F(Game, MouseAimsFromThePlayersCorner)
{
    start_quiet();
    sim.controller_type = CONTROLLER_TYPE_MOUSE;
    sim.player.x = 100;
    sim.player.y = 100;
    game_fixture_hold({});
    // The angles are measured from (100, 100), the player's corner. The pointer at (200, 100)
    // therefore gives exactly 0; seen from the middle of the player, 16 pixels further in, it
    // would not.
    struct {
        float mx, my, angle;
        bool button;
    } rows[] = {{200, 100, 0.0f, true}, {100, 0, -1.5707964f, false}, {0, 200, 2.3561945f, true}};
    for (const auto &row : rows) {
        // Written straight to sim_input, with the mouse control called by itself, because
        // player_tick would read the input again and replace these values.
        sim_input.mouse_x = row.mx;
        sim_input.mouse_y = row.my;
        sim_input.mouse_left = row.button;
        sim.player.counter = 0;
        player_control_mouse();
        // Compares directions around the circle, so that -1.5707964 and 4.712389 count as equal.
        // Adding two full turns keeps the difference positive for fmod; the smaller of a and 2 pi
        // - a is then the distance, even when rounding leaves a just under a full turn.
        float a = std::fmod(sim.fire_angle - row.angle + 4 * M_PI, 2 * M_PI);
        EXPECT_NEAR(std::min<double>(a, 2 * M_PI - a), 0.0, 1e-5);
        EXPECT_EQ(sim.fire, row.button);
    }
}

TEST_F(Game, TouchSticksClaimTheirHalvesMoveAndFire)
{
    start_quiet();
    sim.controller_type = CONTROLLER_TYPE_TOUCH_SMALL;
    // The higher touch number is on the left and the lower on the right, so the checks below show
    // that a stick is claimed by the side touched and not by the order of the touches.
    kaf_touch[3] = {true, false, 0, 0, 500, 300};  /* right half: fires */
    kaf_touch[5] = {true, false, 0, 0, 100, 300};  /* left half: moves */
    game_fixture_ticks(1);
    EXPECT_TRUE(sim.touch_stick[0].active);
    EXPECT_EQ(sim.touch_stick[0].touch, 5);
    EXPECT_TRUE(sim.touch_stick[1].active);
    EXPECT_EQ(sim.touch_stick[1].touch, 3);
    /* A drag to the right by a full radius moves at full speed; a firing
     * drag of 30 pixels down fires. */
    kaf_touch[5].virtual_x = 100 + 64;
    kaf_touch[3].virtual_y = 330;
    // Lets the next tick fire at once; the 6 found afterwards is the mark of a volley.
    sim.player.counter = 0;
    float x = sim.player.x;
    game_fixture_ticks(1);
    EXPECT_FLOAT_EQ(sim.player.x, x + 4.0f);
    EXPECT_NEAR(sim.fire_angle, 1.5707964f, 1e-6);
    EXPECT_EQ(sim.player.counter, 6);
    /* A small firing drag only aims. */
    kaf_touch[3].virtual_y = 305;
    kaf_touch[3].virtual_x = 500;
    // Ten ticks are more than the counter of 6 needs to run out, so after them only the short drag
    // of 5 pixels can be what holds the fire.
    for (int i = 0; i < 10; i++)
        game_fixture_ticks(1);
    EXPECT_EQ(sim.player.counter, 0);
    int shots = active(sim.player_shot, PLAYER_SHOTS);
    game_fixture_ticks(1);
    EXPECT_FALSE(sim.fire);
    // Earlier shots may leave the field on this tick, so the count may fall but must not rise.
    EXPECT_LE(active(sim.player_shot, PLAYER_SHOTS), shots);
    /* Letting go releases the stick. */
    kaf_touch[5].active = false;
    game_fixture_ticks(1);
    EXPECT_FALSE(sim.touch_stick[0].active);
    EXPECT_EQ(sim.player.vx, 0.0f);
}

/* ---- enemies ------------------------------------------------------------ */

/* Each enemy is announced by a warning at an entry point and comes in
 * there ENEMY_WARNING_TICKS spawn ticks later, at a speed in its spawner's
 * range (Story-Easy's slower). */
TEST_F(Game, EnemiesEnterAtTheEntryPointsAfterAWarningWithSpeedsInRange)
{
    start_quiet();
    ASSERT_EQ(sim.enemy_spawners, 78);
    EXPECT_FLOAT_EQ(sim.enemy_spawner[0].x, -32);
    EXPECT_FLOAT_EQ(sim.enemy_spawner[43].x, 640);
    EXPECT_FLOAT_EQ(sim.enemy_spawner[43].y, 480);
    EXPECT_FLOAT_EQ(sim.enemy_spawner[77].x, 640);
    EXPECT_FLOAT_EQ(sim.enemy_spawner[77].y, 480);
    struct {
        int spawner;
        float low; /* a demon's slowest; the fastest is half as much again */
    } rows[] = {{SIM_SPAWNER_NORMAL, 2.0f}, {SIM_SPAWNER_EASY, 2.0f * EASY_SPEED}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.low);
        // Both rows run in the same game, so warnings left by the first would be counted in the
        // second.
        enemy_clear_warnings();
        // Story-Easy draws its chances out of 3000, so a rate of 3000 makes one demon and one
        // archdemon certain on every tick with either spawner. The top speed of 3 is the demon's 2
        // and half as much again.
        sim.level = {3000, 3.0f, 3000, 0};
        int demons = 0, archdemons = 0;
        // Enemies announced in the first 40 ticks come in within this loop, the last of them on
        // its final tick. Later warnings are still running when it ends, hence 40 of each kind
        // below.
        for (int t = 0; t < 40 + ENEMY_WARNING_TICKS; t++) {
            sim.spawner = row.spawner;
            enemy_spawn_logic();
            int announced = 0;
            for (const ENEMY_WARNING &w : sim.enemy_warning) {
                // Only a warning made on this tick still has its full time; older ones have begun
                // to count down.
                if (!w.active || w.time != ENEMY_WARNING_TICKS)
                    continue;
                announced++;
                bool at_entry = false;
                for (int k = 0; k < sim.enemy_spawners; k++)
                    at_entry |= w.x == sim.enemy_spawner[k].x && w.y == sim.enemy_spawner[k].y;
                EXPECT_TRUE(at_entry);
            }
            EXPECT_EQ(announced, 2);
            for (int i = 0; i < ENEMIES; i++) {
                ENTITY *e = &sim.enemy[i];
                if (!e->active)
                    continue;
                EXPECT_GE(t, ENEMY_WARNING_TICKS) << "came in before its warning ran out";
                bool at_entry = false;
                for (int k = 0; k < sim.enemy_spawners; k++)
                    at_entry |= e->x == sim.enemy_spawner[k].x && e->y == sim.enemy_spawner[k].y;
                EXPECT_TRUE(at_entry);
                // Archdemons move at half the speed of demons: from 1.0 up to 1.5 with the normal
                // spawner.
                float low = e->type == ENEMY_DEMON ? row.low : row.low * 0.5f;
                EXPECT_GE(e->speed, low);
                EXPECT_LT(e->speed, low * 1.5f);
                (e->type == ENEMY_DEMON ? demons : archdemons)++;
                // Removed as soon as it is checked, so that it is counted once and its slot is
                // free for the next.
                e->active = false;
            }
        }
        EXPECT_EQ(demons, 40);
        EXPECT_EQ(archdemons, 40);
    }
}

/* Spawn chances: out of 1000, out of 3000 for Story-Easy, and Eternal's
 * warm-up from 40 % at its start to the full rate after a minute. 30 in
 * 1000 gives 33 * 30 / 32768 per tick (the generator's results run to
 * 32767). */
TEST_F(Game, SpawnRatesByModeAndEternalsWarmUp)
{
    // Of the numbers 0 to 32767, each remainder from 0 to 29 comes up 33 times when divided by
    // 1000 and 11 times when divided by 3000, hence the two factors. The Eternal rows use 12,
    // which is 40 % of 30, then 21, halfway from 12 to 30, then the full 30.
    struct {
        int mode;
        int spawner;
        int clock;
        double per_tick;
    } rows[] = {
        {GAME_MODE_STORY, SIM_SPAWNER_NORMAL, 0, 30.0 * 33 / 32768},
        {GAME_MODE_STORY_EASY, SIM_SPAWNER_EASY, 0, 30.0 * 11 / 32768},
        {GAME_MODE_ETERNAL, SIM_SPAWNER_NORMAL, 0, 12.0 * 33 / 32768},
        {GAME_MODE_ETERNAL, SIM_SPAWNER_NORMAL, ETERNAL_WARM_UP_TICKS / 2, 21.0 * 33 / 32768},
        {GAME_MODE_ETERNAL, SIM_SPAWNER_NORMAL, ETERNAL_WARM_UP_TICKS, 30.0 * 33 / 32768},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << row.mode << " at " << row.clock);
        start_quiet(row.mode);
        sim.level = {30, 2.0f, 0, 0};
        // Only the spawn step is run below, so the clock stays here and the chance is the same for
        // all 20000 tries.
        sim.state_ticks = row.clock;
        // A fixed seed makes the count the same on every run.
        sim.rand_seed = 7;
        sim.spawner = row.spawner;
        int announced = 0;
        for (int t = 0; t < 20000; t++) {
            enemy_spawn_logic();
            // Each warning is counted and cleared on the tick it appears, so none is counted twice
            // and the slots cannot run out.
            for (ENEMY_WARNING &w : sim.enemy_warning) {
                announced += w.active ? 1 : 0;
                w.active = false;
            }
        }
        const double expected = 20000 * row.per_tick;
        // Allows about four standard deviations and 5 more. The first row expects about 604, give
        // or take 103.
        EXPECT_NEAR(announced, expected, 4 * std::sqrt(expected) + 5);
        game_exit();
    }
}

TEST_F(Game, DemonsChaseThenDriftAwayAcceleratingAfterADeath)
{
    start_quiet();
    // Level with the player, so the chase is purely horizontal and vx equals the speed.
    ENTITY *d = place_enemy(0, ENEMY_DEMON, 0, 224, 2.0f);
    game_fixture_ticks(1);
    EXPECT_FLOAT_EQ(d->vx, 2.0f);
    EXPECT_NEAR(d->vy, 0.0f, 1e-6);
    EXPECT_FLOAT_EQ(d->x, 2.0f);
    // Sets up the dying state by hand, without a hit, so the demon's path is not disturbed.
    sim.player.active = false;
    sim.game_state = GAME_STATE_DYING;
    sim.death_time = 180;
    game_fixture_ticks(1);
    EXPECT_FLOAT_EQ(d->vx, 2.0f * 1.01f);
    int ticks = 1;
    // At 2 pixels a tick growing by 1 % each tick, the way out past x 642 takes about 144 ticks,
    // which is within the 180 of the death time.
    while (d->active && ticks < 1000) {
        game_fixture_ticks(1);
        ticks++;
    }
    EXPECT_FALSE(d->active);
    EXPECT_GT(d->x, 642.0f);
}

/* A demon in a lower slot kills the player on the tick a new demon comes
 * into a slot never used before: the new one was never steered, and must
 * still drift off so that the respawn comes. */
TEST_F(Game, ADeathOnASpawnTickStillEndsInARespawn)
{
    start_quiet();
    sim.spawner = SIM_SPAWNER_NORMAL;
    // Two pixels from the player's usual place at (304, 224), so the two touch on the first tick.
    ENTITY *killer = place_enemy(0, ENEMY_DEMON, 304 - 2, 224, 2.0f);
    (void)killer;
    // The test means something only if slot 1 is unused and has no velocity left over from an
    // earlier enemy.
    ASSERT_FALSE(sim.enemy[1].active);
    ASSERT_EQ(sim.enemy[1].vx, 0.0f);
    // With both spawn rates at 0, the warning below is the only source of a new enemy.
    sim.level = {0, 2.0f, 0, 0};
    sim.enemy_warning[0] = {-32, 100, 2.0f, ENEMY_DEMON, 1, true}; /* comes in on this tick */
    game_fixture_ticks(1);
    ASSERT_EQ(sim.game_state, GAME_STATE_DYING);
    ASSERT_TRUE(sim.enemy[1].active);
    // The speed of 2 must already be in the velocity when the demon comes in, since chasing no
    // longer sets it once the player is dead.
    EXPECT_GT(std::hypot(sim.enemy[1].vx, sim.enemy[1].vy), 1.9f);
    int ticks = 0;
    while (sim.game_state == GAME_STATE_DYING && ticks < 600) {
        game_fixture_ticks(1);
        ticks++;
    }
    EXPECT_EQ(sim.game_state, GAME_STATE_PLAYING);
    EXPECT_TRUE(sim.player.active);
    EXPECT_EQ(sim.lives, 2);
    // The respawn still has to wait out the death time of 180; the tick of the death itself is not
    // counted here.
    EXPECT_GE(ticks, 179);
}

TEST_F(Game, ArchdemonsWaitSixtyTicksBetweenShots)
{
    start_quiet();
    ENTITY *a = place_enemy(0, ENEMY_ARCHDEMON, 20, 20, 0.0f);
    // The counter runs down on ticks 0 to 59 and the shot comes on tick 60. That shot starts the
    // wait again, so the next one comes 61 ticks later, on tick 121.
    a->counter = 60;
    // Makes the chance to fire certain, so the wait alone decides the ticks.
    sim.level.fire_rate = 1000;
    std::vector<int> fired;
    for (int t = 0; t < 130; t++) {
        // Shots are not moved in this loop, so none disappears and a higher count marks a new one.
        int before = active(sim.enemy_shot, ENEMY_SHOTS);
        enemy_logic();
        game_take_events();
        if (active(sim.enemy_shot, ENEMY_SHOTS) > before)
            fired.push_back(t);
    }
    EXPECT_EQ(fired, (std::vector<int>{60, 121}));
    EXPECT_EQ(sim.enemy_shot[0].counter, 0);
    EXPECT_EQ(sim.enemy_shot[0].value, 3);
}

/* The orb takes shape in place (shields growing out, harming no one, no
 * fire), then sways and fires by mode; a "Get ready" holds its fire. */
TEST_F(Game, TheOrbTakesShapeSwaysAndFiresByMode)
{
    // The period is the number of ticks between two volleys. The third row adds 100 ticks of "Get
    // ready" after the entrance, during which the orb must not fire.
    struct {
        int mode, ready, period;
    } rows[] = {{GAME_MODE_STORY, 0, 60}, {GAME_MODE_STORY_EASY, 0, 90}, {GAME_MODE_STORY, 100, 60}};
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << row.mode << "/" << row.ready);
        start_quiet(row.mode);
        enemy_spawn_dark_orb();
        game_take_events();
        ENTITY *orb = &sim.enemy[0];
        std::vector<int> fired;
        int plays = game_sample_plays[11];
        /* The player sits where the growing inner ring sweeps past. */
        sim.player.x = orb->x + 32 + 60 - 16;
        // The orb is 64 pixels wide and the player 32, so their centres are level and 60 pixels
        // apart. The inner ring ends at 96 and has to pass the player on its way out.
        sim.player.y = orb->y + 32 - 16;
        sim_box_move(&sim.player.box, sim.player.x, sim.player.y);
        int lost = sim.lives;
        for (int t = 0; t < ORB_ENTRANCE_TICKS + 200; t++) {
            // Set by hand on each tick to keep the wait going for exactly as long as the row asks.
            sim.ready_time = t < ORB_ENTRANCE_TICKS + row.ready ? 1 : 0;
            enemy_logic();
            game_take_events();
            // Frees the slots so that each volley finds room. Volleys are recognised by the sound
            // counter instead of by the shots.
            for (ENTITY &s : sim.enemy_shot)
                s.active = false;
            if (game_sample_plays[11] != plays) {
                fired.push_back(t);
                plays = game_sample_plays[11];
            }
            // Just before the entrance ends: the orb is already at its resting place, while the
            // inner shields are close to their final radius of 96 but have not reached it.
            if (t == ORB_ENTRANCE_TICKS - 2) {
                EXPECT_FLOAT_EQ(orb->y, ORB_REST_Y);
                EXPECT_FLOAT_EQ(orb->x, 288.0f);
                EXPECT_EQ(sim.lives, lost) << "a shield harmed the player while the orb took shape";
                float r = std::hypot(sim.enemy[1].x + 8 - (orb->x + 32), sim.enemy[1].y + 8 - (orb->y + 32));
                EXPECT_LT(r, 96.0f);
                EXPECT_GT(r, 90.0f);
                // The player goes to the bottom left corner, out of the way of the shields, for
                // the rest of the run.
                sim.player.active = true;
                sim.player.x = 0;
                sim.player.y = 448;
                sim_box_move(&sim.player.box, sim.player.x, sim.player.y);
            }
        }
        ASSERT_GE(fired.size(), 2u);
        EXPECT_GE(fired[0], ORB_ENTRANCE_TICKS + row.ready);
        EXPECT_EQ(fired[1] - fired[0], row.period);
        EXPECT_LT(orb->x, 288.0f + 100);
        EXPECT_GT(orb->x, 288.0f - 100);
        /* Shields: 16 at 96 pixels, 16 at 128, around the orb's centre. */
        for (int i = 1; i <= ORB_SHIELDS; i++) {
            float r = std::hypot(sim.enemy[i].x + 8 - (orb->x + 32), sim.enemy[i].y + 8 - (orb->y + 32));
            EXPECT_NEAR(r, i <= 16 ? 96.0f : 128.0f, 0.01f);
        }
        game_exit();
    }
}

/* ---- hits, spirits, the multiplier --------------------------------------- */

TEST_F(Game, ShotsScoreAndOneShotCanHitTwoDemons)
{
    start_quiet();
    sim.multiplier = 3;
    place_enemy(0, ENEMY_DEMON, 100, 100);
    // Two pixels beside the first demon, so a single shot touches both in one step.
    place_enemy(1, ENEMY_DEMON, 102, 100);
    place_enemy(2, ENEMY_ARCHDEMON, 300, 300);
    place_shot(sim.player_shot, 100, 100, 0, 0);
    int hits = game_sample_plays[9];
    projectile_logic();
    game_take_events();
    // A demon is worth 25, here times the multiplier of 3, and both must count: 150. The archdemon
    // below adds 100 times 3.
    EXPECT_EQ(sim.score, 2 * 25 * 3);
    EXPECT_EQ(hits + 2, game_sample_plays[9]);
    EXPECT_EQ(active(sim.powerup, POWERUPS), 2);
    EXPECT_FALSE(sim.enemy[0].active);
    EXPECT_FALSE(sim.enemy[1].active);
    place_shot(sim.player_shot, 300, 300, 0, 0);
    projectile_logic();
    game_take_events();
    EXPECT_EQ(sim.score, 150 + 300);
    /* A shot reaching x 640 stays; beyond it goes. */
    place_shot(sim.player_shot, 628, 200, 12, 0);
    // The first step takes the shot from x 628 to 640, where it stays; the second takes it to 652
    // and removes it.
    projectile_logic();
    game_take_events();
    EXPECT_TRUE(sim.player_shot[0].active);
    projectile_logic();
    game_take_events();
    EXPECT_FALSE(sim.player_shot[0].active);
    /* No spirit when every slot is in use. */
    for (ENTITY &p : sim.powerup)
        p.active = true;
    place_enemy(3, ENEMY_DEMON, 50, 50);
    place_shot(sim.player_shot, 50, 50, 0, 0);
    projectile_logic();
    game_take_events();
    EXPECT_FALSE(sim.enemy[3].active);
    EXPECT_EQ(active(sim.powerup, POWERUPS), POWERUPS);
}

TEST_F(Game, SpiritsRaiseTheMultiplierEveryTenUpToMax)
{
    start_quiet();
    int up = game_sample_plays[10], max = game_sample_plays[3];
    std::string last_text;
    for (int n = 1; n <= 100; n++) {
        // The spirit lies over the middle of the player, so the next powerup_logic collects it.
        generate_powerup(0, sim.player.x + 8, sim.player.y + 8, 0, 0);
        powerup_logic();
        game_take_events();
        // current_text_particle is the slot to be used next, so the newest text is one before it.
        // Adding TEXT_PARTICLES first keeps the index from going negative when the next slot is 0.
        int slot = (current_text_particle + TEXT_PARTICLES - 1) % TEXT_PARTICLES;
        last_text = text_particle[slot].text;
        if (n == 10) {
            EXPECT_EQ(sim.multiplier, 2);
            EXPECT_EQ(last_text, "x2");
            EXPECT_EQ(game_sample_plays[10], up + 1);
        }
        // The multiplier starts at 1 and rises once for every ten spirits, so the ninth rise, at
        // spirit 90, reaches the limit of 10. That one shows "Max" and plays a sound of its own as
        // well.
        if (n == 90) {
            EXPECT_EQ(sim.multiplier, 10);
            EXPECT_EQ(last_text, "Max");
            EXPECT_EQ(game_sample_plays[10], up + 9);
            EXPECT_EQ(game_sample_plays[3], max + 1);
        }
    }
    // The last ten spirits change nothing more: the multiplier stays at 10, the count towards the
    // next rise stays at 0 and the "Max" sound is not repeated.
    EXPECT_EQ(sim.multiplier, 10);
    EXPECT_EQ(last_text, "100");
    EXPECT_EQ(game_sample_plays[3], max + 1);
    EXPECT_EQ(sim.multiplier_tick, 0);
    /* A spirit lives 119 ticks. */
    generate_powerup(0, 0, 0, 0, 0);
    for (int i = 0; i < 119; i++) {
        powerup_logic();
        game_take_events();
    }
    EXPECT_TRUE(sim.powerup[0].active);
    powerup_logic();
    game_take_events();
    EXPECT_FALSE(sim.powerup[0].active);
}

TEST_F(Game, TheOrbTakesExactlyOneHundredAndSixtyHits)
{
    start_quiet();
    enemy_spawn_dark_orb();
    game_take_events();
    ENTITY *orb = &sim.enemy[0];
    enemy_logic();
    game_take_events();
    // Puts an enemy shot on the field, so that the end of the test can show that the orb's death
    // removes it.
    enemy_fire_shot(10, 10, 0, 1);
    sim.multiplier = 2;
    // A shield whose counter is running lets shots through. The counter loses 1 per step, so 1000
    // lasts well beyond the 161 steps below.
    for (int i = 1; i <= 32; i++)
        sim.enemy[i].counter = 1000; /* shields let every shot through */
    /* While it takes shape it takes no hits. */
    place_shot(sim.player_shot, orb->x + 24, orb->y + 24, 0, 0);
    projectile_logic();
    game_take_events();
    EXPECT_EQ(orb->value, ORB_HIT_POINTS);
    // Jumps to the end of the entrance, from where the orb can be hit.
    orb->tick = ORB_ENTRANCE_TICKS;
    for (int hit = 1; hit <= 160; hit++) {
        // A shot is 16 pixels wide, so an offset of 24 puts it in the middle of the orb's 64. Each
        // hit uses up the shot, so a new one is placed every time.
        place_shot(sim.player_shot, orb->x + 24, orb->y + 24, 0, 0);
        projectile_logic();
        game_take_events();
        if (hit == 159) {
            EXPECT_TRUE(orb->active);
            EXPECT_EQ(orb->value, 1);
            EXPECT_EQ(orb->counter, 30);
        }
    }
    EXPECT_FALSE(orb->active);
    // The orb is worth 10000, doubled by the multiplier of 2.
    EXPECT_EQ(sim.score, 20000);
    EXPECT_STREQ(banner_text[0], "20000");
    EXPECT_EQ(sim.flash_time, 30);
    // The shields go with the orb, although they were never hit.
    EXPECT_EQ(active(sim.enemy, ENEMIES), 0);
    EXPECT_EQ(active(sim.enemy_shot, ENEMY_SHOTS), 0);
    EXPECT_EQ(active(sim.powerup, POWERUPS), 0);
}

TEST_F(Game, AShieldStopsOneShotThenLetsShotsPass)
{
    start_quiet();
    enemy_spawn_dark_orb();
    game_take_events();
    ENTITY *s = &sim.enemy[1];
    // The orb and the other shields are taken away, so that nothing but this one shield can stop
    // the shot.
    sim.enemy[0].active = false;
    for (int i = 2; i <= 32; i++)
        sim.enemy[i].active = false;
    // The shield was moved by hand, so its box has to follow for the shot to meet it.
    sim_box_move(&s->box, 200, 200);
    s->x = 200;
    s->y = 200;
    s->counter = 0;
    place_shot(sim.player_shot, 200, 200, 0, 0);
    projectile_logic();
    game_take_events();
    EXPECT_FALSE(sim.player_shot[0].active);
    // Stopping a shot starts the counter at 30. The next shot passes because it is running, and
    // that step brings it to 29.
    EXPECT_EQ(s->counter, 30);
    place_shot(sim.player_shot, 200, 200, 0, 0);
    projectile_logic();
    game_take_events();
    EXPECT_TRUE(sim.player_shot[0].active);
    EXPECT_EQ(s->counter, 29);
}

TEST_F(Game, OrbShotsBounceThreeTimesThenLeave)
{
    start_quiet();
    // A shot that met the player would end there instead of bouncing.
    sim.player.active = false;
    // 1.25 pi points up and left because y grows downwards. The shot starts with 3 bounces and
    // uses two of them at once, one for each wall, which leaves 1.
    enemy_fire_shot(2, 2, (float)(M_PI * 1.25), 1); /* up-left, into the corner */
    ENTITY *s = &sim.enemy_shot[0];
    projectile_logic();
    game_take_events();
    EXPECT_EQ(s->value, 1); /* the corner took two bounces */
    EXPECT_GT(s->vx, 0.0f);
    EXPECT_GT(s->vy, 0.0f);
    int ticks = 0;
    // One bounce is left, so the shot turns once more and then leaves at the next edge it meets,
    // with its value at 0.
    while (s->active && ticks < 400) {
        projectile_logic();
        game_take_events();
        ticks++;
    }
    EXPECT_FALSE(s->active);
    EXPECT_EQ(s->value, 0);
}

TEST_F(Game, FullArraysCreateNothingAndTextsWrapAfterThirtyTwo)
{
    start_quiet();
    for (ENTITY &p : particle)
        p.active = true;
    // A mark in slot 0: if the new particle replaced an existing one, the 99 would be gone.
    particle[0].counter = 99;
    generate_particle(3, 1, 1, 0, 1, 5);
    EXPECT_EQ(particle[0].counter, 99);
    for (ENTITY &s : sim.enemy_shot)
        s.active = true;
    int sounds = game_sample_plays[11];
    enemy_fire_shot(0, 0, 0, 0);
    EXPECT_EQ(game_sample_plays[11], sounds);
    current_text_particle = 0;
    // Texts, unlike particles, replace the oldest when the slots are full. "0" to "31" fill the 32
    // slots and the 33rd text, "32", goes over "0", which leaves slot 1 next in turn.
    for (int i = 0; i < 33; i++)
        generate_text_particle(std::to_string(i).c_str(), 0, 0, 30);
    EXPECT_STREQ(text_particle[0].text, "32");
    EXPECT_STREQ(text_particle[1].text, "1");
    EXPECT_EQ(current_text_particle, 1);
}

/* ---- sounds -------------------------------------------------------------- */

/* Sounds that have no place on the field are centred. */
TEST_F(Game, SoundsWithoutAPositionAreCentred)
{
    // Each action brings about its sound in the shortest way. The twin shot, for instance, starts
    // at level 1 one tick before the change to level 2, where the weapon is upgraded.
    struct {
        const char *what;
        int index;
        void (*action)(void);
    } rows[] = {
        {"a volley", 7, [] { sim.player.counter = 0; game_fixture_hold({CONTROL_FIRE_UP}); game_fixture_ticks(1); }},
        {"a lost life", 8, [] { player_lose_life(); game_take_events(); }},
        {"a spirit", 6, [] { generate_powerup(0, sim.player.x + 8, sim.player.y + 8, 0, 0); powerup_logic(); game_take_events(); }},
        {"a new level", 0, [] { sim.state_ticks = LEVEL_TICKS - 1; game_fixture_ticks(1); }},
        {"the twin shot", 4, [] { sim.current_level = 1; sim.state_ticks = 2 * LEVEL_TICKS - 1; game_fixture_ticks(1); }},
        {"a high score", 2, [] { got_high_score = false; sim.score = high_score[GAME_MODE_STORY] + 1; game_fixture_ticks(1); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        start_quiet();
        // Moved off centre first, so that a 0 afterwards proves that the play set it.
        game_sample_pan[row.index] = 0.5f;
        int plays = game_sample_plays[row.index];
        row.action();
        EXPECT_EQ(game_sample_plays[row.index], plays + 1);
        EXPECT_EQ(game_sample_pan[row.index], 0.0f);
        game_fixture_hold({});
        game_exit();
    }
}

/* A pile-up: at most three of one sound at once, each quieter than the
 * last; loud sounds together stay under full scale; a sound that ended
 * leaves room again. */
TEST_F(Game, APileUpOfSoundsIsCappedAndNeverClips)
{
    start_quiet();
    if (!sample[9])
        GTEST_SKIP() << "no audio device: the samples are not loaded";
    std::vector<float> hits;
    // All five fall on the same tick. The first three get 1, 1/2 and 1/3 of the volume; the fourth
    // and fifth are over the limit and get 0.
    for (int i = 0; i < 5; i++)
        hits.push_back(game_play_sample(9, 1.0f, 0.0f));
    EXPECT_FLOAT_EQ(hits[0], 1.0f);
    EXPECT_FLOAT_EQ(hits[1], 0.5f);
    EXPECT_NEAR(hits[2], 1.0f / 3, 1e-5);
    EXPECT_EQ(hits[3], 0.0f);
    EXPECT_EQ(hits[4], 0.0f);
    EXPECT_EQ(game_sample_plays[9], 5); /* every request is still counted */

    // Time has to pass here, because a sound still playing would lower the gain of the next one.
    game_fixture_ticks(60); /* the hits have ended */
    EXPECT_FLOAT_EQ(game_play_sample(9, 1.0f, 0.0f), 1.0f);

    game_fixture_ticks(60);
    const int loud[] = {8, 1, 0, 4, 5, 12, 2, 3};
    EXPECT_FLOAT_EQ(game_play_sample(loud[0], 1.0f, 0.0f), 1.0f); /* the first at full */
    // The first of these sounds is asked for a second time here, on top of the full one, so nine
    // requests fall on one tick.
    for (int i : loud) {
        float gain = game_play_sample(i, 1.0f, 0.0f);
        EXPECT_GE(gain, 0.0f) << i;
        EXPECT_LE(gain, 1.0f) << i;
    }
    // Searches the whole envelope, since the sum of several sounds need not peak at its start.
    float loudest = 0.0f;
    for (int t = 0; t < GAME_SOUND_ENVELOPE; t++)
        loudest = std::max(loudest, game_sound_level(t));
    EXPECT_LE(loudest, 1.0f + 1e-4f);
    EXPECT_GT(loudest, 0.8f); /* lowered, not silenced */
}

/* ---- pause, dying, game over --------------------------------------------- */

TEST_F(Game, PauseHoldsEverythingButTheEffects)
{
    start_quiet();
    // Pausing while dying, not while playing, shows that the game goes back to the state it left.
    sim.player.active = false;
    sim.game_state = GAME_STATE_DYING;
    sim.death_time = 100;
    generate_particle(0, 10, 10, 0, 1, 50);
    generate_text_particle("25", 10, 10, 30);
    kaf_key[ALLEGRO_KEY_ESCAPE] = true;
    game_fixture_ticks(1);
    EXPECT_EQ(sim.game_state, GAME_STATE_PAUSED);
    EXPECT_EQ(sim.resume_state, GAME_STATE_DYING);
    // The key press is used up, so a key still held down cannot end the pause on the next tick.
    EXPECT_FALSE(kaf_key[ALLEGRO_KEY_ESCAPE]);
    EXPECT_FLOAT_EQ(particle[0].x, 10.0f); /* nothing ran on the pausing tick */
    game_fixture_ticks(20);
    EXPECT_EQ(sim.game_state, GAME_STATE_PAUSED);
    EXPECT_EQ(sim.death_time, 100);
    // Particles and texts go on during the pause: in 20 ticks the particle moved 20 pixels to the
    // right and the text rose by 10.
    EXPECT_FLOAT_EQ(particle[0].x, 30.0f);
    EXPECT_FLOAT_EQ(text_particle[(current_text_particle + 31) % 32].y, 0.0f);
    kaf_key[ALLEGRO_KEY_ESCAPE] = true;
    game_fixture_ticks(1);
    EXPECT_EQ(sim.game_state, GAME_STATE_DYING);
    // The tick that ends the pause only changes the state; the death time starts counting again on
    // the one after it.
    game_fixture_ticks(1);
    EXPECT_EQ(sim.death_time, 99);
}

TEST_F(Game, LosingLivesRespawnsThenEndsTheGameSavingTheHighScore)
{
    start_quiet(GAME_MODE_ETERNAL);
    high_score[GAME_MODE_ETERNAL] = 100;
    sim.multiplier = 4;
    sim.multiplier_tick = 5;
    // Both scores beat the saved 100, the second one after the record is already broken, so the
    // sound must not come twice.
    sim.score = 150;
    game_fixture_ticks(1);
    sim.score = 250;
    game_fixture_ticks(1);
    EXPECT_EQ(high_score[GAME_MODE_ETERNAL], 250);
    EXPECT_EQ(game_sample_plays[2], 1); /* beaten twice, heard once */
    int die = game_sample_plays[8];
    player_lose_life();
    game_take_events();
    EXPECT_EQ(sim.game_state, GAME_STATE_DYING);
    EXPECT_EQ(sim.death_time, 180);
    // The respawn comes on tick 180 exactly: the player is still gone after 179.
    game_fixture_ticks(179);
    EXPECT_FALSE(sim.player.active);
    game_fixture_ticks(1);
    EXPECT_TRUE(sim.player.active);
    EXPECT_FLOAT_EQ(sim.player.x, 304);
    // A lost life resets the multiplier but keeps the spirits already collected towards its next
    // rise.
    EXPECT_EQ(sim.multiplier, 1);
    EXPECT_EQ(sim.multiplier_tick, 5);
    EXPECT_EQ(sim.game_state, GAME_STATE_PLAYING);
    player_lose_life();
    game_take_events();
    // The second respawn; the loss after it is the third and takes the last life.
    game_fixture_ticks(180);
    int over = game_sample_plays[1];
    player_lose_life();
    game_take_events();
    EXPECT_EQ(game_sample_plays[8], die + 3);
    EXPECT_EQ(game_sample_plays[1], over + 1);
    EXPECT_EQ(sim.game_state, GAME_STATE_GAME_OVER);
    // The game over screen also lasts 180 ticks before the results appear.
    game_fixture_ticks(179);
    EXPECT_EQ(shell_state, STATE_GAME);
    game_fixture_ticks(1);
    EXPECT_EQ(shell_state, STATE_RESULTS);
    EXPECT_EQ(results.score, 250);
    EXPECT_TRUE(results.new_high_score);
    EXPECT_STREQ(results.title, "Game Over");
    EXPECT_EQ(animation[0], nullptr);
    /* Saved at once, not only when the program quits. */
    EXPECT_EQ(kaf_test_saved_value("Save Data", "High Score (E)"), "250");
}

/* ---- the ending flight --------------------------------------------------- */

TEST_F(Game, TheEndingFlightAlwaysEnds)
{
    // The rows vary where the player stands when the boss dies, because that decides the route
    // out. The last column tells whether the flight goes up the middle.
    struct {
        float x, y;
        bool up_the_middle;
    } rows[] = {
        {310, 300, false}, /* right of the column, below the centre: flies up and away */
        {320, 400, false},
        {100, 300, true},  /* from the left */
        {560, 100, true},  /* from the right */
        {308, 240, false}, /* on the centre line: flies off sideways */
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << row.x << "," << row.y);
        start_quiet();
        sim.player.x = row.x;
        sim.player.y = row.y;
        enemy_spawn_dark_orb();
        game_take_events();
        // The orb is created and then removed along with its shields, so the boss state finds it
        // defeated and the ending starts without a fight.
        sim.enemy[0].active = false;
        for (int i = 1; i <= 32; i++)
            sim.enemy[i].active = false;
        sim.game_state = GAME_STATE_BOSS;
        int rejected = game_sample_plays[13];
        bool went_up = false;
        int ticks = 0;
        while (shell_state == STATE_GAME && ticks < 2000) {
            game_fixture_ticks(1);
            // Collected over all ticks, because the counter is at 1 during part of the flight
            // only.
            went_up |= sim.game_state == GAME_STATE_ENDING && sim.player.counter == 1;
            ticks++;
        }
        EXPECT_NE(shell_state, STATE_GAME);
        EXPECT_EQ(went_up, row.up_the_middle);
        EXPECT_EQ(game_sample_plays[13], rejected + 1);
        // Without a loaded ending cinema the game goes straight to the title.
        if (ending_cinema)
            EXPECT_EQ(shell_state, STATE_ENDING_CINEMA);
        else
            EXPECT_EQ(shell_state, STATE_TITLE);
        EXPECT_TRUE(cinema_press_held);
    }
}

/* The whole Story game: a scripted player aiming at the nearest enemy with
 * the mouse, the level clock advanced at each level, through the boss and
 * the ending flight. */
TEST_F(Game, AWholeStoryGameReachesTheEnding)
{
    // Set in the shell's own variable before game_init; the shorter tests overwrite
    // sim.controller_type afterwards instead.
    controller_type = CONTROLLER_TYPE_MOUSE;
    ASSERT_EQ(game_init(GAME_MODE_STORY), 1);
    game_fixture_hold({});
    bool boss_seen = false, ending_seen = false;
    int ticks = 0;
    while (shell_state == STATE_GAME && ticks < 40000) {
        // At 100 ticks into a level, adding LEVEL_TICKS - 101 leads to its last tick, LEVEL_TICKS
        // - 1. Level 10 is left out because there the boss waits for an empty field, not for the
        // clock.
        if (sim.game_state == GAME_STATE_PLAYING && sim.current_level < 10 &&
            sim.state_ticks % LEVEL_TICKS == 100)
            sim.state_ticks += LEVEL_TICKS - 101; /* skip ahead to the level's last tick */
        sim.lives = 3;                            /* the scripted player cannot dodge */
        float best = 1e9f;
        kaf_mouse_button[0] = false;
        for (int i = 0; i < ENEMIES; i++) {
            // Shields are no targets: they are usually nearer than the orb and would draw the fire
            // away from it.
            if (!sim.enemy[i].active || sim.enemy[i].type == ENEMY_ORB_SHIELD)
                continue;
            // Half the width of the target, 32 for the orb and 16 for the others, gives its
            // centre.
            float cx = sim.enemy[i].x + (sim.enemy[i].type == ENEMY_DARK_ORB ? 32 : 16);
            float cy = sim.enemy[i].y + (sim.enemy[i].type == ENEMY_DARK_ORB ? 32 : 16);
            float d = std::hypot(cx - sim.player.x - 16, cy - sim.player.y - 16);
            if (d < best) {
                best = d;
                kaf_mouse_x = cx - 8;
                kaf_mouse_y = cy - 8;
                // The button is released at the start of every tick, so fire is held only while
                // there is something to aim at.
                kaf_mouse_button[0] = true;
            }
        }
        game_fixture_ticks(1);
        // Remembered across ticks, since both states are over by the time the loop ends.
        boss_seen |= sim.game_state == GAME_STATE_BOSS;
        ending_seen |= sim.game_state == GAME_STATE_ENDING;
        ticks++;
    }
    EXPECT_TRUE(boss_seen);
    EXPECT_TRUE(ending_seen);
    EXPECT_NE(shell_state, STATE_GAME);
    EXPECT_GE(sim.score, 10000);
    EXPECT_EQ(kaf_test_saved_value("Save Data", "High Score (S)"), std::to_string(high_score[0]));
}

} // namespace
