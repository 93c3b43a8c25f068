/*
 * test_xinput_screens.cpp -- the cut-scene, leaderboard and controls
 * screens in the real program, the results after a game and the pause on
 * losing the focus, driven by real key presses under X (xdotool) and
 * checked on screenshots (import). Each test starts the game
 * with a private settings file (normal controls on the default keys, first
 * run done), presses its way to a screen and probes a few areas of the
 * 640x480 window: white dialogue text along the top, the score column of
 * the board, the bright red of the selected menu entry.
 *
 * These tests send real input, so they run alone (RUN_SERIAL).
 */
#include "game/nargol.h"
#include "support/kaf_test.h"
#include "support/screens_fixtures.h"

#include <gtest/gtest.h>

#include <allegro5/allegro_ttf.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

/* The settings a keyboard player has after the first run. */
std::string keyboard_settings(const std::string &network)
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
    s += "\n[Network]\nUpload=true\nID=Tester\n" + network;
    return s;
}

int count(ALLEGRO_BITMAP *picture, int x, int y, int w, int h,
          const std::function<bool(KAF_TEST_RGBA)> &pass);
bool bright_red(KAF_TEST_RGBA p);

class ScreensX : public ::testing::Test {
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
    /* With `replay`, the next game plays back that recording. */
    void start(const std::string &network = "", const char *replay = nullptr)
    {
        ASSERT_TRUE(kaf_test_write_settings(keyboard_settings(network)));
        game = fork();
        ASSERT_GE(game, 0);
        if (game == 0) {
            freopen("game.log", "w", stderr);
            if (replay)
                execl(NARGOL_BINARY_DIR "/the-nargol", "the-nargol", "--replay", replay,
                      static_cast<char *>(nullptr));
            else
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
        /* Any key skips the title's fade-in. A slow build may not read
         * keys yet when its window appears: the key is pressed again until
         * the bright red "Game" shows. */
        for (int attempt = 0; attempt < 60; attempt++) {
            pause_ms(250);
            ALLEGRO_BITMAP *picture = shot();
            int game = count(picture, 200, 240, 240, 240, bright_red);
            if (picture)
                al_destroy_bitmap(picture);
            if (game > 20)
                break;
            key("x");
        }
    }

    void key(const char *name)
    {
        /* Held for a quarter of a second: a game slowed down by a busy
         * machine (or a sanitizer) must still see the key down on a tick. */
        run(std::string("xdotool keydown ") + name + " sleep 0.25 keyup " + name + " 2>/dev/null");
        pause_ms(250);
    }

    /* A screenshot of the game's window (the top-left 640x480 of the
     * screen), kept under `name` in the working directory. */
    ALLEGRO_BITMAP *shot(const char *name = "shot.png")
    {
        run(std::string("import -window root -crop 640x480+0+0 ") + name);
        ALLEGRO_BITMAP *picture = al_load_bitmap(name);
        EXPECT_NE(picture, nullptr) << name;
        return picture;
    }
};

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

/* White text along the top: the cut-scene's speaker label. */
int label(ALLEGRO_BITMAP *picture)
{
    int n = count(picture, 4, 8, 150, 24, white);
    al_destroy_bitmap(picture);
    return n;
}

TEST_F(ScreensX, ViewStoryShowsEveryFrameFromTheFirst)
{
    ASSERT_TRUE(screens_link_data());
    CINEMA *intro = load_cinema("data/cinema/intro.cin");
    ASSERT_NE(intro, nullptr);
    int frames = intro->frames;
    destroy_cinema(intro);
    ASSERT_GT(frames, 2);
    start();
    /* The label, waiting up to 5 s for it: a loaded machine may take a
     * while to load a cut-scene's pictures. */
    auto label_soon = [this](const char *name) {
        int n = 0;
        for (int attempt = 0; attempt < 20 && n <= 50; attempt++) {
            if (attempt)
                pause_ms(250);
            n = label(shot(name));
        }
        return n;
    };

    key("Return"); /* "Game" */
    key("s");      /* "View Story" */
    EXPECT_EQ(label(shot("menu.png")), 0);
    key("Return");
    EXPECT_GT(label_soon("frame1.png"), 50) << "the cut-scene is on screen";
    /* Had the Enter that chose the story also advanced it, the last of
     * these presses would already have ended it. */
    for (int f = 1; f < frames; f++)
        key(f % 2 ? "space" : "Return");
    EXPECT_GT(label(shot("last.png")), 50) << "still on the last frame";
    key("space");
    EXPECT_EQ(label(shot("after.png")), 0) << "back on the main menu";

    /* Escape leaves at once, to the same menu (nothing selected then). */
    key("s");
    key("s");
    key("Return");
    EXPECT_GT(label_soon("again.png"), 50) << "\"View Story\" again";
    key("Escape");
    EXPECT_EQ(label(shot("escaped.png")), 0);
}

TEST_F(ScreensX, LeaderboardsShowTheServicesRows)
{
    SCREENS_SERVICE service;
    ASSERT_TRUE(service.start());
    const std::string insert = service.base + LEADERBOARD_INSERT_PATH;
    struct Row {
        const char *name;
        int points;
    } rows[] = {{"Ann", 5000}, {"Bob", 300}, {"Cy", 20}};
    for (auto &r : rows) {
        uint32_t encoded;
        ASSERT_TRUE(leaderboard_encode_score(r.points, &encoded));
        ASSERT_TRUE(kanet_upload_score(insert.c_str(), LEADERBOARD_GAME, LEADERBOARD_VERSION,
                                       "Story", LEADERBOARD_OPTION, r.name, encoded, nullptr));
    }
    ASSERT_TRUE(screens_link_data());
    ALLEGRO_FONT *medium = al_load_ttf_font("data/fonts/isle_of_the_dead.ttf", 24, 0);
    ASSERT_NE(medium, nullptr);
    int H = al_get_font_line_height(medium);
    al_destroy_font(medium);
    start("Server=" + service.base + "\n");

    key("Return");
    key("s");
    key("s");
    key("Return"); /* "Leaderboards" */
    /* The rows come from the service a moment after the screen opens. */
    ALLEGRO_BITMAP *board = nullptr;
    for (int attempt = 0; attempt < 100; attempt++) {
        if (board)
            al_destroy_bitmap(board);
        board = shot("board.png");
        if (count(board, 380, 132, 100, H, white) > 10)
            break;
        pause_ms(100);
    }
    for (int i = 0; i < LEADERBOARD_ROWS; i++) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        int y = 132 + i * H;
        /* Every rank is shown; names and scores only on the three rows. */
        EXPECT_GT(count(board, 120, y, 40, H, white), 10);
        int scores = count(board, 380, y, 100, H, white);
        if (i < 3) {
            EXPECT_GT(scores, 10);
        } else {
            EXPECT_EQ(scores, 0);
        }
    }
    al_destroy_bitmap(board);
    key("Escape");
    ALLEGRO_BITMAP *menu_shot = shot("menu.png");
    EXPECT_EQ(count(menu_shot, 380, 132, 100, 3 * H, white), 0) << "back on the main menu";
    al_destroy_bitmap(menu_shot);
}

