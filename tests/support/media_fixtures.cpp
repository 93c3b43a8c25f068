/*
 * media_fixtures.cpp -- helpers for the bitmap, resource and atlas tests.
 */
#include "media_fixtures.h"


#include <cstdlib>

// Builds small test pictures from a colour function and checks bitmaps against such a function,
// leaving the pixel work and PNG encoding to the shared kaf_test helpers.
ALLEGRO_BITMAP *media_make_bitmap(int w, int h, const media_colour_fn &colour, int flags)
{
    return kaf_test_make_bitmap(w, h, colour, flags);
}

std::vector<uint8_t> media_png(int w, int h, const media_colour_fn &colour)
{
    return kaf_test_png_bytes(w, h, colour);
}

// The length counts the PNG bytes alone, so a 70-byte PNG gives a 74-byte record and an empty one
// gives just a zero length.
std::vector<uint8_t> media_embedded(const std::vector<uint8_t> &png)
{
    std::vector<uint8_t> out;
    kaf_test_put32(out, static_cast<int32_t>(png.size()));
    kaf_test_put_bytes(out, png);
    return out;
}

media_colour_fn media_solid(unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    // The channels are captured by value, so the function stays usable after this call returns.
    return [=](int, int) { return al_map_rgba(r, g, b, a); };
}

std::string media_compare(ALLEGRO_BITMAP *bitmap, int w, int h, const media_colour_fn &colour,
                          int tolerance)
{
    if (!bitmap)
        return "no bitmap";
    int bw = al_get_bitmap_width(bitmap), bh = al_get_bitmap_height(bitmap);
    // Checked before the pixel loop so that no coordinate outside the bitmap is read.
    if (bw != w || bh != h)
        return "size " + std::to_string(bw) + "x" + std::to_string(bh) + ", expected " +
               std::to_string(w) + "x" + std::to_string(h);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            KAF_TEST_RGBA got = kaf_test_pixel(bitmap, x, y);
            unsigned char r, g, b, a;
            al_unmap_rgba(colour(x, y), &r, &g, &b, &a);
            // The channels promote to int, so differences may be negative before abs. With
            // tolerance 2, 102 against 100 passes and 103 fails.
            if (std::abs(got.r - r) > tolerance || std::abs(got.g - g) > tolerance ||
                std::abs(got.b - b) > tolerance || std::abs(got.a - a) > tolerance)
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
                       std::to_string(got.r) + "," + std::to_string(got.g) + "," +
                       std::to_string(got.b) + "," + std::to_string(got.a) + ", expected " +
                       std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b) +
                       "," + std::to_string(a);
        }
    }
    return "";
}
