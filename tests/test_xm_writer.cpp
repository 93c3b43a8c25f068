/*
 * test_xm_writer.cpp -- the asset tool's XM writer (tools/assets/xm.cpp):
 * a module it encodes opens in Allegro's module player with the length the
 * writer computes, and modules the format cannot hold are refused.
 *
 * The writer belongs to the asset tool, not to a library, so its one
 * source file is compiled into this test.
 */
#include "tools/assets/xm.cpp"

#include "support/kaf_test.h"

#include <allegro5/allegro.h>
#include <allegro5/allegro_acodec.h>
#include <allegro5/allegro_audio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

/* A module with the parts the music maker uses: patterns of different
 * lengths, an order list that repeats a pattern and restarts past its
 * first entry, a looped 16-bit instrument with a sustained envelope and
 * auto-vibrato, an 8-bit one-shot, notes, key offs, volumes and a panning
 * effect, on an odd number of channels. */
XM_MODULE sample_module(void)
{
    XM_MODULE module{};
    std::snprintf(module.name, sizeof module.name, "writer test");
    module.channels = 3;
    module.speed = 5;
    module.bpm = 150;
    module.restart = 1;
    module.order = {0, 1, 2, 1};
    const int rows[] = {32, 64, 16};
    for (int count : rows) {
        XM_PATTERN pattern;
        xm_init_pattern(&pattern, count, module.channels);
        for (int row = 0; row < count; row += 4) {
            *xm_cell(&pattern, module.channels, row, 0) = XM_CELL{static_cast<uint8_t>(37 + row % 24), 1, 0x40, 0x08, 200};
            *xm_cell(&pattern, module.channels, row + 2, 0) = XM_CELL{XM_NOTE_OFF, 0, 0, 0, 0};
            *xm_cell(&pattern, module.channels, row, 2) = XM_CELL{49, 2, 0, 0, 0};
        }
        module.pattern.push_back(pattern);
    }

    XM_INSTRUMENT tone;
    xm_init_instrument(&tone, "tone");
    XM_SAMPLE looped;
    xm_init_sample(&looped, "saw");
    for (int i = 0; i < 100; i++)
        looped.data.push_back(static_cast<int16_t>(i * 600 - 30000));
    looped.loop_type = XM_LOOP_FORWARD;
    looped.loop_start = 20;
    looped.loop_length = 80;
    xm_tune_sample(&looped, 261.63 * 80);
    tone.sample.push_back(looped);
    tone.volume_points = 3;
    tone.volume_envelope[0] = {0, 0};
    tone.volume_envelope[1] = {4, 64};
    tone.volume_envelope[2] = {20, 0};
    tone.volume_sustain = 1;
    tone.vibrato_depth = 3;
    tone.vibrato_rate = 10;
    tone.fadeout = 256;
    module.instrument.push_back(tone);

    XM_INSTRUMENT hit;
    xm_init_instrument(&hit, "hit");
    XM_SAMPLE once;
    xm_init_sample(&once, "noise");
    once.bits = 8;
    for (int i = 0; i < 3000; i++)
        once.data.push_back(static_cast<int16_t>(((i * 7919) % 256 - 128) * 256));
    xm_tune_sample(&once, 22050);
    hit.sample.push_back(once);
    module.instrument.push_back(hit);
    return module;
}

class XmWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(al_init());
        if (!al_install_audio() || !al_init_acodec_addon())
            GTEST_SKIP() << "no audio device";
    }
    void TearDown() override
    {
        if (al_is_audio_installed())
            al_uninstall_audio();
    }
};

TEST_F(XmWriter, ModuleOpensWithTheComputedLength)
{
    XM_MODULE module = sample_module();
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(xm_encode(&module, &bytes));
    ASSERT_TRUE(kaf_test_write_file("writer.xm", bytes));

    /* 176 rows at 5 ticks of 2.5 / 150 s each. */
    double expected = xm_length_seconds(&module);
    EXPECT_NEAR(expected, 176 * 5 * 2.5 / 150, 1e-9);

    ALLEGRO_AUDIO_STREAM *stream = al_load_audio_stream("writer.xm", 4, 4096);
    ASSERT_NE(stream, nullptr) << "the module player refused the file";
    EXPECT_NEAR(al_get_audio_stream_length_secs(stream), expected, 0.05);
    al_destroy_audio_stream(stream);
}

TEST(XmWriterChecks, ModulesTheFormatCannotHoldAreRefused)
{
    struct Case {
        const char *what;
        std::function<void(XM_MODULE &)> spoil;
    };
    const Case cases[] = {
        {"restart beyond the order list", [](XM_MODULE &m) { m.restart = 4; }},
        {"order names a missing pattern", [](XM_MODULE &m) { m.order[2] = 3; }},
        {"empty order list", [](XM_MODULE &m) { m.order.clear(); }},
        {"too many channels", [](XM_MODULE &m) { m.channels = 33; }},
        {"cells do not match the channels", [](XM_MODULE &m) { m.channels = 4; }},
        {"cell names a missing instrument", [](XM_MODULE &m) { m.pattern[1].cell[5].instrument = 3; }},
        {"note above key off", [](XM_MODULE &m) { m.pattern[0].cell[0].note = 98; }},
        {"loop runs past the sample", [](XM_MODULE &m) { m.instrument[0].sample[0].loop_length = 81; }},
        {"empty loop", [](XM_MODULE &m) { m.instrument[0].sample[0].loop_length = 0; }},
        {"envelope ticks fall", [](XM_MODULE &m) { m.instrument[0].volume_envelope[2].tick = 4; }},
        {"sustain beyond the envelope", [](XM_MODULE &m) { m.instrument[0].volume_sustain = 3; }},
        {"sample stored in 12 bits", [](XM_MODULE &m) { m.instrument[1].sample[0].bits = 12; }},
        {"tempo below 32", [](XM_MODULE &m) { m.bpm = 31; }},
    };
    for (const Case &c : cases) {
        XM_MODULE module = sample_module();
        c.spoil(module);
        std::vector<uint8_t> bytes{1, 2, 3};
        EXPECT_FALSE(xm_encode(&module, &bytes)) << c.what;
    }
}

/* The tuning helper puts C-4 within a cent of the asked rate, for rates
 * below and above the untuned 8363 Hz. */
TEST(XmWriterChecks, TuningHitsTheRate)
{
    const double rates[] = {4000.0, 8363.0, 16744.0, 22050.0, 33488.0, 44100.0};
    for (double rate : rates) {
        XM_SAMPLE sample;
        xm_init_sample(&sample, "tuned");
        double got = xm_tune_sample(&sample, rate);
        double played = 8363.0 * std::pow(2.0, (sample.relative_note + sample.finetune / 128.0) / 12.0);
        EXPECT_NEAR(got, played, 1e-6);
        EXPECT_LT(std::fabs(1200.0 * std::log2(got / rate)), 1.0) << rate;
        EXPECT_GE(sample.finetune, -64);
        EXPECT_LE(sample.finetune, 63);
    }
}

} // namespace
