/*
 * test_xinput_network.cpp -- the leaderboard screen in the real program
 * when the board cannot answer, driven by real key presses under X
 * (xdotool) and checked on screenshots (import): a server that accepts and
 * never answers leaves the window drawing (the spinner turns) and Escape
 * gives up at once; a server that refuses connections gets the board
 * screen with its message, not a silent main menu.
 *
 * These tests send real input, so they run alone (RUN_SERIAL).
 */
#include "game/nargol.h"
#include "support/http_fixture.h"
#include "support/kaf_test.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::string run(const std::string &command)
{
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    pclose(pipe);
    return out;
}

/* A keyboard player after the first run, boards on `server`. */
std::string keyboard_settings(const std::string &server)
{
    const int keys[CONTROLS] = {ALLEGRO_KEY_W,  ALLEGRO_KEY_S,    ALLEGRO_KEY_A,    ALLEGRO_KEY_D,
                                ALLEGRO_KEY_UP, ALLEGRO_KEY_DOWN, ALLEGRO_KEY_LEFT, ALLEGRO_KEY_RIGHT};
    std::string s = "[Settings]\nFirst Run=false\n\n[Controls]\nType=0\n\n[Normal Controls]\n"
                    "Device Name=\n";
    for (int b = 0; b < CONTROLS; b++) {
        const char *fields[] = {"Type", "SubType", "Joystick", "Stick", "Axis", "Flags"};
        for (const char *f : fields)
            s += "Binding " + std::to_string(b) + " " + f + "=0\n";
        s += "Binding " + std::to_string(b) + " Button=" + std::to_string(keys[b]) + "\n";
    }
    s += "\n[Network]\nUpload=true\nID=Tester\nServer=" + server + "\n";
    return s;
}

/* Counts the pixels of the area (x, y, w, h) of a screenshot that pass. */
int count(ALLEGRO_BITMAP *picture, int x, int y, int w, int h,
          const std::function<bool(KAF_TEST_RGBA)> &pass)
{
    if (!picture)
        return -1;
    int n = 0;
    for (int j = y; j < y + h; j++)
        for (int i = x; i < x + w; i++)
            if (pass(kaf_test_pixel(picture, i, j)))
                n++;
    return n;
}

bool white(KAF_TEST_RGBA p) { return p.r > 220 && p.g > 220 && p.b > 220; }
bool bright_red(KAF_TEST_RGBA p) { return p.r > 240 && p.g < 30 && p.b < 30; }

/* Areas of the 640x480 window: the spinner's square, the line under it
 * ("Connecting..."), the message line in its place, and the band at the
 * top that holds the board's white mode name or the main menu's lit
 * first entry. */
const int kSpinnerX = 296, kSpinnerY = 176, kSpinnerSize = 48;
const int kConnectingY = 226, kMessageY = 186, kLineH = 34;

bool board_screen(ALLEGRO_BITMAP *p) { return count(p, 150, 60, 340, 60, white) > 100; }
bool main_menu(ALLEGRO_BITMAP *p) { return count(p, 150, 60, 340, 60, bright_red) > 100; }
bool connecting(ALLEGRO_BITMAP *p)
{
    return count(p, kSpinnerX, kSpinnerY, kSpinnerSize, kSpinnerSize, white) > 10 &&
           count(p, 200, kConnectingY, 240, kLineH, white) > 50;
}

class NetworkX : public ::testing::Test {
protected:
    pid_t game = -1;
    std::string window;

