/*
 * bench_shell.cpp -- how quickly the game comes up and answers the title:
 *
 *   StartToFirstTitleFrame  a new process (this program run again as a
 *                           child) from exec to the first title frame on
 *                           the display: start-up, one tick, one flip.
 *   GamePressToMainMenu     Enter on the title's "Game" to the main
 *                           menu's frame on the display: one tick and one
 *                           flip, also as a share of a 16.7 ms tick.
 *
 * Needs an X display; runs from the build folder, where the data is.
 */
#include "game/nargol.h"

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char *const child_flag = "--first-title-frame";

double monotonic_seconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

bool start_game_in_this_process()
{
    if (chdir(NARGOL_BINARY_DIR) != 0)
        return false;
    char name[] = "the-nargol";
    char *argv[] = {name, nullptr};
    return initialize(1, argv);
}

/* The child: the game's start-up up to its first frame, then the clock
 * reading on standard output. */
int first_title_frame_child()
{
    if (!start_game_in_this_process())
        return 1;
    logic(nullptr);
    kaf_render(true);
    printf("%.9f\n", monotonic_seconds());
    fflush(stdout);
    kaf_stop_music();
    _exit(0);
}

void StartToFirstTitleFrame(benchmark::State &state)
{
    for (auto _ : state) {
        int out[2];
        if (pipe(out) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        double start = monotonic_seconds();
        pid_t child = fork();
        if (child == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            execl("/proc/self/exe", "bench_shell", child_flag, static_cast<char *>(nullptr));
            _exit(127);
        }
        close(out[1]);
        char text[64] = {0};
        ssize_t got = 0, n;
        while (got < static_cast<ssize_t>(sizeof text) - 1 &&
               (n = read(out[0], text + got, sizeof text - 1 - static_cast<size_t>(got))) > 0)
            got += n;
        close(out[0]);
        int status = 0;
        waitpid(child, &status, 0);
        char *end = nullptr;
        double shown = strtod(text, &end);
        if (end == text || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the child did not show a frame");
            return;
        }
        state.SetIterationTime(shown - start);
    }
}
BENCHMARK(StartToFirstTitleFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void GamePressToMainMenu(benchmark::State &bench)
{
    static bool started = start_game_in_this_process();
    if (!started) {
        bench.SkipWithError("the game did not start");
        return;
    }
    controller_type = CONTROLLER_TYPE_NORMAL;
    detect_controller_desktop(0);
    for (auto _ : bench) {
        bench.PauseTiming();
        shell_state = STATE_TITLE;
        select_menu(MENU_TITLE);
        block_buttons = false;
        kaf_key[ALLEGRO_KEY_ENTER] = false;
        logic(nullptr); /* the controller sees Enter up first */
        kaf_key[ALLEGRO_KEY_ENTER] = true;
        bench.ResumeTiming();
        logic(nullptr);
        kaf_render(true);
        bench.PauseTiming();
        if (current_menu != MENU_MAIN)
            bench.SkipWithError("Enter did not open the main menu");
        kaf_key[ALLEGRO_KEY_ENTER] = false;
        bench.ResumeTiming();
    }
    bench.counters["share_of_tick"] = benchmark::Counter(
        static_cast<double>(bench.iterations()) / 60.0, benchmark::Counter::kIsRate |
                                                            benchmark::Counter::kInvert);
}
BENCHMARK(GamePressToMainMenu)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], child_flag) == 0)
        return first_title_frame_child();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (kaf_display) {
        kaf_stop_music();
        uninitialize();
        kaf_finish();
    }
    return 0;
}
