/*
 * score_queue.h -- scores waiting to reach a leaderboard, and the one
 * thread that talks to the leaderboards.
 *
 * A finished game's score is written to a small file in the player's data
 * folder before anything is sent, and leaves it only when the service has
 * stored it. Whatever could not be sent (no connection, a busy service)
 * is sent again on the next start and every few minutes while the game
 * runs. The same file serves the player's own board and a shared server:
 * each score records the "Network"/"Server" value it was meant for and is
 * only ever sent there.
 *
 * Every request runs on the leaderboard worker, never on the game's
 * thread: the game posts jobs, the worker sends and fetches, and hands its
 * replies back under a mutex for the main thread to pick up once a tick.
 */
#pragma once

#include "kanet/kanet.h"

#include <cstddef>
#include <cstdint>

/* ------------------------------------------------------------------------
 * score_queue.cpp: the file of unsent scores
 * ---------------------------------------------------------------------- */

#define SCORE_QUEUE_MAX 50                 /* scores kept at most; the oldest go first */
#define SCORE_QUEUE_FILE "unsent-scores"   /* its name in the data folder */
#define SCORE_QUEUE_FIRST_LINE "nargol unsent scores 1"
#define SCORE_QUEUE_READ_MAX (256 * 1024)  /* bytes read from the file at most */
#define SCORE_QUEUE_ID_SIZE 40
#define SCORE_QUEUE_SERVER_SIZE 512        /* as LEADERBOARD_ADDRESS_SIZE */
#define SCORE_QUEUE_PATH_SIZE 1024
#define SCORE_QUEUE_RUNS 20                /* entries that keep their recording at most:
                                              the newest; older ones go as scores alone */
#define SCORE_QUEUE_RUN_MAX KANET_MAX_POST /* recording bytes kept at most: what a
                                              service takes */

struct SCORE_QUEUE_ENTRY {
    char id[SCORE_QUEUE_ID_SIZE];         /* unique to this score: lower-case hex digits
                                             and "-", 1 to 39 characters */
    char server[SCORE_QUEUE_SERVER_SIZE]; /* the "Network"/"Server" value it is meant for
                                             ("local" or an address); never empty */
    int32_t mode;                         /* game mode, 0 to 2 */
    int32_t points;                       /* the score, 0 to LEADERBOARD_MAX_SCORE */
    char name[KANET_TEXT_SIZE];           /* the player's name when it was played (UTF-8,
                                             may be empty) */
    bool run;                             /* its recording waits in the file
                                             score_queue_run_path names (1 to
                                             SCORE_QUEUE_RUN_MAX bytes) */
};

struct SCORE_QUEUE {
    SCORE_QUEUE_ENTRY entry[SCORE_QUEUE_MAX]; /* oldest first */
    int32_t count;                            /* entries in use, 0 to SCORE_QUEUE_MAX */
};

/* The file's path: the data folder (local_board_data_dir) and its name. */
bool score_queue_path(char *out, size_t size);
/* Reads the file into queue. A missing file is an empty queue. Lines that
 * do not read as a whole entry (a torn end, garbage, values out of range)
 * are skipped; a file without the first line is ignored as a whole. Only
 * the newest SCORE_QUEUE_MAX entries are kept. False only when the file
 * exists but cannot be read. */
bool score_queue_load(const char *path, SCORE_QUEUE *queue);
/* Writes queue to path through a new temporary file in the same folder
 * (mode 0600) renamed over it, making the folder (0700) when missing; an
 * empty queue removes the file. False when it could not be written; the
 * old file is then untouched. */
bool score_queue_save(const char *path, const SCORE_QUEUE *queue);
/* Appends one entry (its id is made here) to the file at path, dropping
 * the oldest beyond SCORE_QUEUE_MAX. The read and the write hold a lock on
 * "<path>.lock", so two games never lose each other's scores. The id made
 * goes to entry->id. False when the file could not be written. */
bool score_queue_add(const char *path, SCORE_QUEUE_ENTRY *entry);
/* score_queue_add with the recording of the score's game (null or 0 bytes:
 * none). The recording is written first, beside the queue, through a
 * temporary file (0600); entry->run says whether it was kept (not when it
 * is over SCORE_QUEUE_RUN_MAX bytes or cannot be written: the score is
 * still queued). Beyond SCORE_QUEUE_RUNS entries with recordings, the
 * oldest lose theirs. */
bool score_queue_add_run(const char *path, SCORE_QUEUE_ENTRY *entry, const uint8_t *run,
                         size_t run_size);
/* Removes the entry with this id from the file, and its recording, under
 * the same lock. True when the file no longer holds it. */
