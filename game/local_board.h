/*
 * local_board.h -- the player's own leaderboard, with no set-up: when the
 * boards' address is the default "local", the game runs the project's
 * leaderboard service itself as a child process on a free loopback port,
 * with its database in the player's data folder, and stops it at exit.
 * The data folder is the player's alone (0700, the database 0600).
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
#define LOCAL_BOARD_DEATHS 3       /* services that die in a row before the boards fail */
#define LOCAL_BOARD_BACKOFF_MS 1000 /* wait before the restart after the second death in a
                                       row, doubled for each further one */
#define LOCAL_BOARD_STEADY_MS 60000 /* a service that ran this long before it died starts
                                       a new row of deaths */
#define LOCAL_BOARD_KEY_SIZE 65    /* 32 random bytes as hex, and the final zero */
#define LOCAL_BOARD_REASON_SIZE 512 /* the service's reason, as quoted on standard error */

struct LOCAL_BOARD {
    pid_t pid;                 /* the running service, 0 when none */
    int out_fd;                /* read end of the service's standard output, -1 when closed */
    int in_fd;                 /* write end of the service's standard input, -1 when closed:
                                  the service stops when it closes (the game died) */
    int err_fd;                /* read end of the service's standard error while it starts,
                                  when the log could not be opened; else -1 */
    int port;                  /* port it announced, 0 until known */
    bool failed;               /* it could not be started or kept dying: the boards fail */
    bool reported;             /* the line saying why was printed (once per run) */
    char line[128];            /* what has arrived of its "listening on" line */
    size_t line_fill;          /* bytes in line, the terminator not counted */
    char address[64];          /* "http://127.0.0.1:PORT" once the port is known */
    char log[LOCAL_BOARD_PATH_SIZE]; /* leaderboard.log in the data folder, "" when it
                                        could not be opened for appending */
    long long log_from;        /* the log's size when this service started: its own lines
                                  come after it */
    int deaths;                /* services that died in a row, 0..LOCAL_BOARD_DEATHS */
    long started_ms;           /* when the running service was started (monotonic) */
    long restart_at_ms;        /* no restart before this time (monotonic), 0: at once */
};

extern LOCAL_BOARD local_board; /* the one local service of this run; tests read it, the
                                   game only through the calls below */
extern char local_board_service[LOCAL_BOARD_PATH_SIZE]; /* when not empty: the service's
                                                            executable (tests), instead of
                                                            looking beside the game */
extern bool local_board_keyed; /* true: the service is started with a key of this run and
                                  answers only requests that carry it; set before the
                                  first start */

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
 * port; null (after one line on standard error, once) when it failed. A
 * service that died since the last call is reaped and started again (at
 * once the first time, after LOCAL_BOARD_BACKOFF_MS, doubling, when it
 * keeps dying; the boards fail at the LOCAL_BOARD_DEATHS-th death in a
 * row). A service that stops before it announces its port fails the boards
 * at once, saying what it said. The text stays valid in the calling thread
 * until its next call. */
const char *local_board_address(int wait_ms);
/* Every request to the local service carries this header with the key of
 * this run; the service answers nothing else. */
#define LOCAL_BOARD_KEY_HEADER "X-Nargol-Key"
/* The secret key made for this run's local service (hex text), or "" when
 * the service runs without one. */
const char *local_board_key(void);
/* Stops the service (SIGTERM, waited for; SIGKILL after 5 s) and clears the
 * record; a wait for the port in another thread ends with null. Safe to
 * call when none runs.
 *
 * Every local_board_ call may come from any thread; they take turns on one
 * lock, which no wait holds. */
void local_board_stop(void);
