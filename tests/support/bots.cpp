/*
 * bots.cpp -- scripted players for headless games (see bots.h).
 */
#include "support/bots.h"
#include "support/game_fixture.h"

#include <cmath>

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

/* What the steering players want: where to aim (false: nothing to aim
 * at) and which way to go. */
struct BOT_WISH {
    bool aim;
    float aim_x, aim_y;           /* the target's centre, less 8 (a mouse position) */
    float fx, fy;                 /* the push away from danger */
};

static BOT_WISH bot_wish(void)
{
    BOT_WISH w = {false, 0, 0, 0, 0};
    const float px = sim.player.x + 16, py = sim.player.y + 16;
    float best = 1e9f;
    auto repel = [&](float x, float y, float reach, float weight) {
        float dx = px - x, dy = py - y;
        float d = std::hypot(dx, dy);
        if (d < reach && d > 0.01f) {
            float k = weight * (reach - d) / (reach * d);
            w.fx += dx * k;
            w.fy += dy * k;
        }
    };
    for (int i = 0; i < ENEMIES; i++) {
        if (!sim.enemy[i].active)
            continue;
        const bool big = sim.enemy[i].type == ENEMY_DARK_ORB;
        const float cx = sim.enemy[i].x + (big ? 32 : 16), cy = sim.enemy[i].y + (big ? 32 : 16);
        if (sim.enemy[i].type != ENEMY_ORB_SHIELD) {
            float d = std::hypot(cx - px, cy - py);
            if (d < best) {
                best = d;
                w.aim = true;
                w.aim_x = cx - 8;
                w.aim_y = cy - 8;
            }
        }
        repel(cx, cy, big ? 140.0f : 110.0f, big ? 3.0f : 1.0f);
    }
    for (int i = 0; i < ENEMY_SHOTS; i++) {
        if (sim.enemy_shot[i].active)
            repel(sim.enemy_shot[i].x + 8 + sim.enemy_shot[i].vx * 6,
                  sim.enemy_shot[i].y + 8 + sim.enemy_shot[i].vy * 6, 90.0f, 2.0f);
    }
    /* The walls push back, and the middle pulls a little. */
    repel(px, -10, 80, 1.5f);
    repel(px, 490, 80, 1.5f);
    repel(-10, py, 80, 1.5f);
    repel(650, py, 80, 1.5f);
    w.fx += (320 - px) * 0.002f;
    w.fy += (300 - py) * 0.002f;
    return w;
}

static int bot_sign(float v)
{
    return v < -0.05f ? -1 : v > 0.05f ? 1 : 0;
}

void bot_story_mouse(void)
{
    BOT_WISH w = bot_wish();
    kaf_mouse_button[0] = w.aim;
    if (w.aim) {
        kaf_mouse_x = w.aim_x;
        kaf_mouse_y = w.aim_y;
    }
    game_fixture_hold_direction(bot_sign(w.fx), bot_sign(w.fy));
}

void bot_story_analog(void)
{
    BOT_WISH w = bot_wish();
    game_fixture_hold({});
    float d = std::hypot(w.fx, w.fy);
    float k = d > 0.05f ? 0.7f / d : 0.0f;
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
    BOT_WISH w = bot_wish();
    /* Each stick's touch comes down at a fixed place and is dragged from
     * there on the ticks after. */
    KAF_TOUCH *move = &kaf_touch[1];
    KAF_TOUCH *aim = &kaf_touch[2];
    float d = std::hypot(w.fx, w.fy);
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
        aim->virtual_x += n > 0.01f ? ax / n * 50.0f : 0.0f;
        aim->virtual_y += n > 0.01f ? ay / n * 50.0f : 0.0f;
    }
}
