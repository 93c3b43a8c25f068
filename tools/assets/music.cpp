/*
 * music.cpp: makes the game's music, data/music/{title,game,boss}.xm, and
 * beside each module its settings file (.ini) with the gain it plays at.
 *
 * Each track is written as a score in tools/assets/music_<track>.txt
 * (notes, chords and drum grids; the format is described below and at the
 * top of each score). This file reads a score, synthesises the instruments
 * it names, lays the notes out on XM patterns and writes the module with
 * xm.h. Everything is computed from the score and fixed seeds, so every run
 * gives the same bytes.
 *
 * Score format (one statement a line; a '#' at the start of a line or after
 * white space starts a comment; a line that begins with white space
 * continues the statement above it):
 *
 *   name TEXT                    module name (20 characters at most)
 *   bpm N / speed N / rows N     tempo, ticks a row, rows a pattern
 *   restart N                    order position played after the last one
 *   gain N                       percent applied to every volume (default
 *                                100), to keep the sum of channels in range
 *   instrument NAME KIND [attack=T decay=T sustain=V release=T vibrato=D]
 *                                a synthesised instrument (kinds: see
 *                                music_kinds); envelope times in ticks
 *   track NAME INSTRUMENT [voices=N vol=V pan=P spread=S alternate note=c4]
 *                                a part with N channels; vol 0..64; pan and
 *                                spread -100..100; "alternate" plays each
 *                                chord on a fresh set of channels so the old
 *                                one rings out; note = pitch of grid hits
 *   phrase NAME TOKENS...        notes: c4 d#3 bb2, chords [d3 f3 a3],
 *                                r (release), - (hold); "*N" gives the
 *                                length in rows (default 1), "@V" the
 *                                volume; "|" bar lines are ignored
 *   grid NAME STEPS...           drum steps, one a row: x hit, X accent,
 *                                o soft, . nothing
 *   pattern NAME                 followed by lines "TRACK REF REF ...";
 *                                REF = phrase[+T|-T][*N][@V]: transposed
 *                                T semitones, repeated N times, volume V;
 *                                a track's refs repeat to fill the pattern
 *                                (their rows must divide the pattern's)
 *   order NAME NAME ...          the song's patterns in playing order
 */
#include "tools/assets/assets.h"
#include "tools/assets/xm.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef NARGOL_SOURCE_DIR
#define NARGOL_SOURCE_DIR "."
#endif

/* ======================================================================
 * Instrument synthesis
 *
 * Sustained instruments are additive: every partial has a whole number of
 * cycles in the looped sample, so the loop joins without a click. C-4 is
 * the reference: a sample with P frames a cycle is tuned to play at
 * 261.63 Hz * P frames a second. Drums and the bell are one-shot samples.
 * ====================================================================== */

static const double MUSIC_PI = 3.14159265358979323846;
static const double MUSIC_C4 = 261.6255653;

/* The sample being built: floats at `rate` frames a second. */
struct MUSIC_WAVE {
    std::vector<float> data;
    double rate;
};

/* Sum of partials on a loop of `length` frames: partial i has cycles[i]
 * whole cycles in the loop, amplitude amp[i] and a phase from the seed. */
static void music_add_partials(std::vector<float> *out, int length, const std::vector<int> &cycles,
                               const std::vector<float> &amp, uint64_t seed)
{
    std::vector<float> table(static_cast<size_t>(length));
    for (int i = 0; i < length; i++)
        table[static_cast<size_t>(i)] = static_cast<float>(std::sin(2.0 * MUSIC_PI * i / length));
    ASSET_RNG rng;
    asset_rng_seed(&rng, seed);
    out->assign(static_cast<size_t>(length), 0.0f);
    for (size_t p = 0; p < cycles.size(); p++) {
        long step = cycles[p];
        long phase = static_cast<long>(asset_rng_next(&rng) % static_cast<uint32_t>(length));
        if (step <= 0 || step * 2 >= length || amp[p] == 0.0f)
            continue;
        long index = phase;
        for (int i = 0; i < length; i++) {
            (*out)[static_cast<size_t>(i)] += amp[p] * table[static_cast<size_t>(index)];
            index += step;
            if (index >= length)
                index -= length;
        }
    }
}

/* Gain of a resonant low-pass at frequency ratio x = f / cutoff. */
static float music_lowpass(double x, double resonance)
{
    double magnitude = 1.0 / std::sqrt(1.0 + x * x * x * x);
    double bump = resonance * std::exp(-(x - 1.0) * (x - 1.0) * 8.0);
    return static_cast<float>(magnitude * (1.0 + bump));
}

/* A looped tone of `cycles_a_voice` cycles per voice on a loop of
 * `period * cycles_a_voice` frames: voices detuned by whole cycles (-1, 0,
 * +1, ...), each partial weighted by shape(harmonic, frequency at C-4). */
static void music_detuned_tone(MUSIC_WAVE *wave, int period, int cycles_a_voice, int voices, int harmonics,
                               float (*shape)(int harmonic, double frequency), uint64_t seed)
{
    int length = period * cycles_a_voice;
    std::vector<int> cycles;
    std::vector<float> amp;
    for (int v = 0; v < voices; v++) {
        int c = cycles_a_voice + v - voices / 2;
        for (int h = 1; h <= harmonics; h++) {
            if (h * c * 2 >= length)
                break;
            cycles.push_back(h * c);
            amp.push_back(shape(h, MUSIC_C4 * h * c / cycles_a_voice));
        }
    }
    music_add_partials(&wave->data, length, cycles, amp, seed);
    wave->rate = MUSIC_C4 * period;
}

static float shape_bass(int h, double f)
{
    (void)f;
    /* Saw through a low-pass at the fifth harmonic, with a strong root. */
    return static_cast<float>((h == 1 ? 1.6 : 1.0) / h * music_lowpass(h / 5.0, 0.6));
}

static float shape_pluck_bass(int h, double f)
{
    (void)f;
    /* Brighter: square-ish odd harmonics over a saw, cut higher. */
    double odd = (h % 2) ? 0.6 : 0.0;
    return static_cast<float>((1.0 + odd) / h * music_lowpass(h / 9.0, 0.9));
}

static float shape_pad(int h, double f)
{
    (void)h;
    /* Saws through a soft low-pass near 1.6 kHz. */
    return static_cast<float>(1.0 / h * music_lowpass(f / 1600.0, 0.3));
}

