/*
 * test_server_http.cpp: the real nargol-leaderboard executable, started by
 * each test on a free loopback port with a database of its own, spoken to
 * over raw sockets: the replies byte for byte with their headers, methods,
 * oversized and overfull request heads, the per-address connection limit,
 * the deadline on a drip-feeding client, hostile clients not holding up a
 * normal one, the insert rate limit, no client-made lines in the log, and
 * a clean stop on SIGTERM. The protocol's cases run once per store
 * backend (SQLite and a private PostgreSQL server).
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/kaf_test.h"
#include "support/service_process.h"
#include "support/store_fixtures.h"

namespace {

const char kBoard[] = "game=nargol&version=1.1&mode=Story&option=0";

double Seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

/* The service as a child process. */
class Server {
public:
    bool Start(std::vector<std::string> extra)
    {
        /* A database of its own, whatever ran in this directory before. */
        char dir[] = "/tmp/nargol-http-test.XXXXXX";
        if (!mkdtemp(dir))
            return false;
        dir_ = dir;
        std::vector<std::string> args = {"--port", "0", "--database", dir_ + "/scores.sqlite"};
        args.insert(args.end(), extra.begin(), extra.end());
        log_ = dir_ + "/service.log";
        port_ = service_process_start(args, log_, "listening on 127.0.0.1:", &pid_);
        return port_ > 0;
    }

    /* SIGTERM, then the exit status (-1 when it did not exit in time). */
    int Stop()
    {
        if (pid_ <= 0)
            return -1;
        kill(pid_, SIGTERM);
        int status = 0;
        double give_up = Seconds() + 15;
        while (Seconds() < give_up) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                if (code != 0)
                    PrintLogTail();
                return code;
            }
            usleep(10000);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        PrintLogTail();
        return -1;
    }

    /* What the service said, for a stop that went wrong (a sanitizer's or
     * the HTTP library's report ends up there). */
    void PrintLogTail() const
    {
        fprintf(stderr, "--- the end of %s:\n%s---\n", log_.c_str(), service_process_read_log(log_, 4000).c_str());
    }

    const std::string &log() const { return log_; }

    ~Server()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }

    int port() const { return port_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string dir_;
    std::string log_;
};

int Connect(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr *)&address, sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return fd;
}

bool SendAll(int fd, const std::string &data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += (size_t)n;
    }
    return true;
}

struct Response {
    int status = 0;         /* 0: nothing (or no whole head) arrived */
    std::string head;       /* status line and headers, without the blank line */
    std::string body;
    bool closed = false;    /* the server closed the connection after it */
};

/* Reads one response (by Content-Length; HEAD replies have no body) or
 * until the server closes or `seconds` pass. */
Response ReadResponse(int fd, bool head_only = false, double seconds = 5)
{
    Response r;
    std::string data;
    double give_up = Seconds() + seconds;
    size_t body_at = std::string::npos;
    size_t want = 0;
    while (Seconds() < give_up) {
        if (body_at != std::string::npos && data.size() >= body_at + want)
            break;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        char buffer[65536];
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            r.closed = true;
            break;
        }
        data.append(buffer, (size_t)n);
        if (body_at == std::string::npos) {
            size_t end = data.find("\r\n\r\n");
            if (end == std::string::npos)
                continue;
            r.head = data.substr(0, end);
            body_at = end + 4;
            size_t length = r.head.find("Content-Length: ");
            want = head_only || length == std::string::npos ? 0 : (size_t)atol(r.head.c_str() + length + 16);
        }
    }
    if (body_at == std::string::npos)
        return r;
    r.status = atoi(r.head.c_str() + 9);
    r.body = data.substr(body_at, want);
    return r;
}

/* The connection has been closed by the server (reads end), within `seconds`. */
bool ClosedWithin(int fd, double seconds)
{
    double give_up = Seconds() + seconds;
    while (Seconds() < give_up) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return true;
    }
    return false;
}