TEST_F(ScreensX, RebindingAKeyIsSaved)
{
    start();
    key("Return"); /* "Game" */
    for (int i = 0; i < 3; i++)
        key("s");
    key("Return"); /* "Settings" */
    key("Return"); /* "Controls" */
    for (int i = 0; i < 3; i++)
        key("s");
    key("Return"); /* "Configure" */
    key("Return"); /* "Move Up": waits for a key */
    key("i");
    key("s");      /* "Move Down" */
    key("Return");
    key("Escape"); /* keeps S */
    /* Escape leaves the binding menu (saving them), then back out to the
     * title, where Escape asks and "Yes" quits; the settings are written on
     * the way out. */
    for (int i = 0; i < 5; i++)
        key("Escape");
    key("Up");
    key("Return");
    int status = -1;
    for (int i = 0; i < 100 && game > 0; i++) {
        if (waitpid(game, &status, WNOHANG) == game)
            game = -1;
        else
            pause_ms(100);
    }
    ASSERT_EQ(game, -1) << "the game did not quit";
    EXPECT_EQ(kaf_test_saved_value("Normal Controls", "Binding 0 Button"),
              std::to_string(ALLEGRO_KEY_I));
    EXPECT_EQ(kaf_test_saved_value("Normal Controls", "Binding 1 Button"),
              std::to_string(ALLEGRO_KEY_S));
    EXPECT_EQ(kaf_test_saved_value("Controls", "Type"), "0");
}

