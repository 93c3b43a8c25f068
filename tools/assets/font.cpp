/*
 * font.cpp: makes the game's font.
 */
#include "tools/assets/assets.h"

bool font_make(const char *data_dir, const char *review_dir)
{
    (void)data_dir;
    (void)review_dir;
    return true;
}