std::string Get(const std::string &target, const char *method = "GET", const std::string &headers = "")
{
    return std::string(method) + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

Response Request(int port, const std::string &request, bool head_only = false)
{
    int fd = Connect(port);
    Response r;
    if (fd < 0)
        return r;
    SendAll(fd, request);
    r = ReadResponse(fd, head_only);
    close(fd);
    return r;
}

std::string QueryPath(const std::string &extra = "")
{
    return std::string("/kanet2/leaderboards/query.php?") + kBoard + extra;
}

std::string InsertPath(const std::string &arguments)
{
    return std::string("/kanet2/leaderboards/insert.php?") + kBoard + "&" + arguments;
}

/* Whether a plain query is answered 200 within about a second: a place
 * the service has just freed may take a moment to be reused. */
bool QueryAnsweredSoon(int port)
{
    for (int attempt = 0; attempt < 50; attempt++) {
        if (Request(port, Get(QueryPath())).status == 200)
            return true;
        usleep(20000);
    }
    return false;
}

class ServerHttp : public ::testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_EQ(server.Stop(), 0) << "SIGTERM ends the service cleanly";
    }
    Server server;
};

/* The cases that must answer alike whatever the store: the service runs
 * on the backend's database (the test's SQLite file, or a private
 * PostgreSQL server's database). */
class ServerHttpStores : public EachStoreTest {
protected:
    void TearDown() override
    {
        if (started) {
            EXPECT_EQ(server.Stop(), 0) << "SIGTERM ends the service cleanly";
        }
        EachStoreTest::TearDown();
    }
    bool Start(std::vector<std::string> extra = {})
    {
        extra.insert(extra.begin(), {"--database", database()});
        started = server.Start(extra);
        return started;
    }
    Server server;
    bool started = false;
};
INSTANTIATE_TEST_SUITE_P(Backends, ServerHttpStores, ::testing::Values("sqlite", "postgres"), store_backend_name);

TEST_P(ServerHttpStores, RepliesByteForByteWithKeepAlive)
{
    ASSERT_TRUE(Start());
    int fd = Connect(server.port());
    ASSERT_GE(fd, 0);

    ASSERT_TRUE(SendAll(fd, Get(InsertPath("name=Ann%20Lee&score=300&extra=a%2Bb"))));
    Response ack = ReadResponse(fd);
    EXPECT_EQ(ack.status, 200);
    EXPECT_EQ(ack.body, "ack");
    EXPECT_NE(ack.head.find("\r\nContent-Type: text/plain; charset=utf-8"), std::string::npos) << ack.head;
    EXPECT_FALSE(ack.closed);

    /* Same connection: it stays open between requests. */
    ASSERT_TRUE(SendAll(fd, Get(InsertPath("name=Bob&score=4294967295"))));
    EXPECT_EQ(ReadResponse(fd).body, "ack");
    ASSERT_TRUE(SendAll(fd, Get(InsertPath("name=Cy&score=7"))));
    EXPECT_EQ(ReadResponse(fd).body, "ack");
    /* Decoded exactly once, by the service's rules: "+" stays a plus. */
    ASSERT_TRUE(SendAll(fd, Get(InsertPath("name=a+b%2525&score=5"))));
    EXPECT_EQ(ReadResponse(fd).body, "ack");
    /* HEAD stores nothing. */
    ASSERT_TRUE(SendAll(fd, Get(InsertPath("name=Head&score=6"), "HEAD")));
    EXPECT_EQ(ReadResponse(fd, true).status, 200);

    ASSERT_TRUE(SendAll(fd, Get(QueryPath("&limit=10"))));
    Response data = ReadResponse(fd);
    EXPECT_EQ(data.status, 200);
    EXPECT_EQ(data.body,
              "leaderboard\r\n\r\n"
              " name: Bob\r\n score: 4294967295\r\n extra: \r\n\r\n"
              " name: Ann Lee\r\n score: 300\r\n extra: a+b\r\n\r\n"
              " name: Cy\r\n score: 7\r\n extra: \r\n\r\n"
              " name: a+b%25\r\n score: 5\r\n extra: \r\n\r\n");

    ASSERT_TRUE(SendAll(fd, Get(QueryPath("&ascend=true&limit=1"))));
    EXPECT_EQ(ReadResponse(fd).body, "leaderboard\r\n\r\n name: a+b%25\r\n score: 5\r\n extra: \r\n\r\n");

    /* HEAD: the same head, Content-Length included, and no body. */
    ASSERT_TRUE(SendAll(fd, Get(QueryPath("&limit=10"), "HEAD")));
    Response head = ReadResponse(fd, true);
    EXPECT_EQ(head.status, 200);
    EXPECT_NE(head.head.find("Content-Length: " + std::to_string(data.body.size())), std::string::npos) << head.head;
    ASSERT_TRUE(SendAll(fd, Get(QueryPath("&limit=1&ascend=true"))));
    EXPECT_EQ(ReadResponse(fd).body, "leaderboard\r\n\r\n name: a+b%25\r\n score: 5\r\n extra: \r\n\r\n")
        << "nothing of a body followed the HEAD reply";
    close(fd);

    Response refused = Request(server.port(), Get(InsertPath("name=&score=1")));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, "Error: name must be 1 to 255 bytes");
    Response board = Request(server.port(), Get("/kanet2/leaderboards/query.php?game=nargol&version=1.1&mode=Hard&option=0"));
    EXPECT_EQ(board.body, "Error: unknown board");
    Response missing = Request(server.port(), Get("/index.html"));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "Error: not found");
}

