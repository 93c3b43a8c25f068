/*
 * pg_fixture.cpp: starts and stops a private PostgreSQL server for a test
 * (see pg_fixture.h).
 */
#include "support/pg_fixture.h"
#include "support/kaf_test.h"

#include <libpq-fe.h>

#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

struct PG_SERVER {
    std::string folder;   /* scratch folder: data/, the socket, log */
    pid_t pid = -1;       /* the postmaster */
};

namespace {

const char *const pg_user = "nargol";
const int pg_port = 5432; /* only names the socket file, in a private folder */

/* The newest installed server's bin folder, or "". */
std::string pg_bin_folder(void)
{
    if (const char *given = getenv("NARGOL_PG_BIN"))
        return given;
    glob_t found;
    std::string best;
    if (glob("/usr/lib/postgresql/*/bin/postgres", 0, nullptr, &found) == 0) {
        int best_version = -1;
        for (size_t i = 0; i < found.gl_pathc; ++i) {
            std::string path = found.gl_pathv[i];
            int version = atoi(path.c_str() + strlen("/usr/lib/postgresql/"));
            if (version > best_version) {
                best_version = version;
                best = path.substr(0, path.size() - strlen("/postgres"));
            }
        }
    }
    globfree(&found);
    return best;
}

/* The user the server runs as: nobody when we are root, else ourselves. */
bool pg_identity(uid_t *uid, gid_t *gid)
{
    if (geteuid() != 0) {
        *uid = geteuid();
        *gid = getegid();
        return true;
    }
    const passwd *user = getpwnam("nobody");
    if (!user)
        return false;
    *uid = user->pw_uid;
    *gid = user->pw_gid;
    return true;
}

/* In a forked child: become the server's user. */
void pg_become(uid_t uid, gid_t gid)
{
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
        _exit(126);
}

/* In a child before exec: standard output and error appended to `log`. */
void pg_output_to(const std::string &log)
{
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
    }
}

/* Runs a program to its end, its output into `log`; as the server's user
 * when `drop` is set. The exit status, or -1. */
