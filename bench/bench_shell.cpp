/*
 * bench_shell.cpp -- how quickly the game comes up and answers the title:
 *
 *   StartToFirstTitleFrame  a new process (this program run again as a
 *                           child) from exec to the first title frame on
 *                           the display: start-up, one tick, one flip,
 *                           with the milliseconds of each step of the
 *                           start (ms_STEP, from the marks the framework
 *                           and the game leave, kaf_mark_start).
 *   BareFirstFrame          the same for a bare Allegro program built
 *                           into this one: the display of 640 x 480, one
 *                           clear, one flip; once with nothing else and
 *                           once with the add-ons the game starts (image,
 *                           fonts, audio with its codecs, primitives).
 *                           The game's start is reported as a ratio to the
 *                           bare program with add-ons measured in the same
 *                           run (start_ratio), since the machine's load
 *                           moves every figure; beside it the processor
 *                           time each child used (cpu_ms, all its threads)
 *                           and its ratio (cpu_ratio), which the load moves
 *                           less than the clock.
 *   GamePressToMainMenu     Enter on the title's "Game" to the main
 *                           menu's frame on the display: one tick and one
 *                           flip, also as a share of a 16.7 ms tick.
 *   CpuPerSecond            a child runs its own loop at 60 frames a second
 *                           while its threads' processor time is read from
 *                           /proc over a few seconds: the bare program
 *                           (a picture drawn and flipped each tick), the
 *                           game's title from its first frame (the fade-in),
 *                           the title's menu after the fade-in and a game
 *                           of Eternal in play. Reported as a
 *                           share of one core, split into the main thread,
 *                           the rasteriser's threads and the rest (audio),
 *                           and as a ratio to the bare program. Beside
 *                           it the child's peak resident memory (VmHWM) at
 *                           the end, its excess over the bare program, and
 *                           where its resident memory lies, from
 *                           /proc/PID/smaps: the heap and other anonymous
 *                           memory, the GL driver's libraries, Allegro's,
 *                           the other libraries and the data files mapped.
 *
 * Needs an X display; runs from the build folder, where the data is.
 */
#include "game/nargol.h"

#include <benchmark/benchmark.h>

#include <allegro5/allegro_acodec.h>
#include <allegro5/allegro_audio.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <poll.h>
#include <map>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const char *const child_flag = "--first-title-frame";
const char *const bare_flag = "--bare-first-frame";
const char *const bare_addons_flag = "--bare-first-frame-addons";
const char *const loop_flag = "--loop";

/* The start of the last StartToFirstTitleFrame and BareFirstFrame runs
 * with add-ons, for the ratio. */
double game_start_ms = 0;
double bare_addons_start_ms = 0;
double bare_addons_cpu_ms = 0;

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
    kaf_mark_start("first_tick");
    kaf_render(true);
    /* The clock at the frame, then each start-up mark as WHAT@SECONDS. */
    printf("%.9f", monotonic_seconds());
    for (int i = 0; i < kaf_start_marks; i++)
        printf(" %s@%.9f", kaf_start_mark[i].what, kaf_start_mark[i].seconds);
    printf("\n");
    fflush(stdout);
    kaf_stop_music();
    _exit(0);
}

/* The bare program: Allegro, optionally the add-ons the game starts, a
 * display of 640 x 480. */
ALLEGRO_DISPLAY *bare_start(bool addons)
{
    if (!al_init())
        return nullptr;
    if (addons) {
        al_init_image_addon();
        al_init_font_addon();
        al_init_ttf_addon();
        if (al_install_audio() && al_reserve_samples(16))
            al_init_acodec_addon();
        al_init_primitives_addon();
        al_install_keyboard();
        al_install_mouse();
    }
    return al_create_display(640, 480);
}

int bare_first_frame_child(bool addons)
{
    ALLEGRO_DISPLAY *display = bare_start(addons);
    if (!display)
        return 1;
    al_clear_to_color(al_map_rgb(0, 0, 0));
    al_flip_display();
    printf("%.9f\n", monotonic_seconds());
    fflush(stdout);
    _exit(0);
}

/* The bare program's loop: a 640 x 480 picture drawn and flipped on each
 * tick of a 60 Hz timer, until SIGTERM. */
volatile sig_atomic_t bare_stop = 0;

void bare_on_term(int)
{
    bare_stop = 1;
}

