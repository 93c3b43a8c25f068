/*
 * local_board.cpp -- runs the leaderboard service for the player's own
 * local board.
 *
 * The service is started once per run on 127.0.0.1 with "--port 0", so the
 * system picks a free port, which the service announces on its standard
 * output ("listening on 127.0.0.1:PORT"). The game reads that line the first
 * time it needs the boards, so a slow service start never delays the title.
 * Two games at once each run their own service on the same database file;
 * the store's SQLite locking (WAL, busy time-out) keeps the file whole.
 * The child asks the kernel for SIGTERM when the game dies, so a crashed
 * game leaves no service behind.
 */
#include "game/local_board.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

LOCAL_BOARD local_board = {0, -1, 0, false, {0}, 0, {0}};

char local_board_service[LOCAL_BOARD_PATH_SIZE] = "";

static bool local_board_reported = false; /* the failure line was printed */

static void local_board_fail(const char *why)
{
    local_board.failed = true;
    if (!local_board_reported) {
        fprintf(stderr, "The Nargol: local leaderboard unavailable: %s\n", why);
        local_board_reported = true;
    }
}

bool local_board_data_dir(char *out, size_t size)
{
    const char *xdg = getenv("XDG_DATA_HOME");
    int n;
    if (xdg && xdg[0] == '/') {
        n = snprintf(out, size, "%s/nargol/", xdg);
    } else {
        const char *home = getenv("HOME");
        if (!home || home[0] != '/')
            return false;
        n = snprintf(out, size, "%s/.local/share/nargol/", home);
    }
    return n > 0 && static_cast<size_t>(n) < size;
}

