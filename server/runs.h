/*
 * runs.h: what the service itself reads of a recorded game, and what it
 * makes of the verifier's answer.
 *
 * The service never replays a game: a separate verifier program does,
 * in a child process (verifier.h). Here is only what needs no replay:
 * the recording's fixed head, read when it is uploaded (is it a recording
 * of the kind this service takes, of the board's mode, and how long may
 * its replay take), and the verifier's one line per file, turned into a
 * verdict against what the player posted.
 *
 * A recording, little-endian:
 *   0   8  "NARGOLRP"
 *   8   4  format (only 2 is taken here)
 *   12  4  rules version (the verifier's business)
 *   16  16 game version, ASCII, NUL-padded
 *   32  4  mode: 0 Story, 1 Story-Easy, 2 Eternal
 *   36  4  control type, -1..5
 *   40  8  two seeds
 *   48  4  tick count, at most RUNS_MAX_TICKS
 *   52  .. the ticks, with an 8-byte check value after every 60th
 *   end-13 the final score (4), state hash (8) and how the game ended (1)
 *
 * The verifier prints, per file:
 *   FILE: ok; mode MODE; ticks T; score S; hash H; end END
 *   FILE: desync at tick N; mode MODE; ticks T; score S; hash H; end END
 *   FILE: invalid: REASON
 *   FILE: unsupported: rules version N
 */
#ifndef NARGOL_SERVER_RUNS_H
#define NARGOL_SERVER_RUNS_H

#include <cstddef>
#include <cstdint>

enum {
    RUNS_HEAD_SIZE = 52,
    RUNS_TAIL_SIZE = 13,
    RUNS_FORMAT = 2,
    RUNS_MAX_TICKS = 60 * 60 * 60 * 8,           /* eight hours at 60 ticks a second */
    RUNS_MAX_RECORDING = 1024 * 1024,            /* bytes of an upload at most */
};

/* What an upload's head says. */
struct RUNS_HEAD {
    uint32_t format;
    uint32_t rules;
    char game_version[17];  /* the game's version, terminated */
    int mode;               /* 0..2 */
    uint32_t ticks;
};

enum RUNS_HEAD_RESULT {
    RUNS_HEAD_OK = 0,
    RUNS_HEAD_NOT_A_RECORDING = 1, /* too short, or no "NARGOLRP" */
    RUNS_HEAD_OLD_FORMAT = 2,      /* a format before 2 */
    RUNS_HEAD_UNKNOWN_FORMAT = 3,  /* a format after 2 */
    RUNS_HEAD_BAD_MODE = 4,        /* a mode number out of 0..2 */
    RUNS_HEAD_TOO_LONG = 5,        /* more ticks than a game may last */
    RUNS_HEAD_SHORT = 6,           /* fewer bytes than its ticks' check values and the tail need */
};

/* Reads the head of `size` bytes of an upload. `message` (of
 * `message_size` bytes) gets a short reason on anything but RUNS_HEAD_OK. */
RUNS_HEAD_RESULT runs_read_head(const void *data, size_t size, RUNS_HEAD *head, char *message, int message_size);

/* The mode's name ("Story", "Story-Easy", "Eternal"), or null for a
 * number out of 0..2. */
const char *runs_mode_name(int mode);

/* The limits of one replay: CPU seconds (2 s and a fiftieth of the game's
 * length, where the verifier needs about a five-hundredth) and the wall
 * time after which the child is killed whatever it did. */
int runs_cpu_seconds(uint32_t ticks);
int runs_wall_seconds(uint32_t ticks);

/* One parsed line of the verifier. */
enum RUNS_LINE_KIND {
    RUNS_LINE_NONE = 0,        /* nothing parsable */
    RUNS_LINE_OK = 1,
    RUNS_LINE_DESYNC = 2,
    RUNS_LINE_INVALID = 3,
    RUNS_LINE_UNSUPPORTED = 4,
};

struct RUNS_LINE {
    RUNS_LINE_KIND kind;
    uint32_t desync_tick;  /* desync */
    char mode[16];         /* ok, desync: "Story", "Story-Easy" or "Eternal" */
    uint32_t ticks;
    uint32_t score;        /* the replayed final score */
    char end[16];          /* "game-over", "ending", "quit" or "unfinished" */
    char detail[128];      /* invalid: the reason; unsupported: "rules version N" */
};

/* Parses the verifier's output for the one file it was given as `file`:
 * the first line starting "FILE: " that follows a form above, else the
 * first line that does after its first ": " (the file under another
 * name). RUNS_LINE_NONE when no line does. */
RUNS_LINE_KIND runs_parse_line(const char *output, size_t size, const char *file, RUNS_LINE *line);

/* The verdict: a STORE_STATE (store.h) and its reason (empty when
 * verified). `points` is the game's score as posted, `board_mode` the
 * board's mode. */
struct RUNS_VERDICT {
    int state;
    char reason[160];
};
void runs_decide(const RUNS_LINE *line, uint32_t points, const char *board_mode, RUNS_VERDICT *verdict);

/* The names of the states, as the protocol and the pages show them
 * ("unverified", "pending", "verified", "rejected", "invalid",
 * "unsupported", "failed"); "unknown" for anything else. */
const char *runs_state_name(int state);

#endif
