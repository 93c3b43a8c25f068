/*
 * test_input.cpp -- the input tables as events fill them (keyboard,
 * typed characters, mouse, touch and joysticks) and the functions that
 * read them. Events are injected through the device seam and taken from
 * the queue as the main loop takes them; no display is needed.
 */
#include "support/kaf_test.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Zeroing the whole event first means a field the test leaves alone reads as 0 or null instead of
// stack contents. The type has to be set after the memset, which would otherwise wipe it.
ALLEGRO_EVENT make_event(ALLEGRO_EVENT_TYPE type)
{
    ALLEGRO_EVENT event;
    std::memset(&event, 0, sizeof event);
    event.type = type;
    return event;
}

// Left at their defaults, unichar and repeat describe a first press that carries no character. A
// test names them just for character events, where they decide what is buffered and whether the
// key flag comes back.
ALLEGRO_EVENT key_event(ALLEGRO_EVENT_TYPE type, int keycode, int unichar = 0, bool repeat = false)
{
    ALLEGRO_EVENT event = make_event(type);
    event.keyboard.keycode = keycode;
    event.keyboard.unichar = unichar;
    event.keyboard.repeat = repeat;
    return event;
}

/* Sends events through the seam and hands them to the framework as the loop would. */
void deliver(const std::vector<ALLEGRO_EVENT> &events)
{
    // The whole batch is queued before any of it is handled, so a test sees the tables after the
    // last event and not in between. Where the state between two events matters, the test makes
    // two calls.
    for (const ALLEGRO_EVENT &event : events)
        kaf_device_emit(&event);
    kaf_process_events(false);
}

// Starts the framework anew for each test and finishes it afterwards. If the start fails, the
// fatal assertion in SetUp keeps the test body from running, while TearDown is still called.
class Input : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY | KAF_INIT_KEYBOARD | KAF_INIT_MOUSE | KAF_INIT_JOYSTICK));
    }
    void TearDown() override
    {
        kaf_finish();
    }
};

} // namespace

TEST_F(Input, KeyFlagFollowsDownUpAndRepeats)
{
    deliver({key_event(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_ESCAPE),
             key_event(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_ESCAPE, 27)});
    EXPECT_TRUE(kaf_key[ALLEGRO_KEY_ESCAPE]);

    /* A reader consumes the press; the first character event does not
     * bring it back, every auto-repeat does. */
    kaf_key[ALLEGRO_KEY_ESCAPE] = false;
    deliver({key_event(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_ESCAPE, 27, false)});
    EXPECT_FALSE(kaf_key[ALLEGRO_KEY_ESCAPE]);
    deliver({key_event(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_ESCAPE, 27, true)});
    EXPECT_TRUE(kaf_key[ALLEGRO_KEY_ESCAPE]);

    /* A key without a character still repeats, and buffers nothing. */
    kaf_clear_keys();
    // The 27s sent above must be out of the buffer here, or the kaf_key_pressed check below would
    // answer for them and not for this event.
    deliver({key_event(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_LSHIFT, -1, true)});
    EXPECT_TRUE(kaf_key[ALLEGRO_KEY_LSHIFT]);
    EXPECT_FALSE(kaf_key_pressed());

    deliver({key_event(ALLEGRO_EVENT_KEY_UP, ALLEGRO_KEY_ESCAPE),
             key_event(ALLEGRO_EVENT_KEY_UP, ALLEGRO_KEY_LSHIFT)});
    EXPECT_FALSE(kaf_key[ALLEGRO_KEY_ESCAPE]);
    EXPECT_FALSE(kaf_key[ALLEGRO_KEY_LSHIFT]);

    /* Key codes outside the table are ignored. */
    deliver({key_event(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_MAX),
             key_event(ALLEGRO_EVENT_KEY_DOWN, -1),
             key_event(ALLEGRO_EVENT_KEY_CHAR, 100000, 'x', true)});
    // ALLEGRO_KEY_MAX is the first index past the table and -1 lies before it. The range check
    // concerns the flag alone: the event with code 100000 sets no flag, yet its character 'x'
    // still reaches the buffer.
    EXPECT_EQ(kaf_read_key(0), 'x');
}

TEST_F(Input, DiscardedEventsChangeNothing)
{
    ALLEGRO_EVENT event = key_event(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_A);
    kaf_device_emit(&event);
    // Passing true takes the events out of the queue without handling them. The test looks at the
    // queue as well as the flag, because an event merely left waiting would set the flag at the
    // next normal call.
    kaf_process_events(true);
    EXPECT_FALSE(kaf_key[ALLEGRO_KEY_A]);
    EXPECT_TRUE(al_is_event_queue_empty(kaf_queue));
}

