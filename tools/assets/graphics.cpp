/*
 * graphics.cpp: makes the game's graphics.
 */
#include "tools/assets/assets.h"

bool graphics_make(const char *data_dir, const char *review_dir)
{
    (void)data_dir;
    (void)review_dir;
    return true;
}
