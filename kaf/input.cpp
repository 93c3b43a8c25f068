/*
 * input.cpp -- the input tables: keys held, characters typed, the mouse,
 * touches and joysticks.
 *
 * kaf_event_handler writes the tables; the functions here read typed
 * characters in either order, consume input and look joysticks up.
 */
#include "kaf/kaf.h"
#include "kaf/kaf_internal.h"

#include <cstring>

bool kaf_key[ALLEGRO_KEY_MAX] = {false};
int kaf_key_buffer[KAF_KEY_BUFFER_SIZE] = {0};
int kaf_key_buffer_keys = 0;
int kaf_real_mouse_x = 0;
int kaf_real_mouse_y = 0;
float kaf_mouse_x = 0.0f;
float kaf_mouse_y = 0.0f;
bool kaf_mouse_button[KAF_MOUSE_BUTTONS] = {false};
bool kaf_mouse_hidden = false;
KAF_TOUCH kaf_touch[KAF_TOUCHES];
ALLEGRO_JOYSTICK *kaf_joystick[KAF_JOYSTICKS] = {nullptr};
ALLEGRO_JOYSTICK_STATE kaf_joystick_state[KAF_JOYSTICKS];

/* Fills the joystick table from the platform: entry i is joystick i; only
 * the first 16 joysticks have an entry. */
void kaf_fill_joysticks(void)
{
    int count = kaf_device_num_joysticks();
    for (int i = 0; i < KAF_JOYSTICKS; i++) {
        kaf_joystick[i] = i < count ? kaf_device_get_joystick(i) : nullptr;
        memset(&kaf_joystick_state[i], 0, sizeof kaf_joystick_state[i]);
        if (kaf_joystick[i])
            kaf_device_get_joystick_state(kaf_joystick[i], &kaf_joystick_state[i]);
    }
}

/* flags bit 1 folds A-Z to lower case; otherwise bit 2 folds a-z up. */
static int kaf_fold_case(int c, int flags)
{
    if (flags & 1) {
        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
    } else if (flags & 2) {
        if (c >= 'a' && c <= 'z')
            c -= 'a' - 'A';
    }
    return c;
}

int kaf_read_key(int flags)
{
    if (kaf_key_buffer_keys <= 0)
        return 0;
    kaf_key_buffer_keys--;
    return kaf_fold_case(kaf_key_buffer[kaf_key_buffer_keys], flags);
}

int kaf_read_key_oldest(int flags)
{
    if (kaf_key_buffer_keys <= 0)
        return 0;
    int c = kaf_fold_case(kaf_key_buffer[0], flags);
    kaf_key_buffer_keys--;
    for (int i = 0; i < kaf_key_buffer_keys; i++)
        kaf_key_buffer[i] = kaf_key_buffer[i + 1];
    return c;
}

bool kaf_key_pressed(void)
{
    return kaf_key_buffer_keys > 0;
}

void kaf_clear_keys(void)
{
    kaf_key_buffer_keys = 0;
}

void kaf_clear_touch_data(void)
{
    for (int i = 0; i < KAF_TOUCHES; i++) {
        kaf_touch[i].active = false;
        kaf_touch[i].released = false;
    }
}

int kaf_get_joystick_number(ALLEGRO_JOYSTICK *joystick)
{
    if (!joystick)
        return -1;
    int count = kaf_device_num_joysticks();
    for (int i = 0; i < count && i < KAF_JOYSTICKS; i++) {
        if (kaf_joystick[i] == joystick)
            return i;
    }
    return -1;
}
