/*
 * sounds.cpp: makes the game's sound effects, data/sounds/NAME.ogg.
 *
 * Each effect is a short recipe of synthesised tones (synth.h) followed by
 * effects, brought to a target peak level and written as mono Ogg Vorbis at
 * 44100 Hz; the game pans the effects itself. Lossy encoding can raise the
 * peaks a little, so every file is decoded again and, if it would come
 * closer than 1 dB to full scale, made again a little quieter. Each file
 * has its own fixed Ogg serial number, so every run writes the same bytes.
 *
 * Review material: sounds_preview.wav (every effect in turn, as decoded
 * from its file) and sounds.txt (length and peak of each) in the review
 * folder.
 *
 * The sound world: the player's weapon is a soft, bright blue bolt; demons
 * die in short wet crunches; archdemons and the orb spit low, growling
 * shots; spirits chime like glass; rewards climb minor arpeggios, and the
 * high score resolves to major; deaths, the orb's end and the rejection at the top of
 * the sky are low booms, falling groans, bells and dark choirs in reverb.
 */
#include "tools/assets/assets.h"
#include "tools/assets/synth.h"
#include "tools/assets/vorbis.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

/* ---- instruments shared by several recipes ------------------------------ */

/* Struck sine partials at freq * ratio[i], each at gain * level[i],
 * falling with time constant time[i] * decay and lasting five of those.
 * Detuned partials are pairs a few cents apart with staggered phases, so
 * the tone beats. */
static void sounds_partials(SYNTH_SOUND *sound, float start, float freq, float gain, float decay, const float *ratio,
                            const float *level, const float *time, size_t count, bool detuned)
{
    for (size_t i = 0; i < count; i++) {
        SYNTH_TONE partial = {};
        partial.wave = SYNTH_SINE;
        partial.start = start;
        partial.length = time[i] * decay * 5.0f;
        partial.freq = freq * ratio[i];
        if (detuned) {
            partial.voices = 2;
            partial.spread = 4.0f;
            partial.phase = 0.13f * i;
        }
        partial.attack = 0.002f;
        partial.decay = time[i] * decay;
        partial.release = partial.length * 0.4f;
        partial.gain = gain * level[i];
        synth_add_tone(sound, &partial);
    }
}

/* A struck bell: inharmonic partials (hum, prime, minor-third tierce, quint,
 * nominal and higher), the high ones dying first, each pair slightly detuned
 * so the tone beats. `decay` scales all decay times. */
static void sounds_bell(SYNTH_SOUND *sound, float start, float freq, float gain, float decay)
{
    static const float ratio[] = {0.5f, 1.0f, 1.19f, 1.5f, 2.0f, 2.52f, 2.66f, 3.01f, 4.07f, 5.2f};
    static const float level[] = {0.25f, 0.8f, 0.5f, 0.3f, 0.55f, 0.25f, 0.22f, 0.18f, 0.1f, 0.06f};
    static const float time[] = {0.6f, 0.5f, 0.4f, 0.3f, 0.35f, 0.2f, 0.18f, 0.15f, 0.1f, 0.08f};
    sounds_partials(sound, start, freq, gain, decay, ratio, level, time, sizeof ratio / sizeof ratio[0], true);
    /* The strike itself: a short metallic tick. */
    SYNTH_TONE strike = {};
    strike.wave = SYNTH_NOISE;
    strike.start = start;
    strike.length = 0.05f;
    strike.filter = SYNTH_FILTER_BANDPASS;
    strike.cutoff = freq * 6.0f;
    strike.resonance = 0.6f;
    strike.decay = 0.012f;
    strike.gain = gain * 0.5f;
    strike.seed = static_cast<uint64_t>(freq * 100.0f);
    synth_add_tone(sound, &strike);
}

/* A glass chime: nearly harmonic partials, the upper ones short, for the
 * rewards (clean enough to stack into chords without the bell's minor
 * third clashing). */
static void sounds_chime(SYNTH_SOUND *sound, float start, float freq, float gain, float decay)
{
    static const float ratio[] = {1.0f, 2.0f, 3.0f, 4.17f};
    static const float level[] = {1.0f, 0.35f, 0.12f, 0.06f};
    static const float time[] = {1.0f, 0.6f, 0.4f, 0.25f};
    sounds_partials(sound, start, freq, gain, decay, ratio, level, time, sizeof ratio / sizeof ratio[0], false);
}

/* A dark choir voice singing "ah": a thick detuned saw through two formant
 * band-passes and a little of the plain low end. */