int bare_loop_child(void)
{
    ALLEGRO_DISPLAY *display = bare_start(true);
    if (!display || chdir(NARGOL_BINARY_DIR) != 0)
        return 1;
    signal(SIGTERM, bare_on_term);
    ALLEGRO_BITMAP *picture = al_load_bitmap("data/graphics/bg00.png");
    ALLEGRO_TIMER *timer = al_create_timer(1.0 / 60.0);
    ALLEGRO_EVENT_QUEUE *queue = al_create_event_queue();
    if (!picture || !timer || !queue)
        return 1;
    al_register_event_source(queue, al_get_timer_event_source(timer));
    al_start_timer(timer);
    printf("ready\n");
    fflush(stdout);
    while (!bare_stop) {
        ALLEGRO_EVENT event;
        if (!al_wait_for_event_timed(queue, &event, 0.1f))
            continue;
        if (!al_is_event_queue_empty(queue))
            continue;
        al_draw_bitmap(picture, 0, 0, 0);
        al_flip_display();
    }
    _exit(0);
}

/* The game's own loop on the title (from its first frame) or in a game,
 * until SIGTERM, which the loop takes as the close button. */
int game_loop_child(const char *where)
{
    if (!start_game_in_this_process())
        return 1;
    if (strcmp(where, "menu") == 0) {
        /* The title once its fade-in is over, where a player sits. */
        logic(nullptr);
        kaf_render(true);
        for (int i = 0; i < 300 && ::shell_state != STATE_TITLE; i++)
            logic(nullptr);
        if (::shell_state != STATE_TITLE)
            return 1;
    }
    if (strcmp(where, "play") == 0) {
        /* Two title ticks first, as a player has at least, so that what
         * the start leaves until after the first frame is in place. */
        logic(nullptr);
        kaf_render(true);
        logic(nullptr);
        title_free_data();
        game_init(GAME_MODE_ETERNAL);
        if (::shell_state != STATE_GAME)
            return 1;
    }
    printf("ready\n");
    fflush(stdout);
    kaf_run();
    kaf_stop_music();
    _exit(0);
}

/* A child of this program started with `flag` (and `arg`), its standard
 * output on *out. */
pid_t spawn_child(const char *flag, const char *arg, int *out)
{
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        dup2(pipe_ends[1], 1);
        close(pipe_ends[0]);
        close(pipe_ends[1]);
        execl("/proc/self/exe", "bench_shell", flag, arg, static_cast<char *>(nullptr));
        _exit(127);
    }
    close(pipe_ends[1]);
    *out = pipe_ends[0];
    return child;
}

/* Processor time a child used in its whole life, in ms. */
double child_cpu_ms = 0;

/* Waits for a child, killing it when it has not ended after a generous
 * deadline; true when it exited with 0. Leaves its processor time in
 * child_cpu_ms. */
bool reap_child(pid_t child, double deadline_seconds)
{
    double until = monotonic_seconds() + deadline_seconds;
    int status = 0;
    for (;;) {
        rusage usage;
        pid_t done = wait4(child, &status, WNOHANG, &usage);
        if (done == child) {
            child_cpu_ms = (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-3);
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        if (done < 0)
            return false;
        if (monotonic_seconds() > until) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return false;
        }
        poll(nullptr, 0, 10);
    }
}

/* One line from a child, waiting at most deadline_seconds. */
bool read_child_line(int fd, char *text, size_t size, double deadline_seconds)
{
    size_t got = 0;
    double until = monotonic_seconds() + deadline_seconds;
    while (got + 1 < size) {
        struct pollfd p = {fd, POLLIN, 0};
        int left = static_cast<int>((until - monotonic_seconds()) * 1000);
        if (left <= 0 || poll(&p, 1, left) <= 0)
            return false;
        ssize_t n = read(fd, text + got, 1);
        if (n <= 0)
            return false;
        if (text[got] == '\n')
            break;
        got++;
    }
    text[got] = '\0';
    return true;
}

/* Processor time of one process's threads in clock ticks: the main
 * thread, the software rasteriser's threads and the rest. */
struct THREAD_TIMES {
    double main_thread, raster, other;
};

THREAD_TIMES thread_times(pid_t pid)
{
    THREAD_TIMES t = {0, 0, 0};
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(pid));
    DIR *dir = opendir(path);
    if (!dir)
        return t;
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        char stat_path[128];
        snprintf(stat_path, sizeof stat_path, "%s/%s/stat", path, entry->d_name);
        FILE *f = fopen(stat_path, "r");
        if (!f)
            continue;
        char line[1024];
        size_t n = fread(line, 1, sizeof line - 1, f);
        fclose(f);
        line[n] = '\0';
        /* "tid (name) state ..." with utime and stime the 14th and 15th
         * fields; the name may hold spaces, so fields count from ')'. */
        char *open = strchr(line, '(');
        char *close = strrchr(line, ')');
        if (!open || !close)
            continue;
        std::string name(open + 1, static_cast<size_t>(close - open - 1));
        unsigned long user = 0, system = 0;
        if (sscanf(close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user,
                   &system) != 2)
            continue;
        double ticks = static_cast<double>(user + system);
        if (atoi(entry->d_name) == pid)
            t.main_thread += ticks;
        else if (name.compare(0, 8, "llvmpipe") == 0)
            t.raster += ticks;
        else
            t.other += ticks;
    }
    closedir(dir);
    return t;
}

