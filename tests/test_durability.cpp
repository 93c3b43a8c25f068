/*
 * test_durability.cpp: no acknowledged score is lost, whatever stops the
 * service: a power cut in the middle of a burst of inserts (simulated by
 * the powercut file layer, SQLite only), or the service's process killed
 * with SIGKILL under load, alone or as one of two instances sharing the
 * database (on every backend). Each check also runs once in a deliberately
 * unsafe mode, which must lose acknowledged scores: that proves the check
 * can see a loss at all.
 */
#include "server/store.h"
#include "support/store_fixtures.h"
#include "support/powercut_vfs.h"
#include "support/service_process.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char *const modes[] = {"Story", "Story-Easy", "Eternal"};

/* One acknowledged insert: names are unique, so (mode, name) finds it. */
struct Acked {
    std::string mode;
    std::string name;
    uint32_t score;
};

/* The acknowledged inserts of every client thread. */
class Ledger {
public:
    void add(const char *mode, const std::string &name, uint32_t score)
    {
        std::lock_guard<std::mutex> hold(lock);
        acked.push_back({mode, name, score});
        count.fetch_add(1);
    }
    std::vector<Acked> all()
    {
        std::lock_guard<std::mutex> hold(lock);
        return acked;
    }
    std::atomic<int> count{0};

private:
    std::mutex lock;
    std::vector<Acked> acked;
};

/* Opens the database the ordinary way (no test layer), as the service
 * does on its next start, and counts the acknowledged inserts missing. */
int count_lost(STORE_CONFIG config, const std::vector<Acked> &acked)
{
    config.sqlite_vfs[0] = '\0';
    config.unsafe_no_sync = 0;
    config.unsafe_early_ack = 0;
    if (!store_open(&config)) {
        ADD_FAILURE() << "the database does not open after the stop";
        return (int)acked.size();
    }
    std::set<std::string> present;
    std::vector<STORE_ENTRY> rows(acked.size() + 100);
    for (const char *mode : modes) {
        STORE_BOARD board = store_test_board("nargol", "1.1", mode, "0");
        int count = store_query(&board, false, (int)rows.size(), rows.data());
        EXPECT_GE(count, 0);
        for (int i = 0; i < count; ++i)
            present.insert(std::string(mode) + "/" + rows[(size_t)i].name + "=" + std::to_string(rows[(size_t)i].score));
    }
    store_close();
    int lost = 0;
    for (const Acked &a : acked)
        if (!present.count(a.mode + "/" + a.name + "=" + std::to_string(a.score)))
            ++lost;
    return lost;
}

