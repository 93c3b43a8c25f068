/*
 * replay.cpp -- the input of each game tick, taken in one place, and the
 * recording and playback of whole games ("--record FILE", "--replay
 * FILE"). A recording (sim/sim.h, format 2) holds the mode, the control
 * type, the seeds and every tick's input, with a check of the rules' state
 * every second; playing it back gives the same game tick for tick, and
 * playback stops, saying at which tick, at the first check that differs.
 *
 * Every game played live is recorded in memory, whether or not a file was
 * asked for: when it ends its recording is kept as the last run, which goes
 * to the leaderboard with the score. A game played back from a file is
 * never a run, not even when the player takes over at its end.
 */
#include "game/nargol.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

static_assert(SIM_TOUCHES == KAF_TOUCHES, "the input's touch slots are the framework's");

SIM_INPUT game_input;
int replay_mode = REPLAY_OFF;

/* Armed by the command line (or a test) for the next game. */
static char record_name[1024] = "";
static bool record_armed = false;
static std::vector<uint8_t> play_data;
static bool play_armed = false;

/* Recording in progress, in memory until the game ends. */
static RECORDING record;
static bool record_to_file = false;  /* this game's recording is also written to record_name */
static bool record_full = false;     /* a tick did not fit: the recording is not the whole game */

/* The last game's recording once it ended; empty when it had none. */
static std::vector<uint8_t> last_run;
static bool played_back = false;     /* the current or last game came from a recording */

/* Playback in progress. */
static RECORDING_PLAYER player;

static void fail(char *error, size_t error_size, const char *text)
{
    if (error && error_size)
        snprintf(error, error_size, "%s", text);
}

/* ---- the tick's input ------------------------------------------------- */

static void replay_read_live(void)
{
    if (player_controller)
        kaf_read_controller(player_controller);
    game_input.escape = kaf_key[ALLEGRO_KEY_ESCAPE] || kaf_key[ALLEGRO_KEY_BACK];
    game_input.mouse_left = kaf_mouse_button[0];
    /* With no display there is no view to map the pointer through, and the
     * position can come out as NaN; a recording must hold numbers (its
     * reader refuses anything else), so such a position counts as 0. */
    game_input.mouse_x = std::isfinite(kaf_mouse_x) ? kaf_mouse_x : 0.0f;
    game_input.mouse_y = std::isfinite(kaf_mouse_y) ? kaf_mouse_y : 0.0f;
    for (int i = 0; i < CONTROLS; i++) {
        bool used = player_controller && i < player_controller->bindings;
        game_input.down[i] = used && player_controller->state[i].down;
        game_input.pos[i] = used ? player_controller->state[i].pos : 0.0f;
    }
    for (int i = 0; i < SIM_TOUCHES; i++) {
        game_input.touch_active[i] = kaf_touch[i].active;
        game_input.touch_x[i] = kaf_touch[i].active ? kaf_touch[i].virtual_x : 0.0f;
        game_input.touch_y[i] = kaf_touch[i].active ? kaf_touch[i].virtual_y : 0.0f;
    }
    /* The pause menu runs before the step; its choice is this tick's. */
    game_input.menu_result = game_pause_choice;
    game_pause_choice = 0;
}

void replay_read_input(void)
{
    if (replay_mode == REPLAY_PLAYING && player.tick >= player.header.ticks) {
        /* The recording is over: the player takes over from here. */
        replay_stop();
    }
    if (replay_mode != REPLAY_PLAYING) {
        replay_read_live();
        return;
    }
    if (!recording_play_tick(&player, &game_input)) {
        /* Cannot happen for a recording that was parsed whole. */
        replay_stop();
        replay_read_live();
        return;
    }
    game_pause_choice = 0;
}

void replay_end_tick(void)
{
    if (replay_mode == REPLAY_RECORDING) {
        if (!recording_add_tick(&record, &game_input) && !record_full) {
            if (record_to_file)
                fprintf(stderr, "the-nargol: the recording %s is full; the rest of the game is "
                                "not recorded\n", record_name);
            record_full = true;
        }
    } else if (replay_mode == REPLAY_PLAYING && !recording_play_check(&player)) {
        fprintf(stderr, "the-nargol: the recording went out of step at tick %u; playback stops\n",
                player.tick);
        replay_stop();
    }
}

/* ---- starting and stopping -------------------------------------------- */

