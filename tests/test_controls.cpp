/*
 * test_controls.cpp -- the controls settings through the device seam: the
 * control type arrows with and without a joystick, saved bindings against
 * defaults, capturing keys (Escape keeps the old one, a fire key blocks the
 * menu until let go), capturing a stick (inverted when pushed up reads
 * positive; a key for an axis keeps the axis) and the three calibration
 * steps with their prompts, and the bindings saved when a binding menu is
 * left.
 */
#include "game/nargol.h"
#include "support/kaf_test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The pad starts zeroed, so whatever is not filled in here stays 0 or an empty name. It has two
// sticks of two axes each, which gives the analog type one stick for moving and one for firing.
KAF_FAKE_JOYSTICK dual_pad(void)
{
    KAF_FAKE_JOYSTICK pad = {};
    snprintf(pad.name, sizeof pad.name, "%s", "Pad");
    pad.sticks = 2;
    pad.axes[0] = 2;
    pad.axes[1] = 2;
    snprintf(pad.stick_name[0], KAF_FAKE_NAME, "%s", "Left");
    snprintf(pad.stick_name[1], KAF_FAKE_NAME, "%s", "Right");
    for (int s = 0; s < 2; s++) {
        snprintf(pad.axis_name[s][0], KAF_FAKE_NAME, "%s", "X");
        snprintf(pad.axis_name[s][1], KAF_FAKE_NAME, "%s", "Y");
    }
    pad.buttons = 4;
    return pad;
}

// The menu procs take no controller argument that the tests fill in; they work on the global
// player_controller, which this fixture creates and destroys around each test. A test presents its
// pads first, then sets controller_type, then calls the procs.
class Controls : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY | KAF_INIT_KEYBOARD | KAF_INIT_MOUSE |
                                   KAF_INIT_JOYSTICK));
        player_controller = kaf_create_controller(CONTROLS);
        ASSERT_NE(player_controller, nullptr);
    }
    void TearDown() override
    {
        kaf_destroy_controller(player_controller);
        player_controller = nullptr;
        kaf_device_reset();
    }
    // Pass 0 or 1, since only one pad stands behind the pointer. Every slot of kaf_joystick is
    // rewritten, so going from one pad to none also drops the handle of the earlier call. A failed
    // ASSERT here leaves only this helper, not the test that called it.
    void joysticks(int count)
    {
        KAF_FAKE_JOYSTICK pad = dual_pad();
        ASSERT_TRUE(kaf_device_present_joysticks(&pad, count));
        for (int i = 0; i < KAF_JOYSTICKS; i++) {
            kaf_joystick[i] = kaf_device_fake_handle(i);
            if (kaf_joystick[i])
                kaf_device_get_joystick_state(kaf_joystick[i], &kaf_joystick_state[i]);
        }
    }
    // Call this only once a type has been saved: al_get_config_value gives a null pointer for a
    // missing key, and a std::string must not be built from that.
    std::string saved_type() { return al_get_config_value(kaf_config, "Controls", "Type"); }
};