bool score_queue_remove(const char *path, const char *id);
/* The file of the recording of entry `id` of the queue at path:
 * "<path>.<id>.run". */
bool score_queue_run_path(const char *path, const char *id, char *out, size_t size);
/* Reads that recording whole into *data (freed by the caller with free());
 * false, *data null, when it is missing, empty, unreadable or over
 * SCORE_QUEUE_RUN_MAX bytes. */
bool score_queue_read_run(const char *path, const char *id, uint8_t **data, size_t *size);

/* ------------------------------------------------------------------------
 * leaderboard_worker.cpp: the thread that sends and fetches
 * ---------------------------------------------------------------------- */

enum LEADERBOARD_JOB_KIND {
    LEADERBOARD_JOB_SEND,  /* send the queued scores meant for `server` */
    LEADERBOARD_JOB_FETCH, /* fetch the top rows of `mode` from `server` */
    LEADERBOARD_JOB_WATCH, /* fetch the recording of run `run` from `server`; with run 0,
                              of the best verified run on the board of `mode` */
};

struct LEADERBOARD_JOB {
    int32_t kind;                         /* a LEADERBOARD_JOB_KIND */
    uint32_t serial;                      /* fetches and watches: the number the reply comes
                                             back with */
    int32_t mode;                         /* fetches and watches: the game mode */
    int64_t run;                          /* watches: the run's id, 0 the board's best */
    bool tell;                            /* sends: a score just finished; tell the player
                                             when it could not be sent */
    char queue_path[SCORE_QUEUE_PATH_SIZE]; /* sends: the queue file; "" when none could be
                                             written, the score then rides in `unsaved` */
    bool has_unsaved;                     /* `unsaved` holds a score the file could not take
                                             (it goes without a recording) */
    SCORE_QUEUE_ENTRY unsaved;
    char server[SCORE_QUEUE_SERVER_SIZE]; /* the "Network"/"Server" value, read on the
                                             main thread when the job was posted */
};

struct LEADERBOARD_REPLY {
    int32_t kind;                  /* the job's kind */
    uint32_t serial;               /* the job's serial */
    int32_t mode;                  /* the job's mode */
    KANET_LEADERBOARD *board;      /* fetches: the board, or null when it failed; owned by
                                      the taker */
    KANET_RESULT result;           /* fetches: how the request went; sends: the last
                                      request's outcome */
    int32_t kept;                  /* sends: scores for this server still queued after it */
    int64_t run_id;                /* sends: the service's row id of the last run it took
                                      in this round; 0 none */
    char run_state[KANET_STATE_SIZE]; /* sends: that run's state as answered; "" none */
    uint8_t *recording;            /* watches: the run's recording, or null when it could
                                      not be had; owned by the taker (free()) */
    size_t recording_size;         /* its bytes */
    char run_name[KANET_TEXT_SIZE]; /* watches of the board's best: whose run it is */
    char notice[256];              /* a message for the player, "" for none */
};

#define LEADERBOARD_WORKER_REPLIES 16 /* replies waiting at most; the oldest is dropped */
#define LEADERBOARD_WORKER_QUIT_MS 2000 /* longest wait for the worker at quit */

/* Queues a job for the worker, starting it on first use. */
void leaderboard_worker_post(const LEADERBOARD_JOB *job);
/* Takes the oldest waiting reply; false when none waits. Main thread. */
bool leaderboard_worker_take(LEADERBOARD_REPLY *reply);
/* The fetch the main thread still waits for (its serial); any other fetch
 * that runs is given up at once, and one that has not started is skipped.
 * 0: none is wanted. */
void leaderboard_worker_want(uint32_t serial);
/* How the recording being fetched now comes on: bytes so far and in all
 * (0 while unknown). Both 0 when none is being fetched. Any thread. */
void leaderboard_worker_progress(int64_t *received, int64_t *total);
/* Frees what a reply owns (its board and recording); the reply stays
 * readable, with both null. */
void leaderboard_reply_free(LEADERBOARD_REPLY *reply);
/* True when no job waits or runs and no reply waits (tests). */
bool leaderboard_worker_idle(void);
/* Stops the worker: the running request is given up, jobs not started are
 * dropped (their scores stay in the file), and the wait is at most
 * wait_ms; a worker stuck past that is left behind. Replies not taken are
 * freed. A later post starts a new worker. */
void leaderboard_worker_stop(int wait_ms);
/* What the worker does with one job (it runs on the worker's thread; the
 * tests call it directly). */
void leaderboard_worker_run(const LEADERBOARD_JOB *job, LEADERBOARD_REPLY *reply);
