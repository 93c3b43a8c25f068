/*
 * shell_fixture.h -- starting the game's shell inside a test process, as
 * the program starts it: from the build's data folder, with a settings
 * file written first. Needs an X display (Xvfb).
 */
#pragma once

#include <string>

/* Writes settings.ini (unless settings is empty), moves to the folder
 * holding the build's data and runs the shell's start-up. */
bool shell_test_start(const std::string &settings);
/* Stops the music (a stream left playing would hang the process at exit)
 * and shuts the shell and the framework down. */
void shell_test_stop(void);
/* A bindings section as the framework stores it, every binding a key. */
std::string shell_test_controls_section(const char *section, const int keys[8]);
/* Settings that make the menus follow the keyboard: normal controls with
 * the usual keys (W/S/A/D, arrows to fire), the first-run question
 * already answered. */
std::string shell_test_keyboard_settings(void);
