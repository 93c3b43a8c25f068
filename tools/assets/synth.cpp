/*
 * synth.cpp: oscillators, filters, envelopes and effects for the sound
 * effects.
 *
 * Saw and square waves are band-limited with polynomial corrections at
 * their steps, so high, fast pitch sweeps do not fold back into whistles.
 * The filter is a state-variable filter in trapezoidal form, which stays
 * stable while its cutoff moves every sample. The reverb is a small
 * Schroeder room: eight damped combs in parallel, four allpasses in series.
 */
#include "tools/assets/synth.h"

#include "tools/assets/assets.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Sounds are built in two stages over one float buffer. synth_add_tone computes a tone sample by
// sample, from oscillator or noise through saturation and filter to the envelope, and adds the
// result to what the buffer already holds. The effects then rewrite that buffer in place, so their
// order changes the result: a reverb run after normalizing can push the peak past the chosen
// level. Filter memory, ramps and delay lines live inside a single call; between calls only the
// samples and the frame count carry over.
static const double synth_pi = 3.14159265358979323846;

SYNTH_SOUND *synth_create_sound(float seconds)
{
    // The test is negated so that NaN, which fails every ordered comparison, is turned away as
    // well.
    if (!(seconds > 0.0f) || seconds > 60.0f)
        return nullptr;
    // A length under half a frame rounds to 0 and is raised to 1, which keeps `frames` positive;
    // 0.5 s gives 22050.
    int frames = static_cast<int>(std::lround(seconds * SYNTH_RATE));
    if (frames < 1)
        frames = 1;
    SYNTH_SOUND *sound = static_cast<SYNTH_SOUND *>(std::calloc(1, sizeof(SYNTH_SOUND)));
    if (!sound)
        return nullptr;
    sound->sample = static_cast<float *>(std::calloc(static_cast<size_t>(frames), sizeof(float)));
    if (!sound->sample) {
        std::free(sound);
        return nullptr;
    }
    sound->frames = frames;
    return sound;
}

void synth_destroy_sound(SYNTH_SOUND *sound)
{
    if (!sound)
        return;
    std::free(sound->sample);
    std::free(sound);
}

float synth_note(float semitones_from_a4)
{
    return 440.0f * std::pow(2.0f, semitones_from_a4 / 12.0f);
}

/* Correction of a unit step at phase 0 for a phase advancing by dt a sample. */
static double synth_blep(double phase, double dt)
{
    // The correction covers one sample on either side of the step: it rises from 0 to 1 just
    // before the wrap and from -1 back to 0 just after it. With dt 0.1 and phase 0.95, t is -0.5
    // and the result 0.25, so the saw gives 0.9 - 0.25 = 0.65. A dt of 0 matches neither branch,
    // so nothing divides by zero.
    if (phase < dt) {
        double t = phase / dt;
        return t + t - t * t - 1.0;
    }
    if (phase > 1.0 - dt) {
        double t = (phase - 1.0) / dt;
        return t * t + t + t + 1.0;
    }
    return 0.0;
}

/* One sample of a periodic wave at `phase` (0..1), `dt` cycles a sample. */
static double synth_wave_sample(SYNTH_WAVE wave, double phase, double dt)
{
    switch (wave) {
    case SYNTH_SINE:
        return std::sin(2.0 * synth_pi * phase);
    // Starts at its peak: 1 at phase 0, -1 at phase 0.5. The wave has corners but no steps, so it
    // needs no step correction.
    case SYNTH_TRIANGLE:
        return 4.0 * std::fabs(phase - 0.5) - 1.0;
    case SYNTH_SAW:
        return 2.0 * phase - 1.0 - synth_blep(phase, dt);
    case SYNTH_SQUARE: {
        double value = phase < 0.5 ? 1.0 : -1.0;
        // The square rises at phase 0 and falls at 0.5. Shifting the phase by half a cycle puts
        // the falling edge at 0, where synth_blep expects a step, and the minus sign below turns
        // the correction downwards.
        double half = phase + 0.5;
        if (half >= 1.0)
            half -= 1.0;
        return value + synth_blep(phase, dt) - synth_blep(half, dt);
    }
    default:
        return 0.0;
    }
}

