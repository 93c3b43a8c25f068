/*
 * player.cpp -- the player: the four control types turned into movement, a
 * facing and a firing request, movement inside the screen, volleys of one,
 * two or three shots, and losing a life (with its red flash and shake).
 */
#include "sim/sim.h"

#include <cmath>

// Turns one tick of input into the player's movement and shots. player_logic clears the fire
// request, lets the handler for the current controller type set velocity, facing and sim.fire,
// then moves and clamps the player and fires last, so shots start from the new position.
// sim.player.counter is the shared cool-down: a volley sets it, and the handlers must count it
// down to zero before they request another.
static const float ANGLE_RIGHT = 0.0f;
// Angles are in radians and y grows downwards, so down is a quarter turn and up is three quarters.
static const float ANGLE_DOWN = 1.5707964f;
static const float ANGLE_LEFT = 3.1415927f;
static const float ANGLE_UP = 4.712389f;
static const float ANGLE_DOWN_RIGHT = 0.7853982f;
static const float ANGLE_DOWN_LEFT = 2.3561945f;
static const float ANGLE_UP_LEFT = 3.9269907f;
static const float ANGLE_UP_RIGHT = 5.497787f;
static const double DIAGONAL = 0.7071067811865476;

/* The digital direction rule: left, up, right, down, then the diagonal
 * pairs, each overriding what came before. Sets *angle when any direction
 * is held and, when vx is given, the velocity for speed s. */
static bool digital_direction(bool left, bool up, bool right, bool down, float s, float *vx,
                              float *vy, float *angle)
{
    bool any = false;
    float d = (float)(s * DIAGONAL);
    // Only vx is written here, so the caller must have zeroed vy first; the later branches write
    // both. With left and right held together, right wins because it is tested later.
    if (left) {
        if (vx)
            *vx = -s;
        *angle = ANGLE_LEFT;
        any = true;
    }
    if (up) {
        if (vx) {
            *vx = 0.0f;
            *vy = -s;
        }
        *angle = ANGLE_UP;
        any = true;
    }
    if (right) {
        if (vx) {
            *vx = s;
            *vy = 0.0f;
        }
        *angle = ANGLE_RIGHT;
        any = true;
    }
    if (down) {
        if (vx) {
            *vx = 0.0f;
            *vy = s;
        }
        *angle = ANGLE_DOWN;
        any = true;
    }
    // A held pair replaces the single direction, and the last held pair wins: left, up and right
    // together end as up-right. Scaling by DIAGONAL keeps a diagonal as fast as a straight move; a
    // speed of 4 becomes about 2.83 on each axis.
    struct {
        bool held;
        float angle, sx, sy;
    } pair[4] = {
        {left && up, ANGLE_UP_LEFT, -1.0f, -1.0f},
        {up && right, ANGLE_UP_RIGHT, 1.0f, -1.0f},
        {down && left, ANGLE_DOWN_LEFT, -1.0f, 1.0f},
        {right && down, ANGLE_DOWN_RIGHT, 1.0f, 1.0f},
    };
    for (int i = 0; i < 4; i++) {
        if (!pair[i].held)
            continue;
        *angle = pair[i].angle;
        if (vx) {
            *vx = pair[i].sx * d;
            *vy = pair[i].sy * d;
        }
    }
    return any;
}

static bool held(int control)
{
    return sim_input.down[control];
}

static float axis(int control)
{
    return sim_input.pos[control];
}

/* Steps 1 to 3 of the keyboard control: movement, then the cool-down.
 * True when the fire inputs may be read on this tick. */
static bool player_keys_move(void)
{
    sim.player.vx = 0.0f;
    sim.player.vy = 0.0f;
    digital_direction(held(CONTROL_MOVE_LEFT), held(CONTROL_MOVE_UP), held(CONTROL_MOVE_RIGHT),
                      held(CONTROL_MOVE_DOWN), sim.player.speed, &sim.player.vx, &sim.player.vy, &sim.player.angle);
    // After a volley sets the counter to 6, six ticks only count down and the seventh may fire.
    // The velocity is already set by then, so cooling down does not hold up movement.
    if (sim.player.counter > 0) {
        sim.player.counter--;
        return false;
    }
    return true;
}

