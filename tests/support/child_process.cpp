/*
 * child_process.cpp -- a test case's piece run in a child with a deadline.
 */
#include "child_process.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Forks so that a hang or crash in body stays out of the test process, then polls for the child's
// end every 10 ms. A child still alive at the deadline is killed and reaped, and the raw wait
// status becomes a KAF_TEST_CHILD, which kaf_test_describe_child puts into words.
KAF_TEST_CHILD kaf_test_run_child(const std::function<int()> &body, double deadline_seconds,
                                  const std::string &stderr_path)
{
    KAF_TEST_CHILD result = {false, -1, 0};
    // Text still buffered at the fork would be copied into the child and printed twice.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0)
        return result;
    if (pid == 0) {
        if (!stderr_path.empty()) {
            int fd = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || dup2(fd, 2) < 0)
                _exit(120);
            close(fd);
        }
        int code = body();
        fflush(stdout);
        fflush(stderr);
        // Leaves without running the exit handlers and static destructors inherited from the
        // parent. Only the low 8 bits reach the parent, so 256 arrives as 0.
        _exit(code);
    }
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration<double>(deadline_seconds);
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            result.in_time = true;
            break;
        }
        if (done < 0)
            return result;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

std::string kaf_test_describe_child(const KAF_TEST_CHILD &child)
{
    // Tested first because a child killed at the deadline also has its signal set.
    if (!child.in_time)
        return "still running at the deadline (killed)";
    if (child.signal)
        return "killed by signal " + std::to_string(child.signal);
    return "exited with " + std::to_string(child.exit_code);
}
