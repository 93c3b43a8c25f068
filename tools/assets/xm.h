/*
 * xm.h: an in-memory extended module (FastTracker II "XM", version 1.04)
 * and its writer.
 *
 * The music maker fills an XM_MODULE (patterns of cells, an order list,
 * instruments holding synthesised samples) and xm_encode turns it into the
 * bytes of an .xm file: the header, the patterns with packed cells, and
 * each instrument with its volume envelope, auto-vibrato and delta-encoded
 * 8- or 16-bit samples. The module always uses the linear frequency table.
 * It depends on nothing but the standard library.
 */
#ifndef NARGOL_XM_H
#define NARGOL_XM_H

#include <cstdint>
#include <vector>

enum {
    XM_MAX_CHANNELS = 32,
    XM_MAX_ORDERS = 256,
    XM_MAX_PATTERNS = 256,
    XM_MAX_ROWS = 256,
    XM_MAX_INSTRUMENTS = 128,
    XM_MAX_SAMPLES = 16,         /* per instrument */
    XM_MAX_ENVELOPE_POINTS = 12,
    XM_NOTE_OFF = 97             /* the "key off" note */
};

/* One cell of a pattern. Zero in a field means "nothing there". */
struct XM_CELL {
    uint8_t note;        /* 0 none, 1 (C-0) to 96 (B-7), XM_NOTE_OFF */
    uint8_t instrument;  /* 0 none, else 1-based instrument number */
    uint8_t volume;      /* volume column: 0 none, 0x10 + 0..64 sets the volume */
    uint8_t effect;      /* effect command (with param 0 and effect 0: none) */
    uint8_t param;
};

struct XM_PATTERN {
    int rows;                   /* 1 to XM_MAX_ROWS */
    std::vector<XM_CELL> cell;  /* rows * channels, row-major */
};

enum {
    XM_LOOP_NONE = 0,
    XM_LOOP_FORWARD = 1,
    XM_LOOP_PINGPONG = 2
};

struct XM_SAMPLE {
    char name[23];               /* at most 22 characters */
    int bits;                    /* 8 or 16: how the data is stored in the file */
    std::vector<int16_t> data;   /* full-range 16-bit values; 8-bit storage keeps the top byte */
    int loop_type;               /* XM_LOOP_* */
    int loop_start;              /* in sample frames, within data */
    int loop_length;             /* in frames, > 0 when looping; start + length <= size */
    int volume;                  /* default volume 0..64 */
    int finetune;                /* -128..127, 1/128 of a semitone */
    int relative_note;           /* -96..95 semitones; C-4 plays at 8363 Hz * 2^((rel + fine/128)/12) */
    int panning;                 /* 0 (left) .. 255 (right), 128 centre */
};

struct XM_ENVELOPE_POINT {
    int tick;   /* ticks from the note's start, rising from point to point, < 65536 */
    int value;  /* 0..64 */
};

struct XM_INSTRUMENT {
    char name[23];                         /* at most 22 characters */
    std::vector<XM_SAMPLE> sample;         /* 0 to XM_MAX_SAMPLES */
    uint8_t sample_for_note[96];           /* sample index (0-based) for each note C-0..B-7 */
    int volume_points;                     /* 0 (no envelope) or 2..XM_MAX_ENVELOPE_POINTS */
    XM_ENVELOPE_POINT volume_envelope[XM_MAX_ENVELOPE_POINTS];
    int volume_sustain;                    /* point held while the key is down, or -1 */
    int vibrato_type;                      /* 0 sine, 1 square, 2 ramp down, 3 ramp up */
    int vibrato_sweep;                     /* 0..255 ticks to reach full depth */
    int vibrato_depth;                     /* 0..15 */
    int vibrato_rate;                      /* 0..63 */
    int fadeout;                           /* 0..4095: after key off the note fades, faster the larger */
};

struct XM_MODULE {
    char name[21];                         /* at most 20 characters */
    int channels;                          /* 1..XM_MAX_CHANNELS */
    int speed;                             /* ticks a row, 1..31 */
    int bpm;                               /* 32..255; a tick lasts 2.5 / bpm seconds */
    int restart;                           /* order played after the last one, < order count */
    std::vector<int> order;                /* pattern numbers, 1..XM_MAX_ORDERS entries */
    std::vector<XM_PATTERN> pattern;       /* 1..XM_MAX_PATTERNS */
    std::vector<XM_INSTRUMENT> instrument; /* 0..XM_MAX_INSTRUMENTS */
};

/* An instrument with no samples, no envelope and every note mapped to the
 * first sample; `name` is cut to 22 characters. */
void xm_init_instrument(XM_INSTRUMENT *instrument, const char *name);
/* A silent 16-bit sample, centred, full volume, no loop, tuned so that C-4
 * plays it at 8363 Hz. */
void xm_init_sample(XM_SAMPLE *sample, const char *name);

/* Chooses relative note and finetune so that C-4 plays the sample at
 * `rate` frames a second (as near as the tuning steps allow), and returns
 * the rate that results. */
double xm_tune_sample(XM_SAMPLE *sample, double rate);

/* A blank pattern (every cell empty) of `rows` rows for `channels`. */
void xm_init_pattern(XM_PATTERN *pattern, int rows, int channels);
/* The cell at (row, channel), or null outside the pattern. */
XM_CELL *xm_cell(XM_PATTERN *pattern, int channels, int row, int channel);

/* Seconds from the start to the end of the order list, for a module that
 * changes neither speed nor tempo in its patterns. */
double xm_length_seconds(const XM_MODULE *module);

/* The file's bytes in `out`. False (after printing why) when a count, a
 * range or a loop is outside what the format can hold. */
bool xm_encode(const XM_MODULE *module, std::vector<uint8_t> *out);

#endif
