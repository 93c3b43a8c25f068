/*
 * test_startup.cpp -- framework start-up without a display: where the
 * settings live, how they are read and saved, audio set-up, refused names
 * and the search for the data directory.
 */
#include "support/child_process.h"
#include "support/kaf_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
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

/* The framework files everything under the names the program gives it, and
 * will not start without them. */
TEST(Startup, TheApplicationsNamesChooseItsFolders)
{
    testing::internal::CaptureStdout();
    int unnamed = kaf_initialize("Rocket", 640, 480, 60.0, nullptr, nullptr, KAF_NO_DISPLAY,
                                 nullptr);
    EXPECT_EQ(unnamed, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Application not named!\n");

    const std::string longest(KAF_NAME_SIZE - 1, 'o');
    const std::string overlong(KAF_NAME_SIZE, 'o');
    EXPECT_TRUE(kaf_set_application(longest.c_str(), longest.c_str()));
    ASSERT_TRUE(kaf_set_application("acme", "acme-rocket"));
    struct Case {
        const char *organisation, *package;
    };
    const Case refused[] = {
        {nullptr, "acme-rocket"}, {"acme", nullptr}, {"", "acme-rocket"}, {"acme", ""},
        {overlong.c_str(), "acme-rocket"}, {"acme", overlong.c_str()},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(std::string(c.organisation ? c.organisation : "(null)") + " / " +
                     (c.package ? c.package : "(null)"));
        EXPECT_FALSE(kaf_set_application(c.organisation, c.package));
    }

    /* The refused names changed nothing. */
    ASSERT_EQ(kaf_initialize("Rocket", 640, 480, 60.0, nullptr, nullptr, KAF_NO_DISPLAY, nullptr),
              1);
    std::string home = getenv("HOME");
    EXPECT_EQ(std::string(kaf_config_filename), home + "/.config/acme/Rocket/settings.ini");
    EXPECT_TRUE(fs::is_directory(home + "/.local/share/acme/Rocket"));
    EXPECT_STREQ(kaf_developer_name, "acme");
    EXPECT_STREQ(kaf_package_name, "acme-rocket");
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

namespace {

std::string text_of(const std::vector<uint8_t> &bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::string file_text(const std::string &path)
{
    return text_of(kaf_test_read_file(path));
}

/* The lines a child wrote to its stderr file. */
std::vector<std::string> lines_of(const std::string &path)
{
    std::vector<std::string> lines;
    std::string text = file_text(path);
    size_t begin = 0;
    while (begin < text.size()) {
        size_t end = text.find('\n', begin);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

/* Files beside the settings file that a save left behind (the settings
 * file, the damaged one moved aside and the cases' own second link are
 * expected there). */
std::vector<std::string> stray_files()
{
    std::vector<std::string> stray;
    fs::path settings = kaf_test_settings_path();
    if (!fs::is_directory(settings.parent_path()))
        return stray;
    for (const auto &entry : fs::directory_iterator(settings.parent_path())) {
        std::string name = entry.path().filename().string();
        if (name != "settings.ini" && name != "settings.ini.bad" && name != "loop.ini")
            stray.push_back(name);
    }
    std::sort(stray.begin(), stray.end());
    return stray;
}

/* True when kaf_config holds no section with any entry. */
bool config_is_empty()
{
    ALLEGRO_CONFIG_SECTION *section_iterator = nullptr;
    for (const char *section = al_get_first_config_section(kaf_config, &section_iterator); section;
         section = al_get_next_config_section(&section_iterator)) {
        ALLEGRO_CONFIG_ENTRY *entry_iterator = nullptr;
        if (al_get_first_config_entry(kaf_config, section, &entry_iterator))
            return false;
    }
    return true;
}

const char *const kUnreadableProblem =
    "Your settings file could not be read: playing with the default settings, which will not be saved.";
const double kDeadline = 60.0;

} // namespace

/* The configuration reader can loop for ever on bad bytes and loses what
 * follows a NUL byte, so a settings file with either (or too large to be a
 * settings file) is moved aside whole and the game starts on defaults;
 * the next save writes a fresh file and leaves the damaged one alone. */
TEST(Startup, DamagedSettingsAreMovedAsideAndDefaultsUsed)
{
    struct Case {
        const char *what;
        std::string bytes;
        bool damaged;
    };
    using namespace std::string_literals;
    const std::string big_value(KAF_SETTINGS_MAX_BYTES - 14, 'x');
    const Case cases[] = {
        {"invalid UTF-8 in a section name", "[\xf4\x96\x96\x96]\nS=1\n", true},
        {"NUL byte in a value", "[Network]\nname=Ali\0ce\n[Save Data]\nhigh_score_0=1200\n"s, true},
        {"overlong form", "[Network]\nname=\xc0\xaf\n", true},
        {"surrogate", "[Network]\nname=\xed\xa0\x80\n", true},
        {"beyond U+10FFFF", "[Network]\nname=\xf4\x90\x80\x80\n", true},
        {"sequence cut at the end", "[Network]\nname=\xe2\x82", true},
        {"stray continuation byte", "[Network]\nname=\x80\n", true},
        {"one byte too large", "[Network]\nx=" + big_value + "yy\n", true},
        {"largest allowed", "[Network]\nx=" + big_value + "y\n", false},
        {"valid UTF-8", "[Network]\nname=Zo\xc3\xab \xe2\x82\xac \xf0\x9f\x8e\xae\n", false},
    };
    const std::string settings = kaf_test_settings_path();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(fs::path(settings).parent_path());
        ASSERT_TRUE(kaf_test_write_settings(c.bytes));
        KAF_TEST_CHILD child = kaf_test_run_child(
            [&] {
                if (!kaf_test_start(KAF_NO_DISPLAY))
                    return 1;
                if (c.damaged != config_is_empty())
                    return 2;
                const char *problem = kaf_take_config_problem();
                if (c.damaged != (problem != nullptr) || kaf_take_config_problem())
                    return 3;
                if (problem && strcmp(problem, "Your settings file was damaged: it was kept as "
                                               "settings.ini.bad and the default settings are used.") != 0)
                    return 4;
                al_set_config_value(kaf_config, "Save Data", "high_score_1", "900");
                kaf_exit();
                kaf_finish();
                return 0;
            },
            kDeadline, "stderr.txt");
        ASSERT_TRUE(child.in_time && child.exit_code == 0) << kaf_test_describe_child(child);
        std::vector<std::string> lines = lines_of("stderr.txt");
        if (c.damaged) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(settings + ".bad"), std::string::npos) << lines[0];
            EXPECT_EQ(file_text(settings + ".bad"), c.bytes);
        } else {
            EXPECT_TRUE(lines.empty());
            EXPECT_FALSE(fs::exists(settings + ".bad"));
        }
        /* The exit's save wrote a fresh file that the reader takes. */
        EXPECT_EQ(kaf_test_saved_value("Save Data", "high_score_1"), "900");
        EXPECT_EQ(kaf_test_saved_value("Save Data", "high_score_0"), "<missing>");
        EXPECT_TRUE(stray_files().empty());
    }
}

/* A settings file that is there but cannot be read holds scores and
 * bindings the game never saw: it is played without and never replaced. */
TEST(Startup, UnreadableSettingsAreNeverSavedOver)
{
    struct Case {
        const char *what;
        std::function<void(const fs::path &)> make;
        std::function<bool(const fs::path &)> still_there;
    };
    const Case cases[] = {
        {"a directory",
         [](const fs::path &p) { fs::create_directories(p / "inside"); },
         [](const fs::path &p) { return fs::is_directory(p / "inside"); }},
        {"a loop of links",
         [](const fs::path &p) {
             fs::create_symlink("loop.ini", p);
             fs::create_symlink("settings.ini", p.parent_path() / "loop.ini");
         },
         [](const fs::path &p) { return fs::read_symlink(p) == "loop.ini"; }},
        {"a named pipe",
         [](const fs::path &p) { mkfifo(p.c_str(), 0600); },
         [](const fs::path &p) { return fs::is_fifo(p); }},
        {"no permission",
         [](const fs::path &p) {
             kaf_test_write_text(p.string(), "[Save Data]\nhigh_score_0=1200\n");
             fs::permissions(p, fs::perms::none);
         },
         [](const fs::path &p) {
             fs::permissions(p, fs::perms::owner_read);
             return file_text(p.string()) == "[Save Data]\nhigh_score_0=1200\n";
         }},
    };
    const fs::path settings = kaf_test_settings_path();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "no permission" && geteuid() == 0) {
            /* Permissions do not stop the superuser from reading. */
            continue;
        }
        fs::remove_all(settings.parent_path());
        fs::create_directories(settings.parent_path());
        c.make(settings);
        KAF_TEST_CHILD child = kaf_test_run_child(
            [&] {
                if (!kaf_test_start(KAF_NO_DISPLAY))
                    return 1;
                if (!config_is_empty())
                    return 2;
                const char *problem = kaf_take_config_problem();
                if (!problem || strcmp(problem, kUnreadableProblem) != 0 || kaf_take_config_problem())
                    return 3;
                al_set_config_value(kaf_config, "Save Data", "high_score_0", "900");
                if (kaf_save_config())
                    return 4;
                kaf_exit();
                /* Refusing is not a new problem to show. */
                if (kaf_take_config_problem())
                    return 5;
                kaf_finish();
                return 0;
            },
            kDeadline, "stderr.txt");
        ASSERT_TRUE(child.in_time && child.exit_code == 0) << kaf_test_describe_child(child);
        std::vector<std::string> lines = lines_of("stderr.txt");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("could not be read"), std::string::npos) << lines[0];
        EXPECT_TRUE(c.still_there(settings));
        EXPECT_TRUE(stray_files().empty());
    }
}

