/*
 * local_board.h -- the player's own leaderboard, with no set-up: when the
 * boards' address is the default "local", the game runs the project's
 * leaderboard service itself as a child process on a free loopback port,
 * with its database in the player's data folder, and stops it at exit.
 */
#pragma once

#include <cstddef>
#include <sys/types.h>

/* ------------------------------------------------------------------------
 * local_board.cpp: the local leaderboard service
 * ---------------------------------------------------------------------- */

#define LOCAL_BOARD_PATH_SIZE 1024
#define LOCAL_BOARD_WAIT_MS 10000  /* longest wait for the service to announce its port
                                      (as long as one request may take) */

struct LOCAL_BOARD {
    pid_t pid;                 /* the running service, 0 when none */
    int out_fd;                /* read end of the service's standard output, -1 when closed */
    int port;                  /* port it announced, 0 until known */
    bool failed;               /* it could not be started or died: the boards fail */
    char line[128];            /* what has arrived of its "listening on" line */
    size_t line_fill;          /* bytes in line, the terminator not counted */
    char address[64];          /* "http://127.0.0.1:PORT" once the port is known */
};

extern LOCAL_BOARD local_board; /* the one local service of this run */
extern char local_board_service[LOCAL_BOARD_PATH_SIZE]; /* when not empty: the service's
                                                            executable (tests), instead of
                                                            looking beside the game */

/* The folder holding the local board: $XDG_DATA_HOME/nargol/ when that is
 * an absolute path, else $HOME/.local/share/nargol/ (with the final slash).
 * False when neither variable gives one. */
bool local_board_data_dir(char *out, size_t size);
/* Finds the service's executable: beside the game's executable, then in
 * ../bin from it (the installed layout: games/ beside bin/). */
bool local_board_find_service(char *out, size_t size);
/* Starts the service without waiting for it (start-up stays quick); a
 * second call while it runs does nothing. False, after one line on standard
 * error, when it cannot be started. */
bool local_board_start(void);
/* The base address of the running service, waiting at most wait_ms for its
 * port; null (after one line on standard error, once) when it failed. */
const char *local_board_address(int wait_ms);
/* Every request to the local service carries this header with the key of
 * this run; the service answers nothing else. */
#define LOCAL_BOARD_KEY_HEADER "X-Nargol-Key"
/* The secret key made for this run's local service (hex text), or "" when
 * the service runs without one. */
const char *local_board_key(void);
/* Stops the service (SIGTERM, waited for; SIGKILL after 5 s) and clears the
 * record. Safe to call when none runs. */
void local_board_stop(void);
