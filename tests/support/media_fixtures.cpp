/*
 * media_fixtures.cpp -- helpers for the bitmap, resource and atlas tests.
 */
#include "media_fixtures.h"

#include <allegro5/allegro_memfile.h>

#include <cstdlib>

ALLEGRO_BITMAP *media_make_bitmap(int w, int h, const media_colour_fn &colour, int flags)
{
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS | ALLEGRO_STATE_TARGET_BITMAP |
                               ALLEGRO_STATE_BLENDER);
    if (flags >= 0)
        al_set_new_bitmap_flags(flags);
    ALLEGRO_BITMAP *bitmap = al_create_bitmap(w, h);
    if (bitmap) {
        al_set_target_bitmap(bitmap);
        al_lock_bitmap(bitmap, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_WRITEONLY);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                al_put_pixel(x, y, colour(x, y));
        al_unlock_bitmap(bitmap);
    }
    al_restore_state(&state);
    return bitmap;
}

std::vector<uint8_t> media_png(int w, int h, const media_colour_fn &colour)
{
    std::vector<uint8_t> bytes;
    ALLEGRO_BITMAP *bitmap = media_make_bitmap(w, h, colour, ALLEGRO_MEMORY_BITMAP);
    if (!bitmap)
        return bytes;
    /* Uncompressed pixels plus headers always fit this buffer. */
    std::vector<uint8_t> buffer(4096 + static_cast<size_t>(w) * h * 5 + h * 16);
    ALLEGRO_FILE *file = al_open_memfile(buffer.data(), static_cast<int64_t>(buffer.size()), "wb");
    if (file) {
        if (al_save_bitmap_f(file, ".png", bitmap)) {
            int64_t size = al_ftell(file);
            if (size > 0)
                bytes.assign(buffer.begin(), buffer.begin() + size);
        }
        al_fclose(file);
    }
    al_destroy_bitmap(bitmap);
    return bytes;
}

std::vector<uint8_t> media_embedded(const std::vector<uint8_t> &png)
{
    std::vector<uint8_t> out;
    kaf_test_put32(out, static_cast<int32_t>(png.size()));
    kaf_test_put_bytes(out, png);
    return out;
}

media_colour_fn media_solid(unsigned char r, unsigned char g, unsigned char b, unsigned char a)
{
    return [=](int, int) { return al_map_rgba(r, g, b, a); };
}

std::string media_compare(ALLEGRO_BITMAP *bitmap, int w, int h, const media_colour_fn &colour,
                          int tolerance)
{
    if (!bitmap)
        return "no bitmap";
    int bw = al_get_bitmap_width(bitmap), bh = al_get_bitmap_height(bitmap);
    if (bw != w || bh != h)
        return "size " + std::to_string(bw) + "x" + std::to_string(bh) + ", expected " +
               std::to_string(w) + "x" + std::to_string(h);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            KAF_TEST_RGBA got = kaf_test_pixel(bitmap, x, y);
            unsigned char r, g, b, a;
            al_unmap_rgba(colour(x, y), &r, &g, &b, &a);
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
