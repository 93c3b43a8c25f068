/*
 * verifier.cpp: the pool of verifier workers and the child process of one
 * replay (what the child may do, and why, is in verifier.h).
 */
#include "server/verifier.h"

#include "server/log.h"
#include "server/store.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

static const size_t VERIFIER_OUTPUT_MAX = 16 * 1024; /* bytes of the child's output kept; the rest is read and dropped */
static const int VERIFIER_DESCRIPTORS = 64;          /* open files a replay may hold (the loader's libraries among them) */
static const int VERIFIER_NICE = 10;
static const int VERIFIER_DEFAULT_LEASE_MARGIN_MS = 10000;

static const char verifier_file[] = "/dev/fd/3";

static int64_t verifier_now_ms(void)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

void verifier_default_program(char *out, size_t size)
{
    if (!out || size == 0)
        return;
    out[0] = '\0';
    char self[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return;
    self[length] = '\0';
    char *slash = strrchr(self, '/');
    if (!slash)
        return;
    *slash = '\0';
    int written = snprintf(out, size, "%s/nargol-verify", self);
    if (written < 0 || (size_t)written >= size)
        out[0] = '\0';
}

/* ---- one replay ---- */

/* The child's side, between fork and exec: only system calls. Never
 * returns. */
[[noreturn]] static void verifier_child(const char *program, int recording_fd, int output_fd, int cpu_seconds,
                                        int memory_mb)
{
    setpgid(0, 0);
    /* A service that dies takes its replays along (the replay runs in a
     * group of its own, out of reach of signals sent to the service's). */
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(output_fd, 1) < 0 || dup2(null_fd, 2) < 0
        || dup2(recording_fd, 3) < 0)
        _exit(126);
    syscall(SYS_close_range, 4u, ~0u, 0u);
    /* Where the kernel lets it (root, or a user namespace), the replay
     * gets a network namespace of its own: no interface but a dead
     * loopback. Elsewhere it goes on without; the verifier opens no
     * sockets by itself. */
    unshare(CLONE_NEWNET);
    rlimit cpu = {(rlim_t)cpu_seconds, (rlim_t)cpu_seconds + 1};
    rlimit none = {0, 0};
    rlimit files = {VERIFIER_DESCRIPTORS, VERIFIER_DESCRIPTORS};
    setrlimit(RLIMIT_CPU, &cpu);
    setrlimit(RLIMIT_FSIZE, &none);
    setrlimit(RLIMIT_CORE, &none);
    setrlimit(RLIMIT_NOFILE, &files);
    if (memory_mb > 0) {
        rlimit memory = {(rlim_t)memory_mb * 1024 * 1024, (rlim_t)memory_mb * 1024 * 1024};
        setrlimit(RLIMIT_AS, &memory);
    }
    setpriority(PRIO_PROCESS, 0, VERIFIER_NICE);
    /* The service blocks SIGTERM and SIGINT in every thread; the child
     * starts with nothing blocked and default actions. */
    sigset_t nothing;
    sigemptyset(&nothing);
    sigprocmask(SIG_SETMASK, &nothing, nullptr);
    signal(SIGPIPE, SIG_DFL);
    char *const argv[] = {(char *)program, (char *)verifier_file, nullptr};
    char *const envp[] = {(char *)"PATH=/usr/local/bin:/usr/bin:/bin", (char *)"LC_ALL=C", nullptr};
    execve(program, argv, envp);
    _exit(127);
}

/* Fills a failed verdict. */
static void verifier_failed(RUNS_VERDICT *verdict, const char *reason)
{
    verdict->state = STORE_BROKEN;
    snprintf(verdict->reason, sizeof verdict->reason, "%s", reason);
}

/* Children of the pool in progress, by process group, so that a stop can
 * kill them at once. */
static std::mutex verifier_children_lock;
static std::vector<pid_t> verifier_children;

static void verifier_track(pid_t pid, bool add)
{
    std::lock_guard<std::mutex> hold(verifier_children_lock);
    if (add) {
        verifier_children.push_back(pid);
        return;
    }
    for (size_t i = 0; i < verifier_children.size(); ++i)
        if (verifier_children[i] == pid) {
            verifier_children.erase(verifier_children.begin() + (long)i);
            return;
        }
}

