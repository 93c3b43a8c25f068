/*
 * store_fixtures.h: a test fixture for the score store: a private folder
 * under /tmp with a database path in it, removed afterwards, and the store
 * closed whatever the test did.
 */
#ifndef NARGOL_TESTS_STORE_FIXTURES_H
#define NARGOL_TESTS_STORE_FIXTURES_H

#include <gtest/gtest.h>

#include <string>

class StoreFolderTest : public ::testing::Test {
protected:
    std::string directory; /* the private folder */
    std::string path;      /* directory + "/scores.sqlite", not created */

    void SetUp() override;
    void TearDown() override;
};

#endif
