/*
 * bench_game.cpp -- the cost of a game tick and of a game frame with every
 * entity array full: 256 enemies chasing the player, 256 shots each way,
 * 64 spirits, 256 particles and 32 score texts. The logic tick aims at
 * 0.2 ms (about 1% of a 16.7 ms tick); the frame's share of 16.7 ms is
 * reported as frame_share. Also reported: the pictures drawn that are not
 * on the game's atlas page (each such draw breaks the held batch) and the
 * process's peak resident memory after the game started.
 *
 * Beside the frame's time: the pixels it fills (every fragment the
 * rasteriser writes, counted by an occlusion query, so transparent texels
 * of a sprite count too) and the same as whole-screen layers of 640 x 480.
 * On a software rasteriser the time follows the fill: a layer added to the
 * frame shows here before it shows in the time. The level's cross-fade
 * moves on by a tick each frame, as in play.
 *
 * Needs a display for the frame: run it under an X server.
 */
#include "game/nargol.h"
#include "full_arrays.h"

#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <GL/glext.h>
#include <allegro5/allegro_opengl.h>
#include <allegro5/allegro_primitives.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

bool started = false;

/* Peak resident memory of the process in MB (VmHWM), or -1. */
double peak_rss_mb(void)
{
    FILE *f = fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    double mb = -1;
    while (fgets(line, sizeof line, f)) {
        long kb;
        if (sscanf(line, "VmHWM: %ld kB", &kb) == 1)
            mb = kb / 1024.0;
    }
    fclose(f);
    return mb;
}

bool start(void)
{
    if (started)
        return true;
    if (chdir(NARGOL_BINARY_DIR) != 0)
        return false;
    if (!kaf_set_application("nargol", "the-nargol") ||
        !kaf_initialize("The Nargol", 640, 480, 60.0, nullptr, nullptr,
                        KAF_INIT_KEYBOARD | KAF_INIT_MOUSE, nullptr))
        return false;
    kaf_load_resource((void **)&font[1], KAF_RESOURCE_TYPE_FONT, "data/fonts/isle_of_the_dead.ttf",
                      24, 0, 0);
    kaf_load_resource((void **)&font[2], KAF_RESOURCE_TYPE_FONT, "data/fonts/isle_of_the_dead.ttf",
                      16, 0, 0);
    player_controller = kaf_create_controller(CONTROLS);
    controller_type = CONTROLLER_TYPE_MOUSE;
    if (!game_init(GAME_MODE_ETERNAL))
        return false;
    sim.spawner = SIM_SPAWNER_NONE;
    started = true;
    return true;
}

/* Fills every array so that it stays full: nothing moves far, nothing
 * touches the player, nothing runs out of life. */
void fill(void)
{
    bench_fill_rules();
    for (int i = 0; i < PARTICLES; i++) {
        ENTITY *p = &particle[i];
        p->type = i % 11;
        p->x = 100 + i;
        p->y = 300 + i % 7;
        p->vx = p->vy = 0;
        p->counter = p->value = 1000000;
        p->active = true;
    }
    for (int i = 0; i < TEXT_PARTICLES; i++)
        generate_text_particle("2500", 60 + i * 16, 400, 1000000);
}

/* Pictures of the game's animations that are not on atlas 0's page. */
int off_atlas_pictures(void)
{
    int n = 0;
    ALLEGRO_BITMAP *page = atlas[0] ? atlas[0]->page : nullptr;
    for (int i : {0, 1, 2, 3, 4, 5, 6, 8, 10, 12, 13, 14, 15}) {
        KAF_ANIMATION *a = animation[i];
        for (int j = 0; a && j < a->bitmaps->count; j++) {
            ALLEGRO_BITMAP *b = a->bitmaps->bitmap[j];
            n += b && al_get_parent_bitmap(b) != page ? 1 : 0;
        }
    }
    return n;
}

void BM_GameLogicFull(benchmark::State &state)
{
    if (!start()) {
        state.SkipWithError("the game could not start");
        return;
    }
    fill();
    for (auto _ : state) {
        game_logic();
        if (sim.state_ticks % 200 == 0)
            fill(); /* the level clock moved on; keep everything in place */
    }
    state.counters["enemies"] = count_enemies();
    state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_GameLogicFull)->Unit(benchmark::kMicrosecond);

/* One frame of the game as the loop draws it. */
void render_frame(void)
{
    kaf_select_view(kaf_default_view);
    al_hold_bitmap_drawing(true);
    game_render();
    al_hold_bitmap_drawing(false);
}

/* Pixels filled per frame, averaged over `frames` frames of the running
 * cross-fade; -1 where the driver has no occlusion query. */
double filled_pixels_per_frame(int frames)
{
    if (!(al_get_display_flags(kaf_display) & ALLEGRO_OPENGL))
        return -1;
    auto gen = (PFNGLGENQUERIESPROC)al_get_opengl_proc_address("glGenQueries");
    auto begin = (PFNGLBEGINQUERYPROC)al_get_opengl_proc_address("glBeginQuery");
    auto end = (PFNGLENDQUERYPROC)al_get_opengl_proc_address("glEndQuery");
    auto result = (PFNGLGETQUERYOBJECTUIVPROC)al_get_opengl_proc_address("glGetQueryObjectuiv");
    auto remove = (PFNGLDELETEQUERIESPROC)al_get_opengl_proc_address("glDeleteQueries");
    if (!gen || !begin || !end || !result || !remove)
        return -1;
    GLuint query = 0;
    gen(1, &query);
    double total = 0;
    for (int i = 0; i < frames; i++) {
        begin(GL_SAMPLES_PASSED, query);
        render_frame();
        end(GL_SAMPLES_PASSED);
        GLuint samples = 0;
        result(query, GL_QUERY_RESULT, &samples);
        total += samples;
        sim.state_ticks++;
        al_flip_display();
    }
    remove(1, &query);
    return total / frames;
}

void BM_GameRenderFull(benchmark::State &state)
{
    if (!start() || !kaf_display) {
        state.SkipWithError("no display");
        return;
    }
    fill();
    game_logic();
    for (auto _ : state) {
        render_frame();
        sim.state_ticks++;
        al_flip_display();
    }
    double filled = filled_pixels_per_frame(60);
    state.counters["filled_pixels"] = filled;
    state.counters["screen_layers"] = filled / (640.0 * 480.0);
    state.counters["off_atlas_pictures"] = off_atlas_pictures();
    state.counters["frame_share"] =
        benchmark::Counter(state.iterations() / 60.0, benchmark::Counter::kIsRate |
                                                          benchmark::Counter::kInvert);
    state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_GameRenderFull)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