TEST_F(Controls, TypeArrowsCycle)
{
    struct Case {
        const char *name;
        int pads;
        // The numbers follow the cycle: 0 is Normal, 1 Mouse + Keyboard, 2 Dual Analog, and 3 to 5
        // the touch sizes from small to large. Without a pad 2 is skipped, so going left from 5
        // shows 4, 3 and then 1. Going right from 3 wraps to 0 instead of entering the larger
        // touch sizes.
        int start;
        int (*arrow)(void *, int, KAF_GUI *);
        std::vector<const char *> shown; /* names after each press */
    } cases[] = {
        {"< with a pad", 1, 0, menu_proc_controller_type_left,
         {"Dual Analog", "Mouse + Keyboard", "Normal"}},
        {"> with a pad", 1, 0, menu_proc_controller_type_right,
         {"Mouse + Keyboard", "Dual Analog", "Normal"}},
        {"< without a pad", 0, 0, menu_proc_controller_type_left,
         {"Mouse + Keyboard", "Normal", "Mouse + Keyboard"}},
        {"> without a pad", 0, 0, menu_proc_controller_type_right,
         {"Mouse + Keyboard", "Normal", "Mouse + Keyboard"}},
        {"< from Touch Large", 0, 5, menu_proc_controller_type_left,
         {"Touch Medium", "Touch Small", "Mouse + Keyboard"}},
        {"> from Touch Small", 1, 3, menu_proc_controller_type_right, {"Normal"}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        joysticks(c.pads);
        controller_type = c.start;
        for (const char *want : c.shown) {
            c.arrow(nullptr, 0, nullptr);
            EXPECT_STREQ(menu_text[CONTROLS_TYPE_TEXT], want);
            // The config holds the type's number, not its name, and must be up to date after every
            // press.
            EXPECT_EQ(saved_type(), std::to_string(controller_type));
        }
    }
}

TEST_F(Controls, ANewTypeTakesItsSavedBindingsOrItsDefaults)
{
    joysticks(0);
    controller_type = CONTROLLER_TYPE_NORMAL;
    KAF_CONTROLLER *saved = kaf_create_controller(CONTROLS);
    for (int b = 0; b < CONTROLS; b++) {
        saved->binding[b].type = KAF_BINDING_KEY;
        saved->binding[b].button = ALLEGRO_KEY_I + b;
    }
    kaf_write_controller_config(kaf_config, "Mouse Controls", saved);
    kaf_destroy_controller(saved);

    menu_proc_controller_type_right(nullptr, 0, nullptr); /* to mouse: saved */
    EXPECT_EQ(player_controller->binding[CONTROL_MOVE_UP].button, ALLEGRO_KEY_I);
    menu_proc_controller_type_right(nullptr, 0, nullptr); /* to normal: nothing saved */
    // W also shows that the mouse bindings loaded one step earlier do not linger when the new type
    // has no section of its own.
    EXPECT_EQ(player_controller->binding[CONTROL_MOVE_UP].button, ALLEGRO_KEY_W);
    EXPECT_EQ(player_controller->binding[CONTROL_FIRE_RIGHT].button, ALLEGRO_KEY_RIGHT);

    /* Configure opens the type's binding menu with its names; touch none. */
    menu_proc_controller_configure(nullptr, 0, nullptr);
    EXPECT_EQ(current_menu, MENU_BINDINGS_NORMAL);
    EXPECT_STREQ(menu_text[1], kaf_get_controller_binding_name(player_controller, 0));
    // The first Configure moved current_menu, so it is put back; otherwise the touch case could
    // not show that the menu stays where it was.
    current_menu = MENU_CONTROLS;
    controller_type = CONTROLLER_TYPE_TOUCH_MEDIUM;
    menu_proc_controller_configure(nullptr, 0, nullptr);
    EXPECT_EQ(current_menu, MENU_CONTROLS);
}

TEST_F(Controls, CapturingKeys)
{
    joysticks(0);
    controller_type = CONTROLLER_TYPE_NORMAL;
    // Loads the Normal bindings first, as the Escape case relies on move right already being D.
    detect_controller(CONTROLLER_TYPE_NORMAL);
    struct Case {
        const char *name;
        int (*proc)(void *, int, KAF_GUI *);
        int binding;
        int key;
        int bound;   /* key code after the capture */
        bool block;  /* block_buttons afterwards */
    } cases[] = {
        {"move up to I", menu_proc_set_move_up, CONTROL_MOVE_UP, ALLEGRO_KEY_I, ALLEGRO_KEY_I, false},
        {"move right, Escape keeps D", menu_proc_set_move_right, CONTROL_MOVE_RIGHT,
         ALLEGRO_KEY_ESCAPE, ALLEGRO_KEY_D, false},
        {"fire left to J blocks the menu", menu_proc_set_fire_left, CONTROL_FIRE_LEFT,
         ALLEGRO_KEY_J, ALLEGRO_KEY_J, true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that a block left by an earlier capture cannot pass for this
        // one's result.
        block_buttons = false;
        // The capture runs to its end inside c.proc, so the key press has to be emitted before the
        // call and held back until the capture looks for it.
        kaf_device_defer(true);
        kaf_test_emit_key(ALLEGRO_EVENT_KEY_DOWN, c.key);
        c.proc(nullptr, 0, nullptr);
        kaf_device_defer(false);
        EXPECT_EQ(player_controller->binding[c.binding].type, KAF_BINDING_KEY);
        EXPECT_EQ(player_controller->binding[c.binding].button, c.bound);
        // Binding b is shown in menu text b + 1, so move up, binding 0, is in text 1.
        EXPECT_STREQ(menu_text[c.binding + 1], al_keycode_to_name(c.bound));
        EXPECT_EQ(block_buttons, c.block);
        // The timer must be running again however the capture ended, with a new key or with
        // Escape.
        EXPECT_TRUE(al_get_timer_started(kaf_timer));
    }
    /* Leaving the binding menu saves them under the type's section. */
    current_menu = MENU_BINDINGS_NORMAL;
    menu_proc_back(nullptr, 0, nullptr);
    EXPECT_EQ(current_menu, MENU_CONTROLS);
    EXPECT_STREQ(al_get_config_value(kaf_config, "Normal Controls", "Binding 0 Button"),
                 std::to_string(ALLEGRO_KEY_I).c_str());
    EXPECT_STREQ(al_get_config_value(kaf_config, "Normal Controls", "Binding 6 Button"),
                 std::to_string(ALLEGRO_KEY_J).c_str());
}

/* Moves an axis of the presented pad and lets the game see it. */
void move_axis(int stick, int axis, float pos)
{
    kaf_device_move_axis(0, stick, axis, pos);
    kaf_process_events(false);
}

TEST_F(Controls, CapturingAndCalibratingAStickThatReadsPositiveWhenPushedUp)
{
    joysticks(1);
    controller_type = CONTROLLER_TYPE_ANALOG;
    detect_controller(CONTROLLER_TYPE_ANALOG);
    kaf_device_defer(true);
    kaf_device_move_axis(0, 0, 1, 0.9f); /* pushed up, reading positive */
    menu_proc_set_move_vertical(nullptr, 0, nullptr);
    kaf_device_defer(false);
    // A reference, not a copy, so the checks after calibration see the limits written into the
    // live binding.
    const KAF_CONTROLLER_BINDING &b = player_controller->binding[CONTROL_MOVE_UP];
    ASSERT_EQ(b.type, KAF_BINDING_JOYSTICK_AXIS);
    EXPECT_EQ(b.stick, 0);
    EXPECT_EQ(b.axis, 1);
    EXPECT_TRUE(b.flags & KAF_BINDING_AXIS_INVERT);
    // The raw flag is set while calibrating and must be gone at the end, when min, mid and max
    // take over.
    EXPECT_TRUE(b.flags & KAF_BINDING_AXIS_RAW);
    EXPECT_EQ(current_menu, MENU_ANALOG_CALIBRATION);

    struct Step {
        float raw;            /* axis position the pad reports */
        const char *prompt;   /* menu_text 15 after the tick */
    } steps[] = {
        {0.98f, "Move Axis All the Way Up (-0.98)"},
        {0.5f, "Move Axis All the Way Up (-0.98)"}, /* the extreme is kept */
        {-0.95f, "Move Axis All the Way Down (0.95)"},
        {-0.05f, "Allow Axis to Rest (0.05)"},
    };
    // Step 0 has no "Done", so steps 0 and 1 both belong to the upward phase. "Done" after step 1
    // moves on to down, after step 2 to rest, and after step 3 ends the calibration.
    int done_after[] = {1, 2, 3}; /* "Done" after these steps */
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(steps[i].prompt);
        move_axis(0, 1, steps[i].raw);
        menu_analog_logic();
        EXPECT_STREQ(menu_text[CONTROLS_CALIBRATION_TEXT], steps[i].prompt);
        for (int d : done_after) {
            if (d == i)
                menu_proc_analog_done(nullptr, 0, nullptr);
        }
    }
    EXPECT_FLOAT_EQ(b.min, -0.98f);
    EXPECT_FLOAT_EQ(b.max, 0.95f);
    EXPECT_FLOAT_EQ(b.mid, 0.05f);
    EXPECT_FALSE(b.flags & KAF_BINDING_AXIS_RAW);
    EXPECT_EQ(current_menu, MENU_BINDINGS_ANALOG);
    /* Calibrated: pushed all the way up reads -1. */
    move_axis(0, 1, 0.98f);
    kaf_read_controller(player_controller);
    // Raw 0.98 inverts to -0.98, which equals the calibrated min and therefore reads as full
    // deflection, -1.
    EXPECT_NEAR(player_controller->state[CONTROL_MOVE_UP].pos, -1.0f, 1e-4);
}

TEST_F(Controls, AKeyForAnAxisKeepsTheAxisAndStillCalibrates)
{
    joysticks(1);
    controller_type = CONTROLLER_TYPE_ANALOG;
    detect_controller(CONTROLLER_TYPE_ANALOG);
    // A copy taken before the capture, to compare the stick and axis with afterwards.
    KAF_CONTROLLER_BINDING before = player_controller->binding[CONTROL_FIRE_LEFT];
    kaf_device_defer(true);
    kaf_test_emit_key(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_K);
    menu_proc_set_fire_horizontal(nullptr, 0, nullptr);
    kaf_device_defer(false);
    const KAF_CONTROLLER_BINDING &b = player_controller->binding[CONTROL_FIRE_LEFT];
    EXPECT_EQ(b.type, KAF_BINDING_JOYSTICK_AXIS);
    EXPECT_EQ(b.stick, before.stick);
    EXPECT_EQ(b.axis, before.axis);
    EXPECT_EQ(analog_type, 3);
    EXPECT_EQ(current_menu, MENU_ANALOG_CALIBRATION);
    // The kept axis is the second stick's X. It is not inverted, so raw -0.7 is shown with its own
    // sign.
    move_axis(1, 0, -0.7f);
    menu_analog_logic();
    EXPECT_STREQ(menu_text[CONTROLS_CALIBRATION_TEXT], "Move Axis All the Way Left (-0.70)");
}

} // namespace