static float shape_lead(int h, double f)
{
    /* Saw and square mixed, bright but rounded above 3 kHz. */
    double odd = (h % 2) ? 0.8 : 0.0;
    return static_cast<float>((1.0 + odd) / h * music_lowpass(f / 3200.0, 0.5));
}

static float shape_supersaw(int h, double f)
{
    /* Saws with extra odd harmonics for bite, through a resonant low-pass
     * near 4.5 kHz: a hard, wide lead. */
    double odd = (h % 2) ? 0.35 : 0.0;
    return static_cast<float>((1.0 + odd) / h * music_lowpass(f / 4500.0, 0.8));
}

static float shape_choir(int h, double f)
{
    /* A voice (falling 6 dB an octave as it leaves the mouth) through the
     * formants of an open "aah": 800, 1150, 2900 Hz; nothing bright above
     * 4 kHz. */
    static const double formant[][3] = {{800, 1.0, 110}, {1150, 0.55, 120}, {2900, 0.22, 180}, {3400, 0.1, 200}};
    double gain = 0.015;
    for (const auto &fm : formant) {
        double d = (f - fm[0]) / fm[2];
        gain += fm[1] / (1.0 + d * d);
    }
    return static_cast<float>(gain / h * music_lowpass(f / 4000.0, 0.0));
}

static float shape_organ(int h, double f)
{
    (void)f;
    /* Drawbars on a loop of two cycles: harmonic 1 is the sub-octave,
     * 2 the fundamental, then the fifth above, the octave and up. */
    switch (h) {
    case 1: return 0.7f;
    case 2: return 1.0f;
    case 3: return 0.45f;
    case 4: return 0.55f;
    case 6: return 0.25f;
    case 8: return 0.22f;
    case 12: return 0.08f;
    default: return 0.0f;
    }
}

/* One-pole filters for noise. */
struct MUSIC_ONE_POLE {
    double state;
};

static double music_lowpass_step(MUSIC_ONE_POLE *filter, double input, double coefficient)
{
    filter->state += coefficient * (input - filter->state);
    return filter->state;
}

static int music_frames(double rate, double seconds)
{
    return static_cast<int>(rate * seconds);
}

static void make_kick(MUSIC_WAVE *wave, ASSET_RNG *rng)
{
    int n = music_frames(wave->rate, 0.42);
    wave->data.assign(static_cast<size_t>(n), 0.0f);
    double phase = 0.0;
    for (int i = 0; i < n; i++) {
        double t = i / wave->rate;
        double frequency = 46.0 + 120.0 * std::exp(-t / 0.035);
        phase += 2.0 * MUSIC_PI * frequency / wave->rate;
        double body = std::sin(phase) * std::exp(-t / 0.22);
        double click = (asset_rng_float(rng) * 2.0 - 1.0) * std::exp(-t / 0.002) * 0.5;
        wave->data[static_cast<size_t>(i)] = static_cast<float>(std::tanh(1.8 * body + click));
    }
}

static void make_snare(MUSIC_WAVE *wave, ASSET_RNG *rng)
{
    int n = music_frames(wave->rate, 0.32);
    wave->data.assign(static_cast<size_t>(n), 0.0f);
    MUSIC_ONE_POLE low = {0}, high = {0};
    for (int i = 0; i < n; i++) {
        double t = i / wave->rate;
        double tone = (std::sin(2.0 * MUSIC_PI * 185.0 * t) + 0.5 * std::sin(2.0 * MUSIC_PI * 330.0 * t)) *
                      std::exp(-t / 0.05);
        double white = asset_rng_float(rng) * 2.0 - 1.0;
        double band = music_lowpass_step(&low, white, 0.55);
        band -= music_lowpass_step(&high, band, 0.06);
        double noise = band * std::exp(-t / 0.11);
        wave->data[static_cast<size_t>(i)] = static_cast<float>(0.7 * tone + 1.6 * noise);
    }
}

static void make_hat(MUSIC_WAVE *wave, ASSET_RNG *rng, double decay, double seconds)
{
    int n = music_frames(wave->rate, seconds);
    wave->data.assign(static_cast<size_t>(n), 0.0f);
    MUSIC_ONE_POLE low = {0};
    for (int i = 0; i < n; i++) {
        double t = i / wave->rate;
        double white = asset_rng_float(rng) * 2.0 - 1.0;
        double high = white - music_lowpass_step(&low, white, 0.45);
        double fade = std::exp(-t / decay) * std::fmin(1.0, (seconds - t) / 0.01);
        wave->data[static_cast<size_t>(i)] = static_cast<float>(high * fade);
    }
}

static void make_closed_hat(MUSIC_WAVE *wave, ASSET_RNG *rng) { make_hat(wave, rng, 0.018, 0.09); }
static void make_open_hat(MUSIC_WAVE *wave, ASSET_RNG *rng) { make_hat(wave, rng, 0.12, 0.40); }
static void make_crash(MUSIC_WAVE *wave, ASSET_RNG *rng) { make_hat(wave, rng, 0.40, 1.10); }

/* A tuned drum: a falling sine with a noise strike; `base` Hz at C-4. */
static void make_drum(MUSIC_WAVE *wave, ASSET_RNG *rng, double base, double seconds, double decay)
{
    int n = music_frames(wave->rate, seconds);
    wave->data.assign(static_cast<size_t>(n), 0.0f);
    double phase = 0.0;
    MUSIC_ONE_POLE low = {0};
    for (int i = 0; i < n; i++) {
        double t = i / wave->rate;
        double frequency = base * (1.0 + 0.5 * std::exp(-t / 0.04));
        phase += 2.0 * MUSIC_PI * frequency / wave->rate;
        double body = (std::sin(phase) + 0.25 * std::sin(2.0 * phase * 1.47)) * std::exp(-t / decay);
        double strike = music_lowpass_step(&low, asset_rng_float(rng) * 2.0 - 1.0, 0.2) * std::exp(-t / 0.015);
        double fade = std::fmin(1.0, (seconds - t) / 0.02);
        wave->data[static_cast<size_t>(i)] = static_cast<float>(std::tanh(1.4 * body + 1.2 * strike) * fade);
    }
}