/* Query answers are kept between inserts: each stored insert must show in
 * the very next query, on the same connection and on another. */
TEST_P(ServerHttpStores, AnAcknowledgedInsertShowsInTheNextQuery)
{
    ASSERT_TRUE(Start());
    int fd = Connect(server.port());
    ASSERT_GE(fd, 0);
    for (int i = 1; i <= 5; i++) {
        ASSERT_TRUE(SendAll(fd, Get(QueryPath("&limit=3"))));
        ASSERT_EQ(ReadResponse(fd).status, 200);
        ASSERT_TRUE(SendAll(fd, Get(InsertPath("name=p" + std::to_string(i) + "&score=" + std::to_string(i * 10)))));
        ASSERT_EQ(ReadResponse(fd).body, "ack");
        std::string row = " name: p" + std::to_string(i) + "\r\n";
        ASSERT_TRUE(SendAll(fd, Get(QueryPath("&limit=3"))));
        EXPECT_EQ(ReadResponse(fd).body.find(row), 15u) << i << ": best first, on the same connection";
        EXPECT_EQ(Request(server.port(), Get(QueryPath("&limit=3"))).body.find(row), 15u) << i << ": on another";
    }
    close(fd);
}

/* Two instances on one database answer the same boards: a row stored
 * through either shows through the other (whose kept answers last at
 * most a second). */
TEST_P(ServerHttpStores, TwoInstancesAnswerTheSameBoards)
{
    ASSERT_TRUE(Start());
    Server other;
    ASSERT_TRUE(other.Start({"--database", database()}));
    EXPECT_EQ(Request(server.port(), Get(InsertPath("name=First&score=10"))).body, "ack");
    EXPECT_EQ(Request(other.port(), Get(InsertPath("name=Second&score=20"))).body, "ack");
    const std::string both = "leaderboard\r\n\r\n name: Second\r\n score: 20\r\n extra: \r\n\r\n"
                             " name: First\r\n score: 10\r\n extra: \r\n\r\n";
    for (int port : {server.port(), other.port()}) {
        std::string body;
        for (int attempt = 0; attempt < 30 && body != both; attempt++) {
            if (attempt)
                usleep(50000);
            body = Request(port, Get(QueryPath())).body;
        }
        EXPECT_EQ(body, both) << "port " << port;
    }
    EXPECT_EQ(other.Stop(), 0);
}