static void sounds_choir(SYNTH_SOUND *sound, float start, float length, float freq, float gain, float attack,
                         float decay)
{
    static const float formant[] = {650.0f, 1080.0f, 2650.0f};
    static const float formant_gain[] = {1.0f, 0.5f, 0.12f};
    for (int f = 0; f < 4; f++) {
        SYNTH_TONE voice = {};
        voice.wave = SYNTH_SAW;
        voice.start = start;
        voice.length = length;
        voice.freq = freq;
        voice.vibrato_rate = 4.7f;
        voice.vibrato = 0.12f;
        voice.voices = 5;
        voice.spread = 28.0f;
        voice.attack = attack;
        voice.decay = decay;
        voice.release = length * 0.3f;
        if (f < 3) {
            voice.filter = SYNTH_FILTER_BANDPASS;
            voice.cutoff = formant[f];
            voice.resonance = 0.75f;
            voice.gain = gain * formant_gain[f];
        } else {
            voice.filter = SYNTH_FILTER_LOWPASS;
            voice.cutoff = freq * 2.0f;
            voice.gain = gain * 0.4f;
        }
        synth_add_tone(sound, &voice);
    }
}

/* A charged metallic stab for the weapon upgrades: a snap, a saw chord
 * whose filter opens, and a sub an octave down. */
static void sounds_stab(SYNTH_SOUND *sound, float start, float freq, float length, float gain)
{
    SYNTH_TONE snap = {};
    snap.wave = SYNTH_NOISE;
    snap.start = start;
    snap.length = 0.04f;
    snap.filter = SYNTH_FILTER_HIGHPASS;
    snap.cutoff = 2500.0f;
    snap.decay = 0.008f;
    snap.gain = gain * 0.35f;
    snap.seed = static_cast<uint64_t>(freq);
    synth_add_tone(sound, &snap);

    for (int k = 0; k < 2; k++) {
        SYNTH_TONE body = {};
        body.wave = SYNTH_SAW;
        body.start = start;
        body.length = length;
        body.freq = freq * (k == 0 ? 1.0f : 1.5f) * 0.94f;
        body.freq_end = freq * (k == 0 ? 1.0f : 1.5f);
        body.glide = 0.03f;
        body.voices = 3;
        body.spread = 18.0f;
        body.filter = SYNTH_FILTER_LOWPASS;
        body.cutoff = 700.0f;
        body.cutoff_end = 6000.0f;
        body.sweep = 0.06f;
        body.resonance = 0.55f;
        body.drive = 1.0f;
        body.attack = 0.003f;
        body.hold = 0.04f;
        body.decay = length * 0.3f;
        body.release = length * 0.3f;
        body.gain = gain * (k == 0 ? 0.6f : 0.35f);
        synth_add_tone(sound, &body);
    }

    SYNTH_TONE sub = {};
    sub.wave = SYNTH_SINE;
    sub.start = start;
    sub.length = length;
    sub.freq = freq * 0.5f;
    sub.attack = 0.003f;
    sub.decay = length * 0.3f;
    sub.gain = gain * 0.5f;
    synth_add_tone(sound, &sub);
}

/* An explosion's noise: a low-passed burst whose cutoff falls. */
static void sounds_burst(SYNTH_SOUND *sound, float start, float length, float cutoff, float cutoff_end, float decay,
                         float gain, uint64_t seed)
{
    SYNTH_TONE burst = {};
    burst.wave = SYNTH_NOISE;
    burst.start = start;
    burst.length = length;
    burst.filter = SYNTH_FILTER_LOWPASS;
    burst.cutoff = cutoff;
    burst.cutoff_end = cutoff_end;
    burst.resonance = 0.2f;
    burst.attack = 0.002f;
    burst.decay = decay;
    burst.gain = gain;
    burst.seed = seed;
    synth_add_tone(sound, &burst);
}

/* ---- the recipes -------------------------------------------------------- */

/* Player fires (up to 8.6 times a second at half gain): a soft "pew" that
 * gets out of the way of the music's low and middle: a sine falling an
 * octave and a half, opened by a short, bright spark (a chirp and a breath
 * of noise between 2 and 5 kHz, where the music leaves room), so every
 * shot is heard without being loud. Gone in 70 ms. */
static void sounds_shoot(SYNTH_SOUND *s)
{
    SYNTH_TONE bolt = {};
    bolt.wave = SYNTH_SINE;
    bolt.length = 0.07f;
    bolt.freq = 950.0f;
    bolt.freq_end = 300.0f;
    bolt.glide = 0.06f;
    bolt.attack = 0.002f;
    bolt.decay = 0.022f;
    bolt.release = 0.015f;
    bolt.gain = 0.6f;
    synth_add_tone(s, &bolt);

    SYNTH_TONE edge = bolt;
    edge.wave = SYNTH_TRIANGLE;
    edge.freq = 1900.0f;
    edge.freq_end = 600.0f;
    edge.decay = 0.012f;
    edge.gain = 0.15f;
    synth_add_tone(s, &edge);

    SYNTH_TONE spark = {};
    spark.wave = SYNTH_SINE;
    spark.length = 0.03f;
    spark.freq = 4600.0f;
    spark.freq_end = 2400.0f;
    spark.glide = 0.02f;
    spark.attack = 0.001f;
    spark.decay = 0.008f;
    spark.release = 0.01f;
    spark.gain = 0.5f;
    synth_add_tone(s, &spark);

    SYNTH_TONE air = {};
    air.wave = SYNTH_NOISE;
    air.length = 0.04f;
    air.filter = SYNTH_FILTER_BANDPASS;
    air.cutoff = 3600.0f;
    air.cutoff_end = 2400.0f;
    air.resonance = 0.4f;
    air.attack = 0.001f;
    air.decay = 0.008f;
    air.release = 0.015f;
    air.gain = 0.6f;
    air.seed = 7;
    synth_add_tone(s, &air);
}