static void make_tom(MUSIC_WAVE *wave, ASSET_RNG *rng) { make_drum(wave, rng, MUSIC_C4 / 2.0, 0.5, 0.16); }
static void make_timpani(MUSIC_WAVE *wave, ASSET_RNG *rng) { make_drum(wave, rng, MUSIC_C4 / 4.0, 1.2, 0.45); }

/* A dark bell: hum, prime, minor-third tierce, quint, nominal and upper
 * partials, each ringing for its own time. */
static void make_bell(MUSIC_WAVE *wave, ASSET_RNG *rng)
{
    (void)rng;
    static const double partial[][3] = {
        {0.5, 0.55, 2.6}, {1.0, 0.7, 1.8}, {1.2, 0.55, 1.4}, {1.5, 0.3, 1.0},
        {2.0, 1.0, 1.2},  {2.5, 0.25, 0.6}, {2.66, 0.3, 0.5}, {3.0, 0.2, 0.4}, {4.07, 0.12, 0.25},
        {5.43, 0.08, 0.15}, {6.8, 0.05, 0.1}, {8.3, 0.03, 0.06}};
    double seconds = 2.0;
    int n = music_frames(wave->rate, seconds);
    wave->data.assign(static_cast<size_t>(n), 0.0f);
    for (int i = 0; i < n; i++) {
        double t = i / wave->rate;
        double sum = 0.0;
        for (const auto &p : partial)
            sum += p[1] * std::sin(2.0 * MUSIC_PI * MUSIC_C4 * p[0] * t) * std::exp(-t / p[2]);
        double attack = std::fmin(1.0, t / 0.002);
        double fade = std::fmin(1.0, (seconds - t) / 0.3);
        wave->data[static_cast<size_t>(i)] = static_cast<float>(sum * attack * fade);
    }
}

/* The instrument kinds a score can name. Looped kinds have a volume
 * envelope (attack, decay to sustain, release after key off); one-shot
 * kinds play their sample to the end. */
struct MUSIC_KIND {
    const char *name;
    /* looped: additive tone */
    int period;        /* frames a cycle at C-4 */
    int cycles;        /* cycles a voice in the loop */
    int voices;        /* detuned voices */
    int harmonics;     /* partials a voice at most */
    float (*shape)(int, double);
    /* one-shot: a maker at the given rate */
    void (*make)(MUSIC_WAVE *, ASSET_RNG *);
    double rate;
    /* envelope defaults in ticks; sustain 0..64 */
    int attack, decay, sustain, release;
    int vibrato_depth, vibrato_rate, vibrato_sweep;
};

static const MUSIC_KIND music_kinds[] = {
    /* name        period cyc vo harm shape             make             rate     A   D   S   R  vib */
    {"bass",        128,   1, 1, 60, shape_bass,       nullptr,          0,       1,  8, 50,  4, 0, 0, 0},
    {"pluckbass",   128,   1, 1, 60, shape_pluck_bass, nullptr,          0,       0, 14, 30,  3, 0, 0, 0},
    {"pad",          64,  96, 3, 30, shape_pad,        nullptr,          0,      28,  0, 64, 36, 0, 0, 0},
    {"choir",       128,  96, 3, 40, shape_choir,      nullptr,          0,      20,  0, 64, 30, 3, 10, 60},
    {"lead",        128,   1, 1, 60, shape_lead,       nullptr,          0,       1, 16, 46,  8, 4, 12, 50},
    {"supersaw",    128,  96, 3, 60, shape_supersaw,   nullptr,          0,       1, 20, 48,  8, 3, 12, 40},
    {"organ",       128,   2, 1, 12, shape_organ,      nullptr,          0,       2,  0, 64, 10, 1, 14, 0},
    {"bell",          0,   0, 0,  0, nullptr,          make_bell,        MUSIC_C4 * 64, 0, 0, 0, 0, 0, 0, 0},
    {"kick",          0,   0, 0,  0, nullptr,          make_kick,        22050,   0,  0,  0,  0, 0, 0, 0},
    {"snare",         0,   0, 0,  0, nullptr,          make_snare,       22050,   0,  0,  0,  0, 0, 0, 0},
    {"hat",           0,   0, 0,  0, nullptr,          make_closed_hat,  32000,   0,  0,  0,  0, 0, 0, 0},
    {"openhat",       0,   0, 0,  0, nullptr,          make_open_hat,    32000,   0,  0,  0,  0, 0, 0, 0},
    {"crash",         0,   0, 0,  0, nullptr,          make_crash,       32000,   0,  0,  0,  0, 0, 0, 0},
    {"tom",           0,   0, 0,  0, nullptr,          make_tom,         22050,   0,  0,  0,  0, 0, 0, 0},
    {"timpani",       0,   0, 0,  0, nullptr,          make_timpani,     16000,   0,  0,  0,  0, 0, 0, 0},
};

static const MUSIC_KIND *music_find_kind(const char *name)
{
    for (const MUSIC_KIND &kind : music_kinds)
        if (std::strcmp(kind.name, name) == 0)
            return &kind;
    return nullptr;
}

/* Turns a looped tone so that it starts where it rises through zero: a
 * note then begins without a step. The loop is periodic, so any turn
 * still joins cleanly. */
static void music_start_at_zero(std::vector<float> *data)
{
    size_t n = data->size(), best = 0;
    float best_level = 1e30f;
    for (size_t i = 0; i < n; i++) {
        float a = (*data)[i], b = (*data)[(i + 1) % n];
        if (a <= 0.0f && b > 0.0f && std::fabs(a) < best_level) {
            best = i;
            best_level = std::fabs(a);
        }
    }
    std::vector<float> turned(n);
    for (size_t i = 0; i < n; i++)
        turned[i] = (*data)[(i + best) % n];
    data->swap(turned);
}

/* Fades the first frames of a one-shot sample in from silence. */
static void music_fade_in(std::vector<float> *data, size_t frames)
{
    for (size_t i = 0; i < frames && i < data->size(); i++)
        (*data)[i] *= static_cast<float>(i) / static_cast<float>(frames);
}

/* Scales to a peak of 0.9 of full range and stores 16-bit values. */
static void music_store(XM_SAMPLE *sample, const std::vector<float> &data)
{
    float peak = 1e-6f;
    for (float v : data)
        peak = std::fmax(peak, std::fabs(v));
    float scale = 0.9f * 32767.0f / peak;
    sample->data.resize(data.size());
    for (size_t i = 0; i < data.size(); i++)
        sample->data[i] = static_cast<int16_t>(std::lround(data[i] * scale));
}

