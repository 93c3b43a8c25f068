/*
 * test_controller.cpp -- controller bindings: reading and updating the
 * bound inputs, axis scaling, capture of every input kind through the
 * device seam, the device name, saving and loading, and binding names.
 */
#include "support/kaf_test.h"

#include <gtest/gtest.h>

#include <allegro5/allegro_memfile.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Builds a pad with two sticks, of two and three axes, and four buttons. The gaps in its names are
// deliberate; the binding name test depends on which stick and buttons lack a proper one.
KAF_FAKE_JOYSTICK make_pad(const char *name)
{
    KAF_FAKE_JOYSTICK pad;
    // Zeroing leaves each name that is not set below empty and each axis resting at 0.
    std::memset(&pad, 0, sizeof pad);
    std::snprintf(pad.name, sizeof pad.name, "%s", name);
    pad.sticks = 2;
    pad.axes[0] = 2;
    pad.axes[1] = 3;
    std::snprintf(pad.stick_name[0], KAF_FAKE_NAME, "Left Stick");
    /* stick 1 has no name */
    std::snprintf(pad.axis_name[0][0], KAF_FAKE_NAME, "X");
    std::snprintf(pad.axis_name[0][1], KAF_FAKE_NAME, "Y");
    std::snprintf(pad.axis_name[1][0], KAF_FAKE_NAME, "X");
    std::snprintf(pad.axis_name[1][1], KAF_FAKE_NAME, "Y");
    std::snprintf(pad.axis_name[1][2], KAF_FAKE_NAME, "Z");
    pad.buttons = 4;
    std::snprintf(pad.button_name[0], KAF_FAKE_NAME, "A");
    std::snprintf(pad.button_name[1], KAF_FAKE_NAME, "B");
    /* button 2 has no name, button 3 a name of spaces */
    std::snprintf(pad.button_name[3], KAF_FAKE_NAME, "   ");
    return pad;
}

/* An axis event that leaves the pad's reported state where it was, as when
 * the stick moves after the capture has read the rest positions. */
void emit_axis(int joystick, int stick, int axis, float pos)
{
    ALLEGRO_EVENT event;
    // Clears the whole event, so fields not set below read as zero and not as stack contents.
    std::memset(&event, 0, sizeof event);
    event.joystick.type = ALLEGRO_EVENT_JOYSTICK_AXIS;
    // A joystick that was not presented has no handle, so its event carries an id that matches no
    // pad.
    event.joystick.id = kaf_device_fake_handle(joystick);
    event.joystick.stick = stick;
    event.joystick.axis = axis;
    event.joystick.pos = pos;
    kaf_device_emit(&event);
}

// Mouse buttons count from 1 in Allegro events and in bindings, but from 0 in kaf_mouse_button.
void emit_mouse_button(int button)
{
    ALLEGRO_EVENT event;
    std::memset(&event, 0, sizeof event);
    event.mouse.type = ALLEGRO_EVENT_MOUSE_BUTTON_DOWN;
    event.mouse.button = static_cast<unsigned>(button);
    kaf_device_emit(&event);
}

// The empty braces zero all other fields. key_binding(0) is therefore also what a binding of a new
// controller must look like.
KAF_CONTROLLER_BINDING key_binding(int keycode)
{
    KAF_CONTROLLER_BINDING b{};
    b.type = KAF_BINDING_KEY;
    b.button = keycode;
    return b;
}

KAF_CONTROLLER_BINDING button_binding(int joystick, int button)
{
    KAF_CONTROLLER_BINDING b{};
    b.type = KAF_BINDING_JOYSTICK_BUTTON;
    b.joystick = joystick;
    b.button = button;
    return b;
}

// The default travel of -1, 0, 1 leaves positions unscaled, so a test passes min, mid and max only
// when calibration matters to it.
KAF_CONTROLLER_BINDING axis_binding(int joystick, int stick, int axis, int flags, float min = -1.0f,
                                    float mid = 0.0f, float max = 1.0f)
{
    KAF_CONTROLLER_BINDING b{};
    b.type = KAF_BINDING_JOYSTICK_AXIS;
    b.joystick = joystick;
    b.stick = stick;
    b.axis = axis;
    b.flags = flags;
    b.min = min;
    b.mid = mid;
    b.max = max;
    return b;
}

KAF_CONTROLLER_BINDING mouse_binding(int button)
{
    KAF_CONTROLLER_BINDING b{};
    b.type = KAF_BINDING_MOUSE_BUTTON;
    b.button = button;
    return b;
}

// Compares field by field, so a failure names the field. SCOPED_TRACE adds which binding it was.
void expect_binding(const KAF_CONTROLLER_BINDING &got, const KAF_CONTROLLER_BINDING &want, const std::string &what)
{
    SCOPED_TRACE(what);
    EXPECT_EQ(got.type, want.type);
    EXPECT_EQ(got.sub_type, want.sub_type);
    EXPECT_EQ(got.button, want.button);
    EXPECT_EQ(got.joystick, want.joystick);
    EXPECT_EQ(got.stick, want.stick);
    EXPECT_EQ(got.axis, want.axis);
    EXPECT_FLOAT_EQ(got.min, want.min);
    EXPECT_FLOAT_EQ(got.mid, want.mid);
    EXPECT_FLOAT_EQ(got.max, want.max);
    EXPECT_EQ(got.flags, want.flags);
}