void player_control_normal(void)
{
    if (!player_keys_move())
        return;
    // Uses the direction rule for aim alone: the null pointers leave the velocity untouched, and
    // fire_angle keeps its old value when no fire key is held.
    sim.fire = digital_direction(held(CONTROL_FIRE_LEFT), held(CONTROL_FIRE_UP), held(CONTROL_FIRE_RIGHT),
                             held(CONTROL_FIRE_DOWN), 0.0f, nullptr, nullptr, &sim.fire_angle);
}

void player_control_mouse(void)
{
    if (!player_keys_move())
        return;
    // The differences point from the mouse to the player, so adding pi turns the angle round
    // towards the mouse. With the mouse straight to the right, atan2 gives pi and the sum is 2 pi,
    // a full turn, which is right.
    sim.fire_angle = (float)(sim_atan2((double)sim.player.y - sim_input.mouse_y,
                               (double)sim.player.x - sim_input.mouse_x) + M_PI);
    sim.fire = sim_input.mouse_left;
}

/* Movement from a stick deflection d (already limited to 1) in direction
 * (dx, dy): a dead zone of 0.1 keeps the facing and stands still. */
static void player_stick_move(float d, float dx, float dy)
{
    float a = sim.player.angle;
    float factor = 0.0f;
    if (d > 0.1f) {
        a = sim_atan2f(dy, dx);
        sim.player.angle = a;
        factor = d;
    }
    sim.player.vx = sim_cosf(a) * sim.player.speed * factor;
    sim.player.vy = sim_sinf(a) * sim.player.speed * factor;
}

void player_control_analog(void)
{
    float mx = axis(CONTROL_MOVE_LEFT);
    float my = axis(CONTROL_MOVE_UP);
    // The factor 1.5 reaches full speed at two thirds of the deflection: 0.5 gives 0.75 of the
    // speed, and 0.8 gives 1.2, cut to 1.
    float d = sim_distance(0.0f, 0.0f, mx, my) * 1.5f;
    if (d > 1.0f)
        d = 1.0f;
    player_stick_move(d, mx, my);
    float fx = axis(CONTROL_FIRE_LEFT);
    float fy = axis(CONTROL_FIRE_UP);
    // Set before the cool-down check, so the aim follows the stick between volleys too.
    sim.fire_angle = sim_atan2f(fy, fx);
    if (sim.player.counter > 0) {
        sim.player.counter--;
        return;
    }
    // Each axis is tested by itself: a stick at (0.15, 0.15) does not fire, although its length is
    // about 0.21.
    sim.fire = fy > 0.2f || fy < -0.2f || fx > 0.2f || fx < -0.2f;
}

void player_control_touch(void)
{
    TOUCH_STICK *move = &sim.touch_stick[0];
    if (move->active) {
        float d = sim_distance(move->start_x, move->start_y, move->cur_x, move->cur_y) / TOUCH_SIZE *
                  1.5f;
        if (d > 1.0f)
            d = 1.0f;
        player_stick_move(d, move->cur_x - move->start_x, move->cur_y - move->start_y);
    } else {
        sim.player.vx = 0.0f;
        sim.player.vy = 0.0f;
    }

    TOUCH_STICK *aim = &sim.touch_stick[1];
    if (!aim->active)
        return;
    // The touch number indexes the input arrays, so it is checked first; outside the range the
    // stick keeps its last position.
    if (aim->touch >= 0 && aim->touch < SIM_TOUCHES) {
        aim->cur_x = sim_input.touch_x[aim->touch];
        aim->cur_y = sim_input.touch_y[aim->touch];
    }
    float d = sim_distance(aim->start_x, aim->start_y, aim->cur_x, aim->cur_y) / TOUCH_SIZE * 1.5f;
    if (d > 1.0f)
        d = 1.0f;
    // So small an offset leaves the old aim in place. The cool-down has to run here as well,
    // because this path returns before the count-down below.
    if (d <= 0.1f) {
        if (sim.player.counter > 0)
            sim.player.counter--;
        return;
    }
    sim.fire_angle = sim_atan2f(aim->cur_y - aim->start_y, aim->cur_x - aim->start_x);
    if (sim.player.counter > 0) {
        sim.player.counter--;
        return;
    }
    // Between 0.1 and 0.4 the stick aims without firing. Because of the factor 1.5, firing starts
    // beyond about 0.27 of TOUCH_SIZE.
    sim.fire = d > 0.4f;
}