TEST_F(Input, TypedCharactersComeBackNewestFirst)
{
    deliver({key_event(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_A, 'a'),
             key_event(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_B, 'b')});
    EXPECT_TRUE(kaf_key_pressed());
    // Reading takes the character out, so the buffer works as a stack here: 'b' then 'a'. On an
    // empty buffer the call gives 0 at once and does not wait for a key.
    EXPECT_EQ(kaf_read_key(0), 'b');
    EXPECT_EQ(kaf_read_key(0), 'a');
    EXPECT_EQ(kaf_read_key(0), 0);
    EXPECT_FALSE(kaf_key_pressed());
}

TEST_F(Input, OldestFirstReadingGivesTheTypingOrder)
{
    deliver({key_event(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_A, 'a'),
             key_event(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_B, 'B'),
             key_event(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_C, 'c')});
    EXPECT_EQ(kaf_read_key_oldest(0), 'a');
    // Flag 1 folds to lower case, so the typed 'B' comes back as 'b'. That leaves 'c' alone in the
    // buffer, and the 'd' typed next goes behind it; flag 2 later turns that 'c' into 'C'.
    EXPECT_EQ(kaf_read_key_oldest(1), 'b');
    /* The two forms share one buffer: a character typed now is the newest. */
    deliver({key_event(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_D, 'd')});
    EXPECT_EQ(kaf_read_key(0), 'd');
    EXPECT_EQ(kaf_read_key_oldest(2), 'C');
    EXPECT_EQ(kaf_read_key_oldest(0), 0);
    EXPECT_FALSE(kaf_key_pressed());
}

TEST_F(Input, KeysWithoutACharacterLeaveTheBufferAlone)
{
    /* Held arrow keys repeat with character 0 (X11) or -1. */
    std::vector<ALLEGRO_EVENT> events;
    // Sends ten more repeats than the buffer has room for, -1 on even rounds and 0 on odd ones.
    // Had they been stored, the buffer would be full and the 'x' after them dropped.
    for (int i = 0; i < KAF_KEY_BUFFER_SIZE + 10; i++)
        events.push_back(key_event(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_LEFT, i % 2 ? 0 : -1, true));
    events.push_back(key_event(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_X, 'x'));
    deliver(events);
    EXPECT_TRUE(kaf_key[ALLEGRO_KEY_LEFT]);
    EXPECT_EQ(kaf_key_buffer_keys, 1);
    EXPECT_EQ(kaf_read_key(0), 'x');
}

TEST_F(Input, LosingTheFocusLetsGoOfKeysAndButtons)
{
    ALLEGRO_EVENT down = make_event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN);
    // Allegro numbers mouse buttons from 1 while kaf_mouse_button counts from 0, so buttons 1 and
    // 2 show up in entries 0 and 1.
    down.mouse.button = 1;
    ALLEGRO_EVENT right = down;
    right.mouse.button = 2;
    deliver({key_event(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_W),
             key_event(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_SPACE), down, right});
    // These two assertions establish the starting state. Without held keys and buttons, and with a
    // release mark already present, the checks after the focus loss would pass without proving
    // anything.
    ASSERT_TRUE(kaf_key[ALLEGRO_KEY_W] && kaf_mouse_button[0] && kaf_mouse_button[1]);
    ASSERT_FALSE(kaf_touch[0].released);

    deliver({make_event(ALLEGRO_EVENT_DISPLAY_SWITCH_OUT)});
    for (int k = 0; k < ALLEGRO_KEY_MAX; k++)
        EXPECT_FALSE(kaf_key[k]) << k;
    for (int b = 0; b < KAF_MOUSE_BUTTONS; b++)
        EXPECT_FALSE(kaf_mouse_button[b]) << b;
    EXPECT_FALSE(kaf_touch[0].active);
    EXPECT_TRUE(kaf_touch[0].released);

    /* Nothing held: the mouse slot gets no new release mark. */
    kaf_touch[0].released = false;
    // The mark was cleared by hand just above and no button is down any more, so a second focus
    // loss has nothing to release. Setting the mark again would report one release twice.
    deliver({make_event(ALLEGRO_EVENT_DISPLAY_SWITCH_OUT)});
    EXPECT_FALSE(kaf_touch[0].released);
}