/* ======================================================================
 * Score
 * ====================================================================== */

enum { MUSIC_NAME = 32, MUSIC_CHORD = 6 };

/* An "instrument" line: a kind with its envelope and vibrato. */
struct MUSIC_INSTRUMENT {
    char name[MUSIC_NAME];          /* unique in the score */
    const MUSIC_KIND *kind;         /* never null */
    int attack, decay, release;     /* envelope times in ticks, 0..200 (looped kinds only) */
    int sustain;                    /* level held while the key is down, 0..64 */
    int vibrato_depth;              /* auto-vibrato depth 0..15 */
};

struct MUSIC_TRACK {
    char name[MUSIC_NAME];
    int instrument;     /* index into the score's instruments */
    int voices;         /* notes sounding at once, 1..MUSIC_CHORD */
    int volume;         /* 0..64 */
    int pan;            /* -100..100 */
    int spread;         /* -100..100: voices fanned out around pan */
    bool alternate;     /* three banks of channels taking chords in turn */
    int note;           /* XM note of grid hits */
    int first_channel;  /* set when the score is complete */
};

/* Channel banks a track uses (see music_bank_for_chord). */
static int music_banks(const MUSIC_TRACK *track);

enum { MUSIC_EVENT_NOTE, MUSIC_EVENT_REST, MUSIC_EVENT_HOLD, MUSIC_EVENT_HIT };

struct MUSIC_EVENT {
    int type;               /* MUSIC_EVENT_* */
    int rows;               /* >= 1 */
    int count;              /* notes in a chord */
    int note[MUSIC_CHORD];  /* XM notes (1 = C-0) */
    int volume;             /* 0..64, or -1: the track's or reference's */
    float accent;           /* grid hits: volume factor */
};

/* A "phrase" or "grid" line: events played one after another. */
struct MUSIC_PHRASE {
    char name[MUSIC_NAME];          /* unique in the score */
    std::vector<MUSIC_EVENT> event; /* at least one */
    int rows;                       /* sum of the events' rows, > 0 */
};

/* A phrase as a pattern uses it ("phrase+T*N@V"). */
struct MUSIC_REF {
    int phrase;                     /* index into the score's phrases */
    int transpose;                  /* semitones, -48..48 */
    int repeat;                     /* times in a row, 1..64 */
    int volume;                     /* 0..64, or -1: the track's */
};

/* One line of a pattern: what a track plays there. */
struct MUSIC_PART {
    int track;                      /* index into the score's tracks */
    std::vector<MUSIC_REF> ref;     /* played end to end, repeated to fill the pattern */
};

/* A "pattern" block; tracks it does not name are silent in it. */
struct MUSIC_PATTERN {
    char name[MUSIC_NAME];          /* unique in the score */
    std::vector<MUSIC_PART> part;   /* at most one a track */
};

/* A whole score as read from its file. */
struct MUSIC_SCORE {
    char file[1024];                /* path, for messages */
    char name[21];                  /* module name */
    int bpm;                        /* 32..255 */
    int speed;                      /* ticks a row, 1..31 */
    int rows;                       /* rows a pattern, 1..255 */
    int restart;                    /* order position the song loops to, < order count */
    int gain;                       /* percent applied to every volume, 1..100 */
    std::vector<MUSIC_INSTRUMENT> instrument;
    std::vector<MUSIC_TRACK> track;
    std::vector<MUSIC_PHRASE> phrase;
    std::vector<MUSIC_PATTERN> pattern;
    std::vector<int> order;         /* pattern indices in playing order, at least one */
    int channels;                   /* channels all tracks use (banks included), <= 32 */
};

static bool music_error(const MUSIC_SCORE *score, int line, const char *what, const char *detail)
{
    std::fprintf(stderr, "%s:%d: %s%s%s\n", score->file, line, what, detail ? ": " : "", detail ? detail : "");
    return false;
}

static bool music_name_ok(const std::string &name)
{
    if (name.empty() || name.size() >= MUSIC_NAME)
        return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '.')
            return false;
    return true;
}

/* A whole decimal number in [low, high], or false. */
static bool music_int(const std::string &text, int low, int high, int *out)
{
    if (text.empty())
        return false;
    char *end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || value < low || value > high)
        return false;
    *out = static_cast<int>(value);
    return true;
}

/* "c4", "d#3", "bb2" as an XM note (1 = C-0 .. 96 = B-7); the length of
 * text used in *used. */
static bool music_pitch(const char *text, int *note, size_t *used)
{
    static const int semitone[7] = {9, 11, 0, 2, 4, 5, 7}; /* a b c d e f g */
    char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    if (letter < 'a' || letter > 'g')
        return false;
    int value = semitone[letter - 'a'];
    size_t i = 1;
    if (text[i] == '#') {
        value++;
        i++;
    } else if (text[i] == 'b' && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
        value--;
        i++;
    }
    if (!std::isdigit(static_cast<unsigned char>(text[i])))
        return false;
    int octave = text[i] - '0';
    i++;
    int result = octave * 12 + value + 1;
    if (result < 1 || result > 96)
        return false;
    *note = result;
    *used = i;
    return true;
}

/* Splits a statement's text into tokens; a chord "[...]" with its suffix
 * stays one token. */
static std::vector<std::string> music_tokens(const std::string &text)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            i++;
        if (i >= text.size())
            break;
        size_t start = i;
        bool chord = false;
        while (i < text.size() && (chord || !std::isspace(static_cast<unsigned char>(text[i])))) {
            if (text[i] == '[')
                chord = true;
            else if (text[i] == ']')
                chord = false;
            i++;
        }
        out.push_back(text.substr(start, i - start));
    }
    return out;
}

/* Reads the "*N" and "@V" suffixes of a token from `text`. */
static bool music_suffixes(const std::string &text, int *rows, int *volume)
{
    size_t i = 0;
    while (i < text.size()) {
        char mark = text[i++];
        size_t start = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])))
            i++;
        int value = 0;
        if (mark == '*' && music_int(text.substr(start, i - start), 1, 256, &value))
            *rows = value;
        else if (mark == '@' && music_int(text.substr(start, i - start), 0, 64, &value))
            *volume = value;
        else
            return false;
    }
    return true;
}

