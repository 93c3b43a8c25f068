/*
 * main.cpp -- nargol-verify: replays recordings of games with the game's
 * rules alone, headless, and says of each whether the recording holds
 * together.
 *
 *   nargol-verify FILE...
 *
 * One line per file:
 *   FILE: ok; mode MODE; ticks T; score S; hash H; end END
 *   FILE: desync at tick N; mode MODE; ticks T; score S; hash H; end END
 *   FILE: invalid: REASON
 *   FILE: unsupported: rules version N
 * MODE is "Story", "Story-Easy" or "Eternal"; END "game-over", "ending",
 * "quit" or "unfinished"; score, hash and end are the replayed game's.
 * "ok" means every check value and the final score, hash and end match.
 * Exit status 0 only when every file is ok; 1 when one is not; 2 on bad
 * usage.
 *
 * Files are untrusted: each is read up to RECORDING_MAX_BYTES (a larger
 * one is invalid without being read further), and a recording can make
 * the rules run at most its own tick count.
 */
#include "sim/sim.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

static const char *const verify_mode_name[3] = {"Story", "Story-Easy", "Eternal"};
static const char *const verify_end_name[4] = {"unfinished", "game-over", "ending", "quit"};

/* Reads a whole file of at most RECORDING_MAX_BYTES into *out. */
static bool verify_read(const char *name, std::vector<uint8_t> *out, const char **why)
{
    FILE *f = fopen(name, "rb");
    if (!f) {
        *why = "cannot open it";
        return false;
    }
    out->clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (out->size() + n > RECORDING_MAX_BYTES) {
            fclose(f);
            *why = "the recording is too large";
            return false;
        }
        out->insert(out->end(), chunk, chunk + n);
    }
    bool ok = !ferror(f);
    fclose(f);
    if (!ok)
        *why = "cannot read it";
    return ok;
}

int main(int argc, char **argv)
{
    if (argc < 2 || strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "-h") == 0) {
        fprintf(stderr, "usage: %s FILE...\n", argc > 0 ? argv[0] : "nargol-verify");
        return 2;
    }
    bool all_ok = true;
    std::vector<uint8_t> data;
    static RECORDING_VERDICT v;
    for (int i = 1; i < argc; i++) {
        const char *why = nullptr;
        if (!verify_read(argv[i], &data, &why)) {
            printf("%s: invalid: %s\n", argv[i], why);
            all_ok = false;
            continue;
        }
        recording_verify(data.data(), data.size(), &v);
        if (v.status == RECORDING_INVALID) {
            printf("%s: invalid: %s\n", argv[i], v.reason);
        } else if (v.status == RECORDING_UNSUPPORTED) {
            printf("%s: unsupported: rules version %" PRIu32 "\n", argv[i], v.header.rules);
        } else {
            char verdict[64];
            if (v.status == RECORDING_OK)
                snprintf(verdict, sizeof verdict, "ok");
            else
                snprintf(verdict, sizeof verdict, "desync at tick %" PRIu32, v.desync_tick);
            int mode = v.header.start.mode;
            int end = v.end >= 0 && v.end <= 3 ? v.end : 0;
            printf("%s: %s; mode %s; ticks %" PRIu32 "; score %" PRId32 "; hash %016" PRIx64
                   "; end %s\n",
                   argv[i], verdict, verify_mode_name[mode >= 0 && mode <= 2 ? mode : 0], v.ticks,
                   v.score, v.hash, verify_end_name[end]);
        }
        all_ok = all_ok && v.status == RECORDING_OK;
        fflush(stdout);
    }
    return all_ok ? 0 : 1;
}