TEST_F(ServerHttp, KeptAliveRequestsAreNotDelayed)
{
    /* With Nagle's algorithm on the server's socket, a kept-alive client
     * waits about 40 ms per reply for a delayed ACK; 20 requests would
     * take most of a second. */
    ASSERT_TRUE(server.Start({}));
    int fd = Connect(server.port());
    ASSERT_GE(fd, 0);
    double begun = Seconds();
    for (int i = 0; i < 20; i++) {
        ASSERT_TRUE(SendAll(fd, Get(QueryPath())));
        ASSERT_EQ(ReadResponse(fd).status, 200) << i;
    }
    EXPECT_LT(Seconds() - begun, 0.5);
    close(fd);
}

TEST_F(ServerHttp, OnlyGetAndHead)
{
    ASSERT_TRUE(server.Start({}));
    for (const char *method : {"POST", "PUT", "DELETE", "PATCH"}) {
        /* The head promises a large body that never comes: the reply must
         * not wait for it. */
        int fd = Connect(server.port());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendAll(fd, Get(InsertPath("name=a&score=1"), method, "Content-Length: 1000000\r\n")));
        Response r = ReadResponse(fd, false, 2);
        EXPECT_EQ(r.status, 405) << method;
        EXPECT_EQ(r.body, "Error: method not allowed") << method;
        EXPECT_NE(r.head.find("\r\nAllow: GET, HEAD"), std::string::npos) << method << r.head;
        EXPECT_TRUE(r.closed || ClosedWithin(fd, 2)) << method << ": the unread body ends the connection";
        close(fd);
    }
    const std::vector<std::pair<const char *, std::string>> bodies = {
        {"Content-Length", Get(QueryPath(), "GET", "Content-Length: 5\r\n") + "hello"},
        {"chunked", Get(QueryPath(), "GET", "Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n0\r\n\r\n"},
        {"chunked beside Content-Length: 0",
         Get(QueryPath(), "GET", "Transfer-Encoding: chunked\r\nContent-Length: 0\r\n") + "5\r\nhello\r\n0\r\n\r\n"},
    };
    for (const auto &b : bodies) {
        Response body = Request(server.port(), b.second);
        EXPECT_EQ(body.status, 413) << b.first;
        EXPECT_EQ(body.body, "Error: requests carry no body") << b.first;
    }
    EXPECT_EQ(Request(server.port(), Get(QueryPath(), "GET", "Content-Length: 0\r\n")).status, 200)
        << "an announced empty body is no body";
    EXPECT_EQ(Request(server.port(), Get(QueryPath())).body, "leaderboard\r\n\r\n") << "nothing was stored";
}

TEST_F(ServerHttp, OversizedAndOverfullRequestHeads)
{
    ASSERT_TRUE(server.Start({}));
    struct Case {
        const char *what;
        std::string request;
    };
    std::string many_headers;
    for (int i = 0; i < 100; i++)
        many_headers += "X-" + std::to_string(i) + ": 1\r\n";
    const std::vector<Case> cases = {
        {"request line of 20 KB", Get(QueryPath("&pad=" + std::string(20000, 'a')))},
        {"request target of 5 KB", Get(QueryPath("&pad=" + std::string(5000, 'a')))},
        {"one header of 20 KB", Get(QueryPath(), "GET", "X-Big: " + std::string(20000, 'b') + "\r\n")},
        {"100 header fields", Get(QueryPath(), "GET", many_headers)},
        {"20,000 header lines", Get(QueryPath(), "GET", [] {
             std::string lines;
             for (int i = 0; i < 20000; i++)
                 lines += "A: b\r\n";
             return lines;
         }())},
    };
    for (const Case &c : cases) {
        int fd = Connect(server.port());
        ASSERT_GE(fd, 0);
        SendAll(fd, c.request); /* the server may close before it has all */
        Response r = ReadResponse(fd, false, 3);
        EXPECT_GE(r.status, 400) << c.what;
        EXPECT_LT(r.status, 500) << c.what;
        EXPECT_TRUE(r.closed || ClosedWithin(fd, 2)) << c.what;
        close(fd);
    }
    EXPECT_EQ(Request(server.port(), Get(QueryPath())).status, 200) << "the service still answers";
}