static bool read_whole_file(const char *file_name, std::vector<uint8_t> *out, char *error,
                            size_t error_size)
{
    FILE *f = fopen(file_name, "rb");
    if (!f)
        return fail(error, error_size, "cannot open it"), false;
    out->clear();
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) {
        if (out->size() + n > RECORDING_MAX_BYTES) {
            fclose(f);
            out->clear();
            return fail(error, error_size, "the recording is too large"), false;
        }
        out->insert(out->end(), chunk, chunk + n);
    }
    bool ok = !ferror(f);
    fclose(f);
    if (!ok)
        return fail(error, error_size, "cannot read it"), false;
    return true;
}

bool replay_record_to(const char *file_name)
{
    if (!file_name || snprintf(record_name, sizeof record_name, "%s", file_name) >= (int)sizeof record_name)
        return false;
    record_armed = true;
    play_armed = false;
    return true;
}

bool replay_play_from(const char *file_name, char *error, size_t error_size)
{
    std::vector<uint8_t> data;
    if (!file_name || !read_whole_file(file_name, &data, error, error_size))
        return false;
    return replay_play_bytes(data.data(), data.size(), error, error_size);
}

bool replay_play_bytes(const uint8_t *data, size_t size, char *error, size_t error_size)
{
    RECORDING_HEADER header;
    if (!data || size > RECORDING_MAX_BYTES)
        return fail(error, error_size, "the recording is too large"), false;
    if (!recording_parse(data, size, &header, error, error_size))
        return false;
    play_data.assign(data, data + size);
    play_armed = true;
    record_armed = false;
    return true;
}

bool replay_playing(void)
{
    return replay_mode == REPLAY_PLAYING && player.tick < player.header.ticks;
}

void replay_game_start(SIM_START *start)
{
    replay_stop();
    last_run.clear();
    last_run.shrink_to_fit();
    played_back = false;
    if (play_armed) {
        play_armed = false;
        char error[128];
        if (recording_play_start(&player, play_data.data(), play_data.size(), error, sizeof error)) {
            *start = player.header.start;
            replay_mode = REPLAY_PLAYING;
            played_back = true;
            return;
        }
    }
    record_to_file = record_armed;
    record_armed = false;
    recording_begin(&record, start, NARGOL_VERSION);
    record_full = false;
    replay_mode = REPLAY_RECORDING;
}

bool replay_played_back(void)
{
    return played_back;
}

bool replay_last_run(const uint8_t **data, size_t *size)
{
    if (played_back || last_run.empty())
        return false;
    *data = last_run.data();
    *size = last_run.size();
    return true;
}

/* Writes the finished recording whole, through a temporary file, so a
 * recording on disk is never half written. */
static void replay_write_file(void)
{
    char temporary[sizeof record_name + 8];
    snprintf(temporary, sizeof temporary, "%s.part", record_name);
    FILE *f = fopen(temporary, "wb");
    bool ok = f && fwrite(record.bytes.data(), 1, record.bytes.size(), f) == record.bytes.size();
    if (f && fclose(f) != 0)
        ok = false;
    if (!ok || rename(temporary, record_name) != 0) {
        fprintf(stderr, "the-nargol: cannot write the recording %s\n", record_name);
        remove(temporary);
    }
}

void replay_stop(void)
{
    if (replay_mode == REPLAY_RECORDING) {
        recording_finish(&record);
        if (record_to_file)
            replay_write_file();
        record_to_file = false;
        /* A recording cut short by a full buffer would not replay to the
         * game's end: it is no run. */
        if (!record_full)
            last_run.swap(record.bytes);
        record.bytes.clear();
        record.bytes.shrink_to_fit();
    }
    replay_mode = REPLAY_OFF;
}

bool replay_process_arguments(int argc, char **argv)
{
    const char *record = nullptr;
    const char *play = nullptr;
    for (int i = 1; i < argc; i++) {
        bool is_record = strcmp(argv[i], "--record") == 0;
        bool is_play = strcmp(argv[i], "--replay") == 0;
        if (!is_record && !is_play)
            continue;
        if (i + 1 >= argc) {
            fprintf(stderr, "the-nargol: %s needs a file name\n", argv[i]);
            return false;
        }
        (is_record ? record : play) = argv[++i];
    }
    if (record && play) {
        fprintf(stderr, "the-nargol: --record and --replay cannot be used together\n");
        return false;
    }
    if (record) {
        FILE *f = fopen(record, "wb");
        if (!f || !replay_record_to(record)) {
            if (f)
                fclose(f);
            fprintf(stderr, "the-nargol: cannot create the recording %s\n", record);
            return false;
        }
        fclose(f);
    }
    if (play) {
        char error[128];
        if (!replay_play_from(play, error, sizeof error)) {
            fprintf(stderr, "the-nargol: cannot play back %s: %s\n", play, error);
            return false;
        }
    }
    return true;
}