ALLEGRO_CONFIG *config_from_text(const std::string &text)
{
    // The memory file works on this copy directly, so the vector must stay alive until the file is
    // closed. The loaded config does not need it afterwards; the caller destroys the config.
    std::vector<char> bytes(text.begin(), text.end());
    ALLEGRO_FILE *file = al_open_memfile(bytes.data(), static_cast<int64_t>(bytes.size()), "r");
    if (!file)
        return nullptr;
    ALLEGRO_CONFIG *config = al_load_config_file_f(file);
    al_fclose(file);
    return config;
}

// Gives each test a new controller with eight bindings, 0 to 7, so that index 8 is the first one
// not in use. The engine is shared by the whole run, while the fake pads and the joystick table
// are put back after each test.
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Static, so the engine is started for the first test only. After a failed start it stays
        // false and the next test tries again.
        static bool started = false;
        if (!started)
            started = kaf_test_start(KAF_NO_DISPLAY | KAF_INIT_KEYBOARD | KAF_INIT_MOUSE | KAF_INIT_JOYSTICK);
        ASSERT_TRUE(started);
        ASSERT_TRUE(kaf_flags & KAF_INIT_JOYSTICK);
        controller = kaf_create_controller(8);
        ASSERT_NE(controller, nullptr);
    }

    void TearDown() override
    {
        kaf_destroy_controller(controller);
        // The reset drops the fake pads, so the table entries that pointed at them are cleared
        // right after.
        kaf_device_reset();
        for (int i = 0; i < KAF_JOYSTICKS; i++)
            kaf_joystick[i] = nullptr;
    }

    /* Presents the pads and points the joystick table at them, as start-up
     * would; the capture refreshes the table itself. */
    void present(std::vector<KAF_FAKE_JOYSTICK> pads)
    {
        ASSERT_TRUE(kaf_device_present_joysticks(pads.data(), static_cast<int>(pads.size())));
        // Goes over the whole table: handles past the presented pads are null, which clears
        // entries left from an earlier call. A state is read only where there is a pad.
        for (int i = 0; i < KAF_JOYSTICKS; i++) {
            kaf_joystick[i] = kaf_device_fake_handle(i);
            if (kaf_joystick[i])
                kaf_device_get_joystick_state(kaf_joystick[i], &kaf_joystick_state[i]);
        }
    }

    KAF_CONTROLLER *controller = nullptr;
};

// Tries both sides of each limit, 0 and 1 and then 32 and 33. A refused count must give null.
TEST(ControllerCreate, BindingCountMustBeOneToThirtyTwo)
{
    struct Case {
        int bindings;
        bool made;
    };
    const Case cases[] = {{-1, false}, {0, false}, {1, true}, {8, true}, {32, true}, {33, false}, {1000, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bindings);
        KAF_CONTROLLER *made = kaf_create_controller(c.bindings);
        EXPECT_EQ(made != nullptr, c.made);
        if (made) {
            EXPECT_EQ(made->bindings, c.bindings);
            EXPECT_EQ(made->device_name, nullptr);
            // Covers the whole table and not just the bindings in use, so entries past the
            // requested count must be initialised too.
            for (int i = 0; i < KAF_CONTROLLER_MAX_BINDINGS; i++) {
                expect_binding(made->binding[i], key_binding(0), "new binding " + std::to_string(i));
                EXPECT_FALSE(made->state[i].down);
            }
        }
        // Gets null for each refused count.
        kaf_destroy_controller(made);
    }
    kaf_destroy_controller(nullptr);
}

/* Every kind of digital input, held for three ticks and let go. */
TEST_F(ControllerTest, InputHeldThreeTicksIsPressedOnceAndReleasedOnce)
{
    struct Case {
        const char *what;
        KAF_CONTROLLER_BINDING binding;
        // Puts the input down or up by writing the game's own state tables, so no events have to
        // be processed.
        std::function<void(bool)> hold;
    };
    const std::vector<Case> cases = {
        {"key", key_binding(ALLEGRO_KEY_W), [](bool down) { kaf_key[ALLEGRO_KEY_W] = down; }},
        {"joystick button", button_binding(2, 5),
         [](bool down) { kaf_joystick_state[2].button[5] = down ? 32767 : 0; }},
        {"axis", axis_binding(0, 1, 0, KAF_BINDING_AXIS_POSITIVE),
         [](bool down) { kaf_joystick_state[0].stick[1].axis[0] = down ? 0.9f : 0.0f; }},
        {"mouse button", mouse_binding(2), [](bool down) { kaf_mouse_button[1] = down; }},
    };
    // The four arrays list the expected flags tick by tick. On tick 0 pressed and held are set, on
    // ticks 1 and 2 only held, on tick 3 only released, and on tick 4 nothing.
    const bool down[] = {true, true, true, false, false};
    const bool pressed[] = {true, false, false, false, false};
    const bool held[] = {true, true, true, false, false};
    const bool released[] = {false, false, false, true, false};
    for (const Case &c : cases) {
        controller->binding[3] = c.binding;
        // All cases use binding 3, so the state of the previous input must be cleared before the
        // next one starts.
        kaf_clear_controller_state(controller);
        for (int tick = 0; tick < 5; tick++) {
            SCOPED_TRACE(std::string(c.what) + " tick " + std::to_string(tick));
            c.hold(down[tick]);
            // The order matters: the read takes down from the input tables, and the update then
            // works out pressed, held and released from it and from the tick before.
            kaf_read_controller(controller);
            kaf_update_controller(controller);
            const KAF_CONTROLLER_STATE &s = controller->state[3];
            EXPECT_EQ(s.down, down[tick]);
            EXPECT_EQ(s.pressed, pressed[tick]);
            EXPECT_EQ(s.held, held[tick]);
            EXPECT_EQ(s.released, released[tick]);
            // was_held is the held flag of the previous tick; on tick 0 there is none, so it must
            // be false.
            EXPECT_EQ(s.was_held, tick > 0 && held[tick - 1]);
        }
    }
}

