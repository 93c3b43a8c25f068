/*
 * vorbis.h: Ogg Vorbis files for the asset tool.
 *
 * The writer turns float samples (mono or interleaved stereo, -1..1) into
 * an Ogg Vorbis file through libvorbisenc. Every Ogg stream carries a serial
 * number that encoders usually pick at random; here the caller gives it, so
 * the same samples always give the same bytes. The reader decodes such a
 * file back to floats, which the tool uses to measure the peak level that
 * the lossy encoding really produced.
 */
#ifndef NARGOL_ASSETS_VORBIS_H
#define NARGOL_ASSETS_VORBIS_H

#include <cstddef>
#include <cstdint>

/* Quality for sound effects: libvorbisenc's scale runs from -0.1 to 1.0;
 * 0.5 (about 110 kbit/s for mono) keeps noise bursts and bright transients
 * free of audible artefacts while the files stay small. */
#define VORBIS_EFFECT_QUALITY 0.5f

/* An encoded or decoded block of memory. */
struct VORBIS_BYTES {
    unsigned char *byte; /* owned, `size` bytes */
    size_t size;
};

/* Decoded sound: interleaved float samples. */
struct VORBIS_SOUND {
    float *sample; /* owned, frames * channels floats */
    size_t frames;
    int channels;  /* 1 or 2 */
    int rate;      /* samples a second per channel */
};

/* Encodes `frames` frames of `channels` (1 or 2) interleaved samples at
 * `rate` Hz with the given quality (-0.1..1.0) into one logical stream with
 * serial number `serial`. Null on bad arguments or when libvorbisenc
 * refuses, after printing the reason. */
VORBIS_BYTES *vorbis_encode(const float *sample, size_t frames, int channels, int rate, float quality,
                            uint32_t serial);
void vorbis_destroy_bytes(VORBIS_BYTES *bytes); /* accepts null */

/* Encodes as vorbis_encode does and writes the file at `path` (creating
 * missing folders). False after printing the reason. */
bool vorbis_write_file(const char *path, const float *sample, size_t frames, int channels, int rate,
                       float quality, uint32_t serial);

/* Decodes the first logical stream of an Ogg Vorbis file held in memory.
 * Null when the data is not a complete Vorbis stream (damaged pages and
 * packets are refused, never read past the end). */
VORBIS_SOUND *vorbis_decode(const unsigned char *byte, size_t size);
void vorbis_destroy_sound(VORBIS_SOUND *sound); /* accepts null */

/* Largest absolute sample value. */
float vorbis_peak(const VORBIS_SOUND *sound);

#endif
