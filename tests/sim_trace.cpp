/*
 * sim_trace.cpp -- a corpus of recorded games and the state of the game's
 * rules after every tick of each, to show that reorganising the code that
 * runs the rules changes no result.
 *
 *   nargol-sim-trace record DIR   plays each game of the corpus with a
 *                                 scripted player, writing DIR/NAME.rec
 *                                 and DIR/NAME.trace (one line per tick)
 *   nargol-sim-trace check DIR    plays each DIR/NAME.rec back and
 *                                 compares every tick with NAME.trace;
 *                                 exit status 0 when all agree
 *
 * The corpus covers every mode and control type, several seeds, the
 * Story's ending, a pause resumed with Escape and a game quit from the
 * pause menu.
 */
#include "support/bots.h"
#include "support/game_fixture.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

enum { BOT_KEYS, BOT_KEYS_THEN_WAIT, BOT_MOUSE, BOT_ANALOG, BOT_TOUCH };

struct TRACE_GAME {
    const char *name;
    int mode;
    int control;
    uint32_t seed;
    int bot;
    int max_ticks;                /* the recording stops here if the game has not ended */
    int pause_at;                 /* tick of an Escape press, -1 none */
    int resume_at;                /* tick of the second Escape, -1: quit from the menu instead */
};

static const TRACE_GAME trace_games[] = {
    {"story-keys", GAME_MODE_STORY, CONTROLLER_TYPE_NORMAL, 3, BOT_KEYS, 20000, -1, -1},
    {"story-easy-mouse-ending", GAME_MODE_STORY_EASY, CONTROLLER_TYPE_MOUSE, 7, BOT_MOUSE, 40000,
     -1, -1},
    {"eternal-keys", GAME_MODE_ETERNAL, CONTROLLER_TYPE_NORMAL, 11, BOT_KEYS_THEN_WAIT, 20000, 700,
     760},
    {"eternal-mouse", GAME_MODE_ETERNAL, CONTROLLER_TYPE_MOUSE, 5, BOT_MOUSE, 6000, -1, -1},
    {"story-analog", GAME_MODE_STORY, CONTROLLER_TYPE_ANALOG, 9, BOT_ANALOG, 6000, -1, -1},
    {"story-easy-touch", GAME_MODE_STORY_EASY, CONTROLLER_TYPE_TOUCH_MEDIUM, 13, BOT_TOUCH, 6000,
     -1, -1},
    {"story-quit", GAME_MODE_STORY, CONTROLLER_TYPE_NORMAL, 2, BOT_KEYS, 20000, 900, -1},
};

/* The rules' state after a tick, as one line: a hash of its numbers (the
 * numbers themselves would make the corpus many times larger). */
static std::string trace_line(void)
{
    /* The wait after a lost life and the ending's flash keep what the last
     * game left until they are next set; they mean something only while
     * they run. */
    bool waiting = sim.game_state == GAME_STATE_DYING || sim.game_state == GAME_STATE_GAME_OVER;
    char line[256];
    if (shell_state != STATE_GAME) {
        /* The tick that ended the game: the screen after it has its own
         * clocks; what the game ended with is what counts. */
        snprintf(line, sizeof line, "end %d %d %d %d\n", sim.score, sim.lives, sim.current_level, sim.best_multiplier);
    } else {
        snprintf(line, sizeof line, "%016" PRIx64 " %08x %08x %d %d %d %d %d %d %d\n",
             game_fixture_checksum(), sim.rand_seed, sim.rng_seed, sim.ready_time, waiting ? sim.death_time : 0,
             sim.fade_time, sim.flash_time > 0 ? sim.flash_time : 0, sim.level.spawn_rate, sim.level.archdemon_rate, count_enemies());
    }
    uint32_t h = 2166136261u;
    for (const char *c = line; *c; c++)
        h = (h ^ (uint8_t)*c) * 16777619u;
    snprintf(line, sizeof line, "%08x\n", h);
    return line;
}