/* An archdemon or the orb fires: a low, growling spit with grit. */
static void sounds_enemy_shoot(SYNTH_SOUND *s)
{
    SYNTH_TONE growl = {};
    growl.wave = SYNTH_SAW;
    growl.length = 0.3f;
    growl.freq = 320.0f;
    growl.freq_end = 85.0f;
    growl.glide = 0.25f;
    growl.voices = 3;
    growl.spread = 35.0f;
    growl.filter = SYNTH_FILTER_LOWPASS;
    growl.cutoff = 2600.0f;
    growl.cutoff_end = 300.0f;
    growl.resonance = 0.5f;
    growl.drive = 2.0f;
    growl.attack = 0.004f;
    growl.decay = 0.07f;
    growl.release = 0.06f;
    growl.gain = 0.7f;
    synth_add_tone(s, &growl);

    SYNTH_TONE spit = {};
    spit.wave = SYNTH_CRUNCH;
    spit.length = 0.12f;
    spit.freq = 3200.0f;
    spit.freq_end = 700.0f;
    spit.filter = SYNTH_FILTER_LOWPASS;
    spit.cutoff = 4500.0f;
    spit.cutoff_end = 900.0f;
    spit.attack = 0.002f;
    spit.decay = 0.035f;
    spit.gain = 0.35f;
    spit.seed = 11;
    synth_add_tone(s, &spit);

    SYNTH_TONE thump = {};
    thump.wave = SYNTH_SINE;
    thump.length = 0.18f;
    thump.freq = 130.0f;
    thump.freq_end = 50.0f;
    thump.attack = 0.003f;
    thump.decay = 0.06f;
    thump.gain = 0.45f;
    synth_add_tone(s, &thump);
}

/* A demon is destroyed: a sharp crack (a few milliseconds of noise and
 * grit between 1 and 4 kHz, the loudest part of the sound, so it cuts
 * through the music), then a wet crunch with a low thump and a brief
 * squeal. */
static void sounds_hit(SYNTH_SOUND *s)
{
    SYNTH_TONE crack = {};
    crack.wave = SYNTH_NOISE;
    crack.length = 0.03f;
    crack.filter = SYNTH_FILTER_BANDPASS;
    crack.cutoff = 2200.0f;
    crack.resonance = 0.3f;
    crack.attack = 0.001f;
    crack.decay = 0.007f;
    crack.release = 0.01f;
    crack.gain = 3.0f;
    crack.seed = 23;
    synth_add_tone(s, &crack);

    SYNTH_TONE snap = {};
    snap.wave = SYNTH_CRUNCH;
    snap.length = 0.035f;
    snap.freq = 3000.0f;
    snap.freq_end = 1200.0f;
    snap.filter = SYNTH_FILTER_BANDPASS;
    snap.cutoff = 2000.0f;
    snap.resonance = 0.2f;
    snap.attack = 0.001f;
    snap.decay = 0.01f;
    snap.gain = 0.8f;
    snap.seed = 24;
    synth_add_tone(s, &snap);

    /* The body comes in as the crack fades. */
    const float body = 0.008f;
    sounds_burst(s, body, 0.27f, 2000.0f, 300.0f, 0.06f, 0.4f, 21);

    SYNTH_TONE thump = {};
    thump.wave = SYNTH_SINE;
    thump.start = body;
    thump.length = 0.25f;
    thump.freq = 160.0f;
    thump.freq_end = 60.0f;
    thump.glide = 0.15f;
    thump.attack = 0.002f;
    thump.decay = 0.06f;
    thump.gain = 0.22f;
    synth_add_tone(s, &thump);

    SYNTH_TONE squeal = {};
    squeal.wave = SYNTH_SQUARE;
    squeal.start = body;
    squeal.length = 0.16f;
    squeal.freq = 700.0f;
    squeal.freq_end = 150.0f;
    squeal.glide = 0.12f;
    squeal.filter = SYNTH_FILTER_LOWPASS;
    squeal.cutoff = 2200.0f;
    squeal.cutoff_end = 600.0f;
    squeal.drive = 1.0f;
    squeal.attack = 0.003f;
    squeal.decay = 0.04f;
    squeal.gain = 0.18f;
    synth_add_tone(s, &squeal);

    SYNTH_TONE grit = {};
    grit.wave = SYNTH_CRUNCH;
    grit.start = body;
    grit.length = 0.2f;
    grit.freq = 1800.0f;
    grit.freq_end = 250.0f;
    grit.filter = SYNTH_FILTER_LOWPASS;
    grit.cutoff = 3500.0f;
    grit.cutoff_end = 800.0f;
    grit.attack = 0.002f;
    grit.decay = 0.05f;
    grit.gain = 0.25f;
    grit.seed = 22;
    synth_add_tone(s, &grit);
    synth_drive(s, 1.0f);
}

