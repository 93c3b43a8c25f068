/*
 * store_fixtures.cpp: the score store's private-folder fixtures.
 */
#include "support/store_fixtures.h"

#include "support/pg_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

// Gives each score store test a folder of its own and, for the postgres backend, a server of its
// own. SetUp makes the folder first and then the server; TearDown closes the store before either
// is taken away. The member pg decides the rest: while it is set, database and wipe work on the
// server, otherwise on the SQLite path.
STORE_BOARD store_test_board(const char *game, const char *version, const char *mode, const char *option)
{
    STORE_BOARD board = {};
    // snprintf cuts a text too long for its field and still ends it with a zero byte.
    snprintf(board.game, sizeof board.game, "%s", game);
    snprintf(board.version, sizeof board.version, "%s", version);
    snprintf(board.mode, sizeof board.mode, "%s", mode);
    snprintf(board.option, sizeof board.option, "%s", option);
    return board;
}

void StoreFolderTest::SetUp()
{
    char pattern[] = "/tmp/nargol-store.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
    path = directory + "/scores.sqlite";
}

void StoreFolderTest::TearDown()
{
    store_close();
    std::error_code error;
    // With an error code the call reports a failure instead of throwing, and the test is then
    // marked as failed.
    std::filesystem::remove_all(directory, error);
    if (error)
        ADD_FAILURE() << "cannot remove " << directory << ": " << error.message();
}

void StoreBackendTest::SetUp()
{
    StoreFolderTest::SetUp();
    if (backend != "postgres")
        return;
    std::string why;
    if (!pg_server_available(&why))
        GTEST_SKIP() << why;
    pg = pg_server_start(&why);
    ASSERT_NE(pg, nullptr) << why;
}

void StoreBackendTest::TearDown()
{
    store_close();
    pg_server_stop(pg);
    pg = nullptr;
    StoreFolderTest::TearDown();
}

std::string StoreBackendTest::database() const
{
    return pg ? pg_server_url(pg) : path;
}

STORE_CONFIG StoreBackendTest::config(int retry_window_ms) const
{
    STORE_CONFIG config = {};
    snprintf(config.backend, sizeof config.backend, "%s", backend.c_str());
    snprintf(config.path, sizeof config.path, "%s", database().c_str());
    config.retry_window_ms = retry_window_ms;
    config.connections = 8;
    return config;
}

void StoreBackendTest::wipe()
{
    if (pg) {
        std::string why;
        ASSERT_TRUE(pg_server_reset(pg, &why)) << why;
        return;
    }
    // The side files go with the database, as a leftover WAL belongs to the old contents; unlink's
    // failure on a missing file is ignored.
    for (const char *suffix : {"", "-wal", "-shm"})
        unlink((path + suffix).c_str());
}