void verifier_check(const char *program, const std::string &recording, uint32_t ticks, uint32_t points,
                    const char *board_mode, int memory_mb, RUNS_VERDICT *verdict)
{
    memset(verdict, 0, sizeof *verdict);
    int recording_fd = memfd_create("nargol-recording", MFD_CLOEXEC);
    size_t written = 0;
    while (recording_fd >= 0 && written < recording.size()) {
        ssize_t n = write(recording_fd, recording.data() + written, recording.size() - written);
        if (n <= 0 && errno != EINTR)
            break;
        if (n > 0)
            written += (size_t)n;
    }
    int pipe_fds[2] = {-1, -1};
    if (recording_fd < 0 || written != recording.size() || lseek(recording_fd, 0, SEEK_SET) != 0
        || pipe2(pipe_fds, O_CLOEXEC) != 0) {
        if (recording_fd >= 0)
            close(recording_fd);
        log_line("verifier: cannot hand a recording over: %s\n", strerror(errno));
        verifier_failed(verdict, "verifier could not be started");
        return;
    }
    int cpu_seconds = runs_cpu_seconds(ticks);
    int64_t deadline_ms = verifier_now_ms() + (int64_t)runs_wall_seconds(ticks) * 1000;

    pid_t pid = fork();
    if (pid == 0)
        verifier_child(program, recording_fd, pipe_fds[1], cpu_seconds, memory_mb);
    close(recording_fd);
    close(pipe_fds[1]);
    if (pid < 0) {
        close(pipe_fds[0]);
        log_line("verifier: cannot start a replay: %s\n", strerror(errno));
        verifier_failed(verdict, "verifier could not be started");
        return;
    }
    /* Set from both sides, so that a kill right after fork finds the group. */
    setpgid(pid, pid);
    verifier_track(pid, true);

    /* Read its output until it ends (or the pipe does), and no longer
     * than its wall time. The child is only looked at, not reaped, until
     * its group has been killed: its id, and so its group's, cannot be
     * handed to another process before that. */
    std::string output;
    bool out_of_time = false;
    bool exited = false;
    bool open_pipe = true;
    while (!exited) {
        int64_t left = deadline_ms - verifier_now_ms();
        if (left <= 0) {
            out_of_time = true;
            break;
        }
        if (open_pipe) {
            pollfd wait = {pipe_fds[0], POLLIN, 0};
            int ready = poll(&wait, 1, left > 100 ? 100 : (int)left);
            if (ready > 0) {
                char buffer[4096];
                ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
                if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
                    open_pipe = false;
                if (n > 0 && output.size() < VERIFIER_OUTPUT_MAX)
                    output.append(buffer, std::min((size_t)n, VERIFIER_OUTPUT_MAX - output.size()));
                if (n > 0)
                    continue;
            }
        } else {
            struct timespec pause = {0, 10 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        siginfo_t info;
        memset(&info, 0, sizeof info);
        if (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            exited = true;
    }
    /* What it wrote just before it ended is still in the pipe. */
    fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    for (;;) {
        char buffer[4096];
        ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n <= 0 || output.size() >= VERIFIER_OUTPUT_MAX)
            break;
        output.append(buffer, std::min((size_t)n, VERIFIER_OUTPUT_MAX - output.size()));
    }
    close(pipe_fds[0]);
    /* Whatever it left behind in its group goes with it. */
    {
        std::lock_guard<std::mutex> hold(verifier_children_lock);
        kill(-pid, SIGKILL);
    }
    verifier_track(pid, false);
    int status = 0;
    rusage usage;
    memset(&usage, 0, sizeof usage);
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    double cpu_used = (double)usage.ru_utime.tv_sec + (double)usage.ru_stime.tv_sec
        + (double)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;

    if (out_of_time) {
        verifier_failed(verdict, "verifier ran out of time");
        return;
    }
    if (WIFSIGNALED(status)) {
        int signal_number = WTERMSIG(status);
        /* SIGXCPU at the soft limit; SIGKILL at the hard one, a second
         * later, for a child that ignored the first. */
        if (signal_number == SIGXCPU || (signal_number == SIGKILL && cpu_used >= cpu_seconds)) {
            verifier_failed(verdict, "verifier ran out of time");
            return;
        }
        char reason[64];
        snprintf(reason, sizeof reason, "verifier crashed (signal %d)", signal_number);
        verifier_failed(verdict, reason);
        return;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) >= 126) {
        verifier_failed(verdict, "verifier could not be started");
        return;
    }
    RUNS_LINE line;
    runs_parse_line(output.data(), output.size(), verifier_file, &line);
    runs_decide(&line, points, board_mode, verdict);
}

/* ---- the pool ---- */

static VERIFIER_CONFIG verifier_config;
static std::vector<std::thread> verifier_workers;
static std::mutex verifier_lock;              /* guards the flags below */
static std::condition_variable verifier_signal;
static bool verifier_stopping = false;
static uint64_t verifier_wakes = 0;           /* uploads since the start */
static std::atomic<int64_t> verifier_done{0};
static char verifier_owner_prefix[128];       /* this instance among those sharing the database */

static void verifier_run(int slot)
{
    char owner[160];
    snprintf(owner, sizeof owner, "%s/%d", verifier_owner_prefix, slot);
    int margin_ms = verifier_config.lease_margin_ms > 0 ? verifier_config.lease_margin_ms : VERIFIER_DEFAULT_LEASE_MARGIN_MS;
    /* The lease covers the replay's wall time, 3 x (2 + ticks/3000) + 10 s
     * (runs_wall_seconds), and the margin. */
    int lease_ms = 16000 + margin_ms;
    STORE_RUN run;
    std::string recording;
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard<std::mutex> hold(verifier_lock);
            if (verifier_stopping)
                break;
            seen = verifier_wakes;
        }
        int claimed = store_run_claim(owner, lease_ms, 3000, &run, &recording);
        if (claimed == 1) {
            RUNS_VERDICT verdict;
            verifier_check(verifier_config.program, recording, run.ticks, run.points, run.board.mode,
                           verifier_config.memory_mb, &verdict);
            {
                std::lock_guard<std::mutex> hold(verifier_lock);
                if (verifier_stopping)
                    break; /* killed by the stop, not judged: given back below */
            }
            if (store_run_decide(run.id, owner, verdict.state, verdict.reason)) {
                verifier_done.fetch_add(1);
                log_line("verifier: run %lld: %s%s%s\n", (long long)run.id, runs_state_name(verdict.state),
                         verdict.reason[0] ? ": " : "", verdict.reason);
            } else {
                log_line("verifier: run %lld: verdict dropped (no longer held here)\n", (long long)run.id);
            }
            continue;
        }
        std::unique_lock<std::mutex> hold(verifier_lock);
        verifier_signal.wait_for(hold, std::chrono::seconds(1),
                                 [seen] { return verifier_stopping || verifier_wakes != seen; });
    }
    store_run_release(owner);
}

