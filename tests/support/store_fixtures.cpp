/*
 * store_fixtures.cpp: the score store's private-folder fixture.
 */
#include "support/store_fixtures.h"

#include "server/store.h"

#include <cstdlib>
#include <filesystem>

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
    std::filesystem::remove_all(directory, error);
    if (error)
        ADD_FAILURE() << "cannot remove " << directory << ": " << error.message();
}
