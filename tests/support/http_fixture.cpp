/*
 * http_fixture.cpp -- the loopback HTTP server of the client tests: one
 * thread, one connection at a time, a canned reply.
 */
#include "support/http_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

// Holds the state shared between a test's thread and the server thread that http_fixture_start
// launches. The server loop takes one connection at a time, reads its head, records it, copies the
// current reply settings under the lock and sends the reply with the lock released. Setters
// therefore affect later requests, and the getters return copies. http_fixture_stop ends the loop
// and joins the thread before it frees anything, so no other call may use the fixture during or
// after it.
struct HTTP_FIXTURE {
    // Set before the thread starts and not changed afterwards, as is the port.
    HTTP_FIXTURE_MODE mode = HTTP_FIXTURE_ANSWER;
    int listener = -1;
    int port = 0;
    std::mutex lock;                      /* guards body, status, chunk, requests, heads, held */
    std::string body;
    std::string status = "200 OK";
    std::vector<std::string> heads;
    size_t chunk = 0;
    std::vector<std::string> requests;
    std::vector<int> held;                /* silent connections, closed at stop */
    // Atomic because the server loop reads it without taking the lock.
    std::atomic<bool> stopping{false};
    std::thread thread;
};

namespace {

/* Reads up to the end of the request head (an empty line), for at most two
 * seconds and 64 KiB, into *whole; returns its first line, or "" when none
 * came. */
std::string http_fixture_read_head(int fd, std::string *whole)
{
    std::string head;
    // One deadline covers the whole head, so a client that sends a byte at a time cannot extend
    // it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Searches all the text so far, which finds an end mark split over two reads. The size is
    // checked before each read, so the head can pass the limit by part of one buffer: 65535 bytes
    // plus a read of 4096 gives 69631.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0)
            break;
        char buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        head.append(buffer, static_cast<size_t>(n));
    }
    *whole = head.substr(0, head.find("\r\n\r\n"));
    // Without a complete first line the result is empty, and the server then records nothing for
    // that connection.
    size_t end = head.find("\r\n");
    return end == std::string::npos ? std::string() : head.substr(0, end);
}

bool http_fixture_send(int fd, const char *data, size_t size)
{
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
        // has hung up into an error return instead of a SIGPIPE that would end the test process.
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void http_fixture_serve(HTTP_FIXTURE *fixture)
{
    while (!fixture->stopping) {
        pollfd p = {fixture->listener, POLLIN, 0};
        // The short time-out brings the loop back to the stopping flag about every 50 ms when no
        // client connects.
        if (poll(&p, 1, 50) <= 0)
            continue;
        int fd = accept(fixture->listener, nullptr, nullptr);
        if (fd < 0)
            continue;
        std::string whole;
        std::string line = http_fixture_read_head(fd, &whole);
        std::string body, status;
        size_t chunk;
        {
            // Held only to record and copy; the slow sending happens outside it, so a test can
            // call the setters and getters meanwhile.
            std::lock_guard<std::mutex> guard(fixture->lock);
            if (!line.empty()) {
                // Recorded before the reply goes out, so a client that has its answer will find
                // its request in the list.
                fixture->requests.push_back(line);
                fixture->heads.push_back(whole);
            }
            if (fixture->mode == HTTP_FIXTURE_SILENT) {
                fixture->held.push_back(fd);
                // Skips the close below on purpose: the connection stays open in held until
                // http_fixture_stop.
                continue;
            }
            body = fixture->body;
            status = fixture->status;
            chunk = fixture->chunk;
        }
        int one = 1;
        // Without this the kernel could hold back small pieces and join them, defeating the
        // chunked sending.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string head = "HTTP/1.0 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        bool ok = http_fixture_send(fd, head.data(), head.size());
        // An empty body gives a step of 0, but the loop is then never entered.
        size_t step = chunk > 0 ? chunk : body.size();
        for (size_t at = 0; ok && at < body.size(); at += step) {
            // The last piece is cut to what remains: 10 bytes in chunks of 4 go out as 4, 4 and 2.
            ok = http_fixture_send(fd, body.data() + at, std::min(step, body.size() - at));
            if (chunk > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        shutdown(fd, SHUT_WR);
        close(fd);
    }
}

} // namespace

HTTP_FIXTURE *http_fixture_start(HTTP_FIXTURE_MODE mode, const std::string &body)
{
    HTTP_FIXTURE *fixture = new HTTP_FIXTURE;
    fixture->mode = mode;
    fixture->body = body;
    fixture->listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads back which one it chose.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    // The steps run in order and stop at the first failure. In refuse mode listen is skipped, so
    // the port stays reserved by the bind while connections to it are turned away.
    if (fixture->listener < 0 ||
        bind(fixture->listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        getsockname(fixture->listener, reinterpret_cast<sockaddr *>(&address), &size) != 0 ||
        (mode != HTTP_FIXTURE_REFUSE && listen(fixture->listener, 16) != 0)) {
        if (fixture->listener >= 0)
            close(fixture->listener);
        delete fixture;
        return nullptr;
    }
    fixture->port = ntohs(address.sin_port);
    // In refuse mode there is no thread, which is why http_fixture_stop checks joinable.
    if (mode != HTTP_FIXTURE_REFUSE)
        fixture->thread = std::thread(http_fixture_serve, fixture);
    return fixture;
}

void http_fixture_set_body(HTTP_FIXTURE *fixture, const std::string &body)
{
    // A reply whose body was already copied by the server thread is not affected.
    std::lock_guard<std::mutex> guard(fixture->lock);
    fixture->body = body;
}

void http_fixture_set_status(HTTP_FIXTURE *fixture, const std::string &status)
{
    std::lock_guard<std::mutex> guard(fixture->lock);
    fixture->status = status;
}

void http_fixture_set_chunk(HTTP_FIXTURE *fixture, size_t bytes)
{
    std::lock_guard<std::mutex> guard(fixture->lock);
    fixture->chunk = bytes;
}

std::string http_fixture_url(const HTTP_FIXTURE *fixture, const std::string &path)
{
    // No separator is added, so path should begin with a slash.
    return "http://127.0.0.1:" + std::to_string(fixture->port) + path;
}

int http_fixture_port(const HTTP_FIXTURE *fixture)
{
    return fixture->port;
}

std::vector<std::string> http_fixture_requests(HTTP_FIXTURE *fixture)
{
    std::lock_guard<std::mutex> guard(fixture->lock);
    return fixture->requests;
}

std::vector<std::string> http_fixture_heads(HTTP_FIXTURE *fixture)
{
    std::lock_guard<std::mutex> guard(fixture->lock);
    return fixture->heads;
}

void http_fixture_stop(HTTP_FIXTURE *fixture)
{
    if (!fixture)
        return;
    // The flag must be set before the join, or the loop would not end. A request in progress is
    // finished first, so this can take longer than one poll interval.
    fixture->stopping = true;
    if (fixture->thread.joinable())
        fixture->thread.join();
    // Needs no lock, because the only other user of held has ended with the join.
    for (int fd : fixture->held)
        close(fd);
    close(fixture->listener);
    delete fixture;
}
