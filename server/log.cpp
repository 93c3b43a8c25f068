/*
 * log.cpp: the leaderboard service's own lines on standard error (see
 * log.h). The HTTP front's request lines are buffered in http.cpp and
 * carry the same tag.
 */
#include "server/log.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

static std::atomic<bool> log_pid_tag{false};

void log_tag_pid(bool on)
{
    log_pid_tag.store(on);
}

void log_tag(char *out, size_t size)
{
    if (!out || size == 0)
        return;
    out[0] = '\0';
    if (log_pid_tag.load())
        snprintf(out, size, "[%ld] ", (long)getpid());
}

void log_line(const char *format, ...)
{
    char line[LOG_LINE_SIZE];
    log_tag(line, sizeof line);
    size_t used = strlen(line);
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line + used, sizeof line - used - 1, format, args);
    va_end(args);
    if (n < 0)
        return;
    size_t end = used + (size_t)n;
    if (end > sizeof line - 2)
        end = sizeof line - 2;
    while (end > used && (line[end - 1] == '\n' || line[end - 1] == '\r'))
        end--;
    for (size_t i = used; i < end; i++)
        if (line[i] == '\n' || line[i] == '\r')
            line[i] = ' ';
    line[end++] = '\n';
    size_t done = 0;
    while (done < end) {
        ssize_t written = write(STDERR_FILENO, line + done, end - done);
        if (written <= 0)
            break;
        done += (size_t)written;
    }
}
