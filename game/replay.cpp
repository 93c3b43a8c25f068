/*
 * replay.cpp -- the input of each game tick, taken in one place, and the
 * recording and playback of whole games ("--record FILE", "--replay
 * FILE"). A recording holds the mode, both generators' seeds, what carries
 * over from an earlier game, and every tick's input; playing it back gives
 * the same game tick for tick. The file format is written in game.h.
 */
#include "game/nargol.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

SIM_INPUT game_input;
int replay_mode = REPLAY_OFF;

static const char replay_magic[8] = {'N', 'A', 'R', 'G', 'O', 'L', 'R', 'P'};
static const uint32_t replay_version = 1;

/* Axis positions and the mouse are stored only when they change; both ends
 * keep the last values here. */
struct REPLAY_CARRY {
    float pos[GAME_CONTROLS];
    float mouse_x, mouse_y;
};

/* Armed by the command line (or a test) for the next game. */
static char record_name[1024] = "";
static bool record_armed = false;
static std::vector<uint8_t> play_data;
static bool play_armed = false;

/* Recording in progress. */
static FILE *record_file = nullptr;
static uint32_t record_ticks = 0;
static size_t record_bytes = 0;
static REPLAY_CARRY record_carry;
static bool tick_open = false;    /* replay_read_input ran, replay_end_tick not yet */

/* Playback in progress. */
static size_t play_pos = 0;
static uint32_t play_ticks_left = 0;
static REPLAY_CARRY play_carry;

/* ---- reading ---------------------------------------------------------- */

static bool take(const uint8_t *data, size_t size, size_t *pos, void *out, size_t n)
{
    if (n > size - *pos)
        return false;
    memcpy(out, data + *pos, n);
    *pos += n;
    return true;
}

static bool take_u32(const uint8_t *data, size_t size, size_t *pos, uint32_t *out)
{
    uint8_t b[4];
    if (!take(data, size, pos, b, 4))
        return false;
    *out = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
    return true;
}

static bool take_float(const uint8_t *data, size_t size, size_t *pos, float *out)
{
    uint32_t bits;
    if (!take_u32(data, size, pos, &bits))
        return false;
    memcpy(out, &bits, 4);
    return std::isfinite(*out) && std::fabs(*out) <= 1.0e6f;
}

static void fail(char *error, size_t error_size, const char *text)
{
    if (error && error_size)
        snprintf(error, error_size, "%s", text);
}

/* Decodes one tick at *pos into *in (carry gives and keeps the stored-on-
 * change values). */
static bool replay_decode_tick(const uint8_t *data, size_t size, size_t *pos, REPLAY_CARRY *carry,
                               SIM_INPUT *in, char *error, size_t error_size)
{
    uint8_t flags;
    if (!take(data, size, pos, &flags, 1))
        return fail(error, error_size, "the recording is truncated"), false;
    if (flags & ~REPLAY_FLAGS)
        return fail(error, error_size, "a tick has unknown flags"), false;
    if ((flags & REPLAY_RESUMED) && (flags & REPLAY_QUIT))
        return fail(error, error_size, "a tick both resumes and quits"), false;
    if (flags & REPLAY_HAS_AXES) {
        for (int i = 0; i < GAME_CONTROLS; i++) {
            if (!take_float(data, size, pos, &carry->pos[i]))
                return fail(error, error_size, "an axis position is truncated or not a number"), false;
        }
    }
    if (flags & REPLAY_HAS_MOUSE) {
        if (!take_float(data, size, pos, &carry->mouse_x) ||
            !take_float(data, size, pos, &carry->mouse_y))
            return fail(error, error_size, "a mouse position is truncated or not a number"), false;
    }
    memset(in->touch_active, 0, sizeof in->touch_active);
    if (flags & REPLAY_HAS_TOUCH) {
        uint8_t n;
        if (!take(data, size, pos, &n, 1))
            return fail(error, error_size, "the recording is truncated"), false;
        if (n < 1 || n > SIM_TOUCHES)
            return fail(error, error_size, "a tick has a touch count outside 1 to 64"), false;
        int last = -1;
        for (int i = 0; i < n; i++) {
            uint8_t slot;
            float x, y;
            if (!take(data, size, pos, &slot, 1))
                return fail(error, error_size, "the recording is truncated"), false;
            if (slot >= SIM_TOUCHES || (int)slot <= last)
                return fail(error, error_size, "a touch slot is out of order or above 63"), false;
            if (!take_float(data, size, pos, &x) || !take_float(data, size, pos, &y))
                return fail(error, error_size, "a touch position is truncated or not a number"), false;
            last = slot;
            in->touch_active[slot] = true;
            in->touch_x[slot] = x;
            in->touch_y[slot] = y;
        }
    }
    uint8_t down;
    if (!take(data, size, pos, &down, 1))
        return fail(error, error_size, "the recording is truncated"), false;
    in->escape = (flags & REPLAY_ESCAPE) != 0;
    in->mouse_left = (flags & REPLAY_MOUSE_LEFT) != 0;
    in->mouse_x = carry->mouse_x;
    in->mouse_y = carry->mouse_y;
    for (int i = 0; i < GAME_CONTROLS; i++) {
        in->down[i] = (down >> i) & 1;
        in->pos[i] = carry->pos[i];
    }
    in->menu_result = flags & (REPLAY_RESUMED | REPLAY_QUIT);
    return true;
}