// The position is scaled apart on each side of mid. Raw 0.55 with mid 0.1 and max 1 gives 0.45 /
// 0.9 = 0.5; raw -0.45 with min -1 gives -0.55 / 1.1 = -0.5. Whether the input is down is decided
// by the raw value: it must pass 0.3 in a direction the flags allow. So raw 0.25 on a narrow axis
// reads 0.5 but is not down.
TEST_F(ControllerTest, AxisPositionIsCalibratedAndDownUsesTheRawPosition)
{
    struct Case {
        const char *what;
        float min, mid, max;
        int flags;
        float raw;
        float pos;
        bool down;
    };
    const int neg = KAF_BINDING_AXIS_NEGATIVE, posf = KAF_BINDING_AXIS_POSITIVE;
    // RAW turns the scaling off but not INVERT, so raw 0.4 with both gives -0.4. With neither
    // direction flag set the input cannot be down.
    const int inv = KAF_BINDING_AXIS_INVERT, raw = KAF_BINDING_AXIS_RAW;
    const Case cases[] = {
        {"above mid", -1.0f, 0.1f, 1.0f, posf, 0.55f, 0.5f, true},
        {"below mid", -1.0f, 0.1f, 1.0f, neg, -0.45f, -0.5f, true},
        {"positive binding, pushed the other way", -1.0f, 0.1f, 1.0f, posf, -0.45f, -0.5f, false},
        {"inverted: down by the raw position, pos negative", -1.0f, 0.0f, 1.0f, inv | posf, 0.5f, -0.5f, true},
        {"raw: not scaled", -1.0f, 0.1f, 1.0f, raw | posf, 0.55f, 0.55f, true},
        {"raw and inverted", -1.0f, 0.1f, 1.0f, raw | inv, 0.4f, -0.4f, false},
        {"at the threshold is not down", -1.0f, 0.0f, 1.0f, posf | neg, 0.3f, 0.3f, false},
        {"narrow calibration", -0.5f, 0.0f, 0.5f, posf, 0.25f, 0.5f, false},
        {"no travel above mid reads full", -1.0f, 0.2f, 0.2f, posf, 0.5f, 1.0f, true},
        {"no travel below mid reads full", 0.0f, 0.0f, 1.0f, neg, -0.5f, -1.0f, true},
        {"uncalibrated at rest", 0.0f, 0.0f, 0.0f, 0, 0.0f, 0.0f, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // With mid equal to max there is no travel to divide by; any push past mid must then read
        // as the full 1.0, and likewise -1.0 below.
        controller->binding[0] = axis_binding(1, 2, 1, c.flags, c.min, c.mid, c.max);
        kaf_joystick_state[1].stick[2].axis[1] = c.raw;
        kaf_read_controller(controller);
        // A tolerance is needed because the scaled value comes from a float division.
        EXPECT_NEAR(controller->state[0].pos, c.pos, 1e-5);
        EXPECT_EQ(controller->state[0].down, c.down);
    }
}

/* Bindings loaded from a settings file may point anywhere: with every
 * table entry on, none of these may read as down (nor reach past a table,
 * which the sanitizer build would report). */
TEST_F(ControllerTest, OutOfRangeBindingsFromTheFileReadAsNotDown)
{
    // One binding that points outside a table. The rows try values just past each end, such as
    // button 32 and stick 16, as well as far ones.
    struct Bad {
        int type, joystick, button, stick, axis;
    };
    const char *huge = "99999999999";
    const Bad bad[] = {
        {KAF_BINDING_KEY, 0, -1, 0, 0},
        {KAF_BINDING_KEY, 0, ALLEGRO_KEY_MAX, 0, 0},
        {KAF_BINDING_KEY, 0, 1 << 30, 0, 0},
        {KAF_BINDING_JOYSTICK_BUTTON, -1, 0, 0, 0},
        {KAF_BINDING_JOYSTICK_BUTTON, KAF_JOYSTICKS, 0, 0, 0},
        {KAF_BINDING_JOYSTICK_BUTTON, 0, 32, 0, 0},
        {KAF_BINDING_JOYSTICK_BUTTON, 0, -1, 0, 0},
        {KAF_BINDING_JOYSTICK_AXIS, -1, 0, 0, 0},
        {KAF_BINDING_JOYSTICK_AXIS, 1000, 0, 0, 0},
        {KAF_BINDING_JOYSTICK_AXIS, 0, 0, 16, 0},
        {KAF_BINDING_JOYSTICK_AXIS, 0, 0, -1, 0},
        {KAF_BINDING_JOYSTICK_AXIS, 0, 0, 0, 3},
        {KAF_BINDING_JOYSTICK_AXIS, 0, 0, 0, -1},
        {KAF_BINDING_MOUSE_BUTTON, 0, 0, 0, 0},
        {KAF_BINDING_MOUSE_BUTTON, 0, KAF_MOUSE_BUTTONS + 1, 0, 0},
        {KAF_BINDING_MOUSE_BUTTON, 0, -5, 0, 0},
        {KAF_BINDING_MOUSE_BUTTON, 0, INT_MIN, 0, 0}, /* no number below it to step to */
        {7, 0, 0, 0, 0},
    };
    // One controller holds all the rows, one binding each, so the table may not grow past the 32
    // bindings a controller can have.
    const int count = static_cast<int>(sizeof bad / sizeof bad[0]);
    std::string text = "[Normal Controls]\nDevice Name=\n";
    for (int k = 0; k < count; k++) {
        char line[512];
        // Writes each key the reader looks for, including the three for axes, because the read
        // stops at the first missing one. The arguments repeat k for each key in the order of the
        // format.
        std::snprintf(line, sizeof line,
                      "Binding %d Type=%d\nBinding %d SubType=0\nBinding %d Joystick=%d\n"
                      "Binding %d Button=%d\nBinding %d Stick=%d\nBinding %d Axis=%d\nBinding %d Flags=3\n"
                      "Binding %d Min=-1.0\nBinding %d Mid=0.0\nBinding %d Max=1.0\n",
                      k, bad[k].type, k, k, bad[k].joystick, k, bad[k].button, k, bad[k].stick, k,
                      bad[k].axis, k, k, k, k);
        text += line;
    }
    text += "Binding 0 Button=" + std::string(huge) + "\n"; /* later line wins: clamps, still outside */
    ALLEGRO_CONFIG *config = config_from_text(text);
    ASSERT_NE(config, nullptr);
    KAF_CONTROLLER *c = kaf_create_controller(count);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(kaf_read_controller_config(config, "Normal Controls", c));

    // With joystick 0 present, a row on that joystick can only fail through its button, stick or
    // axis number.
    present({make_pad("Pad A")});
    for (bool &key : kaf_key)
        key = true;
    for (bool &button : kaf_mouse_button)
        button = true;
    // Every button and axis of every joystick is on, so a read that falls back to some valid entry
    // shows up as down.
    for (ALLEGRO_JOYSTICK_STATE &state : kaf_joystick_state) {
        for (auto &stick : state.stick)
            for (float &axis : stick.axis)
                axis = 1.0f;
        for (int &button : state.button)
            button = 1;
    }
    kaf_read_controller(c);
    for (int k = 0; k < count; k++) {
        SCOPED_TRACE(k);
        EXPECT_FALSE(c->state[k].down);
        // The position must be zero as well, since the game may read pos without looking at down.
        EXPECT_EQ(c->state[k].pos, 0.0f);
        const char *name = kaf_get_controller_binding_name(c, k);
        ASSERT_NE(name, nullptr);
        // Strictly less, which leaves room for the terminating zero within the size.
        EXPECT_LT(std::strlen(name), static_cast<size_t>(KAF_CONTROLLER_NAME_SIZE));
    }
    kaf_destroy_controller(c);
    al_destroy_config(config);
}

TEST_F(ControllerTest, CaptureBindsTheNextInputAndKeepsUnnamedFields)
{
    // Each field gets a value that the capture would not write by chance, so a field that it
    // should have left alone shows up when changed.
    KAF_CONTROLLER_BINDING before{};
    before.type = KAF_BINDING_KEY;
    before.sub_type = 7;
    before.button = 99;
    before.joystick = 9;
    before.stick = 9;
    before.axis = 2;
    before.min = -0.5f;
    before.mid = 0.25f;
    before.max = 0.75f;
    before.flags = KAF_BINDING_AXIS_INVERT;

    // Builds the expected binding from before by changing only the fields named in the case; all
    // the others must survive the capture.
    auto with = [&](std::function<void(KAF_CONTROLLER_BINDING &)> change) {
        KAF_CONTROLLER_BINDING b = before;
        change(b);
        return b;
    };
    // Returns a function that holds copies of the four numbers, so it can still be used after this
    // call has returned. Button, subtype and calibration are not among the fields it sets.
    auto axis = [](int joystick, int stick, int axis, int flags) {
        return [=](KAF_CONTROLLER_BINDING &b) {
            b.type = KAF_BINDING_JOYSTICK_AXIS;
            b.joystick = joystick;
            b.stick = stick;
            b.axis = axis;
            b.flags = flags;
        };
    };
    struct Case {
        const char *what;
        float rest;  /* pad 0, stick 1, axis 2 when the capture starts */
        std::function<void()> emit;
        KAF_CONTROLLER_BINDING want;
    };
    const std::vector<Case> cases = {
        {"key", 0.0f, [] { kaf_test_emit_key(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_W); },
         with([](KAF_CONTROLLER_BINDING &b) { b.button = ALLEGRO_KEY_W; })},
        {"joystick button", 0.0f, [] { kaf_device_set_button(1, 3, true); },
         with([](KAF_CONTROLLER_BINDING &b) {
             b.type = KAF_BINDING_JOYSTICK_BUTTON;
             b.joystick = 1;
             // A joystick button capture also sets stick to 0, while axis keeps its 2.
             b.stick = 0;
             b.button = 3;
         })},
        {"axis pushed down", 0.0f, [] { kaf_device_move_axis(1, 1, 0, 0.6f); },
         with(axis(1, 1, 0, KAF_BINDING_AXIS_POSITIVE))},
        {"axis pushed up", 0.0f, [] { kaf_device_move_axis(0, 0, 1, -0.8f); },
         with(axis(0, 0, 1, KAF_BINDING_AXIS_NEGATIVE))},
        {"trigger resting at 0.5: further up is ignored, down across is taken", 0.5f,
         [] {
             // From a rest of 0.5 the move to 0.9 goes further the way the trigger already leans
             // and is passed over. The move to -0.5 crosses to the other side and is bound as
             // negative.
             kaf_device_move_axis(0, 1, 2, 0.9f);
             kaf_device_move_axis(0, 1, 2, -0.5f);
         },
         with(axis(0, 1, 2, KAF_BINDING_AXIS_NEGATIVE))},
        {"trigger back at 0.3 when the capture starts", 0.3f, [] { kaf_device_move_axis(0, 1, 2, 0.9f); },
         with(axis(0, 1, 2, KAF_BINDING_AXIS_POSITIVE))},
        {"mouse button", 0.0f, [] { emit_mouse_button(2); },
         with([](KAF_CONTROLLER_BINDING &b) {
             b.type = KAF_BINDING_MOUSE_BUTTON;
             b.button = 2;
         })},
        {"ignores key ups, small moves and unknown joysticks", 0.0f,
         [] {
             // None of the first three events may end the capture; the mouse button after them
             // does, which proves that it was still waiting.
             kaf_test_emit_key(ALLEGRO_EVENT_KEY_UP, ALLEGRO_KEY_Q);
             emit_axis(1, 0, 0, 0.2f);
             emit_axis(5, 0, 0, 0.9f); /* not presented: no handle */
             emit_mouse_button(1);
         },
         with([](KAF_CONTROLLER_BINDING &b) {
             b.type = KAF_BINDING_MOUSE_BUTTON;
             b.button = 1;
         })},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<KAF_FAKE_JOYSTICK> pads = {make_pad("Pad A"), make_pad("Pad B")};
        // The rest position must be in the pad's state before it is presented, so that the capture
        // finds it when it reads where the axes stand.
        pads[0].state.stick[1].axis[2] = c.rest;
        ASSERT_TRUE(kaf_device_present_joysticks(pads.data(), 2));
        controller->binding[2] = before;
        // The capture waits for input inside its own call, so nothing could be emitted while it
        // runs. Deferring holds the events back until it waits. That also lets it read the rest
        // positions before a deferred move takes effect.
        kaf_device_defer(true);
        c.emit();
        ASSERT_TRUE(kaf_bind_controller(controller, 2));
        expect_binding(controller->binding[2], c.want, c.what);
        /* The capture points the joystick table at the platform's pads. */
        EXPECT_EQ(kaf_joystick[0], kaf_device_fake_handle(0));
        EXPECT_EQ(kaf_joystick[1], kaf_device_fake_handle(1));
        // Ends the deferral and removes the pads, so each case starts from a clean device.
        kaf_device_reset();
    }
}

TEST_F(ControllerTest, EscapeCancelsCaptureAndLeavesTheBindingUnchanged)
{
    present({make_pad("Pad A")});
    controller->binding[4] = axis_binding(0, 1, 1, KAF_BINDING_AXIS_NEGATIVE, -0.9f, 0.1f, 0.8f);
    // A copy of the whole controller, so the comparison below covers all bindings and not just
    // number 4.
    KAF_CONTROLLER before = *controller;
    kaf_device_defer(true);
    kaf_test_emit_key(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_ESCAPE);
    // The W after Escape would be bound if the capture skipped Escape and went on waiting.
    kaf_test_emit_key(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_W);
    EXPECT_FALSE(kaf_bind_controller(controller, 4));
    EXPECT_EQ(std::memcmp(&before.binding, &controller->binding, sizeof before.binding), 0);

    /* A binding that is not in use is refused without waiting. */
    EXPECT_FALSE(kaf_bind_controller(controller, 8));
    EXPECT_FALSE(kaf_bind_controller(controller, -1));
    EXPECT_FALSE(kaf_bind_controller(nullptr, 0));
}

/* After a capture the controller takes the joystick's name only when every
 * binding in use is on that one joystick. */
TEST_F(ControllerTest, CaptureNamesTheDeviceWhenAllBindingsShareOneJoystick)
{
    struct Case {
        const char *what;
        // These fill the slots around the captured one in order: with 0 captured they go to 1 and
        // 2, with 2 captured to 0 and 1.
        KAF_CONTROLLER_BINDING others[2]; /* bindings other than the captured one */
        int captured;                     /* which binding is captured */
        std::function<void()> emit;
        const char *device_name;
    };
    const std::vector<Case> cases = {
        {"all on pad B", {button_binding(1, 0), axis_binding(1, 0, 1, 1)}, 0,
         [] { kaf_device_set_button(1, 2, true); }, "Pad B"},
        {"axis captured last, all on pad A", {button_binding(0, 1), axis_binding(0, 1, 0, 2)}, 2,
         [] { emit_axis(0, 0, 0, -0.9f); }, "Pad A"},
        {"one binding is a key", {key_binding(ALLEGRO_KEY_A), button_binding(1, 1)}, 0,
         [] { kaf_device_set_button(1, 2, true); }, "Old"},
        {"one binding on another pad", {button_binding(0, 1), button_binding(1, 1)}, 0,
         [] { kaf_device_set_button(1, 2, true); }, "Old"},
        {"binding 0 captured as a key", {button_binding(1, 0), button_binding(1, 1)}, 0,
         [] { kaf_test_emit_key(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_A); }, "Old"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        KAF_CONTROLLER *three = kaf_create_controller(3);
        ASSERT_NE(three, nullptr);
        // A string literal works here because the controller only points at its device name and
        // does not free it. When the bindings do not share one joystick the old name must stay.
        three->device_name = "Old";
        // o moves on only when a slot is filled, so the captured slot is skipped and keeps its
        // default key binding until the capture.
        for (int i = 0, o = 0; i < 3; i++) {
            if (i != c.captured)
                three->binding[i] = c.others[o++];
        }
        // Repeated for each case, since the reset at the end of the loop removes the pads.
        present({make_pad("Pad A"), make_pad("Pad B")});
        kaf_device_defer(true);
        c.emit();
        ASSERT_TRUE(kaf_bind_controller(three, c.captured));
        EXPECT_STREQ(three->device_name, c.device_name);
        kaf_destroy_controller(three);
        kaf_device_reset();
    }
}

TEST_F(ControllerTest, SaveAndLoadRoundTripEveryBindingType)
{
    KAF_CONTROLLER *saved = kaf_create_controller(5);
    ASSERT_NE(saved, nullptr);
    saved->binding[0] = key_binding(ALLEGRO_KEY_W);
    // Gives a value to a field that has no use for this type, here and in bindings 1 and 3, to
    // show that such fields are saved as well.
    saved->binding[0].sub_type = 3;
    saved->binding[1] = button_binding(1, 7);
    saved->binding[1].stick = 2;
    // The three calibration values are exact both in binary and in six decimals, so nothing is
    // lost on the way through text: 0.125 is written as "0.125000".
    saved->binding[2] = axis_binding(1, 1, 1, KAF_BINDING_AXIS_NEGATIVE | KAF_BINDING_AXIS_INVERT | KAF_BINDING_AXIS_RAW,
                                     -0.75f, 0.125f, 0.875f);
    saved->binding[3] = mouse_binding(2);
    saved->binding[3].sub_type = -4;
    saved->binding[4] = axis_binding(0, 0, 0, KAF_BINDING_AXIS_POSITIVE);

    ALLEGRO_CONFIG *config = al_create_config();
    ASSERT_NE(config, nullptr);
    kaf_write_controller_config(config, "Analog Controls", saved);
    EXPECT_STREQ(al_get_config_value(config, "Analog Controls", "Binding 2 Mid"), "0.125000");
    // Min, Mid and Max are written for axis bindings only, so a key binding has no such entry.
    EXPECT_EQ(al_get_config_value(config, "Analog Controls", "Binding 0 Min"), nullptr);

    KAF_CONTROLLER *loaded = kaf_create_controller(5);
    ASSERT_NE(loaded, nullptr);
    ASSERT_TRUE(kaf_read_controller_config(config, "Analog Controls", loaded));
    for (int k = 0; k < 5; k++)
        expect_binding(loaded->binding[k], saved->binding[k], "binding " + std::to_string(k));

    /* A keyboard-only controller has no device: its name is saved empty. */
    KAF_CONTROLLER *keys = kaf_create_controller(2);
    ASSERT_NE(keys, nullptr);
    keys->binding[1] = key_binding(ALLEGRO_KEY_S);
    kaf_write_controller_config(config, "Normal Controls", keys);
    EXPECT_STREQ(al_get_config_value(config, "Normal Controls", "Device Name"), "");
    // ALLEGRO_KEY_S is 19: Allegro numbers the letters from A as 1.
    EXPECT_STREQ(al_get_config_value(config, "Normal Controls", "Binding 1 Button"), "19");

    /* Saving again over the entry the name was loaded from keeps it. */
    loaded->device_name = al_get_config_value(config, "Normal Controls", "Device Name");
    kaf_write_controller_config(config, "Normal Controls", loaded);
    EXPECT_STREQ(al_get_config_value(config, "Normal Controls", "Device Name"), "");

    kaf_destroy_controller(keys);
    kaf_destroy_controller(loaded);
    kaf_destroy_controller(saved);
    // Destroyed last, because the device name of the loaded controller points into it.
    al_destroy_config(config);
}

TEST_F(ControllerTest, LoadFindsTheSavedJoystickByNameOnce)
{
    // The pads get indexes 0, 1 and 2, and two of them share a name. The saved index 3 belongs to
    // none of them, so each result shows where it came from.
    present({make_pad("Other"), make_pad("Pad"), make_pad("Pad")});
    ALLEGRO_CONFIG *config = config_from_text(
        "[Analog Controls]\nDevice Name=Pad\n"
        "Binding 0 Type=2\nBinding 0 SubType=0\nBinding 0 Joystick=3\nBinding 0 Button=0\n"
        "Binding 0 Stick=0\nBinding 0 Axis=1\nBinding 0 Flags=0\nBinding 0 Min=-1\nBinding 0 Mid=0\nBinding 0 Max=1\n"
        "Binding 1 Type=0\nBinding 1 SubType=0\nBinding 1 Joystick=3\nBinding 1 Button=23\n"
        "Binding 1 Stick=0\nBinding 1 Axis=0\nBinding 1 Flags=0\n"
        "[Nobody]\nDevice Name=Nobody\n"
        "Binding 0 Type=1\nBinding 0 SubType=0\nBinding 0 Joystick=4\nBinding 0 Button=0\n"
        "Binding 0 Stick=0\nBinding 0 Axis=0\nBinding 0 Flags=0\n");
    ASSERT_NE(config, nullptr);
    struct Case {
        const char *section;
        int bindings;
        // Expected for the key binding in the section too, since a pad found by name moves all the
        // bindings to its index.
        int joystick; /* of every binding after the read */
    };
    // The order of the rows matters: each read claims a pad, and the claim lasts after the
    // controller is destroyed. Three reads of the same section thus give 1, then 2, then the saved
    // 3.
    const Case cases[] = {
        {"Analog Controls", 2, 1}, /* first pad of that name */
        {"Analog Controls", 2, 2}, /* the first is claimed: the second one */
        {"Analog Controls", 2, 3}, /* both claimed: the saved index stays */
        {"Nobody", 1, 4},          /* no pad of that name */
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.section) + " -> " + std::to_string(c.joystick));
        KAF_CONTROLLER *loaded = kaf_create_controller(c.bindings);
        ASSERT_NE(loaded, nullptr);
        ASSERT_TRUE(kaf_read_controller_config(config, c.section, loaded));
        ASSERT_NE(loaded->device_name, nullptr);
        // The controller takes the saved name even when no pad was found for it.
        EXPECT_STREQ(loaded->device_name, al_get_config_value(config, c.section, "Device Name"));
        for (int k = 0; k < c.bindings; k++)
            EXPECT_EQ(loaded->binding[k].joystick, c.joystick);
        kaf_destroy_controller(loaded);
    }
    al_destroy_config(config);
}

