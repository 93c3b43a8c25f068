/*
 * kaf_internal.h -- what the framework's start-up, display, loop and input
 * files share among themselves and nobody else uses: the framework's own
 * keys in the settings file and the filling of the joystick table. Only
 * files of kaf/ include this; the game and the tests never do.
 */
#pragma once

/* startup.cpp: the settings section that holds the framework's own keys
 * (display size, window position, the force_* switches): "KAF". */
extern const char *const kaf_settings_section;

/* startup.cpp: the value of a settings key read as decimal text (atoi's
 * reading: leading digits, 0 when there are none) through *out; false, and
 * *out untouched, when kaf_config is null or the key is missing. */
bool kaf_config_int(const char *section, const char *key, int *out);
/* startup.cpp: stores value as decimal text under the key; kaf_config must
 * not be null. */
void kaf_config_set_int(const char *section, const char *key, int value);

/* input.cpp: fills kaf_joystick and kaf_joystick_state from the platform:
 * entry i is joystick i with its current state; only the first
 * KAF_JOYSTICKS joysticks have an entry, the other entries are null with a
 * zeroed state. Called once joystick events are registered. */
void kaf_fill_joysticks(void);
