/*
 * fuzz_animation.cpp -- arbitrary bytes as an animation stream: load it,
 * draw whatever came back at a few ticks with every flip, destroy it. Runs
 * without a display (memory bitmaps only). The input arrives as a memory
 * file under a name that exists nowhere on disk, and after every input the
 * resource manager must hold no record: a loaded animation takes its records
 * with it when destroyed, and a refused one leaves none.
 */
#include "kaf/kaf.h"

#include <allegro5/allegro_image.h>
#include <allegro5/allegro_memfile.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

static ALLEGRO_BITMAP *canvas;

/* The platform's software rasteriser, which draws onto memory bitmaps, takes
 * time in proportion to the unclipped size of what it draws, so frames of
 * absurd geometry are chosen but not drawn (a display draws them through the
 * graphics card, clipped). */
static bool drawable(const KAF_ANIMATION_FRAME *frame)
{
    const float limit = 4096.0f;
    for (float v : {frame->x, frame->y, frame->z, frame->width, frame->height})
        if (!(v > -limit && v < limit))
            return false;
    return true;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!al_init() || !al_init_image_addon()) {
        fprintf(stderr, "fuzz_animation: Allegro did not start\n");
        abort();
    }
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    canvas = al_create_bitmap(64, 64);
    if (!canvas)
        abort();
    /* A view for the depth projection the drawing calls go through. */
    kaf_virtual_display_width = 640;
    kaf_virtual_display_height = 480;
    KAF_VIEW *view = kaf_create_view(0, 0, 640, 480, 320, 240, 0);
    if (!view)
        abort();
    al_set_target_bitmap(canvas);
    kaf_select_view(view);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<uint8_t> copy(data, data + size);
    ALLEGRO_FILE *file = al_open_memfile(copy.data(), static_cast<int64_t>(size), "rb");
    if (!file)
        return 0;
    KAF_ANIMATION *animation = kaf_load_animation_f(file, "/nonexistent/fuzz-input.ani");
    al_fclose(file);
    if (animation) {
        al_set_target_bitmap(canvas);
        ALLEGRO_COLOR white = al_map_rgb(255, 255, 255);
        for (int tick : {0, 1, 5, 1023, 1024, 99999}) {
            const KAF_ANIMATION_FRAME *frame = kaf_get_animation_frame(animation, tick);
            if (frame && (!drawable(frame) || !drawable(animation->frame[0])))
                continue;
            for (int flags = 0; flags < 4; flags++) {
                kaf_draw_animation(animation, white, tick, 8, 8, 0, flags);
                kaf_draw_scaled_animation(animation, white, tick, 8, 8, 0, 0.5f, flags);
                kaf_draw_rotated_animation(animation, white, tick, 4, 4, 32, 32, 0, 0.7f, flags);
            }
        }
        kaf_destroy_animation(animation);
    }
    if (kaf_resources != 0) {
        fprintf(stderr, "fuzz_animation: %d resource records left behind\n", kaf_resources);
        abort();
    }
    return 0;
}