/* The read stops at the first missing key; fields read before it keep their
 * new values, the rest keep the old ones. */
TEST_F(ControllerTest, FirstMissingKeyEndsTheLoadWithFalse)
{
    KAF_CONTROLLER *saved = kaf_create_controller(3);
    ASSERT_NE(saved, nullptr);
    saved->binding[0] = key_binding(ALLEGRO_KEY_D);
    saved->binding[1] = axis_binding(1, 1, 1, KAF_BINDING_AXIS_POSITIVE, -0.5f, 0.25f, 0.5f);
    saved->binding[2] = mouse_binding(1);

    /* Fields in reading order; min, mid and max only for the axis. */
    auto field = [](KAF_CONTROLLER_BINDING &b, int f) -> float {
        switch (f) {
        case 0: return static_cast<float>(b.type);
        case 1: return static_cast<float>(b.sub_type);
        case 2: return static_cast<float>(b.joystick);
        case 3: return static_cast<float>(b.button);
        case 4: return static_cast<float>(b.stick);
        case 5: return static_cast<float>(b.axis);
        case 6: return static_cast<float>(b.flags);
        case 7: return b.min;
        case 8: return b.mid;
        default: return b.max;
        }
    };
    struct Case {
        const char *missing;
        bool loaded;
        // How many fields of each binding hold new values. A full key or mouse binding counts 7
        // and an axis 10. Without "Binding 1 Mid" the axis stops at 8, after its flags and min,
        // and binding 2 gets none.
        int fields_read[3];
    };
    const Case cases[] = {
        {nullptr, true, {7, 10, 7}},
        {"Binding 0 Type", false, {0, 0, 0}},
        {"Binding 1 Flags", false, {7, 6, 0}},
        {"Binding 1 Mid", false, {7, 8, 0}},
        {"Binding 2 Axis", false, {7, 10, 5}},
    };
    // Values that differ from all the saved ones, so old and new cannot be confused. The type is
    // set apart because it is compared like the other fields.
    KAF_CONTROLLER_BINDING old{};
    old.type = old.sub_type = old.joystick = old.button = old.stick = old.axis = old.flags = 9;
    old.type = KAF_BINDING_JOYSTICK_AXIS;
    old.min = old.mid = old.max = 9.0f;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.missing ? c.missing : "nothing missing");
        ALLEGRO_CONFIG *config = al_create_config();
        ASSERT_NE(config, nullptr);
        kaf_write_controller_config(config, "Mouse Controls", saved);
        if (c.missing) {
            // Fails if the key was not there, so a misspelt key in the table cannot pass as one
            // that was removed.
            ASSERT_TRUE(al_remove_config_key(config, "Mouse Controls", c.missing));
        }
        KAF_CONTROLLER *loaded = kaf_create_controller(3);
        ASSERT_NE(loaded, nullptr);
        for (int k = 0; k < 3; k++)
            loaded->binding[k] = old;
        EXPECT_EQ(kaf_read_controller_config(config, "Mouse Controls", loaded), c.loaded);
        for (int k = 0; k < 3; k++) {
            for (int f = 0; f < 10; f++) {
                SCOPED_TRACE("binding " + std::to_string(k) + " field " + std::to_string(f));
                // Fields before the stopping point must match what was saved and the rest must
                // still be old. This also covers a full load: min, mid and max of a key binding
                // stay at 9.
                KAF_CONTROLLER_BINDING &expected = f < c.fields_read[k] ? saved->binding[k] : old;
                EXPECT_EQ(field(loaded->binding[k], f), field(expected, f));
            }
        }
        kaf_destroy_controller(loaded);
        al_destroy_config(config);
    }
    KAF_CONTROLLER *none = kaf_create_controller(1);
    ASSERT_NE(none, nullptr);
    ALLEGRO_CONFIG *empty = al_create_config();
    // With no section at all the first lookup already fails, and the device name stays null.
    EXPECT_FALSE(kaf_read_controller_config(empty, "Normal Controls", none));
    EXPECT_EQ(none->device_name, nullptr);
    al_destroy_config(empty);
    kaf_destroy_controller(none);
    kaf_destroy_controller(saved);
}

