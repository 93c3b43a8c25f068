/*
 * make_replay.cpp -- writes a recording of a short Eternal game for the
 * play-through test: the game runs headless with seeded generators, and a
 * simple player stands in the middle and fires at the nearest demon for a
 * while, then stops firing until the demons take its last life. The
 * recording is made by the build under test, so it always matches the
 * game's current rules; the real program then plays it back.
 *
 * With "story" it records a Story-Easy game instead, played by a player
 * that aims at the nearest enemy with the mouse and steers away from
 * everything close; the Story play-through plays it back to the ending.
 *
 * Usage: nargol-make-replay FILE [SEED [story]]. Exit status 0 when the
 * game ended with points on the board (with "story": reached the ending).
 */
#include "support/game_fixture.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

/* A Story player for the recorder: aims at the nearest enemy with the
 * mouse and steers away from everything close, weighted by nearness. */
static void story_bot_input(void)
{
    const float px = player.x + 16, py = player.y + 16;
    float best = 1e9f;
    kaf_mouse_button[0] = false;
    float fx = 0, fy = 0;
    auto repel = [&](float x, float y, float reach, float weight) {
        float dx = px - x, dy = py - y;
        float d = std::hypot(dx, dy);
        if (d < reach && d > 0.01f) {
            float w = weight * (reach - d) / (reach * d);
            fx += dx * w;
            fy += dy * w;
        }
    };
    for (int i = 0; i < ENEMIES; i++) {
        if (!enemy[i].active)
            continue;
        const bool big = enemy[i].type == ENEMY_DARK_ORB;
        const float cx = enemy[i].x + (big ? 32 : 16), cy = enemy[i].y + (big ? 32 : 16);
        if (enemy[i].type != ENEMY_ORB_SHIELD) {
            float d = std::hypot(cx - px, cy - py);
            if (d < best) {
                best = d;
                kaf_mouse_x = cx - 8;
                kaf_mouse_y = cy - 8;
                kaf_mouse_button[0] = true;
            }
        }
        repel(cx, cy, big ? 140.0f : 110.0f, big ? 3.0f : 1.0f);
    }
    for (int i = 0; i < ENEMY_SHOTS; i++) {
        if (enemy_shot[i].active)
            repel(enemy_shot[i].x + 8 + enemy_shot[i].vx * 6,
                  enemy_shot[i].y + 8 + enemy_shot[i].vy * 6, 90.0f, 2.0f);
    }
    /* The walls push back, and the middle pulls a little. */
    repel(px, -10, 80, 1.5f);
    repel(px, 490, 80, 1.5f);
    repel(-10, py, 80, 1.5f);
    repel(650, py, 80, 1.5f);
    fx += (320 - px) * 0.002f;
    fy += (300 - py) * 0.002f;
    auto sgn = [](float v) { return v < -0.05f ? -1 : v > 0.05f ? 1 : 0; };
    game_fixture_hold_direction(sgn(fx), sgn(fy));
}

/* Records a Story-Easy game with the steering player above; 0 when it
 * reached the ending. */
static int record_story(void)
{
    controller_type = CONTROLLER_TYPE_MOUSE;
    enemy_spawn_logic = enemy_spawn_logic_easy; /* as the menu's "Easy" sets it */
    game_init(GAME_MODE_STORY_EASY);
    int ticks = 0, last_lives = lives, last_level = -1;
    bool ending = false;
    while (state == STATE_GAME && ticks < 40000) {
        story_bot_input();
        game_logic();
        ending |= game_state == GAME_STATE_ENDING;
        if (current_level != last_level || lives != last_lives) {
            printf("tick %d: level %d, lives %d, score %d\n", ticks, current_level, lives, score);
            last_level = current_level;
            last_lives = lives;
        }
        ticks++;
    }
    const int points = score;
    replay_stop();
    game_fixture_stop();
    printf("recorded %d ticks, score %d, %s\n", ticks, points,
           ending ? "the ending" : "no ending");
    return ending ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s FILE [SEED]\n", argv[0]);
        return 2;
    }
    const uint32_t seed = argc > 2 ? static_cast<uint32_t>(strtoul(argv[2], nullptr, 10)) : 7;
    /* The fixture moves to the build folder: a relative name is taken from
     * where the recorder was started. */
    std::string file = argv[1];
    if (file.empty() || file[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd))
            return 2;
        file = std::string(cwd) + "/" + file;
    }
    if (!game_fixture_start(false, seed, seed))
        return 2;
    enemy_spawn_logic = enemy_spawn_logic_normal;
    if (!replay_record_to(file.c_str())) {
        fprintf(stderr, "cannot record to %s\n", file.c_str());
        return 2;
    }
    if (argc > 3 && std::string(argv[3]) == "story")
        return record_story();
    game_init(GAME_MODE_ETERNAL);

    /* Fires for eight seconds after the "Get ready", then only waits. */
    const int firing_ticks = GET_READY_TICKS + 8 * 60;
    int ticks = 0;
    while (state == STATE_GAME && ticks < 20 * 60 * 60) {
        int best = -1;
        float best_d = 1e9f;
        for (int i = 0; i < ENEMIES; i++) {
            if (!enemy[i].active)
                continue;
            float d = kaf_distance(player.x, player.y, enemy[i].x, enemy[i].y);
            if (d < best_d) {
                best_d = d;
                best = i;
            }
        }
        if (best >= 0 && player.active && ticks < firing_ticks) {
            /* The nearest of the eight firing directions. */
            double a = atan2(enemy[best].y - player.y, enemy[best].x - player.x);
            int sector = static_cast<int>(lround(a / (M_PI / 4.0))) & 7;
            static const int fire_keys[8][2] = {
                {CONTROL_FIRE_RIGHT, -1}, {CONTROL_FIRE_RIGHT, CONTROL_FIRE_DOWN},
                {CONTROL_FIRE_DOWN, -1},  {CONTROL_FIRE_DOWN, CONTROL_FIRE_LEFT},
                {CONTROL_FIRE_LEFT, -1},  {CONTROL_FIRE_LEFT, CONTROL_FIRE_UP},
                {CONTROL_FIRE_UP, -1},    {CONTROL_FIRE_UP, CONTROL_FIRE_RIGHT},
            };
            if (fire_keys[sector][1] >= 0)
                game_fixture_hold({fire_keys[sector][0], fire_keys[sector][1]});
            else
                game_fixture_hold({fire_keys[sector][0]});
        } else {
            game_fixture_hold({});
        }
        game_logic();
        ticks++;
    }
    const int points = score;
    const bool ended = state != STATE_GAME;
    replay_stop();
    game_fixture_stop();
    printf("recorded %d ticks, score %d, %s\n", ticks, points, ended ? "game over" : "still playing");
    return ended && points > 0 ? 0 : 1;
}
