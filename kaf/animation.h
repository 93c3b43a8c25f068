/*
 * animation.h -- (section to be filled by the animation module).
 */
#pragma once
