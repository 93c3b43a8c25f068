/*
 * anim_fixtures.cpp -- builders for animation stream fixtures.
 */
#include "anim_fixtures.h"

#include "kaf_test.h"

#include <cstdio>

// Text that fails to format or fill the buffer is written as a lone zero length byte. Otherwise
// 1.5 becomes the byte 8 followed by "1.500000", without a terminator.
void anim_test_put_float(std::vector<uint8_t> &out, float value)
{
    char text[64];
    int n = snprintf(text, sizeof(text), "%f", value);
    if (n < 0 || n >= static_cast<int>(sizeof(text)))
        n = 0;
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), text, text + n);
}

void anim_test_put_header(std::vector<uint8_t> &out, int version_byte)
{
    // Sized to exactly 11, so sizeof counts five letters and six zeros with no string terminator
    // added.
    const char magic[11] = {'O', 'C', 'D', 'A', 'S', 0, 0, 0, 0, 0, 0};
    out.insert(out.end(), magic, magic + sizeof(magic));
    out.push_back(static_cast<uint8_t>(version_byte));
}

// Any version other than 1 gets the version 0 layout under its own version byte. Frame bitmap
// numbers are not checked against the pictures, so a stream may name a picture it lacks.
std::vector<uint8_t> anim_test_stream(int version, const std::vector<std::vector<uint8_t>> &pictures,
                                      const std::vector<ANIM_TEST_FRAME> &frames, int32_t flags)
{
    std::vector<uint8_t> out;
    anim_test_put_header(out, version);
    kaf_test_put16(out, static_cast<int16_t>(pictures.size()));
    for (const std::vector<uint8_t> &png : pictures) {
        if (version == 1)
            kaf_test_put32(out, static_cast<int32_t>(png.size()));
        kaf_test_put_bytes(out, png);
    }
    kaf_test_put16(out, static_cast<int16_t>(frames.size()));
    for (const ANIM_TEST_FRAME &f : frames) {
        kaf_test_put16(out, static_cast<int16_t>(f.bitmap));
        // This order is part of the format.
        for (float v : {f.x, f.y, f.z, f.width, f.height, f.angle})
            anim_test_put_float(out, v);
        kaf_test_put32(out, f.ticks);
        kaf_test_put32(out, f.flags);
    }
    kaf_test_put32(out, flags);
    return out;
}
