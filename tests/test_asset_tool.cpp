/*
 * test_asset_tool.cpp -- the asset tool (nargol-assets) as the build runs
 * it: two runs give the same bytes as each other and as the build's own
 * data directory, and a data path left as a symbolic link by an older
 * build is replaced by a real folder instead of being written through,
 * and a story script the game would not show as written is refused.
 */
#include "support/data_fixtures.h"
#include "support/kaf_test.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

/* Runs the tool into data_dir and review_dir (relative to the test's
 * private working directory); its exit status, or -1. */
int run_tool(const std::string &data_dir, const std::string &review_dir)
{
    std::string command = std::string("'") + NARGOL_BINARY_DIR + "/nargol-assets' '" + data_dir + "' '" +
                          review_dir + "' > tool.log 2>&1";
    int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* What the last run printed, for failure messages. */
std::string tool_log(void)
{
    std::vector<uint8_t> bytes = kaf_test_read_file("tool.log");
    return std::string(bytes.begin(), bytes.end());
}

/* The two folders hold the same files with the same bytes; each
 * difference is reported by name. */
void expect_same_tree(const std::string &a, const std::string &b)
{
    std::vector<std::string> files_a = data_list_files(a), files_b = data_list_files(b);
    EXPECT_FALSE(files_a.empty()) << a << " is empty";
    EXPECT_EQ(files_a, files_b) << "the file lists of " << a << " and " << b << " differ";
    for (const std::string &file : files_a) {
        if (!fs::exists(b + "/" + file))
            continue;
        EXPECT_TRUE(kaf_test_read_file(a + "/" + file) == kaf_test_read_file(b + "/" + file))
            << file << " differs between " << a << " and " << b;
    }
}

} // namespace

TEST(AssetTool, RunsGiveTheSameBytes)
{
    ASSERT_EQ(run_tool("first/data", "first/review"), 0) << tool_log();
    ASSERT_EQ(run_tool("second/data", "second/review"), 0) << tool_log();
    expect_same_tree("first/data", "second/data");
    expect_same_tree("first/data", NARGOL_DATA_DIR);
}

TEST(AssetTool, ReplacesALinkedDataFolderWithoutWritingThroughIt)
{
    ASSERT_TRUE(kaf_test_write_text("sources/data/keep.txt", "the sources' own file\n"));
    fs::create_symlink("sources/data", "linked");
    ASSERT_EQ(run_tool("linked", "review"), 0) << tool_log();

    EXPECT_FALSE(fs::is_symlink("linked"));
    EXPECT_TRUE(fs::is_directory("linked"));
    EXPECT_TRUE(fs::exists("linked/kaf.dat"));
    /* The folder the link pointed at is untouched. */
    EXPECT_EQ(data_list_files("sources/data"), std::vector<std::string>{"keep.txt"});
}

/* A story script that the game would show differently from what the tool
 * checked is refused, the line is named, and no marker file is written. */
TEST(AssetTool, RefusesStoryScriptsTheGameWouldNotShowAsWritten)
{
    struct Case {
        const char *what;
        const char *frame; /* the lines of the one frame */
        const char *message;
    };
    const Case cases[] = {
        {"a picture at a depth, which the game would move and scale", "  show box 10 300 -100\n",
         "story_intro.txt:5: show wants NAME X Y"},
        {"a picture under the dialogue", "  show box 10 20\n  say Narrator: Hello there.\n",
         "story_intro.txt:5: picture box starts at y 20, under the dialogue"},
        {"a word that no line of the text box can hold",
         "  show box 10 300\n  say Narrator: Aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n",
         "story_intro.txt:4: a word of the dialogue is wider than the text box"},
    };
    const std::string stories = fs::absolute("stories").string();
    ASSERT_EQ(setenv("NARGOL_STORY_DIR", stories.c_str(), 1), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string script = std::string("picture box 20 20\n  clear #ffffffff\nend\nframe\n") + c.frame;
        ASSERT_TRUE(kaf_test_write_text(stories + "/story_intro.txt", script));
        fs::remove_all("data");
        EXPECT_NE(run_tool("data", "review"), 0) << "the tool took the script:\n" << script;
        EXPECT_NE(tool_log().find(c.message), std::string::npos) << tool_log();
        EXPECT_FALSE(fs::exists("data/kaf.dat"));
    }
}
