/*
 * test_sound.cpp -- the sample queue (capacity, order, the settings each
 * queued sample plays with) and the stereo pan.
 */
#include "support/audio_fixtures.h"
#include "support/kaf_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct PAN_CASE {
    float listener_x, listener_y, source_x, source_y;
    float pan;
};

TEST(SoundPosition, PanFollowsTheSourceDirection)
{
    const std::vector<PAN_CASE> cases = {
        {100, 100, 200, 100, 1.0f},                       /* right */
        {100, 100, 0, 100, -1.0f},                        /* left */
        {100, 100, 100, 0, 0.0f},                         /* above */
        {100, 100, 100, 300, 0.0f},                       /* below */
        {100, 100, 200, 0, static_cast<float>(M_SQRT1_2)},  /* up and to the right */
        {100, 100, 0, 200, -static_cast<float>(M_SQRT1_2)}, /* down and to the left */
        {100, 100, 100, 100, 0.0f},                       /* at the listener: centre */
    };
    for (const PAN_CASE &c : cases)
        EXPECT_NEAR(kaf_get_sound_position(c.listener_x, c.listener_y, c.source_x, c.source_y), c.pan, 1e-5)
            << "source (" << c.source_x << ", " << c.source_y << ")";
}

class SoundQueueTest : public ::testing::Test {
protected:
    std::vector<ALLEGRO_SAMPLE *> samples;

    void SetUp() override
    {
        ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY | KAF_INIT_SOUND));
        ASSERT_TRUE(kaf_flags & KAF_INIT_SOUND) << "the null sound device did not come up";
    }
    void TearDown() override
    {
        al_destroy_sample_instance(kaf_queue_sample_instance);
        kaf_queue_sample_instance = nullptr;
        kaf_queued_samples = 0;
        for (ALLEGRO_SAMPLE *sample : samples)
            al_destroy_sample(sample);
        kaf_stop_music();
        kaf_finish();
    }
    ALLEGRO_SAMPLE *make(unsigned frames)
    {
        ALLEGRO_SAMPLE *sample = kaf_test_make_sample(frames);
        if (sample)
            samples.push_back(sample);
        return sample;
    }
};

TEST_F(SoundQueueTest, HoldsThirtyTwoSamples)
{
    ALLEGRO_SAMPLE *sample = make(100);
    ASSERT_NE(sample, nullptr);
    EXPECT_FALSE(kaf_queue_sample(nullptr));
    for (int i = 0; i < KAF_SAMPLE_QUEUE_SIZE; i++)
        ASSERT_TRUE(kaf_queue_sample(sample)) << "sample " << i + 1;
    EXPECT_FALSE(kaf_queue_sample(sample)) << "the 33rd is refused";
    EXPECT_EQ(kaf_queued_samples, KAF_SAMPLE_QUEUE_SIZE);

    /* Starting one makes room for one more. */
    kaf_poll_sound_queue();
    EXPECT_EQ(kaf_queued_samples, KAF_SAMPLE_QUEUE_SIZE - 1);
    EXPECT_TRUE(kaf_queue_sample(sample));
}

/* Waits until the queued sample playing now has ended, then polls. */
void poll_after_current_ends()
{
    double end = al_get_time() + 5.0;
    while (kaf_queue_sample_instance && al_get_sample_instance_playing(kaf_queue_sample_instance) &&
           al_get_time() < end)
        al_rest(0.005);
    kaf_poll_sound_queue();
}

TEST_F(SoundQueueTest, PlaysQueuedSamplesOneAfterAnotherInOrder)
{
    /* Told apart by their lengths: about 45, 90 and 135 ms. */
    const std::vector<unsigned> lengths = {1000, 2000, 3000};
    for (unsigned frames : lengths) {
        ALLEGRO_SAMPLE *sample = make(frames);
        ASSERT_NE(sample, nullptr);
        ASSERT_TRUE(kaf_queue_sample(sample));
    }
    kaf_sound_volume = 0.5f;

    for (size_t i = 0; i < lengths.size(); i++) {
        if (i == 0)
            kaf_poll_sound_queue();
        else
            poll_after_current_ends();
        ASSERT_NE(kaf_queue_sample_instance, nullptr) << "sample " << i;
        EXPECT_EQ(al_get_sample_instance_length(kaf_queue_sample_instance), lengths[i]);
        EXPECT_EQ(kaf_queued_samples, static_cast<int>(lengths.size() - i - 1));
        EXPECT_FLOAT_EQ(al_get_sample_instance_gain(kaf_queue_sample_instance), 0.5f);
        EXPECT_FLOAT_EQ(al_get_sample_instance_pan(kaf_queue_sample_instance), 0.0f);
        EXPECT_EQ(al_get_sample_instance_playmode(kaf_queue_sample_instance), ALLEGRO_PLAYMODE_ONCE);
        EXPECT_TRUE(al_get_sample_instance_playing(kaf_queue_sample_instance));

        /* While it plays, polling starts nothing else. */
        ALLEGRO_SAMPLE_INSTANCE *current = kaf_queue_sample_instance;
        kaf_poll_sound_queue();
        EXPECT_EQ(kaf_queue_sample_instance, current);
    }

    /* The last one ends and the queue is empty: its instance is freed. */
    poll_after_current_ends();
    EXPECT_EQ(kaf_queue_sample_instance, nullptr);
    EXPECT_EQ(kaf_queued_samples, 0);
}

} // namespace
