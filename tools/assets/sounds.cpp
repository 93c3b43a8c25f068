/*
 * sounds.cpp: makes the game's sounds.
 */
#include "tools/assets/assets.h"

bool sounds_make(const char *data_dir, const char *review_dir)
{
    (void)data_dir;
    (void)review_dir;
    return true;
}
