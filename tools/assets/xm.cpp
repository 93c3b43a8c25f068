/*
 * xm.cpp: writes an XM_MODULE as the bytes of an extended module file
 * (FastTracker II, version 1.04, linear frequencies).
 *
 * Layout: a 60-byte preamble, the 276-byte header (counts, speed, tempo,
 * order table), each pattern (9-byte header, packed cells), each
 * instrument (263-byte header, 40-byte sample headers, then the sample
 * data, delta-encoded). All numbers little-endian.
 */
#include "tools/assets/xm.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Null becomes an empty name, and snprintf cuts at size - 1 and always ends the text with a zero.
// That zero is needed because put_text later measures the name with strlen.
static void xm_copy_name(char *dst, size_t size, const char *src)
{
    std::snprintf(dst, size, "%s", src ? src : "");
}

void xm_init_instrument(XM_INSTRUMENT *instrument, const char *name)
{
    xm_copy_name(instrument->name, sizeof instrument->name, name);
    instrument->sample.clear();
    // Index 0 for every note fits as soon as one sample is added, and with no samples
    // xm_check_instrument skips the table.
    std::memset(instrument->sample_for_note, 0, sizeof instrument->sample_for_note);
    instrument->volume_points = 0;
    std::memset(instrument->volume_envelope, 0, sizeof instrument->volume_envelope);
    // It has to be negative: with no envelope points even a sustain of 0 would fail the check that
    // it lies below the point count.
    instrument->volume_sustain = -1;
    instrument->vibrato_type = 0;
    instrument->vibrato_sweep = 0;
    instrument->vibrato_depth = 0;
    instrument->vibrato_rate = 0;
    instrument->fadeout = 0;
}

void xm_init_sample(XM_SAMPLE *sample, const char *name)
{
    xm_copy_name(sample->name, sizeof sample->name, name);
    sample->bits = 16;
    sample->data.clear();
    sample->loop_type = XM_LOOP_NONE;
    sample->loop_start = 0;
    sample->loop_length = 0;
    sample->volume = 64;
    sample->finetune = 0;
    sample->relative_note = 0;
    sample->panning = 128;
}

// Counts the pitch in 128ths of a semitone, rounds once, then splits the total. The rate must be
// above zero for the logarithm to be finite. For 44100 Hz the total is 3684, first split as 28
// semitones and 100, then shifted to 29 and -28, which plays at about 44092 Hz. The relative note
// is not limited here; xm_check_sample refuses one outside -96..95.
double xm_tune_sample(XM_SAMPLE *sample, double rate)
{
    /* Semitones above the 8363 Hz of an untuned C-4, split into whole
     * semitones and 128ths of one. */
    double steps = std::round(12.0 * std::log2(rate / 8363.0) * 128.0);
    // Floor, not truncation, keeps the remainder in 0..127 for rates below 8363 Hz too. A total of
    // -10 splits into -1 and 118, which the next step turns into 0 and -10.
    long whole = std::lround(std::floor(steps / 128.0));
    long fine = std::lround(steps) - whole * 128;
    if (fine > 63) { /* keep the finetune within -64..63 for a tidy header */
        whole += 1;
        fine -= 128;
    }
    sample->relative_note = static_cast<int>(whole);
    sample->finetune = static_cast<int>(fine);
    // Worked out from the rounded tuning rather than from the argument, so the caller learns the
    // pitch that will really be heard.
    return 8363.0 * std::pow(2.0, (whole + fine / 128.0) / 12.0);
}

void xm_init_pattern(XM_PATTERN *pattern, int rows, int channels)
{
    pattern->rows = rows;
    // Negative sizes count as zero here, but `rows` keeps the value it was given, so xm_check
    // still refuses a pattern with fewer than one row.
    pattern->cell.assign(static_cast<size_t>(rows > 0 ? rows : 0) * static_cast<size_t>(channels > 0 ? channels : 0),
                         XM_CELL{0, 0, 0, 0, 0});
}

