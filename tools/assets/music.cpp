/*
 * music.cpp: makes the game's music.
 */
#include "tools/assets/assets.h"

bool music_make(const char *data_dir, const char *review_dir)
{
    (void)data_dir;
    (void)review_dir;
    return true;
}