/* The save writes a temporary file of its own beside the settings file: a
 * file or link planted under a fixed name is never written through, and
 * the new file keeps the permissions of the one it replaces. */
TEST(Startup, SaveWritesThroughNoPlantedFileAndKeepsPermissions)
{
    struct Case {
        const char *what;
        int existing_mode; /* -1: no settings file yet */
        mode_t umask_value;
        int expected_mode;
    };
    const Case cases[] = {
        {"private file stays private", 0600, 022, 0600},
        {"readable file stays readable", 0644, 077, 0644},
        {"new file under umask 022", -1, 022, 0644},
        {"new file under umask 077", -1, 077, 0600},
    };
    const fs::path settings = kaf_test_settings_path();
    const fs::path victim = fs::current_path() / "victim.txt";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(settings.parent_path());
        fs::create_directories(settings.parent_path());
        ASSERT_TRUE(kaf_test_write_text(victim.string(), "not yours\n"));
        for (const char *suffix : {".tmp", ".new", "~"})
            fs::create_symlink(victim, settings.string() + suffix);
        if (c.existing_mode >= 0) {
            ASSERT_TRUE(kaf_test_write_settings("[Save Data]\nhigh_score_0=1200\n"));
            ASSERT_EQ(chmod(settings.c_str(), static_cast<mode_t>(c.existing_mode)), 0);
        }
        mode_t old_mask = umask(c.umask_value);
        ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY));
        al_set_config_value(kaf_config, "Save Data", "high_score_1", "900");
        bool saved = kaf_save_config();
        kaf_finish();
        umask(old_mask);
        ASSERT_TRUE(saved);
        EXPECT_EQ(file_text(victim.string()), "not yours\n");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(settings)));
        EXPECT_EQ(kaf_test_saved_value("Save Data", "high_score_1"), "900");
        struct stat info;
        ASSERT_EQ(stat(settings.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, static_cast<mode_t>(c.expected_mode));
        EXPECT_EQ(stray_files(), (std::vector<std::string>{"settings.ini.new", "settings.ini.tmp",
                                                           "settings.ini~"}));
    }
}

