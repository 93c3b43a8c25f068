/*
 * test_gui.cpp -- the menu toolkit: adding elements, centring, selection
 * moves, pointer handling (mouse, touch, the shared activation latch),
 * activation and drawing through a fake driver and the default one.
 *
 * The input tables are plain globals, so the tests write them directly and
 * call kaf_process_gui as one logic tick would.
 */
#include "kaf/kaf.h"

#include <allegro5/allegro_font.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

/* A driver that measures 10 pixels per character and fake_line_height per
 * line, and logs what it is asked to draw. */
float fake_line_height = 20.0f;
// Holds one entry per render call, in call order. Tests compare the whole vector, so a changed
// drawing order fails as surely as a missing element.
std::vector<std::string> fake_log;

// The terminator is not counted, so TEN measures 100. The font slot is never looked at, which is
// why the tests on this driver can pass nullptr for it.
float fake_width(KAF_GUI_ELEMENT *element)
{
    return 10.0f * (float)strlen(element->data);
}

// Reads the global at call time, so a test can change the line height between two menus without
// installing another driver.
float fake_height(KAF_GUI_ELEMENT *element)
{
    return fake_line_height;
}

// The menu of the latest fake_render call. SetUp does not reset it, so it means something only
// after a test has rendered.
KAF_GUI *fake_drawn_menu = nullptr;

// Nothing is really drawn, so tests using this driver need neither a display nor a target bitmap.
void fake_render(KAF_GUI *menu, int index, bool hover)
{
    fake_drawn_menu = menu;
    fake_log.push_back("render " + std::to_string(index) + (hover ? " hover" : ""));
}

// The initialisers are positional. Width and height functions share one signature, so swapping
// them would still compile and would give wrong boxes.
KAF_GUI_DRIVER fake_driver = {fake_width, fake_height, fake_render};

/* Every activation, with what the procedure was given. */
struct Activation {
    void *data;
    int index;
    // Kept for comparing addresses. After destroy_menu has run it points to freed memory and must
    // not be followed.
    KAF_GUI *menu;
};
// SetUp empties this. Table tests that count calls per case clear it again at the start of each
// round.
std::vector<Activation> activations;

// The other procedures below call this first, so an activation is logged whatever else the
// procedure goes on to do.
int record_proc(void *data, int index, KAF_GUI *menu)
{
    activations.push_back({data, index, menu});
    return 0;
}

const char TEN[] = "0123456789"; /* 100 pixels wide with the fake driver */

// The input globals outlive a test, so they are put back here. Current and previous mouse
// positions are made equal, so the next tick sees no movement unless the test moves the mouse, and
// the latch is opened so that a press can activate again.
void reset_input(void)
{
    kaf_mouse_x = kaf_mouse_y = 0.0f;
    kaf_gui_mouse_x = kaf_gui_mouse_y = 0.0f;
    memset(kaf_mouse_button, 0, sizeof(kaf_mouse_button));
    memset(kaf_touch, 0, sizeof(kaf_touch));
    kaf_gui_left_clicked = false;
}

class Gui : public testing::Test {
protected:
    // Owned by the fixture. A procedure that destroys it must also set it to nullptr, or TearDown
    // would free it a second time.
    KAF_GUI *menu = nullptr;

    void SetUp() override
    {
        // The driver is a global that GuiDefaultDriver replaces, so it is installed again before
        // each test here instead of relying on the order in which tests run.
        kaf_set_gui_driver(&fake_driver);
        fake_line_height = 20.0f;
        fake_log.clear();
        activations.clear();
        reset_input();
        menu = kaf_create_gui(0, 0);
        ASSERT_NE(menu, nullptr);
    }
    // The pointer may be null here, after a test whose procedure destroyed the menu;
    // kaf_destroy_gui accepts that.
    void TearDown() override { kaf_destroy_gui(menu); }

    // Returns the index of the new element, which is the last one. The text is referenced and not
    // copied, so it must outlive the menu; string literals do. The check is an EXPECT because
    // ASSERT macros cannot be used in a function that returns a value.
    int add(const char *text, int x, int y, int flags, KAF_GUI_PROC proc = record_proc)
    {
        EXPECT_TRUE(kaf_add_gui_text_element(menu, proc, text, nullptr, x, y,
                                             al_map_rgba_f(1, 0, 0, 1), flags));
        return menu->elements - 1;
    }

    /* One logic tick with the mouse at (x, y) and the left button as given. */
    void mouse_tick(float x, float y, bool button, void *data = nullptr)
    {
        // Only the current position is written. The previous one, kaf_gui_mouse_x and
        // kaf_gui_mouse_y, is left as the last tick recorded it, so successive calls act as one
        // continuous movement.
        kaf_mouse_x = x;
        kaf_mouse_y = y;
        kaf_mouse_button[0] = button;
        kaf_process_gui(menu, data);
    }
};

} // namespace

