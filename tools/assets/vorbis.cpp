/*
 * vorbis.cpp: Ogg Vorbis writing and reading for the asset tool.
 *
 * Encoding follows libvorbisenc's usual path (three header packets flushed
 * on pages of their own, then audio blocks through the bitrate manager) with
 * a serial number chosen by the caller and no comment tags besides the
 * library's vendor string, so a file depends only on its samples. Decoding
 * uses libvorbis' synthesis calls on a buffer in memory.
 */
#include "tools/assets/vorbis.h"

#include "tools/assets/assets.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

/* A growing byte buffer; `failed` sticks once memory ran out. */
struct VORBIS_OUTPUT {
    // Grown with realloc and owned here until vorbis_encode hands it to its result or frees it.
    unsigned char *byte;
    size_t size;
    size_t capacity;
    bool failed;
};

static void vorbis_output_append(VORBIS_OUTPUT *out, const unsigned char *data, long size)
{
    // After a failure each further append does nothing, so the encoding loops need no checks and
    // vorbis_encode tests the flag once at the end.
    if (out->failed || size <= 0)
        return;
    size_t need = out->size + static_cast<size_t>(size);
    if (need > out->capacity) {
        // Doubling keeps the number of reallocations low: a need of 40000 bytes goes from 16384
        // through 32768 to 65536.
        size_t capacity = out->capacity ? out->capacity : 16384;
        while (capacity < need)
            capacity *= 2;
        unsigned char *grown = static_cast<unsigned char *>(std::realloc(out->byte, capacity));
        // A failed realloc leaves the old block allocated, and `out->byte` still points to it, so
        // it can be freed later.
        if (!grown) {
            out->failed = true;
            return;
        }
        out->byte = grown;
        out->capacity = capacity;
    }
    std::memcpy(out->byte + out->size, data, static_cast<size_t>(size));
    out->size = need;
}

static void vorbis_output_page(VORBIS_OUTPUT *out, const ogg_page *page)
{
    // Header and body are separate pieces of memory owned by libogg, valid only until the stream
    // is used again, so both are copied at once and in file order.
    vorbis_output_append(out, page->header, page->header_len);
    vorbis_output_append(out, page->body, page->body_len);
}

/* Moves every finished block through analysis and the bitrate manager onto
 * pages. */
static void vorbis_drain(vorbis_dsp_state *dsp, vorbis_block *block, ogg_stream_state *stream,
                         VORBIS_OUTPUT *out)
{
    ogg_packet packet;
    ogg_page page;
    // Stops when the encoder needs more input, so this has to run after each vorbis_analysis_wrote
    // call, including the one that ends the stream.
    while (vorbis_analysis_blockout(dsp, block) == 1) {
        // No packet is taken here because the bitrate manager hands the packets out in the inner
        // loop.
        vorbis_analysis(block, nullptr);
        vorbis_bitrate_addblock(block);
        while (vorbis_bitrate_flushpacket(dsp, &packet)) {
            ogg_stream_packetin(stream, &packet);
            // Yields pages only once enough data has gathered; the remainder waits in the stream
            // for a later call or for the final flush in vorbis_encode.
            while (ogg_stream_pageout(stream, &page))
                vorbis_output_page(out, &page);
        }
    }
}

