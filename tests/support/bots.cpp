/*
 * bots.cpp -- scripted players for headless games (see bots.h). The
 * steering players take their wish from tools/bots/steer.h, which the
 * asset tool's built-in recording is played by too.
 */
#include "support/bots.h"
#include "support/game_fixture.h"
#include "tools/bots/steer.h"

#include <cmath>

// Picks the nearest active enemy by comparing corner positions; on a tie the lower slot wins. Keys
// held from an earlier tick are released when there is no target, no active player or no wish to
// fire.
void bot_fire_keys(bool firing)
{
    int best = -1;
    float best_d = 1e9f;
    for (int i = 0; i < ENEMIES; i++) {
        if (!sim.enemy[i].active)
            continue;
        float d = kaf_distance(sim.player.x, sim.player.y, sim.enemy[i].x, sim.enemy[i].y);
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    if (best < 0 || !sim.player.active || !firing) {
        game_fixture_hold({});
        return;
    }
    /* The nearest of the eight firing directions. */
    double a = atan2(sim.enemy[best].y - sim.player.y, sim.enemy[best].x - sim.player.x);
    // Rounds the angle to eighths of a turn; the mask folds -4..4 into 0..7. Screen y grows
    // downwards, so an enemy straight above gives -2, which becomes 6, the entry for firing up.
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
}

void bot_story_mouse(void)
{
    // Starts from the current pointer, so it stays put unless the steering moves it.
    SIM_INPUT in = {};
    in.mouse_x = kaf_mouse_x;
    in.mouse_y = kaf_mouse_y;
    steer_mouse(&sim, &in);
    kaf_mouse_button[0] = in.mouse_left;
    kaf_mouse_x = in.mouse_x;
    kaf_mouse_y = in.mouse_y;
    // Opposite directions held together cancel to 0.
    game_fixture_hold_direction(in.down[CONTROL_MOVE_RIGHT] - in.down[CONTROL_MOVE_LEFT],
                                in.down[CONTROL_MOVE_DOWN] - in.down[CONTROL_MOVE_UP]);
}

void bot_story_analog(void)
{
    STEER_WISH w = steer_wish(&sim);
    game_fixture_hold({});
    float d = std::hypot(w.fx, w.fy);
    // Scales the wish to a length of 0.7: (3, 4) gives 0.42 and 0.56. A tiny wish centres the
    // stick and avoids dividing by zero.
    float k = d > 0.05f ? 0.7f / d : 0.0f;
    // The left and up controls carry the whole signed axis, so positive values mean right and
    // down.
    player_controller->state[CONTROL_MOVE_LEFT].pos = w.fx * k;
    player_controller->state[CONTROL_MOVE_UP].pos = w.fy * k;
    float ax = 0.0f, ay = 0.0f;
    if (w.aim) {
        ax = w.aim_x - sim.player.x;
        ay = w.aim_y - sim.player.y;
        float n = std::hypot(ax, ay);
        ax = n > 0.01f ? ax / n : 0.0f;
        ay = n > 0.01f ? ay / n : 0.0f;
    }
    player_controller->state[CONTROL_FIRE_LEFT].pos = ax;
    player_controller->state[CONTROL_FIRE_UP].pos = ay;
}

void bot_story_touch(void)
{
    STEER_WISH w = steer_wish(&sim);
    /* Each stick's touch comes down at a fixed place and is dragged from
     * there on the ticks after. */
    KAF_TOUCH *move = &kaf_touch[1];
    KAF_TOUCH *aim = &kaf_touch[2];
    float d = std::hypot(w.fx, w.fy);
    // Read before active is overwritten: the first tick of a touch must land on the fixed point,
    // and only later ticks drag it. A wish of (3, 4) then puts it at (184, 272).
    bool was_moving = move->active;
    move->active = d > 0.05f;
    move->virtual_x = 160.0f + (was_moving && d > 0.05f ? w.fx / d * 40.0f : 0.0f);
    move->virtual_y = 240.0f + (was_moving && d > 0.05f ? w.fy / d * 40.0f : 0.0f);
    bool was_aiming = aim->active;
    aim->active = w.aim;
    aim->virtual_x = 480.0f;
    aim->virtual_y = 240.0f;
    if (w.aim && was_aiming) {
        float ax = w.aim_x - sim.player.x, ay = w.aim_y - sim.player.y;
        float n = std::hypot(ax, ay);
        // An enemy directly to the right drags the touch to (530, 240); one on top of the player
        // leaves it at the start.
        aim->virtual_x += n > 0.01f ? ax / n * 50.0f : 0.0f;
        aim->virtual_y += n > 0.01f ? ay / n * 50.0f : 0.0f;
    }
}