static bool music_parse_note_token(const std::string &token, MUSIC_EVENT *event)
{
    *event = MUSIC_EVENT{MUSIC_EVENT_NOTE, 1, 0, {0}, -1, 1.0f};
    size_t i = 0;
    if (token[0] == '[') {
        size_t close = token.find(']');
        if (close == std::string::npos)
            return false;
        std::vector<std::string> notes = music_tokens(token.substr(1, close - 1));
        if (notes.empty() || notes.size() > MUSIC_CHORD)
            return false;
        for (const std::string &text : notes) {
            size_t used = 0;
            if (!music_pitch(text.c_str(), &event->note[event->count], &used) || used != text.size())
                return false;
            event->count++;
        }
        i = close + 1;
    } else if (token[0] == 'r') {
        event->type = MUSIC_EVENT_REST;
        i = 1;
    } else if (token[0] == '-') {
        event->type = MUSIC_EVENT_HOLD;
        i = 1;
    } else {
        size_t used = 0;
        if (!music_pitch(token.c_str(), &event->note[0], &used))
            return false;
        event->count = 1;
        i = used;
    }
    return music_suffixes(token.substr(i), &event->rows, &event->volume);
}

static int music_find(const MUSIC_SCORE *score, int what, const std::string &name)
{
    switch (what) {
    case 0:
        for (size_t i = 0; i < score->instrument.size(); i++)
            if (name == score->instrument[i].name)
                return static_cast<int>(i);
        break;
    case 1:
        for (size_t i = 0; i < score->track.size(); i++)
            if (name == score->track[i].name)
                return static_cast<int>(i);
        break;
    case 2:
        for (size_t i = 0; i < score->phrase.size(); i++)
            if (name == score->phrase[i].name)
                return static_cast<int>(i);
        break;
    default:
        for (size_t i = 0; i < score->pattern.size(); i++)
            if (name == score->pattern[i].name)
                return static_cast<int>(i);
        break;
    }
    return -1;
}

enum { FIND_INSTRUMENT, FIND_TRACK, FIND_PHRASE, FIND_PATTERN };

/* "key=value" options of instrument and track lines. */
static bool music_option(const std::string &token, std::string *key, std::string *value)
{
    size_t equals = token.find('=');
    if (equals == std::string::npos) {
        *key = token;
        value->clear();
        return true;
    }
    *key = token.substr(0, equals);
    *value = token.substr(equals + 1);
    return !key->empty() && !value->empty();
}

