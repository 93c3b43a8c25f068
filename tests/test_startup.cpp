/*
 * test_startup.cpp -- framework start-up without a display: where the
 * settings live, how they are read and saved, audio set-up, refused names
 * and the search for the data directory.
 */
#include "support/kaf_test.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string current_directory()
{
    return fs::current_path().string();
}

} // namespace

TEST(Startup, OnlyExactTrueCountsAsTrue)
{
    ASSERT_TRUE(al_init());
    struct Case {
        const char *value;
        bool expected;
    };
    const Case cases[] = {
        {"true", true}, {"TRUE", false}, {"True", false}, {"yes", false},
        {"1", false},   {"", false},     {"truex", false}, {nullptr, false},
    };
    ALLEGRO_CONFIG *config = al_create_config();
    ASSERT_NE(config, nullptr);
    for (const Case &c : cases) {
        if (c.value)
            al_set_config_value(config, "KAF", "key", c.value);
        else
            al_remove_config_key(config, "KAF", "key");
        EXPECT_EQ(kaf_config_true(config, "KAF", "key"), c.expected)
            << (c.value ? c.value : "(missing)");
    }
    EXPECT_FALSE(kaf_config_true(nullptr, "KAF", "key"));
    al_destroy_config(config);
}

TEST(Startup, SettingsLiveInTheUserSettingsDirectory)
{
    ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY));
    EXPECT_STREQ(kaf_config_filename, kaf_test_settings_path().c_str());
    EXPECT_TRUE(fs::is_directory(fs::path(kaf_test_settings_path()).parent_path()));
    std::string home = getenv("HOME");
    EXPECT_TRUE(fs::is_directory(home + "/.local/share/nargol/The Nargol"));
    EXPECT_STREQ(kaf_window_title, "The Nargol");
    EXPECT_STREQ(kaf_package_name, "the-nargol");
    EXPECT_NE(kaf_config, nullptr);
    EXPECT_EQ(kaf_flags & KAF_NO_DISPLAY, KAF_NO_DISPLAY);
    EXPECT_EQ(kaf_display, nullptr);
    EXPECT_EQ(kaf_default_view, nullptr);
    /* A fresh settings file gains nothing at start-up. */
    EXPECT_FALSE(fs::exists(kaf_test_settings_path()));
    kaf_finish();
}

TEST(Startup, OptionsAreReadAsDecimalNumbers)
{
    ASSERT_TRUE(kaf_test_write_settings("[Options]\nKey 0=1\nKey 5=abc\nKey 17=-3\nKey 63=7\n"
                                        "Key 64=9\n[KAF]\nKey 1=4\n"));
    ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY));
    int expected[KAF_OPTIONS] = {0};
    expected[0] = 1;
    expected[17] = -3;
    expected[63] = 7;
    for (int n = 0; n < KAF_OPTIONS; n++)
        EXPECT_EQ(kaf_option[n], expected[n]) << "option " << n;
    kaf_finish();
}

TEST(Startup, UnreadableSettingsGiveAnEmptyConfiguration)
{
    /* A directory where the file should be cannot be read as settings. */
    fs::create_directories(kaf_test_settings_path());
    ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY));
    ASSERT_NE(kaf_config, nullptr);
    ALLEGRO_CONFIG_SECTION *iterator = nullptr;
    const char *section = al_get_first_config_section(kaf_config, &iterator);
    while (section && section[0] == '\0')
        section = al_get_next_config_section(&iterator);
    EXPECT_EQ(section, nullptr);
    /* Nor can it be replaced: the save reports failure and leaves it be. */
    al_set_config_value(kaf_config, "KAF", "display_width", "800");
    EXPECT_FALSE(kaf_save_config());
    EXPECT_TRUE(fs::is_directory(kaf_test_settings_path()));
    EXPECT_FALSE(fs::exists(kaf_test_settings_path() + ".tmp"));
    kaf_finish();
}