VORBIS_BYTES *vorbis_encode(const float *sample, size_t frames, int channels, int rate, float quality,
                            uint32_t serial)
{
    // Checked before anything is set up, so this return has nothing to release. The negated range
    // test also rejects a NaN quality.
    if (!sample || frames == 0 || (channels != 1 && channels != 2) || rate < 8000 || rate > 192000 ||
        !(quality >= -0.1f && quality <= 1.0f)) {
        std::fprintf(stderr, "vorbis: bad arguments for encoding\n");
        return nullptr;
    }

    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, channels, rate, quality) != 0) {
        std::fprintf(stderr, "vorbis: the encoder refuses %d channels at %d Hz\n", channels, rate);
        vorbis_info_clear(&info);
        return nullptr;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    // Each state builds on the one before: the analysis state keeps using `info`, and the block
    // belongs to the analysis state. All of them must outlive the encoding loop.
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    /* Ogg keeps the serial as a 32-bit field; libogg takes it as an int. */
    ogg_stream_init(&stream, static_cast<int>(serial));

    VORBIS_OUTPUT out = {nullptr, 0, 0, false};
    ogg_packet header, header_comment, header_code;
    // Produces the identification, comment and codebook packets. A decoder needs them in this
    // order before any audio, which is also the order they enter the stream.
    vorbis_analysis_headerout(&dsp, &comment, &header, &header_comment, &header_code);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &header_comment);
    ogg_stream_packetin(&stream, &header_code);
    ogg_page page;
    /* Audio starts on a fresh page, as decoders expect. */
    while (ogg_stream_flush(&stream, &page))
        vorbis_output_page(&out, &page);

    const size_t chunk = 4096;
    for (size_t done = 0; done < frames; done += chunk) {
        // Feeding in pieces bounds the encoder's buffer: 10000 frames go in as 4096, 4096 and
        // 1808.
        size_t n = frames - done < chunk ? frames - done : chunk;
        float **buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n));
        for (size_t i = 0; i < n; i++)
            for (int c = 0; c < channels; c++)
                buffer[c][i] = sample[(done + i) * channels + c];
        vorbis_analysis_wrote(&dsp, static_cast<int>(n));
        vorbis_drain(&dsp, &block, &stream, &out);
    }
    // A count of 0 tells libvorbis that no more input follows, so it can finish the last blocks
    // and mark the final packet. The drain after it collects them, and the flush writes out the
    // last, partly filled page.
    vorbis_analysis_wrote(&dsp, 0); /* end of stream */
    vorbis_drain(&dsp, &block, &stream, &out);
    while (ogg_stream_flush(&stream, &page))
        vorbis_output_page(&out, &page);

    // Torn down in reverse order of dependence, with `info` last because the analysis state refers
    // to it.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);

    VORBIS_BYTES *bytes = out.failed ? nullptr : static_cast<VORBIS_BYTES *>(std::calloc(1, sizeof(VORBIS_BYTES)));
    if (!bytes) {
        std::free(out.byte);
        std::fprintf(stderr, "vorbis: out of memory\n");
        return nullptr;
    }
    // The buffer changes owner without a copy; vorbis_destroy_bytes frees it from here on.
    bytes->byte = out.byte;
    bytes->size = out.size;
    return bytes;
}

void vorbis_destroy_bytes(VORBIS_BYTES *bytes)
{
    if (!bytes)
        return;
    std::free(bytes->byte);
    std::free(bytes);
}

bool vorbis_write_file(const char *path, const float *sample, size_t frames, int channels, int rate,
                       float quality, uint32_t serial)
{
    VORBIS_BYTES *bytes = vorbis_encode(sample, frames, channels, rate, quality, serial);
    if (!bytes) {
        std::fprintf(stderr, "vorbis: cannot encode %s\n", path);
        return false;
    }
    // The result is kept in a variable so that the bytes are freed whether or not the write
    // succeeds.
    bool ok = asset_write_file(path, bytes->byte, bytes->size);
    vorbis_destroy_bytes(bytes);
    return ok;
}

/* Decoded samples grow here; the limit keeps a damaged granule count or an
 * endless stream from asking for absurd memory. */
static bool vorbis_sound_append(VORBIS_SOUND *sound, size_t *capacity, float **pcm, int n)
{
    const size_t limit = static_cast<size_t>(1) << 26; /* frames: about 25 minutes at 44.1 kHz */
    if (n <= 0)
        return true;
    // Tested before any growth. Capacity starts at 65536 and doubles, so it stays a power of two
    // no larger than the limit, which in stereo means at most 512 MiB.
    if (sound->frames + static_cast<size_t>(n) > limit)
        return false;
    size_t need = sound->frames + static_cast<size_t>(n);
    if (need > *capacity) {
        size_t grown_capacity = *capacity ? *capacity : 65536;
        while (grown_capacity < need)
            grown_capacity *= 2;
        float *grown = static_cast<float *>(
            std::realloc(sound->sample, grown_capacity * static_cast<size_t>(sound->channels) * sizeof(float)));
        // The samples decoded so far stay in `sound->sample`, and vorbis_decode releases them when
        // it sees the failure.
        if (!grown)
            return false;
        sound->sample = grown;
        *capacity = grown_capacity;
    }
    for (int i = 0; i < n; i++)
        for (int c = 0; c < sound->channels; c++)
            sound->sample[(sound->frames + i) * sound->channels + c] = pcm[c][i];
    sound->frames = need;
    return true;
}