/* An exponential glide from `value` to an end value, one multiplication a
 * sample (no pow per sample: the tool must stay fast in sanitizer builds). */
struct SYNTH_RAMP {
    double value; /* now */
    double step;  /* factor a sample while `left` > 0 */
    int left;     /* samples of glide still to go */
};

static void synth_ramp_start(SYNTH_RAMP *ramp, double from, double to, double seconds)
{
    ramp->value = from;
    ramp->step = 1.0;
    ramp->left = 0;
    // A ratio cannot reach or leave zero, so an end value of 0 keeps the factor at 1 and holds the
    // start value. From 440 to 880 over one second gives 44100 steps of 2^(1/44100).
    if (from > 0.0 && to > 0.0 && seconds > 0.0) {
        ramp->left = static_cast<int>(std::lround(seconds * SYNTH_RATE));
        if (ramp->left > 0)
            ramp->step = std::pow(to / from, 1.0 / ramp->left);
    }
}

static void synth_ramp_advance(SYNTH_RAMP *ramp)
{
    if (ramp->left > 0) {
        ramp->value *= ramp->step;
        ramp->left--;
    }
}

/* State-variable filter (trapezoidal integration). The coefficients follow
 * the cutoff every few samples, which no ear can tell from every sample. */
struct SYNTH_SVF {
    // Integrator memory, carried from sample to sample. Retuning replaces the coefficients below
    // and leaves this alone, so the cutoff can move without restarting the filter.
    double ic1, ic2;
    double a1, a2, a3, k;
};

static void synth_svf_tune(SYNTH_SVF *f, double cutoff, double resonance)
{
    // The tangent below grows without bound towards half the sample rate, so the cutoff stops at
    // 19845 Hz. At 11025 Hz without resonance g is 1 and k is 2, which makes a1, a2 and a3 all
    // 0.25.
    double limit = 0.45 * SYNTH_RATE;
    if (cutoff > limit)
        cutoff = limit;
    if (cutoff < 10.0)
        cutoff = 10.0;
    double g = std::tan(synth_pi * cutoff / SYNTH_RATE);
    // Damping: 2 without resonance, 0.1 at 0.95. At 1 it would reach 0 and the filter would ring
    // on without loss.
    f->k = 2.0 - 2.0 * resonance;
    f->a1 = 1.0 / (1.0 + g * (g + f->k));
    f->a2 = g * f->a1;
    f->a3 = g * f->a2;
}

static double synth_svf(SYNTH_SVF *f, SYNTH_FILTER mode, double input)
{
    // v1 is the band-pass and v2 the low-pass output; the high-pass is what remains of the input
    // after both are taken out.
    double v3 = input - f->ic2;
    double v1 = f->a1 * f->ic1 + f->a2 * v3;
    double v2 = f->ic2 + f->a2 * f->ic1 + f->a3 * v3;
    f->ic1 = 2.0 * v1 - f->ic1;
    f->ic2 = 2.0 * v2 - f->ic2;
    switch (mode) {
    case SYNTH_FILTER_LOWPASS:
        return v2;
    case SYNTH_FILTER_BANDPASS:
        return f->k * v1; /* unity gain at the centre */
    case SYNTH_FILTER_HIGHPASS:
        return input - f->k * v1 - v2;
    default:
        return input;
    }
}

