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
 *
 * The board is the player's own: the data folder is made 0700, the
 * service runs with umask 077 (its database and the database's companion
 * files are 0600 from their creation), and with local_board_keyed it is
 * given a random key of this run in its environment (never on its command
 * line, which every user can read) and answers only requests carrying it.
 *
 * The service's standard input is a pipe whose other end only the game
 * holds: when the game ends, however it ends, the service sees the end of
 * its input and stops ("--stop-with-input"). That works whichever thread
 * started it; a parent-death signal would follow the thread, not the game.
 *
 * A service that dies while the game runs is noticed at the next request,
 * reaped and started again, with a growing pause when it keeps dying; one
 * that stops before it announces its port fails the boards at once, with
 * its reason, taken from its lines in leaderboard.log (each tagged with its
 * process id, since two games' services append to the same file).
 */
#include "game/local_board.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

LOCAL_BOARD local_board = {0, -1, -1, -1, 0, false, false, {0}, 0, {0}, {0}, 0, 0, 0, 0};

char local_board_service[LOCAL_BOARD_PATH_SIZE] = "";

bool local_board_keyed = true;

/* The service takes its key from this variable and wipes it at start. */
#define LOCAL_BOARD_KEY_VARIABLE "NARGOL_LEADERBOARD_KEY"

static std::mutex local_board_mutex;           /* every call below holds it, except while waiting */
static std::condition_variable local_board_woken; /* a stop: waits end */
static unsigned local_board_stops = 0;          /* stops so far: a wait that sees it change ends */
static char local_board_secret[LOCAL_BOARD_KEY_SIZE]; /* the key of this run, "" until made;
                                                          never changes once made */
static thread_local char local_board_address_copy[sizeof local_board.address]; /* what
                                                          local_board_address gives each thread */

static long local_board_now_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000L + now.tv_nsec / 1000000L;
}