/* Requests the HTTP library once answered badly (its 400 sent twice over
 * for a missing Host; no reply at all when the query's arguments filled
 * its per-connection memory): each gets one whole reply at once, first
 * on a connection or after a kept-alive request. */
TEST_F(ServerHttp, MishandledRequestsGetOneReplyAtOnce)
{
    ASSERT_TRUE(server.Start({}));
    std::string many;
    for (int i = 0; i < 400; i++)
        many += "&p" + std::to_string(i) + "=1";
    struct Case {
        const char *what;
        std::string request;
        int status;
        const char *body;
    };
    const std::vector<Case> cases = {
        {"HTTP/1.1 without Host", "GET " + QueryPath() + " HTTP/1.1\r\n\r\n", 400, "Error: missing Host header"},
        {"two Host fields", "GET " + QueryPath() + " HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400,
         "Error: more than one Host header"},
        {"400 query parameters", Get(QueryPath(many)), 400, "Error: too many query parameters"},
        {"400 parameters on an insert", Get(InsertPath("name=a&score=1" + many)), 400,
         "Error: too many query parameters"},
        {"a raw space in the target", Get(InsertPath("name=a b&score=1")), 400, "Error: malformed request target"},
    };
    for (const Case &c : cases) {
        for (bool after_another : {false, true}) {
            int fd = Connect(server.port());
            ASSERT_GE(fd, 0);
            if (after_another) {
                ASSERT_TRUE(SendAll(fd, Get(QueryPath())));
                ASSERT_EQ(ReadResponse(fd).status, 200) << c.what;
            }
            ASSERT_TRUE(SendAll(fd, c.request));
            double begun = Seconds();
            Response r = ReadResponse(fd, false, 3);
            EXPECT_LT(Seconds() - begun, 1.0) << c.what;
            EXPECT_EQ(r.status, c.status) << c.what << (after_another ? " (kept alive)" : "");
            EXPECT_EQ(r.body, c.body) << c.what;
            EXPECT_EQ(r.head.find("HTTP/1.1", 1), std::string::npos) << c.what << ": one status line\n" << r.head;
            /* Nothing follows the reply: no second copy of it. */
            char extra[256];
            pollfd p = {fd, POLLIN, 0};
            ssize_t n = 0;
            if (!r.closed && poll(&p, 1, 150) > 0)
                n = recv(fd, extra, sizeof(extra), 0);
            EXPECT_LE(n, 0) << c.what << ": " << std::string(extra, n > 0 ? (size_t)n : 0);
            close(fd);
        }
    }
    EXPECT_EQ(Request(server.port(), Get(QueryPath())).body, "leaderboard\r\n\r\n") << "nothing was stored";
}

TEST_F(ServerHttp, ConnectionsPerAddressAreLimited)
{
    ASSERT_TRUE(server.Start({"--max-connections-per-address", "3"}));
    std::vector<int> open_fds;
    for (int i = 0; i < 3; i++) {
        int fd = Connect(server.port());
        ASSERT_GE(fd, 0);
        open_fds.push_back(fd);
    }
    /* The kernel completes the handshake; the service then drops it. */
    int extra = Connect(server.port());
    ASSERT_GE(extra, 0);
    SendAll(extra, Get(QueryPath()));
    Response refused = ReadResponse(extra, false, 2);
    EXPECT_EQ(refused.status, 0) << "a fourth connection from one address gets no answer";
    close(extra);

    /* The first three still work, and closing one frees a place. */
    ASSERT_TRUE(SendAll(open_fds[0], Get(QueryPath())));
    EXPECT_EQ(ReadResponse(open_fds[0]).status, 200);
    close(open_fds[2]);
    open_fds.pop_back();
    EXPECT_TRUE(QueryAnsweredSoon(server.port()));
    for (int fd : open_fds)
        close(fd);
}

