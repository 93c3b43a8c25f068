/*
 * config.h: the leaderboard service's settings, read from the command line
 * and from an optional "key = value" file.
 *
 *   nargol-leaderboard [--config FILE] [--address ADDR] [--port N]
 *                      [--database PATH] [--board GAME/VERSION/MODE/OPTION]...
 *                      [--insert-rate N] [--threads N] [more limits, --help]
 *
 * Every long option has the same key in the file, without the dashes
 * ("port = 8080", "board = nargol/1.1/Story/0"; "board" lines repeat).
 * Blank lines and lines starting with "#" are skipped. The file is read
 * where "--config" stands, so options after it override it and options
 * before it are overridden by it. Boards given anywhere replace the whole
 * default list (the boards of the file and of the command line add up).
 */
#ifndef NARGOL_SERVER_CONFIG_H
#define NARGOL_SERVER_CONFIG_H

#include "server/store.h"

enum { CONFIG_MAX_BOARDS = 64 };

struct SERVER_CONFIG {
    char address[256];              /* numeric IPv4 or IPv6 address to listen on; default "127.0.0.1" */
    int port;                       /* 0..65535; 0 takes a free port; default 8080 */
    char database[4096];            /* SQLite file, or a PostgreSQL connection string starting
                                       "postgresql://" or "postgres://"; default
                                       "leaderboard.sqlite" in the working directory */
    STORE_BOARD board[CONFIG_MAX_BOARDS]; /* the boards the service accepts */
    int boards;                     /* 1..CONFIG_MAX_BOARDS entries of board[] in use */
    double insert_rate;             /* inserts per second per client address; 0 = no limit; default 5 */
    int insert_burst;               /* inserts a quiet address may make at once; default 20 */
    int threads;                    /* request threads; default one per core, at least 2 */
    int max_connections;            /* open connections in total; default 8192 (lowered at start to
                                       what the descriptor limit allows) */
    int max_connections_per_address;/* open connections from one address; default 16 */
    int idle_timeout_s;             /* a connection silent this long is closed; default 5 */
    int head_deadline_ms;           /* a request head (request line and header fields) must be whole
                                       this long after the connection opened, or after its request
                                       line arrived on a kept-alive connection; default 2000 */
    int request_deadline_ms;        /* a request not answered this long after it began is cut off; default 10000 */
    int retry_window_ms;            /* identical inserts inside this window are stored once; 0 = off; default 30000 */
    bool log_pid;                   /* every log line starts with "[PID] " (several runs
                                       appending to one file); default off */
    bool stop_with_input;           /* stop as on SIGTERM once standard input reaches its end
                                       (a parent holding a pipe's other end takes the service
                                       with it when it dies); default off */
    bool test_unsafe_early_ack;     /* durability tests only: ack before the commit is durable */
    char verifier[4096];            /* the verifier program; empty (default): nargol-verify beside
                                       this executable */
    int verifiers;                  /* replays at once; 0 = this instance verifies nothing; default
                                       one per core, at least 1 */
    int verifier_memory_mb;         /* address space of one replay in MiB, 0 = no limit; default 1024
                                       (0 in a sanitizer build, whose shadow memory needs more) */
    int max_pending;                /* runs waiting for a verdict before uploads get 503; 0 = no
                                       limit; default 1000 */
    STORE_BOARD verified_only[CONFIG_MAX_BOARDS]; /* boards listing verified rows only by default */
    int verified_only_count;        /* 0..CONFIG_MAX_BOARDS entries of verified_only[] in use */
    /* An operator's command instead of serving: "reverify" (a board),
     * "hide" or "forget" (a name); empty: serve. */
    char command[16];
    char command_argument[256];
    bool boards_given;              /* internal: a board was given, so the defaults are gone */
};

enum CONFIG_RESULT {
    CONFIG_OK = 0,   /* start the service */
    CONFIG_HELP = 1, /* --help was asked: the usage text is in the message */
    CONFIG_ERROR = 2 /* a bad option or file: the reason is in the message */
};

/* Fills `config` with the defaults. */
void config_defaults(SERVER_CONFIG *config);

/* Reads argv[1..argc-1] over the defaults. On CONFIG_HELP or CONFIG_ERROR
 * `message` (of `message_size` bytes) says why, ready to print. */
CONFIG_RESULT config_parse(SERVER_CONFIG *config, int argc, char **argv, char *message, int message_size);

/* Applies one setting; `key` without dashes. False with a reason in
 * `message` when the key is unknown or the value is bad. */
bool config_set(SERVER_CONFIG *config, const char *key, const char *value, char *message, int message_size);

/* Reads a "key = value" file into `config`. False with a reason (file and
 * line) in `message`. */
bool config_load_file(SERVER_CONFIG *config, const char *path, char *message, int message_size);

/* Splits "GAME/VERSION/MODE/OPTION" into a board: four non-empty parts of
 * at most 63 bytes each, printable ASCII without spaces or "/". */
bool config_parse_board(const char *text, STORE_BOARD *board);

/* The usage text for --help. */
const char *config_usage(void);

#endif