// `channels` must be the count the pattern was made with, since the pattern does not store it.
// With 4 channels, row 2 and channel 1 give index 9. The pointer leads into the vector and dies
// when the cells are reassigned or resized.
XM_CELL *xm_cell(XM_PATTERN *pattern, int channels, int row, int channel)
{
    if (row < 0 || row >= pattern->rows || channel < 0 || channel >= channels)
        return nullptr;
    size_t index = static_cast<size_t>(row) * static_cast<size_t>(channels) + static_cast<size_t>(channel);
    // Catches a channel count larger than the pattern was made for, where row and channel look
    // valid but the index runs past the cells.
    return index < pattern->cell.size() ? &pattern->cell[index] : nullptr;
}

// A row lasts `speed` ticks of 2.5 / bpm seconds each. Two orders of 64 rows at speed 6 and 125
// bpm give 128 * 6 * 2.5 / 125 = 15.36 seconds. The jump back to the restart position adds
// nothing.
double xm_length_seconds(const XM_MODULE *module)
{
    if (module->bpm <= 0)
        return 0.0;
    long rows = 0;
    // Walks the orders, not the patterns, so a pattern played twice counts twice. Entries that
    // name no pattern are skipped, which lets this run on a module that xm_check has not seen.
    for (int number : module->order)
        if (number >= 0 && static_cast<size_t>(number) < module->pattern.size())
            rows += module->pattern[static_cast<size_t>(number)].rows;
    return static_cast<double>(rows) * module->speed * 2.5 / module->bpm;
}

/* ---- byte output -------------------------------------------------------- */

static void put8(std::vector<uint8_t> *out, int value)
{
    // Keeping the low eight bits stores a negative number in two's complement, so a finetune of
    // -28 becomes 0xE4.
    out->push_back(static_cast<uint8_t>(value & 0xFF));
}

static void put16(std::vector<uint8_t> *out, int value)
{
    // Low byte first: 0x0104 goes out as 04 01.
    put8(out, value);
    put8(out, value >> 8);
}

static void put32(std::vector<uint8_t> *out, long value)
{
    put16(out, static_cast<int>(value & 0xFFFF));
    put16(out, static_cast<int>((value >> 16) & 0xFFFF));
}

/* A text field of exactly `size` bytes, padded with zeros. */
static void put_text(std::vector<uint8_t> *out, const char *text, size_t size)
{
    // Longer text is cut at `size`, and text that fills the field gets no closing zero.
    size_t length = std::strlen(text);
    for (size_t i = 0; i < size; i++)
        put8(out, i < length ? static_cast<unsigned char>(text[i]) : 0);
}

/* ---- checks ------------------------------------------------------------- */

static bool xm_fail(const char *what, long value)
{
    // Returning false lets each check report and fail in one statement.
    std::fprintf(stderr, "nargol-assets: XM module: %s (%ld)\n", what, value);
    return false;
}

static bool xm_check_sample(const XM_SAMPLE *sample)
{
    long frames = static_cast<long>(sample->data.size());
    if (sample->bits != 8 && sample->bits != 16)
        return xm_fail("sample bits must be 8 or 16", sample->bits);
    // The limit is 536870911 frames. Doubled for 16-bit storage that is still below 2^30, so the
    // byte lengths fit the 32-bit fields of the sample header.
    if (frames > 0x3FFFFFFF / 2)
        return xm_fail("sample too long", frames);
    if (sample->volume < 0 || sample->volume > 64)
        return xm_fail("sample volume outside 0..64", sample->volume);
    if (sample->finetune < -128 || sample->finetune > 127)
        return xm_fail("finetune outside -128..127", sample->finetune);
    if (sample->relative_note < -96 || sample->relative_note > 95)
        return xm_fail("relative note outside -96..95", sample->relative_note);
    if (sample->panning < 0 || sample->panning > 255)
        return xm_fail("panning outside 0..255", sample->panning);
    // Without a loop the start and length may hold anything, because the encoder writes zeros for
    // them.
    if (sample->loop_type != XM_LOOP_NONE) {
        if (sample->loop_type != XM_LOOP_FORWARD && sample->loop_type != XM_LOOP_PINGPONG)
            return xm_fail("unknown loop type", sample->loop_type);
        // The end is exclusive: in 100 frames a loop from 60 may be 40 long, but not 41.
        if (sample->loop_start < 0 || sample->loop_length <= 0 ||
            static_cast<long>(sample->loop_start) + sample->loop_length > frames)
            return xm_fail("loop outside the sample", sample->loop_start);
    }
    return true;
}

