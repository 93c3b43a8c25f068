/*
 * http_fixture.h -- a tiny HTTP server on loopback for the leaderboard
 * client's tests.
 *
 * It runs on its own thread, answers every request with one canned body
 * (HTTP/1.0 style: status line, Content-Length, connection closed after
 * the body) and records each request line, so a test can check exactly
 * what the client sent. Other modes accept and never answer (for time-outs)
 * or hold a loopback port that refuses every connection.
 */
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum HTTP_FIXTURE_MODE {
    HTTP_FIXTURE_ANSWER, /* read the request, send the body, close */
    HTTP_FIXTURE_SILENT, /* read the request, then keep the connection open
                            without a byte until the fixture stops */
    HTTP_FIXTURE_REFUSE, /* a bound port that does not listen: connecting is refused */
};

struct HTTP_FIXTURE;

/* Starts a fixture on 127.0.0.1 on a free port; null when no socket could
 * be set up. */
HTTP_FIXTURE *http_fixture_start(HTTP_FIXTURE_MODE mode, const std::string &body = "");
/* Changes the body later requests get. */
void http_fixture_set_body(HTTP_FIXTURE *fixture, const std::string &body);
/* Changes the status line's code and text later replies carry ("200 OK"
 * at start), e.g. "503 Service Unavailable". */
void http_fixture_set_status(HTTP_FIXTURE *fixture, const std::string &status);
/* Sends the body in pieces of this many bytes with a short pause between
 * them, so the client gets it in several parts (0: all at once). */
void http_fixture_set_chunk(HTTP_FIXTURE *fixture, size_t bytes);
/* "http://127.0.0.1:PORT" followed by path. */
std::string http_fixture_url(const HTTP_FIXTURE *fixture, const std::string &path);
int http_fixture_port(const HTTP_FIXTURE *fixture);
/* The request lines received so far ("GET /path?query HTTP/1.1"), oldest first. */
std::vector<std::string> http_fixture_requests(HTTP_FIXTURE *fixture);
/* The whole request heads received so far (request line and header lines,
 * CR LF-separated), oldest first. */
std::vector<std::string> http_fixture_heads(HTTP_FIXTURE *fixture);
/* Stops the thread, closes every socket and frees the fixture; accepts null. */
void http_fixture_stop(HTTP_FIXTURE *fixture);