TEST_F(Input, BufferHoldsTheFirst256Characters)
{
    std::vector<ALLEGRO_EVENT> events;
    // Sends 0x101 up to 0x201, which is 257 different characters. A full buffer refuses new ones
    // instead of pushing out old ones, so the newest one kept is 0x200. Values above 0xff also
    // show that entries hold more than a byte.
    for (int i = 1; i <= KAF_KEY_BUFFER_SIZE + 1; i++)
        events.push_back(key_event(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_A, 0x100 + i));
    deliver(events);
    EXPECT_EQ(kaf_key_buffer_keys, KAF_KEY_BUFFER_SIZE);
    EXPECT_EQ(kaf_read_key(0), 0x100 + KAF_KEY_BUFFER_SIZE); /* the 257th was dropped */
    kaf_clear_keys();
    EXPECT_EQ(kaf_read_key(0), 0);
}

// Runs without the fixture: the handler is called directly, with no queue or framework start.
// Every case reads back the one character it typed, so the next begins with an empty buffer.
TEST(InputRead, CaseFolding)
{
    struct Case {
        int typed;
        int flags;
        int expected;
    };
    // Flag 1 lowers, flag 2 raises, and with both set lowering wins. Just ASCII letters change:
    // 0xe9 stays as it is, and '@', '[' and '{' sit directly beside the letter ranges, where a
    // range check that is off by one would alter them.
    const Case cases[] = {
        {'Q', 0, 'Q'}, {'q', 0, 'q'}, {'Q', 1, 'q'}, {'q', 1, 'q'}, {'q', 2, 'Q'},
        {'Q', 2, 'Q'}, {'q', 3, 'q'}, {'Q', 3, 'q'}, {'1', 3, '1'}, {0xe9, 2, 0xe9},
        {'[', 1, '['}, {'@', 1, '@'}, {'{', 2, '{'},
    };
    for (const Case &c : cases) {
        ALLEGRO_EVENT event = key_event(ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_Q, c.typed);
        kaf_event_handler(&event);
        EXPECT_EQ(kaf_read_key(c.flags), c.expected) << c.typed << " flags " << c.flags;
    }
}

TEST_F(Input, MouseButtonsAndSlotZero)
{
    struct Case {
        int button;
        int entry; /* -1: no entry */
    };
    // Button n belongs to entry n - 1, up to button 16 in entry 15. Buttons 17 and 0 have no
    // entry, but pressing them still makes touch slot 0 active and moves it.
    const Case cases[] = {{1, 0}, {2, 1}, {3, 2}, {16, 15}, {17, -1}, {0, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        // Removes the release mark of the previous round, which would otherwise satisfy the
        // released check further down before this round's button goes up.
        kaf_clear_touch_data();
        ALLEGRO_EVENT down = make_event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN);
        down.mouse.button = c.button;
        down.mouse.x = 100;
        down.mouse.y = 50;
        deliver({down});
        // With entry -1 no index matches, so the same loop then demands that every button entry
        // stays false.
        for (int i = 0; i < KAF_MOUSE_BUTTONS; i++)
            EXPECT_EQ(kaf_mouse_button[i], i == c.entry) << i;
        EXPECT_TRUE(kaf_touch[0].active);
        EXPECT_EQ(kaf_real_mouse_x, 100);
        EXPECT_FLOAT_EQ(kaf_touch[0].y, 50.0f);

        ALLEGRO_EVENT up = make_event(ALLEGRO_EVENT_MOUSE_BUTTON_UP);
        up.mouse.button = c.button;
        up.mouse.x = 110;
        up.mouse.y = 60;
        deliver({up});
        for (int i = 0; i < KAF_MOUSE_BUTTONS; i++)
            EXPECT_FALSE(kaf_mouse_button[i]) << i;
        EXPECT_FALSE(kaf_touch[0].active);
        EXPECT_TRUE(kaf_touch[0].released);
        EXPECT_FLOAT_EQ(kaf_touch[0].x, 110.0f);
    }
}