static bool xm_check_instrument(const XM_INSTRUMENT *instrument)
{
    if (instrument->sample.size() > XM_MAX_SAMPLES)
        return xm_fail("too many samples in an instrument", static_cast<long>(instrument->sample.size()));
    for (const XM_SAMPLE &sample : instrument->sample)
        if (!xm_check_sample(&sample))
            return false;
    // An instrument without samples is written with the short header, which leaves this table out,
    // so its contents do not matter then.
    for (int note = 0; note < 96; note++)
        if (!instrument->sample.empty() && instrument->sample_for_note[note] >= instrument->sample.size())
            return xm_fail("note mapped to a missing sample", note);
    int points = instrument->volume_points;
    if (points != 0 && (points < 2 || points > XM_MAX_ENVELOPE_POINTS))
        return xm_fail("envelope point count", points);
    for (int i = 0; i < points; i++) {
        const XM_ENVELOPE_POINT &point = instrument->volume_envelope[i];
        if (point.value < 0 || point.value > 64 || point.tick < 0 || point.tick > 0xFFFF)
            return xm_fail("envelope point outside its range", i);
        // Equal ticks are refused as well as falling ones, so no two points share a moment.
        if (i > 0 && point.tick <= instrument->volume_envelope[i - 1].tick)
            return xm_fail("envelope ticks must rise", i);
    }
    // -1 passes with any envelope, and without points only a negative value does.
    if (instrument->volume_sustain >= points)
        return xm_fail("sustain point beyond the envelope", instrument->volume_sustain);
    if (instrument->vibrato_type < 0 || instrument->vibrato_type > 3 || instrument->vibrato_sweep < 0 ||
        instrument->vibrato_sweep > 255 || instrument->vibrato_depth < 0 || instrument->vibrato_depth > 15 ||
        instrument->vibrato_rate < 0 || instrument->vibrato_rate > 63)
        return xm_fail("auto-vibrato outside its range", instrument->vibrato_type);
    if (instrument->fadeout < 0 || instrument->fadeout > 0xFFF)
        return xm_fail("fadeout outside 0..4095", instrument->fadeout);
    return true;
}

// Must pass before anything is encoded, since the put functions silently drop high bits. The order
// of the tests matters too: the channel count is known to be positive before it is used to size
// the cells.
static bool xm_check(const XM_MODULE *module)
{
    if (module->channels < 1 || module->channels > XM_MAX_CHANNELS)
        return xm_fail("channel count", module->channels);
    if (module->speed < 1 || module->speed > 31)
        return xm_fail("speed outside 1..31", module->speed);
    if (module->bpm < 32 || module->bpm > 255)
        return xm_fail("tempo outside 32..255", module->bpm);
    if (module->order.empty() || module->order.size() > XM_MAX_ORDERS)
        return xm_fail("order count", static_cast<long>(module->order.size()));
    if (module->restart < 0 || static_cast<size_t>(module->restart) >= module->order.size())
        return xm_fail("restart position outside the order list", module->restart);
    if (module->pattern.empty() || module->pattern.size() > XM_MAX_PATTERNS)
        return xm_fail("pattern count", static_cast<long>(module->pattern.size()));
    for (int number : module->order)
        if (number < 0 || static_cast<size_t>(number) >= module->pattern.size())
            return xm_fail("order names a missing pattern", number);
    for (const XM_PATTERN &pattern : module->pattern) {
        if (pattern.rows < 1 || pattern.rows > XM_MAX_ROWS)
            return xm_fail("pattern rows", pattern.rows);
        // Patterns in the file carry a row count but no channel count, so cells made for another
        // number of channels would shift every later cell for a reader.
        if (pattern.cell.size() != static_cast<size_t>(pattern.rows) * static_cast<size_t>(module->channels))
            return xm_fail("pattern cells do not match rows times channels", static_cast<long>(pattern.cell.size()));
        for (const XM_CELL &cell : pattern.cell) {
            // The field is unsigned, so only the upper end needs a test, and 0 passes as an empty
            // note.
            if (cell.note > XM_NOTE_OFF)
                return xm_fail("note outside 1..97", cell.note);
            // Numbers are 1-based, so one equal to the instrument count is the last valid one.
            // Volume, effect and param are written as given.
            if (cell.instrument > module->instrument.size())
                return xm_fail("cell names a missing instrument", cell.instrument);
        }
    }
    if (module->instrument.size() > XM_MAX_INSTRUMENTS)
        return xm_fail("instrument count", static_cast<long>(module->instrument.size()));
    for (const XM_INSTRUMENT &instrument : module->instrument)
        if (!xm_check_instrument(&instrument))
            return false;
    return true;
}