TEST_F(Gui, NewMenuIsEmptyAndTakesItsOffsets)
{
    KAF_GUI *other = kaf_create_gui(7, -3);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->elements, 0);
    EXPECT_EQ(other->ox, 7);
    EXPECT_EQ(other->oy, -3);
    // -1 stands for no selection; 0 would already be the first element.
    EXPECT_EQ(other->hover_element, -1);
    kaf_destroy_gui(other);
    kaf_destroy_gui(nullptr);
}

TEST_F(Gui, AddedElementKeepsWhatItWasGivenAndIsLifted)
{
    static char value[16] = "Off";
    ALLEGRO_FONT *slot = nullptr;
    ASSERT_TRUE(kaf_add_gui_text_element(menu, record_proc, value, &slot, 320, 40,
                                         al_map_rgba_f(0.25f, 0.5f, 0.75f, 1.0f), 7));
    const KAF_GUI_ELEMENT &e = menu->element[0];
    EXPECT_EQ(menu->elements, 1);
    EXPECT_EQ(e.data, value); /* referenced, so rewriting the buffer changes the entry */
    EXPECT_EQ(e.resource, &slot);
    EXPECT_EQ(e.proc, record_proc);
    EXPECT_EQ(e.flags, 7);
    EXPECT_EQ(e.ox, 320);
    EXPECT_EQ(e.oy, 40);
    // Both lifts start at 2 without being asked for. The drawing test at the end sees the same 2
    // pixels on unselected text.
    EXPECT_EQ(e.sx, 2);
    EXPECT_EQ(e.sy, 2);
    EXPECT_FLOAT_EQ(e.color.g, 0.5f);
}

TEST_F(Gui, ElementBeyondTheTableIsRefused)
{
    for (int i = 0; i < KAF_GUI_MAX_ELEMENTS; i++)
        ASSERT_TRUE(kaf_add_gui_text_element(menu, record_proc, TEN, nullptr, 0, i,
                                             al_map_rgba_f(1, 1, 1, 1), 0));
    EXPECT_FALSE(kaf_add_gui_text_element(menu, record_proc, "one too many", nullptr, 0, 999,
                                          al_map_rgba_f(1, 1, 1, 1), 0));
    EXPECT_EQ(menu->elements, KAF_GUI_MAX_ELEMENTS);
    // Each row was given its own index as y, so the last element still holding
    // KAF_GUI_MAX_ELEMENTS - 1 shows that the refused call did not write over it.
    EXPECT_EQ(menu->element[KAF_GUI_MAX_ELEMENTS - 1].oy, KAF_GUI_MAX_ELEMENTS - 1);
    // With the table full, moving on from the last slot has to wrap to 0 and not step to an index
    // past the array.
    menu->hover_element = KAF_GUI_MAX_ELEMENTS - 1;
    kaf_select_next_gui_element(menu);
    EXPECT_EQ(menu->hover_element, 0);
}

// The expected offset is top + (bottom - top - height) / 2 - smallest row, where height runs from
// the smallest row to the largest row plus one line. For rows 0, 40, 80 with lines of 40 the
// height is 120, so 20 + (460 - 120) / 2 = 190. Starting the rows at 100 takes 100 off, giving 90.
TEST_F(Gui, CentringPlacesTheBlockBetweenTopAndBottom)
{
    struct Case {
        const char *name;
        std::vector<int> rows;
        float line_height, top, bottom;
        int oy;
    };
    // The last two cases fix the rounding. (101 - 40) / 2 is 30.5 and becomes 30; -100 + (100 -
    // 41) / 2 is -70.5 and becomes -70, where rounding down would give -71.
    const std::vector<Case> cases = {
        {"three lines of 40 from 0", {0, 40, 80}, 40, 20, 480, 190},
        {"the same lines lower down", {100, 140, 180}, 40, 20, 480, 90},
        {"rows out of order", {80, 0, 40}, 40, 20, 480, 190},
        {"half a pixel is cut off", {0}, 40, 0, 101, 30},
        {"cut toward zero above the screen", {0}, 41, -100, 0, -70},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KAF_GUI *m = kaf_create_gui(5, 0);
        // Must be set before kaf_center_gui, which gets the line height through the driver.
        fake_line_height = c.line_height;
        for (int y : c.rows)
            kaf_add_gui_text_element(m, nullptr, TEN, nullptr, 320, y, al_map_rgba_f(1, 1, 1, 1), 6);
        kaf_center_gui(m, c.top, c.bottom);
        EXPECT_EQ(m->oy, c.oy);
        // Centring is vertical and works through the menu's offset alone: the horizontal offset
        // and the element's own row stay as they were.
        EXPECT_EQ(m->ox, 5);
        EXPECT_EQ(m->element[0].oy, c.rows[0]);
        kaf_destroy_gui(m);
    }
}