static bool write_file(const std::string &name, const std::string &text)
{
    FILE *f = fopen(name.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
    return fclose(f) == 0 && ok;
}

static bool read_file(const std::string &name, std::string *text)
{
    FILE *f = fopen(name.c_str(), "rb");
    if (!f)
        return false;
    char chunk[65536];
    size_t n;
    text->clear();
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        text->append(chunk, n);
    fclose(f);
    return true;
}

static void trace_bot(const TRACE_GAME &g, int tick)
{
    switch (g.bot) {
    case BOT_KEYS:
        bot_fire_keys(true);
        break;
    case BOT_KEYS_THEN_WAIT:
        bot_fire_keys(tick < 60 * 60);
        break;
    case BOT_MOUSE:
        bot_story_mouse();
        break;
    case BOT_ANALOG:
        bot_story_analog();
        break;
    default:
        bot_story_touch();
        break;
    }
    bool escape = tick == g.pause_at || tick == g.resume_at;
    kaf_key[ALLEGRO_KEY_ESCAPE] = escape;
}

static void trace_clear_input(void)
{
    for (int i = 0; i < CONTROLS; i++)
        player_controller->state[i].pos = 0.0f;
    for (int i = 0; i < KAF_TOUCHES; i++)
        kaf_touch[i].active = false;
    kaf_mouse_button[0] = false;
    kaf_key[ALLEGRO_KEY_ESCAPE] = false;
    game_fixture_hold({});
}

/* Plays DIR/NAME.rec back; the trace of every tick in *trace. False when
 * it cannot be played. */
static bool trace_play(const std::string &dir, const TRACE_GAME &g, std::string *trace)
{
    std::string rec = dir + "/" + g.name + ".rec";
    char error[128];
    trace_clear_input();
    trace->clear();
    std::string data;
    RECORDING_HEADER header;
    if (!read_file(rec, &data) ||
        !recording_read_header((const uint8_t *)data.data(), data.size(), &header, error,
                               sizeof error) ||
        !replay_play_from(rec.c_str(), error, sizeof error) || !game_init(g.mode)) {
        fprintf(stderr, "%s: cannot play it back\n", g.name);
        return false;
    }
    for (uint32_t t = 0; t < header.ticks && shell_state == STATE_GAME; t++) {
        game_logic();
        *trace += trace_line();
    }
    if (shell_state == STATE_GAME)
        game_exit();
    game_free_data();
    return true;
}

static int trace_record(const std::string &dir)
{
    for (const TRACE_GAME &g : trace_games) {
        std::string rec = dir + "/" + g.name + ".rec";
        game_srand(g.seed);
        kaf_srand(&gameplay_rng, g.seed * 7919u);
        trace_clear_input();
        controller_type = g.control;
        if (!replay_record_to(rec.c_str()) || !game_init(g.mode)) {
            fprintf(stderr, "%s: cannot start\n", g.name);
            return 2;
        }
        std::string live;
        int ticks = 0;
        bool quit = false;
        while (shell_state == STATE_GAME && ticks < g.max_ticks) {
            if (g.pause_at >= 0 && g.resume_at < 0 && ticks == g.pause_at + 60) {
                /* The pause menu's "Quit": the game ends on this tick. */
                quit = true;
                menu_proc_pause_quit(nullptr, 0, nullptr);
            }
            trace_bot(g, ticks);
            game_logic();
            live += trace_line();
            ticks++;
        }
        replay_stop();
        const char *end = quit                                   ? "quit"
                          : sim.game_state == GAME_STATE_ENDING      ? "the ending"
                          : sim.lives <= 0                           ? "game over"
                                                                 : "stopped";
        printf("%s: %d ticks, score %d, level %d, %s\n", g.name, ticks, sim.score, sim.current_level + 1,
               end);
        if (shell_state == STATE_GAME)
            game_exit();
        game_free_data();
        std::string played;
        if (!trace_play(dir, g, &played))
            return 2;
        if (played.compare(0, live.size(), live) != 0) {
            size_t at = 0;
            while (at < live.size() && live[at] == played[at])
                at++;
            fprintf(stderr, "%s: the playback differs from the game played at tick %d\n", g.name,
                    (int)std::count(live.begin(), live.begin() + at, '\n'));
            size_t from = live.rfind('\n', at);
            from = from == std::string::npos ? 0 : from + 1;
            fprintf(stderr, "  live   %s\n  played %s\n", live.substr(from, live.find('\n', from) - from).c_str(),
                    played.substr(from, played.find('\n', from) - from).c_str());
            return 1;
        }
        if (!write_file(dir + "/" + g.name + ".trace", played))
            return 2;
    }
    return 0;
}

static int trace_check(const std::string &dir)
{
    int failures = 0;
    for (const TRACE_GAME &g : trace_games) {
        std::string expected, played;
        if (!read_file(dir + "/" + g.name + ".trace", &expected) || !trace_play(dir, g, &played)) {
            failures++;
            continue;
        }
        size_t at = 0;
        int tick = 0;
        while (at < expected.size() && at < played.size()) {
            size_t end = expected.find('\n', at);
            if (end == std::string::npos || played.compare(at, end + 1 - at, expected, at, end + 1 - at) != 0)
                break;
            at = end + 1;
            tick++;
        }
        bool same = at == expected.size() && at == played.size();
        if (!same)
            fprintf(stderr, "%s: differs at tick %d\n  expected %s\n  got      %s\n", g.name, tick,
                    expected.substr(at, expected.find('\n', at) - at).c_str(),
                    played.substr(at, played.find('\n', at) - at).c_str());
        failures += same ? 0 : 1;
        printf("%s: %d ticks, %s\n", g.name, (int)std::count(played.begin(), played.end(), '\n'),
               same ? "the same" : "DIFFERENT");
    }
    return failures ? 1 : 0;
}

int main(int argc, char **argv)
{
    if (argc != 3 || (strcmp(argv[1], "record") != 0 && strcmp(argv[1], "check") != 0)) {
        fprintf(stderr, "usage: %s record|check DIR\n", argv[0]);
        return 2;
    }
    std::string dir = argv[2];
    if (dir.empty() || dir[0] != '/') {
        char cwd[4096];
        if (!getcwd(cwd, sizeof cwd))
            return 2;
        dir = std::string(cwd) + "/" + dir;
    }
    if (!game_fixture_start(false))
        return 2;
    int status = strcmp(argv[1], "record") == 0 ? trace_record(dir) : trace_check(dir);
    game_fixture_stop();
    return status;
}
