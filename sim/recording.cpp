/*
 * recording.cpp -- recordings of whole games (format 2): writing one tick
 * by tick beside the simulation, checking a recording's bytes, playing one
 * back with its check values compared, and verifying one from start to end.
 * Every recording is untrusted input: every length and count is checked
 * against the bytes that are there and the limits below before it is used.
 * The layout is written in sim.h.
 */
#include "sim/sim.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Exactly eight characters with no terminating zero, so it is written and compared with an
// explicit length of 8 and must not be passed to string functions.
static const char recording_magic[8] = {'N', 'A', 'R', 'G', 'O', 'L', 'R', 'P'};

/* ---- bytes ------------------------------------------------------------ */

static bool take(const uint8_t *data, size_t size, size_t *pos, void *out, size_t n)
{
    // Compares n with the bytes that remain instead of computing *pos + n, which could wrap for a
    // huge n. The first test keeps size - *pos from wrapping below zero. On failure neither *pos
    // nor the output changes.
    if (*pos > size || n > size - *pos)
        return false;
    memcpy(out, data + *pos, n);
    *pos += n;
    return true;
}

// Builds the value from single bytes, lowest first, so the result does not depend on the machine's
// byte order: bytes 01 02 00 00 give 1 + 2 * 256 = 513.
static bool take_u32(const uint8_t *data, size_t size, size_t *pos, uint32_t *out)
{
    uint8_t b[4];
    if (!take(data, size, pos, b, 4))
        return false;
    *out = (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
    return true;
}

// The low half comes first, as put_u64 writes it. If only the high half is missing, *pos has
// already moved by four, so a caller must give up after a failure and not retry.
static bool take_u64(const uint8_t *data, size_t size, size_t *pos, uint64_t *out)
{
    uint32_t lo, hi;
    if (!take_u32(data, size, pos, &lo) || !take_u32(data, size, pos, &hi))
        return false;
    *out = (uint64_t)hi << 32 | lo;
    return true;
}

/* A stored number: finite and within the screen's reach many times over. */
static bool take_float(const uint8_t *data, size_t size, size_t *pos, float *out)
{
    uint32_t bits;
    if (!take_u32(data, size, pos, &bits))
        return false;
    // Copies the bit pattern, so the float that was recorded comes back unchanged to the last bit;
    // a numeric conversion would not do that.
    memcpy(out, &bits, 4);
    // *out is already written when the value is refused, so callers must not use it after a false
    // result.
    return std::isfinite(*out) && std::fabs(*out) <= 1.0e6f;
}

static void put(RECORDING *r, const void *data, size_t n)
{
    const uint8_t *b = (const uint8_t *)data;
    r->bytes.insert(r->bytes.end(), b, b + n);
}

// The counterpart of take_u32: the two must agree on lowest byte first.
static void put_u32(RECORDING *r, uint32_t v)
{
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    put(r, b, 4);
}

static void put_u64(RECORDING *r, uint64_t v)
{
    put_u32(r, (uint32_t)v);
    put_u32(r, (uint32_t)(v >> 32));
}

// Stores the float's bits and not rounded text or a scaled integer, because the smallest
// difference in an input could make the replayed game drift from the recorded one.
static void put_float(RECORDING *r, float f)
{
    uint32_t v;
    memcpy(&v, &f, 4);
    put_u32(r, v);
}

// Returns false in every case so that a check can report and leave in one statement. A null or
// zero-sized buffer is accepted and just drops the text, which recording_play_tick relies on.
static bool fail(char *error, size_t error_size, const char *text)
{
    if (error && error_size)
        snprintf(error, error_size, "%s", text);
    return false;
}

/* ---- writing ---------------------------------------------------------- */

void recording_begin(RECORDING *r, const SIM_START *start, const char *game_version)
{
    // Clears what an earlier recording left, so the same RECORDING can be used again. The carry
    // must start at zero because recording_parse and recording_play_start also begin decoding from
    // a zeroed carry.
    r->bytes.clear();
    r->ticks = 0;
    r->carry = {};
    r->full = false;
    // From here the fields follow the order in which recording_read_header takes them, and
    // together they must fill exactly RECORDING_HEADER_BYTES, with the tick count in the last
    // four.
    put(r, recording_magic, 8);
    put_u32(r, RECORDING_FORMAT);
    put_u32(r, SIM_RULES_VERSION);
    // Zero-filled, so a short version name is padded with zeros and no stray stack bytes reach the
    // recording. A longer name is cut to leave room for the terminator.
    char version[RECORDING_VERSION_BYTES] = {};
    if (game_version)
        snprintf(version, sizeof version, "%.*s", (int)sizeof version - 1, game_version);
    put(r, version, RECORDING_VERSION_BYTES);
    put_u32(r, (uint32_t)start->mode);
    put_u32(r, (uint32_t)start->controller_type);
    put_u32(r, start->rand_seed);
    put_u32(r, start->rng_seed);
    put_u32(r, 0); /* the tick count, written by recording_finish */
}

bool recording_add_tick(RECORDING *r, const SIM_INPUT *in)
{
    // Once full, the recording stays closed until recording_begin. Taking a later tick after a
    // refused one would leave a gap, and all input after it would be replayed too early.
    if (r->full)
        return false;
    /* The longest tick: flags, mask, 8 axes, the mouse, 64 touches, the
     * held bits and a check value. */
    const size_t longest = 1 + 1 + 32 + 8 + 1 + 64 * 9 + 1 + 8;
    // Tests for the worst case before anything is written, so a tick is stored whole or not at all
    // and the trailer still fits. With eight axes the sum is 628 bytes.
    if (r->ticks >= RECORDING_MAX_TICKS ||
        r->bytes.size() + longest + RECORDING_TRAILER_BYTES > RECORDING_MAX_BYTES) {
        r->full = true;
        return false;
    }
    uint8_t flags = 0, mask = 0;
    if (in->escape)
        flags |= RECORDING_ESCAPE;
    if (in->mouse_left)
        flags |= RECORDING_MOUSE_LEFT;
    // Axes are compared by their bits, so 0.0 and -0.0 count as different although == calls them
    // equal. Only changed axes get a bit: if 0 and 3 moved, mask is 1 + 8 = 9.
    for (int i = 0; i < CONTROLS; i++) {
        if (memcmp(&in->pos[i], &r->carry.pos[i], sizeof(float)) != 0)
            mask |= (uint8_t)(1 << i);
    }
    if (mask)
        flags |= RECORDING_HAS_AXES;
    if (in->mouse_x != r->carry.mouse_x || in->mouse_y != r->carry.mouse_y)
        flags |= RECORDING_HAS_MOUSE;
    // Touches are stored in full on each tick that has them, not as changes, so a tick without the
    // flag means that no finger is down.
    int touches = 0;
    for (int i = 0; i < SIM_TOUCHES; i++)
        touches += in->touch_active[i] ? 1 : 0;
    if (touches)
        flags |= RECORDING_HAS_TOUCH;
    // The menu result shares the flags byte and keeps its own bit values, so SIM_MENU_RESUMED and
    // SIM_MENU_QUIT must not overlap any RECORDING_ flag. The mask keeps other bits of menu_result
    // out.
    flags |= (uint8_t)(in->menu_result & (SIM_MENU_RESUMED | SIM_MENU_QUIT));
    put(r, &flags, 1);
    if (mask) {
        put(r, &mask, 1);
        // The carry is updated only for what was written, so it holds exactly what the decoder
        // will hold at this point.
        for (int i = 0; i < CONTROLS; i++) {
            if (mask & (1 << i)) {
                put_float(r, in->pos[i]);
                r->carry.pos[i] = in->pos[i];
            }
        }
    }
    if (flags & RECORDING_HAS_MOUSE) {
        put_float(r, in->mouse_x);
        put_float(r, in->mouse_y);
        r->carry.mouse_x = in->mouse_x;
        r->carry.mouse_y = in->mouse_y;
    }
    if (touches) {
        uint8_t n = (uint8_t)touches;
        put(r, &n, 1);
        // Slots go out in rising order, which the decoder demands.
        for (int i = 0; i < SIM_TOUCHES; i++) {
            if (!in->touch_active[i])
                continue;
            uint8_t slot = (uint8_t)i;
            put(r, &slot, 1);
            put_float(r, in->touch_x[i]);
            put_float(r, in->touch_y[i]);
        }
    }
    uint8_t down = 0;
    for (int i = 0; i < CONTROLS; i++)
        down |= in->down[i] ? (uint8_t)(1 << i) : 0;
    put(r, &down, 1);
    // Counted before the test below, so ticks are numbered from 1 here as in parsing and playback.
    r->ticks++;
    // The hash is taken from the live state, and playback compares it after sim_step. This
    // function must therefore be called after the simulation has run the tick with this same
    // input.
    if (r->ticks % RECORDING_CHECK_TICKS == 0)
        put_u64(r, sim_hash());
    return true;
}

void recording_finish(RECORDING *r)
{
    // Without a header there is no place for the tick count, so a recording that was never begun
    // is left alone.
    if (r->bytes.size() < RECORDING_HEADER_BYTES)
        return;
    uint32_t t = r->ticks;
    // Overwrites the zero that recording_begin left in the header's last four bytes. Call this
    // once: a second call would append another trailer, and recording_parse would then find bytes
    // after the last tick.
    uint8_t b[4] = {(uint8_t)t, (uint8_t)(t >> 8), (uint8_t)(t >> 16), (uint8_t)(t >> 24)};
    memcpy(&r->bytes[RECORDING_HEADER_BYTES - 4], b, 4);
    // Score, hash and end are read from the live state, so this must run before the next
    // sim_reset. They make up the 13 trailer bytes that recording_read_header looks for at the end
    // of the data.
    put_u32(r, (uint32_t)sim.score);
    put_u64(r, sim_hash());
    uint8_t end = (uint8_t)sim.end;
    put(r, &end, 1);
}

/* ---- reading ---------------------------------------------------------- */

/* Decodes one tick at *pos into *in; carry gives and keeps the values
 * stored only when they change. */
static bool recording_decode_tick(const uint8_t *data, size_t size, size_t *pos,
                                  RECORDING_CARRY *carry, SIM_INPUT *in, char *error,
                                  size_t error_size)
{
    // Fields are taken in the order recording_add_tick puts them. A failure can leave *pos, carry
    // and *in half updated, so the callers stop at the first one.
    uint8_t flags;
    if (!take(data, size, pos, &flags, 1))
        return fail(error, error_size, "the recording is truncated");
    if (flags & ~RECORDING_FLAGS)
        return fail(error, error_size, "a tick has unknown flags");
    if ((flags & SIM_MENU_RESUMED) && (flags & SIM_MENU_QUIT))
        return fail(error, error_size, "a tick both resumes and quits");
    if (flags & RECORDING_HAS_AXES) {
        uint8_t mask;
        if (!take(data, size, pos, &mask, 1))
            return fail(error, error_size, "the recording is truncated");
        // The writer leaves the flag out when nothing changed, so an empty mask cannot come from
        // it.
        if (mask == 0)
            return fail(error, error_size, "a tick has axes but none changed");
        for (int i = 0; i < CONTROLS; i++) {
            if ((mask & (1 << i)) && !take_float(data, size, pos, &carry->pos[i]))
                return fail(error, error_size, "an axis position is truncated or not a number");
        }
    }
    if (flags & RECORDING_HAS_MOUSE) {
        if (!take_float(data, size, pos, &carry->mouse_x) ||
            !take_float(data, size, pos, &carry->mouse_y))
            return fail(error, error_size, "a mouse position is truncated or not a number");
    }
    // Only the active marks are cleared; the positions of inactive slots keep whatever they held,
    // so a reader must test touch_active first.
    memset(in->touch_active, 0, sizeof in->touch_active);
    if (flags & RECORDING_HAS_TOUCH) {
        uint8_t n;
        if (!take(data, size, pos, &n, 1))
            return fail(error, error_size, "the recording is truncated");
        if (n < 1 || n > SIM_TOUCHES)
            return fail(error, error_size, "a tick has a touch count outside 1 to 64");
        // Starting at -1 lets slot 0 come first. Each later slot must be greater than the one
        // before, so 3 followed by 3 or by 2 is refused and no slot is filled twice.
        int last = -1;
        for (int i = 0; i < n; i++) {
            uint8_t slot;
            float x, y;
            if (!take(data, size, pos, &slot, 1))
                return fail(error, error_size, "the recording is truncated");
            // The upper limit also protects the array writes below, since slot comes straight from
            // the data.
            if (slot >= SIM_TOUCHES || (int)slot <= last)
                return fail(error, error_size, "a touch slot is out of order or above 63");
            if (!take_float(data, size, pos, &x) || !take_float(data, size, pos, &y))
                return fail(error, error_size, "a touch position is truncated or not a number");
            last = slot;
            in->touch_active[slot] = true;
            in->touch_x[slot] = x;
            in->touch_y[slot] = y;
        }
    }
    uint8_t down;
    if (!take(data, size, pos, &down, 1))
        return fail(error, error_size, "the recording is truncated");
    in->escape = (flags & RECORDING_ESCAPE) != 0;
    in->mouse_left = (flags & RECORDING_MOUSE_LEFT) != 0;
    // Mouse and axes are taken from the carry, so a tick that stored neither still gets the latest
    // known positions.
    in->mouse_x = carry->mouse_x;
    in->mouse_y = carry->mouse_y;
    for (int i = 0; i < CONTROLS; i++) {
        in->down[i] = (down >> i) & 1;
        in->pos[i] = carry->pos[i];
    }
    in->menu_result = flags & (SIM_MENU_RESUMED | SIM_MENU_QUIT);
    return true;
}

bool recording_read_header(const uint8_t *data, size_t size, RECORDING_HEADER *header,
                           char *error, size_t error_size)
{
    if (!header || (!data && size))
        return fail(error, error_size, "no recording");
    *header = {};
    if (size > RECORDING_MAX_BYTES)
        return fail(error, error_size, "the recording is too large");
    // Twelve bytes are the magic and the format number. The size is tested first, so memcmp does
    // not read past short data.
    if (size < 12 || memcmp(data, recording_magic, 8) != 0)
        return fail(error, error_size, size < 12 ? "the recording is truncated"
                                                 : "not a recording of this game");
    size_t pos = 8;
    take_u32(data, size, &pos, &header->format);
    // The format is judged before the full length, so that a short recording in another format is
    // reported by its format and not as truncated.
    if (header->format == 1)
        return fail(error, error_size,
                    "a recording in format 1, which this version no longer plays");
    if (header->format != RECORDING_FORMAT)
        return fail(error, error_size, "a recording in a format this version does not know");
    // From here on the header and trailer are known to be present, which is why the results of the
    // fixed-size reads below are not tested.
    if (size < RECORDING_HEADER_BYTES + RECORDING_TRAILER_BYTES)
        return fail(error, error_size, "the recording is truncated");
    uint32_t mode, type;
    take_u32(data, size, &pos, &header->rules);
    take(data, size, &pos, header->game_version, RECORDING_VERSION_BYTES);
    // The stored name may fill its field without a zero, so game_version needs one byte more than
    // RECORDING_VERSION_BYTES.
    header->game_version[RECORDING_VERSION_BYTES] = '\0';
    take_u32(data, size, &pos, &mode);
    take_u32(data, size, &pos, &type);
    take_u32(data, size, &pos, &header->start.rand_seed);
    take_u32(data, size, &pos, &header->start.rng_seed);
    take_u32(data, size, &pos, &header->ticks);
    header->start.mode = (int32_t)mode;
    header->start.controller_type = (int32_t)type;
    // The fields read so far stay in *header on this failure; recording_verify needs them to tell
    // other rules from a broken recording.
    if (header->rules != SIM_RULES_VERSION)
        return fail(error, error_size, "a recording of rules this version does not have");
    if (header->start.mode < GAME_MODE_STORY || header->start.mode > GAME_MODE_ETERNAL)
        return fail(error, error_size, "the recording names an unknown game mode");
    if (header->start.controller_type < -1 ||
        header->start.controller_type > CONTROLLER_TYPE_TOUCH_LARGE)
        return fail(error, error_size, "the recording names an unknown control type");
    if (header->ticks > RECORDING_MAX_TICKS)
        return fail(error, error_size, "the recording is too long");
    // The trailer is found by counting back from the end, so its position does not depend on the
    // ticks being decodable.
    size_t t = size - RECORDING_TRAILER_BYTES;
    take_u32(data, size, &t, &header->score);
    take_u64(data, size, &t, &header->hash);
    take(data, size, &t, &header->end, 1);
    if (header->end > SIM_END_QUIT)
        return fail(error, error_size, "the recording ends in an unknown way");
    return true;
}

bool recording_parse(const uint8_t *data, size_t size, RECORDING_HEADER *header, char *error,
                     size_t error_size)
{
    if (!recording_read_header(data, size, header, error, error_size))
        return false;
    size_t pos = RECORDING_HEADER_BYTES;
    // Ticks are decoded against this shorter size, so a damaged tick cannot run on into the
    // trailer.
    size_t body = size - RECORDING_TRAILER_BYTES;
    RECORDING_CARRY carry = {};
    // Receives the decoded input only to be thrown away. Being static it is shared by all calls,
    // so parse one recording at a time.
    static SIM_INPUT scratch;
    // The count comes from the data, but a false one cannot keep the loop running: a tick takes at
    // least two bytes, flags and held bits, and decoding fails once the body is used up.
    for (uint32_t t = 1; t <= header->ticks; t++) {
        if (!recording_decode_tick(data, body, &pos, &carry, &scratch, error, error_size))
            return false;
        uint64_t check;
        // The check value is only stepped over here; comparing it needs the simulation and is left
        // to recording_play_check.
        if (t % RECORDING_CHECK_TICKS == 0 && !take_u64(data, body, &pos, &check))
            return fail(error, error_size, "the recording is truncated");
    }
    if (pos != body)
        return fail(error, error_size, "bytes follow the last tick");
    return true;
}

/* ---- playing back ----------------------------------------------------- */

bool recording_play_start(RECORDING_PLAYER *p, const uint8_t *data, size_t size, char *error,
                          size_t error_size)
{
    *p = {};
    if (!recording_parse(data, size, &p->header, error, error_size))
        return false;
    // The bytes are borrowed, not copied, and must stay in place while the player is used. After a
    // failed start data stays null, which makes recording_play_tick return false.
    p->data = data;
    p->size = size - RECORDING_TRAILER_BYTES;
    p->pos = RECORDING_HEADER_BYTES;
    return true;
}

bool recording_play_tick(RECORDING_PLAYER *p, SIM_INPUT *in)
{
    if (!p->data || p->tick >= p->header.ticks)
        return false;
    // No error text is asked for, since recording_parse has already decoded these same ticks.
    if (!recording_decode_tick(p->data, p->size, &p->pos, &p->carry, in, nullptr, 0))
        return false;
    p->tick++;
    return true;
}

// Call it after each recording_play_tick, once sim_step has run that tick. It also moves past the
// stored check value; leaving it out would make the next tick decode from the hash bytes.
bool recording_play_check(RECORDING_PLAYER *p)
{
    // Tick 0 needs its own test because 0 is a multiple of any interval, yet no check value is
    // stored before the first tick.
    if (p->tick == 0 || p->tick % RECORDING_CHECK_TICKS != 0)
        return true;
    uint64_t check;
    if (!take_u64(p->data, p->size, &p->pos, &check))
        return false;
    return check == sim_hash();
}

/* ---- verifying -------------------------------------------------------- */

void recording_verify(const uint8_t *data, size_t size, RECORDING_VERDICT *v)
{
    *v = {};
    RECORDING_PLAYER p;
    RECORDING_HEADER h;
    char error[sizeof v->reason];
    // The header is read on its own first so that a well-formed recording of other rules gets a
    // different verdict from a damaged one. A rules number of 0 is what remains when reading
    // stopped before that field.
    if (!recording_read_header(data, size, &h, error, sizeof error)) {
        bool other_rules =
            h.format == RECORDING_FORMAT && h.rules != 0 && h.rules != SIM_RULES_VERSION;
        v->status = other_rules ? RECORDING_UNSUPPORTED : RECORDING_INVALID;
        v->header = h;
        snprintf(v->reason, sizeof v->reason, "%s", error);
        return;
    }
    if (!recording_play_start(&p, data, size, error, sizeof error)) {
        v->status = RECORDING_INVALID;
        snprintf(v->reason, sizeof v->reason, "%s", error);
        return;
    }
    v->header = p.header;
    // Replays in the one global game state, so verifying destroys any game in progress. It comes
    // after recording_play_start has parsed everything, so a malformed recording leaves the state
    // untouched.
    sim_reset(&p.header.start);
    SIM_INPUT in;
    v->status = RECORDING_OK;
    while (recording_play_tick(&p, &in)) {
        // Tested before the step because sim_step does nothing once the game has ended. The tick
        // reported is the first surplus one, as recording_play_tick has already counted it.
        if (sim.end != SIM_END_NONE) {
            /* Input after the game ended: not what a game records. */
            v->status = RECORDING_DESYNC;
            v->desync_tick = p.tick;
            break;
        }
        sim_step(&in);
        if (!recording_play_check(&p)) {
            v->status = RECORDING_DESYNC;
            v->desync_tick = p.tick;
            break;
        }
    }
    // These are filled in after a desync too and then describe the replay up to where it stopped.
    v->ticks = p.tick;
    v->score = sim.score;
    v->hash = sim_hash();
    v->end = sim.end;
    // Catches a difference that arose after the last periodic check, or a trailer that claims
    // another result. An earlier desync is left as it is, so its tick number is kept.
    if (v->status == RECORDING_OK &&
        (v->hash != p.header.hash || (uint32_t)sim.score != p.header.score ||
         (uint32_t)sim.end != p.header.end)) {
        v->status = RECORDING_DESYNC;
        v->desync_tick = p.tick;
    }
}