// A move searches in its direction for the next selectable element and wraps at the ends. In
// "SSASA" the selectable ones are 2 and 4, so next from 4 passes the static 0 and 1 and stops at
// 2. With no selection, next finds the first selectable element and previous the last.
TEST_F(Gui, SelectionMovesSkipStaticElementsAndWrap)
{
    enum { NEXT, PREVIOUS };
    struct Case {
        const char *layout; /* one letter per element: S static, A selectable */
        int from;
        int move;
        int to;
    };
    const std::vector<Case> cases = {
        {"SSASA", -1, NEXT, 2},     {"SSASA", 2, NEXT, 4},      {"SSASA", 4, NEXT, 2},
        {"SSASA", -1, PREVIOUS, 4}, {"SSASA", 4, PREVIOUS, 2},  {"SSASA", 2, PREVIOUS, 4},
        {"AAA", 2, NEXT, 0},        {"AAA", 0, PREVIOUS, 2},    {"A", 0, NEXT, 0},
        {"ASS", 0, NEXT, 0},        {"SSA", 2, PREVIOUS, 2},
        /* Nothing selectable: no selection rather than a search for ever. */
        {"SSS", -1, NEXT, -1},      {"SSS", 1, PREVIOUS, -1},   {"", -1, NEXT, -1},
        {"", -1, PREVIOUS, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.layout << " from " << c.from
                                        << (c.move == NEXT ? " next" : " previous"));
        KAF_GUI *m = kaf_create_gui(0, 0);
        // An empty layout adds nothing, which gives the cases of a menu with no elements.
        for (const char *p = c.layout; *p; p++)
            kaf_add_gui_text_element(m, nullptr, TEN, nullptr, 0, 0, al_map_rgba_f(1, 1, 1, 1),
                                     *p == 'S' ? 7 : 6);
        m->hover_element = c.from;
        if (c.move == NEXT)
            kaf_select_next_gui_element(m);
        else
            kaf_select_previous_gui_element(m);
        EXPECT_EQ(m->hover_element, c.to);
        kaf_destroy_gui(m);
    }
}

TEST_F(Gui, ActivationCallsOnlyASelectedElementWithAProcedure)
{
    add(TEN, 0, 0, 0);
    add(TEN, 0, 20, 0, nullptr);
    struct Case {
        int hover;
        size_t calls;
    };
    // Element 1 has no procedure, 2 is one past the end and 500 is far outside. The case that does
    // activate must stay last, because the checks after the loop read the record it leaves behind.
    const std::vector<Case> cases = {{-1, 0}, {1, 0}, {2, 0}, {500, 0}, {0, 1}};
    int token = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "hover " << c.hover);
        activations.clear();
        menu->hover_element = c.hover;
        kaf_activate_selected_gui_element(menu, &token);
        // An ASSERT, so that a missing activation ends the test before activations[0] is read from
        // an empty vector.
        ASSERT_EQ(activations.size(), c.calls);
    }
    EXPECT_EQ(activations[0].data, &token);
    EXPECT_EQ(activations[0].index, 0);
    EXPECT_EQ(activations[0].menu, menu);
}

TEST_F(Gui, PointerHitsCentredAndLeftAlignedEntries)
{
    /* Both entries 100 wide and 20 high: the centred one spans 270..370
     * at x 320, the left-aligned one 100..200; right and bottom edges are
     * outside. A label lies over the centred entry and is never hit. */
    add("label", 320, 100, KAF_GUI_STATIC | KAF_GUI_CENTRE | KAF_GUI_SHADOW);
    // A centred entry reaches half its width to each side of x: 320 - 50 = 270 to 320 + 50 = 370.
    int centred = add(TEN, 320, 100, KAF_GUI_CENTRE | KAF_GUI_SHADOW);
    int left = add(TEN, 100, 200, KAF_GUI_SHADOW);
    add(TEN, 100, 200, KAF_GUI_SHADOW); /* under the left one: the first hit wins */
    struct Case {
        int menu_ox, menu_oy;
        float px, py;
        int hover;
    };
    // Each edge is tested from both sides: 270 hits and 269.9 misses, 369.9 hits and 370 misses.
    // With the menu offset (10, 30) the centred box starts at 320 + 10 - 50 = 280 and 100 + 30 =
    // 130.
    const std::vector<Case> cases = {
        {0, 0, 270, 100, centred},   {0, 0, 269.9f, 100, -1},     {0, 0, 369.9f, 110, centred},
        {0, 0, 370, 110, -1},        {0, 0, 320, 99.9f, -1},      {0, 0, 320, 119.9f, centred},
        {0, 0, 320, 120, -1},        {0, 0, 100, 200, left},      {0, 0, 99.9f, 210, -1},
        {0, 0, 199.9f, 219.9f, left}, {0, 0, 200, 210, -1},       {0, 0, 150, 220, -1},
        /* The menu offset moves every box. */
        {10, 30, 280, 130, centred}, {10, 30, 279.9f, 130, -1},  {10, 30, 379.9f, 149.9f, centred},
        {10, 30, 380, 130, -1},      {10, 30, 320, 129.9f, -1},   {10, 30, 110, 230, left},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "menu offset (" << c.menu_ox << ", " << c.menu_oy
                                        << "), pointer (" << c.px << ", " << c.py << ")");
        menu->ox = c.menu_ox;
        menu->oy = c.menu_oy;
        // The centred entry is selected beforehand, so a miss has to clear a selection to reach
        // -1.
        menu->hover_element = 1;
        kaf_gui_mouse_x = c.px + 50; /* so the pointer counts as moved */
        mouse_tick(c.px, c.py, false);
        EXPECT_EQ(menu->hover_element, c.hover);
        // Hovering selects but does not activate while the button is up.
        EXPECT_TRUE(activations.empty());
    }
}

