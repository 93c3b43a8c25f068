/*
 * synth.h: a small synthesiser for the game's sound effects.
 *
 * A sound is a mono float buffer at 44100 Hz. Tones are added into it one
 * after another: each tone is an oscillator (or seeded noise) whose pitch
 * glides exponentially, optionally thickened by detuned copies, saturated,
 * shaped by a resonant filter whose cutoff glides too, and given an envelope.
 * Effects then work on the whole buffer (echo, reverb, drive, levels).
 * Everything is deterministic: noise comes from the tool's seeded generator.
 */
#ifndef NARGOL_ASSETS_SYNTH_H
#define NARGOL_ASSETS_SYNTH_H

#include <cstdint>

#define SYNTH_RATE 44100

/* A mono sound being made. */
struct SYNTH_SOUND {
    int frames;    /* > 0 */
    float *sample; /* owned, `frames` floats, nominally -1..1 */
};

/* Silence of the given length (rounded to frames), or null when the length
 * is not positive, above a minute, or memory runs out. */
SYNTH_SOUND *synth_create_sound(float seconds);
void synth_destroy_sound(SYNTH_SOUND *sound); /* accepts null */

enum SYNTH_WAVE {
    SYNTH_SINE,
    SYNTH_TRIANGLE,
    SYNTH_SAW,      /* band-limited */
    SYNTH_SQUARE,   /* band-limited, duty 50 % */
    SYNTH_NOISE,    /* white noise; the pitch is ignored */
    SYNTH_CRUNCH,   /* noise held for one period of the pitch: gritty, pitched noise */
};

enum SYNTH_FILTER {
    SYNTH_FILTER_NONE,
    SYNTH_FILTER_LOWPASS,
    SYNTH_FILTER_BANDPASS,
    SYNTH_FILTER_HIGHPASS,
};

/* One tone. Zero fields mean "off" or the plain default, so a designated
 * initialiser names only what a tone uses. Times are in seconds from the
 * tone's own start, frequencies in Hz. */
struct SYNTH_TONE {
    SYNTH_WAVE wave;
    float start;        /* where the tone begins in the sound */
    float length;       /* > 0; the tone is cut (with a short fade) after this */
    float freq;         /* pitch at the start */
    float freq_end;     /* pitch reached after `glide` seconds; 0: stays at `freq` */
    float glide;        /* seconds of the exponential pitch glide; 0: the whole length */
    float vibrato_rate; /* Hz of a sine pitch wobble */
    float vibrato;      /* depth of the wobble in semitones */
    int voices;         /* copies spread in pitch, 0 or 1: one */
    float spread;       /* cents between the outermost copies */
    float phase;        /* starting phase, 0..1 of a cycle */
    SYNTH_FILTER filter;
    float cutoff;       /* filter frequency at the start */
    float cutoff_end;   /* filter frequency after `sweep` seconds; 0: stays */
    float sweep;        /* seconds of the cutoff glide; 0: the whole length */
    float resonance;    /* 0 (none) .. 0.95 (ringing) */
    float drive;        /* saturation: 0 clean, 1 warm, 4+ gritty */
    float attack;       /* seconds of the rise from silence; at least 1 ms is used */
    float hold;         /* seconds at full level after the attack */
    float decay;        /* time constant of the exponential fall after the hold; 0: no fall */
    float release;      /* seconds of the fade at the end; 0: a fifth of the length, 4..80 ms */
    float gain;         /* peak amplitude of the tone */
    uint64_t seed;      /* noise seed of SYNTH_NOISE and SYNTH_CRUNCH */
};

/* Adds the tone into the sound; the part past the sound's end is dropped. */
void synth_add_tone(SYNTH_SOUND *sound, const SYNTH_TONE *tone);

/* Echo: each repeat `delay` seconds later and `feedback` times as loud,
 * darkened a little each time; mixed in at `mix`. */
void synth_echo(SYNTH_SOUND *sound, float delay, float feedback, float mix);
/* A mono room (parallel damped combs into allpasses). `size` 0..1 sets the
 * tail length, `damping` 0..1 darkens it, `mix` is the wet level. */
void synth_reverb(SYNTH_SOUND *sound, float size, float damping, float mix);
/* Soft saturation of the whole sound (tanh with makeup to keep the level). */
void synth_drive(SYNTH_SOUND *sound, float amount);
/* Removes DC and rumble below `cutoff` Hz (one-pole high-pass, run twice). */
void synth_highpass(SYNTH_SOUND *sound, float cutoff);
/* Linear fades at both ends (seconds), so nothing starts or stops with a click. */
void synth_fade(SYNTH_SOUND *sound, float fade_in, float fade_out);
/* Scales the sound so that its largest sample is `peak` (linear); a silent
 * sound is left alone. */
void synth_normalize(SYNTH_SOUND *sound, float peak);
/* Largest absolute sample. */
float synth_peak(const SYNTH_SOUND *sound);
/* Drops the quiet end: a sound that goes on after its last sample above
 * `threshold` times its peak is shortened to that sample plus a fade of
 * `fade` seconds. */
void synth_trim(SYNTH_SOUND *sound, float threshold, float fade);

/* Frequency of a note: semitones from A4 (440 Hz). */
float synth_note(float semitones_from_a4);

#endif