TEST_F(Input, SlotZeroFollowsThePointerOnlyWhileAButtonIsDown)
{
    struct Step {
        ALLEGRO_EVENT_TYPE type;
        int x, y;
        int slot_x; /* expected slot 0 x afterwards */
        bool hidden;
    };
    // The steps build on each other, so their order matters. Slot 0 stays at 0 until the press at
    // 30, follows to 50 and 55, keeps 55 when the pointer leaves, takes 70 from the release, and
    // ignores the later moves to 90 and 95.
    const Step steps[] = {
        {ALLEGRO_EVENT_MOUSE_AXES, 10, 20, 0, false},
        {ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 30, 40, 30, false},
        {ALLEGRO_EVENT_MOUSE_AXES, 50, 60, 50, false},
        {ALLEGRO_EVENT_MOUSE_WARPED, 55, 65, 55, false},
        {ALLEGRO_EVENT_MOUSE_LEAVE_DISPLAY, 0, 0, 55, true},
        {ALLEGRO_EVENT_MOUSE_BUTTON_UP, 70, 80, 70, true},
        {ALLEGRO_EVENT_MOUSE_ENTER_DISPLAY, 0, 0, 70, false},
        {ALLEGRO_EVENT_MOUSE_AXES, 90, 100, 70, false},
        {ALLEGRO_EVENT_MOUSE_WARPED, 95, 105, 70, false},
    };
    int real_x = 0;
    for (const Step &s : steps) {
        ALLEGRO_EVENT event = make_event(s.type);
        event.mouse.button = 1;
        event.mouse.x = s.x;
        event.mouse.y = s.y;
        deliver({event});
        // Enter and leave events carry 0, 0 here, which must not count as a pointer position. The
        // expected x therefore keeps the value of the step before.
        if (s.type != ALLEGRO_EVENT_MOUSE_ENTER_DISPLAY && s.type != ALLEGRO_EVENT_MOUSE_LEAVE_DISPLAY)
            real_x = s.x;
        EXPECT_EQ(kaf_real_mouse_x, real_x) << s.type;
        EXPECT_FLOAT_EQ(kaf_touch[0].x, static_cast<float>(s.slot_x)) << s.type;
        EXPECT_EQ(kaf_mouse_hidden, s.hidden) << s.type;
    }
}

TEST_F(Input, TouchIdsUseTheSlotAfterThem)
{
    struct Case {
        int id;
        int slot; /* -1: no slot */
    };
    // Slot 0 belongs to the mouse, so id n uses slot n + 1. Id 62 takes slot 63, the last one; id
    // 63 would need slot 64 and is ignored, as are larger and negative ids.
    const Case cases[] = {{0, 1}, {5, 6}, {62, 63}, {63, -1}, {1000, -1}, {-1, -1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        KAF_TOUCH before[KAF_TOUCHES];
        kaf_clear_touch_data();
        // The copy is taken after clearing, so comparing all bytes later shows a write to any
        // slot, not just to a neighbouring one.
        std::memcpy(before, kaf_touch, sizeof before);

        ALLEGRO_EVENT event = make_event(ALLEGRO_EVENT_TOUCH_BEGIN);
        event.touch.id = c.id;
        event.touch.x = 12.5f;
        event.touch.y = 7.0f;
        deliver({event});
        if (c.slot < 0) {
            EXPECT_EQ(std::memcmp(before, kaf_touch, sizeof before), 0);
            continue;
        }
        EXPECT_TRUE(kaf_touch[c.slot].active);
        EXPECT_FLOAT_EQ(kaf_touch[c.slot].x, 12.5f);
        EXPECT_FALSE(kaf_touch[0].active);

        event.type = ALLEGRO_EVENT_TOUCH_MOVE;
        event.touch.x = 20.0f;
        deliver({event});
        EXPECT_TRUE(kaf_touch[c.slot].active);
        EXPECT_FLOAT_EQ(kaf_touch[c.slot].x, 20.0f);

        // Odd ids end by cancel and even ones by a normal end: 5 is cancelled, 0 and 62 are
        // lifted. Both ways must leave the same release mark and last position.
        event.type = c.id % 2 ? ALLEGRO_EVENT_TOUCH_CANCEL : ALLEGRO_EVENT_TOUCH_END;
        event.touch.x = 30.0f;
        deliver({event});
        EXPECT_FALSE(kaf_touch[c.slot].active);
        EXPECT_TRUE(kaf_touch[c.slot].released);
        EXPECT_FLOAT_EQ(kaf_touch[c.slot].x, 30.0f);
    }
    kaf_clear_touch_data();
    for (int i = 0; i < KAF_TOUCHES; i++)
        EXPECT_FALSE(kaf_touch[i].active || kaf_touch[i].released) << i;
}

namespace {

/* Presents count plain joysticks and starts the framework with joysticks. */
void start_with_joysticks(int count)
{
    std::vector<KAF_FAKE_JOYSTICK> pads(count);
    for (int i = 0; i < count; i++) {
        std::memset(&pads[i], 0, sizeof pads[i]);
        snprintf(pads[i].name, sizeof pads[i].name, "Pad %d", i);
        pads[i].sticks = 2;
        pads[i].axes[0] = pads[i].axes[1] = 2;
        pads[i].buttons = 8;
    }
    // The pads must be presented before the start, because the joystick table is filled then; one
    // presented later does not get into it.
    ASSERT_TRUE(kaf_device_present_joysticks(pads.data(), count));
    ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY | KAF_INIT_JOYSTICK));
    ASSERT_EQ(kaf_flags & KAF_INIT_JOYSTICK, KAF_INIT_JOYSTICK);
}

} // namespace