static bool music_statement(MUSIC_SCORE *score, int line, const std::vector<std::string> &lines)
{
    std::vector<std::string> word = music_tokens(lines[0]);
    const std::string &keyword = word[0];
    std::string all;
    for (size_t i = 0; i < lines.size(); i++)
        all += (i == 0 ? "" : " ") + lines[i];
    std::vector<std::string> token = music_tokens(all);

    if (keyword == "name") {
        size_t start = lines[0].find_first_not_of(" \t", 4);
        std::string text = start == std::string::npos ? "" : lines[0].substr(start);
        if (text.empty() || text.size() > 20)
            return music_error(score, line, "name must be 1 to 20 characters", nullptr);
        std::snprintf(score->name, sizeof score->name, "%s", text.c_str());
        return true;
    }
    if (keyword == "bpm" || keyword == "speed" || keyword == "rows" || keyword == "restart" || keyword == "gain") {
        int *field = keyword == "bpm" ? &score->bpm
                     : keyword == "speed" ? &score->speed
                     : keyword == "rows" ? &score->rows
                     : keyword == "gain" ? &score->gain : &score->restart;
        int low = keyword == "bpm" ? 32 : keyword == "restart" ? 0 : 1;
        int high = keyword == "bpm" ? 255 : keyword == "speed" ? 31 : keyword == "gain" ? 100 : 255;
        if (token.size() != 2 || !music_int(token[1], low, high, field))
            return music_error(score, line, "bad number for", keyword.c_str());
        return true;
    }
    if (keyword == "instrument") {
        if (token.size() < 3 || !music_name_ok(token[1]) || music_find(score, FIND_INSTRUMENT, token[1]) >= 0)
            return music_error(score, line, "instrument needs a new name and a kind", nullptr);
        MUSIC_INSTRUMENT instrument{};
        std::snprintf(instrument.name, sizeof instrument.name, "%s", token[1].c_str());
        instrument.kind = music_find_kind(token[2].c_str());
        if (!instrument.kind)
            return music_error(score, line, "unknown instrument kind", token[2].c_str());
        instrument.attack = instrument.kind->attack;
        instrument.decay = instrument.kind->decay;
        instrument.sustain = instrument.kind->sustain;
        instrument.release = instrument.kind->release;
        instrument.vibrato_depth = instrument.kind->vibrato_depth;
        for (size_t i = 3; i < token.size(); i++) {
            std::string key, value;
            bool ok = music_option(token[i], &key, &value);
            int *field = key == "attack" ? &instrument.attack
                         : key == "decay" ? &instrument.decay
                         : key == "sustain" ? &instrument.sustain
                         : key == "release" ? &instrument.release
                         : key == "vibrato" ? &instrument.vibrato_depth : nullptr;
            int high = key == "sustain" ? 64 : key == "vibrato" ? 15 : 200;
            if (!ok || !field || !music_int(value, 0, high, field))
                return music_error(score, line, "bad instrument option", token[i].c_str());
        }
        score->instrument.push_back(instrument);
        return true;
    }
    if (keyword == "track") {
        if (token.size() < 3 || !music_name_ok(token[1]) || music_find(score, FIND_TRACK, token[1]) >= 0)
            return music_error(score, line, "track needs a new name and an instrument", nullptr);
        MUSIC_TRACK track{};
        std::snprintf(track.name, sizeof track.name, "%s", token[1].c_str());
        track.instrument = music_find(score, FIND_INSTRUMENT, token[2]);
        if (track.instrument < 0)
            return music_error(score, line, "unknown instrument", token[2].c_str());
        track.voices = 1;
        track.volume = 48;
        track.note = 49;
        for (size_t i = 3; i < token.size(); i++) {
            std::string key, value;
            if (!music_option(token[i], &key, &value))
                return music_error(score, line, "bad track option", token[i].c_str());
            bool ok = false;
            size_t used = 0;
            if (key == "voices")
                ok = music_int(value, 1, MUSIC_CHORD, &track.voices);
            else if (key == "vol")
                ok = music_int(value, 0, 64, &track.volume);
            else if (key == "pan")
                ok = music_int(value, -100, 100, &track.pan);
            else if (key == "spread")
                ok = music_int(value, -100, 100, &track.spread);
            else if (key == "alternate")
                ok = value.empty() && (track.alternate = true);
            else if (key == "note")
                ok = music_pitch(value.c_str(), &track.note, &used) && used == value.size();
            if (!ok)
                return music_error(score, line, "bad track option", token[i].c_str());
        }
        score->track.push_back(track);
        return true;
    }
    if (keyword == "phrase" || keyword == "grid") {
        if (token.size() < 3 || !music_name_ok(token[1]) || music_find(score, FIND_PHRASE, token[1]) >= 0)
            return music_error(score, line, "phrase needs a new name and notes", nullptr);
        MUSIC_PHRASE phrase{};
        std::snprintf(phrase.name, sizeof phrase.name, "%s", token[1].c_str());
        for (size_t i = 2; i < token.size(); i++) {
            if (keyword == "grid") {
                for (char c : token[i]) {
                    MUSIC_EVENT event{MUSIC_EVENT_HIT, 1, 0, {0}, -1, 1.0f};
                    if (c == '.')
                        event.type = MUSIC_EVENT_HOLD;
                    else if (c == 'X')
                        event.accent = 1.3f;
                    else if (c == 'o')
                        event.accent = 0.55f;
                    else if (c == '|')
                        continue;
                    else if (c != 'x')
                        return music_error(score, line, "grid steps are x X o . |", token[i].c_str());
                    phrase.event.push_back(event);
                }
                continue;
            }
            if (token[i] == "|")
                continue;
            MUSIC_EVENT event;
            if (!music_parse_note_token(token[i], &event))
                return music_error(score, line, "bad note", token[i].c_str());
            phrase.event.push_back(event);
        }
        for (const MUSIC_EVENT &event : phrase.event)
            phrase.rows += event.rows;
        if (phrase.rows == 0)
            return music_error(score, line, "empty phrase", phrase.name);
        score->phrase.push_back(phrase);
        return true;
    }
    if (keyword == "pattern") {
        if (word.size() != 2 || !music_name_ok(word[1]) || music_find(score, FIND_PATTERN, word[1]) >= 0)
            return music_error(score, line, "pattern needs a new name", nullptr);
        MUSIC_PATTERN pattern{};
        std::snprintf(pattern.name, sizeof pattern.name, "%s", word[1].c_str());
        for (size_t l = 1; l < lines.size(); l++) {
            std::vector<std::string> item = music_tokens(lines[l]);
            MUSIC_PART part{};
            part.track = item.empty() ? -1 : music_find(score, FIND_TRACK, item[0]);
            if (part.track < 0 || item.size() < 2)
                return music_error(score, line + static_cast<int>(l), "expected TRACK PHRASE...", lines[l].c_str());
            for (const MUSIC_PART &other : pattern.part)
                if (other.track == part.track)
                    return music_error(score, line + static_cast<int>(l), "track twice in a pattern", item[0].c_str());
            for (size_t i = 1; i < item.size(); i++) {
                size_t end = item[i].find_first_of("+-*@");
                MUSIC_REF ref{music_find(score, FIND_PHRASE, item[i].substr(0, end)), 0, 1, -1};
                if (ref.phrase < 0)
                    return music_error(score, line + static_cast<int>(l), "unknown phrase", item[i].c_str());
                std::string rest = end == std::string::npos ? "" : item[i].substr(end);
                while (!rest.empty()) {
                    size_t next = rest.find_first_of("+-*@", 1);
                    std::string number = rest.substr(1, next == std::string::npos ? std::string::npos : next - 1);
                    bool ok = rest[0] == '+'   ? music_int(number, 0, 48, &ref.transpose)
                              : rest[0] == '-' ? music_int(number, 0, 48, &ref.transpose) &&
                                                     ((ref.transpose = -ref.transpose), true)
                              : rest[0] == '*' ? music_int(number, 1, 64, &ref.repeat)
                                               : music_int(number, 0, 64, &ref.volume);
                    if (!ok)
                        return music_error(score, line + static_cast<int>(l), "bad phrase reference", item[i].c_str());
                    rest = next == std::string::npos ? "" : rest.substr(next);
                }
                part.ref.push_back(ref);
            }
            pattern.part.push_back(part);
        }
        score->pattern.push_back(pattern);
        return true;
    }
    if (keyword == "order") {
        for (size_t i = 1; i < token.size(); i++) {
            int index = music_find(score, FIND_PATTERN, token[i]);
            if (index < 0)
                return music_error(score, line, "unknown pattern in order", token[i].c_str());
            score->order.push_back(index);
        }
        return true;
    }
    return music_error(score, line, "unknown statement", keyword.c_str());
}

/* Reads a whole score file. False after printing where it went wrong. */
static bool music_read_score(MUSIC_SCORE *score, const char *path)
{
    std::snprintf(score->file, sizeof score->file, "%s", path);
    score->speed = 6;
    score->rows = 64;
    score->bpm = 125;
    score->gain = 100;
    std::FILE *file = std::fopen(path, "r");
    if (!file) {
        std::perror(path);
        return false;
    }
    std::vector<std::string> statement;
    int statement_line = 0, number = 0;
    bool ok = true;
    char buffer[1024];
    while (ok) {
        bool end = !std::fgets(buffer, sizeof buffer, file);
        std::string text = end ? "" : buffer;
        number++;
        if (!end && !text.empty() && text.back() != '\n' && !std::feof(file)) {
            ok = music_error(score, number, "line too long", nullptr);
            break;
        }
        /* A comment starts at a '#' that follows white space or begins the
         * line; the '#' of a sharp (c#4) follows its letter. */
        for (size_t i = 0; i < text.size(); i++)
            if (text[i] == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(text[i - 1])))) {
                text.erase(i);
                break;
            }
        while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
            text.pop_back();
        bool blank = text.find_first_not_of(" \t") == std::string::npos;
        bool continues = !blank && std::isspace(static_cast<unsigned char>(text[0]));
        if (continues) {
            if (statement.empty()) {
                ok = music_error(score, number, "indented line outside a statement", nullptr);
                break;
            }
            statement.push_back(text);
            continue;
        }
        if (!statement.empty() && (end || !blank)) {
            ok = music_statement(score, statement_line, statement);
            statement.clear();
        }
        if (end)
            break;
        if (!blank) {
            statement.push_back(text);
            statement_line = number;
        }
    }
    std::fclose(file);
    if (!ok)
        return false;
    if (score->order.empty() || score->track.empty())
        return music_error(score, number, "a score needs tracks and an order", nullptr);
    if (static_cast<size_t>(score->restart) >= score->order.size())
        return music_error(score, number, "restart beyond the order list", nullptr);
    score->channels = 0;
    for (MUSIC_TRACK &track : score->track) {
        track.first_channel = score->channels;
        score->channels += track.voices * music_banks(&track);
    }
    if (score->channels > XM_MAX_CHANNELS)
        return music_error(score, number, "more than 32 channels", nullptr);
    return true;
}

