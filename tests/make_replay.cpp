/*
 * make_replay.cpp -- writes a recording of a short Eternal game for the
 * play-through test: the game runs headless with seeded generators, and a
 * simple player stands in the middle and fires at the nearest demon for a
 * while, then stops firing until the demons take its last life. The
 * recording is made by the build under test, so it always matches the
 * game's current rules; the real program then plays it back.
 *
 * Usage: nargol-make-replay FILE [SEED]. Exit status 0 when the game ended
 * with points on the board.
 */
#include "support/game_fixture.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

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
    game_init(GAME_MODE_ETERNAL);

    const int firing_ticks = 6 * 60;  /* then the player only waits */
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
