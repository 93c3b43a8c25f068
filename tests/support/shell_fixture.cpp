/*
 * shell_fixture.cpp -- starting the game's shell inside a test process.
 */
#include "shell_fixture.h"

#include "game/nargol.h"
#include "kaf_test.h"

#include <filesystem>

// Writes the settings text the shell reads and brings the shell up and down inside the test
// process. shell_test_start writes the settings, changes the working directory of the whole
// process and then calls initialize; shell_test_stop undoes only the start-up, not the change of
// directory. The keyboard settings are one "Normal Controls" section with eight key bindings.
std::string shell_test_controls_section(const char *section, const int keys[8])
{
    std::string s = std::string("[") + section + "]\nDevice Name=\n";
    for (int k = 0; k < 8; k++) {
        std::string b = "Binding " + std::to_string(k) + " ";
        s += b + "Type=0\n" + b + "SubType=0\n" + b + "Joystick=0\n" + b + "Button=" +
             std::to_string(keys[k]) + "\n" + b + "Stick=0\n" + b + "Axis=0\n" + b + "Flags=0\n";
    }
    return s;
}

std::string shell_test_keyboard_settings(void)
{
    static const int keys[8] = {ALLEGRO_KEY_W,  ALLEGRO_KEY_S,    ALLEGRO_KEY_A,    ALLEGRO_KEY_D,
                                ALLEGRO_KEY_UP, ALLEGRO_KEY_DOWN, ALLEGRO_KEY_LEFT, ALLEGRO_KEY_RIGHT};
    return "[Settings]\nFirst Run=false\n[Controls]\nType=0\n" +
           shell_test_controls_section("Normal Controls", keys);
}

bool shell_test_start(const std::string &settings)
{
    if (!settings.empty() && !kaf_test_write_settings(settings))
        return false;
    // The parent folder is used so that relative paths beginning with "data/" resolve.
    std::filesystem::current_path(std::filesystem::path(NARGOL_DATA_DIR).parent_path());
    char name[] = "the-nargol";
    char *argv[] = {name, nullptr};
    return initialize(1, argv);
}

void shell_test_stop(void)
{
    kaf_stop_music();
    uninitialize();
    kaf_finish();
}