/* Peak resident memory of a process in MB (VmHWM), or -1. */
double peak_rss_mb(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    FILE *f = fopen(path, "r");
    if (!f)
        return -1;
    char line[256];
    double mb = -1;
    while (fgets(line, sizeof line, f)) {
        long kb;
        if (sscanf(line, "VmHWM: %ld kB", &kb) == 1)
            mb = static_cast<double>(kb) / 1024.0;
    }
    fclose(f);
    return mb;
}

/* Resident memory of a process in MB by where it lies. */
struct RSS_PARTS {
    double heap, anonymous, gl_driver, allegro, libraries, files;
};

RSS_PARTS rss_parts(pid_t pid)
{
    RSS_PARTS parts = {0, 0, 0, 0, 0, 0};
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/smaps", static_cast<int>(pid));
    FILE *f = fopen(path, "r");
    if (!f)
        return parts;
    char line[1024];
    double *into = &parts.anonymous;
    while (fgets(line, sizeof line, f)) {
        long kb;
        if (sscanf(line, "Rss: %ld kB", &kb) == 1) {
            *into += static_cast<double>(kb) / 1024.0;
            continue;
        }
        /* A mapping's first line: "start-end perms offset dev inode path". */
        unsigned long start, end;
        char perms[8];
        int name_at = 0;
        if (sscanf(line, "%lx-%lx %7s %*s %*s %*s %n", &start, &end, perms, &name_at) < 3)
            continue;
        std::string name = line + name_at;
        while (!name.empty() && (name.back() == '\n' || name.back() == ' '))
            name.pop_back();
        if (name == "[heap]")
            into = &parts.heap;
        else if (name.empty() || name[0] == '[')
            into = &parts.anonymous;
        else if (name.find("dri") != std::string::npos || name.find("LLVM") != std::string::npos ||
                 name.find("gallium") != std::string::npos || name.find("libGL") != std::string::npos)
            into = &parts.gl_driver;
        else if (name.find("allegro") != std::string::npos)
            into = &parts.allegro;
        else if (name.find(".so") != std::string::npos)
            into = &parts.libraries;
        else
            into = &parts.files;
    }
    fclose(f);
    return parts;
}

/* Share of one core each part of a child used per second of `window`. */
void measure_cpu(benchmark::State &state, const char *flag, const char *arg, double window)
{
    int out = -1;
    pid_t child = spawn_child(flag, arg, &out);
    if (child < 0) {
        state.SkipWithError("no child");
        return;
    }
    char line[64];
    if (!read_child_line(out, line, sizeof line, 60.0) || strcmp(line, "ready") != 0) {
        close(out);
        kill(child, SIGKILL);
        reap_child(child, 60.0);
        state.SkipWithError("the child did not come up");
        return;
    }
    THREAD_TIMES before = thread_times(child);
    double start = monotonic_seconds();
    /* The window is the measurement itself, not a wait for a condition. */
    while (monotonic_seconds() - start < window)
        poll(nullptr, 0, 20);
    THREAD_TIMES after = thread_times(child);
    double seconds = monotonic_seconds() - start;
    state.counters["peak_rss_mb"] = peak_rss_mb(child);
    RSS_PARTS parts = rss_parts(child);
    state.counters["rss_heap_mb"] = parts.heap;
    state.counters["rss_anon_mb"] = parts.anonymous;
    state.counters["rss_gl_mb"] = parts.gl_driver;
    state.counters["rss_allegro_mb"] = parts.allegro;
    state.counters["rss_libs_mb"] = parts.libraries;
    state.counters["rss_files_mb"] = parts.files;
    kill(child, SIGTERM);
    close(out);
    if (!reap_child(child, 60.0))
        state.SkipWithError("the child did not end cleanly");
    double hz = static_cast<double>(sysconf(_SC_CLK_TCK)) * seconds;
    double main_share = (after.main_thread - before.main_thread) / hz;
    double raster = (after.raster - before.raster) / hz;
    double other = (after.other - before.other) / hz;
    state.counters["core_share"] = main_share + raster + other;
    state.counters["main_thread"] = main_share;
    state.counters["rasteriser"] = raster;
    state.counters["other_threads"] = other;
}