/* ---- encoding ----------------------------------------------------------- */

/* Packs one cell: all five fields raw when all are present, else a flag
 * byte (top bit set, one bit per present field) followed by those fields. */
static void xm_pack_cell(std::vector<uint8_t> *out, const XM_CELL &cell)
{
    // The order here is both the byte order in the file and the bit order of the flags. A cell
    // with note 49 and volume 0x40 sets bits 0 and 2 and packs to 0x85, 0x31, 0x40.
    const uint8_t field[5] = {cell.note, cell.instrument, cell.volume, cell.effect, cell.param};
    int flags = 0;
    for (int i = 0; i < 5; i++)
        if (field[i] != 0)
            flags |= 1 << i;
    // The raw form needs no marker: its first byte is the note, which xm_check holds to 97 at
    // most, so the top bit that marks a flag byte is clear.
    if (flags == 0x1F) {
        for (uint8_t value : field)
            put8(out, value);
        return;
    }
    // An empty cell still takes one byte, 0x80, because a reader finds cells by counting them.
    put8(out, 0x80 | flags);
    for (int i = 0; i < 5; i++)
        if (flags & (1 << i))
            put8(out, field[i]);
}

static bool xm_encode_pattern(std::vector<uint8_t> *out, const XM_PATTERN &pattern)
{
    // Packed into a buffer of its own because the size goes into the header ahead of the data.
    std::vector<uint8_t> packed;
    for (const XM_CELL &cell : pattern.cell)
        xm_pack_cell(&packed, cell);
    // The size field has 16 bits. A cell packs to at most 5 bytes, so 256 rows of 32 channels
    // reach 40960; raising those limits could make this test fail.
    if (packed.size() > 0xFFFF)
        return xm_fail("packed pattern larger than 65535 bytes", static_cast<long>(packed.size()));
    put32(out, 9);    /* header length */
    put8(out, 0);     /* packing type */
    put16(out, pattern.rows);
    put16(out, static_cast<int>(packed.size()));
    out->insert(out->end(), packed.begin(), packed.end());
    return true;
}

static void xm_encode_sample_data(std::vector<uint8_t> *out, const XM_SAMPLE &sample)
{
    /* Each value is stored as its difference from the one before. */
    if (sample.bits == 16) {
        // Starts from zero for every sample, so the first stored difference is the first value
        // itself.
        int16_t previous = 0;
        for (int16_t value : sample.data) {
            // The difference wraps at 16 bits and the reader's sum wraps back. A step from -30000
            // to 30000 is 60000, stored as 0xEA60, and adding it in 16 bits gives 30000 again.
            put16(out, static_cast<uint16_t>(value - previous));
            previous = value;
        }
    } else {
        int8_t previous = 0;
        for (int16_t value : sample.data) {
            // Cut to 8 bits before the difference is taken, so the rounding of one value does not
            // add up over the sample.
            int8_t byte = static_cast<int8_t>(value >> 8);
            put8(out, static_cast<uint8_t>(byte - previous));
            previous = byte;
        }
    }
}

