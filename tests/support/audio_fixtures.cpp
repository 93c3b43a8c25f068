/*
 * audio_fixtures.cpp -- sound fixtures for the music and sound tests.
 *
 * The XM writer follows the published Extended Module layout: a 60-byte
 * preamble, the song header (its size counted from its own size field),
 * the packed patterns, then the instruments with their sample headers and
 * delta-coded sample data. Everything is little-endian.
 */
#include "audio_fixtures.h"
#include "kaf_test.h"

#include <allegro5/allegro_acodec.h>

#include <cstring>
#include <spawn.h>
#include <sys/wait.h>

extern char **environ;

static void xm_put_text(std::vector<uint8_t> &out, const char *text, size_t size)
{
    size_t len = strlen(text);
    for (size_t i = 0; i < size; i++)
        out.push_back(i < len ? static_cast<uint8_t>(text[i]) : 0);
}

static void xm_put_zeros(std::vector<uint8_t> &out, size_t count)
{
    out.insert(out.end(), count, 0);
}

std::vector<uint8_t> kaf_test_xm_bytes(int rows, int speed, int bpm)
{
    const int channels = 2;
    std::vector<uint8_t> out;

    /* Preamble. */
    xm_put_text(out, "Extended Module: ", 17);
    xm_put_text(out, "fixture", 20);
    out.push_back(0x1a);
    xm_put_text(out, "fixture writer", 20);
    kaf_test_put16(out, 0x0104);

    /* Song header: 276 bytes counted from the size field. */
    kaf_test_put32(out, 276);
    kaf_test_put16(out, 1);        /* song length in orders */
    kaf_test_put16(out, 0);        /* restart position */
    kaf_test_put16(out, channels);
    kaf_test_put16(out, 1);        /* patterns */
    kaf_test_put16(out, 1);        /* instruments */
    kaf_test_put16(out, 1);        /* linear frequency table */
    kaf_test_put16(out, static_cast<int16_t>(speed));
    kaf_test_put16(out, static_cast<int16_t>(bpm));
    xm_put_zeros(out, 256);        /* order table: pattern 0 once */

    /* Pattern 0, packed: row 0 plays note C-4 with instrument 1 on the
     * first channel; every other cell is empty (a lone 0x80). */
    std::vector<uint8_t> cells;
    cells.push_back(0x80 | 0x01 | 0x02);
    cells.push_back(49);
    cells.push_back(1);
    for (int c = 1; c < channels; c++)
        cells.push_back(0x80);
    for (int r = 1; r < rows; r++)
        for (int c = 0; c < channels; c++)
            cells.push_back(0x80);
    kaf_test_put32(out, 9);        /* pattern header size */
    out.push_back(0);              /* packing type */
    kaf_test_put16(out, static_cast<int16_t>(rows));
    kaf_test_put16(out, static_cast<int16_t>(cells.size()));
    out.insert(out.end(), cells.begin(), cells.end());

    /* Instrument 1 with one sample. */
    kaf_test_put32(out, 263);      /* instrument header size */
    xm_put_text(out, "square", 22);
    out.push_back(0);              /* type */
    kaf_test_put16(out, 1);        /* samples */
    kaf_test_put32(out, 40);       /* sample header size */
    xm_put_zeros(out, 96);         /* every note uses sample 0 */
    xm_put_zeros(out, 48 + 48);    /* volume and panning envelopes */
    xm_put_zeros(out, 8);          /* envelope point counts, sustain and loop points */
    out.push_back(0);              /* volume envelope off */
    out.push_back(0);              /* panning envelope off */
    xm_put_zeros(out, 4);          /* vibrato */
    kaf_test_put16(out, 0);        /* fade-out */
    xm_put_zeros(out, 22);         /* reserved: the header is 263 bytes */

    const int sample_length = 64;
    kaf_test_put32(out, sample_length);
    kaf_test_put32(out, 0);              /* loop start */
    kaf_test_put32(out, sample_length);  /* loop length */
    out.push_back(64);                   /* volume */
    out.push_back(0);                    /* finetune */
    out.push_back(1);                    /* forward loop, 8-bit */
    out.push_back(128);                  /* panning */
    out.push_back(0);                    /* relative note */
    out.push_back(0);                    /* reserved */
    xm_put_text(out, "square", 22);

    /* Square wave, stored as differences from the previous byte. */
    int8_t previous = 0;
    for (int i = 0; i < sample_length; i++) {
        int8_t value = i < sample_length / 2 ? 48 : -48;
        out.push_back(static_cast<uint8_t>(static_cast<int8_t>(value - previous)));
        previous = value;
    }
    return out;
}

bool kaf_test_write_xm(const std::string &path, int rows, int speed, int bpm)
{
    return kaf_test_write_file(path, kaf_test_xm_bytes(rows, speed, bpm));
}

bool kaf_test_write_ogg(const std::string &path, double seconds)
{
    /* Make sure the directory exists by writing an empty file first. */
    if (!kaf_test_write_text(path, ""))
        return false;
    std::string length = std::to_string(seconds);
    std::string out = path;
    const char *argv[] = {"sox", "-q", "-n", "-r", "22050", "-c", "1", "-t", "ogg",
                          out.c_str(), "synth", length.c_str(), "sine", "440", nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "sox", nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && kaf_test_read_file(path).size() > 0;
}

ALLEGRO_SAMPLE *kaf_test_make_sample(unsigned frames)
{
    void *buffer = al_calloc(frames, sizeof(int16_t));
    if (!buffer)
        return nullptr;
    ALLEGRO_SAMPLE *sample = al_create_sample(buffer, frames, 22050, ALLEGRO_AUDIO_DEPTH_INT16,
                                              ALLEGRO_CHANNEL_CONF_1, true);
    if (!sample)
        al_free(buffer);
    return sample;
}

bool kaf_test_wait_music_state(int state, double seconds)
{
    double end = al_get_time() + seconds;
    while (kaf_get_music_state() != state) {
        if (al_get_time() > end)
            return false;
        al_rest(0.005);
    }
    return true;
}
