/*
 * child_process.h -- running a piece of a test in a child process with a
 * deadline, for cases that hang when the code under test is wrong: the
 * child is killed once the deadline has passed, so a hang fails the case
 * instead of stalling the whole run.
 */
#pragma once

#include <functional>
#include <string>

/* How a child ended. */
struct KAF_TEST_CHILD {
    bool in_time;     /* it ended by itself before the deadline */
    int exit_code;    /* its exit status when it exited; -1 otherwise */
    int signal;       /* the signal that ended it, 0 when it exited */
};

/* Runs body in a forked child and returns how it ended; body's result is
 * the child's exit status. The child is killed (SIGKILL) when it is still
 * running deadline_seconds after the start. When stderr_path is not empty,
 * the child's stderr goes to that file (created afresh). */
KAF_TEST_CHILD kaf_test_run_child(const std::function<int()> &body, double deadline_seconds,
                                  const std::string &stderr_path = "");

/* A readable account of how a child ended, for failure messages. */
std::string kaf_test_describe_child(const KAF_TEST_CHILD &child);
