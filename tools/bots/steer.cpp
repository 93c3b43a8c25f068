/*
 * steer.cpp -- the scripted steering player (see steer.h).
 */
#include "tools/bots/steer.h"

#include <cmath>

STEER_WISH steer_wish(const SIM_STATE *s)
{
    STEER_WISH w = {false, 0, 0, 0, 0};
    const float px = s->player.x + 16, py = s->player.y + 16;
    float best = 1e9f;
    /* A push away from (x, y) that grows from nothing at `reach` to
     * `weight` at the player's centre. */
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
        const ENTITY &e = s->enemy[i];
        if (!e.active)
            continue;
        const bool big = e.type == ENEMY_DARK_ORB;
        const float cx = e.x + (big ? 32 : 16), cy = e.y + (big ? 32 : 16);
        if (e.type != ENEMY_ORB_SHIELD) {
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
    /* A shot is avoided where it will be in six ticks. */
    for (int i = 0; i < ENEMY_SHOTS; i++) {
        const ENTITY &shot = s->enemy_shot[i];
        if (shot.active)
            repel(shot.x + 8 + shot.vx * 6, shot.y + 8 + shot.vy * 6, 90.0f, 2.0f);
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

int steer_sign(float push)
{
    return push < -0.05f ? -1 : push > 0.05f ? 1 : 0;
}

void steer_mouse(const SIM_STATE *s, SIM_INPUT *in)
{
    STEER_WISH w = steer_wish(s);
    in->mouse_left = w.aim;
    if (w.aim) {
        in->mouse_x = w.aim_x;
        in->mouse_y = w.aim_y;
    }
    const int dx = steer_sign(w.fx), dy = steer_sign(w.fy);
    in->down[CONTROL_MOVE_UP] = dy < 0;
    in->down[CONTROL_MOVE_DOWN] = dy > 0;
    in->down[CONTROL_MOVE_LEFT] = dx < 0;
    in->down[CONTROL_MOVE_RIGHT] = dx > 0;
}
