/*
 * bench_verify.cpp -- how fast the rules replay a game headless, as the
 * verifier runs them: game time per CPU second for a long Eternal game and
 * for the Story played to its ending, and the cost of one step with every
 * array full, as a share of the 16.7 ms a tick has. Links the rules
 * alone, like nargol-verify.
 *
 * The Eternal game is played here, before timing, by a simple steering
 * player on the rules alone, for up to ten minutes or to its last life
 * (with this seed it lasts a little over five: Eternal outlasts the
 * player); the Story is the trace corpus's play-through to the ending.
 */
#include "sim/sim.h"
#include "full_arrays.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

/* A steering player on the rules' state alone: aims the mouse at the
 * nearest enemy and fires, and moves away from what is close. */
void bench_bot(SIM_INPUT *in)
{
    *in = {};
    const float px = sim.player.x + 16, py = sim.player.y + 16;
    float best = 1e9f, fx = (320 - px) * 0.002f, fy = (300 - py) * 0.002f;
    auto repel = [&](float x, float y, float reach, float weight) {
        float dx = px - x, dy = py - y;
        float d = std::sqrt(dx * dx + dy * dy);
        if (d < reach && d > 0.01f) {
            fx += dx * weight * (reach - d) / (reach * d);
            fy += dy * weight * (reach - d) / (reach * d);
        }
    };
    for (const ENTITY &e : sim.enemy) {
        if (!e.active)
            continue;
        float dx = px - (e.x + 16), dy = py - (e.y + 16);
        float d = std::sqrt(dx * dx + dy * dy);
        if (e.type != ENEMY_ORB_SHIELD && d < best) {
            best = d;
            in->mouse_x = e.x + 8;
            in->mouse_y = e.y + 8;
            in->mouse_left = true;
        }
        repel(e.x + 16, e.y + 16, 110.0f, 1.0f);
    }
    for (const ENTITY &s : sim.enemy_shot) {
        if (s.active)
            repel(s.x + 8 + s.vx * 6, s.y + 8 + s.vy * 6, 90.0f, 2.0f);
    }
    repel(px, -10, 80, 1.5f);
    repel(px, 490, 80, 1.5f);
    repel(-10, py, 80, 1.5f);
    repel(650, py, 80, 1.5f);
    in->down[CONTROL_MOVE_LEFT] = fx < -0.05f;
    in->down[CONTROL_MOVE_RIGHT] = fx > 0.05f;
    in->down[CONTROL_MOVE_UP] = fy < -0.05f;
    in->down[CONTROL_MOVE_DOWN] = fy > 0.05f;
}

const std::vector<uint8_t> &eternal_recording(void)
{
    static std::vector<uint8_t> bytes;
    if (!bytes.empty())
        return bytes;
    static RECORDING r;
    SIM_START start = {GAME_MODE_ETERNAL, CONTROLLER_TYPE_MOUSE, 13, 13 * 7919};
    sim_reset(&start);
    recording_begin(&r, &start, "bench");
    SIM_INPUT in;
    for (int t = 0; t < 10 * 60 * 60 && sim.end == SIM_END_NONE; t++) {
        bench_bot(&in);
        sim_step(&in);
        recording_add_tick(&r, &in);
    }
    recording_finish(&r);
    bytes = r.bytes;
    return bytes;
}

const std::vector<uint8_t> &story_recording(void)
{
    static std::vector<uint8_t> bytes;
    if (!bytes.empty())
        return bytes;
    FILE *f = fopen(NARGOL_SOURCE_DIR "/tests/data/sim-trace/story-easy-mouse-ending.rec", "rb");
    if (!f)
        return bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
    return bytes;
}

void verify_benchmark(benchmark::State &state, const std::vector<uint8_t> &bytes)
{
    static RECORDING_VERDICT v;
    if (bytes.empty()) {
        state.SkipWithError("no recording");
        return;
    }
    for (auto _ : state) {
        recording_verify(bytes.data(), bytes.size(), &v);
        benchmark::DoNotOptimize(v.hash);
    }
    if (v.status != RECORDING_OK)
        state.SkipWithError("the recording did not verify");
    double game_seconds = v.ticks / 60.0;
    state.counters["game_seconds"] = game_seconds;
    /* Game time replayed per CPU second: the aim is at least 500. */
    state.counters["x_real_time"] =
        benchmark::Counter(game_seconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_VerifyEternal(benchmark::State &state)
{
    verify_benchmark(state, eternal_recording());
}
BENCHMARK(BM_VerifyEternal)->Unit(benchmark::kMillisecond);

void BM_VerifyStoryPlayThrough(benchmark::State &state)
{
    verify_benchmark(state, story_recording());
}
BENCHMARK(BM_VerifyStoryPlayThrough)->Unit(benchmark::kMillisecond);

void BM_SimStepFull(benchmark::State &state)
{
    SIM_START start = {GAME_MODE_ETERNAL, CONTROLLER_TYPE_MOUSE, 1, 1};
    sim_reset(&start);
    sim.spawner = SIM_SPAWNER_NONE;
    bench_fill_rules();
    SIM_INPUT in = {};
    clock_t started = clock();
    for (auto _ : state) {
        sim_step(&in);
        if (sim.state_ticks % 200 == 0)
            bench_fill_rules();
    }
    double cpu = (double)(clock() - started) / CLOCKS_PER_SEC;
    /* A step's share of a tick's 16.7 ms of CPU, in per cent: the aim is 1. */
    if (state.iterations() > 0)
        state.counters["budget_pct"] = cpu / state.iterations() * 60.0 * 100.0;
}
BENCHMARK(BM_SimStepFull)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
