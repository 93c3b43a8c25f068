/*
 * verifier.h: the service's pool of verifiers, which replay uploaded runs
 * and record a verdict for each, away from the requests.
 *
 * Each worker of the pool is a thread that claims the oldest pending run
 * from the store (store_run_claim: several instances sharing a database
 * share the queue, and a run whose holder died is claimed again once its
 * lease runs out), replays its recording in a child process and records
 * the verdict (store_run_decide). The replay never runs in the service's
 * own process: the child is the verifier program, given the recording as
 * /dev/fd/3 (a memory file, so nothing is written to disk), with
 *   - its own process group, killed whole once the child ends or its wall
 *     time (runs_wall_seconds) has passed, and killed with the service,
 *   - a CPU limit from the recording's length (runs_cpu_seconds),
 *   - an address-space limit (VERIFIER_CONFIG.memory_mb),
 *   - no file it may write (a file size limit of 0) and few descriptors,
 *   - a network namespace of its own with no interfaces, where the
 *     kernel allows one (it does for root),
 *   - a lower priority (nice 10), so that replays never slow queries
 *     much, and an empty environment but for PATH.
 * A worker with nothing to do sleeps until an upload on this instance
 * wakes it, or a second has passed (uploads to other instances).
 */
#ifndef NARGOL_SERVER_VERIFIER_H
#define NARGOL_SERVER_VERIFIER_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/runs.h"

struct VERIFIER_CONFIG {
    char program[4096]; /* the verifier program; empty: nargol-verify beside this executable */
    int workers;        /* replays at once; 0: this instance verifies nothing (runs stay pending) */
    int memory_mb;      /* address-space limit of a replay in MiB; 0: none */
    int lease_margin_ms;/* a claim outlives the replay's wall time by this much; 0 or less: 10000 */
};

/* The default program: "nargol-verify" in the folder of this process's
 * own executable (/proc/self/exe). Empty when that cannot be read. */
void verifier_default_program(char *out, size_t size);

/* Starts the pool (the store must be open). False, after a log line, when
 * the program is missing or not executable; with 0 workers it starts
 * nothing and returns true. */
bool verifier_start(const VERIFIER_CONFIG *config);
/* A run was stored on this instance: a sleeping worker looks at once. */
void verifier_wake(void);
/* Stops the pool: replays in progress are killed and their runs given
 * back, pending, for the next start or another instance. Safe when not
 * started. */
void verifier_stop(void);
/* Runs whose verdict this instance recorded since the start (tests, logs). */
int64_t verifier_done_count(void);

/* One replay of `recording` by `program` with the limits above, and the
 * verdict against the posted score and the board's mode. */
void verifier_check(const char *program, const std::string &recording, uint32_t ticks, uint32_t points,
                    const char *board_mode, int memory_mb, RUNS_VERDICT *verdict);

#endif
