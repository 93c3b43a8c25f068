/*
 * fuzz_embedded_bitmap.cpp -- reads arbitrary bytes as a stream of embedded
 * bitmaps (a 32-bit length, then a PNG image), one after another until the
 * stream ends, as the animation and cut-scene readers do.
 */
#include "kaf/kaf.h"

#include <allegro5/allegro_image.h>
#include <allegro5/allegro_memfile.h>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    if (!al_install_system(ALLEGRO_VERSION_INT, nullptr) || !al_init_image_addon())
        return 1;
    /* No display: every picture is a memory bitmap. */
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    /* Opened read-only: the fuzzer's bytes are never written. */
    ALLEGRO_FILE *stream = al_open_memfile(const_cast<uint8_t *>(data), (int64_t)size, "rb");
    if (!stream)
        return 0;
    while (!al_feof(stream) && !al_ferror(stream)) {
        int64_t before = al_ftell(stream);
        ALLEGRO_BITMAP *bitmap = kaf_load_bitmap_f(stream);
        if (bitmap)
            al_destroy_bitmap(bitmap);
        /* Every read consumes at least its length; stop if one did not. */
        if (al_ftell(stream) <= before)
            break;
    }
    al_fclose(stream);
    return 0;
}