std::string integrity(const std::string &path)
{
    sqlite3 *db = nullptr;
    sqlite3_stmt *stmt = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        result = (const char *)sqlite3_column_text(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

STORE_CONFIG sqlite_config(const std::string &path)
{
    STORE_CONFIG config = {};
    snprintf(config.path, sizeof config.path, "%s", path.c_str());
    config.retry_window_ms = STORE_DEFAULT_RETRY_WINDOW_MS;
    return config;
}

class Durability : public StoreFolderTest {};

/* ---- power cut --------------------------------------------------------- */

/* Several threads insert without pause; once enough are acknowledged the
 * power goes. Each thread stops at its first failure, which comes at the
 * latest with the cut, so the cut always falls in the middle of inserts. */
TEST_F(Durability, PowerCutLosesNoAcknowledgedInsert)
{
    const char *vfs = powercut_vfs_register();
    ASSERT_NE(vfs, nullptr);
    const struct { const char *what; bool no_sync; bool loses; } cases[] = {
        {"synchronous commits", false, false},
        {"unsafe: commits without sync", true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        unlink(path.c_str());
        unlink((path + "-wal").c_str());
        unlink((path + "-shm").c_str());
        STORE_CONFIG config = {};
        snprintf(config.path, sizeof config.path, "%s", path.c_str());
        snprintf(config.sqlite_vfs, sizeof config.sqlite_vfs, "%s", vfs);
        config.retry_window_ms = STORE_DEFAULT_RETRY_WINDOW_MS;
        config.unsafe_no_sync = c.no_sync;
        ASSERT_TRUE(store_open(&config));

        const int threads = 8, enough = 1500;
        Ledger ledger;
        std::atomic<int> failed{0};
        std::vector<std::thread> clients;
        Clock::time_point stop = Clock::now() + std::chrono::seconds(20); /* only if the cut never comes */
        for (int t = 0; t < threads; ++t)
            clients.emplace_back([&, t] {
                for (int i = 0; Clock::now() < stop; ++i) {
                    const char *mode = modes[(t + i) % 3];
                    STORE_BOARD board = store_test_board("nargol", "1.1", mode, "0");
                    std::string name = "p" + std::to_string(t) + "-" + std::to_string(i);
                    if (store_insert(&board, name.c_str(), (uint32_t)i, "x") != STORE_STORED) {
                        ++failed;
                        return;
                    }
                    ledger.add(mode, name, (uint32_t)i);
                }
            });
        Clock::time_point give_up = Clock::now() + std::chrono::seconds(10);
        while (ledger.count.load() < enough && failed.load() == 0 && Clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        powercut_vfs_cut();
        for (std::thread &client : clients)
            client.join();
        store_close();
        powercut_vfs_restore();

        std::vector<Acked> acked = ledger.all();
        ASSERT_GE((int)acked.size(), enough) << "inserts failed before the cut";
        EXPECT_EQ(failed.load(), threads);
        int lost = count_lost(sqlite_config(path), acked);
        if (c.loses) {
            EXPECT_GT(lost, 0) << "the check missed a loss";
        } else {
            EXPECT_EQ(lost, 0) << "of " << acked.size() << " acknowledged";
            EXPECT_EQ(integrity(path), "ok");
        }
    }
}

/* A run that stopped without syncing (as a kill between a commit's write
 * and its sync leaves it) has rows in the files that never reached the
 * disk. The next run must make them durable before it answers a retry of
 * one as an already stored duplicate. */
TEST_F(Durability, RetryOfARowLeftUnsyncedIsDurableBeforeItIsAcknowledged)
{
    const char *vfs = powercut_vfs_register();
    ASSERT_NE(vfs, nullptr);
    STORE_CONFIG config = {};
    snprintf(config.path, sizeof config.path, "%s", path.c_str());
    snprintf(config.sqlite_vfs, sizeof config.sqlite_vfs, "%s", vfs);
    config.retry_window_ms = STORE_DEFAULT_RETRY_WINDOW_MS;
    STORE_BOARD board = store_test_board("nargol", "1.1", modes[0], "0");

    config.unsafe_no_sync = 1; /* the first run's writes never reach the disk */
    ASSERT_TRUE(store_open(&config));
    ASSERT_EQ(store_insert(&board, "Ann", 500, "x"), STORE_STORED);
    store_close();

    config.unsafe_no_sync = 0;
    ASSERT_TRUE(store_open(&config));
    ASSERT_EQ(store_insert(&board, "Ann", 500, "x"), STORE_DUPLICATE);
    powercut_vfs_cut();
    store_close();
    powercut_vfs_restore();

    EXPECT_EQ(count_lost(sqlite_config(path), {{modes[0], "Ann", 500}}), 0) << "a retry was acknowledged before its row was durable";
}

/* ---- SIGKILL of the service -------------------------------------------- */

/* The service started as a child process, its port read from its first
 * line of output. */
struct Service {
    pid_t pid = -1;
    int port = 0;
};

Service start_service(const std::string &database, const std::string &log, bool early_ack)
{
    std::vector<std::string> args = {"--port", "0", "--database", database, "--insert-rate", "0"};
    if (early_ack)
        args.push_back("--test-unsafe-early-ack");
    Service service;
    service.port = service_process_start(args, log, "listening on ", &service.pid);
    return service;
}

/* Sends one request and returns the reply's body ("" on any failure). */
std::string http_get(int port, const std::string &target)
{
    std::string reply = service_process_get(port, target);
    size_t body = reply.find("\r\n\r\n");
    if (reply.rfind("HTTP/1.1 200", 0) != 0 || body == std::string::npos)
        return "";
    return reply.substr(body + 4);
}

/* The SIGKILL cases run once per backend. */
class ServiceDurability : public EachStoreTest {};
INSTANTIATE_TEST_SUITE_P(Backends, ServiceDurability, ::testing::Values("sqlite", "postgres"), store_backend_name);

/* Client threads insert over HTTP, spread over one or two instances of
 * the service, each thread to one instance until that one dies; once
 * enough are acknowledged the first instance is killed with SIGKILL (or
 * asked to stop with SIGTERM, which must finish cleanly). With two, the
 * other instance goes on taking inserts for a while and is then stopped
 * cleanly. The service is then started again on the database and stopped
 * cleanly before the check. */
TEST_P(ServiceDurability, StoppedServiceLosesNoAcknowledgedInsert)
{
    const struct { const char *what; int instances; int signal; bool early_ack; bool loses; } cases[] = {
        {"killed, acknowledged after commit", 1, SIGKILL, false, false},
        {"killed, unsafe: acknowledged before commit", 1, SIGKILL, true, true},
        {"stopped with SIGTERM under load", 1, SIGTERM, false, false},
        {"one of two instances killed", 2, SIGKILL, false, false},
    };
    std::string log = directory + "/service.log";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        wipe();
        std::vector<Service> services;
        for (int i = 0; i < c.instances; ++i)
            services.push_back(start_service(database(), log, c.early_ack));
        bool started = true;
        for (const Service &service : services)
            started = started && service.pid > 0 && service.port > 0;
        if (!started) {
            for (const Service &service : services)
                if (service.pid > 0) {
                    kill(service.pid, SIGKILL);
                    waitpid(service.pid, nullptr, 0);
                }
            FAIL() << "the service did not say where it listens; its log:\n" << service_process_read_log(log);
        }

        const int threads = 8, enough = 400, after_kill = 200;
        Ledger ledger;
        std::atomic<bool> stop{false};
        std::vector<std::thread> clients;
        for (int t = 0; t < threads; ++t)
            clients.emplace_back([&, t] {
                int port = services[(size_t)(t % c.instances)].port;
                for (int i = 0; !stop.load(); ++i) {
                    const char *mode = modes[(t + i) % 3];
                    std::string name = "h" + std::to_string(t) + "-" + std::to_string(i);
                    std::string target = std::string("/kanet2/leaderboards/insert.php?game=nargol&version=1.1&mode=") + mode
                        + "&option=0&name=" + name + "&score=" + std::to_string(i) + "&extra=x";
                    if (http_get(port, target).rfind("ack", 0) != 0)
                        return; /* the service is gone */
                    ledger.add(mode, name, (uint32_t)i);
                }
            });
        Clock::time_point give_up = Clock::now() + std::chrono::seconds(10);
        while (ledger.count.load() < enough && Clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        kill(services[0].pid, c.signal);
        int stopped = 0;
        waitpid(services[0].pid, &stopped, 0);
        if (c.signal == SIGTERM) {
            EXPECT_TRUE(WIFEXITED(stopped) && WEXITSTATUS(stopped) == 0) << "status " << stopped << "; its log ends:\n"
                                                                         << service_process_read_log(log, 4000);
        }
        if (c.instances > 1) {
            /* The other instance keeps acknowledging, then stops cleanly. */
            int at_kill = ledger.count.load();
            give_up = Clock::now() + std::chrono::seconds(10);
            while (ledger.count.load() < at_kill + after_kill && Clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_GE(ledger.count.load(), at_kill + after_kill) << "the other instance stopped acknowledging";
            stop = true;
            for (size_t i = 1; i < services.size(); ++i) {
                kill(services[i].pid, SIGTERM);
                int status = 0;
                waitpid(services[i].pid, &status, 0);
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
            }
        }
        for (std::thread &client : clients)
            client.join();
        std::vector<Acked> acked = ledger.all();
        ASSERT_GE((int)acked.size(), enough) << "inserts failed before the kill";

        /* The service starts again on what the kill left, and stops cleanly. */
        Service again = start_service(database(), log, false);
        ASSERT_GT(again.pid, 0);
        EXPECT_GT(again.port, 0) << "the service did not start again on the database";
        kill(again.pid, SIGTERM);
        int status = 0;
        waitpid(again.pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

        int lost = count_lost(config(), acked);
        if (c.loses)
            EXPECT_GT(lost, 0) << "the check missed a loss";
        else
            EXPECT_EQ(lost, 0) << "of " << acked.size() << " acknowledged";
    }
}

} // namespace