TEST_F(Gui, MouseMovesBelowHalfAPixelLeaveTheSelection)
{
    /* A keyboard selection of the entry; the mouse rests over empty space
     * at (10, 10). Any tick that counts the mouse as active clears it. */
    add(TEN, 320, 100, KAF_GUI_CENTRE);
    struct Step {
        float x, y;
        bool button;
    };
    struct Case {
        const char *name;
        std::vector<Step> ticks;
        int hover;
    };
    // The threshold includes 0.5 itself; 9.5, 10 and 10.5 are exact as floats, so those cases sit
    // right on it. The creeping case moves 0.9 in total, but each tick is compared with the one
    // before, and 0.3 is too little. A held button makes the mouse active even without movement.
    const std::vector<Case> cases = {
        {"still", {{10, 10, false}}, 0},
        {"0.4 right", {{10.4f, 10, false}}, 0},
        {"0.49 up", {{10, 9.51f, false}}, 0},
        {"0.5 right", {{10.5f, 10, false}}, -1},
        {"0.5 down", {{10, 10.5f, false}}, -1},
        {"0.5 left", {{9.5f, 10, false}}, -1},
        {"creeping by 0.3 each tick", {{10.3f, 10, false}, {10.6f, 10, false}, {10.9f, 10, false}}, 0},
        {"button held without moving", {{10, 10, true}}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_input();
        // Sets the previous position, so the first step is measured from (10, 10) and not from the
        // zeros of reset_input.
        kaf_gui_mouse_x = kaf_gui_mouse_y = 10.0f;
        menu->hover_element = 0;
        for (const Step &s : c.ticks)
            mouse_tick(s.x, s.y, s.button);
        EXPECT_EQ(menu->hover_element, c.hover);
        // The position is recorded even on ticks whose movement was too small to count. This is
        // what makes the creeping case start afresh each tick.
        EXPECT_FLOAT_EQ(kaf_gui_mouse_x, c.ticks.back().x);
        EXPECT_FLOAT_EQ(kaf_gui_mouse_y, c.ticks.back().y);
    }
    EXPECT_TRUE(activations.empty());
}

// kaf_gui_left_clicked is the latch: the activating press closes it, ticks with the button still
// down find it closed, and a tick with the button up opens it. Three held ticks therefore give one
// activation, and the second press brings the total to two.
TEST_F(Gui, HeldButtonActivatesOncePerPress)
{
    int entry = add(TEN, 320, 100, KAF_GUI_CENTRE);
    int token = 0;
    // Set by hand so that the check below can see the activation clear it.
    kaf_touch[0].released = true;
    for (int i = 0; i < 3; i++)
        mouse_tick(320, 110, true, &token);
    ASSERT_EQ(activations.size(), 1u);
    EXPECT_EQ(activations[0].data, &token);
    EXPECT_EQ(activations[0].index, entry);
    EXPECT_EQ(activations[0].menu, menu);
    EXPECT_FALSE(kaf_touch[0].released); /* the mouse's slot is consumed */
    EXPECT_TRUE(kaf_gui_left_clicked);

    mouse_tick(320, 110, false);
    EXPECT_FALSE(kaf_gui_left_clicked);
    mouse_tick(320, 110, true);
    mouse_tick(320, 110, true);
    EXPECT_EQ(activations.size(), 2u);
}

// The latch closes on an activation, not on the press itself. A press that starts over empty space
// leaves it open, so the first tick that finds the held pointer inside an entry still activates
// that entry.
TEST_F(Gui, PressOverEmptySpaceDraggedOntoAnEntryActivatesIt)
{
    int entry = add(TEN, 320, 100, KAF_GUI_CENTRE);
    mouse_tick(100, 300, true);
    EXPECT_EQ(menu->hover_element, -1);
    EXPECT_TRUE(activations.empty());
    EXPECT_FALSE(kaf_gui_left_clicked);
    mouse_tick(300, 105, true);
    ASSERT_EQ(activations.size(), 1u);
    EXPECT_EQ(activations[0].index, entry);
    mouse_tick(310, 106, true); /* still held: no second activation */
    EXPECT_EQ(activations.size(), 1u);
}

namespace {
KAF_GUI *menu_b = nullptr;
// The menu handed to the next tick. It is a global because a menu procedure is a plain function
// and cannot capture the test's variables.
KAF_GUI *on_screen = nullptr;
int switch_to_b(void *data, int index, KAF_GUI *menu)
{
    record_proc(data, index, menu);
    on_screen = menu_b;
    return 0;
}
} // namespace

// The first tick activates the entry of the first menu and switches to menu_b, whose entry lies at
// the same place. The next two ticks process menu_b with the button still down. The latch is
// shared by the menus, so it stays closed and menu_b only takes the selection.
TEST_F(Gui, PressThatSwitchesMenusDoesNotActivateTheNewMenu)
{
    add(TEN, 320, 100, KAF_GUI_CENTRE, switch_to_b);
    menu_b = kaf_create_gui(0, 0);
    kaf_add_gui_text_element(menu_b, record_proc, TEN, nullptr, 320, 100, al_map_rgba_f(1, 0, 0, 1),
                             KAF_GUI_CENTRE);
    on_screen = menu;
    kaf_mouse_x = 320;
    kaf_mouse_y = 110;
    kaf_mouse_button[0] = true;
    for (int i = 0; i < 3; i++)
        kaf_process_gui(on_screen, nullptr);
    ASSERT_EQ(activations.size(), 1u);
    EXPECT_EQ(activations[0].menu, menu);
    EXPECT_EQ(on_screen, menu_b);
    EXPECT_EQ(menu_b->hover_element, 0); /* selected under the pointer, not acted on */

    // One tick with the button up has to be processed to open the latch; the press after it then
    // activates in menu_b.
    kaf_mouse_button[0] = false;
    kaf_process_gui(on_screen, nullptr);
    kaf_mouse_button[0] = true;
    kaf_process_gui(on_screen, nullptr);
    ASSERT_EQ(activations.size(), 2u);
    EXPECT_EQ(activations[1].menu, menu_b);
    kaf_destroy_gui(menu_b);
}

// A finger that is down moves the selection without activating. Its release selects, activates
// when it lies on an entry, and has its mark cleared even when it hits nothing, so that one tap is
// handled once.
TEST_F(Gui, TouchesSelectWhileDownAndActOnRelease)
{
    /* The entry spans 270..370 by 100..120; a keyboard selection (0) is in
     * place before each tick, and the mouse does not move. */
    int entry = add(TEN, 320, 100, KAF_GUI_CENTRE);
    add(TEN, 320, 300, KAF_GUI_CENTRE);
    struct Touch {
        int slot;
        bool active, released;
        float x, y;
    };
    struct Case {
        const char *name;
        std::vector<Touch> touches;
        int hover;
        size_t activations;
        std::vector<int> still_released; /* slots whose mark must remain */
    };
    // When several slots are in use, a single one supplies the pointer. With slot 2 down at (10,
    // 10) and slot 5 released on the entry, slot 2 decides: the selection is cleared, nothing is
    // activated and slot 5 keeps its mark for later.
    const std::vector<Case> cases = {
        {"tap released on the entry", {{3, false, true, 300, 110}}, entry, 1, {}},
        {"tap released outside every entry", {{3, false, true, 10, 10}}, -1, 0, {}},
        {"finger down on the entry", {{3, true, false, 300, 110}}, entry, 0, {}},
        {"finger down outside", {{3, true, false, 10, 10}}, -1, 0, {}},
        {"the lowest slot wins", {{2, true, false, 10, 10}, {5, false, true, 300, 110}}, -1, 0, {5}},
        {"down is tested before released", {{1, true, true, 300, 110}}, entry, 0, {1}},
        {"last slot is scanned", {{63, false, true, 300, 110}}, entry, 1, {}},
        {"slot 0 is the mouse, not a touch", {{0, false, true, 10, 10}}, 0, 0, {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        reset_input();
        activations.clear();
        // The entry starts out selected, so a touch outside must clear it to -1. In the slot 0
        // case it staying 0 shows that the point (10, 10) was not used at all.
        menu->hover_element = 0;
        for (const Touch &t : c.touches) {
            kaf_touch[t.slot].active = t.active;
            kaf_touch[t.slot].released = t.released;
            kaf_touch[t.slot].virtual_x = t.x;
            kaf_touch[t.slot].virtual_y = t.y;
        }
        kaf_process_gui(menu, nullptr);
        EXPECT_EQ(menu->hover_element, c.hover);
        EXPECT_EQ(activations.size(), c.activations);
        // The whole table is checked, so a mark cleared in the wrong slot is noticed as well as
        // one left behind.
        for (int slot = 0; slot < KAF_TOUCHES; slot++) {
            bool want = false;
            for (int s : c.still_released)
                want = want || s == slot;
            EXPECT_EQ(kaf_touch[slot].released, want) << "slot " << slot;
        }
    }
}

TEST_F(Gui, TapOnEmptySpaceLeavesTheMouseWorking)
{
    int entry = add(TEN, 320, 100, KAF_GUI_CENTRE);
    add(TEN, 320, 300, KAF_GUI_CENTRE);
    // Only the release mark is set, as the finger is already up. This tick must use the mark up;
    // otherwise the tap at (10, 10) would go on deciding the selection in place of the mouse.
    kaf_touch[3].released = true;
    kaf_touch[3].virtual_x = 10;
    kaf_touch[3].virtual_y = 10;
    kaf_process_gui(menu, nullptr);
    EXPECT_EQ(menu->hover_element, -1);
    /* The tap has been seen: the pointer belongs to the mouse again. */
    mouse_tick(320, 310, false);
    EXPECT_EQ(menu->hover_element, entry + 1);
    mouse_tick(320, 110, true);
    EXPECT_EQ(menu->hover_element, entry);
    EXPECT_EQ(activations.size(), 1u);
}

namespace {
// The address of the fixture's own pointer, which lets destroy_menu set it to nullptr after
// freeing the menu.
KAF_GUI **doomed_menu = nullptr;
int destroy_menu(void *data, int index, KAF_GUI *menu)
{
    // Recorded before the menu is freed, while the pointer is still valid.
    record_proc(data, index, menu);
    kaf_destroy_gui(menu);
    *doomed_menu = nullptr;
    return 0;
}
} // namespace

TEST_F(Gui, ProcedureMayDestroyTheMenuBeingProcessed)
{
    /* A display change rebuilds every menu from inside an action; the
     * pointer handling must not read the freed menu afterwards (run under
     * AddressSanitizer to see it). */
    doomed_menu = &menu;
    add(TEN, 320, 100, KAF_GUI_CENTRE, destroy_menu);
    // The first half goes through the mouse. The latch must end up closed although the menu no
    // longer exists, or the held button would act again in whichever menu came next.
    mouse_tick(320, 110, true);
    EXPECT_EQ(menu, nullptr);
    EXPECT_TRUE(kaf_gui_left_clicked);

    // The second half goes through a touch. The button is still down and the latch closed from the
    // first half, so both are reset. doomed_menu still holds the address of the member and need
    // not be set again.
    reset_input();
    menu = kaf_create_gui(0, 0);
    add(TEN, 320, 100, KAF_GUI_CENTRE, destroy_menu);
    kaf_touch[4].released = true;
    kaf_touch[4].virtual_x = 320;
    kaf_touch[4].virtual_y = 110;
    kaf_process_gui(menu, nullptr);
    EXPECT_EQ(menu, nullptr);
    EXPECT_FALSE(kaf_touch[4].released);
    EXPECT_EQ(activations.size(), 2u);
}

TEST_F(Gui, NullMenuOnlyRecordsTheMouse)
{
    kaf_mouse_x = 12.5f;
    kaf_mouse_y = 7.0f;
    // The latch is closed while the button is up, a state in which a tick with a real menu would
    // open it. With a null menu it has to stay closed.
    kaf_gui_left_clicked = true;
    kaf_process_gui(nullptr, nullptr);
    EXPECT_FLOAT_EQ(kaf_gui_mouse_x, 12.5f);
    EXPECT_FLOAT_EQ(kaf_gui_mouse_y, 7.0f);
    EXPECT_TRUE(kaf_gui_left_clicked);
    kaf_render_gui(nullptr);
    EXPECT_TRUE(fake_log.empty());
}

TEST_F(Gui, ReplacedDriverDrawsEveryElementWithTheSelectionMarked)
{
    kaf_render_gui(menu); /* empty: nothing */
    EXPECT_TRUE(fake_log.empty());
    // Flags 7 make a static element; it cannot be selected but is drawn like the others.
    add("a", 0, 0, 7);
    add("b", 0, 20, 6);
    add("c", 0, 40, 6);
    menu->hover_element = 1;
    kaf_render_gui(menu);
    EXPECT_EQ(fake_log, (std::vector<std::string>{"render 0", "render 1 hover", "render 2"}));
    EXPECT_EQ(fake_drawn_menu, menu);

    // Drawing a single element takes the hover state from the argument: element 2 is marked
    // although 1 is the selected one. Index 3 equals the element count and -1 lies below it, so
    // neither reaches the driver.
    fake_log.clear();
    kaf_render_gui_element(menu, 2, true);
    kaf_render_gui_element(menu, 3, false);
    kaf_render_gui_element(menu, -1, false);
    EXPECT_EQ(fake_log, (std::vector<std::string>{"render 2 hover"}));
}

TEST_F(Gui, NullDriverSelectsTheDefaultLook)
{
    KAF_GUI_DRIVER cleared = {};
    // Emptied first, so the three functions found afterwards must have been put there by
    // kaf_set_gui_driver and not be left from an earlier call.
    kaf_gui_allegro_driver = cleared;
    kaf_set_gui_driver(nullptr);
    EXPECT_EQ(kaf_gui_current_driver, &kaf_gui_allegro_driver);
    EXPECT_EQ(kaf_gui_allegro_driver.get_element_width, allegro_get_element_width);
    EXPECT_EQ(kaf_gui_allegro_driver.get_element_height, allegro_get_element_height);
    EXPECT_EQ(kaf_gui_allegro_driver.render_element, allegro_render_element);
}

namespace {

/* The default driver with Allegro's built-in 8 by 8 font, drawing onto a
 * memory bitmap. */
class GuiDefaultDriver : public testing::Test {
protected:
    ALLEGRO_FONT *font = nullptr;
    // Released in TearDown. It stays null until a test creates it, and al_destroy_bitmap does
    // nothing with null.
    ALLEGRO_BITMAP *target = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(al_init());
        ASSERT_TRUE(al_init_font_addon());
        // Applies to bitmaps created from here on, so it has to come before them. Memory bitmaps
        // can be drawn to and read back without a display.
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        font = al_create_builtin_font();
        ASSERT_NE(font, nullptr);
        // The Gui tests leave the fake driver installed, and kaf_render_gui would otherwise log
        // calls and draw nothing.
        kaf_set_gui_driver(nullptr);
    }
    void TearDown() override
    {
        al_destroy_bitmap(target);
        al_destroy_font(font);
    }

    // Also makes the new bitmap the drawing target, so whatever is drawn next goes to the bitmap
    // made last. The caller must destroy it.
    ALLEGRO_BITMAP *white_bitmap(int w, int h)
    {
        ALLEGRO_BITMAP *bitmap = al_create_bitmap(w, h);
        al_set_target_bitmap(bitmap);
        al_clear_to_color(al_map_rgb(255, 255, 255));
        return bitmap;
    }
};

// Both corners are inclusive. An empty box starts turned inside out, so the first point sets all
// four sides: adding (3, 5) gives x0 = x1 = 3 and y0 = y1 = 5. Testing x1 is enough to tell an
// empty box, as pixel coordinates are never negative.
struct Box {
    int x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
    bool empty() const { return x1 < 0; }
    void add(int x, int y)
    {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
};

/* Bounding box of the pixels inside (rx, ry, rw, rh) that match. */
template <typename Match>
Box box_of(ALLEGRO_BITMAP *bitmap, int rx, int ry, int rw, int rh, Match match)
{
    Box box;
    for (int y = ry; y < ry + rh; y++)
        for (int x = rx; x < rx + rw; x++) {
            unsigned char r, g, b;
            // Converts to bytes from 0 to 255, the scale the matching functions below use.
            al_unmap_rgb(al_get_pixel(bitmap, x, y), &r, &g, &b);
            if (match(r, g, b))
                box.add(x, y);
        }
    return box;
}

// The limits on the other two channels keep out the white background, in which red is 255 as well.
bool is_red(unsigned char r, unsigned char g, unsigned char b) { return r > 200 && g < 50 && b < 50; }
bool is_blue(unsigned char r, unsigned char g, unsigned char b) { return b > 200 && r < 50 && g < 50; }
bool is_green(unsigned char r, unsigned char g, unsigned char b) { return g > 200 && r < 50 && b < 50; }
bool is_shadow(unsigned char r, unsigned char g, unsigned char b)
{
    // Half of 255 is about 127, inside the range. Equal channels keep out the coloured text; the
    // limits keep out the white background and solid black.
    return r == g && g == b && r > 100 && r < 160; /* half-transparent black over white */
}
// For black text on white, where red alone tells 0 from 255.
bool is_ink(unsigned char r, unsigned char g, unsigned char b) { return r < 128; }

} // namespace

TEST_F(GuiDefaultDriver, MeasuresWithTheFontInTheSlot)
{
    // The element stores the address of this variable, not the font. Setting it to nullptr further
    // down therefore changes what the element already added will find.
    ALLEGRO_FONT *slot = font;
    KAF_GUI *menu = kaf_create_gui(0, 0);
    kaf_add_gui_text_element(menu, nullptr, "Resume", &slot, 0, 0, al_map_rgba_f(1, 1, 1, 1), 0);
    EXPECT_FLOAT_EQ(allegro_get_element_width(&menu->element[0]), (float)al_get_text_width(font, "Resume"));
    EXPECT_FLOAT_EQ(allegro_get_element_height(&menu->element[0]), (float)al_get_font_line_height(font));

    /* A font that is gone (failed to load, or unloaded with the display)
     * measures 0 and draws nothing instead of crashing the menu. */
    slot = nullptr;
    EXPECT_FLOAT_EQ(allegro_get_element_width(&menu->element[0]), 0.0f);
    EXPECT_FLOAT_EQ(allegro_get_element_height(&menu->element[0]), 0.0f);
    target = white_bitmap(40, 20);
    allegro_render_element(menu, 0, true);
    EXPECT_TRUE(box_of(target, 0, 0, 40, 20, is_ink).empty());
    kaf_destroy_gui(menu);
}

TEST_F(GuiDefaultDriver, DrawsShadowInPlaceAndLiftsTheSelectedTextFurther)
{
    /* Three elements in separate areas of a 200 by 100 picture, the menu
     * offset by (5, 3): a selected left-aligned red one with a shadow, a
     * centred blue one with a shadow, and a green one without. */
    ALLEGRO_FONT *slot = font;
    KAF_GUI *menu = kaf_create_gui(5, 3);
    kaf_add_gui_text_element(menu, nullptr, "HW", &slot, 20, 20, al_map_rgba_f(1, 0, 0, 1),
                             KAF_GUI_SHADOW);
    kaf_add_gui_text_element(menu, nullptr, "HW", &slot, 140, 20, al_map_rgba_f(0, 0, 1, 1),
                             KAF_GUI_SHADOW | KAF_GUI_CENTRE);
    kaf_add_gui_text_element(menu, nullptr, "HW", &slot, 20, 60, al_map_rgba_f(0, 1, 0, 1), 0);
    menu->hover_element = 0;

    target = white_bitmap(200, 100);
    // Must run before the reference is made, because white_bitmap turns drawing to the newest
    // bitmap.
    kaf_render_gui(menu);

    /* Where plain text lands at each element's own position. */
    ALLEGRO_BITMAP *reference = white_bitmap(200, 100);
    // The positions are the menu offset plus the element's own: 20 + 5 = 25 and 20 + 3 = 23, then
    // 140 + 5 = 145 and 60 + 3 = 63. The reference is drawn without any lift, so it also shows
    // where the shadow belongs.
    ALLEGRO_COLOR black = al_map_rgb(0, 0, 0);
    al_draw_text(font, black, 25, 23, ALLEGRO_ALIGN_LEFT, "HW");
    al_draw_text(font, black, 145, 23, ALLEGRO_ALIGN_CENTRE, "HW");
    al_draw_text(font, black, 25, 63, ALLEGRO_ALIGN_LEFT, "HW");
    struct Area {
        const char *name;
        int x, y, w, h;
        bool (*colour)(unsigned char, unsigned char, unsigned char);
        // How many pixels up and to the left of its own position the text is drawn: 2 normally, 4
        // when selected.
        int lift;
        bool shadow;
    };
    const std::vector<Area> areas = {
        {"selected, left-aligned", 0, 0, 100, 50, is_red, 4, true},
        {"centred", 100, 0, 100, 50, is_blue, 2, true},
        {"no shadow", 0, 50, 200, 50, is_green, 2, false},
    };
    for (const Area &a : areas) {
        SCOPED_TRACE(a.name);
        Box ink = box_of(reference, a.x, a.y, a.w, a.h, is_ink);
        // Without ink the box would keep its starting values and the comparisons below would mean
        // nothing.
        ASSERT_FALSE(ink.empty());
        Box text = box_of(target, a.x, a.y, a.w, a.h, a.colour);
        // The four sides must shift by the same amount, so the text is moved but neither cut off
        // nor resized.
        EXPECT_EQ(text.x0, ink.x0 - a.lift);
        EXPECT_EQ(text.y0, ink.y0 - a.lift);
        EXPECT_EQ(text.x1, ink.x1 - a.lift);
        EXPECT_EQ(text.y1, ink.y1 - a.lift);
        Box shadow = box_of(target, a.x, a.y, a.w, a.h, is_shadow);
        if (a.shadow) {
            /* The lifted text covers part of the shadow, never its right
             * column or bottom row. */
            EXPECT_EQ(shadow.x1, ink.x1);
            EXPECT_EQ(shadow.y1, ink.y1);
        } else {
            EXPECT_TRUE(shadow.empty());
        }
    }
    // Only the reference is destroyed here; target belongs to the fixture and goes in TearDown.
    al_destroy_bitmap(reference);
    kaf_destroy_gui(menu);
}