bool replay_parse(const uint8_t *data, size_t size, REPLAY_HEADER *header, char *error,
                  size_t error_size)
{
    if (!header || (!data && size))
        return fail(error, error_size, "no recording"), false;
    if (size > REPLAY_MAX_BYTES)
        return fail(error, error_size, "the recording is too large"), false;
    if (size < REPLAY_HEADER_BYTES)
        return fail(error, error_size, "the recording is truncated"), false;
    if (memcmp(data, replay_magic, 8) != 0)
        return fail(error, error_size, "not a recording of this game"), false;
    size_t pos = 8;
    uint32_t version, mode, type, ticks, counter, enemy0;
    take_u32(data, size, &pos, &version);
    if (version != replay_version)
        return fail(error, error_size, "a recording of another version"), false;
    take_u32(data, size, &pos, &mode);
    take_u32(data, size, &pos, &type);
    take_u32(data, size, &pos, &header->game_rand_seed);
    take_u32(data, size, &pos, &header->rng_seed);
    bool numbers = take_float(data, size, &pos, &header->player_angle);
    take_u32(data, size, &pos, &counter);
    numbers = take_float(data, size, &pos, &header->fire_angle) && numbers;
    take_u32(data, size, &pos, &enemy0);
    take_u32(data, size, &pos, &ticks);
    header->mode = (int32_t)mode;
    header->controller_type = (int32_t)type;
    header->player_counter = (int32_t)counter;
    header->enemy0_type = (int32_t)enemy0;
    header->ticks = ticks;
    if (header->mode < GAME_MODE_STORY || header->mode > GAME_MODE_ETERNAL)
        return fail(error, error_size, "the recording names an unknown game mode"), false;
    if (header->controller_type < -1 || header->controller_type > CONTROLLER_TYPE_TOUCH_LARGE)
        return fail(error, error_size, "the recording names an unknown control type"), false;
    if (!numbers)
        return fail(error, error_size, "an angle in the recording is not a number"), false;
    if (header->player_counter < -1000000 || header->player_counter > 1000000)
        return fail(error, error_size, "the recording's shot cool-down is out of range"), false;
    if (header->enemy0_type < ENEMY_DEMON || header->enemy0_type > ENEMY_ORB_SHIELD)
        return fail(error, error_size, "the recording names an unknown enemy type"), false;
    if (ticks > REPLAY_MAX_TICKS)
        return fail(error, error_size, "the recording is too long"), false;
    REPLAY_CARRY carry = {};
    static SIM_INPUT scratch;
    for (uint32_t t = 0; t < ticks; t++) {
        if (!replay_decode_tick(data, size, &pos, &carry, &scratch, error, error_size))
            return false;
    }
    if (pos != size)
        return fail(error, error_size, "bytes follow the last tick"), false;
    return true;
}

/* ---- writing ---------------------------------------------------------- */

static void put(std::vector<uint8_t> &out, const void *data, size_t n)
{
    const uint8_t *b = (const uint8_t *)data;
    out.insert(out.end(), b, b + n);
}

static void put_u32(std::vector<uint8_t> &out, uint32_t v)
{
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    put(out, b, 4);
}

static void put_float(std::vector<uint8_t> &out, float f)
{
    uint32_t v;
    memcpy(&v, &f, 4);
    put_u32(out, v);
}