void synth_add_tone(SYNTH_SOUND *sound, const SYNTH_TONE *tone)
{
    if (!sound || !tone || !(tone->length > 0.0f))
        return;
    const int max_voices = 8;
    int voices = tone->voices < 1 ? 1 : tone->voices > max_voices ? max_voices : tone->voices;
    if (tone->wave == SYNTH_NOISE)
        voices = 1;
    double detune[max_voices];
    double phase[max_voices];
    for (int v = 0; v < voices; v++) {
        // Voices sit evenly around the nominal pitch: three with a spread of 20 get -10, 0 and 10
        // cents. A single voice is handled apart because the formula would divide by zero.
        double cents = voices > 1 ? tone->spread * (static_cast<double>(v) / (voices - 1) - 0.5) : 0.0;
        detune[v] = std::pow(2.0, cents / 1200.0);
        phase[v] = std::fmod(tone->phase + 0.381966 * v, 1.0);
    }
    // Detuned voices drift in and out of step, so their sum grows roughly with the square root of
    // their number; four voices are scaled by 0.5.
    double voice_gain = 1.0 / std::sqrt(static_cast<double>(voices));

    ASSET_RNG rng;
    asset_rng_seed(&rng, tone->seed);
    double held[max_voices] = {0.0};
    SYNTH_SVF filter = {};

    int first = static_cast<int>(std::lround(tone->start * SYNTH_RATE));
    int count = static_cast<int>(std::lround(tone->length * SYNTH_RATE));
    double glide = tone->glide > 0.0f ? tone->glide : tone->length;
    double sweep = tone->sweep > 0.0f ? tone->sweep : tone->length;
    double attack = tone->attack > 0.001f ? tone->attack : 0.001;
    /* Without an explicit release the last fifth of the tone fades (4 to
     * 80 ms), so a tone cut while still audible does not tick. */
    double release = tone->release;
    if (!(release > 0.0)) {
        release = tone->length * 0.2;
        release = release < 0.004 ? 0.004 : release > 0.08 ? 0.08 : release;
    }
    if (release < 0.004)
        release = 0.004;
    // Applied last, so it overrides the 4 ms floor too: a 6 ms tone fades over 3 ms.
    if (release > tone->length * 0.5)
        release = tone->length * 0.5;
    // Makes an input of 1 come out as 1 again after the tanh, whatever the drive.
    double drive_norm = tone->drive > 0.0f ? 1.0 / std::tanh(1.0 + tone->drive) : 1.0;

    SYNTH_RAMP pitch, cutoff;
    synth_ramp_start(&pitch, tone->freq, tone->freq_end, glide);
    synth_ramp_start(&cutoff, tone->cutoff, tone->cutoff_end, sweep);
    // Needed even for a fixed cutoff, since the loop retunes only while the cutoff glides.
    synth_svf_tune(&filter, cutoff.value, tone->resonance);
    /* The fall after attack and hold: e^(-time / decay), one factor a sample. */
    double fall = 1.0;
    double fall_step = tone->decay > 0.0f ? std::exp(-1.0 / (tone->decay * SYNTH_RATE)) : 1.0;

    for (int i = 0; i < count; i++) {
        int at = first + i;
        if (at >= sound->frames)
            break;
        double t = static_cast<double>(i) / SYNTH_RATE;

        double freq = pitch.value;
        synth_ramp_advance(&pitch);
        if (tone->vibrato != 0.0f)
            freq *= std::pow(2.0, tone->vibrato * std::sin(2.0 * synth_pi * tone->vibrato_rate * t) / 12.0);

        double value = 0.0;
        if (tone->wave == SYNTH_NOISE) {
            value = asset_rng_float(&rng) * 2.0 - 1.0;
        } else {
            for (int v = 0; v < voices; v++) {
                double dt = freq * detune[v] / SYNTH_RATE;
                // Staying below half a cycle a sample keeps the two correction zones of synth_blep
                // apart and lets one subtraction wrap the phase.
                if (dt > 0.49)
                    dt = 0.49;
                if (tone->wave == SYNTH_CRUNCH) {
                    // Draws a new value on the first sample and on each sample where the phase is
                    // about to wrap, so at 441 Hz a value lasts about 100 samples.
                    if (i == 0 || phase[v] + dt >= 1.0)
                        held[v] = asset_rng_float(&rng) * 2.0 - 1.0;
                    value += held[v];
                } else {
                    value += synth_wave_sample(tone->wave, phase[v], dt);
                }
                phase[v] += dt;
                if (phase[v] >= 1.0)
                    phase[v] -= 1.0;
            }
            value *= voice_gain;
        }

        /* Saturate before filtering: the filter then rounds off the
         * corners that clipping makes, so aligned voices do not crackle. */
        if (tone->drive > 0.0f)
            value = std::tanh(value * (1.0 + tone->drive)) * drive_norm;
        if (tone->filter != SYNTH_FILTER_NONE) {
            if (cutoff.left > 0 && i % 8 == 0)
                synth_svf_tune(&filter, cutoff.value, tone->resonance);
            value = synth_svf(&filter, tone->filter, value);
            synth_ramp_advance(&cutoff);
        }

        double envelope = 1.0;
        if (t < attack) {
            // Raised cosine: 0 at the start, 0.5 halfway, 1 at the end of the attack, with no
            // slope at either end.
            envelope = 0.5 - 0.5 * std::cos(synth_pi * t / attack);
        } else if (t > attack + tone->hold) {
            fall *= fall_step;
            envelope = fall;
        }
        // The closing fade multiplies whatever the envelope has reached, so it also works when it
        // overlaps the attack, hold or fall.
        double left = tone->length - t;
        if (left < release)
            envelope *= 0.5 - 0.5 * std::cos(synth_pi * left / release);

        // A negative start puts the head of the tone before the buffer. Those samples are computed
        // but not stored, so phase, filter and envelope are right when the audible part begins.
        if (at >= 0)
            sound->sample[at] += static_cast<float>(value * envelope * tone->gain);
    }
}

