/*
 * player.cpp -- the player: the four control types turned into movement, a
 * facing and a firing request, movement inside the screen, volleys of one,
 * two or three shots, losing a life (with its red flash and shake), and
 * drawing.
 */
#include "game/nargol.h"

#include <cmath>

// The drag length, in pixels, that touch deflections are measured against. They are also
// multiplied by 1.5, so at 64 full deflection comes after about 43 pixels.
float touch_size = 64.0f;

// Angles are in radians and grow clockwise on the screen, because y grows downwards: a quarter
// turn from right is down.
static const float ANGLE_RIGHT = 0.0f;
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
    // Each part of a diagonal is scaled by the square root of one half, so the diagonal is no
    // faster than a straight move: a speed of 2 gives about 1.41 on each axis.
    float d = (float)(s * DIAGONAL);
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
    struct {
        bool held;
        float angle, sx, sy;
    } pair[4] = {
        {left && up, ANGLE_UP_LEFT, -1.0f, -1.0f},
        {up && right, ANGLE_UP_RIGHT, 1.0f, -1.0f},
        {down && left, ANGLE_DOWN_LEFT, -1.0f, 1.0f},
        {right && down, ANGLE_DOWN_RIGHT, 1.0f, 1.0f},
    };
    // The last held pair wins. With left, up and right held, up-left is set first and then
    // replaced by up-right. With left and right alone no pair matches, and right stands from the
    // steps above.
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

// Without a controller no control counts as held, and axis likewise reads 0, so the callers need
// no check of their own.
static bool held(int control)
{
    return controller && controller->state[control].held;
}

static float axis(int control)
{
    return controller ? controller->state[control].pos : 0.0f;
}

/* Steps 1 to 3 of the keyboard control: movement, then the cool-down.
 * True when the fire inputs may be read on this tick. */
static bool player_keys_move(void)
{
    if (controller)
        kaf_update_controller(controller);
    player.vx = 0.0f;
    player.vy = 0.0f;
    digital_direction(held(CONTROL_MOVE_LEFT), held(CONTROL_MOVE_UP), held(CONTROL_MOVE_RIGHT),
                      held(CONTROL_MOVE_DOWN), player.speed, &player.vx, &player.vy, &player.angle);
    // Movement goes on during the cool-down; only firing waits. The tick that takes the counter to
    // 0 still returns false, so firing resumes on the one after.
    if (player.counter > 0) {
        player.counter--;
        return false;
    }
    return true;
}

void player_control_normal(void)
{
    if (!player_keys_move())
        return;
    // No velocity is passed, so only the angle is set. With no fire direction held, fire becomes
    // false and fire_angle keeps its last value.
    fire = digital_direction(held(CONTROL_FIRE_LEFT), held(CONTROL_FIRE_UP), held(CONTROL_FIRE_RIGHT),
                             held(CONTROL_FIRE_DOWN), 0.0f, nullptr, nullptr, &fire_angle);
}

void player_control_mouse(void)
{
    if (!player_keys_move())
        return;
    // The difference runs from the pointer to the player, and adding pi turns it round to face the
    // pointer. With the pointer straight below, atan2 gives -pi/2 and the sum is pi/2, which is
    // down.
    fire_angle = (float)(atan2((double)player.y - game_input.mouse_y,
                               (double)player.x - game_input.mouse_x) + M_PI);
    fire = game_input.mouse_left;
}

/* Movement from a stick deflection d (already limited to 1) in direction
 * (dx, dy): a dead zone of 0.1 keeps the facing and stands still. */
static void player_stick_move(float d, float dx, float dy)
{
    float a = player.angle;
    float factor = 0.0f;
    if (d > 0.1f) {
        a = atan2f(dy, dx);
        player.angle = a;
        // The speed is not rescaled past the dead zone: a deflection of 0.5 gives half speed, and
        // one just over 0.1 about a tenth.
        factor = d;
    }
    player.vx = cosf(a) * player.speed * factor;
    player.vy = sinf(a) * player.speed * factor;
}

void player_control_analog(void)
{
    // The left and up controls are read here as whole signed axes: negative values mean left and
    // up, positive ones right and down.
    float mx = axis(CONTROL_MOVE_LEFT);
    float my = axis(CONTROL_MOVE_UP);
    // The factor 1.5 gives full speed from two thirds of the stick's travel: 0.4 becomes 0.6, and
    // 0.8 becomes 1.2, which is cut to 1.
    float d = kaf_distance(0.0f, 0.0f, mx, my) * 1.5f;
    if (d > 1.0f)
        d = 1.0f;
    player_stick_move(d, mx, my);
    float fx = axis(CONTROL_FIRE_LEFT);
    float fy = axis(CONTROL_FIRE_UP);
    // The aim follows the stick during the cool-down too. A centred stick gives an angle of 0, but
    // fire stays false then, as neither axis passes 0.2.
    fire_angle = atan2f(fy, fx);
    if (player.counter > 0) {
        player.counter--;
        return;
    }
    fire = fy > 0.2f || fy < -0.2f || fx > 0.2f || fx < -0.2f;
}