// Pages are pulled from the sync layer, their packets go first to the three headers and then to
// synthesis, and the samples are appended to the sound. The caller owns the result and frees it
// with vorbis_destroy_sound; input that cannot be decoded gives null.
VORBIS_SOUND *vorbis_decode(const unsigned char *byte, size_t size)
{
    if (!byte || size == 0 || size > (static_cast<size_t>(1) << 30))
        return nullptr;
    VORBIS_SOUND *sound = static_cast<VORBIS_SOUND *>(std::calloc(1, sizeof(VORBIS_SOUND)));
    if (!sound)
        return nullptr;

    ogg_sync_state sync;
    ogg_sync_init(&sync);
    ogg_stream_state stream;
    // This flag and `synthesis_open` record which library states exist, so the shared cleanup at
    // the end clears only what was initialised.
    bool stream_open = false;
    vorbis_info info;
    vorbis_comment comment;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    bool synthesis_open = false;
    int headers = 0;
    bool failed = false;
    bool ended = false;
    size_t capacity = 0;

    size_t fed = 0;
    while (!failed && !ended) {
        ogg_page page;
        int got = ogg_sync_pageout(&sync, &page);
        if (got < 0)
            continue; /* skipped damaged bytes; look for the next page */
        if (got == 0) {
            // Running out of input is not a failure: a stream cut short before its end mark still
            // returns what was decoded.
            if (fed == size)
                break;
            size_t n = size - fed < 4096 ? size - fed : 4096;
            char *buffer = ogg_sync_buffer(&sync, static_cast<long>(n));
            if (!buffer) {
                failed = true;
                break;
            }
            std::memcpy(buffer, byte + fed, n);
            ogg_sync_wrote(&sync, static_cast<long>(n));
            fed += n;
            continue;
        }
        if (!stream_open) {
            // Pages are skipped until one begins a logical stream. That stream's serial is then
            // adopted, and ogg_stream_pagein refuses pages with any other.
            if (!ogg_page_bos(&page))
                continue;
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            stream_open = true;
        }
        if (ogg_stream_pagein(&stream, &page) != 0)
            continue; /* another logical stream */
        ogg_packet packet;
        int out;
        while (!failed && (out = ogg_stream_packetout(&stream, &packet)) != 0) {
            if (out < 0)
                continue; /* a gap in the data */
            if (headers < 3) {
                if (vorbis_synthesis_headerin(&info, &comment, &packet) != 0) {
                    failed = true;
                    break;
                }
                headers++;
                if (headers == 3) {
                    // Synthesis can be set up only after all three headers, since the last one
                    // carries the codebooks.
                    if (info.channels < 1 || info.channels > 2 || vorbis_synthesis_init(&dsp, &info) != 0) {
                        failed = true;
                        break;
                    }
                    vorbis_block_init(&dsp, &block);
                    synthesis_open = true;
                    sound->channels = info.channels;
                    sound->rate = static_cast<int>(info.rate);
                }
                continue;
            }
            // A packet that does not decode as audio is left out, and decoding goes on with the
            // next one.
            if (vorbis_synthesis(&block, &packet) == 0)
                vorbis_synthesis_blockin(&dsp, &block);
            float **pcm;
            int n;
            while ((n = vorbis_synthesis_pcmout(&dsp, &pcm)) > 0) {
                if (!vorbis_sound_append(sound, &capacity, pcm, n)) {
                    failed = true;
                    break;
                }
                // Tells libvorbis the samples were taken; without it the next
                // vorbis_synthesis_pcmout would offer the same ones again.
                vorbis_synthesis_read(&dsp, n);
            }
        }
        // Looked at only after the page's packets are decoded, so the audio on the last page is
        // kept.
        if (ogg_page_eos(&page))
            ended = true;
    }

    if (synthesis_open) {
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&dsp);
    }
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    if (stream_open)
        ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);

    // A stream with valid headers but no audio counts as a failure, so a returned sound has at
    // least one frame.
    if (failed || !synthesis_open || sound->frames == 0) {
        vorbis_destroy_sound(sound);
        return nullptr;
    }
    return sound;
}

void vorbis_destroy_sound(VORBIS_SOUND *sound)
{
    if (!sound)
        return;
    std::free(sound->sample);
    std::free(sound);
}

float vorbis_peak(const VORBIS_SOUND *sound)
{
    float peak = 0.0f;
    if (!sound || !sound->sample)
        return peak;
    // Covers the samples of both channels together, so a stereo sound gets one common peak.
    size_t n = sound->frames * static_cast<size_t>(sound->channels);
    for (size_t i = 0; i < n; i++) {
        float a = std::fabs(sound->sample[i]);
        if (a > peak)
            peak = a;
    }
    return peak;
}