/* The player loses a life: an explosion with a falling, detuned groan. */
static void sounds_die(SYNTH_SOUND *s)
{
    sounds_burst(s, 0.0f, 1.2f, 5000.0f, 150.0f, 0.3f, 0.9f, 31);

    SYNTH_TONE boom = {};
    boom.wave = SYNTH_SINE;
    boom.length = 1.0f;
    boom.freq = 110.0f;
    boom.freq_end = 30.0f;
    boom.glide = 0.6f;
    boom.attack = 0.003f;
    boom.decay = 0.25f;
    boom.gain = 0.6f;
    synth_add_tone(s, &boom);

    SYNTH_TONE groan = {};
    groan.wave = SYNTH_SAW;
    groan.length = 1.2f;
    groan.freq = 440.0f;
    groan.freq_end = 55.0f;
    groan.glide = 0.9f;
    groan.voices = 4;
    groan.spread = 45.0f;
    groan.filter = SYNTH_FILTER_LOWPASS;
    groan.cutoff = 3000.0f;
    groan.cutoff_end = 400.0f;
    groan.resonance = 0.4f;
    groan.drive = 2.0f;
    groan.attack = 0.01f;
    groan.decay = 0.35f;
    groan.release = 0.3f;
    groan.gain = 0.7f;
    synth_add_tone(s, &groan);

    SYNTH_TONE rumble = {};
    rumble.wave = SYNTH_CRUNCH;
    rumble.length = 1.2f;
    rumble.freq = 800.0f;
    rumble.freq_end = 60.0f;
    rumble.filter = SYNTH_FILTER_LOWPASS;
    rumble.cutoff = 1500.0f;
    rumble.attack = 0.003f;
    rumble.decay = 0.3f;
    rumble.release = 0.3f;
    rumble.gain = 0.3f;
    rumble.seed = 32;
    synth_add_tone(s, &rumble);

    synth_drive(s, 1.2f);
    synth_reverb(s, 0.5f, 0.5f, 0.25f);
}

/* The last life is lost (over the death explosion): a funeral bell and a
 * choir falling down a minor triad onto a low drone. */
static void sounds_game_over(SYNTH_SOUND *s)
{
    const float d3 = synth_note(-19.0f); /* D3 */
    const float f3 = synth_note(-16.0f);
    const float a3 = synth_note(-12.0f);
    sounds_choir(s, 0.15f, 0.6f, a3, 0.5f, 0.04f, 0.0f);
    sounds_choir(s, 0.65f, 0.6f, f3, 0.5f, 0.04f, 0.0f);
    sounds_choir(s, 1.15f, 1.7f, d3, 0.55f, 0.05f, 0.7f);
    sounds_choir(s, 1.15f, 1.7f, d3 * 0.5f, 0.45f, 0.08f, 0.8f);
    sounds_choir(s, 1.15f, 1.7f, a3 * 0.5f, 0.3f, 0.08f, 0.7f);
    sounds_bell(s, 0.0f, d3, 0.45f, 1.2f);
    sounds_bell(s, 1.15f, d3 * 0.5f, 0.6f, 1.2f);
    synth_reverb(s, 0.7f, 0.4f, 0.35f);
}

/* The high score is beaten: a minor arpeggio of bells climbing to a major
 * chord sung by the choir: a dark triumph. */
static void sounds_high_score(SYNTH_SOUND *s)
{
    static const float step[] = {-12.0f, -9.0f, -5.0f, 0.0f}; /* A3 C4 E4 A4 */
    for (int i = 0; i < 4; i++)
        sounds_chime(s, 0.1f * i, synth_note(step[i] + 12.0f), 0.5f, 0.25f);
    static const float chord[] = {0.0f, 4.0f, 7.0f, 12.0f}; /* A4 C#5 E5 A5 */
    for (int i = 0; i < 4; i++)
        sounds_choir(s, 0.42f, 1.3f, synth_note(chord[i]), 0.3f, 0.03f, 0.6f);
    sounds_choir(s, 0.42f, 1.3f, synth_note(-12.0f), 0.3f, 0.03f, 0.7f);
    sounds_chime(s, 0.42f, synth_note(12.0f), 0.4f, 0.5f); /* A5 */
    sounds_chime(s, 0.42f, synth_note(19.0f), 0.25f, 0.4f); /* E6 */
    synth_reverb(s, 0.6f, 0.45f, 0.3f);
}