TEST(Startup, SaveReplacesTheFileWholeDespiteAStaleTemporaryFile)
{
    ASSERT_TRUE(kaf_test_write_settings("[Save Data]\nhigh_score_0=1200\n"));
    ASSERT_TRUE(kaf_test_write_text(kaf_test_settings_path() + ".tmp", "[junk]\nleft=behind\n"));
    ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY));
    al_set_config_value(kaf_config, "KAF", "force_fullscreen", "true");
    ASSERT_TRUE(kaf_save_config());
    EXPECT_EQ(kaf_test_saved_value("Save Data", "high_score_0"), "1200");
    EXPECT_EQ(kaf_test_saved_value("KAF", "force_fullscreen"), "true");
    EXPECT_EQ(kaf_test_saved_value("junk", "left"), "<missing>");
    EXPECT_FALSE(fs::exists(kaf_test_settings_path() + ".tmp"));
    kaf_finish();
}

TEST(Startup, FailedSaveLeavesTheOldFileIntact)
{
    const std::string old_text = "[Save Data]\nhigh_score_0=1200\n";
    ASSERT_TRUE(kaf_test_write_settings(old_text));
    ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY));
    al_set_config_value(kaf_config, "Network", "name", std::string(8000, 'x').c_str());

    /* Files of this process may not grow past 1 KiB: the write fails
     * part-way, as on a full disk. */
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit old_limit;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    struct rlimit limit = old_limit;
    limit.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    bool saved = kaf_save_config();
    setrlimit(RLIMIT_FSIZE, &old_limit);

    EXPECT_FALSE(saved);
    std::vector<uint8_t> bytes = kaf_test_read_file(kaf_test_settings_path());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), old_text);
    EXPECT_FALSE(fs::exists(kaf_test_settings_path() + ".tmp"));
    kaf_finish();
}

namespace {

/* A file access that cannot open anything: settings must not go through it. */
ALLEGRO_FILE_INTERFACE refusing_interface;

void *refusing_open(const char *path, const char *mode)
{
    return nullptr;
}

} // namespace

TEST(Startup, SettingsUseStandardFileAccessWhateverIsSelected)
{
    ASSERT_TRUE(kaf_test_write_settings("[KAF]\nforce_window=true\n"));
    ASSERT_TRUE(al_init());
    refusing_interface.fi_fopen = refusing_open;
    al_set_new_file_interface(&refusing_interface);

    ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY));
    EXPECT_TRUE(kaf_config_true(kaf_config, "KAF", "force_window"));
    EXPECT_EQ(al_get_new_file_interface(), &refusing_interface);

    al_set_config_value(kaf_config, "KAF", "display_width", "800");
    EXPECT_TRUE(kaf_save_config());
    EXPECT_EQ(al_get_new_file_interface(), &refusing_interface);

    al_set_standard_file_interface();
    EXPECT_EQ(kaf_test_saved_value("KAF", "display_width"), "800");
    kaf_finish();
}

TEST(Startup, SoundBitOnlyWhenAudioCameUp)
{
    /* With the null ALSA device of the test HOME audio comes up. */
    ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY | KAF_INIT_SOUND));
    EXPECT_EQ(kaf_flags & KAF_INIT_SOUND, KAF_INIT_SOUND);
    kaf_finish();
}

TEST(Startup, MissingAudioIsSilent)
{
    /* A HOME without the null device: on a machine without a sound card the
     * audio driver fails, and start-up must go on without sound rather than
     * abort in the voice reservation. */
    fs::create_directories("plain-home");
    setenv("HOME", (current_directory() + "/plain-home").c_str(), 1);
    testing::internal::CaptureStdout();
    int result = kaf_initialize("The Nargol", 640, 480, 60.0, nullptr, nullptr,
                                KAF_NO_DISPLAY | KAF_INIT_SOUND, nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "");
    kaf_finish();
}

