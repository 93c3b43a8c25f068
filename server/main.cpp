/*
 * main.cpp: the entry of nargol-leaderboard: reads the settings, opens the
 * store, starts the HTTP front, announces "listening on ADDR:PORT" on
 * stdout, then waits for SIGTERM or SIGINT and shuts down in the order
 * that keeps every acknowledged insert: turn new connections away, finish
 * what is in progress, stop the HTTP front, close the store. Exits 0 after
 * a clean stop, 1 when it cannot start, 2 on bad options. With
 * --stop-with-input the end of standard input stops it like SIGTERM.
 *
 * Beside the requests it runs the pool of verifiers (verifier.h), which
 * stops before the store closes. An operator's command (--reverify,
 * --hide, --forget) opens the store, does its one thing, logs what it did
 * and exits: 0 when done, 1 when the database refused.
 */
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "server/config.h"
#include "server/http.h"
#include "server/log.h"
#include "server/service.h"
#include "server/store.h"
#include "server/verifier.h"

int main(int argc, char **argv)
{
    /* Block the stop signals in every thread (threads inherit the mask),
     * so that only sigwait below sees them. */
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    /* The key of a private service is taken out of the environment at
     * once and its bytes wiped, so that it is not left readable in
     * /proc/PID/environ nor passed on to anything this process starts. */
    bool key_ok = true;
    char *key = getenv(SERVICE_KEY_VARIABLE);
    if (key) {
        key_ok = service_set_key(key);
        explicit_bzero(key, strlen(key));
        unsetenv(SERVICE_KEY_VARIABLE);
    }

    static SERVER_CONFIG config;
    config_defaults(&config);
    char message[4096];
    CONFIG_RESULT parsed = config_parse(&config, argc, argv, message, sizeof(message));
    if (parsed == CONFIG_HELP) {
        fputs(message, stdout);
        return 0;
    }
    log_tag_pid(config.log_pid);
    if (parsed == CONFIG_ERROR) {
        log_line("nargol-leaderboard: %s\n", message);
        return 2;
    }
    if (!key_ok) {
        log_line("nargol-leaderboard: %s is not a usable key (%d to %d printable characters, no "
                 "spaces)\n",
                 SERVICE_KEY_VARIABLE, SERVICE_MIN_KEY, SERVICE_MAX_KEY);
        return 2;
    }

    if (config.test_unsafe_early_ack)
        log_line(
                "nargol-leaderboard: WARNING: --test-unsafe-early-ack: inserts are acknowledged "
                "BEFORE they are durable; acknowledged scores can be lost. For durability tests only.\n");

    if (!service_configure(config.board, config.boards, config.insert_rate, config.insert_burst)) {
        log_line("nargol-leaderboard: no boards to serve\n");
        return 2;
    }

    bool verified_only[CONFIG_MAX_BOARDS] = {};
    for (int v = 0; v < config.verified_only_count; v++) {
        bool served = false;
        for (int b = 0; b < config.boards; b++)
            if (memcmp(&config.board[b], &config.verified_only[v], sizeof(STORE_BOARD)) == 0)
                served = verified_only[b] = true;
        if (!served) {
            log_line("nargol-leaderboard: --verified-only names a board that is not served\n");
            return 2;
        }
    }
    service_configure_runs(config.max_pending, verified_only);

    static STORE_CONFIG store;
    memset(&store, 0, sizeof(store));
    snprintf(store.backend, sizeof(store.backend), "%s", store_backend_for(config.database));
    snprintf(store.path, sizeof(store.path), "%s", config.database);
    /* One database connection per request thread: more could never all be busy. */
    store.connections = config.threads;
    store.retry_window_ms = config.retry_window_ms;
    store.unsafe_early_ack = config.test_unsafe_early_ack ? 1 : 0;
    if (!store_open(&store))
        return 1;

    if (config.command[0]) {
        int64_t count = -1;
        STORE_BOARD board;
        if (strcmp(config.command, "reverify") == 0 && config_parse_board(config.command_argument, &board)) {
            count = store_runs_requeue(&board);
            if (count >= 0)
                log_line("nargol-leaderboard: reverify %s: %lld run%s queued for verification again\n",
                         config.command_argument, (long long)count, count == 1 ? "" : "s");
        } else if (strcmp(config.command, "hide") == 0) {
            /* The name itself stays out of the log: the rows are gone
             * from view, and so should the name be. */
            count = store_hide_name(config.command_argument);
            if (count >= 0)
                log_line("nargol-leaderboard: hide: %lld row%s of one name hidden from every board\n", (long long)count,
                         count == 1 ? "" : "s");
        } else if (strcmp(config.command, "forget") == 0) {
            count = store_forget_name(config.command_argument);
            if (count >= 0)
                log_line("nargol-leaderboard: forget: %lld row%s of one name deleted with their recordings\n",
                         (long long)count, count == 1 ? "" : "s");
        }
        if (count < 0)
            log_line("nargol-leaderboard: %s: the database refused; nothing changed\n", config.command);
        store_close();
        return count < 0 ? 1 : 0;
    }

    static VERIFIER_CONFIG verifiers;
    memset(&verifiers, 0, sizeof(verifiers));
    snprintf(verifiers.program, sizeof(verifiers.program), "%s", config.verifier);
    verifiers.workers = config.verifiers;
    verifiers.memory_mb = config.verifier_memory_mb;
    bool verifying = config.verifiers > 0;
    if (verifying && !config.verifier[0])
        verifier_default_program(verifiers.program, sizeof(verifiers.program));
    if (!verifier_start(&verifiers)) {
        verifying = false;
        if (config.verifier[0]) {
            store_close();
            return 1;
        }
        /* No verifier installed beside the service: it still serves, and
         * runs wait (another instance, or a later start, verifies them). */
        log_line("nargol-leaderboard: verifying nothing here; uploaded runs stay pending\n");
    }

    int port = 0;
    if (!http_start(&config, &port)) {
        verifier_stop();
        store_close();
        return 1;
    }
    bool v6 = strchr(config.address, ':') != nullptr;
    printf("listening on %s%s%s:%d\n", v6 ? "[" : "", config.address, v6 ? "]" : "", port);
    fflush(stdout);
    char database[512];
    store_describe(config.database, database, sizeof(database));
    log_line("nargol-leaderboard: %d board%s, database %s, insert rate %g/s per address%s%s\n",
             config.boards, config.boards == 1 ? "" : "s", database, config.insert_rate,
             config.insert_rate > 0 ? "" : " (no limit)",
             service_keyed() ? ", private (requests need the key)" : "");
    if (verifying)
        log_line("nargol-leaderboard: %d verifier%s running %s\n", config.verifiers, config.verifiers == 1 ? "" : "s",
                 verifiers.program);

    /* A parent that runs the service through a pipe on its standard
     * input takes it along when it ends, however it ends: the kernel
     * closes the pipe, the read sees the end and stops the service the
     * way SIGTERM does. The thread is left to the process's exit. */
    if (config.stop_with_input) {
        std::thread([] {
            char scrap[256];
            for (;;) {
                ssize_t got = read(STDIN_FILENO, scrap, sizeof(scrap));
                if (got == 0 || (got < 0 && errno != EINTR))
                    break;
            }
            kill(getpid(), SIGTERM);
        }).detach();
    }

    int received = 0;
    while (sigwait(&stop_signals, &received) != 0) {
    }
    log_line("nargol-leaderboard: %s: stopping\n", received == SIGINT ? "SIGINT" : "SIGTERM");
    http_stop();
    verifier_stop();
    store_close();
    log_line("nargol-leaderboard: stopped\n");
    return 0;
}