/* A spirit is collected (often): a quick, glassy upward chime. */
static void sounds_powerup(SYNTH_SOUND *s)
{
    SYNTH_TONE chime = {};
    chime.wave = SYNTH_SINE;
    chime.length = 0.16f;
    chime.freq = 880.0f;
    chime.freq_end = 1760.0f;
    chime.glide = 0.07f;
    chime.attack = 0.003f;
    chime.hold = 0.02f;
    chime.decay = 0.05f;
    chime.release = 0.05f;
    chime.gain = 0.6f;
    synth_add_tone(s, &chime);

    SYNTH_TONE fifth = chime;
    fifth.start = 0.03f;
    fifth.length = 0.14f;
    fifth.freq = 1320.0f;
    fifth.freq_end = 2640.0f;
    fifth.hold = 0.0f;
    fifth.decay = 0.04f;
    fifth.gain = 0.3f;
    synth_add_tone(s, &fifth);

    SYNTH_TONE glitter = {};
    glitter.wave = SYNTH_SINE;
    glitter.start = 0.02f;
    glitter.length = 0.12f;
    glitter.freq = 3520.0f;
    glitter.vibrato_rate = 18.0f;
    glitter.vibrato = 0.3f;
    glitter.attack = 0.01f;
    glitter.decay = 0.035f;
    glitter.gain = 0.12f;
    synth_add_tone(s, &glitter);

    synth_echo(s, 0.055f, 0.3f, 0.3f);
}

/* The multiplier goes up: three glassy notes climbing a minor triad. */
static void sounds_multiplier(SYNTH_SOUND *s)
{
    static const float step[] = {12.0f, 15.0f, 19.0f}; /* A5 C6 E6 */
    for (int i = 0; i < 3; i++)
        sounds_chime(s, 0.065f * i, synth_note(step[i]), 0.5f, 0.08f + 0.03f * i);
    synth_echo(s, 0.09f, 0.35f, 0.35f);
}

/* The multiplier reaches its top: a fast sweep up two octaves of the minor
 * triad into a big, opening power chord. */
static void sounds_max_multiplier(SYNTH_SOUND *s)
{
    static const float step[] = {0.0f, 3.0f, 7.0f, 12.0f, 15.0f, 19.0f, 24.0f};
    for (int i = 0; i < 7; i++)
        sounds_chime(s, 0.035f * i, synth_note(step[i]), 0.4f, 0.07f);
    static const float chord[] = {-12.0f, -5.0f, 0.0f, 7.0f}; /* A3 E4 A4 E5 */
    for (int i = 0; i < 4; i++) {
        SYNTH_TONE power = {};
        power.wave = SYNTH_SAW;
        power.start = 0.24f;
        power.length = 1.0f;
        power.freq = synth_note(chord[i]);
        power.voices = 5;
        power.spread = 22.0f;
        power.phase = 0.2f * i;
        power.filter = SYNTH_FILTER_LOWPASS;
        power.cutoff = 400.0f;
        power.cutoff_end = 5000.0f;
        power.sweep = 0.35f;
        power.resonance = 0.5f;
        power.drive = 1.5f;
        power.attack = 0.005f;
        power.hold = 0.1f;
        power.decay = 0.3f;
        power.release = 0.3f;
        power.gain = 0.3f;
        synth_add_tone(s, &power);
    }
    sounds_chime(s, 0.24f, synth_note(24.0f), 0.3f, 0.35f); /* A6 */
    sounds_bell(s, 0.24f, synth_note(-12.0f), 0.3f, 0.6f);  /* A3 */
    synth_reverb(s, 0.5f, 0.4f, 0.22f);
}

/* The weapon becomes a twin shot: two charged stabs, root and fifth. */
static void sounds_twin_shot(SYNTH_SOUND *s)
{
    sounds_stab(s, 0.0f, synth_note(-7.0f), 0.3f, 0.6f);  /* D4 */
    sounds_stab(s, 0.16f, synth_note(0.0f), 0.6f, 0.7f);  /* A4 */
    synth_reverb(s, 0.5f, 0.45f, 0.2f);
}

/* The weapon becomes a triple shot: three stabs climbing to the octave. */
static void sounds_triple_shot(SYNTH_SOUND *s)
{
    sounds_stab(s, 0.0f, synth_note(-7.0f), 0.25f, 0.55f); /* D4 */
    sounds_stab(s, 0.14f, synth_note(0.0f), 0.25f, 0.6f);  /* A4 */
    sounds_stab(s, 0.28f, synth_note(5.0f), 0.8f, 0.7f);   /* D5 */
    sounds_bell(s, 0.28f, synth_note(5.0f), 0.25f, 0.6f);
    synth_reverb(s, 0.6f, 0.45f, 0.24f);
}

/* A new level: a rising wind that breaks into a bell. */
static void sounds_level_up(SYNTH_SOUND *s)
{
    SYNTH_TONE wind = {};
    wind.wave = SYNTH_NOISE;
    wind.length = 0.62f;
    wind.filter = SYNTH_FILTER_BANDPASS;
    wind.cutoff = 250.0f;
    wind.cutoff_end = 4000.0f;
    wind.resonance = 0.8f;
    wind.attack = 0.45f;
    wind.release = 0.05f;
    wind.gain = 0.7f;
    wind.seed = 41;
    synth_add_tone(s, &wind);
    sounds_bell(s, 0.6f, synth_note(-2.0f), 0.5f, 0.8f); /* G4 */
    sounds_bell(s, 0.6f, synth_note(5.0f), 0.3f, 0.6f);  /* D5 */
    synth_reverb(s, 0.5f, 0.5f, 0.25f);
}

