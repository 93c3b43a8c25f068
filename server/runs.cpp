/*
 * runs.cpp: the recording's head as the service reads it, the limits of
 * a replay, and the verifier's answer turned into a verdict (the forms
 * are in runs.h). Nothing here touches a file, a process or the store, so
 * the tests and the fuzz target call it directly.
 */
#include "server/runs.h"

#include "server/store.h"

#include <cstdio>
#include <cstring>
#include <string>

static const char runs_magic[8] = {'N', 'A', 'R', 'G', 'O', 'L', 'R', 'P'};
static const char *const runs_modes[3] = {"Story", "Story-Easy", "Eternal"};
static const char *const runs_ends[4] = {"game-over", "ending", "quit", "unfinished"};

static uint32_t runs_u32(const unsigned char *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

RUNS_HEAD_RESULT runs_read_head(const void *data, size_t size, RUNS_HEAD *head, char *message, int message_size)
{
    const unsigned char *bytes = (const unsigned char *)data;
    memset(head, 0, sizeof *head);
    if (!bytes || size < (size_t)RUNS_HEAD_SIZE + RUNS_TAIL_SIZE || memcmp(bytes, runs_magic, sizeof runs_magic) != 0) {
        snprintf(message, (size_t)message_size, "not a recording");
        return RUNS_HEAD_NOT_A_RECORDING;
    }
    head->format = runs_u32(bytes + 8);
    head->rules = runs_u32(bytes + 12);
    for (int i = 0; i < 16 && bytes[16 + i]; ++i)
        head->game_version[i] = (char)bytes[16 + i];
    head->mode = (int)(int32_t)runs_u32(bytes + 32);
    head->ticks = runs_u32(bytes + 48);
    if (head->format < RUNS_FORMAT) {
        snprintf(message, (size_t)message_size, "recording format %u is not taken; only format %d is",
                 (unsigned)head->format, RUNS_FORMAT);
        return RUNS_HEAD_OLD_FORMAT;
    }
    if (head->format > RUNS_FORMAT) {
        snprintf(message, (size_t)message_size, "unknown recording format %u", (unsigned)head->format);
        return RUNS_HEAD_UNKNOWN_FORMAT;
    }
    if (!runs_mode_name(head->mode)) {
        snprintf(message, (size_t)message_size, "unknown mode %d", head->mode);
        return RUNS_HEAD_BAD_MODE;
    }
    if (head->ticks > RUNS_MAX_TICKS) {
        snprintf(message, (size_t)message_size, "recording longer than a game may last");
        return RUNS_HEAD_TOO_LONG;
    }
    /* Every tick may take no bytes at all, but the check values and the
     * tail take theirs. */
    uint64_t least = (uint64_t)RUNS_HEAD_SIZE + (uint64_t)(head->ticks / 60) * 8 + RUNS_TAIL_SIZE;
    if (size < least) {
        snprintf(message, (size_t)message_size, "recording cut short");
        return RUNS_HEAD_SHORT;
    }
    if (message_size > 0)
        message[0] = '\0';
    return RUNS_HEAD_OK;
}

const char *runs_mode_name(int mode)
{
    return mode >= 0 && mode < 3 ? runs_modes[mode] : nullptr;
}

int runs_cpu_seconds(uint32_t ticks)
{
    return 2 + (int)(ticks / 60 / 50);
}

int runs_wall_seconds(uint32_t ticks)
{
    /* Three times the CPU time and more: a child that waits instead of
     * working uses no CPU and is stopped by this alone, and a busy
     * machine, where a replay at its low priority gets a small share of
     * a core, must not cut off an honest one. */
    return 3 * runs_cpu_seconds(ticks) + 10;
}

/* ---- the verifier's line ---- */

/* Reads a decimal number of at most 10 digits up to `end`. */
static bool runs_number(const std::string &text, uint32_t *value)
{
    if (text.empty() || text.size() > 10)
        return false;
    uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        n = n * 10 + (uint64_t)(c - '0');
    }
    if (n > UINT32_MAX)
        return false;
    *value = (uint32_t)n;
    return true;
}

/* Takes "NAME VALUE" from `field` into `value`; false when the name differs. */
static bool runs_field(const std::string &field, const char *name, std::string *value)
{
    size_t length = strlen(name);
    if (field.size() <= length + 1 || field.compare(0, length, name) != 0 || field[length] != ' ')
        return false;
    *value = field.substr(length + 1);
    return true;
}

static bool runs_one_of(const std::string &text, const char *const *names, int count)
{
    for (int i = 0; i < count; ++i)
        if (text == names[i])
            return true;
    return false;
}

/* "mode M; ticks T; score S; hash H; end E" after the first part. */
static bool runs_replay_fields(const std::string *parts, RUNS_LINE *line)
{
    std::string value;
    if (!runs_field(parts[0], "mode", &value) || !runs_one_of(value, runs_modes, 3))
        return false;
    snprintf(line->mode, sizeof line->mode, "%s", value.c_str());
    if (!runs_field(parts[1], "ticks", &value) || !runs_number(value, &line->ticks))
        return false;
    if (!runs_field(parts[2], "score", &value) || !runs_number(value, &line->score))
        return false;
    if (!runs_field(parts[3], "hash", &value) || value.size() > 16)
        return false;
    for (char c : value)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    if (!runs_field(parts[4], "end", &value) || !runs_one_of(value, runs_ends, 4))
        return false;
    snprintf(line->end, sizeof line->end, "%s", value.c_str());
    return true;
}

