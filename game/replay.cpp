/*
 * replay.cpp -- recording and playing back games. (Skeleton.)
 */
#include "game/nargol.h"

bool replay_process_arguments(int argc, char **argv) { return true; }
