/*
 * cinema.cpp: makes the game's cinema.
 */
#include "tools/assets/assets.h"

bool cinema_make(const char *data_dir, const char *review_dir)
{
    (void)data_dir;
    (void)review_dir;
    return true;
}
