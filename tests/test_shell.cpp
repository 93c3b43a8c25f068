/*
 * test_shell.cpp -- the game's shell in process: the settings it reads at
 * start-up, the control setup and type detection, and the first-run
 * prompt. Tests that start the whole shell need an X display (Xvfb); each
 * test case runs in a process of its own.
 */
#include "game/nargol.h"
#include "support/kaf_test.h"
#include "support/shell_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <algorithm>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

/* The globals the settings table fills, back at their start values. */
void reset_settings_globals()
{
    // Called before each row of the settings table, so no row can pass on what the one before left
    // behind: "Type=two" expects -1 right after a row that left 4.
    first_run = true;
    controller_type = -1;
    for (int &h : high_score)
        h = 10000;
    upload_scores = true;
    snprintf(network_id, sizeof network_id, "Anonymous");
    display_type = 0;
    force_aspect = true;
    screen_shake = true;
}

} // namespace

TEST(ShellSettings, ValuesFallBackToTheirDefaults)
{
    ASSERT_TRUE(al_init());
    struct Case {
        const char *section, *key, *value;
        // Run after the settings are read. The two long-ID checks capture their strings by
        // reference, so those strings are declared before the table and must outlive it.
        std::function<bool()> holds;
    };
    /* 257 bytes: the second "é" does not fit; 256 bytes: the cut falls
     * inside the "é". */
    const std::string long_id = std::string(253, 'x') + "\xC3\xA9\xC3\xA9";
    // 254 + 2 = 256 bytes. Keeping 255 would take only the first byte of the "é", so the whole
    // character goes and 254 remain; in long_id, 253 + 2 = 255 just fits.
    const std::string cut_id = std::string(254, 'x') + "\xC3\xA9";
    // Bad numbers ("two", "1x", one too large for a 32-bit int) keep the start value, but -3 is
    // out of range and still passes through. Booleans match case exactly, and the fallback depends
    // on the setting: Upload and force_aspect_ratio turn false on a word other than "true", while
    // First Run and Screen Shake stay true on a word other than "false".
    const Case cases[] = {
        {"Controls", "Type", "7", [] { return controller_type == -1; }},
        {"Controls", "Type", "-3", [] { return controller_type == -3; }},
        {"Controls", "Type", "4", [] { return controller_type == 4; }},
        {"Controls", "Type", "two", [] { return controller_type == -1; }},
        {"Display", "Type", "4", [] { return display_type == 0; }},
        {"Display", "Type", "-1", [] { return display_type == 0; }},
        {"Display", "Type", "2", [] { return display_type == 2; }},
        {"Display", "Type", "1x", [] { return display_type == 0; }},
        {"Network", "ID", "", [] { return std::string(network_id) == "Anonymous"; }},
        {"Network", "ID", "Ann Bell", [] { return std::string(network_id) == "Ann Bell"; }},
        {"Network", "ID", long_id.c_str(),
         [&] { return std::string(network_id) == long_id.substr(0, 255); }},
        {"Network", "ID", cut_id.c_str(),
         [&] { return std::string(network_id) == std::string(254, 'x'); }},
        {"Network", "Upload", "True", [] { return !upload_scores; }},
        {"Network", "Upload", "true", [] { return upload_scores; }},
        {"Settings", "First Run", "False", [] { return first_run; }},
        {"Settings", "First Run", "false", [] { return !first_run; }},
        {"Save Data", "High Score (SE)", "23456", [] { return high_score[1] == 23456; }},
        {"Save Data", "High Score (E)", "lots", [] { return high_score[2] == 10000; }},
        {"Save Data", "High Score (S)", "99999999999", [] { return high_score[0] == 10000; }},
        {"KAF", "force_aspect_ratio", "yes", [] { return !force_aspect; }},
        {"Display", "Screen Shake", "false", [] { return !screen_shake; }},
        {"Display", "Screen Shake", "off", [] { return screen_shake; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key + "=" + c.value);
        reset_settings_globals();
        // A fresh config holds just this row's key, so the other settings are read as absent.
        kaf_config = al_create_config();
        al_set_config_value(kaf_config, c.section, c.key, c.value);
        shell_read_settings();
        // EXPECT rather than ASSERT: a failed row still reaches the clean-up below, and the
        // remaining rows still run.
        EXPECT_TRUE(c.holds());
        al_destroy_config(kaf_config);
        kaf_config = nullptr;
    }
}

TEST(ShellSettings, OverlongIdIsCutAtACharacterBoundary)
{
    // Room for seven bytes and the terminator. The buffer is shared by all rows, so the empty
    // input passes only if the copy writes a terminator over the previous "abcdef".
    char out[8];
    struct Case {
        const char *in, *out;
    };
    // The three-byte "€" after five letters would need bytes 5 to 7 and leave no room for the
    // terminator, so it is dropped whole; after six letters it would run past the end.
    const Case cases[] = {
        {"abcdefgh", "abcdefg"},
        {"abcdef\xC3\xA9", "abcdef"},      /* é would need bytes 6 and 7 */
        {"abcde\xE2\x82\xAC", "abcde"},
        {"abcdef\xE2\x82\xAC", "abcdef"},
        {"", ""},
    };
    for (const Case &c : cases) {
        shell_copy_utf8(out, sizeof out, c.in);
        EXPECT_STREQ(out, c.out) << c.in;
    }
}

TEST(ShellSettings, Utf8SequenceLengthFromItsFirstByte)
{
    /* Each range's edges: a byte that cannot start a sequence (continuation
     * bytes, 0xF8 and above) counts as one, so a stray byte never swallows
     * the characters after it. */
    const struct {
        unsigned char byte;
        size_t length;
    } cases[] = {
        {0x00, 1}, {0x7F, 1}, {0x80, 1}, {0xBF, 1}, {0xC0, 2}, {0xDF, 2},
        {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 1}, {0xFF, 1},
    };
    // The cast to int makes a failure print the byte as a hex number instead of a raw character.
    for (const auto &c : cases)
        EXPECT_EQ(shell_utf8_length(c.byte), c.length) << std::hex << int(c.byte);
}

/* Start-up with a stored control type: what the controller ends with. */
struct ControlsCase {
    // Also becomes the suffix of the generated test's name, so it must be unique and made of
    // letters and digits.
    const char *name;
    const char *settings;
    int type;        /* controller_type afterwards */
    // 0 is no Allegro key code; the touch case expects a binding of key type with no key in it.
    int move_up_key; /* key code bound to CONTROL_MOVE_UP */
};

class ShellStartUp : public ::testing::TestWithParam<ControlsCase> {};

TEST_P(ShellStartUp, ControlsComeFromTheSettingsOrDetection)
{
    const ControlsCase &c = GetParam();
    // ASSERT leaves the test here if the start fails, before player_controller is dereferenced
    // below.
    ASSERT_TRUE(shell_test_start(c.settings));
    EXPECT_EQ(controller_type, c.type);
    EXPECT_EQ(player_controller->binding[CONTROL_MOVE_UP].type, KAF_BINDING_KEY);
    EXPECT_EQ(player_controller->binding[CONTROL_MOVE_UP].button, c.move_up_key);
    EXPECT_EQ(shell_state, STATE_TITLE_IN);
    shell_test_stop();
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// ControlsCase. Without it a failure would dump the struct's raw bytes.
void PrintTo(const ControlsCase &c, std::ostream *os)
{
    *os << c.name;
}

// Types 7 and -3 both end as mouse, though by different routes: the settings reader already drops
// 7 to -1, while -3 survives the read and is replaced later in start-up. Type 0 without its own
// controls section also ends as mouse instead of staying normal.
INSTANTIATE_TEST_SUITE_P(
    Types, ShellStartUp,
    ::testing::Values(
        ControlsCase{"None", "[Settings]\nFirst Run=false\n", CONTROLLER_TYPE_MOUSE, ALLEGRO_KEY_W},
        ControlsCase{"AboveFive", "[Controls]\nType=7\n", CONTROLLER_TYPE_MOUSE, ALLEGRO_KEY_W},
        ControlsCase{"Negative", "[Controls]\nType=-3\n", CONTROLLER_TYPE_MOUSE, ALLEGRO_KEY_W},
        ControlsCase{"Touch", "[Controls]\nType=4\n", CONTROLLER_TYPE_TOUCH_MEDIUM, 0},
        ControlsCase{"NormalWithoutSection", "[Controls]\nType=0\n", CONTROLLER_TYPE_MOUSE,
                     ALLEGRO_KEY_W}),
    [](const ::testing::TestParamInfo<ControlsCase> &info) { return std::string(info.param.name); });

TEST(ShellStart, NormalControlsAreReadFromTheirSection)
{
    const int keys[CONTROLS] = {ALLEGRO_KEY_I,  ALLEGRO_KEY_K,    ALLEGRO_KEY_J,    ALLEGRO_KEY_L,
                                ALLEGRO_KEY_UP, ALLEGRO_KEY_DOWN, ALLEGRO_KEY_LEFT, ALLEGRO_KEY_RIGHT};
    ASSERT_TRUE(shell_test_start("[Controls]\nType=0\n" +
                                 shell_test_controls_section("Normal Controls", keys)));
    EXPECT_EQ(controller_type, CONTROLLER_TYPE_NORMAL);
    EXPECT_EQ(player_controller->binding[CONTROL_MOVE_UP].button, ALLEGRO_KEY_I);
    EXPECT_EQ(player_controller->binding[CONTROL_FIRE_RIGHT].button, ALLEGRO_KEY_RIGHT);
    shell_test_stop();
}

TEST(ShellStart, FirstRunAsksAboutUploadsOnlyForASharedServer)
{
    struct Case {
        const char *settings;
        int menu;             /* on screen after the fade-in */
        const char *question; /* second line of the question, or null */
    };
    // No server and "local" both count as the player's own board. For a shared server the question
    // shows the bare host name: scheme, port 8443 and the trailing slash are stripped.
    const Case cases[] = {
        {"", MENU_TITLE, nullptr},
        {"[Network]\nServer=local\n", MENU_TITLE, nullptr},
        {"[Network]\nServer=https://scores.example.org:8443/\n", MENU_FIRST_RUN,
         "to be uploaded to scores.example.org?"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings);
        ASSERT_TRUE(shell_test_start(c.settings));
        EXPECT_EQ(current_menu, c.menu);
        if (c.question) {
            ASSERT_NE(menu[MENU_FIRST_RUN], nullptr);
            EXPECT_EQ(menu[MENU_FIRST_RUN]->hover_element, 2); /* "Yes" */
            EXPECT_STREQ(title_first_run_text, c.question);
        } else {
            /* The player's own board: on, nothing asked. */
            EXPECT_TRUE(upload_scores);
            // EXPECT_STREQ accepts a null pointer, so a missing key is reported as a failure
            // rather than crashing the test.
            EXPECT_STREQ(al_get_config_value(kaf_config, "Network", "Upload"), "true");
        }
        // The saved value is read after the exit and before the fixture is stopped. First Run is
        // expected as "false" in every case, even where the question was shown and never answered.
        kaf_exit();
        EXPECT_EQ(kaf_test_saved_value("Settings", "First Run"), "false");
        shell_test_stop();
    }
}

/* ---- control type detection ---- */

namespace {

KAF_FAKE_JOYSTICK pad(const char *name, std::initializer_list<int> axes_per_stick)
{
    // Value-initialised, so the axes rest at 0 unless a test moves them. The stick count doubles
    // as the write index: {2, 2, 1} gives three sticks, the last with one axis. The list must not
    // be longer than the axes array.
    KAF_FAKE_JOYSTICK p{};
    snprintf(p.name, sizeof p.name, "%s", name);
    for (int axes : axes_per_stick)
        p.axes[p.sticks++] = axes;
    p.buttons = 4;
    return p;
}

// Installs the fake pads first, then fetches a handle and a state snapshot for each slot. Slots
// past the last pad are set to null so that a pad from an earlier row is not seen again.
void present(std::vector<KAF_FAKE_JOYSTICK> pads)
{
    kaf_device_present_joysticks(pads.data(), static_cast<int>(pads.size()));
    for (int i = 0; i < KAF_JOYSTICKS; i++) {
        kaf_joystick[i] = i < static_cast<int>(pads.size()) ? kaf_device_fake_handle(i) : nullptr;
        if (kaf_joystick[i])
            kaf_device_get_joystick_state(kaf_joystick[i], &kaf_joystick_state[i]);
    }
}

} // namespace

TEST(ControlsDetect, ChoosesATypeAndItsDefaults)
{
    KAF_FAKE_JOYSTICK resting = pad("Resting Pad", {2, 2, 1});
    // Stick 0, axis 1 is the axis MOVE_UP gets bound to (code 1001), so this offset is what the
    // test expects back as that binding's mid value.
    resting.state.stick[0].axis[1] = 0.05f;
    resting.state.stick[1].axis[0] = -0.1f;
    struct Case {
        const char *name;
        std::vector<KAF_FAKE_JOYSTICK> pads;
        bool mouse;
        int how;       /* -1 automatic; else the type kept */
        int keep_type; /* controller_type before, when how >= 0 */
        int type;
        /* binding MOVE_UP, MOVE_LEFT, FIRE_UP, FIRE_LEFT: key code, or
         * 1000 + 10 * stick + axis for an axis of joystick `joystick` */
        int expect[4];
        int joystick;
        float move_up_mid;
    };
    // Automatic choice takes type 2 only for a pad with two sticks of two axes each, skipping
    // sticks with fewer: {1, 2, 2} binds sticks 1 and 2, hence 1011 and 1021. Otherwise the mouse
    // decides between 1 and 0. Type 2 picked by hand stays even without such a pad: one stick
    // moves while W and A (23, 1) fire, and with no pad the arrows (84, 82) move instead.
    const Case cases[] = {
        {"no pad, a mouse", {}, true, -1, 0, 1, {23, 1, 84, 82}, 0, 0.0f},
        {"no pad, no mouse", {}, false, -1, 0, 0, {23, 1, 84, 82}, 0, 0.0f},
        {"dual-analog pad resting off centre", {resting}, true, -1, 0, 2, {1001, 1000, 1011, 1010}, 0,
         0.05f},
        {"one stick is not chosen", {pad("One Stick", {2})}, true, -1, 0, 1, {23, 1, 84, 82}, 0, 0.0f},
        {"a throttle is not a stick", {pad("Throttle", {2, 1})}, false, -1, 0, 0, {23, 1, 84, 82}, 0,
         0.0f},
        {"lower index of two dual pads", {pad("A", {1, 2, 2}), pad("B", {2, 2})}, true, -1, 0, 2,
         {1011, 1010, 1021, 1020}, 0, 0.0f},
        {"second pad when the first is single", {pad("A", {2}), pad("B", {2, 2})}, true, -1, 0, 2,
         {1001, 1000, 1011, 1010}, 1, 0.0f},
        {"analog by hand on one stick", {pad("One Stick", {2})}, true, 0, 2, 2, {1001, 1000, 23, 1}, 0,
         0.0f},
        {"analog by hand without a pad", {}, true, 0, 2, 2, {84, 82, 23, 1}, 0, 0.0f},
        {"mouse kept", {pad("Dual", {2, 2})}, true, 0, 1, 1, {23, 1, 84, 82}, 0, 0.0f},
    };
    const int checked[4] = {CONTROL_MOVE_UP, CONTROL_MOVE_LEFT, CONTROL_FIRE_UP, CONTROL_FIRE_LEFT};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        present(c.pads);
        kaf_flags = c.mouse ? KAF_INIT_MOUSE : 0;
        // A new controller for each row, so bindings from the previous row cannot satisfy this
        // one's checks.
        player_controller = kaf_create_controller(CONTROLS);
        controller_type = c.how < 0 ? -1 : c.keep_type;
        detect_controller_desktop(c.how);
        EXPECT_EQ(controller_type, c.type);
        for (int k = 0; k < 4; k++) {
            const KAF_CONTROLLER_BINDING &b = player_controller->binding[checked[k]];
            // Undoes the table's encoding: 1021 gives stick (1021 - 1000) / 10 = 2 and axis 1021 %
            // 10 = 1. Smaller values are plain key codes.
            if (c.expect[k] >= 1000) {
                EXPECT_EQ(b.type, KAF_BINDING_JOYSTICK_AXIS) << k;
                EXPECT_EQ(b.joystick, c.joystick) << k;
                EXPECT_EQ(b.stick, (c.expect[k] - 1000) / 10) << k;
                EXPECT_EQ(b.axis, c.expect[k] % 10) << k;
                EXPECT_EQ(b.min, -1.0f);
                EXPECT_EQ(b.max, 1.0f);
            } else {
                EXPECT_EQ(b.type, KAF_BINDING_KEY) << k;
                EXPECT_EQ(b.button, c.expect[k]) << k;
            }
        }
        // Type 2 can also end up on keys, as in the row without a pad, where a mid value means
        // nothing.
        if (c.type == 2 && c.expect[0] >= 1000)
            EXPECT_FLOAT_EQ(player_controller->binding[CONTROL_MOVE_UP].mid, c.move_up_mid);
        kaf_destroy_controller(player_controller);
        player_controller = nullptr;
        kaf_device_reset();
    }
}

/* ---- the real program's command line and start-up faults ---- */

namespace {

fs::path game_program()
{
    // Goes up two levels from the running test binary, so the program is expected beside the
    // folder that holds the tests. Starting from the binary's own path keeps this independent of
    // the working directory.
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "the-nargol";
}

/* Runs a shell command; its exit status and what it wrote. */
int run(const std::string &command, std::string &out)
{
    out.clear();
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[256];
    // Reads to end of file before closing the pipe. A line longer than the buffer arrives in
    // pieces and is joined again here.
    while (fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    int status = pclose(pipe);
    // -1 stands for a shell that could not be started or did not exit normally. It cannot be
    // confused with a program's exit(-1), which arrives as 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(ShellProgram, VersionBannerAnywhereBeforeAnyWindow)
{
    std::string out;
    /* No X display: opening a window would fail, so the banner comes first. */
    EXPECT_EQ(run("env -u DISPLAY '" + game_program().string() + "' --record x -v 2>&1", out), 0);
    // Standard error is merged into the output, so this exact match also proves that nothing else
    // was printed.
    EXPECT_EQ(out, std::string(shell_version_banner) + "\n");
    EXPECT_NE(out.find("1.2"), std::string::npos);
    EXPECT_NE(out.find("2026"), std::string::npos);
}

/* A data folder missing the cursor, the icon, the font or the title's logo
 * (loaded just after the first frame): one line on standard error naming
 * the file, and the exit status -1 (255). */
TEST(ShellProgram, MissingStartUpFileIsNamed)
{
    for (const char *missing : {"graphics/cursor.png", "graphics/icon.png",
                                "fonts/isle_of_the_dead.ttf", "graphics/title_logo.png"}) {
        SCOPED_TRACE(missing);
        const fs::path root = fs::current_path() / "game";
        // Links left from the previous round would make create_symlink throw, and would also
        // supply the file that should now be missing.
        fs::remove_all(root);
        // Mirrors the data folder with symbolic links, leaving out one file. A folder is visited
        // before its contents, so it exists by the time links go into it. The data path must be
        // absolute, since a relative link target would be resolved from the link's own folder.
        for (const auto &entry : fs::recursive_directory_iterator(NARGOL_DATA_DIR)) {
            const fs::path relative = fs::relative(entry.path(), NARGOL_DATA_DIR);
            if (entry.is_directory())
                fs::create_directories(root / "data" / relative);
            else if (relative != missing)
                fs::create_symlink(entry.path(), root / "data" / relative);
        }
        std::string out;
        // The order of the redirections matters: standard error goes to the pipe first, then
        // standard output is discarded. Swapped, both would be lost. The cd makes the program find
        // the mirrored data folder.
        const int status = run("cd '" + root.string() + "' && '" + game_program().string() +
                                   "' 2>&1 >/dev/null",
                               out);
        EXPECT_EQ(status, 255);
        EXPECT_NE(out.find(std::string("data/") + missing), std::string::npos) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    }
}