/* ======================================================================
 * Module
 * ====================================================================== */

static bool music_build_instrument(const MUSIC_INSTRUMENT *source, int seed, XM_INSTRUMENT *out)
{
    const MUSIC_KIND *kind = source->kind;
    xm_init_instrument(out, source->name);
    XM_SAMPLE sample;
    xm_init_sample(&sample, source->name);
    MUSIC_WAVE wave;
    ASSET_RNG rng;
    asset_rng_seed(&rng, 0x4e41524700ULL + static_cast<uint64_t>(seed));
    if (kind->make) {
        xm_init_sample(&sample, source->name);
        wave.rate = xm_tune_sample(&sample, kind->rate);
        kind->make(&wave, &rng);
        music_fade_in(&wave.data, 8);
    } else {
        music_detuned_tone(&wave, kind->period, kind->cycles, kind->voices, kind->harmonics, kind->shape,
                           0x50484153ULL + static_cast<uint64_t>(seed));
        music_start_at_zero(&wave.data);
        xm_tune_sample(&sample, wave.rate);
        sample.loop_type = XM_LOOP_FORWARD;
        sample.loop_start = 0;
        sample.loop_length = static_cast<int>(wave.data.size());
        /* The envelope: attack to full, decay to the sustain level, held
         * while the key is down, then released to silence. */
        int tick = 0, points = 0;
        XM_ENVELOPE_POINT *env = out->volume_envelope;
        env[points++] = {0, source->attack > 0 ? 0 : 64};
        if (source->attack > 0)
            env[points++] = {tick += source->attack, 64};
        if (source->decay > 0)
            env[points++] = {tick += source->decay, source->sustain};
        out->volume_sustain = points - 1;
        env[points++] = {tick + (source->release > 0 ? source->release : 1), 0};
        out->volume_points = points;
        out->fadeout = 256;
        out->vibrato_type = 0;
        out->vibrato_depth = source->vibrato_depth;
        out->vibrato_rate = kind->vibrato_rate;
        out->vibrato_sweep = kind->vibrato_sweep;
    }
    music_store(&sample, wave.data);
    out->sample.push_back(sample);
    return true;
}

/* Banks of channels of an "alternate" track. A pattern's first chord takes
 * bank 1 and later chords take banks 2 and 0 in turn, so a new chord never
 * lands on the bank that still rings with the one before it: not inside a
 * pattern, not where one pattern follows another, not at the loop. (A
 * pattern of one chord holds it on bank 1, where the next pattern's first
 * chord replaces it without the cross-fade.) */
enum { MUSIC_BANKS = 3 };

static int music_banks(const MUSIC_TRACK *track)
{
    return track->alternate ? MUSIC_BANKS : 1;
}

static int music_bank_for_chord(const MUSIC_TRACK *track, int chord)
{
    if (!track->alternate)
        return 0;
    return chord == 0 ? 1 : chord % 2 == 1 ? 2 : 0;
}

static int music_pan_value(const MUSIC_TRACK *track, int voice)
{
    int pan = track->pan;
    if (track->voices > 1)
        pan += track->spread * (2 * voice - (track->voices - 1)) / (track->voices - 1);
    pan = pan < -100 ? -100 : pan > 100 ? 100 : pan;
    return (pan + 100) * 255 / 200;
}

/* Key off on every empty cell of a bank at `row`. One-shot samples ring
 * out instead: a key off would cut them. */
static void music_release(const MUSIC_SCORE *score, const MUSIC_TRACK *track, XM_PATTERN *pattern, int row, int bank)
{
    if (!score->instrument[static_cast<size_t>(track->instrument)].kind->shape)
        return;
    for (int v = 0; v < track->voices; v++) {
        XM_CELL *cell = xm_cell(pattern, score->channels, row, track->first_channel + bank * track->voices + v);
        if (cell && cell->note == 0)
            cell->note = XM_NOTE_OFF;
    }
}

/* One event of a track as placed in a pattern. */
struct MUSIC_PLACED {
    int row;
    const MUSIC_EVENT *event;
    const MUSIC_REF *ref;
    const MUSIC_PHRASE *phrase;
};

/* Lays a track's phrase references end to end, repeated to fill the
 * pattern. False when they do not divide the pattern evenly, which is most
 * likely a miscounted bar. */
static bool music_place(const MUSIC_SCORE *score, const MUSIC_PATTERN *source, const MUSIC_PART *part,
                        std::vector<MUSIC_PLACED> *placed)
{
    const MUSIC_TRACK *track = &score->track[static_cast<size_t>(part->track)];
    int length = 0;
    for (const MUSIC_REF &ref : part->ref)
        length += score->phrase[static_cast<size_t>(ref.phrase)].rows * ref.repeat;
    if (length == 0 || score->rows % length != 0) {
        std::fprintf(stderr, "%s: pattern %s: track %s runs %d rows, which does not fill %d evenly\n", score->file,
                     source->name, track->name, length, score->rows);
        return false;
    }
    int row = 0;
    while (row < score->rows)
        for (const MUSIC_REF &ref : part->ref) {
            const MUSIC_PHRASE &phrase = score->phrase[static_cast<size_t>(ref.phrase)];
            for (int r = 0; r < ref.repeat; r++)
                for (const MUSIC_EVENT &event : phrase.event) {
                    placed->push_back(MUSIC_PLACED{row, &event, &ref, &phrase});
                    row += event.rows;
                }
        }
    return true;
}