TEST(InputJoystick, StateFollowsEventsOfTheTablesJoysticks)
{
    start_with_joysticks(2);
    EXPECT_EQ(kaf_joystick[0], kaf_device_fake_handle(0));
    EXPECT_EQ(kaf_joystick[1], kaf_device_fake_handle(1));
    for (int i = 2; i < KAF_JOYSTICKS; i++)
        EXPECT_EQ(kaf_joystick[i], nullptr) << i;

    kaf_device_move_axis(1, 0, 1, 0.5f);
    kaf_device_set_button(1, 3, true);
    // Device calls alone do not alter kaf_joystick_state; the tables change when the queued events
    // are processed.
    kaf_process_events(false);
    EXPECT_FLOAT_EQ(kaf_joystick_state[1].stick[0].axis[1], 0.5f);
    EXPECT_NE(kaf_joystick_state[1].button[3], 0);
    // Pad 0 must stay at rest, which shows that an event is matched to the table entry of its own
    // joystick.
    EXPECT_FLOAT_EQ(kaf_joystick_state[0].stick[0].axis[1], 0.0f);
    EXPECT_EQ(kaf_joystick_state[0].button[3], 0);

    kaf_device_set_button(1, 3, false);
    kaf_process_events(false);
    EXPECT_EQ(kaf_joystick_state[1].button[3], 0);

    EXPECT_EQ(kaf_get_joystick_number(kaf_device_fake_handle(1)), 1);
    EXPECT_EQ(kaf_get_joystick_number(nullptr), -1);
    // The address of a local variable gives a pointer that is not null and matches no table entry,
    // so the lookup has to reach its end and give -1.
    int not_a_joystick = 0;
    EXPECT_EQ(kaf_get_joystick_number(reinterpret_cast<ALLEGRO_JOYSTICK *>(&not_a_joystick)), -1);
    kaf_finish();
}

TEST(InputJoystick, JoysticksPastSixteenAreIgnored)
{
    start_with_joysticks(20);
    for (int i = 0; i < KAF_JOYSTICKS; i++)
        EXPECT_EQ(kaf_joystick[i], kaf_device_fake_handle(i)) << i;
    EXPECT_EQ(kaf_get_joystick_number(kaf_device_fake_handle(15)), 15);
    EXPECT_EQ(kaf_get_joystick_number(kaf_device_fake_handle(17)), -1);

    ALLEGRO_JOYSTICK_STATE before[KAF_JOYSTICKS];
    std::memcpy(before, kaf_joystick_state, sizeof before);
    // Pad 17 exists as a device but has no number, so its event has no state entry to go to. All
    // sixteen states are compared, since a wrong index could land in any of them.
    kaf_device_move_axis(17, 0, 0, 1.0f);
    kaf_process_events(false);
    EXPECT_EQ(std::memcmp(before, kaf_joystick_state, sizeof before), 0);
    kaf_finish();
}

TEST(InputJoystick, PluggedInLaterIsNotInTheTable)
{
    start_with_joysticks(1);
    KAF_FAKE_JOYSTICK pads[2];
    std::memset(pads, 0, sizeof pads);
    pads[1].sticks = 1;
    pads[1].axes[0] = 2;
    // The device side now knows two pads while the table still holds the one found at the start.
    // The second has a handle, yet its lookup gives -1.
    ASSERT_TRUE(kaf_device_present_joysticks(pads, 2));
    EXPECT_EQ(kaf_joystick[1], nullptr);
    EXPECT_EQ(kaf_get_joystick_number(kaf_device_fake_handle(1)), -1);
    kaf_finish();
}