/* The dark orb is destroyed: a long, huge explosion with after-blasts and
 * the orb's falling death roar. */
static void sounds_orb_die(SYNTH_SOUND *s)
{
    SYNTH_TONE boom = {};
    boom.wave = SYNTH_SINE;
    boom.length = 2.5f;
    boom.freq = 90.0f;
    boom.freq_end = 25.0f;
    boom.glide = 0.8f;
    boom.attack = 0.003f;
    boom.decay = 0.6f;
    boom.gain = 0.7f;
    synth_add_tone(s, &boom);

    sounds_burst(s, 0.0f, 2.8f, 8000.0f, 100.0f, 0.5f, 0.75f, 51);
    /* After-blasts as the orb comes apart, each with its own thump. */
    static const float blast_time[] = {0.4f, 0.85f, 1.35f};
    static const float blast_gain[] = {0.7f, 0.55f, 0.4f};
    for (int i = 0; i < 3; i++) {
        sounds_burst(s, blast_time[i], 0.6f, 4000.0f, 200.0f, 0.09f, blast_gain[i], 52 + i);
        SYNTH_TONE thump = {};
        thump.wave = SYNTH_SINE;
        thump.start = blast_time[i];
        thump.length = 0.5f;
        thump.freq = 120.0f;
        thump.freq_end = 40.0f;
        thump.glide = 0.3f;
        thump.attack = 0.003f;
        thump.decay = 0.12f;
        thump.gain = blast_gain[i] * 0.8f;
        synth_add_tone(s, &thump);
    }

    /* The orb's shriek, falling under the blast. */
    SYNTH_TONE shriek = {};
    shriek.wave = SYNTH_SAW;
    shriek.length = 1.1f;
    shriek.freq = 1500.0f;
    shriek.freq_end = 380.0f;
    shriek.vibrato_rate = 9.0f;
    shriek.vibrato = 0.6f;
    shriek.voices = 3;
    shriek.spread = 40.0f;
    shriek.filter = SYNTH_FILTER_BANDPASS;
    shriek.cutoff = 2500.0f;
    shriek.cutoff_end = 800.0f;
    shriek.resonance = 0.5f;
    shriek.attack = 0.02f;
    shriek.decay = 0.35f;
    shriek.gain = 0.6f;
    synth_add_tone(s, &shriek);

    SYNTH_TONE rumble = {};
    rumble.wave = SYNTH_CRUNCH;
    rumble.length = 2.8f;
    rumble.freq = 400.0f;
    rumble.freq_end = 30.0f;
    rumble.filter = SYNTH_FILTER_LOWPASS;
    rumble.cutoff = 1200.0f;
    rumble.attack = 0.01f;
    rumble.decay = 0.9f;
    rumble.release = 0.5f;
    rumble.gain = 0.4f;
    rumble.seed = 55;
    synth_add_tone(s, &rumble);

    static const float formant[] = {700.0f, 1200.0f};
    static const float formant_end[] = {250.0f, 500.0f};
    for (int f = 0; f < 2; f++) {
        SYNTH_TONE roar = {};
        roar.wave = SYNTH_SAW;
        roar.start = 0.03f;
        roar.length = 2.5f;
        roar.freq = 180.0f;
        roar.freq_end = 40.0f;
        roar.glide = 2.2f;
        roar.vibrato_rate = 7.0f;
        roar.vibrato = 0.5f;
        roar.voices = 6;
        roar.spread = 60.0f;
        roar.filter = SYNTH_FILTER_BANDPASS;
        roar.cutoff = formant[f];
        roar.cutoff_end = formant_end[f];
        roar.resonance = 0.6f;
        roar.drive = 3.0f;
        roar.attack = 0.05f;
        roar.decay = 0.9f;
        roar.release = 0.5f;
        roar.gain = f == 0 ? 0.8f : 0.45f;
        synth_add_tone(s, &roar);
    }
    synth_drive(s, 1.0f);
    synth_reverb(s, 0.7f, 0.45f, 0.35f);
}

/* The ending flight reaches the top of the sky and is thrown back: a hard
 * impact, a tritone blast of refusal, and a long falling whistle. */