TEST_F(ServerHttp, DeadlineCutsOffADripFeedingClient)
{
    /* One byte every 100 ms is never idle for the 5 s idle time-out, but
     * the request deadline (1 s here) ends it, and its place is freed. */
    ASSERT_TRUE(server.Start({"--request-deadline-ms", "1000", "--max-connections-per-address", "2"}));
    std::string request = Get(QueryPath());
    std::vector<int> drips;
    for (int i = 0; i < 2; i++) {
        int fd = Connect(server.port());
        ASSERT_GE(fd, 0);
        drips.push_back(fd);
    }
    double begun = Seconds();
    bool cut[2] = {false, false};
    for (size_t at = 0; at < request.size() - 1 && !(cut[0] && cut[1]); at++) {
        for (int i = 0; i < 2; i++)
            if (!cut[i] && send(drips[(size_t)i], request.data() + at, 1, MSG_NOSIGNAL) != 1)
                cut[i] = true;
        for (int i = 0; i < 2; i++)
            if (!cut[i] && ClosedWithin(drips[(size_t)i], 0.05))
                cut[i] = true;
        usleep(50000);
        if (Seconds() - begun > 5)
            break;
    }
    double took = Seconds() - begun;
    EXPECT_TRUE(cut[0] && cut[1]);
    EXPECT_GT(took, 0.9);
    EXPECT_LT(took, 3.0);
    for (int fd : drips)
        close(fd);
    /* Both places are free again. */
    EXPECT_TRUE(QueryAnsweredSoon(server.port()));
}

TEST_F(ServerHttp, HostileClientsDoNotHoldUpOthers)
{
    ASSERT_TRUE(server.Start({}));
    std::string request = Get(QueryPath());
    std::vector<int> stalled, drips;
    for (int i = 0; i < 6; i++) {
        int fd = Connect(server.port());
        ASSERT_GE(fd, 0);
        SendAll(fd, request.substr(0, 20)); /* half a request line, then silence */
        stalled.push_back(fd);
    }
    for (int i = 0; i < 6; i++) {
        int fd = Connect(server.port());
        ASSERT_GE(fd, 0);
        drips.push_back(fd);
    }
    for (int round = 0; round < 5; round++) {
        for (int fd : drips)
            send(fd, request.data() + round, 1, MSG_NOSIGNAL);
        double begun = Seconds();
        Response r = Request(server.port(), Get(QueryPath()));
        EXPECT_EQ(r.status, 200) << round;
        EXPECT_LT(Seconds() - begun, 2.0) << round;
        usleep(100000);
    }
    for (int fd : stalled)
        close(fd);
    for (int fd : drips)
        close(fd);
}

/* A crowd of drip-feeding clients from many addresses: each address opens
 * 40 connections (more than its cap of 16), sends half a request head and
 * then one byte a second, and reconnects whenever the service closes one.
 * A normal client on another address must still be answered within a
 * second in at least 95% of its queries. The crowd comes from 127.0.0.2
 * and up, which Linux routes to loopback without any set-up. */
