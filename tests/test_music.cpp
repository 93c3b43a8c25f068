/*
 * test_music.cpp -- the music loader: track settings files, play modes by
 * file type, a new request replacing the old track, stop, pause and resume,
 * and a machine without sound.
 *
 * Every test stops the music before it ends (the fixture's TearDown does,
 * even after a failed assertion): a process that exits with a stream
 * attached hangs in the audio shutdown.
 */
#include "support/audio_fixtures.h"
#include "support/child_process.h"
#include "support/kaf_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

/* Fixtures: a 0.5 s Ogg file and a 0.48 s module (8 rows at speed 3). */
const char *const OGG = "data/music/track.ogg";
const char *const XM = "data/music/title.xm";
const double TRACK_SECONDS = 0.5;

class MusicTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY | KAF_INIT_SOUND));
        ASSERT_TRUE(kaf_flags & KAF_INIT_SOUND) << "the null sound device did not come up";
        ASSERT_TRUE(kaf_test_write_ogg(OGG, TRACK_SECONDS));
        ASSERT_TRUE(kaf_test_write_xm(XM, 8, 3, 125));
    }
    void TearDown() override
    {
        al_set_standard_file_interface();
        kaf_stop_music();
        kaf_finish();
    }
};

/* Plays a track and waits until the loader is done with it. */
void play_and_wait(const char *file, int expected_state)
{
    ASSERT_TRUE(kaf_play_music(file));
    ASSERT_TRUE(kaf_test_wait_music_state(expected_state)) << file;
}

bool stream_loops(ALLEGRO_AUDIO_STREAM *stream)
{
    ALLEGRO_PLAYMODE mode = al_get_audio_stream_playmode(stream);
    return mode == ALLEGRO_PLAYMODE_LOOP || mode == _ALLEGRO_PLAYMODE_STREAM_ONEDIR;
}

/* How a track turned out to play, watched for about 1.2 s (more than twice
 * its length) through the decoder's position, from the moment the position
 * first passes 0.3 s: on a loaded machine the stream may take a while to
 * start, so wall time alone says nothing about where it is. */
struct PLAYBACK {
    bool playing_at_end;   /* still playing after the track's length */
    double min_position;   /* positions seen once the first 0.3 s are past */
    double max_position;
};

PLAYBACK watch(ALLEGRO_AUDIO_STREAM *stream)
{
    PLAYBACK seen = {false, 1e9, -1e9};
    double give_up = al_get_time() + 5.0;
    while (al_get_audio_stream_position_secs(stream) < 0.3 && al_get_audio_stream_playing(stream) &&
           al_get_time() < give_up)
        al_rest(0.005);
    double start = al_get_time();
    while (al_get_time() - start < 1.2) {
        al_rest(0.02);
        double position = al_get_audio_stream_position_secs(stream);
        seen.min_position = std::min(seen.min_position, position);
        seen.max_position = std::max(seen.max_position, position);
    }
    seen.playing_at_end = al_get_audio_stream_playing(stream);
    return seen;
}

enum LOOPING { ONCE, WHOLE_TRACK, LOOP_POINTS };

struct SETTINGS_CASE {
    const char *name;
    const char *file;
    const char *settings; /* contents of the ".ini" beside the track, or null */
    float gain;           /* the stream's gain */
    LOOPING looping;
};

const std::vector<SETTINGS_CASE> settings_cases = {
    {"ogg_without_settings", OGG, nullptr, 1.0f, WHOLE_TRACK},
    {"module_without_settings", XM, nullptr, 1.0f, WHOLE_TRACK},
    {"gain_above_ten_is_ten", OGG, "[settings]\ngain=25\n", 10.0f, WHOLE_TRACK},
    {"negative_gain_is_silent", OGG, "[settings]\ngain=-1\n", 0.0f, WHOLE_TRACK},
    {"gain_in_range", OGG, "[settings]\ngain=0.25\n", 0.25f, WHOLE_TRACK},
    {"gain_not_a_number_is_ignored", OGG, "[settings]\ngain=loud\n", 1.0f, WHOLE_TRACK},
    {"disabled_any_case", OGG, "[loop]\ndisabled=TRUE\n", 1.0f, ONCE},
    {"disabled_module", XM, "[loop]\ndisabled=true\nstart=0.3\nend=0.4\n", 1.0f, ONCE},
    {"disabled_only_by_true", OGG, "[loop]\ndisabled=yes\n", 1.0f, WHOLE_TRACK},
    {"loop_points", OGG, "[loop]\nstart=0.3\nend=0.4\n", 1.0f, LOOP_POINTS},
    {"module_loop_points", XM, "[loop]\nstart=0.3\nend=0.4\n", 1.0f, LOOP_POINTS},
    {"start_without_end", OGG, "[loop]\nstart=0.3\n", 1.0f, WHOLE_TRACK},
    {"module_start_without_end", XM, "[loop]\nstart=0.3\n", 1.0f, WHOLE_TRACK},
    {"end_without_start", OGG, "[loop]\nend=0.4\n", 1.0f, WHOLE_TRACK},
};