    void SetUp() override
    {
        if (!std::getenv("DISPLAY") || run("command -v xdotool import").empty())
            GTEST_SKIP() << "needs an X display, xdotool and import";
        ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY));
    }

    void TearDown() override
    {
        if (game > 0) {
            kill(game, SIGTERM);
            waitpid(game, nullptr, 0);
        }
    }

    /* Starts the game and waits until its title screen has faded in. */
    void start(const std::string &server)
    {
        ASSERT_TRUE(kaf_test_write_settings(keyboard_settings(server)));
        game = fork();
        ASSERT_GE(game, 0);
        if (game == 0) {
            freopen("game.log", "w", stderr);
            execl(NARGOL_BINARY_DIR "/the-nargol", "the-nargol", static_cast<char *>(nullptr));
            _exit(127);
        }
        for (int i = 0; i < 200 && window.empty(); i++) {
            pause_ms(100);
            std::string found = run("xdotool search --name '^The Nargol$' 2>/dev/null");
            window = found.substr(0, found.find('\n'));
        }
        ASSERT_FALSE(window.empty()) << "no game window";
        run("xdotool mousemove 1279 1023 windowfocus --sync " + window + " 2>/dev/null");
        for (int attempt = 0; attempt < 60; attempt++) {
            pause_ms(250);
            ALLEGRO_BITMAP *picture = shot();
            int red = count(picture, 200, 240, 240, 240, bright_red);
            if (picture)
                al_destroy_bitmap(picture);
            if (red > 20)
                break;
            key("x");
        }
    }

    void key(const char *name)
    {
        run(std::string("xdotool keydown ") + name + " sleep 0.25 keyup " + name + " 2>/dev/null");
        pause_ms(250);
    }

    ALLEGRO_BITMAP *shot(const char *name = "shot.png")
    {
        run(std::string("import -window root -crop 640x480+0+0 ") + name);
        ALLEGRO_BITMAP *picture = al_load_bitmap(name);
        EXPECT_NE(picture, nullptr) << name;
        return picture;
    }

    /* "Game", then down twice to "Leaderboards", and choose it. */
    void open_leaderboards()
    {
        key("Return");
        key("s");
        key("s");
        key("Return");
    }

    /* Takes screenshots until pass(picture) holds, for at most `seconds`. */
    bool shot_until(const std::function<bool(ALLEGRO_BITMAP *)> &pass, int seconds = 20)
    {
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < limit) {
            ALLEGRO_BITMAP *picture = shot();
            bool ok = picture && pass(picture);
            if (picture)
                al_destroy_bitmap(picture);
            if (ok)
                return true;
            pause_ms(100);
        }
        return false;
    }
};

/* The spinner's pixels, to tell one frame from another. */
std::vector<KAF_TEST_RGBA> spinner(ALLEGRO_BITMAP *picture)
{
    std::vector<KAF_TEST_RGBA> pixels;
    for (int y = kSpinnerY; y < kSpinnerY + kSpinnerSize; y++)
        for (int x = kSpinnerX; x < kSpinnerX + kSpinnerSize; x++)
            pixels.push_back(kaf_test_pixel(picture, x, y));
    return pixels;
}

TEST_F(NetworkX, AServerThatNeverAnswersLeavesTheWindowDrawing)
{
    HTTP_FIXTURE *silent = http_fixture_start(HTTP_FIXTURE_SILENT);
    ASSERT_NE(silent, nullptr);
    start(http_fixture_url(silent, ""));
    open_leaderboards();
    /* The board screen is up with its spinner and "Connecting..." while
     * the request hangs... */
    std::vector<KAF_TEST_RGBA> first;
    ASSERT_TRUE(shot_until([&](ALLEGRO_BITMAP *p) {
        first = spinner(p);
        return board_screen(p) && connecting(p);
    })) << "no spinner and \"Connecting...\"";
    EXPECT_FALSE(http_fixture_requests(silent).empty());
    /* ...and it turns: the window is drawn again and again. */
    EXPECT_TRUE(shot_until([&](ALLEGRO_BITMAP *p) { return spinner(p) != first; }))
        << "the picture froze";
    /* Escape gives up at once, back to the main menu with an entry lit. */
    key("Escape");
    EXPECT_TRUE(shot_until(main_menu, 5)) << "not back on the main menu";
    /* Quitting does not wait out the hung request either. */
    kill(game, SIGTERM);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 100 && !ended; i++) {
        ended = waitpid(game, &status, WNOHANG) == game;
        if (!ended)
            pause_ms(100);
    }
    EXPECT_TRUE(ended) << "the game did not end within 10 s";
    if (ended)
        game = -1;
    http_fixture_stop(silent);
}

TEST_F(NetworkX, ARefusingServerGetsTheBoardScreenWithItsMessage)
{
    start("http://127.0.0.1:9"); /* the discard port: nothing listens */
    open_leaderboards();
    EXPECT_TRUE(shot_until([](ALLEGRO_BITMAP *p) {
        return board_screen(p) && count(p, 120, kMessageY, 400, kLineH, white) > 50 &&
               count(p, 200, kConnectingY, 240, kLineH, white) == 0;
    })) << "no message where the rows would be";
    /* No rows pass for a board: no score column. */
    ALLEGRO_BITMAP *board = shot("message.png");
    EXPECT_EQ(count(board, 380, 132, 100, 40, white), 0);
    al_destroy_bitmap(board);
    key("Escape");
    EXPECT_TRUE(shot_until(main_menu, 5)) << "not back on the main menu";
}

} // namespace
