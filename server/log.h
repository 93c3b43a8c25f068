/*
 * log.h: the leaderboard service's own lines on standard error.
 *
 * Every line goes out in one write() of its own, so that lines from
 * several processes appending to one file are never cut into each other.
 * With the process id tag on (the --log-pid switch) each line starts with
 * "[PID] ", which tells apart the runs that share a log file.
 */
#ifndef NARGOL_SERVER_LOG_H
#define NARGOL_SERVER_LOG_H

#include <cstddef>

enum {
    LOG_LINE_SIZE = 2048, /* longer lines are cut, keeping the line end */
};

/* Turns the "[PID] " tag on or off for every later line. */
void log_tag_pid(bool on);
/* The tag as it stands now ("[1234] " or ""), in `out` of `size` bytes. */
void log_tag(char *out, size_t size);
/* Formats one line (a final line end in `format` is optional; line ends
 * inside it become spaces) and writes it, tagged, to standard error. */
void log_line(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