// Touch stick 0 moves and stick 1 aims; each deflection is measured from the point where its drag
// started.
void player_control_touch(void)
{
    TOUCH_STICK *move = &touch_stick[0];
    if (move->active) {
        float d = kaf_distance(move->start_x, move->start_y, move->cur_x, move->cur_y) / touch_size *
                  1.5f;
        if (d > 1.0f)
            d = 1.0f;
        player_stick_move(d, move->cur_x - move->start_x, move->cur_y - move->start_y);
    } else {
        player.vx = 0.0f;
        player.vy = 0.0f;
    }

    TOUCH_STICK *aim = &touch_stick[1];
    if (!aim->active)
        return;
    // The aiming position comes from the tick's input only while the touch index is a valid slot;
    // otherwise the last position stands.
    if (aim->touch >= 0 && aim->touch < KAF_TOUCHES) {
        aim->cur_x = game_input.touch_x[aim->touch];
        aim->cur_y = game_input.touch_y[aim->touch];
    }
    float d = kaf_distance(aim->start_x, aim->start_y, aim->cur_x, aim->cur_y) / touch_size * 1.5f;
    if (d > 1.0f)
        d = 1.0f;
    // Inside the dead zone the aim is left alone, since so short a drag has no steady direction,
    // but the cool-down still runs.
    if (d <= 0.1f) {
        if (player.counter > 0)
            player.counter--;
        return;
    }
    fire_angle = atan2f(aim->cur_y - aim->start_y, aim->cur_x - aim->start_x);
    if (player.counter > 0) {
        player.counter--;
        return;
    }
    // Aiming starts before firing does: with touch_size at 64, a drag turns the aim after about
    // 4.3 pixels and fires after about 17.
    fire = d > 0.4f;
}

// Takes the first inactive slot; with none left the shot is dropped. The collision object is not
// placed here: projectile_player_shot moves it before its first hit test.
void player_fire_shot(float angle)
{
    for (int i = 0; i < PLAYER_SHOTS; i++) {
        ENTITY *shot = &player_shot[i];
        if (shot->active)
            continue;
        shot->x = player.x + 8.0f;
        shot->y = player.y + 8.0f;
        shot->angle = angle;
        shot->vx = cosf(angle) * 12.0f;
        shot->vy = sinf(angle) * 12.0f;
        shot->active = true;
        // These draws use game_rand and rng_state, not the particles' generator. Adding, removing
        // or reordering one therefore shifts the random values that later game code gets from
        // them.
        for (int j = 0; j < 2; j++) {
            int r = game_rand();
            double d1 = kaf_drand(&rng_state);
            double d2 = kaf_drand(&rng_state);
            generate_particle(0, shot->x + 4.0f, shot->y + 4.0f, (float)(angle + d2 * 0.5 - 0.25),
                              (float)(d1 * 0.5 + 1.0), r % 10 + 10);
        }
        return;
    }
}

void player_logic(void)
{
    // Cleared before the control runs, because the control functions return early during the
    // cool-down without touching it; an old request would otherwise fire again.
    fire = false;
    if (!player.active)
        return;
    switch (controller_type) {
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
    // The limits are the 640 by 480 screen less the player's 32 pixels. At x 606 with a step of 4,
    // 610 is cut to 608.
    float x = player.x + player.vx;
    if (x < 0.0f)
        x = 0.0f;
    else if (x > 608.0f)
        x = 608.0f;
    float y = player.y + player.vy;
    if (y < 0.0f)
        y = 0.0f;
    else if (y > 448.0f)
        y = 448.0f;
    player.x = x;
    player.y = y;
    // Follows the limited position, since enemy shots and spirits are tested against this object.
    // It also comes before firing, so shots leave from the new place.
    kaf_move_collision_object_xy(player.object, x, y);
    if (fire) {
        // Weapon 1 has no middle shot, only two set 0.2 radians to either side. The three-shot
        // volley fires its middle one first, so that one gets the slot if only one is free.
        switch (weapon) {
        case 0:
            player_fire_shot(fire_angle);
            break;
        case 1:
            player_fire_shot(fire_angle - 0.2f);
            player_fire_shot(fire_angle + 0.2f);
            break;
        default:
            player_fire_shot(fire_angle);
            player_fire_shot(fire_angle - 0.2f);
            player_fire_shot(fire_angle + 0.2f);
            break;
        }
        // The next six ticks count this down to 0 without firing, so with fire held the volleys
        // come seven ticks apart.
        player.counter = 6;
        game_play_sample(7, 0.5f, GAME_PAN_CENTRE);
    }
    player.tick++;
}

void player_lose_life(void)
{
    // Taken off before the test below, so a player on the last life goes to 0 and straight to game
    // over, while one with three goes to 2 and the dying state.
    lives--;
    game_play_sample(8, 1.0f, GAME_PAN_CENTRE);
    generate_death_particles(2, player.x, player.y);
    hurt_time = HURT_TICKS;
    game_start_shake(PLAYER_HURT_SHAKE, 40);
    /* Enemies still announced would come in with no one to chase and
     * stand at their entry points, holding up the respawn. */
    enemy_clear_warnings();
    if (lives > 0) {
        // Must come before game_state is overwritten, or the state the player died in would be
        // lost.
        die_state = game_state;
        game_state = GAME_STATE_DYING;
        // Also stops a second enemy shot on the same tick from taking another life, as
        // projectile_enemy_shot tests this flag.
        player.active = false;
        death_time = 180;
    } else {
        game_state = GAME_STATE_GAME_OVER;
        player.active = false;
        game_play_sample(1, 1.0f, GAME_PAN_CENTRE);
        death_time = 180;
    }
}

void player_render_shadow(void)
{
    if (!player.active || !animation[0])
        return;
    // The same picture as the player in half-transparent black, moved 4 pixels right and down. It
    // turns about its centre at 16, 16, so the shadow keeps the player's outline.
    kaf_draw_rotated_animation(animation[0], al_map_rgba_f(0, 0, 0, 0.5f), player.tick, 16, 16,
                               player.x + 16 + 4, player.y + 16 + 4, 0, player.angle, 0);
}

void player_render(void)
{
    if (!player.active || !animation[0])
        return;
    kaf_draw_rotated_animation(animation[0], kaf_color_white, player.tick, 16, 16, player.x + 16,
                               player.y + 16, player.z, player.angle, 0);
}