static void xm_encode_instrument(std::vector<uint8_t> *out, const XM_INSTRUMENT &instrument)
{
    int samples = static_cast<int>(instrument.sample.size());
    // The short form is this size field, the name, the type and the sample count: 4 + 22 + 1 + 2 =
    // 29. Any field added to or dropped from the long form must keep its total at 263, or a reader
    // looks for the sample headers in the wrong place.
    put32(out, samples > 0 ? 263 : 29); /* header size, counted from here */
    put_text(out, instrument.name, 22);
    put8(out, 0); /* type */
    put16(out, samples);
    if (samples > 0) {
        put32(out, 40); /* sample header size */
        for (uint8_t index : instrument.sample_for_note)
            put8(out, index);
        // All 12 slots are written whatever the point count, since the header has a fixed size;
        // unused ones become zero.
        for (int i = 0; i < XM_MAX_ENVELOPE_POINTS; i++) {
            const XM_ENVELOPE_POINT &point = instrument.volume_envelope[i];
            put16(out, i < instrument.volume_points ? point.tick : 0);
            put16(out, i < instrument.volume_points ? point.value : 0);
        }
        for (int i = 0; i < XM_MAX_ENVELOPE_POINTS; i++) { /* panning envelope: unused, centred */
            put16(out, 0);
            put16(out, 32);
        }
        put8(out, instrument.volume_points);
        put8(out, 0); /* panning points */
        // The byte cannot express "no sustain", so -1 is written as 0 and the missing sustain bit
        // in the type below tells the two apart.
        put8(out, instrument.volume_sustain >= 0 ? instrument.volume_sustain : 0);
        put8(out, 0); /* volume loop start */
        put8(out, 0); /* volume loop end */
        put8(out, 0); /* panning sustain, loop start, loop end */
        put8(out, 0);
        put8(out, 0);
        // Bit 0 turns the envelope on and bit 1 its sustain point, so a sustained envelope has
        // type 3.
        int type = 0;
        if (instrument.volume_points > 0)
            type |= 1;
        if (instrument.volume_points > 0 && instrument.volume_sustain >= 0)
            type |= 2;
        put8(out, type);
        put8(out, 0); /* panning envelope type: off */
        put8(out, instrument.vibrato_type);
        put8(out, instrument.vibrato_sweep);
        put8(out, instrument.vibrato_depth);
        put8(out, instrument.vibrato_rate);
        put16(out, instrument.fadeout);
        for (int i = 0; i < 22; i++) /* reserved: the header is 263 bytes */
            put8(out, 0);
    }
    for (const XM_SAMPLE &sample : instrument.sample) {
        long unit = sample.bits == 16 ? 2 : 1; /* lengths are in bytes */
        bool looping = sample.loop_type != XM_LOOP_NONE;
        put32(out, static_cast<long>(sample.data.size()) * unit);
        // A 16-bit loop starting at frame 100 is written as byte 200.
        put32(out, looping ? sample.loop_start * unit : 0);
        put32(out, looping ? sample.loop_length * unit : 0);
        put8(out, sample.volume);
        put8(out, sample.finetune);
        // The low bits hold the loop type and 0x10 marks 16-bit data, so a 16-bit forward loop
        // gives 0x11.
        put8(out, sample.loop_type | (sample.bits == 16 ? 0x10 : 0));
        put8(out, sample.panning);
        put8(out, sample.relative_note);
        put8(out, 0); /* reserved */
        put_text(out, sample.name, 22);
    }
    // A second pass is needed because the format puts all sample headers of an instrument before
    // the first sample's data. Both loops must run in the same order.
    for (const XM_SAMPLE &sample : instrument.sample)
        xm_encode_sample_data(out, sample);
}

bool xm_encode(const XM_MODULE *module, std::vector<uint8_t> *out)
{
    // Old contents are dropped even when encoding fails, so a module refused by xm_check leaves
    // `out` empty.
    out->clear();
    if (!xm_check(module))
        return false;
    // Exactly 17 characters, so no padding or closing zero comes between this and the name.
    put_text(out, "Extended Module: ", 17);
    put_text(out, module->name, 20);
    put8(out, 0x1A);
    put_text(out, "nargol-assets", 20);
    put16(out, 0x0104);
    // Covers this field, eight 16-bit numbers and the order table: 4 + 16 + 256 = 276.
    put32(out, 276); /* header size, counted from here */
    put16(out, static_cast<int>(module->order.size()));
    put16(out, module->restart);
    put16(out, module->channels);
    put16(out, static_cast<int>(module->pattern.size()));
    put16(out, static_cast<int>(module->instrument.size()));
    put16(out, 1); /* linear frequency table */
    put16(out, module->speed);
    put16(out, module->bpm);
    // The table always has 256 entries, and the order count written above tells which are in use.
    // Each number fits a byte because a module holds at most 256 patterns.
    for (int i = 0; i < XM_MAX_ORDERS; i++)
        put8(out, static_cast<size_t>(i) < module->order.size() ? module->order[static_cast<size_t>(i)] : 0);
    for (const XM_PATTERN &pattern : module->pattern)
        if (!xm_encode_pattern(out, pattern))
            return false;
    for (const XM_INSTRUMENT &instrument : module->instrument)
        xm_encode_instrument(out, instrument);
    return true;
}
