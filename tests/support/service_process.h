/*
 * service_process.h -- the leaderboard service as a child process for the
 * tests that talk to it over real sockets.
 */
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

/* Starts nargol-leaderboard from the build folder with `args` after the
 * program name, its standard error appended to `log`, and reads the line
 * it prints once it listens, for at most 10 s. Returns the port when that
 * line starts with `prefix` and ends in ":PORT", with the child in *pid;
 * otherwise 0, and a child that did start is still in *pid for the caller
 * to stop. */
int service_process_start(const std::vector<std::string> &args, const std::string &log,
                          const char *prefix, pid_t *pid);

/* The service's log, or only its last `tail` bytes ("" when it cannot be
 * read). */
std::string service_process_read_log(const std::string &log, size_t tail = std::string::npos);

/* One GET of `target` from 127.0.0.1:`port` on a connection of its own
 * (closed after the reply), waiting at most 5 s for each read; `headers`
 * (whole "Name: value\r\n" lines) go after the usual ones. The whole
 * reply as received, status line and headers included; "" when the
 * connection or the request failed. */
std::string service_process_get(int port, const std::string &target, const std::string &headers = "");