TEST(Startup, OverlongNamesAreRefusedNotCut)
{
    struct Case {
        const char *what;
        std::string name;
        std::string home;
        const char *message;
    };
    std::string deep = current_directory();
    for (int i = 0; i < 5; i++)
        deep += "/" + std::string(200, 'd');
    const Case cases[] = {
        {"name", std::string(KAF_PATH_SIZE, 'N'), "", "Application name is too long!\n"},
        {"settings path", "The Nargol", deep, "Settings path is too long!\n"},
    };
    for (const Case &c : cases) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            /* Start-up state is per process: try each case in a child. */
            if (!c.home.empty())
                setenv("HOME", c.home.c_str(), 1);
            testing::internal::CaptureStdout();
            int result = kaf_initialize(c.name.c_str(), 640, 480, 60.0, nullptr, nullptr,
                                        KAF_NO_DISPLAY, nullptr);
            fflush(stdout);
            std::string out = testing::internal::GetCapturedStdout();
            _exit(result == 0 && out == c.message ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
    }
}

/* A program that wants no display but does ask for touch starts where no X
 * server can be reached; touch is simply not there. */
TEST(Startup, TouchWithoutAnXServerIsLeftOut)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        unsetenv("DISPLAY");
        setenv("NARGOL_TEST_NO_AUDIO", "1", 1);
        testing::internal::CaptureStdout();
        int result = kaf_initialize("The Nargol", 640, 480, 60.0, nullptr, nullptr,
                                    KAF_NO_DISPLAY | KAF_INIT_TOUCH | KAF_INIT_KEYBOARD, nullptr);
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        _exit(result == 1 && out.empty() && !(kaf_flags & KAF_INIT_TOUCH) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFSIGNALED(status) ? "crashed" : "start-up failed or touch came up");
}

/* Run as a child by DataDirectorySearch: starts the framework and writes the
 * working directory it ends up in to the file named by the environment. */
TEST(Startup, ReportDataDirectoryChild)
{
    const char *report = getenv("NARGOL_REPORT_DIRECTORY");
    if (!report)
        GTEST_SKIP() << "helper for DataDirectorySearch";
    ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY));
    ASSERT_TRUE(kaf_test_write_text(report, current_directory()));
    kaf_finish();
}

TEST(Startup, DataDirectorySearch)
{
    if (fs::exists("/usr/share/the-nargol/data/kaf.dat"))
        GTEST_SKIP() << "an installed copy would be found";
    /* A copy of this program in ./bin, started from ./work, with the marker
     * file in neither, in the working directory, or beside the program. */
    struct Case {
        const char *what;
        bool marker_in_work;
        bool marker_in_bin;
        bool marker_in_share; /* share/the-nargol beside bin, as an install lays it out */
        const char *expected; /* directory the child ends up in */
    };
    const Case cases[] = {
        {"nowhere", false, false, false, "work"},
        {"working directory", true, false, false, "work"},
        {"executable directory", false, true, false, "bin"},
        {"both", true, true, false, "work"},
        {"installed beside the executable's prefix", false, false, true, "share/the-nargol"},
        {"executable directory before the prefix", false, true, true, "bin"},
    };
    const fs::path root = fs::current_path();
    fs::create_directories(root / "bin");
    fs::copy_file("/proc/self/exe", root / "bin" / "program", fs::copy_options::overwrite_existing);
    for (const Case &c : cases) {
        fs::remove_all(root / "work");
        fs::remove_all(root / "bin" / "data");
        fs::remove_all(root / "share");
        fs::create_directories(root / "work");
        if (c.marker_in_work) {
            ASSERT_TRUE(kaf_test_write_text((root / "work/data/kaf.dat").string(), ""));
        }
        if (c.marker_in_bin) {
            ASSERT_TRUE(kaf_test_write_text((root / "bin/data/kaf.dat").string(), ""));
        }
        if (c.marker_in_share) {
            ASSERT_TRUE(kaf_test_write_text((root / "share/the-nargol/data/kaf.dat").string(), ""));
        }
        fs::remove(root / "report.txt");
        std::string command = "cd '" + (root / "work").string() +
                              "' && NARGOL_TEST_NO_AUDIO=1 NARGOL_REPORT_DIRECTORY='" +
                              (root / "report.txt").string() + "' '" +
                              (root / "bin/program").string() +
                              "' --gtest_filter=Startup.ReportDataDirectoryChild >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << c.what;
        std::vector<uint8_t> bytes = kaf_test_read_file((root / "report.txt").string());
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), (root / c.expected).string()) << c.what;
    }
}