static RUNS_LINE_KIND runs_parse_body(const std::string &body, RUNS_LINE *line);

RUNS_LINE_KIND runs_parse_line(const char *output, size_t size, const char *file, RUNS_LINE *line)
{
    memset(line, 0, sizeof *line);
    std::string prefix = std::string(file) + ": ";
    std::string text(output ? output : "", output ? size : 0);
    /* The line that names the file as it was given; failing that (a
     * verifier may print the path it opened), the first line that reads
     * as a verdict after its first ": ". It was given one file only. */
    for (int pass = 0; pass < 2; ++pass) {
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos)
                end = text.size();
            size_t start = std::string::npos;
            if (pass == 0 && text.compare(at, prefix.size(), prefix) == 0)
                start = at + prefix.size();
            if (pass == 1) {
                size_t colon = text.find(": ", at);
                if (colon < end)
                    start = colon + 2;
            }
            if (start != std::string::npos && start < end
                && runs_parse_body(text.substr(start, end - start), line) != RUNS_LINE_NONE)
                return line->kind;
            at = end + 1;
        }
    }
    memset(line, 0, sizeof *line);
    return line->kind = RUNS_LINE_NONE;
}

/* One verdict line after "FILE: ". */
static RUNS_LINE_KIND runs_parse_body(const std::string &body, RUNS_LINE *line)
{
    memset(line, 0, sizeof *line);
    if (body.find('\0') != std::string::npos || body.find('\r') != std::string::npos)
        return line->kind = RUNS_LINE_NONE;

    static const char invalid[] = "invalid: ";
    static const char unsupported[] = "unsupported: ";
    if (body.compare(0, sizeof invalid - 1, invalid) == 0) {
        snprintf(line->detail, sizeof line->detail, "%s", body.c_str() + sizeof invalid - 1);
        return line->kind = RUNS_LINE_INVALID;
    }
    if (body.compare(0, sizeof unsupported - 1, unsupported) == 0) {
        snprintf(line->detail, sizeof line->detail, "%s", body.c_str() + sizeof unsupported - 1);
        return line->kind = RUNS_LINE_UNSUPPORTED;
    }

    std::string parts[6];
    int count = 0;
    size_t from = 0;
    for (;;) {
        size_t separator = body.find("; ", from);
        if (count == 6)
            return line->kind = RUNS_LINE_NONE;
        parts[count++] = body.substr(from, separator == std::string::npos ? std::string::npos : separator - from);
        if (separator == std::string::npos)
            break;
        from = separator + 2;
    }
    if (count != 6 || !runs_replay_fields(parts + 1, line))
        return line->kind = RUNS_LINE_NONE;
    if (parts[0] == "ok")
        return line->kind = RUNS_LINE_OK;
    static const char desync[] = "desync at tick ";
    if (parts[0].compare(0, sizeof desync - 1, desync) == 0 && runs_number(parts[0].substr(sizeof desync - 1), &line->desync_tick))
        return line->kind = RUNS_LINE_DESYNC;
    memset(line, 0, sizeof *line);
    return line->kind = RUNS_LINE_NONE;
}

void runs_decide(const RUNS_LINE *line, uint32_t points, const char *board_mode, RUNS_VERDICT *verdict)
{
    memset(verdict, 0, sizeof *verdict);
    switch (line->kind) {
    case RUNS_LINE_OK:
        if (strcmp(line->mode, board_mode) != 0) {
            verdict->state = STORE_REJECTED;
            snprintf(verdict->reason, sizeof verdict->reason, "other mode");
        } else if (strcmp(line->end, "game-over") != 0 && strcmp(line->end, "ending") != 0) {
            verdict->state = STORE_REJECTED;
            snprintf(verdict->reason, sizeof verdict->reason, "game did not end (%s)", line->end);
        } else if (line->score != points) {
            verdict->state = STORE_REJECTED;
            snprintf(verdict->reason, sizeof verdict->reason, "score differs: posted %u, replayed %u", (unsigned)points,
                     (unsigned)line->score);
        } else {
            verdict->state = STORE_VERIFIED;
        }
        return;
    case RUNS_LINE_DESYNC:
        verdict->state = STORE_REJECTED;
        snprintf(verdict->reason, sizeof verdict->reason, "desync at tick %u", (unsigned)line->desync_tick);
        return;
    case RUNS_LINE_INVALID:
        verdict->state = STORE_INVALID;
        snprintf(verdict->reason, sizeof verdict->reason, "%s", line->detail);
        return;
    case RUNS_LINE_UNSUPPORTED:
        verdict->state = STORE_UNSUPPORTED;
        snprintf(verdict->reason, sizeof verdict->reason, "%s", line->detail);
        return;
    default:
        verdict->state = STORE_BROKEN;
        snprintf(verdict->reason, sizeof verdict->reason, "verifier gave no verdict");
        return;
    }
}

const char *runs_state_name(int state)
{
    static const char *const names[STORE_STATES] = {"unverified", "pending", "verified", "rejected",
                                                    "invalid", "unsupported", "failed"};
    return state >= 0 && state < STORE_STATES ? names[state] : "unknown";
}
