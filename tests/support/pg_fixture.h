/*
 * pg_fixture.h: a private PostgreSQL server for the tests of the service's
 * PostgreSQL store.
 *
 * The server runs from Debian's binaries (/usr/lib/postgresql/N/bin) on a
 * Unix socket in a scratch folder under /tmp, as an unprivileged user when
 * the tests run as root (nobody: the server refuses to run as root). Its
 * cluster is copied from one made once per build folder by initdb
 * (<build>/pg-template), so a start costs a copy and a launch. The server
 * gets SIGQUIT if the test process dies, and stopping it removes the
 * scratch folder. Each server holds one database, "nargol", owned by the
 * superuser "nargol", which may connect without a password.
 */
#ifndef NARGOL_TESTS_PG_FIXTURE_H
#define NARGOL_TESTS_PG_FIXTURE_H

#include <string>
#include <vector>

struct PG_SERVER;

/* Whether PostgreSQL's server programs are installed; false with the
 * reason in `why`. */
bool pg_server_available(std::string *why);
/* Starts a server with an empty "nargol" database. Null with the reason
 * (and the server's log) in `why`. */
PG_SERVER *pg_server_start(std::string *why);
/* The connection string of the "nargol" database, as the service takes it. */
std::string pg_server_url(const PG_SERVER *server);
/* Drops and creates the "nargol" database; nothing may be connected. */
bool pg_server_reset(PG_SERVER *server, std::string *why);
/* Runs SQL on the "nargol" database. Each row of the last result is one
 * string, its columns joined by "|". False with the error in `why`. */
bool pg_server_sql(PG_SERVER *server, const std::string &sql, std::vector<std::string> *rows, std::string *why);
/* Stops the server and removes its folder; accepts null. */
void pg_server_stop(PG_SERVER *server);

#endif
