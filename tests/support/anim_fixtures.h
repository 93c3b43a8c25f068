/*
 * anim_fixtures.h -- builders for animation stream fixtures: the "OCDAS"
 * header, pictures as PNG images (version 0) or embedded bitmaps (version 1),
 * frames with their floats in the data files' text encoding, and the flags.
 */
#pragma once

#include <cstdint>
#include <vector>

struct ANIM_TEST_FRAME {
    int bitmap;
    float x, y, z, width, height, angle;
    int32_t ticks;
    int32_t flags;
};

/* One float as the data files store it: a length byte and "%f" text. */
void anim_test_put_float(std::vector<uint8_t> &out, float value);
/* The 11-byte magic and the version byte. */
void anim_test_put_header(std::vector<uint8_t> &out, int version_byte);
/* A whole stream of the given version (0 or 1); pictures are PNG file
 * images, embedded with their length for version 1. */
std::vector<uint8_t> anim_test_stream(int version, const std::vector<std::vector<uint8_t>> &pictures,
                                      const std::vector<ANIM_TEST_FRAME> &frames, int32_t flags);
