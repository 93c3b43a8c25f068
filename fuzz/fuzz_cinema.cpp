/*
 * fuzz_cinema.cpp -- arbitrary bytes as a cut-scene file: read it, check
 * what came back fits its tables (counts, terminated texts, texts after the
 * pictures in every frame), break every text into lines with a small font,
 * destroy it. Runs without a display (memory bitmaps only). After every
 * input the resource manager must hold no record: a loaded cut-scene takes
 * its pictures' records with it, and a refused one leaves none.
 *
 * The seeds are the game's own two cut-scenes with each embedded picture
 * swapped for a 2x2 one (frames and dialogue as shipped).
 */
#include "game/nargol.h"

#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_memfile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

static ALLEGRO_FONT *small_font;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (!al_init() || !al_init_image_addon() || !al_init_font_addon()) {
        fprintf(stderr, "fuzz_cinema: Allegro did not start\n");
        abort();
    }
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    small_font = al_create_builtin_font();
    if (!small_font)
        abort();
    return 0;
}

static void check(bool ok, const char *what)
{
    if (!ok) {
        fprintf(stderr, "fuzz_cinema: %s\n", what);
        abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    std::vector<uint8_t> copy(data, data + size);
    ALLEGRO_FILE *file = al_open_memfile(copy.data(), static_cast<int64_t>(size), "rb");
    if (!file)
        return 0;
    CINEMA *cin = cinema_load_f(file, "/nonexistent/fuzz-input.cin");
    al_fclose(file);
    if (cin) {
        check(cin->animations >= 0 && cin->animations <= CINEMA_ANIMATIONS, "animation count");
        check(cin->frames >= 0 && cin->frames <= CINEMA_FRAMES, "frame count");
        static TEXT_LINE_DATA lines;
        for (int f = 0; f < cin->frames; f++) {
            const CINEMA_FRAME *frame = &cin->frame[f];
            check(frame->entities >= 0 && frame->entities <= CINEMA_ENTITIES, "entity count");
            bool text_seen = false;
            for (int e = 0; e < frame->entities; e++) {
                const CINEMA_ENTITY *entity = &frame->entity[e];
                check(memchr(entity->text, 0, sizeof entity->text) != nullptr, "unterminated text");
                if (entity->type == CINEMA_ENTITY_TEXT) {
                    text_seen = true;
                    cinema_create_text_line_data(&lines, small_font, 120, 16, entity->text);
                    check(lines.lines >= 0 && lines.lines <= TEXT_LINES, "line count");
                } else {
                    check(!text_seen, "a picture after a text");
                }
            }
        }
        destroy_cinema(cin);
    }
    if (kaf_resources != 0) {
        fprintf(stderr, "fuzz_cinema: %d resource records left behind\n", kaf_resources);
        abort();
    }
    return 0;
}