int pg_run(const std::vector<std::string> &args, const std::string &log, bool drop)
{
    uid_t uid;
    gid_t gid;
    if (!pg_identity(&uid, &gid))
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        pg_output_to(log);
        if (drop)
            pg_become(uid, gid);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string pg_read(const std::string &path)
{
    std::vector<uint8_t> bytes = kaf_test_read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

std::string pg_conninfo(const std::string &folder, const char *database)
{
    return "host=" + folder + " port=" + std::to_string(pg_port) + " user=" + pg_user + " dbname=" + database;
}

/* Starts the postmaster on `folder`/data with its socket in `folder`;
 * the pid, or -1. */
pid_t pg_launch(const std::string &bin, const std::string &folder)
{
    uid_t uid;
    gid_t gid;
    if (!pg_identity(&uid, &gid))
        return -1;
    std::string data = folder + "/data";
    std::string log = folder + "/server.log";
    std::string postgres = bin + "/postgres";
    std::string port = std::to_string(pg_port);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        pg_output_to(log);
        pg_become(uid, gid);
        /* Set after the change of user, which would clear it: the server
         * goes down at once if the test process dies. */
        prctl(PR_SET_PDEATHSIG, SIGQUIT);
        if (getppid() != parent)
            _exit(1);
        execl(postgres.c_str(), postgres.c_str(), "-D", data.c_str(), "-k", folder.c_str(), "-p", port.c_str(),
              "-c", "listen_addresses=", "-c", "max_connections=200", "-c", "shared_buffers=16MB",
              "-c", "log_min_messages=warning", (char *)nullptr);
        _exit(127);
    }
    return pid;
}

/* Waits until the server accepts connections; false (with its log in
 * `why`) when it died or took too long. `*pid` is -1 once it is reaped. */
bool pg_ready(const std::string &folder, pid_t *pid, std::string *why)
{
    std::string conninfo = pg_conninfo(folder, "postgres");
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (PQping(conninfo.c_str()) != PQPING_OK) {
        int status;
        bool died = waitpid(*pid, &status, WNOHANG) == *pid;
        if (died)
            *pid = -1;
        if (died || std::chrono::steady_clock::now() > give_up) {
            *why = "the PostgreSQL server did not start; its log:\n" + pg_read(folder + "/server.log");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

/* A fast shutdown; an immediate one if that takes too long. */
void pg_shutdown(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGINT);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status;
    while (waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > give_up) {
            kill(pid, SIGQUIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

/* Runs SQL on `database`; rows as in pg_server_sql. */
bool pg_exec_on(const std::string &folder, const char *database, const std::string &sql,
                std::vector<std::string> *rows, std::string *why)
{
    PGconn *conn = PQconnectdb(pg_conninfo(folder, database).c_str());
    bool ok = PQstatus(conn) == CONNECTION_OK;
    if (!ok && why)
        *why = PQerrorMessage(conn);
    PGresult *result = ok ? PQexec(conn, sql.c_str()) : nullptr;
    if (ok) {
        ExecStatusType status = PQresultStatus(result);
        ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
        if (!ok && why)
            *why = PQerrorMessage(conn);
        if (ok && rows) {
            rows->clear();
            for (int r = 0; r < PQntuples(result); ++r) {
                std::string row;
                for (int c = 0; c < PQnfields(result); ++c)
                    row += (c ? "|" : "") + std::string(PQgetvalue(result, r, c));
                rows->push_back(row);
            }
        }
    }
    PQclear(result);
    PQfinish(conn);
    return ok;
}

/* Makes <build>/pg-template once (under a lock, as tests run in parallel):
 * a cluster holding the empty database "nargol". */
bool pg_template(const std::string &bin, std::string *template_folder, std::string *why)
{
    std::string base = std::string(NARGOL_BINARY_DIR) + "/pg-template";
    *template_folder = base + "/data";
    int lock = open((base + ".lock").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        *why = "cannot lock " + base + ".lock";
        if (lock >= 0)
            close(lock);
        return false;
    }
    bool ok = true;
    struct stat info;
    if (stat((base + "/ready").c_str(), &info) != 0) {
        std::error_code ignored;
        std::filesystem::remove_all(base, ignored);
        /* initdb runs as the server's user, in a folder that user owns. */
        char scratch[] = "/tmp/nargol-pginit.XXXXXX";
        uid_t uid;
        gid_t gid;
        ok = mkdtemp(scratch) && pg_identity(&uid, &gid) && chown(scratch, uid, gid) == 0;
        std::string log = std::string(scratch) + "/initdb.log";
        if (ok)
            ok = pg_run({bin + "/initdb", "-D", std::string(scratch) + "/data", "-U", pg_user, "--auth=trust",
                         "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
                        log, true) == 0;
        if (!ok)
            *why = "initdb failed: " + pg_read(log);
        if (ok) {
            pid_t pid = pg_launch(bin, scratch);
            ok = pid > 0 && pg_ready(scratch, &pid, why)
                && pg_exec_on(scratch, "postgres", "CREATE DATABASE nargol", nullptr, why);
            pg_shutdown(pid);
        }
        if (ok) {
            std::filesystem::create_directories(base, ignored);
            ok = pg_run({"/bin/cp", "-a", std::string(scratch) + "/data", base + "/data"}, "/dev/null", false) == 0;
            if (!ok)
                *why = "cannot copy the cluster to " + base;
        }
        if (ok)
            if (FILE *ready = fopen((base + "/ready").c_str(), "w"))
                fclose(ready);
        std::filesystem::remove_all(scratch, ignored);
    }
    flock(lock, LOCK_UN);
    close(lock);
    return ok;
}

} // namespace

bool pg_server_available(std::string *why)
{
    std::string bin = pg_bin_folder();
    if (bin.empty() || access((bin + "/initdb").c_str(), X_OK) != 0) {
        *why = "PostgreSQL's server programs are not installed (Debian: postgresql; tools/deps.sh test installs it)";
        return false;
    }
    uid_t uid;
    gid_t gid;
    if (!pg_identity(&uid, &gid)) {
        *why = "running as root, and there is no user \"nobody\" to run PostgreSQL as";
        return false;
    }
    return true;
}

PG_SERVER *pg_server_start(std::string *why)
{
    if (!pg_server_available(why))
        return nullptr;
    std::string bin = pg_bin_folder();
    std::string template_folder;
    if (!pg_template(bin, &template_folder, why))
        return nullptr;
    char scratch[] = "/tmp/nargol-pg.XXXXXX";
    uid_t uid;
    gid_t gid;
    if (!mkdtemp(scratch) || !pg_identity(&uid, &gid) || chown(scratch, uid, gid) != 0) {
        *why = "cannot make a scratch folder for the server";
        return nullptr;
    }
    PG_SERVER *server = new PG_SERVER;
    server->folder = scratch;
    if (pg_run({"/bin/cp", "-a", template_folder, server->folder + "/data"}, "/dev/null", false) != 0) {
        *why = "cannot copy the cluster template";
        pg_server_stop(server);
        return nullptr;
    }
    server->pid = pg_launch(bin, server->folder);
    if (server->pid <= 0 || !pg_ready(server->folder, &server->pid, why)) {
        if (why->empty())
            *why = "cannot start the PostgreSQL server";
        pg_server_stop(server);
        return nullptr;
    }
    return server;
}

std::string pg_server_url(const PG_SERVER *server)
{
    return "postgresql://" + std::string(pg_user) + "@/nargol?host=" + server->folder + "&port=" + std::to_string(pg_port);
}

bool pg_server_reset(PG_SERVER *server, std::string *why)
{
    /* Everything the service or a test made lives in the public schema. */
    return pg_exec_on(server->folder, "nargol", "DROP SCHEMA public CASCADE; CREATE SCHEMA public", nullptr, why);
}

bool pg_server_sql(PG_SERVER *server, const std::string &sql, std::vector<std::string> *rows, std::string *why)
{
    return pg_exec_on(server->folder, "nargol", sql, rows, why);
}

void pg_server_stop(PG_SERVER *server)
{
    if (!server)
        return;
    pg_shutdown(server->pid);
    std::error_code ignored;
    std::filesystem::remove_all(server->folder, ignored);
    delete server;
}