static void local_board_fail(const char *why)
{
    local_board.failed = true;
    if (!local_board.reported) {
        fprintf(stderr, "The Nargol: local leaderboard unavailable: %s\n", why);
        local_board.reported = true;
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

/* mkdir -p for an absolute path ending in '/', every new folder 0700. The
 * last one is made 0700 also when it was there already (an older version,
 * or another part of the game, may have made it open to all). */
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
    struct stat info;
    if (stat(path, &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    if ((info.st_mode & 077) != 0 && info.st_uid == geteuid())
        chmod(path, info.st_mode & 0700);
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

/* Makes the key of this run once: 32 bytes from the kernel's generator as
 * 64 hex digits. */
static bool local_board_make_key_locked(void)
{
    if (local_board_secret[0])
        return true;
    unsigned char bytes[(LOCAL_BOARD_KEY_SIZE - 1) / 2];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += static_cast<size_t>(n);
    }
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < sizeof bytes; i++) {
        local_board_secret[2 * i] = digits[bytes[i] >> 4];
        local_board_secret[2 * i + 1] = digits[bytes[i] & 15];
    }
    local_board_secret[2 * sizeof bytes] = '\0';
    memset(bytes, 0, sizeof bytes);
    return true;
}

/* A descriptor numbered 3 or above (a game started with a standard stream
 * closed gets 0..2 from pipe()), so that the child's dup2 onto 0..2 always
 * moves it. Close-on-exec, like the original. */
static int local_board_high_fd(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

static void local_board_close(int *fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

/* Forgets the service (already reaped, or never started). */
static void local_board_clear_locked(void)
{
    local_board_close(&local_board.out_fd);
    local_board_close(&local_board.in_fd);
    local_board_close(&local_board.err_fd);
    local_board.pid = 0;
    local_board.port = 0;
    local_board.line_fill = 0;
    local_board.address[0] = '\0';
}

/* Starts the service; false after local_board_fail. */
static bool local_board_spawn_locked(void)
{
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
    if (local_board_keyed && !local_board_make_key_locked()) {
        local_board_fail("no random key for the service");
        return false;
    }
    /* A database an older version left readable to all becomes the
     * player's alone; new ones are made so by the child's umask. */
    static const char *const companions[] = {"", "-wal", "-shm"};
    for (const char *suffix : companions) {
        char file[LOCAL_BOARD_PATH_SIZE + 8];
        struct stat info;
        snprintf(file, sizeof file, "%s%s", database, suffix);
        if (lstat(file, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0)
            chmod(file, info.st_mode & 0700);
    }

    /* The service's lines are appended (another game's service may be
     * writing to the same file), each in one write and tagged with its
     * process id. When the log cannot be written (a read-only data
     * folder), its standard error is a pipe instead, read only when it
     * fails to start. */
    int log_fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    int err[2] = {-1, -1};
    struct stat log_info;
    if (log_fd >= 0 && fstat(log_fd, &log_info) == 0) {
        snprintf(local_board.log, sizeof local_board.log, "%s", log);
        local_board.log_from = static_cast<long long>(log_info.st_size);
    } else {
        local_board_close(&log_fd);
        local_board.log[0] = '\0';
        local_board.log_from = 0;
        if (pipe2(err, O_CLOEXEC) != 0)
            err[0] = err[1] = -1;
    }
    int out[2] = {-1, -1};
    int in[2] = {-1, -1};
    bool piped = pipe2(out, O_CLOEXEC) == 0 && pipe2(in, O_CLOEXEC) == 0;
    for (int *fd : {&out[0], &out[1], &in[0], &in[1], &err[0], &err[1], &log_fd})
        *fd = local_board_high_fd(*fd);
    int child_err = log_fd >= 0 ? log_fd : err[1];
    if (!piped || out[0] < 0 || out[1] < 0 || in[0] < 0 || in[1] < 0 || child_err < 0) {
        for (int *fd : {&out[0], &out[1], &in[0], &in[1], &err[0], &err[1], &log_fd})
            local_board_close(fd);
        local_board_fail("no pipe");
        return false;
    }

    /* Everything the child needs is made before fork: after it, only
     * async-signal-safe calls (other threads may hold locks). */
    char *const argv[] = {service,
                          const_cast<char *>("--address"), const_cast<char *>("127.0.0.1"),
                          const_cast<char *>("--port"), const_cast<char *>("0"),
                          const_cast<char *>("--database"), database,
                          const_cast<char *>("--log-pid"), const_cast<char *>("--stop-with-input"),
                          nullptr};
    static char key_entry[sizeof LOCAL_BOARD_KEY_VARIABLE + LOCAL_BOARD_KEY_SIZE];
    snprintf(key_entry, sizeof key_entry, "%s=%s", LOCAL_BOARD_KEY_VARIABLE,
             local_board_keyed ? local_board_secret : "");
    std::vector<char *> envp;
    const size_t key_prefix = sizeof LOCAL_BOARD_KEY_VARIABLE; /* the name and "=" */
    for (char **e = environ; e && *e; e++)
        if (strncmp(*e, key_entry, key_prefix) != 0)
            envp.push_back(*e);
    if (local_board_keyed)
        envp.push_back(key_entry);
    envp.push_back(nullptr);

    pid_t pid = fork();
    if (pid == 0) {
        umask(077);
        if (dup2(in[0], 0) < 0 || dup2(out[1], 1) < 0 || dup2(child_err, 2) < 0)
            _exit(127);
        /* The game's own descriptors (X, audio, the pipes' other ends)
         * are not the service's. */
        close_range(3, ~0U, 0);
        execve(service, argv, envp.data());
        _exit(127);
    }
    memset(key_entry, 0, sizeof key_entry);
    for (int *fd : {&out[1], &in[0], &err[1], &log_fd})
        local_board_close(fd);
    if (pid < 0) {
        for (int *fd : {&out[0], &in[1], &err[0]})
            local_board_close(fd);
        local_board_fail("fork failed");
        return false;
    }
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    if (err[0] >= 0)
        fcntl(err[0], F_SETFL, O_NONBLOCK);
    local_board.pid = pid;
    local_board.out_fd = out[0];
    local_board.in_fd = in[1];
    local_board.err_fd = err[0];
    local_board.port = 0;
    local_board.line_fill = 0;
    local_board.address[0] = '\0';
    local_board.started_ms = local_board_now_ms();
    return true;
}

/* The last line the service said before it stopped, as printable text
 * without its process id tag; "" when it said nothing that can be found. */
static void local_board_reason_locked(pid_t pid, char *out, size_t size)
{
    char text[16384];
    size_t fill = 0;
    if (local_board.err_fd >= 0) {
        ssize_t got;
        while (fill < sizeof text - 1 &&
               (got = read(local_board.err_fd, text + fill, sizeof text - 1 - fill)) > 0)
            fill += static_cast<size_t>(got);
    } else if (local_board.log[0]) {
        int fd = open(local_board.log, O_RDONLY | O_CLOEXEC);
        struct stat info;
        if (fd >= 0 && fstat(fd, &info) == 0) {
            long long from = local_board.log_from;
            if (info.st_size - from > static_cast<long long>(sizeof text - 1))
                from = info.st_size - static_cast<long long>(sizeof text - 1);
            ssize_t got = from >= 0 ? pread(fd, text, sizeof text - 1, from) : -1;
            fill = got > 0 ? static_cast<size_t>(got) : 0;
        }
        if (fd >= 0)
            close(fd);
    }
    text[fill] = '\0';
    char tag[32];
    int tag_length = snprintf(tag, sizeof tag, "[%ld] ", static_cast<long>(pid));
    const char *best = nullptr;
    size_t best_length = 0;
    for (char *line = text; line < text + fill;) {
        char *end = static_cast<char *>(memchr(line, '\n', static_cast<size_t>(text + fill - line)));
        if (!end)
            end = text + fill;
        /* Its own lines carry its tag; the log also holds other runs'. */
        const char *said = line;
        if (strncmp(line, tag, static_cast<size_t>(tag_length)) == 0)
            said = line + tag_length;
        else if (local_board.err_fd < 0)
            said = nullptr;
        if (said && end > said) {
            best = said;
            best_length = static_cast<size_t>(end - said);
        }
        line = end + 1;
    }
    size_t used = 0;
    for (size_t i = 0; best && i < best_length && used + 1 < size; i++) {
        unsigned char c = static_cast<unsigned char>(best[i]);
        out[used++] = c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    }
    if (size)
        out[used] = '\0';
}

/* The service stopped before it announced its port: the boards fail, with
 * what it said. */
static void local_board_lost_at_start_locked(pid_t pid, int status)
{
    char reason[LOCAL_BOARD_REASON_SIZE];
    char why[LOCAL_BOARD_REASON_SIZE + 64];
    local_board_reason_locked(pid, reason, sizeof reason);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        snprintf(why, sizeof why, "nargol-leaderboard could not be run");
    else if (reason[0])
        snprintf(why, sizeof why, "the service stopped at start: %s", reason);
    else if (local_board.log[0])
        snprintf(why, sizeof why, "the service stopped at start (see leaderboard.log in the data folder)");
    else
        snprintf(why, sizeof why, "the service stopped at start");
    local_board_clear_locked();
    local_board_fail(why);
}

/* Reaps the service if it has ended. A service that had announced its
 * port died while the game ran: it is started again at the next need,
 * after a pause that grows while it keeps dying, and the boards fail at
 * the LOCAL_BOARD_DEATHS-th death in a row. */
static void local_board_check_locked(void)
{
    if (local_board.pid <= 0)
        return;
    int status = 0;
    pid_t pid = local_board.pid;
    if (waitpid(pid, &status, WNOHANG) != pid)
        return;
    if (local_board.port == 0) {
        local_board_lost_at_start_locked(pid, status);
        return;
    }
    long now = local_board_now_ms();
    bool steady = now - local_board.started_ms >= LOCAL_BOARD_STEADY_MS;
    local_board.deaths = steady ? 1 : local_board.deaths + 1;
    local_board_clear_locked();
    if (local_board.deaths >= LOCAL_BOARD_DEATHS) {
        char why[96];
        snprintf(why, sizeof why, "the service stopped %d times in a row", local_board.deaths);
        local_board_fail(why);
        return;
    }
    local_board.restart_at_ms =
        local_board.deaths <= 1 ? 0 : now + (LOCAL_BOARD_BACKOFF_MS << (local_board.deaths - 2));
}

/* Reads what has arrived of the announcement without waiting: 1 once the
 * port is known, 0 while more is to come, -1 when the boards failed. */
static int local_board_read_port_locked(void)
{
    while (local_board.port == 0) {
        size_t room = sizeof(local_board.line) - 1 - local_board.line_fill;
        if (room == 0) {
            local_board_fail("the service said something unexpected");
            return -1;
        }
        ssize_t got = read(local_board.out_fd, local_board.line + local_board.line_fill, room);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        if (got <= 0) {
            /* It closed its output: it is ending. Wait for it (briefly: it
             * has nothing left to do) to say why. */
            pid_t pid = local_board.pid;
            int status = 0;
            const long give_up = local_board_now_ms() + 2000;
            pid_t done;
            while ((done = waitpid(pid, &status, WNOHANG)) == 0 && local_board_now_ms() < give_up) {
                struct timespec pause = {0, 5 * 1000000L};
                nanosleep(&pause, nullptr);
            }
            if (done == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
            }
            local_board_lost_at_start_locked(pid, status);
            return -1;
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
            return -1;
        }
        local_board.port = static_cast<int>(port);
        snprintf(local_board.address, sizeof(local_board.address), "http://127.0.0.1:%d",
                 local_board.port);
        /* Its start-up lines are no longer needed; later lines would fill
         * a pipe nobody reads, so they are dropped (the write fails). */
        local_board_close(&local_board.err_fd);
    }
    return 1;
}

bool local_board_start(void)
{
    std::lock_guard<std::mutex> hold(local_board_mutex);
    local_board_check_locked();
    if (local_board.failed)
        return false;
    if (local_board.pid > 0 || local_board.restart_at_ms > local_board_now_ms())
        return true;
    return local_board_spawn_locked();
}

const char *local_board_address(int wait_ms)
{
    std::unique_lock<std::mutex> hold(local_board_mutex);
    const unsigned stops = local_board_stops;
    const long deadline = local_board_now_ms() + (wait_ms > 0 ? wait_ms : 0);
    for (;;) {
        if (local_board_stops != stops)
            return nullptr;
        local_board_check_locked();
        if (local_board.failed)
            return nullptr;
        long now = local_board_now_ms();
        if (local_board.pid <= 0) {
            if (local_board.restart_at_ms > now) {
                /* Pausing before the next restart: a stop ends the pause. */
                if (local_board.restart_at_ms > deadline)
                    return nullptr;
                local_board_woken.wait_for(hold, std::chrono::milliseconds(local_board.restart_at_ms - now));
                continue;
            }
            if (!local_board_spawn_locked())
                return nullptr;
        }
        int known = local_board_read_port_locked();
        if (known < 0)
            return nullptr;
        if (known > 0) {
            snprintf(local_board_address_copy, sizeof local_board_address_copy, "%s", local_board.address);
            return local_board_address_copy;
        }
        if (now >= deadline) {
            local_board_fail("the service did not start in time");
            return nullptr;
        }
        /* Wait for more of the announcement without the lock, so that a
         * stop from another thread is not held up; what happened meanwhile
         * is checked again under the lock. */
        struct pollfd fd = {local_board.out_fd, POLLIN, 0};
        long slice = deadline - now < 100 ? deadline - now : 100;
        hold.unlock();
        poll(&fd, 1, static_cast<int>(slice));
        hold.lock();
    }
}

const char *local_board_key(void)
{
    std::lock_guard<std::mutex> hold(local_board_mutex);
    if (!local_board_keyed || !local_board_make_key_locked())
        return "";
    return local_board_secret;
}

void local_board_stop(void)
{
    std::lock_guard<std::mutex> hold(local_board_mutex);
    local_board_stops++;
    if (local_board.pid > 0) {
        /* The end of its input stops it too; SIGTERM makes it sure. */
        local_board_close(&local_board.in_fd);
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
    local_board_clear_locked();
    local_board.deaths = 0;
    local_board.restart_at_ms = 0;
    local_board_woken.notify_all();
}
