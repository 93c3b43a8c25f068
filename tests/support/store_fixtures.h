/*
 * store_fixtures.h: test fixtures for the score store: a private folder
 * under /tmp with a database path in it, removed afterwards, and the store
 * closed whatever the test did; and the same with a choice of backend, for
 * the cases that every backend must pass alike (a private PostgreSQL
 * server for "postgres", started and stopped with the test).
 */
#ifndef NARGOL_TESTS_STORE_FIXTURES_H
#define NARGOL_TESTS_STORE_FIXTURES_H

#include <gtest/gtest.h>

#include <string>

#include "server/store.h"

struct PG_SERVER;

/* A board record with the given texts, zero-filled past each. */
STORE_BOARD store_test_board(const char *game, const char *version, const char *mode, const char *option);

class StoreFolderTest : public ::testing::Test {
protected:
    std::string directory; /* the private folder */
    std::string path;      /* directory + "/scores.sqlite", not created */

    void SetUp() override;
    void TearDown() override;
};

/* A store of the backend `backend` names ("sqlite" or "postgres"; set it
 * before SetUp). A postgres test is skipped, saying why, only when
 * PostgreSQL is not installed; a server that will not start fails it. */
class StoreBackendTest : public StoreFolderTest {
protected:
    std::string backend = "sqlite";
    PG_SERVER *pg = nullptr;

    void SetUp() override;
    void TearDown() override;
    /* What the service takes as its database: the file path or the
     * connection string. */
    std::string database() const;
    /* A configuration for the store under test. */
    STORE_CONFIG config(int retry_window_ms = STORE_DEFAULT_RETRY_WINDOW_MS) const;
    /* Empties the database (the store must be closed). */
    void wipe();
};

/* The same cases once per backend: INSTANTIATE_TEST_SUITE_P(Backends, X,
 * ::testing::Values("sqlite", "postgres"), store_backend_name) for a
 * fixture X derived from this one; the cases are then named
 * "Backends/X.Case/sqlite" and ".../postgres". */
class EachStoreTest : public StoreBackendTest, public ::testing::WithParamInterface<const char *> {
protected:
    void SetUp() override
    {
        backend = GetParam();
        StoreBackendTest::SetUp();
    }
};

inline std::string store_backend_name(const ::testing::TestParamInfo<const char *> &info)
{
    return info.param;
}

#endif
