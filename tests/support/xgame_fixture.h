/*
 * xgame_fixture.h -- the real program under X for the tests that drive it
 * with real keys and mouse (xdotool) and read its window back as pictures
 * (ImageMagick's import): starting the game with a settings file of the
 * test's own, waiting for its window and its title, pressing keys and
 * clicking, screenshots and the probes of their areas, waiting on what the
 * screen shows, and stopping the game when the test ends.
 *
 * A test class derives from XGame. The game's window is 640x480 at the top
 * left of the screen; every position below is in the window's pixels. Such
 * tests send real input, so their files are named test_xinput*.cpp, which
 * tests/CMakeLists.txt runs alone (RUN_SERIAL).
 */
#pragma once

#include "kaf_test.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

/* ---- Shell commands and settings ---- */

/* Runs a shell command and returns what it wrote to stdout, without the
 * trailing newlines and spaces. */
std::string xgame_run(const std::string &command);

/* The settings a keyboard player has after the first run: normal controls
 * on W/S/A/D with the arrows to fire, uploads on under the ID "Tester", and
 * the boards on `server` ("http://HOST:PORT"; none written when empty, so
 * the player's own board). */
std::string xgame_keyboard_settings(const std::string &server = "");

/* ---- Probing screenshots ---- */

/* The pixels of the area (x, y, w, h) of a picture that pass; -1 when there
 * is no picture. */
int xgame_count(ALLEGRO_BITMAP *picture, int x, int y, int w, int h,
                const std::function<bool(KAF_TEST_RGBA)> &pass);
/* Text colours: white (labels, board rows, the score line) and the bright
 * red of a selected menu entry (the others are a darker red). */
bool xgame_white(KAF_TEST_RGBA p);
bool xgame_bright_red(KAF_TEST_RGBA p);

/* The band at the top of the window holds the board's white mode name on
 * the leaderboard screen and the lit first entry on the main menu. */
bool xgame_on_board(ALLEGRO_BITMAP *picture);
bool xgame_on_main_menu(ALLEGRO_BITMAP *picture);
/* Whether entry `entry` of the main menu (0 the top, "Play Game"; the
 * entries are one line apart) is the lit one. */
bool xgame_main_menu_lit(ALLEGRO_BITMAP *picture, int entry);

/* The leaderboard screen's rows: the first at y XGAME_BOARD_TOP, each one
 * line of the board's font below the last (xgame_board_line_height), with
 * the rank at the left and the score towards the right. */
const int XGAME_BOARD_TOP = 132;
const int XGAME_BOARD_RANK_X = 120, XGAME_BOARD_RANK_W = 40;
const int XGAME_BOARD_SCORE_X = 380, XGAME_BOARD_SCORE_W = 100;
/* The line height of the board's font, read from the game's data (linked
 * into the working directory as "data" first); 0 when it cannot be read.
 * Needs the font add-ons (kaf_test_start). */
int xgame_board_line_height(void);
/* White pixels in the rank or score cell of board row `row` (0 the top). */
int xgame_board_rank(ALLEGRO_BITMAP *picture, int row, int line_height);
int xgame_board_score(ALLEGRO_BITMAP *picture, int row, int line_height);

/* ---- The fixture ---- */

class XGame : public ::testing::Test {
protected:
    pid_t game = -1;    /* the program while it runs; -1 before and after */
    std::string window; /* the X id of its display window, "" until shown */

    /* Skips the test without an X display, xdotool or import; readies
     * Allegro for loading screenshots and parks the pointer. */
    void SetUp() override;
    /* Stops the game if it still runs (SIGTERM, SIGKILL when it has not
     * ended 10 s later) and, when the test failed, prints the end of the
     * game's log. */
    void TearDown() override;

    /* Starts the program with settings.ini holding `settings` (no file at
     * all when it is empty) and the command line arguments `args` (e.g.
     * {"--replay", "game.rep"}), its stderr going to game.log; waits for
     * its window, gives it the focus and parks the pointer outside it.
     * The title is still fading in when this returns. */
    void launch(const std::string &settings, const std::vector<std::string> &args = {});
    /* launch, then presses a key until the title's fade-in has ended and
     * its bright red "Game" shows. */
    void start(const std::string &settings, const std::vector<std::string> &args = {});

    /* The game's display window now (it may be remade when its size
     * changes), or "" when it is not shown. */
    std::string find_window(void);

    /* Gives the window the keyboard focus and waits until it has it; the
     * wait is cut off after 20 s (xdotool would wait for ever). */
    void focus(void);

    /* Holds a key (xdotool's name) for a quarter of a second, then lets
     * the game take a few ticks: a press and release within one tick are
     * missed, and a busy machine (or a sanitizer) slows the ticks. */
    void key(const std::string &name);
    /* Holds the left button at (x, y) of the window, the same way, then
     * parks the pointer outside the window again. */
    void click(int x, int y);

    /* A screenshot of the window as a memory bitmap, kept under `name` in
     * the working directory; the caller destroys it. A missing picture is
     * a failure of the test. */
    ALLEGRO_BITMAP *shot(const char *name = "shot.png");
    /* The same, but null without a failure when there is no window to take
     * (the game may have ended). */
    ALLEGRO_BITMAP *try_shot(const char *name = "shot.png");
    /* Takes screenshots, `every_ms` apart, until pass(picture) holds, for
     * at most `seconds`. */
    bool shot_until(const std::function<bool(ALLEGRO_BITMAP *)> &pass, double seconds = 20.0,
                    const char *name = "shot.png", int every_ms = 100);

    /* Presses a key until pass(screenshot) holds, waiting up to `seconds`
     * after each press, at most `presses` times: a loaded machine can lose
     * a key, and pressing again only after the wait keeps a late key from
     * counting twice. */
    bool press_until(const std::string &name, const std::function<bool(ALLEGRO_BITMAP *)> &pass,
                     double seconds = 10.0, int presses = 3);
    /* From the title: "Game" to the main menu, down twice to
     * "Leaderboards", and chooses it, each step seen on screen before the
     * next. False when a step did not take. */
    bool open_leaderboards(void);
    /* Takes screenshots of the leaderboard screen until its first row
     * shows a score (the rows come from the server a moment after the
     * screen opens), for at most `seconds`; the last picture, kept as
     * `name`, which the caller destroys. */
    ALLEGRO_BITMAP *board_with_rows(int line_height, double seconds = 20.0,
                                    const char *name = "board.png");

    /* Waits up to `seconds` for the game to end: its exit status (128 plus
     * the signal when a signal ended it), or -1 while it still runs (and
     * when no game was started). */
    int wait_exit(double seconds);
};

/* XGame with the framework also started in the test's own process (without
 * a display, before the game's settings are written), for tests that read
 * the game's data (fonts, cut-scenes) or talk to a board themselves. */
class XGameFramework : public XGame {
protected:
    void SetUp() override;
};
