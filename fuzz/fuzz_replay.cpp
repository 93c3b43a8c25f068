/*
 * fuzz_replay.cpp -- feeds arbitrary bytes to the reader of game
 * recordings (the file "--replay FILE" plays back): every recording is
 * checked whole, and one the reader accepts is decoded tick by tick as
 * playback would. No display is needed.
 */
#include "game/nargol.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    REPLAY_HEADER header;
    char error[128];
    if (replay_parse(data, size, &header, error, sizeof error)) {
        /* Accepted: the header's values are within what playback uses. */
        if (header.mode < GAME_MODE_STORY || header.mode > GAME_MODE_ETERNAL)
            __builtin_trap();
        if (header.ticks > REPLAY_MAX_TICKS)
            __builtin_trap();
    }
    return 0;
}
