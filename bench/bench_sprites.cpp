/*
 * bench_sprites.cpp -- frames per second of a sprite-heavy scene: 400
 * animated sprites a frame, made from 40 small animations of three frames
 * each, drawn through the default view with bitmap drawing held for the
 * frame and then flipped. Once with every picture a bitmap of its own and
 * once with all of them on one 512 by 512 atlas page, which lets the held
 * drawing batch the whole frame from one texture.
 *
 * The atlas is there to make such frames cheaper: when both runs took
 * place, the program fails (exit status 1) unless the atlas frame was the
 * faster one.
 *
 * Needs a display: run it under an X server (DISPLAY set by the caller).
 */
#include "kaf/kaf.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

const int ANIMATIONS = 40;
const int FRAMES_EACH = 3;
const int SPRITES = 400;

/* Pictures of 16 to 32 pixels, a colour for every animation and frame, with
 * a darker square in the middle so nothing is one flat fill. */
ALLEGRO_BITMAP *make_picture(int index, int frame)
{
    int size = 16 + (index * 4 + frame * 2) % 17;
    ALLEGRO_BITMAP *bitmap = al_create_bitmap(size, size);
    if (!bitmap)
        return nullptr;
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP);
    al_set_target_bitmap(bitmap);
    al_clear_to_color(al_map_rgb((index * 53) % 256, (index * 97 + frame * 40) % 256, (index * 29 + 80) % 256));
    al_set_clipping_rectangle(size / 4, size / 4, size / 2, size / 2);
    al_clear_to_color(al_map_rgb((index * 53) % 128, (index * 97 + frame * 40) % 128, 40));
    al_restore_state(&state);
    return bitmap;
}

std::vector<KAF_ANIMATION *> make_sprites()
{
    std::vector<KAF_ANIMATION *> sprites;
    for (int i = 0; i < ANIMATIONS; i++) {
        KAF_ANIMATION *animation = kaf_create_animation();
        if (!animation)
            break;
        for (int k = 0; k < FRAMES_EACH; k++) {
            animation->bitmaps->bitmap[k] = make_picture(i, k);
            animation->bitmaps->count = k + 1;
            kaf_animation_add_frame(animation, k, 0, 0, 0, -1, -1, 0, 4, 0);
        }
        sprites.push_back(animation);
    }
    return sprites;
}

void draw_scene(const std::vector<KAF_ANIMATION *> &sprites, int frame)
{
    kaf_select_view(kaf_default_view);
    al_clear_to_color(al_map_rgb(0, 0, 0));
    al_hold_bitmap_drawing(true);
    for (int j = 0; j < SPRITES; j++) {
        float x = static_cast<float>((j * 37 + frame * 3) % 620);
        float y = static_cast<float>((j * 53 + frame * 2) % 460);
        kaf_draw_animation(sprites[j % sprites.size()], kaf_color_white, frame + j, x, y, 0,
                           (j & 1) ? ALLEGRO_FLIP_HORIZONTAL : 0);
    }
    al_hold_bitmap_drawing(false);
    al_flip_display();
}

void run(benchmark::State &state, bool on_atlas)
{
    std::vector<KAF_ANIMATION *> sprites = make_sprites();
    KAF_ATLAS *atlas = nullptr;
    if (on_atlas) {
        atlas = kaf_create_atlas(512, 512);
        if (!atlas) {
            state.SkipWithError("no atlas page");
            return;
        }
        for (KAF_ANIMATION *animation : sprites)
            kaf_add_animation_to_atlas(atlas, animation, KAF_ATLAS_CLEAR_BORDER);
    }
    if (sprites.size() != ANIMATIONS)
        state.SkipWithError("could not make the sprites");
    int frame = 0;
    for (auto _ : state)
        draw_scene(sprites, frame++);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["sprites_per_frame"] = SPRITES;
    if (atlas) {
        /* Every picture should have found a cell; one that did not would be
         * drawn as a texture of its own. */
        int on_page = 0;
        for (KAF_ANIMATION *animation : sprites)
            for (int k = 0; k < animation->bitmaps->count; k++)
                if (al_get_parent_bitmap(animation->bitmaps->bitmap[k]) == atlas->page)
                    on_page++;
        state.counters["pictures_on_page"] = on_page;
    }
    /* The sub-bitmaps go before their page. */
    for (KAF_ANIMATION *animation : sprites)
        kaf_destroy_animation(animation);
    kaf_destroy_atlas(atlas);
}

void BM_SpritesSeparateBitmaps(benchmark::State &state) { run(state, false); }
void BM_SpritesOnAtlas(benchmark::State &state) { run(state, true); }

BENCHMARK(BM_SpritesSeparateBitmaps)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SpritesOnAtlas)->Unit(benchmark::kMillisecond)->UseRealTime();

/* The console report, noting the real time per frame of each run that
 * finished without error. */
class FrameTimeReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> frame_time;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                frame_time[run.run_name.function_name] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    if (!kaf_set_application("nargol", "the-nargol") ||
        !kaf_initialize("The Nargol", 640, 480, 60.0, nullptr, nullptr, KAF_INIT_KEYBOARD, nullptr)) {
        printf("bench_sprites: the framework did not start (is DISPLAY set?)\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    FrameTimeReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    kaf_finish();

    const auto separate = reporter.frame_time.find("BM_SpritesSeparateBitmaps");
    const auto atlas = reporter.frame_time.find("BM_SpritesOnAtlas");
    if (separate == reporter.frame_time.end() || atlas == reporter.frame_time.end())
        return 0;
    if (!(atlas->second < separate->second)) {
        printf("bench_sprites: the atlas frame (%.3f) was not faster than separate bitmaps (%.3f)\n",
               atlas->second, separate->second);
        return 1;
    }
    printf("bench_sprites: the atlas frame is %.1f times as fast as separate bitmaps\n",
           separate->second / atlas->second);
    return 0;
}