/* Two games running at once save at the same moments: whatever is read in
 * between is always one whole settings file or the other. */
TEST(Startup, TwoProgramsSavingAtOnceNeverLeaveATornFile)
{
    const std::string settings = kaf_test_settings_path();
    const int kSaves = 60;
    /* Large values make each write long, so the two overlap. */
    const std::string values[2] = {std::string(100000, 'a'), std::string(150000, 'b')};
    ASSERT_TRUE(kaf_test_write_settings("[Network]\nname=" + values[0] + "\n"));
    pid_t savers[2];
    for (int i = 0; i < 2; i++) {
        savers[i] = fork();
        ASSERT_GE(savers[i], 0);
        if (savers[i] == 0) {
            if (!kaf_test_start(KAF_NO_DISPLAY))
                _exit(1);
            al_set_config_value(kaf_config, "Network", "name", values[i].c_str());
            for (int n = 0; n < kSaves; n++) {
                if (!kaf_save_config())
                    _exit(2);
            }
            _exit(0);
        }
    }
    const std::string whole[2] = {"[Network]\nname=" + values[0] + "\n",
                                  "[Network]\nname=" + values[1] + "\n"};
    int reads = 0, torn = 0;
    int running = 2;
    int status[2] = {0, 0};
    bool done[2] = {false, false};
    while (running > 0) {
        std::string text = file_text(settings);
        reads++;
        if (text.find(whole[0]) == std::string::npos && text.find(whole[1]) == std::string::npos)
            torn++;
        for (int i = 0; i < 2; i++) {
            if (!done[i] && waitpid(savers[i], &status[i], WNOHANG) == savers[i]) {
                done[i] = true;
                running--;
            }
        }
    }
    for (int i = 0; i < 2; i++)
        EXPECT_TRUE(WIFEXITED(status[i]) && WEXITSTATUS(status[i]) == 0) << "saver " << i;
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_TRUE(stray_files().empty());
}