void player_fire_shot(float angle)
{
    ENTITY *shot = sim_free_slot(sim.player_shot, PLAYER_SHOTS);
    if (!shot)
        return;
    shot->x = sim.player.x + 8.0f;
    shot->y = sim.player.y + 8.0f;
    shot->angle = angle;
    shot->vx = sim_cosf(angle) * 12.0f;
    shot->vy = sim_sinf(angle) * 12.0f;
    shot->active = true;
    sim_emit(SIM_EVENT_MUZZLE, 0, 0, shot->x + 4.0f, shot->y + 4.0f, angle, 1.0f);
}

void player_logic(void)
{
    sim.fire = false;
    if (!sim.player.active)
        return;
    switch (sim.controller_type) {
    case CONTROLLER_TYPE_NORMAL:
        player_control_normal();
        break;
    case CONTROLLER_TYPE_MOUSE:
        player_control_mouse();
        break;
    case CONTROLLER_TYPE_ANALOG:
        player_control_analog();
        break;
    case CONTROLLER_TYPE_TOUCH_SMALL:
    case CONTROLLER_TYPE_TOUCH_MEDIUM:
    case CONTROLLER_TYPE_TOUCH_LARGE:
        player_control_touch();
        break;
    default:
        break;
    }
    // x and y are the player's top left corner, so the limits 608 and 448 leave 32 pixels for its
    // body on a 640 by 480 screen.
    float x = sim.player.x + sim.player.vx;
    if (x < 0.0f)
        x = 0.0f;
    else if (x > 608.0f)
        x = 608.0f;
    float y = sim.player.y + sim.player.vy;
    if (y < 0.0f)
        y = 0.0f;
    else if (y > 448.0f)
        y = 448.0f;
    sim.player.x = x;
    sim.player.y = y;
    sim_box_move(&sim.player.box, x, y);
    if (sim.fire) {
        switch (sim.weapon) {
        case 0:
            player_fire_shot(sim.fire_angle);
            break;
        case 1:
            player_fire_shot(sim.fire_angle - 0.2f);
            player_fire_shot(sim.fire_angle + 0.2f);
            break;
        // The middle shot goes first, so it gets the slot if only one is free.
        default:
            player_fire_shot(sim.fire_angle);
            player_fire_shot(sim.fire_angle - 0.2f);
            player_fire_shot(sim.fire_angle + 0.2f);
            break;
        }
        sim.player.counter = 6;
        sim_sound(7, 0.5f);
    }
    sim.player.tick++;
}

// Call this only while the player is active, as the enemy and shot code does. Clearing the active
// flag then keeps a second hit on the same tick from costing another life, and a call while dying
// would overwrite die_state with GAME_STATE_DYING.
void player_lose_life(void)
{
    sim.lives--;
    sim_sound(8, 1.0f);
    sim_burst(2, sim.player.x, sim.player.y);
    sim_emit(SIM_EVENT_HURT, 0, HURT_TICKS, 0.0f, 0.0f, 0.0f, 0.0f);
    sim_shake(PLAYER_HURT_SHAKE, 40);
    /* Enemies still announced would come in with no one to chase and
     * stand at their entry points, holding up the respawn. */
    enemy_clear_warnings();
    if (sim.lives > 0) {
        sim.die_state = sim.game_state;
        sim.game_state = GAME_STATE_DYING;
        sim.player.active = false;
        sim.death_time = 180;
    } else {
        sim.game_state = GAME_STATE_GAME_OVER;
        sim.player.active = false;
        sim_sound(1, 1.0f);
        sim.death_time = 180;
    }
}