/* A game whose window loses the focus pauses at once; the pause menu is
 * there when the player comes back, and Enter on "Resume Game" plays on. */
TEST_F(ScreensX, LosingTheFocusPausesTheGame)
{
    start();
    key("Return"); /* "Game" */
    key("Return"); /* "Play Game" */
    key("s");
    key("Return"); /* "Eternal" */
    bool playing = false;
    for (int i = 0; i < 60 && !playing; i++) {
        pause_ms(250);
        ALLEGRO_BITMAP *picture = shot("playing.png");
        playing = count(picture, 0, 0, 200, 30, white) > 100; /* the score line */
        al_destroy_bitmap(picture);
    }
    ASSERT_TRUE(playing) << "no game on screen";
    /* "Resume Game", selected, bright red in the middle of the screen. */
    auto pause_menu = [this](const char *name) {
        ALLEGRO_BITMAP *picture = shot(name);
        int n = count(picture, 100, 160, 440, 160, bright_red);
        al_destroy_bitmap(picture);
        return n;
    };
    /* The focus goes to the root window, as when the player clicks
     * another program. */
    run("xdotool windowfocus $(xwininfo -root | awk '/Window id/{print $4}') 2>/dev/null");
    int paused = 0;
    for (int i = 0; i < 40 && paused <= 500; i++) {
        pause_ms(250);
        paused = pause_menu("away.png");
    }
    EXPECT_GT(paused, 500) << "no pause menu while away";
    run("xdotool windowfocus --sync " + window + " 2>/dev/null");
    pause_ms(500);
    EXPECT_GT(pause_menu("back.png"), 500) << "no pause menu on coming back";
    key("Return");
    int resumed = paused;
    for (int i = 0; i < 20 && resumed > paused / 2; i++) {
        pause_ms(250);
        resumed = pause_menu("resumed.png");
    }
    EXPECT_LE(resumed, paused / 2) << "still paused after \"Resume Game\"";
}

TEST_F(ScreensX, APlayedBackGameShowsTheBoardButIsNotUploaded)
{
    /* The game is a recording made by this build of a player that scores
     * and then loses its lives (a player firing blind can end with no
     * points, and such a game goes to the main menu, not the board). The
     * recorder keeps a HOME of its own. A game played back is nobody's new
     * score: the board shows after the results, without a row of it. */
    ASSERT_EQ(std::system("mkdir -p recorder && cd recorder && HOME=\"$PWD\" " NARGOL_BINARY_DIR
                          "/tests/nargol-make-replay ../game.rep >/dev/null 2>&1"),
              0);
    SCREENS_SERVICE service;
    ASSERT_TRUE(service.start());
    start("Server=" + service.base + "\n", "game.rep");
    key("Return"); /* "Game" */
    key("Return"); /* "Play Game" */
    key("s");
    key("Return"); /* "Eternal" */
    /* First the results: "Game Over" in bright red over white figures. */
    bool results = false;
    for (int i = 0; i < 300 && !results; i++) {
        pause_ms(400);
        ALLEGRO_BITMAP *picture = shot("results.png");
        results = count(picture, 100, 60, 440, 90, bright_red) > 500 &&
                  count(picture, 200, 180, 240, 120, white) > 200;
        al_destroy_bitmap(picture);
    }
    ASSERT_TRUE(results) << "no results screen";
    /* A key goes on (pressed until it does: the results ignore presses in
     * their first half second); the board is the screen without the
     * results' bright red title. */
    bool board_shown = false;
    for (int i = 0; i < 40 && !board_shown; i++) {
        if (i % 4 == 0)
            key("x"); /* any key; X does nothing on the board that follows */
        ALLEGRO_BITMAP *picture = shot("board.png");
        board_shown = count(picture, 100, 60, 440, 90, bright_red) < 200;
        al_destroy_bitmap(picture);
        pause_ms(100);
    }
    ASSERT_TRUE(board_shown) << "no leaderboard after the results";

    KANET_LEADERBOARD *board =
        kanet_get_leaderboard((service.base + LEADERBOARD_QUERY_PATH).c_str(), LEADERBOARD_GAME,
                              LEADERBOARD_VERSION, "Eternal", LEADERBOARD_OPTION, 10, false);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->entries, 0) << "a played-back game went on the board";
    kanet_destroy_leaderboard(board);
}

} // namespace