bool verifier_start(const VERIFIER_CONFIG *config)
{
    if (!verifier_workers.empty())
        return false;
    verifier_config = *config;
    verifier_config.program[sizeof verifier_config.program - 1] = '\0';
    if (verifier_config.workers <= 0)
        return true;
    if (!verifier_config.program[0])
        verifier_default_program(verifier_config.program, sizeof verifier_config.program);
    if (!verifier_config.program[0] || access(verifier_config.program, X_OK) != 0) {
        log_line("verifier: %s is not a program this service can run (--verifier PATH, or --verifiers 0 to "
                 "verify nothing here)\n",
                 verifier_config.program[0] ? verifier_config.program : "nargol-verify");
        return false;
    }
    char host[64];
    if (gethostname(host, sizeof host) != 0)
        snprintf(host, sizeof host, "%s", "host");
    host[sizeof host - 1] = '\0';
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    snprintf(verifier_owner_prefix, sizeof verifier_owner_prefix, "%s:%d:%lld", host, (int)getpid(),
             (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000);
    {
        std::lock_guard<std::mutex> hold(verifier_lock);
        verifier_stopping = false;
        verifier_wakes = 0;
    }
    verifier_done.store(0);
    for (int i = 0; i < verifier_config.workers; ++i)
        verifier_workers.emplace_back(verifier_run, i);
    return true;
}

void verifier_wake(void)
{
    {
        std::lock_guard<std::mutex> hold(verifier_lock);
        ++verifier_wakes;
    }
    verifier_signal.notify_one();
}

void verifier_stop(void)
{
    {
        std::lock_guard<std::mutex> hold(verifier_lock);
        verifier_stopping = true;
    }
    verifier_signal.notify_all();
    {
        std::lock_guard<std::mutex> hold(verifier_children_lock);
        for (pid_t pid : verifier_children)
            kill(-pid, SIGKILL);
    }
    for (std::thread &worker : verifier_workers)
        worker.join();
    verifier_workers.clear();
}

int64_t verifier_done_count(void)
{
    return verifier_done.load();
}
