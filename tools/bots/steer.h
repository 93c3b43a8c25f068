/*
 * steer.h -- a scripted player that reads nothing but the rules' state:
 * it aims at the nearest enemy it can hurt and steers away from whatever
 * is close (enemies, their shots, the walls), with a slight pull towards
 * the middle of the field. It has no memory of its own between ticks.
 *
 * The test bots (tests/support/bots.cpp) give its wish to the game through
 * the framework's tables for each control type; the asset tool plays a
 * whole game with it straight on the rules to make the built-in recording.
 * Both must keep playing the same game from the same state, so it is
 * compiled like the rules (no fused multiply-adds, no fast-math) and
 * depends on nothing but sim/sim.h and the C++ library.
 */
#pragma once

#include "sim/sim.h"

/* What the player wants this tick. */
struct STEER_WISH {
    bool aim;                     /* an enemy to shoot at (orb shields never count) */
    float aim_x, aim_y;           /* while `aim`: the target's centre less 8, virtual
                                     pixels (where the mouse pointer goes) */
    float fx, fy;                 /* the push away from danger; any size, 0 when nothing
                                     pushes */
};

/* The wish for the state `s` (normally `&sim`, before its next step). */
STEER_WISH steer_wish(const SIM_STATE *s);

/* Which way one component of the push moves the player: -1, 0 or 1, with
 * a small dead zone so that a balanced push stands still. */
int steer_sign(float push);

/* The wish as the mouse control type's input, written over `in`: the left
 * button held and the pointer on the target while there is one (with
 * nothing to aim at the pointer stays where `in` had it), and the four
 * movement controls held (`down`) by the sign of the push, as keys would
 * be. Everything else in `in`, axis positions included, is left as it
 * was. */
void steer_mouse(const SIM_STATE *s, SIM_INPUT *in);
