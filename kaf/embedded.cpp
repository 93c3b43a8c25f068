/*
 * embedded.cpp -- pictures embedded in data streams: a 32-bit little-endian
 * length, then that many bytes of PNG image.
 *
 * The resource manager reads embedded pictures through here; this module
 * uses nothing of the manager's.
 */
#include "kaf/kaf.h"

#include <allegro5/allegro_memfile.h>

#include <cstdint>
#include <vector>

ALLEGRO_BITMAP *kaf_load_bitmap_f(ALLEGRO_FILE *stream)
{
    if (!stream)
        return nullptr;
    int32_t length = al_fread32le(stream);
    if (length <= 0)
        return nullptr;
    size_t wanted = static_cast<size_t>(length);

    /* The length comes from a file: never allocate or read more than the
     * stream still holds. When the stream knows its size, a length past
     * its end is refused at once (and the rest of the stream consumed);
     * otherwise the bytes are read in pieces and a short read ends it. */
    int64_t size = al_fsize(stream);
    int64_t position = al_ftell(stream);
    if (size >= 0 && position >= 0 && static_cast<int64_t>(wanted) > size - position) {
        al_fseek(stream, 0, ALLEGRO_SEEK_END);
        return nullptr;
    }
    std::vector<unsigned char> data;
    const size_t piece = 1 << 16;
    size_t have = 0;
    while (have < wanted) {
        size_t step = wanted - have < piece ? wanted - have : piece;
        if (size >= 0 && position >= 0)
            step = wanted - have;
        try {
            data.resize(have + step);
        } catch (...) {
            return nullptr;
        }
        size_t got = al_fread(stream, data.data() + have, step);
        have += got;
        if (got < step)
            return nullptr;
    }

    ALLEGRO_FILE *memory = al_open_memfile(data.data(), static_cast<int64_t>(wanted), "rb");
    if (!memory)
        return nullptr;
    /* Decoded as a memory bitmap first (kaf_load_picture_f), so a damaged
     * picture leaves nothing behind on the display. */
    ALLEGRO_BITMAP *bitmap = kaf_load_picture_f(memory, ".png");
    al_fclose(memory);
    return bitmap;
}
