/*
 * http.h: the leaderboard service's HTTP front, on libmicrohttpd.
 *
 * Why libmicrohttpd: it is a maintained C library from Debian (0.9.75 in
 * Debian 12) whose defences against hostile clients are built in and
 * configurable: a total connection limit, a per-address connection limit,
 * an idle time-out, and a small per-connection memory pool that bounds the
 * request line and headers (a client cannot make it hold megabytes). It
 * polls with epoll from a pool of threads, and it can suspend a connection
 * while its insert waits for the disk and resume it from another thread,
 * so a slow commit never holds up anyone else's query. What it lacks is
 * added here: a deadline on each whole request (its own time-out only
 * catches silence, not a client dripping one byte a second), a header
 * count limit, GET/HEAD only, and one log line per request. The service
 * opens the listening socket itself with TCP_NODELAY, which every accepted
 * socket inherits on Linux (libmicrohttpd 0.9.75 sets it too after a
 * reply; having it from the start keeps kept-alive clients from waiting
 * ~40 ms on a delayed ACK whatever the library version does, without a
 * system call per connection).
 *
 * Cost per request: the library runs in its "turbo" mode, which reads a
 * new connection's request straight after accepting it (a short request
 * is usually there already, so most connections are answered and closed
 * without ever entering the epoll set) and closes a finished connection
 * without a shutdown() first. A connection closed with unread bytes
 * still waiting (only a client that sends more than its request head
 * does that, and every such request is refused) may then see a reset
 * instead of an orderly close.
 *
 * Limits (SERVER_CONFIG in config.h sets the adjustable ones):
 *   connections in total              max_connections (8192; the open-file
 *                                     limit is raised to fit at start, or
 *                                     the ceiling lowered to what fits)
 *   connections per address           max_connections_per_address (16);
 *                                     the library closes one over the cap
 *                                     as it accepts it, before it counts
 *   head deadline                     head_deadline_ms (2 s): a new
 *                                     connection's whole request head, or
 *                                     a kept-alive one's head from its
 *                                     request line on
 *   idle time-out                     idle_timeout_s (5 s)
 *   deadline per request              request_deadline_ms (10 s), counted
 *                                     from the connection's start or the
 *                                     end of its previous reply until the
 *                                     reply has been sent
 *   memory per connection             16 KiB (request line, headers, reply head)
 *   request target                    4096 bytes (414 beyond)
 *   header fields                     64 (431 beyond); HTTP/1.1 needs
 *                                     exactly one Host (400), checked here
 *                                     rather than by the library, whose
 *                                     own refusal went out twice
 *   query parameters                  decoded by the service only (32 at
 *                                     most); the library is kept from
 *                                     splitting them into its small pool
 *   methods                           GET, HEAD (405 with "Allow: GET, HEAD"
 *                                     otherwise; a body is never read), and
 *                                     POST to /api/runs only: a run upload,
 *                                     whose body must declare its length
 *                                     (411), at most RUNS_MAX_RECORDING
 *                                     bytes (413 before any is read)
 *   run uploads at once               HTTP_MAX_UPLOADS (503 beyond), each
 *                                     holding its recording in memory
 *   inserts in progress at once       one per connection (a suspended
 *                                     connection reads nothing more), so
 *                                     at most max_connections; with a
 *                                     store that blocks, 64 worker
 *                                     threads call it and more wait in a
 *                                     queue
 *
 * Threads: `threads` polling threads answer queries themselves (reads are
 * quick); an insert suspends its connection and is handed to the store
 * without blocking (store_insert_start): the store's writer commits it
 * with whatever else is waiting and, once the commit is durable, fills
 * the reply and resumes the connection, so an insert costs no thread
 * switch of its own. A store that only inserts blocking gets the insert
 * from one of the insert workers instead, which blocks in store_insert
 * and then resumes the connection. A reaper thread enforces the
 * request deadline by shutting down the sockets of overdue connections;
 * the polling thread then sees the socket closed and frees the connection.
 */
#ifndef NARGOL_SERVER_HTTP_H
#define NARGOL_SERVER_HTTP_H

#include "server/config.h"

enum {
    HTTP_MEMORY_LIMIT = 16 * 1024,
    HTTP_MAX_TARGET = 4096,
    HTTP_MAX_HEADERS = 64,
    HTTP_INSERT_WORKERS = 64,
    HTTP_MAX_UPLOADS = 64, /* run uploads read or stored at once (each up to a recording in memory) */
};

/* Starts listening and answering with the service (service.h must be
 * configured and the store open). On success `*port` is the bound port.
 * False after printing the reason to stderr. */
bool http_start(const SERVER_CONFIG *config, int *port);

/* Turns new connections away, lets the requests in progress finish
 * (inserts always finish; anything else gets up to the request deadline),
 * then closes every connection and stops every thread. Safe when not
 * started. */
void http_stop(void);

#endif