/* A save that fails leaves the old file whole, says so once on stderr and
 * leaves one sentence for the menus to show once. */
TEST(Startup, FailedSaveIsReportedAndLeavesTheOldFile)
{
    struct Case {
        const char *what;
        std::function<void(const fs::path &)> fault;
        bool old_file_kept;
    };
    const Case cases[] = {
        {"full disk",
         [](const fs::path &) {
             /* Files of this process may not grow past 1 KiB: the write
              * fails part-way, as on a full disk. */
             signal(SIGXFSZ, SIG_IGN);
             struct rlimit limit;
             getrlimit(RLIMIT_FSIZE, &limit);
             limit.rlim_cur = 1024;
             setrlimit(RLIMIT_FSIZE, &limit);
         },
         true},
        {"a directory named settings.ini",
         [](const fs::path &p) {
             fs::remove(p);
             fs::create_directories(p / "inside");
         },
         false},
        {"a loop of links",
         [](const fs::path &p) {
             fs::remove(p);
             fs::create_symlink("loop.ini", p);
             fs::create_symlink("settings.ini", p.parent_path() / "loop.ini");
         },
         false},
    };
    const std::string old_text = "[Save Data]\nhigh_score_0=1200\n";
    const fs::path settings = kaf_test_settings_path();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(settings.parent_path());
        ASSERT_TRUE(kaf_test_write_settings(old_text));
        KAF_TEST_CHILD child = kaf_test_run_child(
            [&] {
                if (!kaf_test_start(KAF_NO_DISPLAY))
                    return 1;
                if (kaf_take_config_problem())
                    return 2;
                al_set_config_value(kaf_config, "Network", "name", std::string(8000, 'x').c_str());
                c.fault(settings);
                if (kaf_save_config())
                    return 3;
                const char *problem = kaf_take_config_problem();
                if (!problem || strcmp(problem, "Your settings could not be saved: changes and new "
                                                "high scores will be lost when the game ends.") != 0)
                    return 4;
                if (kaf_take_config_problem())
                    return 5;
                kaf_finish();
                return 0;
            },
            kDeadline, "stderr.txt");
        ASSERT_TRUE(child.in_time && child.exit_code == 0) << kaf_test_describe_child(child);
        std::vector<std::string> lines = lines_of("stderr.txt");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find("Could not save the settings"), std::string::npos) << lines[0];
        if (c.old_file_kept) {
            EXPECT_EQ(file_text(settings.string()), old_text);
        }
        EXPECT_TRUE(stray_files().empty());
    }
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
    ASSERT_TRUE(kaf_test_name_application());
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
            if (!kaf_test_name_application())
                _exit(1);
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
        if (!kaf_test_name_application())
            _exit(1);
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
        /* Nothing but the settings (and the second link) is left there. */
        auto entries = std::distance(fs::directory_iterator(root / "dotfiles"), fs::directory_iterator());
        EXPECT_EQ(entries, c.chain.empty() ? 1 : 2);
    }
}