double bare_core_share = 0;
double bare_peak_mb = 0;

void CpuPerSecond(benchmark::State &state)
{
    static const char *const where[] = {"bare", "title", "menu", "play"};
    const char *what = where[state.range(0)];
    for (auto _ : state) {
        if (state.range(0) == 0)
            measure_cpu(state, loop_flag, "bare", 2.0);
        else
            measure_cpu(state, loop_flag, what, state.range(0) == 1 ? 4.0 : 2.0);
    }
    state.SetLabel(what);
    if (state.range(0) == 0) {
        bare_core_share = state.counters["core_share"].value;
        bare_peak_mb = state.counters["peak_rss_mb"].value;
    } else if (bare_core_share > 0) {
        state.counters["ratio_to_bare"] = state.counters["core_share"].value / bare_core_share;
        state.counters["mb_over_bare"] = state.counters["peak_rss_mb"].value - bare_peak_mb;
    }
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) > 0)
        state.counters["load"] = load[0];
}
BENCHMARK(CpuPerSecond)->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

/* Exec to the first frame of a child started with `flag`, in seconds;
 * negative when it showed none. */
double first_frame_seconds(const char *flag, std::map<std::string, double> *phases = nullptr)
{
    int out = -1;
    double start = monotonic_seconds();
    pid_t child = spawn_child(flag, nullptr, &out);
    if (child < 0)
        return -1;
    char text[2048];
    bool got = read_child_line(out, text, sizeof text, 60.0);
    close(out);
    bool ok = reap_child(child, 60.0);
    char *end = nullptr;
    double shown = got ? strtod(text, &end) : 0;
    if (!got || !ok || end == text)
        return -1;
    /* Each mark's step took from the mark before it (the first from the
     * fork); the flip is what follows the last. */
    double before = start;
    for (char *word = strtok(end, " "); word && phases; word = strtok(nullptr, " ")) {
        char *at = strrchr(word, '@');
        if (!at)
            continue;
        double seconds = strtod(at + 1, nullptr);
        (*phases)[std::string(word, static_cast<size_t>(at - word))] += (seconds - before) * 1000.0;
        before = seconds;
    }
    if (phases && before > start)
        (*phases)["first_frame_flip"] += (shown - before) * 1000.0;
    return shown - start;
}

void BareFirstFrame(benchmark::State &state)
{
    bool addons = state.range(0) == 1;
    double total = 0, cpu = 0;
    for (auto _ : state) {
        double seconds = first_frame_seconds(addons ? bare_addons_flag : bare_flag);
        if (seconds < 0) {
            state.SkipWithError("the bare program showed no frame");
            return;
        }
        total += seconds;
        cpu += child_cpu_ms;
        state.SetIterationTime(seconds);
    }
    state.SetLabel(addons ? "with add-ons" : "bare");
    state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations());
    if (addons) {
        bare_addons_start_ms = total * 1000.0 / static_cast<double>(state.iterations());
        bare_addons_cpu_ms = cpu / static_cast<double>(state.iterations());
    }
}
BENCHMARK(BareFirstFrame)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void StartToFirstTitleFrame(benchmark::State &state)
{
    double total = 0, cpu = 0;
    std::map<std::string, double> phases;
    for (auto _ : state) {
        double seconds = first_frame_seconds(child_flag, &phases);
        if (seconds < 0) {
            state.SkipWithError("the child did not show a frame");
            return;
        }
        state.SetIterationTime(seconds);
        total += seconds;
        cpu += child_cpu_ms;
    }
    double iterations = static_cast<double>(state.iterations());
    /* Where the start's time goes: the milliseconds of each step. */
    for (const auto &phase : phases)
        state.counters["ms_" + phase.first] = phase.second / iterations;
    game_start_ms = total * 1000.0 / iterations;
    state.counters["cpu_ms"] = cpu / iterations;
    if (bare_addons_start_ms > 0)
        state.counters["start_ratio"] = game_start_ms / bare_addons_start_ms;
    if (bare_addons_cpu_ms > 0)
        state.counters["cpu_ratio"] = cpu / iterations / bare_addons_cpu_ms;
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) > 0)
        state.counters["load"] = load[0];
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
    if (argc > 1 && strcmp(argv[1], bare_flag) == 0)
        return bare_first_frame_child(false);
    if (argc > 1 && strcmp(argv[1], bare_addons_flag) == 0)
        return bare_first_frame_child(true);
    if (argc > 2 && strcmp(argv[1], loop_flag) == 0)
        return strcmp(argv[2], "bare") == 0 ? bare_loop_child() : game_loop_child(argv[2]);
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