static void sounds_rejected(SYNTH_SOUND *s)
{
    SYNTH_TONE impact = {};
    impact.wave = SYNTH_SINE;
    impact.length = 1.2f;
    impact.freq = 75.0f;
    impact.freq_end = 35.0f;
    impact.glide = 0.5f;
    impact.attack = 0.002f;
    impact.decay = 0.4f;
    impact.gain = 0.6f;
    synth_add_tone(s, &impact);
    sounds_burst(s, 0.0f, 0.6f, 3000.0f, 200.0f, 0.12f, 0.7f, 61);

    static const float blast[] = {-31.0f, -19.0f, -13.0f}; /* D2 D3 G#3 */
    for (int i = 0; i < 3; i++) {
        SYNTH_TONE chord = {};
        chord.wave = SYNTH_SAW;
        chord.length = 1.8f;
        chord.freq = synth_note(blast[i]);
        chord.voices = 4;
        chord.spread = 30.0f;
        chord.phase = 0.3f * i;
        chord.filter = SYNTH_FILTER_LOWPASS;
        chord.cutoff = 3000.0f;
        chord.cutoff_end = 400.0f;
        chord.sweep = 1.5f;
        chord.resonance = 0.3f;
        chord.drive = 2.0f;
        chord.attack = 0.01f;
        chord.decay = 0.6f;
        chord.release = 0.4f;
        chord.gain = 0.4f;
        synth_add_tone(s, &chord);
    }

    SYNTH_TONE fall = {};
    fall.wave = SYNTH_TRIANGLE;
    fall.start = 0.15f;
    fall.length = 2.1f;
    fall.freq = 1400.0f;
    fall.freq_end = 90.0f;
    fall.glide = 1.9f;
    fall.vibrato_rate = 6.0f;
    fall.vibrato = 0.4f;
    fall.attack = 0.05f;
    fall.hold = 0.8f;
    fall.decay = 0.6f;
    fall.release = 0.4f;
    fall.gain = 0.5f;
    synth_add_tone(s, &fall);

    synth_drive(s, 1.0f);
    synth_reverb(s, 0.7f, 0.4f, 0.3f);
}

/* ---- making the files --------------------------------------------------- */

struct SOUNDS_RECIPE {
    const char *name;          /* file name without ".ogg" */
    float seconds;             /* room for the sound and its tail */
    float peak_db;             /* level of the loudest sample, dBFS */
    void (*make)(SYNTH_SOUND *);
};

/* Peaks: the frequent sounds (shots, hits, spirits) are kept lower so that
 * a busy field, where several hits and spirits land within a few ticks of
 * each other over the music (which plays at half level), stays under full
 * scale. They are heard through their bright attacks (the shot's spark,
 * the hit's crack) in the bands where the music leaves room, not through
 * loudness. The game plays the player's shot at half gain. */
static const SOUNDS_RECIPE sounds_recipe[] = {
    {"level_up", 2.9f, -1.5f, sounds_level_up},
    {"game_over", 4.6f, -1.5f, sounds_game_over},
    {"high_score", 3.0f, -1.5f, sounds_high_score},
    {"max_multiplier", 2.2f, -1.5f, sounds_max_multiplier},
    {"twin_shot", 1.4f, -1.5f, sounds_twin_shot},
    {"triple_shot", 1.7f, -1.5f, sounds_triple_shot},
    {"powerup", 0.4f, -7.0f, sounds_powerup},
    {"shoot", 0.07f, -5.0f, sounds_shoot},
    {"die", 1.8f, -1.5f, sounds_die},
    {"hit", 0.3f, -8.0f, sounds_hit},
    {"multiplier", 0.9f, -2.5f, sounds_multiplier},
    {"enemy_shoot", 0.35f, -3.0f, sounds_enemy_shoot},
    {"orb_die", 4.2f, -1.5f, sounds_orb_die},
    {"rejected", 3.8f, -1.5f, sounds_rejected},
};

/* After encoding no sample may come closer to full scale than this. */
static const float sounds_ceiling = 0.8913f; /* -1 dBFS */

static float sounds_db(float linear)
{
    return linear > 0.0f ? 20.0f * std::log10(linear) : -999.0f;
}

/* The review WAV: 16-bit mono PCM, every sound in turn with a pause. */
struct SOUNDS_PREVIEW {
    short *sample;
    size_t frames;
    size_t capacity;
};

static void sounds_preview_add(SOUNDS_PREVIEW *preview, const float *sample, size_t frames, size_t gap)
{
    size_t need = preview->frames + frames + gap;
    if (need > preview->capacity) {
        size_t capacity = preview->capacity ? preview->capacity : 1u << 18;
        while (capacity < need)
            capacity *= 2;
        short *grown = static_cast<short *>(std::realloc(preview->sample, capacity * sizeof(short)));
        if (!grown)
            return; /* review material only: a shorter preview will do */
        preview->sample = grown;
        preview->capacity = capacity;
    }
    for (size_t i = 0; i < frames; i++) {
        float v = sample[i];
        v = v > 1.0f ? 1.0f : v < -1.0f ? -1.0f : v;
        preview->sample[preview->frames++] = static_cast<short>(std::lround(v * 32767.0f));
    }
    for (size_t i = 0; i < gap; i++)
        preview->sample[preview->frames++] = 0;
}

static bool sounds_preview_write(const SOUNDS_PREVIEW *preview, const char *path)
{
    size_t data_size = preview->frames * 2;
    size_t size = 44 + data_size;
    unsigned char *file = static_cast<unsigned char *>(std::malloc(size));
    if (!file)
        return false;
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++)
            file[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    auto put16 = [&](size_t at, uint32_t v) {
        file[at] = static_cast<unsigned char>(v);
        file[at + 1] = static_cast<unsigned char>(v >> 8);
    };
    std::memcpy(file, "RIFF", 4);
    put32(4, static_cast<uint32_t>(size - 8));
    std::memcpy(file + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1); /* PCM */
    put16(22, 1); /* mono */
    put32(24, SYNTH_RATE);
    put32(28, SYNTH_RATE * 2);
    put16(32, 2);
    put16(34, 16);
    std::memcpy(file + 36, "data", 4);
    put32(40, static_cast<uint32_t>(data_size));
    for (size_t i = 0; i < preview->frames; i++)
        put16(44 + i * 2, static_cast<uint16_t>(preview->sample[i]));
    bool ok = asset_write_file(path, file, size);
    std::free(file);
    return ok;
}