TEST_F(ServerHttp, DripFeedingCrowdFromManyAddressesDoesNotShutOutOthers)
{
    const int addresses = 39, per_address = 40;
    const double seconds = 4.0;
    rlimit files;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    rlim_t want = (rlim_t)(addresses * per_address + 256);
    if (files.rlim_cur < want && (files.rlim_max == RLIM_INFINITY || files.rlim_max >= want)) {
        files.rlim_cur = want;
        setrlimit(RLIMIT_NOFILE, &files);
        getrlimit(RLIMIT_NOFILE, &files);
    }
    if (files.rlim_cur < want)
        GTEST_SKIP() << "the descriptor limit is too low for the crowd";
    ASSERT_TRUE(server.Start({}));
    const int port = server.port();

    struct Slot {
        int fd = -1;
        int address = 0;
        bool head_sent = false;
    };
    std::vector<Slot> crowd((size_t)(addresses * per_address));
    for (size_t i = 0; i < crowd.size(); i++)
        crowd[i].address = (int)(i / per_address);
    const std::string head = "GET " + QueryPath() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Drip: ";
    std::atomic<bool> stop{false};
    std::atomic<int> reconnects{0}, most_open{0};
    std::thread attacker([&] {
        while (!stop.load()) {
            int open_now = 0;
            for (Slot &slot : crowd) {
                if (slot.fd >= 0) {
                    char byte;
                    ssize_t n = recv(slot.fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN)) {
                        close(slot.fd);
                        slot.fd = -1;
                    }
                }
                if (slot.fd < 0) {
                    slot.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                    sockaddr_in from{}, to{};
                    from.sin_family = to.sin_family = AF_INET;
                    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + (uint32_t)slot.address);
                    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                    to.sin_port = htons((uint16_t)port);
                    if (bind(slot.fd, (sockaddr *)&from, sizeof(from)) != 0 ||
                        (connect(slot.fd, (sockaddr *)&to, sizeof(to)) != 0 && errno != EINPROGRESS)) {
                        close(slot.fd);
                        slot.fd = -1;
                        continue;
                    }
                    slot.head_sent = false;
                    reconnects++;
                }
                /* Half a head at first, then one byte at a time; never its end. */
                if (!slot.head_sent)
                    slot.head_sent = send(slot.fd, head.data(), head.size(), MSG_NOSIGNAL) == (ssize_t)head.size();
                else
                    send(slot.fd, "a", 1, MSG_NOSIGNAL);
                open_now++;
            }
            if (open_now > most_open.load())
                most_open.store(open_now);
            for (int i = 0; i < 20 && !stop.load(); i++)
                usleep(50000);
        }
    });

    usleep(500000); /* the crowd is in place */
    int asked = 0, answered = 0, soon = 0;
    double slowest = 0, end = Seconds() + seconds;
    while (Seconds() < end) {
        double begun = Seconds();
        Response r;
        int fd = Connect(port);
        if (fd >= 0) {
            SendAll(fd, Get(QueryPath()));
            r = ReadResponse(fd, false, 3);
            close(fd);
        }
        double took = Seconds() - begun;
        asked++;
        answered += r.status == 200;
        soon += r.status == 200 && took < 1.0;
        slowest = took > slowest ? took : slowest;
        usleep(50000);
    }
    stop.store(true);
    attacker.join();
    for (Slot &slot : crowd)
        if (slot.fd >= 0)
            close(slot.fd);
    printf("crowd: %d connections at most, %d connects; normal client: %d asked, %d answered, %d within 1 s, "
           "slowest %.3f s\n", most_open.load(), reconnects.load(), asked, answered, soon, slowest);
    ASSERT_GT(asked, 0);
    EXPECT_GE(soon, asked * 95 / 100) << soon << " of " << asked << " answered within 1 s";
}

TEST_P(ServerHttpStores, InsertRateLimitPerAddress)
{
    ASSERT_TRUE(Start({"--insert-rate", "0.01", "--insert-burst", "2"}));
    int fd = Connect(server.port());
    ASSERT_GE(fd, 0);
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(SendAll(fd, Get(InsertPath("name=a&score=" + std::to_string(i)))));
        EXPECT_EQ(ReadResponse(fd).body, "ack") << i;
    }
    ASSERT_TRUE(SendAll(fd, Get(InsertPath("name=a&score=99"))));
    Response refused = ReadResponse(fd);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.body, "Error: too many inserts, try again later");
    close(fd);
    Response board = Request(server.port(), Get(QueryPath()));
    EXPECT_EQ(board.body.find("99"), std::string::npos) << "the refused insert was not stored: " << board.body;
}

/* The library's own messages quote the decoded request path, and a client
 * that resets its connection before the reply makes it write one. Line
 * ends and other control bytes in that path must not reach the log as
 * they are, or a client could write whole lines of its own into it. */