/* mkdir -p for an absolute path ending in '/'. */
static bool local_board_make_dirs(const char *path)
{
    char part[LOCAL_BOARD_PATH_SIZE];
    size_t length = strlen(path);
    if (length >= sizeof(part))
        return false;
    for (size_t i = 1; i <= length; i++) {
        if (path[i] != '/' && path[i] != '\0')
            continue;
        memcpy(part, path, i);
        part[i] = '\0';
        if (mkdir(part, 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

bool local_board_find_service(char *out, size_t size)
{
    if (local_board_service[0]) {
        int written = snprintf(out, size, "%s", local_board_service);
        return written > 0 && static_cast<size_t>(written) < size && access(out, X_OK) == 0;
    }
    char exe[LOCAL_BOARD_PATH_SIZE];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    if (n <= 0)
        return false;
    exe[n] = '\0';
    char *slash = strrchr(exe, '/');
    if (!slash)
        return false;
    *slash = '\0';
    static const char *const candidates[] = {"%s/nargol-leaderboard", "%s/../bin/nargol-leaderboard"};
    for (const char *form : candidates) {
        int written = snprintf(out, size, form, exe);
        if (written > 0 && static_cast<size_t>(written) < size && access(out, X_OK) == 0)
            return true;
    }
    return false;
}

bool local_board_start(void)
{
    if (local_board.pid > 0 || local_board.failed)
        return !local_board.failed;

    char service[LOCAL_BOARD_PATH_SIZE];
    char dir[LOCAL_BOARD_PATH_SIZE];
    char database[LOCAL_BOARD_PATH_SIZE];
    char log[LOCAL_BOARD_PATH_SIZE];
    if (!local_board_find_service(service, sizeof(service))) {
        local_board_fail("nargol-leaderboard not found beside the game");
        return false;
    }
    if (!local_board_data_dir(dir, sizeof(dir)) || !local_board_make_dirs(dir)) {
        local_board_fail("no data folder (set HOME or XDG_DATA_HOME)");
        return false;
    }
    int n = snprintf(database, sizeof(database), "%sleaderboard.sqlite", dir);
    int m = snprintf(log, sizeof(log), "%sleaderboard.log", dir);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof(database) || m <= 0 ||
        static_cast<size_t>(m) >= sizeof(log)) {
        local_board_fail("data folder path too long");
        return false;
    }

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        local_board_fail("no pipe");
        return false;
    }
    /* Everything the child needs is made before fork: after it, only
     * async-signal-safe calls (other threads may hold locks). */
    char *const argv[] = {service, const_cast<char *>("--address"), const_cast<char *>("127.0.0.1"),
                          const_cast<char *>("--port"), const_cast<char *>("0"),
                          const_cast<char *>("--database"), database, nullptr};
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        close(out[0]);
        close(out[1]);
        local_board_fail("fork failed");
        return false;
    }
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        int null_in = open("/dev/null", O_RDONLY);
        int log_fd = open(log, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (null_in < 0 || dup2(null_in, 0) < 0 || dup2(out[1], 1) < 0)
            _exit(127);
        if (dup2(log_fd >= 0 ? log_fd : null_in, 2) < 0)
            _exit(127);
        /* The game's own descriptors (X, audio) are not the service's. */
        close_range(3, ~0U, 0);
        execv(service, argv);
        _exit(127);
    }
    close(out[1]);
    local_board.pid = pid;
    local_board.out_fd = out[0];
    local_board.port = 0;
    local_board.line_fill = 0;
    local_board.address[0] = '\0';
    return true;
}

static long local_board_now_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

/* Reads what has arrived of the announcement; true once the port is known. */
static bool local_board_read_port(int wait_ms)
{
    const long deadline = local_board_now_ms() + wait_ms;
    while (local_board.port == 0 && !local_board.failed) {
        long left = deadline - local_board_now_ms();
        if (left < 0)
            left = 0;
        struct pollfd fd = {local_board.out_fd, POLLIN, 0};
        int ready = poll(&fd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false; /* not yet: a later call may wait again */
        size_t room = sizeof(local_board.line) - 1 - local_board.line_fill;
        if (room == 0) {
            local_board_fail("the service said something unexpected");
            return false;
        }
        ssize_t got = read(local_board.out_fd, local_board.line + local_board.line_fill, room);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            local_board_fail("the service stopped at start (see leaderboard.log in the data folder)");
            return false;
        }
        local_board.line_fill += static_cast<size_t>(got);
        local_board.line[local_board.line_fill] = '\0';
        char *end = strchr(local_board.line, '\n');
        if (!end)
            continue;
        *end = '\0';
        const char *colon = strrchr(local_board.line, ':');
        char *rest = nullptr;
        long port = colon ? strtol(colon + 1, &rest, 10) : 0;
        if (strncmp(local_board.line, "listening on ", 13) != 0 || !colon || rest == colon + 1 ||
            *rest != '\0' || port <= 0 || port > 65535) {
            local_board_fail("the service said something unexpected");
            return false;
        }
        local_board.port = static_cast<int>(port);
        snprintf(local_board.address, sizeof(local_board.address), "http://127.0.0.1:%d",
                 local_board.port);
    }
    return local_board.port != 0;
}

const char *local_board_address(int wait_ms)
{
    if (local_board.pid <= 0 && !local_board.failed)
        local_board_start();
    if (local_board.failed || local_board.pid <= 0)
        return nullptr;
    if (!local_board_read_port(wait_ms)) {
        if (!local_board.failed)
            local_board_fail("the service did not start in time");
        return nullptr;
    }
    return local_board.address;
}

const char *local_board_key(void)
{
    return "";
}

void local_board_stop(void)
{
    if (local_board.pid > 0) {
        kill(local_board.pid, SIGTERM);
        const long deadline = local_board_now_ms() + 5000;
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(local_board.pid, &status, WNOHANG)) == 0 &&
               local_board_now_ms() < deadline) {
            struct timespec pause = {0, 10 * 1000000L};
            nanosleep(&pause, nullptr);
        }
        if (done == 0) {
            kill(local_board.pid, SIGKILL);
            waitpid(local_board.pid, &status, 0);
        }
    }
    if (local_board.out_fd >= 0)
        close(local_board.out_fd);
    local_board.pid = 0;
    local_board.out_fd = -1;
    local_board.port = 0;
    local_board.line_fill = 0;
    local_board.address[0] = '\0';
}