/* Makes one sound, writes its file and adds it to the review material. */
static bool sounds_make_one(const SOUNDS_RECIPE *recipe, uint32_t serial, const char *data_dir,
                            SOUNDS_PREVIEW *preview, char *report, size_t report_size)
{
    SYNTH_SOUND *sound = synth_create_sound(recipe->seconds);
    if (!sound) {
        std::fprintf(stderr, "sounds: out of memory for %s\n", recipe->name);
        return false;
    }
    recipe->make(sound);
    synth_highpass(sound, 30.0f);
    /* How loud the sound still is at the end of its room: a tail cut off
     * while audible shows here in the review list. */
    float end_level = 0.0f;
    for (int i = sound->frames - SYNTH_RATE / 20; i < sound->frames; i++)
        if (i >= 0 && std::fabs(sound->sample[i]) > end_level)
            end_level = std::fabs(sound->sample[i]);
    end_level /= synth_peak(sound) > 0.0f ? synth_peak(sound) : 1.0f;
    synth_trim(sound, 0.001f, 0.03f);
    synth_fade(sound, 0.0f, 0.004f);

    char name[256];
    char path[4096];
    std::snprintf(name, sizeof name, "sounds/%s.ogg", recipe->name);
    if (!asset_join(path, sizeof path, data_dir, name)) {
        synth_destroy_sound(sound);
        return false;
    }

    /* Aim at the recipe's peak; if the encoded file overshoots the ceiling,
     * aim lower by the overshoot and encode again. */
    float target = std::pow(10.0f, recipe->peak_db / 20.0f);
    VORBIS_BYTES *bytes = nullptr;
    VORBIS_SOUND *decoded = nullptr;
    for (int attempt = 0; attempt < 4; attempt++) {
        synth_normalize(sound, target);
        vorbis_destroy_bytes(bytes);
        vorbis_destroy_sound(decoded);
        bytes = vorbis_encode(sound->sample, static_cast<size_t>(sound->frames), 1, SYNTH_RATE,
                              VORBIS_EFFECT_QUALITY, serial);
        decoded = bytes ? vorbis_decode(bytes->byte, bytes->size) : nullptr;
        if (!decoded)
            break;
        float peak = vorbis_peak(decoded);
        if (peak <= sounds_ceiling)
            break;
        target *= sounds_ceiling / peak * 0.98f;
    }
    bool ok = decoded && vorbis_peak(decoded) <= sounds_ceiling;
    if (!ok)
        std::fprintf(stderr, "sounds: %s cannot be encoded below -1 dBFS\n", recipe->name);
    else
        ok = asset_write_file(path, bytes->byte, bytes->size);

    if (ok) {
        sounds_preview_add(preview, decoded->sample, decoded->frames, SYNTH_RATE / 2);
        std::snprintf(report, report_size, "%-16s %6.3f s  peak %6.2f dBFS  %6zu bytes  end of room %6.1f dB\n",
                      recipe->name, static_cast<double>(decoded->frames) / SYNTH_RATE,
                      static_cast<double>(sounds_db(vorbis_peak(decoded))), bytes->size,
                      static_cast<double>(sounds_db(end_level)));
    }
    vorbis_destroy_bytes(bytes);
    vorbis_destroy_sound(decoded);
    synth_destroy_sound(sound);
    return ok;
}

bool sounds_make(const char *data_dir, const char *review_dir)
{
    SOUNDS_PREVIEW preview = {nullptr, 0, 0};
    char report[4096] = "";
    size_t used = 0;
    bool ok = true;
    const size_t count = sizeof sounds_recipe / sizeof sounds_recipe[0];
    for (size_t i = 0; i < count && ok; i++) {
        char line[160] = "";
        /* One fixed serial per file: "NS" and the file's place in the list. */
        uint32_t serial = 0x4e530000u + static_cast<uint32_t>(i);
        ok = sounds_make_one(&sounds_recipe[i], serial, data_dir, &preview, line, sizeof line);
        int n = std::snprintf(report + used, sizeof report - used, "%s", line);
        if (n > 0 && static_cast<size_t>(n) < sizeof report - used)
            used += static_cast<size_t>(n);
    }

    if (ok) {
        char path[4096];
        if (asset_join(path, sizeof path, review_dir, "sounds_preview.wav"))
            sounds_preview_write(&preview, path);
        if (asset_join(path, sizeof path, review_dir, "sounds.txt"))
            asset_write_file(path, report, used);
    }
    std::free(preview.sample);
    return ok;
}