/* Writes one note or chord (or grid hit) on `bank` at `row`. */
static bool music_write_chord(const MUSIC_SCORE *score, const MUSIC_TRACK *track, const MUSIC_PLACED &item, int bank,
                              XM_PATTERN *out)
{
    const MUSIC_EVENT &event = *item.event;
    int count = event.type == MUSIC_EVENT_HIT ? 1 : event.count;
    if (count > track->voices) {
        std::fprintf(stderr, "%s: phrase %s: a chord of %d on track %s of %d voices\n", score->file, item.phrase->name,
                     count, track->name, track->voices);
        return false;
    }
    int volume = event.volume >= 0 ? event.volume : item.ref->volume >= 0 ? item.ref->volume : track->volume;
    volume = static_cast<int>(std::lround(volume * event.accent * score->gain / 100.0));
    volume = volume > 64 ? 64 : volume;
    for (int v = 0; v < count; v++) {
        XM_CELL *cell = xm_cell(out, score->channels, item.row, track->first_channel + bank * track->voices + v);
        int note = (event.type == MUSIC_EVENT_HIT ? track->note : event.note[v]) + item.ref->transpose;
        if (note < 1 || note > 96) {
            std::fprintf(stderr, "%s: phrase %s transposed by %d leaves the note range\n", score->file,
                         item.phrase->name, item.ref->transpose);
            return false;
        }
        if (!cell)
            continue;
        *cell = XM_CELL{static_cast<uint8_t>(note), static_cast<uint8_t>(track->instrument + 1),
                        static_cast<uint8_t>(0x10 + volume), 0, 0};
        int pan = music_pan_value(track, v);
        if (pan != 127) {
            cell->effect = 0x08;
            cell->param = static_cast<uint8_t>(pan);
        }
    }
    /* Voices the chord leaves out, and every other bank, let go. */
    for (int b = 0; b < music_banks(track); b++)
        music_release(score, track, out, item.row, b);
    return true;
}

static bool music_build_pattern(const MUSIC_SCORE *score, const MUSIC_PATTERN *source, XM_PATTERN *out)
{
    xm_init_pattern(out, score->rows, score->channels);
    for (size_t t = 0; t < score->track.size(); t++) {
        const MUSIC_TRACK *track = &score->track[t];
        const MUSIC_PART *part = nullptr;
        for (const MUSIC_PART &candidate : source->part)
            if (candidate.track == static_cast<int>(t))
                part = &candidate;
        if (!part) {
            /* A track that rests for the whole pattern lets go at once. */
            for (int bank = 0; bank < music_banks(track); bank++)
                music_release(score, track, out, 0, bank);
            continue;
        }
        std::vector<MUSIC_PLACED> placed;
        if (!music_place(score, source, part, &placed))
            return false;
        int chord = 0;
        for (const MUSIC_PLACED &item : placed) {
            if (item.event->type == MUSIC_EVENT_REST) {
                for (int bank = 0; bank < music_banks(track); bank++)
                    music_release(score, track, out, item.row, bank);
            } else if (item.event->type == MUSIC_EVENT_NOTE || item.event->type == MUSIC_EVENT_HIT) {
                if (!music_write_chord(score, track, item, music_bank_for_chord(track, chord), out))
                    return false;
                chord++;
            }
        }
    }
    return true;
}

static bool music_build_module(const MUSIC_SCORE *score, XM_MODULE *module)
{
    std::snprintf(module->name, sizeof module->name, "%s", score->name);
    module->channels = score->channels + (score->channels % 2); /* an even count, as trackers expect */
    module->speed = score->speed;
    module->bpm = score->bpm;
    module->restart = score->restart;
    module->order = score->order;
    module->pattern.resize(score->pattern.size());
    MUSIC_SCORE padded = *score;
    padded.channels = module->channels;
    for (size_t i = 0; i < score->pattern.size(); i++)
        if (!music_build_pattern(&padded, &score->pattern[i], &module->pattern[i]))
            return false;
    module->instrument.resize(score->instrument.size());
    for (size_t i = 0; i < score->instrument.size(); i++)
        if (!music_build_instrument(&score->instrument[i], static_cast<int>(i), &module->instrument[i]))
            return false;
    return true;
}

static bool music_save(const XM_MODULE *module, const char *path)
{
    std::vector<uint8_t> bytes;
    if (!xm_encode(module, &bytes)) {
        std::fprintf(stderr, "nargol-assets: %s not written\n", path);
        return false;
    }
    return asset_write_file(path, bytes.data(), bytes.size());
}

/* The gain every track plays at, written into its settings file: the
 * modules are mixed close to full scale, and at that level they bury the
 * shots and hits of a busy field. Half the level (-6 dB) leaves the
 * effects room on top without making them louder than the ceiling. */
static const char MUSIC_SETTINGS[] = "[settings]\ngain=0.5\n";

bool music_make(const char *data_dir, const char *review_dir)
{
    static const char *const tracks[] = {"title", "game", "boss"};
    std::string summary;
    for (const char *track : tracks) {
        char score_path[1024], name[64], out_path[4096];
        std::snprintf(score_path, sizeof score_path, "%s/tools/assets/music_%s.txt", NARGOL_SOURCE_DIR, track);
        std::snprintf(name, sizeof name, "music/%s.xm", track);
        MUSIC_SCORE score{};
        XM_MODULE module{};
        if (!music_read_score(&score, score_path) || !music_build_module(&score, &module) ||
            !asset_join(out_path, sizeof out_path, data_dir, name) || !music_save(&module, out_path))
            return false;
        std::snprintf(name, sizeof name, "music/%s.ini", track);
        if (!asset_join(out_path, sizeof out_path, data_dir, name) ||
            !asset_write_file(out_path, MUSIC_SETTINGS, sizeof MUSIC_SETTINGS - 1))
            return false;
        char line[256];
        double loop = 0.0;
        for (size_t i = static_cast<size_t>(score.restart); i < score.order.size(); i++)
            loop += score.rows * score.speed * 2.5 / score.bpm;
        std::snprintf(line, sizeof line, "%s.xm: %d BPM, %d channels, %zu patterns, %zu orders, %.1f s (loop %.1f s)\n",
                      track, score.bpm, module.channels, module.pattern.size(), module.order.size(),
                      xm_length_seconds(&module), loop);
        summary += line;
    }
    char review_path[4096];
    return asset_join(review_path, sizeof review_path, review_dir, "music.txt") &&
           asset_write_file(review_path, summary.data(), summary.size());
}
