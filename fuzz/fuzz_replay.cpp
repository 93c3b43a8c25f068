/*
 * fuzz_replay.cpp -- feeds arbitrary bytes to the reader of game
 * recordings (what "--replay FILE" plays back and nargol-verify judges):
 * every recording is checked whole, and one the reader accepts is played
 * through the game's rules to its end with its check values compared, as
 * the verifier does. No display is needed.
 */
#include "sim/sim.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    RECORDING_HEADER header;
    char error[128];
    bool accepted = recording_parse(data, size, &header, error, sizeof error);
    if (accepted) {
        /* Accepted: the header's values are within what playback uses. */
        if (header.start.mode < GAME_MODE_STORY || header.start.mode > GAME_MODE_ETERNAL)
            __builtin_trap();
        if (header.ticks > RECORDING_MAX_TICKS)
            __builtin_trap();
    }
    static RECORDING_VERDICT v;
    recording_verify(data, size, &v);
    bool refused = v.status == RECORDING_INVALID || v.status == RECORDING_UNSUPPORTED;
    if (refused == accepted)
        __builtin_trap(); /* the verifier and the reader disagree */
    if (v.ticks > header.ticks && accepted)
        __builtin_trap(); /* it ran longer than the recording allows */
    return 0;
}
