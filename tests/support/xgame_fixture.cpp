/*
 * xgame_fixture.cpp -- the real program under X for the real-input tests:
 * its start and stop, keys and clicks through xdotool, screenshots through
 * import and the probes of their areas.
 */
#include "xgame_fixture.h"

#include "screens_fixtures.h"
#include "shell_fixture.h"

#include <allegro5/allegro_image.h>
#include <allegro5/allegro_ttf.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;

// Runs the real game as a child process under X, drives it with xdotool and judges its state from
// screenshots. launch forks the program and waits for its window; start goes on until the title is
// seen. After that key and click send input, shot and try_shot take pictures, and the xgame_
// functions count pixels of a given colour in fixed areas to tell which screen is showing. The
// members game and window link these steps: input and pictures need the window, wait_exit and
// TearDown need the process.
void xgame_pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

clock_type::time_point xgame_after(double seconds)
{
    return clock_type::now() +
           std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(seconds));
}

/* Where the pointer waits while keys drive the game: outside the window,
 * where its position selects no menu entry. */
const char *const kParkPointer = "xdotool mousemove 1279 1023 2>/dev/null";

} // namespace

std::string xgame_run(const std::string &command)
{
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    pclose(pipe);
    // Without the trailing newline the output, such as a window number, can be put straight into
    // the next command.
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

std::string xgame_keyboard_settings(const std::string &server)
{
    std::string s = shell_test_keyboard_settings() + "\n[Network]\nUpload=true\nID=Tester\n";
    // The line belongs to the [Network] section opened just above, so it has to come before any
    // other section.
    if (!server.empty())
        s += "Server=" + server + "\n";
    return s;
}

int xgame_count(ALLEGRO_BITMAP *picture, int x, int y, int w, int h,
                const std::function<bool(KAF_TEST_RGBA)> &pass)
{
    // A missing picture gives -1, which fails every "more than n" test on the count.
    if (!picture)
        return -1;
    int n = 0;
    for (int j = y; j < y + h; j++)
        for (int i = x; i < x + w; i++)
            if (pass(kaf_test_pixel(picture, i, j)))
                n++;
    return n;
}

bool xgame_white(KAF_TEST_RGBA p) { return p.r > 220 && p.g > 220 && p.b > 220; }
bool xgame_bright_red(KAF_TEST_RGBA p) { return p.r > 240 && p.g < 30 && p.b < 30; }

bool xgame_on_board(ALLEGRO_BITMAP *picture)
{
    return xgame_count(picture, 150, 60, 340, 60, xgame_white) > 100;
}

bool xgame_on_main_menu(ALLEGRO_BITMAP *picture)
{
    return xgame_count(picture, 150, 60, 340, 60, xgame_bright_red) > 100;
}

bool xgame_main_menu_lit(ALLEGRO_BITMAP *picture, int entry)
{
    /* The middle of the entry's line of text, clear of the descenders of
     * the entry above. */
    const int top = 75 + entry * 119 / 2;
    // The tops for entries 0, 1 and 2 are 75, 134 and 194; multiplying before halving keeps the
    // 59.5 pixel spacing from drifting by rounding.
    return xgame_count(picture, 150, top, 340, 30, xgame_bright_red) > 100;
}

int xgame_board_line_height(void)
{
    // The font path below is relative to the working directory and needs the data link.
    if (!screens_link_data())
        return 0;
    ALLEGRO_FONT *medium = al_load_ttf_font("data/fonts/isle_of_the_dead.ttf", 24, 0);
    if (!medium)
        return 0;
    int height = al_get_font_line_height(medium);
    al_destroy_font(medium);
    return height;
}

int xgame_board_rank(ALLEGRO_BITMAP *picture, int row, int line_height)
{
    // Row 0 starts at XGAME_BOARD_TOP; with a line height of 30, row 3 starts 90 pixels below it.
    return xgame_count(picture, XGAME_BOARD_RANK_X, XGAME_BOARD_TOP + row * line_height,
                       XGAME_BOARD_RANK_W, line_height, xgame_white);
}

int xgame_board_score(ALLEGRO_BITMAP *picture, int row, int line_height)
{
    return xgame_count(picture, XGAME_BOARD_SCORE_X, XGAME_BOARD_TOP + row * line_height,
                       XGAME_BOARD_SCORE_W, line_height, xgame_white);
}

void XGame::SetUp()
{
    if (!std::getenv("DISPLAY") ||
        std::system("command -v xdotool >/dev/null 2>&1 && command -v import >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs an X display, xdotool and ImageMagick's import";
    ASSERT_TRUE(al_init() && al_init_image_addon());
    xgame_run(kParkPointer);
}

void XGame::TearDown()
{
    if (game > 0) {
        kill(game, SIGTERM);
        // wait_exit gives -1 when the game is still running after 10 s, and only then is it
        // killed. A game the test has already waited for has left game at -1 and is not signalled.
        if (wait_exit(10.0) < 0) {
            kill(game, SIGKILL);
            waitpid(game, nullptr, 0);
            game = -1;
        }
    }
    if (HasFailure()) {
        std::ifstream log("game.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(log, line);)
            lines.push_back(line);
        std::string tail;
        // Only the last 40 lines are shown: a log of 100 lines starts at index 60.
        for (size_t i = lines.size() > 40 ? lines.size() - 40 : 0; i < lines.size(); i++)
            tail += lines[i] + "\n";
        if (!tail.empty())
            std::fprintf(stderr, "---- the end of game.log ----\n%s", tail.c_str());
    }
}

std::string XGame::find_window(void)
{
    return xgame_run("xdotool search --onlyvisible --name '^The Nargol$' 2>/dev/null | head -n1");
}

void XGame::launch(const std::string &settings, const std::vector<std::string> &args)
{
    // Settings left by an earlier run go first, so empty settings mean that the game starts
    // without a file.
    std::filesystem::remove(kaf_test_settings_path());
    if (!settings.empty()) {
        ASSERT_TRUE(kaf_test_write_settings(settings));
    }
    /* The argument vector is built before the fork: the child only
     * redirects its stderr and executes. */
    const std::string program = NARGOL_BINARY_DIR "/the-nargol";
    std::vector<std::string> words = {"the-nargol"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // argv points into the strings of words, which must not change between here and execv.
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    game = fork();
    ASSERT_GE(game, 0);
    if (game == 0) {
        if (!std::freopen("game.log", "w", stderr))
            _exit(126);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    /* Xvfb with software GL may take a while to show the first window on
     * a loaded machine. */
    auto limit = xgame_after(30.0);
    while (window.empty() && clock_type::now() < limit) {
        xgame_pause_ms(50);
        window = find_window();
    }
    ASSERT_FALSE(window.empty()) << "no game window";
    focus();
    xgame_run(kParkPointer);
    xgame_pause_ms(100);
}

void XGame::start(const std::string &settings, const std::vector<std::string> &args)
{
    // A fatal assertion inside launch returns only from launch; this wrapper ends start as well.
    ASSERT_NO_FATAL_FAILURE(launch(settings, args));
    /* Any key skips the title's fade-in. A slow build may not read keys
     * yet when its window appears: the key is pressed again until the
     * bright red "Game" shows. */
    bool shown = false;
    auto limit = xgame_after(60.0);
    while (!shown && clock_type::now() < limit) {
        xgame_pause_ms(250);
        ALLEGRO_BITMAP *picture = try_shot();
        shown = xgame_count(picture, 200, 240, 240, 240, xgame_bright_red) > 20;
        if (picture)
            al_destroy_bitmap(picture);
        if (!shown)
            key("x");
    }
    ASSERT_TRUE(shown) << "the title's \"Game\" never showed";
}

void XGame::focus(void)
{
    // --sync waits until the window has the focus; timeout ends that wait after 20 s if it never
    // does.
    xgame_run("timeout 20 xdotool windowfocus --sync " + window + " 2>/dev/null");
}

void XGame::key(const std::string &name)
{
    // The key stays down for a quarter of a second and a pause of the same length follows, so each
    // press takes at least half a second of the caller's time limit.
    xgame_run("xdotool keydown " + name + " sleep 0.25 keyup " + name + " 2>/dev/null");
    xgame_pause_ms(250);
}

void XGame::click(int x, int y)
{
    // With --window the position counts from the window's corner, while the parking command below
    // uses screen coordinates.
    xgame_run("xdotool mousemove --window " + window + " " + std::to_string(x) + " " +
              std::to_string(y) + " mousedown 1 sleep 0.25 mouseup 1 2>/dev/null");
    xgame_pause_ms(150);
    xgame_run(kParkPointer);
    xgame_pause_ms(100);
}

ALLEGRO_BITMAP *XGame::try_shot(const char *name)
{
    std::error_code ignored;
    // If import fails, the picture of an earlier call must not be left to be loaded as the new
    // one.
    std::filesystem::remove(name, ignored);
    if (window.empty())
        return nullptr;
    xgame_run("import -window " + window + " " + name + " 2>/dev/null");
    // A memory bitmap needs no display in the test process. The caller destroys the bitmap
    // returned.
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    return al_load_bitmap(name);
}

ALLEGRO_BITMAP *XGame::shot(const char *name)
{
    ALLEGRO_BITMAP *picture = try_shot(name);
    // Unlike try_shot, a missing picture marks the test as failed, though it runs on and the
    // caller still gets null.
    EXPECT_NE(picture, nullptr) << "no screenshot " << name;
    return picture;
}

bool XGame::shot_until(const std::function<bool(ALLEGRO_BITMAP *)> &pass, double seconds,
                       const char *name, int every_ms)
{
    auto limit = xgame_after(seconds);
    while (clock_type::now() < limit) {
        ALLEGRO_BITMAP *picture = shot(name);
        // The null check comes first because pass may be a negated test, as in open_leaderboards,
        // which a missing picture would otherwise satisfy.
        bool ok = picture && pass(picture);
        if (picture)
            al_destroy_bitmap(picture);
        if (ok)
            return true;
        xgame_pause_ms(every_ms);
    }
    return false;
}

bool XGame::press_until(const std::string &name, const std::function<bool(ALLEGRO_BITMAP *)> &pass,
                        double seconds, int presses)
{
    // Each press gets the full time to take effect, so the longest wait is about presses times
    // seconds.
    for (int press = 0; press < presses; press++) {
        key(name);
        if (shot_until(pass, seconds))
            return true;
    }
    return false;
}

bool XGame::open_leaderboards(void)
{
    const auto lit = [](int entry) {
        // entry is captured by value, as the returned test outlives the call that made it.
        return [entry](ALLEGRO_BITMAP *p) { return xgame_main_menu_lit(p, entry); };
    };
    /* The board screen takes the place of the whole menu; it may take a
     * while to come up, and Enter there is not pressed lightly. */
    return press_until("Return", lit(0)) && press_until("s", lit(1)) && press_until("s", lit(2)) &&
           press_until(
               "Return", [](ALLEGRO_BITMAP *p) { return !xgame_main_menu_lit(p, 2); }, 20.0);
}

ALLEGRO_BITMAP *XGame::board_with_rows(int line_height, double seconds, const char *name)
{
    ALLEGRO_BITMAP *board = nullptr;
    auto limit = xgame_after(seconds);
    for (;;) {
        if (board)
            al_destroy_bitmap(board);
        board = shot(name);
        // When time runs out the last picture is returned even without rows, and it may be null;
        // the caller checks it and destroys it.
        if (xgame_board_score(board, 0, line_height) > 10 || clock_type::now() >= limit)
            return board;
        xgame_pause_ms(100);
    }
}

int XGame::wait_exit(double seconds)
{
    // waitpid with -1 would reap any child, not just the game.
    if (game <= 0)
        return -1;
    auto limit = xgame_after(seconds);
    for (;;) {
        int status = 0;
        if (waitpid(game, &status, WNOHANG) == game) {
            game = -1;
            // An exit code of 3 gives 3 and death by signal 11 gives 139, so neither is mistaken
            // for the -1 of a timeout, which leaves game set for TearDown.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (clock_type::now() >= limit)
            return -1;
        xgame_pause_ms(20);
    }
}

void XGameFramework::SetUp()
{
    XGame::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before the framework starts.
    if (IsSkipped() || HasFatalFailure())
        return;
    ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY));
}
