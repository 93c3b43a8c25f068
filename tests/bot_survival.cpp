/*
 * bot_survival.cpp -- how long a new player lasts: runs the game's logic
 * headless with seeded generators and two simple players, one that stands
 * still in the middle and one that stands still and fires at the nearest
 * enemy with the mouse, and prints the median time to the first lost life
 * per mode over a range of seeds. A figure for tuning the start of a game;
 * nothing checks it.
 *
 * Usage: nargol-bot-survival [SEEDS [LIMIT_SECONDS]] (20 seeds, 300 s by
 * default). A bot still alive at the limit counts as the limit.
 */
#include "support/game_fixture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

/* Points the mouse at the nearest enemy's centre and holds the button;
 * lets go when there is nothing to shoot. */
static void bot_aim(void)
{
    const float px = sim.player.x + 16, py = sim.player.y + 16;
    float best = 1e9f;
    kaf_mouse_button[0] = false;
    for (int i = 0; i < ENEMIES; i++) {
        if (!sim.enemy[i].active || sim.enemy[i].type == ENEMY_ORB_SHIELD)
            continue;
        const float half = sim.enemy[i].type == ENEMY_DARK_ORB ? 32.0f : 16.0f;
        const float cx = sim.enemy[i].x + half, cy = sim.enemy[i].y + half;
        const float d = std::hypot(cx - px, cy - py);
        if (d < best) {
            best = d;
            /* The game aims from the player's corner at the mouse. */
            kaf_mouse_x = cx - 16;
            kaf_mouse_y = cy - 16;
            kaf_mouse_button[0] = true;
        }
    }
}

/* Ticks until the first lost life of one game, at most `limit`. */
static int bot_game(int mode, uint32_t seed, bool firing, int limit)
{
    game_srand(seed);
    kaf_srand(&gameplay_rng, seed);
    controller_type = firing ? CONTROLLER_TYPE_MOUSE : CONTROLLER_TYPE_NORMAL;
    game_fixture_hold({});
    kaf_mouse_button[0] = false;
    if (game_init(mode) != 1)
        return -1;
    int ticks = 0;
    while (shell_state == STATE_GAME && sim.lives == 3 && ticks < limit) {
        if (firing)
            bot_aim();
        game_logic();
        ticks++;
    }
    game_free_data();
    kaf_stop_music();
    return ticks;
}

int main(int argc, char **argv)
{
    const int seeds = argc > 1 ? (int)strtol(argv[1], nullptr, 10) : 20;
    const int limit = 60 * (argc > 2 ? (int)strtol(argv[2], nullptr, 10) : 300);
    if (seeds < 1 || limit < 60) {
        fprintf(stderr, "usage: %s [SEEDS [LIMIT_SECONDS]]\n", argv[0]);
        return 2;
    }
    if (!game_fixture_start(false))
        return 2;
    static const char *mode_name[3] = {"Story", "Story-Easy", "Eternal"};
    printf("median seconds to the first lost life, %d seeds (limit %d s)\n", seeds, limit / 60);
    printf("%-12s %12s %12s\n", "mode", "stands still", "fires");
    for (int mode = GAME_MODE_STORY; mode <= GAME_MODE_ETERNAL; mode++) {
        double median[2];
        for (int firing = 0; firing < 2; firing++) {
            std::vector<int> t;
            for (int s = 1; s <= seeds; s++) {
                int ticks = bot_game(mode, (uint32_t)s, firing != 0, limit);
                if (ticks < 0)
                    return 2;
                t.push_back(ticks);
            }
            std::sort(t.begin(), t.end());
            const size_t n = t.size();
            median[firing] = (n % 2 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2.0) / 60.0;
        }
        printf("%-12s %12.1f %12.1f\n", mode_name[mode], median[0], median[1]);
    }
    return 0;
}
