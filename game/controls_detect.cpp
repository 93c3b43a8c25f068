/*
 * controls_detect.cpp -- choosing a control type and its default bindings.
 * (Skeleton.)
 */
#include "game/nargol.h"

bool is_dual_analog(int joystick) { return false; }
int detect_dual_analog(void) { return -1; }
int get_analog_stick(int joystick, int n) { return -1; }
void detect_controller_desktop(int how) {}
void detect_controller(int how) {}
