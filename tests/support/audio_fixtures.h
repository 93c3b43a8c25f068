/*
 * audio_fixtures.h -- sound fixtures for the music and sound tests: a tiny
 * tracker module written byte by byte, a short Ogg Vorbis file made with
 * sox, a sample built in memory, and a stop-watch style wait for the music
 * loader.
 */
#pragma once

#include "kaf/kaf.h"

#include <cstdint>
#include <string>
#include <vector>

/* An XM module: one pattern of `rows` rows on two channels, one looped
 * square-wave instrument, one note on the first row. It lasts
 * rows * speed * 2.5 / bpm seconds and then loops through its order list. */
std::vector<uint8_t> kaf_test_xm_bytes(int rows = 16, int speed = 6, int bpm = 125);
bool kaf_test_write_xm(const std::string &path, int rows = 16, int speed = 6, int bpm = 125);

/* A mono 22050 Hz Ogg Vorbis file of a sine tone, `seconds` long, written
 * by running sox. False when sox is missing or fails. */
bool kaf_test_write_ogg(const std::string &path, double seconds);

/* A silent 16-bit mono sample of `frames` frames at 22050 Hz, made in
 * memory (no file, no codec). Free with al_destroy_sample. */
ALLEGRO_SAMPLE *kaf_test_make_sample(unsigned frames);

/* Waits (up to `seconds`) until the music state is `state`. */
bool kaf_test_wait_music_state(int state, double seconds = 10.0);