TEST_F(ServerHttp, ClientsCannotWriteLinesIntoTheLog)
{
    ASSERT_TRUE(server.Start({}));
    auto log = [this] { return service_process_read_log(server.log()); };
    const std::string request = Get("/x%0Aforged%20line%0D%1B");
    bool quoted = false;
    double give_up = Seconds() + 10;
    while (!quoted && Seconds() < give_up) {
        for (int i = 0; i < 50; i++) {
            int fd = Connect(server.port());
            ASSERT_GE(fd, 0);
            linger reset = {1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
            SendAll(fd, request);
            close(fd); /* with a zero linger: a reset, so the reply cannot be sent */
        }
        usleep(300000); /* the service writes its log at least every 100 ms */
        quoted = log().find("Failed to send") != std::string::npos;
    }
    if (!quoted)
        GTEST_SKIP() << "no reply failed to go out, so the library quoted no path";
    std::string text = log();
    EXPECT_EQ(text.find("\nforged"), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

/* A private service (the player's own board) answers only requests that
 * carry its key, whatever they ask; the key is handed over in the
 * environment and does not stay there. A shared service (no key) is
 * checked byte for byte above. */
TEST(ServerHttpPrivate, AnswersOnlyRequestsWithItsKey)
{
    Server server;
    const std::string key = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    setenv("NARGOL_LEADERBOARD_KEY", key.c_str(), 1);
    bool started = server.Start({"--log-pid"});
    unsetenv("NARGOL_LEADERBOARD_KEY");
    ASSERT_TRUE(started);

    struct Case {
        const char *what;
        std::string target;
        std::string headers;
        const char *method;
        int status;
        const char *body; /* null: not compared */
    };
    const std::string right = "X-Nargol-Key: " + key + "\r\n";
    const std::vector<Case> cases = {
        {"no key", QueryPath(), "", "GET", 403, ""},
        {"no key, insert", InsertPath("name=Eve&score=9"), "", "GET", 403, ""},
        {"no key, web page", "/", "", "GET", 403, ""},
        {"no key, bad method", QueryPath(), "", "POST", 403, ""},
        {"wrong key", QueryPath(), "X-Nargol-Key: " + key.substr(0, 63) + "0\r\n", "GET", 403, ""},
        {"empty key", QueryPath(), "X-Nargol-Key:\r\n", "GET", 403, ""},
        {"the key twice", QueryPath(), right + right, "GET", 403, ""},
        {"the key", InsertPath("name=Ann&score=5"), right, "GET", 200, "ack"},
        {"the key, field name in other case", QueryPath(), "x-nargol-key: " + key + "\r\n", "GET", 200,
         "leaderboard\r\n\r\n name: Ann\r\n score: 5\r\n extra: \r\n\r\n"},
        {"the key, bad request", InsertPath("name=&score=1"), right, "GET", 400, "Error: name must be 1 to 255 bytes"},
    };
    for (const Case &c : cases) {
        Response r = Request(server.port(), Get(c.target, c.method, c.headers));
        EXPECT_EQ(r.status, c.status) << c.what;
        if (c.body) {
            EXPECT_EQ(r.body, c.body) << c.what;
        }
    }

    /* Other users cannot read /proc/PID/environ, and the key is wiped
     * from it anyway. */
    std::vector<uint8_t> environment = kaf_test_read_file("/proc/" + std::to_string(server.pid()) + "/environ");
    std::string text(environment.begin(), environment.end());
    EXPECT_EQ(text.find(key), std::string::npos) << "the key is still in the service's environment";

    /* Every line of the log carries the service's process id. */
    const std::string tag = "[" + std::to_string(server.pid()) + "] ";
    ASSERT_EQ(server.Stop(), 0);
    std::string log = service_process_read_log(server.log());
    size_t lines = 0;
    for (size_t at = 0; at < log.size(); at = log.find('\n', at) + 1) {
        EXPECT_EQ(log.compare(at, tag.size(), tag), 0) << log.substr(at, log.find('\n', at) - at);
        lines++;
    }
    EXPECT_GE(lines, 3u) << log;
}

} // namespace