void PrintTo(const SETTINGS_CASE &c, std::ostream *os)
{
    *os << c.name;
}

class MusicSettingsTest : public MusicTest, public ::testing::WithParamInterface<SETTINGS_CASE> {};

TEST_P(MusicSettingsTest, TrackPlaysAsItsSettingsSay)
{
    const SETTINGS_CASE &c = GetParam();
    std::string ini = std::filesystem::path(c.file).replace_extension(".ini").string();
    if (c.settings) {
        ASSERT_TRUE(kaf_test_write_text(ini, c.settings));
    }

    play_and_wait(c.file, KAF_MUSIC_PLAYING);
    ASSERT_NE(kaf_stream, nullptr);
    EXPECT_TRUE(al_get_audio_stream_attached(kaf_stream));
    EXPECT_FLOAT_EQ(al_get_audio_stream_gain(kaf_stream), c.gain);
    EXPECT_FLOAT_EQ(kaf_music_gain, c.gain);
    EXPECT_EQ(stream_loops(kaf_stream), c.looping != ONCE);

    PLAYBACK seen = watch(kaf_stream);
    switch (c.looping) {
    case ONCE:
        EXPECT_FALSE(seen.playing_at_end) << "a track played once has ended";
        break;
    case WHOLE_TRACK:
        EXPECT_TRUE(seen.playing_at_end);
        EXPECT_LT(seen.min_position, 0.28) << "the loop goes back to the beginning";
        break;
    case LOOP_POINTS:
        EXPECT_TRUE(seen.playing_at_end);
        EXPECT_GE(seen.min_position, 0.28);
        EXPECT_LE(seen.max_position, 0.42);
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Tracks, MusicSettingsTest, ::testing::ValuesIn(settings_cases),
                         [](const auto &info) { return std::string(info.param.name); });

/* A file access that notes, for each file the loader opens, whether the
 * old track was already gone at that moment. */
const ALLEGRO_FILE_INTERFACE *standard_interface;
ALLEGRO_FILE_INTERFACE watching_interface;
std::vector<std::string> opened;
std::vector<bool> stream_gone_at_open;

void *watching_fopen(const char *path, const char *mode)
{
    opened.push_back(path);
    stream_gone_at_open.push_back(kaf_stream == nullptr); /* the loader holds the music mutex */
    return standard_interface->fi_fopen(path, mode);
}

TEST_F(MusicTest, NewRequestStopsOldTrackBeforeOpeningNewFile)
{
    play_and_wait(OGG, KAF_MUSIC_PLAYING);
    ASSERT_NE(kaf_stream, nullptr);

    standard_interface = al_get_new_file_interface();
    watching_interface = *standard_interface;
    watching_interface.fi_fopen = watching_fopen;
    al_set_new_file_interface(&watching_interface);
    ASSERT_TRUE(kaf_play_music("data/music/missing.ogg"));
    al_set_standard_file_interface();
    EXPECT_EQ(kaf_get_music_state(), KAF_MUSIC_LOADING);
    ASSERT_TRUE(kaf_test_wait_music_state(KAF_MUSIC_STOPPED));

    /* The loader opened the new file through the caller's file access,
     * after the old track was freed. */
    ASSERT_FALSE(opened.empty());
    EXPECT_EQ(opened[0], "data/music/missing.ogg");
    EXPECT_TRUE(stream_gone_at_open[0]);
    EXPECT_EQ(kaf_stream, nullptr);
    EXPECT_FALSE(kaf_music_stream_exists());
}

TEST_F(MusicTest, PauseAndResumeKeepTheTrack)
{
    /* Without a track both do nothing. */
    kaf_pause_music();
    kaf_resume_music();
    EXPECT_EQ(kaf_get_music_state(), KAF_MUSIC_STOPPED);
    EXPECT_FALSE(kaf_music_stream_exists());

    play_and_wait(OGG, KAF_MUSIC_PLAYING);
    ALLEGRO_AUDIO_STREAM *track = kaf_stream;
    kaf_pause_music();
    EXPECT_EQ(kaf_get_music_state(), KAF_MUSIC_PAUSED);
    EXPECT_FALSE(al_get_audio_stream_playing(kaf_stream));
    EXPECT_TRUE(kaf_music_stream_exists());
    kaf_resume_music();
    EXPECT_EQ(kaf_get_music_state(), KAF_MUSIC_PLAYING);
    EXPECT_TRUE(al_get_audio_stream_playing(kaf_stream));
    EXPECT_EQ(kaf_stream, track);

    kaf_stop_music();
    EXPECT_EQ(kaf_get_music_state(), KAF_MUSIC_STOPPED);
    EXPECT_EQ(kaf_stream, nullptr);
    EXPECT_FALSE(kaf_music_stream_exists());
}

/* A stop (or the end of the program) right after a request, while the
 * loader is still opening the file, must not leave the new track behind. */
TEST_F(MusicTest, StopWhileLoadingLeavesNoTrack)
{
    for (const char *file : {OGG, XM}) {
        ASSERT_TRUE(kaf_play_music(file));
        kaf_stop_music();
        EXPECT_EQ(kaf_music_thread, nullptr);
        al_rest(0.2);
        EXPECT_EQ(kaf_stream, nullptr) << file;
        EXPECT_EQ(kaf_get_music_state(), KAF_MUSIC_STOPPED) << file;
    }
}

/* The platform halting drawing pauses the music and resuming restarts it.
 * A halt right after a request pauses the track that request brings, not
 * the one it replaces (which the loader would free, starting the new one
 * while drawing is halted). */
TEST_F(MusicTest, DrawingHaltPausesTheTrackAskedForLast)
{
    play_and_wait(OGG, KAF_MUSIC_PLAYING);
    ASSERT_TRUE(kaf_play_music(XM));

    ALLEGRO_EVENT event = {};
    event.type = ALLEGRO_EVENT_DISPLAY_HALT_DRAWING;
    kaf_event_handler(&event);
    EXPECT_EQ(kaf_get_music_state(), KAF_MUSIC_PAUSED);
    ASSERT_NE(kaf_stream, nullptr);
    EXPECT_NEAR(al_get_audio_stream_length_secs(kaf_stream), 0.48, 0.01);
    EXPECT_FALSE(al_get_audio_stream_playing(kaf_stream));

    event.type = ALLEGRO_EVENT_DISPLAY_RESUME_DRAWING;
    kaf_event_handler(&event);
    EXPECT_EQ(kaf_get_music_state(), KAF_MUSIC_PLAYING);
    EXPECT_TRUE(al_get_audio_stream_playing(kaf_stream));
}

TEST_F(MusicTest, NameTooLongForTheBufferIsRefused)
{
    play_and_wait(OGG, KAF_MUSIC_PLAYING);
    ALLEGRO_AUDIO_STREAM *track = kaf_stream;

    std::string longest(KAF_MUSIC_FILENAME_SIZE - 1, 'a');
    std::string too_long(KAF_MUSIC_FILENAME_SIZE, 'a');
    EXPECT_FALSE(kaf_play_music(too_long.c_str()));
    EXPECT_FALSE(kaf_play_music(nullptr));
    EXPECT_EQ(kaf_get_music_state(), KAF_MUSIC_PLAYING);
    EXPECT_EQ(kaf_stream, track);
    EXPECT_TRUE(al_get_audio_stream_playing(track));

    /* The longest name that fits is taken (and, missing, stops the music). */
    EXPECT_TRUE(kaf_play_music(longest.c_str()));
    EXPECT_TRUE(kaf_test_wait_music_state(KAF_MUSIC_STOPPED));
    EXPECT_EQ(kaf_stream, nullptr);
}

/* Loop points a few samples apart made the audio thread spin and stopping
 * the track hang; they, and an end before the start, are refused with one
 * line on stderr and the track plays once, as does a whole track too short
 * to loop. Each case runs in a child with
 * a deadline, so a hang fails it. */
TEST(MusicLoop, TooShortLoopPlaysOnceAndStops)
{
    struct Case {
        const char *what;
        const char *settings; /* null: none, the whole track is the loop */
        double seconds;       /* length of the track */
        bool loops;
    };
    const Case cases[] = {
        {"a few samples", "[loop]\nstart=0.000001\nend=0.000002\n", TRACK_SECONDS, false},
        {"start equals end", "[loop]\nstart=0.3\nend=0.3\n", TRACK_SECONDS, false},
        {"end before start", "[loop]\nstart=0.4\nend=0.3\n", TRACK_SECONDS, false},
        {"just under the shortest", "[loop]\nstart=0.3\nend=0.34\n", TRACK_SECONDS, false},
        {"just over the shortest", "[loop]\nstart=0.3\nend=0.36\n", TRACK_SECONDS, true},
        {"a whole track of a few samples", nullptr, 0.0005, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KAF_TEST_CHILD child = kaf_test_run_child(
            [&] {
                if (!kaf_test_start(KAF_NO_DISPLAY | KAF_INIT_SOUND) || !(kaf_flags & KAF_INIT_SOUND))
                    return 1;
                if (!kaf_test_write_ogg(OGG, c.seconds))
                    return 2;
                std::filesystem::remove("data/music/track.ini");
                if (c.settings && !kaf_test_write_text("data/music/track.ini", c.settings))
                    return 2;
                if (!kaf_play_music(OGG) || !kaf_test_wait_music_state(KAF_MUSIC_PLAYING))
                    return 3;
                bool loops = stream_loops(kaf_stream);
                /* Let the stream run a while before it is stopped. */
                double until = al_get_time() + 10.0;
                while (al_get_audio_stream_position_secs(kaf_stream) < 0.2 &&
                       al_get_audio_stream_playing(kaf_stream) && al_get_time() < until)
                    al_rest(0.005);
                kaf_stop_music();
                kaf_finish();
                return loops == c.loops ? 0 : 4;
            },
            60.0, "stderr.txt");
        ASSERT_TRUE(child.in_time && child.exit_code == 0) << kaf_test_describe_child(child);
        std::vector<uint8_t> bytes = kaf_test_read_file("stderr.txt");
        std::string text(bytes.begin(), bytes.end());
        if (c.loops || !c.settings) {
            EXPECT_EQ(text, "");
        } else {
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
            EXPECT_NE(text.find("plays without looping"), std::string::npos) << text;
        }
    }
}

/* A process whose audio cannot come up: nothing here may abort it. */
TEST(MusicWithoutSound, EverythingReturnsAtOnce)
{
    /* A HOME without the null device's .asoundrc: no audio driver works. */
    std::filesystem::path home = std::filesystem::absolute("no-sound-home");
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    ASSERT_TRUE(kaf_test_write_ogg(OGG, TRACK_SECONDS));
    ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY | KAF_INIT_SOUND));
    ASSERT_FALSE(kaf_flags & KAF_INIT_SOUND) << "audio came up; this test needs a machine without it";

    EXPECT_FALSE(kaf_play_music(OGG));
    EXPECT_EQ(kaf_music_thread, nullptr);
    kaf_pause_music();
    kaf_resume_music();
    EXPECT_FALSE(kaf_music_stream_exists());
    EXPECT_EQ(kaf_get_music_state(), 0);

    ALLEGRO_SAMPLE *sample = kaf_test_make_sample(100);
    ASSERT_NE(sample, nullptr);
    EXPECT_FALSE(kaf_queue_sample(sample));
    kaf_poll_sound_queue();
    EXPECT_EQ(kaf_queued_samples, 0);
    EXPECT_EQ(kaf_queue_sample_instance, nullptr);
    al_destroy_sample(sample);

    kaf_stop_music();
    kaf_finish();
}

} // namespace
