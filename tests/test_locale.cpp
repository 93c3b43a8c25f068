/*
 * test_locale.cpp -- numbers in files under a user locale that writes a
 * decimal comma: start-up leaves the C library's number format at "C",
 * joystick calibrations go to the settings file and come back with a
 * point, and a music track's settings file is read with a point.
 */
#include "support/audio_fixtures.h"
#include "support/kaf_test.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

/* Makes the decimal-comma locale the one the user's environment asks for,
 * with the process itself still in "C" as every program starts. */
bool user_locale_with_decimal_comma()
{
    std::string name;
    if (!kaf_test_use_decimal_comma_locale(&name))
        return false;
    setenv("LC_ALL", name.c_str(), 1);
    setlocale(LC_NUMERIC, "C");
    return true;
}

std::string one_and_a_half()
{
    char text[16];
    snprintf(text, sizeof text, "%.1f", 1.5);
    return text;
}

#define SKIP_WITHOUT_DECIMAL_COMMA()                                                          \
    if (!user_locale_with_decimal_comma())                                                    \
    GTEST_SKIP() << "no locale with a decimal comma (the locales package has the sources)"

} // namespace

TEST(Locale, StartUpKeepsTheNumberFormatOfC)
{
    SKIP_WITHOUT_DECIMAL_COMMA();
    ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY));
    EXPECT_EQ(one_and_a_half(), "1.5");
    kaf_finish();
}

TEST(Locale, CalibrationIsSavedAndReadBackWithAPoint)
{
    SKIP_WITHOUT_DECIMAL_COMMA();
    ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY));
    /* Whatever the number format is now, the file must not follow it. */
    ASSERT_TRUE(kaf_test_use_decimal_comma_locale());
    ASSERT_EQ(one_and_a_half(), "1,5");

    KAF_CONTROLLER *saved = kaf_create_controller(1);
    ASSERT_NE(saved, nullptr);
    saved->binding[0].type = KAF_BINDING_JOYSTICK_AXIS;
    saved->binding[0].flags = KAF_BINDING_AXIS_POSITIVE;
    saved->binding[0].min = -0.75f;
    saved->binding[0].mid = 0.125f;
    saved->binding[0].max = 0.5f;
    kaf_write_controller_config(kaf_config, "Analog Controls", saved);
    ASSERT_TRUE(kaf_save_config());
    EXPECT_EQ(kaf_test_saved_value("Analog Controls", "Binding 0 Min"), "-0.750000");
    EXPECT_EQ(kaf_test_saved_value("Analog Controls", "Binding 0 Mid"), "0.125000");

    KAF_CONTROLLER *loaded = kaf_create_controller(1);
    ASSERT_NE(loaded, nullptr);
    ASSERT_TRUE(kaf_read_controller_config(kaf_config, "Analog Controls", loaded));
    EXPECT_FLOAT_EQ(loaded->binding[0].min, -0.75f);
    EXPECT_FLOAT_EQ(loaded->binding[0].mid, 0.125f);
    EXPECT_FLOAT_EQ(loaded->binding[0].max, 0.5f);
    kaf_destroy_controller(saved);
    kaf_destroy_controller(loaded);
    setlocale(LC_NUMERIC, "C");
    kaf_finish();
}

TEST(Locale, MusicSettingsWithFractionsAreRead)
{
    SKIP_WITHOUT_DECIMAL_COMMA();
    ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY | KAF_INIT_SOUND));
    ASSERT_TRUE(kaf_flags & KAF_INIT_SOUND) << "the null sound device did not come up";
    ASSERT_TRUE(kaf_test_write_ogg("data/music/track.ogg", 0.5));
    ASSERT_TRUE(kaf_test_write_text("data/music/track.ini",
                                    "[loop]\nstart=0.3\nend=0.4\n[settings]\ngain=0.25\n"));
    ASSERT_TRUE(kaf_test_use_decimal_comma_locale());

    ASSERT_TRUE(kaf_play_music("data/music/track.ogg"));
    ASSERT_TRUE(kaf_test_wait_music_state(KAF_MUSIC_PLAYING));
    ASSERT_NE(kaf_stream, nullptr);
    EXPECT_FLOAT_EQ(kaf_music_gain, 0.25f);
    /* Once past the start the track stays between its loop points. */
    al_rest(0.5);
    for (int i = 0; i < 20; i++) {
        double position = al_get_audio_stream_position_secs(kaf_stream);
        EXPECT_GE(position, 0.28);
        EXPECT_LE(position, 0.42);
        al_rest(0.02);
    }
    setlocale(LC_NUMERIC, "C");
    kaf_stop_music();
    kaf_finish();
}