/* The real install: the build installed into a scratch prefix, and a copy
 * of this program beside the installed game started from a folder without
 * data. */
TEST(Startup, InstalledGameFindsItsData)
{
    if (fs::exists("/usr/share/the-nargol/data/kaf.dat"))
        GTEST_SKIP() << "an installed copy would be found";
    const fs::path root = fs::current_path();
    const fs::path prefix = root / "prefix";
    std::string install = "'" NARGOL_CMAKE_COMMAND "' --install '" NARGOL_BINARY_DIR "' --prefix '" +
                          prefix.string() + "' >/dev/null";
    ASSERT_EQ(std::system(install.c_str()), 0) << install;
    ASSERT_TRUE(fs::exists(prefix / "games/the-nargol"));
    fs::copy_file("/proc/self/exe", prefix / "games/program");
    fs::create_directories(root / "work");
    std::string command = "cd '" + (root / "work").string() +
                          "' && NARGOL_TEST_NO_AUDIO=1 NARGOL_REPORT_DIRECTORY='" +
                          (root / "report.txt").string() + "' '" + (prefix / "games/program").string() +
                          "' --gtest_filter=Startup.ReportDataDirectoryChild >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::vector<uint8_t> bytes = kaf_test_read_file((root / "report.txt").string());
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), (prefix / "share/the-nargol").string());
    EXPECT_TRUE(fs::exists(prefix / "share/the-nargol/data/kaf.dat"));
}

/* Players who keep settings.ini in a dotfiles folder link it there; saving
 * replaces the file the link points at and leaves the link in place. */
TEST(Startup, SaveKeepsASymbolicLinkAndReplacesItsTarget)
{
    const fs::path settings = kaf_test_settings_path();
    const fs::path root = fs::current_path();
    struct Case {
        const char *what;
        fs::path link_to;   /* what settings.ini points at */
        fs::path chain;     /* a second link on the way, or empty */
        fs::path file;      /* where the settings end up */
        bool exists_before;
    };
    const Case cases[] = {
        {"relative link", "../../../dotfiles/settings.ini", "", root / "dotfiles/settings.ini", true},
        {"absolute link to a link", root / "dotfiles/link.ini", root / "dotfiles/settings.ini",
         root / "dotfiles/settings.ini", true},
        {"link to a file not made yet", root / "dotfiles/new.ini", "", root / "dotfiles/new.ini", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(root / "dotfiles");
        fs::create_directories(root / "dotfiles");
        fs::create_directories(settings.parent_path());
        fs::remove(settings);
        if (c.exists_before) {
            ASSERT_TRUE(kaf_test_write_text(c.file.string(), "[Save Data]\nhigh_score_0=1200\n"));
        }
        if (!c.chain.empty())
            fs::create_symlink(c.chain, c.link_to);
        fs::create_symlink(c.link_to, settings);

        ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY));
        EXPECT_STREQ(al_get_config_value(kaf_config, "Save Data", "high_score_0"),
                     c.exists_before ? "1200" : nullptr);
        al_set_config_value(kaf_config, "Save Data", "high_score_1", "900");
        ASSERT_TRUE(kaf_save_config());
        kaf_finish();

        EXPECT_TRUE(fs::is_symlink(settings));
        EXPECT_EQ(fs::read_symlink(settings), c.link_to);
        if (!c.chain.empty()) {
            EXPECT_TRUE(fs::is_symlink(c.link_to));
        }
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.file)));
        EXPECT_EQ(kaf_test_saved_value("Save Data", "high_score_1"), "900");
        EXPECT_FALSE(fs::exists(c.file.string() + ".tmp"));
    }
}