void synth_echo(SYNTH_SOUND *sound, float delay, float feedback, float mix)
{
    if (!sound)
        return;
    int d = static_cast<int>(std::lround(delay * SYNTH_RATE));
    // A delay of 0 would make wet[i] depend on itself, and one as long as the sound would put the
    // first repeat past the end.
    if (d < 1 || d >= sound->frames)
        return;
    float *wet = static_cast<float *>(std::calloc(static_cast<size_t>(sound->frames), sizeof(float)));
    if (!wet)
        return;
    /* wet[i] = dry[i - d] + feedback * darkened wet[i - d] */
    double dark = 0.0;
    for (int i = d; i < sound->frames; i++) {
        // One-pole low-pass inside the feedback path. A lone sample of 1 with feedback 0.5 returns
        // as 1 after one delay, then as 0.175, 0.11375 and so on after two, lower and smeared.
        dark += 0.35 * (wet[i - d] - dark);
        wet[i] = static_cast<float>(sound->sample[i - d] + feedback * dark);
    }
    for (int i = 0; i < sound->frames; i++)
        sound->sample[i] += mix * wet[i];
    std::free(wet);
}

void synth_reverb(SYNTH_SOUND *sound, float size, float damping, float mix)
{
    if (!sound)
        return;
    static const int comb_length[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    static const int allpass_length[4] = {556, 441, 341, 225};
    int total = 0;
    for (int n : comb_length)
        total += n;
    for (int n : allpass_length)
        total += n;
    // One block holds all twelve delay lines, carved up by `p` below, so a single free releases
    // them.
    float *line = static_cast<float *>(std::calloc(static_cast<size_t>(total), sizeof(float)));
    if (!line)
        return;
    float *comb[8];
    float *allpass[4];
    int index_comb[8] = {0};
    int index_allpass[4] = {0};
    float store[8] = {0};
    float *p = line;
    for (int c = 0; c < 8; c++) {
        comb[c] = p;
        p += comb_length[c];
    }
    for (int a = 0; a < 4; a++) {
        allpass[a] = p;
        p += allpass_length[a];
    }
    // Runs from 0.7 to 0.98 for sizes 0 to 1; staying under 1 is what makes the tail die away.
    float feedback = 0.7f + 0.28f * size;
    float damp = 0.4f * damping;

    for (int i = 0; i < sound->frames; i++) {
        float input = sound->sample[i] * 0.015f;
        float out = 0.0f;
        for (int c = 0; c < 8; c++) {
            // The slot at the index holds the value written one line length ago; it is read before
            // being overwritten, so one index serves both ends of the delay.
            float delayed = comb[c][index_comb[c]];
            store[c] = delayed * (1.0f - damp) + store[c] * damp;
            comb[c][index_comb[c]] = input + store[c] * feedback;
            if (++index_comb[c] >= comb_length[c])
                index_comb[c] = 0;
            out += delayed;
        }
        for (int a = 0; a < 4; a++) {
            float delayed = allpass[a][index_allpass[a]];
            allpass[a][index_allpass[a]] = out + delayed * 0.5f;
            out = delayed - out;
            if (++index_allpass[a] >= allpass_length[a])
                index_allpass[a] = 0;
        }
        // Written in place: later steps read only later samples, so the wet signal does not feed
        // back into the input. The tail ends with the buffer, which is not lengthened.
        sound->sample[i] += mix * 3.0f * out;
    }
    std::free(line);
}

void synth_drive(SYNTH_SOUND *sound, float amount)
{
    if (!sound || !(amount > 0.0f))
        return;
    // Full scale stays at full scale while quiet parts rise: with amount 1, a sample of 0.1
    // becomes about 0.205.
    float norm = 1.0f / std::tanh(1.0f + amount);
    for (int i = 0; i < sound->frames; i++)
        sound->sample[i] = std::tanh(sound->sample[i] * (1.0f + amount)) * norm;
}

void synth_highpass(SYNTH_SOUND *sound, float cutoff)
{
    if (!sound || !(cutoff > 0.0f))
        return;
    double rc = 1.0 / (2.0 * synth_pi * cutoff);
    double a = rc / (rc + 1.0 / SYNTH_RATE);
    for (int pass = 0; pass < 2; pass++) {
        double x_prev = 0.0, y = 0.0;
        for (int i = 0; i < sound->frames; i++) {
            double x = sound->sample[i];
            // For a constant input x - x_prev is 0 and y shrinks by `a` each sample, which removes
            // DC. At 100 Hz `a` is about 0.986.
            y = a * (y + x - x_prev);
            x_prev = x;
            sound->sample[i] = static_cast<float>(y);
        }
    }
}

void synth_fade(SYNTH_SOUND *sound, float fade_in, float fade_out)
{
    if (!sound)
        return;
    int in = static_cast<int>(fade_in * SYNTH_RATE);
    int out = static_cast<int>(fade_out * SYNTH_RATE);
    // With 4 frames the factors are 0, 0.25, 0.5 and 0.75. A zero-length fade skips the loop, and
    // with it the division.
    for (int i = 0; i < in && i < sound->frames; i++)
        sound->sample[i] *= static_cast<float>(i) / in;
    for (int i = 0; i < out && i < sound->frames; i++)
        sound->sample[sound->frames - 1 - i] *= static_cast<float>(i) / out;
}

float synth_peak(const SYNTH_SOUND *sound)
{
    float peak = 0.0f;
    if (!sound)
        return peak;
    for (int i = 0; i < sound->frames; i++) {
        float a = std::fabs(sound->sample[i]);
        if (a > peak)
            peak = a;
    }
    return peak;
}

void synth_normalize(SYNTH_SOUND *sound, float peak)
{
    // A null sound has peak 0, so the test below covers it along with silence.
    float now = synth_peak(sound);
    if (!(now > 0.0f))
        return;
    float scale = peak / now;
    for (int i = 0; i < sound->frames; i++)
        sound->sample[i] *= scale;
}

void synth_trim(SYNTH_SOUND *sound, float threshold, float fade)
{
    float peak = synth_peak(sound);
    if (!(peak > 0.0f))
        return;
    int last = 0;
    for (int i = sound->frames - 1; i >= 0; i--)
        if (std::fabs(sound->sample[i]) > threshold * peak) {
            last = i;
            break;
        }
    // The fade lies wholly after the last loud sample, which keeps its level. If that is sample
    // 9999 and the fade 0.5 s, 10000 + 22050 frames remain. Only the count shrinks; the allocation
    // stays as it was.
    int frames = last + 1 + static_cast<int>(fade * SYNTH_RATE);
    if (frames < sound->frames) {
        sound->frames = frames;
        synth_fade(sound, 0.0f, fade);
    }
}