static void replay_write_tick(void)
{
    std::vector<uint8_t> out;
    uint8_t flags = 0;
    if (game_input.escape)
        flags |= REPLAY_ESCAPE;
    if (game_input.mouse_left)
        flags |= REPLAY_MOUSE_LEFT;
    if (memcmp(game_input.pos, record_carry.pos, sizeof record_carry.pos) != 0)
        flags |= REPLAY_HAS_AXES;
    if (game_input.mouse_x != record_carry.mouse_x || game_input.mouse_y != record_carry.mouse_y)
        flags |= REPLAY_HAS_MOUSE;
    int touches = 0;
    for (int i = 0; i < SIM_TOUCHES; i++)
        touches += game_input.touch_active[i] ? 1 : 0;
    if (touches)
        flags |= REPLAY_HAS_TOUCH;
    flags |= game_input.menu_result & (REPLAY_RESUMED | REPLAY_QUIT);
    put(out, &flags, 1);
    if (flags & REPLAY_HAS_AXES) {
        for (int i = 0; i < GAME_CONTROLS; i++)
            put_float(out, game_input.pos[i]);
        memcpy(record_carry.pos, game_input.pos, sizeof record_carry.pos);
    }
    if (flags & REPLAY_HAS_MOUSE) {
        put_float(out, game_input.mouse_x);
        put_float(out, game_input.mouse_y);
        record_carry.mouse_x = game_input.mouse_x;
        record_carry.mouse_y = game_input.mouse_y;
    }
    if (touches) {
        uint8_t n = (uint8_t)touches;
        put(out, &n, 1);
        for (int i = 0; i < SIM_TOUCHES; i++) {
            if (!game_input.touch_active[i])
                continue;
            uint8_t slot = (uint8_t)i;
            put(out, &slot, 1);
            put_float(out, game_input.touch_x[i]);
            put_float(out, game_input.touch_y[i]);
        }
    }
    uint8_t down = 0;
    for (int i = 0; i < GAME_CONTROLS; i++)
        down |= game_input.down[i] ? (uint8_t)(1 << i) : 0;
    put(out, &down, 1);

    if (record_ticks >= REPLAY_MAX_TICKS || record_bytes + out.size() > REPLAY_MAX_BYTES) {
        fprintf(stderr, "the-nargol: the recording %s is full; the rest of the game is not recorded\n",
                record_name);
        replay_stop();
        return;
    }
    if (fwrite(out.data(), 1, out.size(), record_file) != out.size()) {
        fprintf(stderr, "the-nargol: cannot write the recording %s\n", record_name);
        replay_stop();
        return;
    }
    record_bytes += out.size();
    record_ticks++;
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
    for (int i = 0; i < GAME_CONTROLS; i++) {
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
    tick_open = true;
    if (replay_mode == REPLAY_PLAYING && play_ticks_left == 0) {
        /* The recording is over: the player takes over from here. */
        replay_stop();
    }
    if (replay_mode != REPLAY_PLAYING) {
        replay_read_live();
        return;
    }
    char error[128];
    const uint8_t *data = play_data.data();
    if (!replay_decode_tick(data, play_data.size(), &play_pos, &play_carry, &game_input, error,
                            sizeof error)) {
        /* Cannot happen for a recording that passed replay_parse. */
        replay_stop();
        replay_read_live();
        return;
    }
    play_ticks_left--;
    game_pause_choice = 0;
}

void replay_end_tick(void)
{
    if (!tick_open)
        return;
    tick_open = false;
    if (replay_mode == REPLAY_RECORDING && record_file)
        replay_write_tick();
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
        if (out->size() + n > REPLAY_MAX_BYTES) {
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
    REPLAY_HEADER header;
    std::vector<uint8_t> data;
    if (!file_name || !read_whole_file(file_name, &data, error, error_size))
        return false;
    if (!replay_parse(data.data(), data.size(), &header, error, error_size))
        return false;
    play_data.swap(data);
    play_armed = true;
    record_armed = false;
    return true;
}

void replay_game_start(SIM_START *start)
{
    replay_stop();
    if (record_armed) {
        record_armed = false;
        record_file = fopen(record_name, "wb");
        if (!record_file) {
            fprintf(stderr, "the-nargol: cannot create the recording %s\n", record_name);
            return;
        }
        std::vector<uint8_t> out;
        put(out, replay_magic, 8);
        put_u32(out, replay_version);
        put_u32(out, (uint32_t)start->mode);
        put_u32(out, (uint32_t)start->controller_type);
        put_u32(out, start->rand_seed);
        put_u32(out, start->rng_seed);
        put_float(out, start->player_angle);
        put_u32(out, (uint32_t)start->player_counter);
        put_float(out, start->fire_angle);
        put_u32(out, (uint32_t)start->enemy0_type);
        put_u32(out, 0); /* the tick count, written at the end */
        if (fwrite(out.data(), 1, out.size(), record_file) != out.size()) {
            fprintf(stderr, "the-nargol: cannot write the recording %s\n", record_name);
            fclose(record_file);
            record_file = nullptr;
            return;
        }
        record_bytes = out.size();
        record_ticks = 0;
        record_carry = {};
        replay_mode = REPLAY_RECORDING;
        return;
    }
    if (play_armed) {
        play_armed = false;
        REPLAY_HEADER header;
        char error[128];
        if (!replay_parse(play_data.data(), play_data.size(), &header, error, sizeof error))
            return;
        start->mode = header.mode;
        start->controller_type = header.controller_type;
        start->rand_seed = header.game_rand_seed;
        start->rng_seed = header.rng_seed;
        start->player_angle = header.player_angle;
        start->player_counter = header.player_counter;
        start->fire_angle = header.fire_angle;
        start->enemy0_type = header.enemy0_type;
        play_pos = REPLAY_HEADER_BYTES;
        play_ticks_left = header.ticks;
        play_carry = {};
        replay_mode = REPLAY_PLAYING;
    }
}

void replay_stop(void)
{
    tick_open = false;
    if (record_file) {
        uint8_t b[4] = {(uint8_t)record_ticks, (uint8_t)(record_ticks >> 8),
                        (uint8_t)(record_ticks >> 16), (uint8_t)(record_ticks >> 24)};
        if (fseek(record_file, REPLAY_HEADER_BYTES - 4, SEEK_SET) != 0 || fwrite(b, 1, 4, record_file) != 4)
            fprintf(stderr, "the-nargol: cannot write the recording %s\n", record_name);
        if (fclose(record_file) != 0)
            fprintf(stderr, "the-nargol: cannot write the recording %s\n", record_name);
        record_file = nullptr;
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