TEST_F(ControllerTest, BindingNames)
{
    // al_keycode_to_name needs the keyboard driver, and the expected name of W is taken from it.
    ASSERT_TRUE(al_is_keyboard_installed());
    present({make_pad("Pad A"), make_pad("Pad B")});
    // Pad B is still presented, so "N/A" for it shows that names are looked up through the game's
    // table and not on the device.
    kaf_joystick[1] = nullptr; /* a pad that was not there at start-up */
    const std::string key_w = al_keycode_to_name(ALLEGRO_KEY_W);
    struct Case {
        KAF_CONTROLLER_BINDING binding;
        std::string name;
    };
    const int neg = KAF_BINDING_AXIS_NEGATIVE, posf = KAF_BINDING_AXIS_POSITIVE;
    const std::vector<Case> cases = {
        {key_binding(ALLEGRO_KEY_W), key_w},
        {key_binding(ALLEGRO_KEY_MAX), "Unknown"},
        {button_binding(0, 1), "B"},
        {button_binding(0, 2), "???"},        /* no name */
        {button_binding(0, 3), "Unknown"},    /* a name of spaces */
        {button_binding(0, 9), "???"},        /* the pad has 4 buttons */
        {button_binding(1, 0), "N/A"},        /* null table entry */
        {button_binding(40, 0), "N/A"},
        {axis_binding(0, 0, 1, neg), "Left Stick Y-"},
        {axis_binding(0, 0, 0, posf | KAF_BINDING_AXIS_INVERT), "Left Stick X+(I)"},
        {axis_binding(0, 1, 2, neg | KAF_BINDING_AXIS_INVERT), "??? Z-(I)"},
        {axis_binding(0, 0, 2, posf), "Left Stick ???+"},
        {axis_binding(0, 7, 0, posf), "??? ???+"},
        {axis_binding(1, 0, 0, posf), "N/A"},
        {mouse_binding(3), "Button 3"},
        {{9, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "Unknown"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        controller->binding[6] = c.binding;
        // The expected side is a std::string, so this compares the text and not two pointers.
        EXPECT_EQ(kaf_get_controller_binding_name(controller, 6), c.name);
    }
    // Binding 8 is not in use on this controller, and asking for it must still give a printable
    // name.
    EXPECT_STREQ(kaf_get_controller_binding_name(controller, 8), "Unknown");
}

} // namespace
