/*
 * service_process.cpp -- the leaderboard service as a child process (see
 * service_process.h).
 */
#include "support/service_process.h"
#include "support/kaf_test.h"

#include <chrono>
#include <cstdlib>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

// Runs the leaderboard service as a child and talks to it over loopback. service_process_start
// sends the child's standard output into a pipe and its standard error to the log, then takes the
// port from the first line printed. That port is what service_process_get connects to, while
// service_process_read_log reads back the log file.
int service_process_start(const std::vector<std::string> &args, const std::string &log,
                          const char *prefix, pid_t *pid)
{
    *pid = -1;
    int out[2];
    if (pipe(out) != 0)
        return 0;
    std::vector<std::string> command = {NARGOL_BINARY_DIR "/nargol-leaderboard"};
    command.insert(command.end(), args.begin(), args.end());
    *pid = fork();
    if (*pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0)
            dup2(fd, STDERR_FILENO);
        close(out[0]);
        // The pointers lead into the strings of command, which must stay unchanged until execv;
        // the list has to end with a null pointer.
        std::vector<char *> argv;
        for (std::string &a : command)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    if (*pid < 0) {
        close(out[0]);
        return 0;
    }
    /* The first line says where it listens. */
    std::string line;
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < give_up) {
        pollfd p = {out[0], POLLIN, 0};
        // Waiting in slices of 100 ms brings the loop back to its 10 s deadline even when the
        // child prints nothing.
        if (poll(&p, 1, 100) <= 0)
            continue;
        char c;
        if (read(out[0], &c, 1) != 1)
            break;
        line += c;
    }
    close(out[0]);
    size_t colon = line.rfind(':');
    // rfind with position 0 can match only at the start, so this is a "starts with" test.
    if (line.rfind(prefix, 0) != 0 || colon == std::string::npos)
        return 0;
    // atoi stops at the newline, so ":4242\n" gives 4242; text without a number gives 0, the
    // failure value.
    int port = atoi(line.c_str() + colon + 1);
    return port > 0 ? port : 0;
}

std::string service_process_read_log(const std::string &log, size_t tail)
{
    std::vector<uint8_t> bytes = kaf_test_read_file(log);
    std::string text(bytes.begin(), bytes.end());
    // The default tail, npos, is never below the size and returns the whole log; a tail of 100 on
    // 250 bytes starts at byte 150.
    return tail < text.size() ? text.substr(text.size() - tail) : text;
}

std::string service_process_get(int port, const std::string &target, const std::string &headers)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return "";
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0) {
        std::string request =
            "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n";
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == (ssize_t)request.size()) {
            char buffer[4096];
            ssize_t got;
            // The request asks for the connection to be closed, so end of file marks the end of
            // the reply. A read that times out also ends the loop, and what came before it is
            // returned.
            while ((got = recv(fd, buffer, sizeof buffer, 0)) > 0)
                reply.append(buffer, (size_t)got);
        }
    }
    close(fd);
    return reply;
}
