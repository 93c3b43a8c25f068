/*
 * test_title.cpp -- the title screen and its menus in process, tick by
 * tick: the fade-in, the menu texts and layout, navigation by keys, stick
 * and buttons for each control type, where Back leads, the network ID
 * entry, the display options rebuilding the menus from inside their own
 * action, and the text wrapping of the privacy notice. Each case starts
 * the real shell (fonts and pictures from the build's data) under Xvfb.
 */
#include "game/nargol.h"
#include "support/kaf_test.h"
#include "support/shell_fixture.h"

#include <allegro5/allegro_primitives.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

class Title : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(shell_test_start(shell_test_keyboard_settings()));
        /* The pointer stays away from every entry unless a case moves it. */
        kaf_mouse_x = kaf_gui_mouse_x = -100.0f;
        kaf_mouse_y = kaf_gui_mouse_y = -100.0f;
    }
    void TearDown() override { shell_test_stop(); }

    /* One logic tick with the keys in `down` held. */
    void tick(std::initializer_list<int> down = {})
    {
        for (int k = 0; k < ALLEGRO_KEY_MAX; k++)
            kaf_key[k] = false;
        for (int k : down)
            kaf_key[k] = true;
        logic(nullptr);
    }
    /* The menu on screen, one tick in (a menu takes keys held on its
     * first tick as old ones). */
    void show(int index)
    {
        shell_state = STATE_TITLE;
        select_menu(index);
        tick();
    }
    const char *selected() const
    {
        KAF_GUI *m = menu[current_menu];
        return m->hover_element >= 0 ? m->element[m->hover_element].data : "(none)";
    }
    void type(const std::string &text)
    {
        for (char c : text)
            kaf_key_buffer[kaf_key_buffer_keys++] = static_cast<unsigned char>(c);
    }
};

std::vector<std::string> texts(int index)
{
    std::vector<std::string> out;
    for (int i = 0; i < menu[index]->elements; i++)
        out.push_back(menu[index]->element[i].data);
    return out;
}

} // namespace

TEST_F(Title, FadeInLastsFourSecondsAndAHeldButtonDoesNotChooseGame)
{
    EXPECT_EQ(current_menu, MENU_TITLE);
    for (int t = 0; t < 239; t++)
        tick();
    EXPECT_EQ(shell_state, STATE_TITLE_IN);
    tick();
    EXPECT_EQ(shell_state, STATE_TITLE);
    EXPECT_STREQ(selected(), "Game");

    shell_state = STATE_TITLE_IN;
    shell_state_ticks = 0;
    tick({ALLEGRO_KEY_ENTER}); /* skips the fade */
    EXPECT_EQ(shell_state, STATE_TITLE);
    for (int t = 0; t < 5; t++)
        tick({ALLEGRO_KEY_ENTER});
    EXPECT_EQ(current_menu, MENU_TITLE) << "the skipping press chose Game";
    tick();
    tick({ALLEGRO_KEY_ENTER});
    EXPECT_EQ(current_menu, MENU_MAIN);
}

TEST_F(Title, EveryMenuHasItsTextsInOrder)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(texts(MENU_MAIN),
              (V{"Play Game", "View Story", "Leaderboards", "Settings", "Privacy", "Exit to OS"}));
    EXPECT_EQ(texts(MENU_PLAY), (V{"Story", "Eternal", "Back"}));
    EXPECT_EQ(texts(MENU_STORY), (V{"Easy", "Normal", "Back"}));
    EXPECT_EQ(texts(MENU_SETTINGS), (V{"Controls", "Internet Options", "Display Options", "Back"}));
    EXPECT_EQ(texts(MENU_CONTROLS)[0], "Control Type");
    EXPECT_EQ(texts(MENU_CONTROLS).size(), 7u);
    EXPECT_EQ(texts(MENU_BINDINGS_NORMAL)[8], "Fire Up");
    EXPECT_EQ(texts(MENU_BINDINGS_NORMAL)[16], "Done");
    EXPECT_EQ(texts(MENU_BINDINGS_ANALOG)[6], "Fire Horizontally");
    EXPECT_EQ(texts(MENU_INTERNET), (V{"Upload Scores", "Yes", "<", ">", "Share recordings", "Yes",
                                       "<", ">", "Network ID", "Done"}));
    EXPECT_EQ(texts(MENU_NETWORK_ID), (V{"Network ID", "Anonymous", "Done"}));
    EXPECT_EQ(texts(MENU_DISPLAY), (V{"Display Type", "Small Window", "<", ">",
                                      "Force 4:3 Aspect Ratio", "Yes", "<", ">", "Screen Shake",
                                      "On", "<", ">", "Done"}));
    EXPECT_EQ(texts(MENU_PAUSE), (V{"Resume Game", "Quit"}));
    EXPECT_EQ(texts(MENU_FIRST_RUN), (V{"Would you like your scores", "to be uploaded to localhost?",
                                        "Yes", "No"}));
    EXPECT_EQ(texts(MENU_TITLE), (V{"Game"}));
    EXPECT_EQ(texts(MENU_PRIVACY), (V{"Done"}));

    /* Arrows just outside the reference text, measured in the large font. */
    int half = al_get_text_width(font[0], "Medium Window") / 2;
    EXPECT_EQ(menu[MENU_DISPLAY]->element[2].ox, 320 - half - al_get_text_width(font[0], "<"));
    EXPECT_EQ(menu[MENU_DISPLAY]->element[3].ox, 320 + half + al_get_text_width(font[0], ">"));
    /* Labels white and static, entries red; rows one line apart. */
    const KAF_GUI_ELEMENT &label = menu[MENU_DISPLAY]->element[0];
    EXPECT_EQ(label.flags, KAF_GUI_STATIC | KAF_GUI_CENTRE | KAF_GUI_SHADOW);
    const KAF_GUI_ELEMENT &done = menu[MENU_DISPLAY]->element[12];
    EXPECT_EQ(done.flags, KAF_GUI_CENTRE | KAF_GUI_SHADOW);
    EXPECT_EQ(done.oy, 6 * al_get_font_line_height(font[0]));
    const KAF_GUI *board = menu[MENU_LEADERBOARD];
    EXPECT_STREQ(board->element[board->elements - 1].data, "Done");
    EXPECT_EQ(board->element[board->elements - 1].oy, 318);
    /* "Done" of the privacy notice sits on the last line of the screen. */
    EXPECT_EQ(menu[MENU_PRIVACY]->element[0].oy,
              static_cast<int>(kaf_default_view->bottom - al_get_font_line_height(font[0])));
}

TEST_F(Title, KeysMoveOnceAndEnterActsOncePerPress)
{
    /* The fixed keys drive the menus whatever the control type; with the
     * normal type the arrows (its default fire keys) move, not choose. */
    for (int type : {CONTROLLER_TYPE_NORMAL, CONTROLLER_TYPE_MOUSE, CONTROLLER_TYPE_ANALOG,
                     CONTROLLER_TYPE_TOUCH_MEDIUM}) {
        SCOPED_TRACE(type);
        controller_type = type;
        show(MENU_MAIN);
        tick({ALLEGRO_KEY_S});
        tick({ALLEGRO_KEY_S});
        EXPECT_STREQ(selected(), "View Story");
        tick();
        tick({ALLEGRO_KEY_DOWN});
        tick();
        tick({ALLEGRO_KEY_UP});
        tick();
        tick({ALLEGRO_KEY_W});
        EXPECT_STREQ(selected(), "Play Game");
        tick({ALLEGRO_KEY_ENTER});
        EXPECT_EQ(current_menu, MENU_PLAY);
        /* Enter held: frozen, even against a move key. */
        tick({ALLEGRO_KEY_ENTER, ALLEGRO_KEY_S});
        tick({ALLEGRO_KEY_ENTER});
        EXPECT_EQ(current_menu, MENU_PLAY);
        tick();
        tick({ALLEGRO_KEY_SPACE});
        EXPECT_EQ(current_menu, MENU_STORY) << "Space chooses";
        tick({ALLEGRO_KEY_ESCAPE});
        EXPECT_EQ(current_menu, MENU_PLAY);
        EXPECT_FALSE(kaf_key[ALLEGRO_KEY_ESCAPE]);
        tick();
    }
}

TEST_F(Title, LeftAndRightGoTheWayTheArrowsPoint)
{
    struct Case {
        int menu;
        int selected;      /* element selected before the key, -1 none */
        int key;
        int chosen;        /* the arrow chosen, -1 none */
    };
    /* Internet: two pairs, "<" 2 / ">" 3 on the upload row, 6 / 7 on the
     * recordings row, "Network ID" 8, "Done" 9. Leaderboard: one pair, "<"
     * 1 / ">" 2, "Done" 3. Display: two pairs, "<" 2 / ">" 3 on the type
     * row, 6 / 7 on the aspect row, "Done" 8. Main: no arrows. */
    const Case cases[] = {
        {MENU_INTERNET, 2, ALLEGRO_KEY_RIGHT, 3},  {MENU_INTERNET, 7, ALLEGRO_KEY_LEFT, 6},
        {MENU_INTERNET, 9, ALLEGRO_KEY_D, -1},     {MENU_LEADERBOARD, 3, ALLEGRO_KEY_D, 2},
        {MENU_LEADERBOARD, -1, ALLEGRO_KEY_A, 1},
        {MENU_DISPLAY, 6, ALLEGRO_KEY_RIGHT, 7},   {MENU_DISPLAY, 3, ALLEGRO_KEY_LEFT, 2},
        {MENU_DISPLAY, 8, ALLEGRO_KEY_RIGHT, -1},  {MENU_MAIN, 0, ALLEGRO_KEY_LEFT, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "menu " << c.menu << " from " << c.selected);
        menu[c.menu]->hover_element = c.selected;
        EXPECT_EQ(title_menu_arrow(menu[c.menu], c.key == ALLEGRO_KEY_LEFT || c.key == ALLEGRO_KEY_A
                                                     ? -1 : 1),
                  c.chosen);
    }

    /* In a real tick under mouse controls: Right on the upload value goes
     * on to ">" and toggles; Left then toggles back from "<". */
    controller_type = CONTROLLER_TYPE_MOUSE;
    show(MENU_INTERNET);
    bool before = upload_scores;
    tick({ALLEGRO_KEY_RIGHT});
    EXPECT_STREQ(selected(), ">");
    EXPECT_NE(upload_scores, before);
    tick();
    tick({ALLEGRO_KEY_LEFT});
    EXPECT_STREQ(selected(), "<");
    EXPECT_EQ(upload_scores, before);
}

TEST_F(Title, StickMovesOncePerPushAndButtonsActOncePerPress)
{
    KAF_FAKE_JOYSTICK pad{};
    snprintf(pad.name, sizeof pad.name, "Pad");
    pad.sticks = 2;
    pad.axes[0] = pad.axes[1] = 2;
    pad.buttons = 4;
    ASSERT_TRUE(kaf_device_present_joysticks(&pad, 1));
    kaf_joystick[0] = kaf_device_fake_handle(0);
    detect_controller_desktop(-1);
    ASSERT_EQ(controller_type, CONTROLLER_TYPE_ANALOG);

    show(MENU_MAIN);
    kaf_joystick_state[0].stick[0].axis[1] = 0.9f;
    for (int t = 0; t < 5; t++)
        tick();
    EXPECT_STREQ(selected(), "View Story");
    EXPECT_TRUE(mouse_disabled);
    kaf_joystick_state[0].stick[0].axis[1] = -0.1f; /* inside the dead zone */
    tick();
    kaf_joystick_state[0].stick[0].axis[1] = -0.9f;
    tick();
    kaf_joystick_state[0].stick[0].axis[1] = 0.0f;
    tick();
    EXPECT_STREQ(selected(), "Play Game");

    kaf_joystick_state[0].button[2] = 1;
    for (int t = 0; t < 4; t++)
        tick();
    EXPECT_EQ(current_menu, MENU_PLAY);
    EXPECT_STREQ(selected(), "Story") << "a held button acted twice";
    kaf_joystick_state[0].button[2] = 0;

    /* Calibrating: the stick does not move the selection. */
    show(MENU_ANALOG_CALIBRATION);
    kaf_joystick_state[0].stick[0].axis[1] = 0.9f;
    tick();
    EXPECT_STREQ(selected(), "Done");
    EXPECT_EQ(current_menu, MENU_ANALOG_CALIBRATION);
    kaf_device_reset();
}

TEST_F(Title, WithMouseControlsAClickSelectsAndChooses)
{
    controller_type = CONTROLLER_TYPE_MOUSE;
    show(MENU_MAIN);
    /* A click on an entry selects and chooses it in the same tick; the
     * entry turns bright red, the others dark. */
    const KAF_GUI *m = menu[MENU_MAIN];
    const KAF_GUI_ELEMENT &e = m->element[3];
    kaf_mouse_x = static_cast<float>(e.ox + m->ox);
    kaf_mouse_y = static_cast<float>(e.oy + m->oy + 10);
    tick();
    EXPECT_STREQ(selected(), "Settings");
    EXPECT_EQ(m->element[3].color.r, 1.0f);
    EXPECT_EQ(m->element[0].color.r, 0.75f);
    kaf_mouse_button[0] = true;
    tick();
    kaf_mouse_button[0] = false;
    EXPECT_EQ(current_menu, MENU_SETTINGS);
}

TEST_F(Title, BackLeadsAlongTheTable)
{
    /* Back on the title asks before quitting; back on that question
     * returns to the title. */
    const int to[18] = {MENU_TITLE, MENU_PLAY,     MENU_MAIN,     MENU_CONTROLS, MENU_CONTROLS,
                        MENU_CONTROLS, MENU_SETTINGS, MENU_SETTINGS, MENU_MAIN, MENU_MAIN,
                        MENU_MAIN,  MENU_MAIN,     MENU_SETTINGS, MENU_MAIN,     MENU_INTERNET,
                        MENU_QUIT,  MENU_MAIN,     MENU_TITLE};
    al_remove_config_section(kaf_config, "Normal Controls");
    for (int from = 0; from <= MENU_QUIT; from++) {
        SCOPED_TRACE(from);
        show(from);
        menu_proc_back();
        EXPECT_EQ(current_menu, to[from]);
        EXPECT_FALSE(kaf_quit);
    }
    /* Leaving the bindings saves them under the current type's section. */
    EXPECT_NE(al_get_config_value(kaf_config, "Normal Controls", "Binding 7 Button"), nullptr);
}

TEST_F(Title, NetworkIdTakesEveryWaitingCharacterInTypingOrder)
{
    show(MENU_INTERNET);
    menu_proc_network_id(nullptr, 0, nullptr);
    ASSERT_TRUE(network_id_entry);
    type("Jo"); /* the first character replaces the default "Anonymous" */
    tick();
    type("e Q");
    tick();
    EXPECT_STREQ(network_id, "Joe Q");
    type("\b\x01");
    kaf_key_buffer[kaf_key_buffer_keys++] = 0x9F;  /* control characters are not taken */
    kaf_key_buffer[kaf_key_buffer_keys++] = 0x416; /* other scripts are */
    type("R");
    tick();
    EXPECT_STREQ(network_id, "Joe \xd0\x96R");
    EXPECT_EQ(al_get_config_value(kaf_config, "Network", "ID"), nullptr) << "written before leaving";

    upload_scores = true;
    type("\r");
    tick({ALLEGRO_KEY_ENTER});
    EXPECT_FALSE(network_id_entry);
    EXPECT_EQ(current_menu, MENU_INTERNET);
    EXPECT_STREQ(selected(), "<");
    EXPECT_TRUE(upload_scores) << "the Enter that ended the entry also toggled uploading";
    EXPECT_STREQ(al_get_config_value(kaf_config, "Network", "ID"), "Joe \xd0\x96R");
    EXPECT_STREQ(al_get_config_value(kaf_config, "Network", "Upload"), "true");

    /* An emptied ID becomes "Anonymous", by Enter or by Escape. */
    for (int key : {ALLEGRO_KEY_ENTER, ALLEGRO_KEY_ESCAPE}) {
        show(MENU_INTERNET);
        menu_proc_network_id(nullptr, 0, nullptr);
        type(std::string(20, '\b'));
        if (key == ALLEGRO_KEY_ENTER)
            type("\r");
        tick({key});
        EXPECT_STREQ(network_id, "Anonymous");
        EXPECT_STREQ(al_get_config_value(kaf_config, "Network", "ID"), "Anonymous");
    }

    /* A name of the player's own is added to, not replaced; a Backspace
     * first rubs out the whole default. */
    snprintf(network_id, sizeof network_id, "Tester");
    show(MENU_INTERNET);
    menu_proc_network_id(nullptr, 0, nullptr);
    type("2");
    tick();
    EXPECT_STREQ(network_id, "Tester2");
    snprintf(network_id, sizeof network_id, "Anonymous");
    show(MENU_INTERNET);
    menu_proc_network_id(nullptr, 0, nullptr);
    type("\bX");
    tick();
    EXPECT_STREQ(network_id, "X");

    /* The ID holds at most 255 bytes. */
    show(MENU_INTERNET);
    menu_proc_network_id(nullptr, 0, nullptr);
    for (int i = 0; i < 30; i++) {
        type(std::string(10, 'z'));
        tick();
    }
    EXPECT_EQ(strlen(network_id), 255u);
}

TEST_F(Title, UploadToggleIsWrittenOnlyWhenTheIdScreenIsLeft)
{
    show(MENU_INTERNET);
    menu_proc_upload_toggle(nullptr, 0, nullptr);
    EXPECT_STREQ(menu_text[9], "No");
    menu_proc_back();
    EXPECT_EQ(al_get_config_value(kaf_config, "Network", "Upload"), nullptr);
    show(MENU_FIRST_RUN);
    menu_proc_first_yes(nullptr, 0, nullptr);
    EXPECT_STREQ(al_get_config_value(kaf_config, "Network", "Upload"), "true");
    EXPECT_EQ(current_menu, MENU_INTERNET);
}

/* The display arrows rebuild every menu from inside the menu being
 * processed; the rest of that tick must not touch the old one (run under
 * AddressSanitizer in CI). The framework is told the display is
 * resizable, so it cannot change it in place and the display is made
 * anew. */
TEST_F(Title, DisplayArrowRebuildsTheMenusFromInsideTheirProcessing)
{
    const int step = display_type_ok(1) ? 1 : 3;
    for (bool by_mouse : {false, true}) {
        SCOPED_TRACE(by_mouse ? "mouse" : "keys");
        display_type = 0;
        show(MENU_DISPLAY);
        KAF_GUI *before = menu[MENU_DISPLAY];
        const KAF_GUI_ELEMENT &arrow = before->element[3];
        kaf_flags |= KAF_RESIZABLE;
        if (by_mouse) {
            controller_type = CONTROLLER_TYPE_MOUSE;
            kaf_mouse_x = static_cast<float>(arrow.ox + before->ox);
            kaf_mouse_y = static_cast<float>(arrow.oy + before->oy + 10);
            kaf_mouse_button[0] = true;
            tick();
            kaf_mouse_button[0] = false;
        } else {
            controller_type = CONTROLLER_TYPE_NORMAL;
            block_buttons = false;
            before->hover_element = 3;
            tick({ALLEGRO_KEY_ENTER});
        }
        ASSERT_NE(kaf_display, nullptr);
        EXPECT_FALSE(kaf_flags & KAF_RESIZABLE) << "the display was not made anew";
        ASSERT_NE(menu[MENU_DISPLAY], nullptr);
        EXPECT_EQ(current_menu, MENU_DISPLAY);
        EXPECT_EQ(menu[MENU_DISPLAY]->hover_element, -1);
        EXPECT_EQ(display_type, step);
        EXPECT_STREQ(al_get_config_value(kaf_config, "Display", "Type"),
                     std::to_string(step).c_str());
        EXPECT_STREQ(al_get_config_value(kaf_config, "KAF", "force_fullscreen"),
                     step == 3 ? "true" : "false");
        EXPECT_NE(font[0], nullptr) << "fonts not reloaded";
        tick(); /* the rebuilt menus work */
        render(nullptr);
    }
}

TEST_F(Title, DisplayTypesOfferedByTheMonitorSize)
{
    ALLEGRO_MONITOR_INFO info;
    ASSERT_TRUE(al_get_monitor_info(0, &info));
    int w = info.x2 - info.x1, h = info.y2 - info.y1;
    EXPECT_TRUE(display_type_ok(0));
    EXPECT_TRUE(display_type_ok(3));
    EXPECT_EQ(display_type_ok(1), w > 960 && h > 720);
    EXPECT_EQ(display_type_ok(2), w > 1280 && h > 960);
    EXPECT_FALSE(display_type_ok(4));

    /* The aspect switch writes its setting only when it changes the display. */
    show(MENU_DISPLAY);
    ASSERT_TRUE(kaf_flags & KAF_KEEP_ASPECT);
    menu_proc_display_toggle(nullptr, 0, nullptr);
    EXPECT_STREQ(menu_text[13], "No");
    EXPECT_FALSE(kaf_flags & KAF_KEEP_ASPECT);
    EXPECT_STREQ(al_get_config_value(kaf_config, "KAF", "force_aspect_ratio"), "false");
    al_remove_config_key(kaf_config, "KAF", "force_aspect_ratio");
    kaf_flags |= KAF_KEEP_ASPECT;
    menu_proc_display_toggle(nullptr, 0, nullptr);
    EXPECT_STREQ(menu_text[13], "Yes");
    EXPECT_EQ(al_get_config_value(kaf_config, "KAF", "force_aspect_ratio"), nullptr);
}

TEST_F(Title, QuittingIsAskedWithNoSelectedAndYesFadesOut)
{
    /* From "Exit to OS" and from Escape on the title: the question with
     * "No" selected; Enter on it goes back where the player was. */
    struct Case {
        int from;
        bool escape;
    };
    for (Case c : {Case{MENU_MAIN, false}, Case{MENU_TITLE, true}}) {
        SCOPED_TRACE(c.from);
        show(c.from);
        if (c.escape) {
            tick({ALLEGRO_KEY_ESCAPE});
        } else {
            menu[MENU_MAIN]->hover_element = 5;
            tick({ALLEGRO_KEY_ENTER});
        }
        EXPECT_EQ(current_menu, MENU_QUIT);
        EXPECT_STREQ(selected(), "No");
        EXPECT_EQ(texts(MENU_QUIT), (std::vector<std::string>{"Quit The Nargol?", "Yes", "No"}));
        if (!c.escape) {
            for (int t = 0; t < 3; t++)
                tick({ALLEGRO_KEY_ENTER}); /* the press that asked, held: nothing */
            EXPECT_EQ(current_menu, MENU_QUIT);
        }
        tick();
        tick({ALLEGRO_KEY_ENTER});
        EXPECT_EQ(current_menu, c.from);
        EXPECT_EQ(shell_state, STATE_TITLE);
    }

    show(MENU_MAIN);
    menu_proc_quit(nullptr, 0, nullptr);
    tick();
    tick({ALLEGRO_KEY_UP});
    EXPECT_STREQ(selected(), "Yes");
    tick({ALLEGRO_KEY_ENTER});
    EXPECT_EQ(shell_state, STATE_TITLE_OUT);
    for (int t = 0; t < 59; t++)
        tick();
    EXPECT_FALSE(kaf_quit);
    tick();
    EXPECT_TRUE(kaf_quit);
}

TEST_F(Title, ANoticeWaitsForANewPressThatDoesNothingElse)
{
    show(MENU_MAIN);
    tick({ALLEGRO_KEY_ENTER}); /* held when the notice comes */
    show(MENU_MAIN);
    title_missing_data_notice("data/graphics/player.png");
    EXPECT_STREQ(title_notice_text,
                 "Missing data file: data/graphics/player.png; reinstall the game");
    for (int t = 0; t < 3; t++)
        tick({ALLEGRO_KEY_ENTER});
    EXPECT_NE(title_notice_text[0], '\0') << "the held key closed it";
    EXPECT_EQ(current_menu, MENU_MAIN);
    tick();
    tick({ALLEGRO_KEY_ESCAPE});
    EXPECT_EQ(title_notice_text[0], '\0');
    EXPECT_EQ(current_menu, MENU_MAIN) << "the Escape that closed it also went back";
    tick();
    tick({ALLEGRO_KEY_ESCAPE});
    EXPECT_EQ(current_menu, MENU_TITLE);

    /* A click closes it without choosing the entry under the pointer. */
    show(MENU_MAIN);
    title_notice("Could not save the settings");
    tick();
    const KAF_GUI *m = menu[MENU_MAIN];
    kaf_mouse_x = static_cast<float>(m->element[3].ox + m->ox);
    kaf_mouse_y = static_cast<float>(m->element[3].oy + m->oy + 10);
    kaf_mouse_button[0] = true;
    tick();
    tick();
    kaf_mouse_button[0] = false;
    tick();
    EXPECT_EQ(title_notice_text[0], '\0');
    EXPECT_EQ(current_menu, MENU_MAIN);
}

TEST_F(Title, WrappingKeepsEveryLineInsideTheWidth)
{
    static TEXT_LINE_DATA data;
    struct Case {
        const char *name;
        std::string text;
        float width, tab;
        int lines; /* -1: not checked */
    };
    const Case cases[] = {
        {"privacy notice", title_privacy_text, 640.0f, 0.0f, -1},
        {"line feeds", "one\n\ntwo", 640.0f, 0.0f, 3},
        {"a word wider than the line", std::string(60, 'W'), 200.0f, 0.0f, -1},
        {"indented lines", "alpha beta gamma delta epsilon zeta eta theta", 200.0f, 30.0f, -1},
        {"more lines than the record", std::string(100, '\n'), 640.0f, 0.0f, TEXT_LINES},
        {"empty", "", 640.0f, 0.0f, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        create_text_line_data(&data, font[1], c.width, c.tab, c.text.c_str());
        if (c.lines >= 0)
            EXPECT_EQ(data.lines, c.lines);
        std::string joined;
        for (int k = 0; k < data.lines; k++) {
            float limit = k == 0 ? c.width : c.width - c.tab;
            EXPECT_LE(al_get_text_width(font[1], data.line[k]), limit) << data.line[k];
            joined += data.line[k];
        }
        /* Nothing is lost but the spaces and line feeds the breaks took. */
        std::string letters;
        for (char ch : c.text)
            if (ch != ' ' && ch != '\n')
                letters += ch;
        std::string kept;
        for (char ch : joined)
            if (ch != ' ')
                kept += ch;
        EXPECT_EQ(kept, letters);
    }
    /* Drawing it does not fault, held or not. */
    draw_multiline_text(font[1], kaf_color_white, 4, 4, 640, 0, title_privacy_text);
}

namespace {

/* The display's pixels after `draw`, as 8-bit RGBA rows. */
template <typename DRAW> std::vector<unsigned char> drawn_pixels(DRAW draw)
{
    al_set_target_backbuffer(kaf_display);
    ALLEGRO_TRANSFORM identity;
    al_identity_transform(&identity);
    al_use_transform(&identity);
    al_clear_to_color(al_map_rgb(0, 0, 255));
    draw();
    al_hold_bitmap_drawing(false);
    ALLEGRO_BITMAP *back = al_get_backbuffer(kaf_display);
    std::vector<unsigned char> out(640 * 480 * 4);
    ALLEGRO_LOCKED_REGION *r =
        al_lock_bitmap(back, ALLEGRO_PIXEL_FORMAT_ABGR_8888, ALLEGRO_LOCK_READONLY);
    if (!r)
        return {};
    for (int y = 0; y < 480; y++)
        memcpy(&out[static_cast<size_t>(y) * 640 * 4],
               static_cast<const unsigned char *>(r->data) + static_cast<ptrdiff_t>(y) * r->pitch,
               640 * 4);
    al_unlock_bitmap(back);
    return out;
}

int largest_difference(const std::vector<unsigned char> &a, const std::vector<unsigned char> &b)
{
    if (a.size() != b.size() || a.empty())
        return 256;
    int most = 0;
    for (size_t i = 0; i < a.size(); i++)
        most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    return most;
}

} // namespace

/* The title draws its logo mixed into one picture and its fade from black
 * by darkening each layer: both must look like the layers and the black
 * veil they replace. */
TEST_F(Title, TheMixedLogoAndTheDarkenedBackgroundLookLikeTheirLayers)
{
    tick();
    tick(); /* the title's pictures load after its first frame */
    ASSERT_NE(bitmap[0], nullptr);
    ASSERT_NE(animation[7], nullptr);
    for (int flicker : {0, 77, 300}) {
        title_flicker = flicker;
        for (float light : {0.0f, 0.3f, 0.75f, 1.0f}) {
            auto veiled = drawn_pixels([&] {
                title_bg_render(bitmap[0]);
                title_draw_logo_layers(logo_pos_x, logo_pos_y, false, 1.0f);
                al_hold_bitmap_drawing(false);
                al_draw_filled_rectangle(0, 0, 640, 480, al_map_rgba_f(0, 0, 0, 1.0f - light));
                al_draw_bitmap(animation[11]->bitmaps->bitmap[0], logo_pos_x, logo_pos_y, 0);
            });
            auto darkened = drawn_pixels([&] {
                title_bg_render_lit(bitmap[0], light);
                title_draw_logo_coming_up(light);
            });
            EXPECT_LE(largest_difference(veiled, darkened), 2) << "flicker " << flicker << ", light " << light;
        }
        auto layers = drawn_pixels([] {
            title_bg_render(bitmap[0]);
            title_draw_logo_layers(logo_pos_x, logo_pos_y, true, 1.0f);
        });
        auto mixed = drawn_pixels([] {
            title_bg_render(bitmap[0]);
            title_draw_logo();
        });
        EXPECT_LE(largest_difference(layers, mixed), 2) << "flicker " << flicker;
    }
}

/* Frames drawn by the title on its own, as the loop draws them: a tick
 * whose logic holds the frame draws nothing. Input always draws a frame in
 * the loop, so only ticks without input are counted here. */
TEST_F(Title, AFrameIsDrawnOnlyWhenThePictureMoves)
{
    auto frames = [](int ticks) {
        int drawn = 0;
        for (int i = 0; i < ticks; i++) {
            kaf_frame_held = false;
            logic(nullptr);
            if (!kaf_frame_held) {
                render(nullptr);
                drawn++;
            }
        }
        kaf_frame_held = false;
        return drawn;
    };
    render(nullptr);
    struct {
        const char *what;
        int ticks, low, high;
    } phases[] = {
        {"the eyes fade in", 60, 29, 31},
        {"the eyes stand still", 120, 0, 1},
        {"everything comes up from black", 60, 29, 31},
        {"the title's menu over its moving background", 120, 59, 61},
    };
    ASSERT_EQ(shell_state, STATE_TITLE_IN);
    for (const auto &p : phases) {
        int n = frames(p.ticks);
        EXPECT_TRUE(n >= p.low && n <= p.high) << p.what << ": " << n << " frames in " << p.ticks << " ticks";
    }
    ASSERT_EQ(shell_state, STATE_TITLE);
    /* A change that no input brought (a worker's reply, a notice) shows
     * at once, also on a tick where the background stays. */
    if (title_flicker % 2 != 0)
        frames(1);
    EXPECT_EQ(frames(1), 0) << "the background stays";
    frames(1);
    select_menu(MENU_PRIVACY);
    EXPECT_EQ(frames(1), 1) << "another menu";
    frames(1);
    title_notice("A notice");
    EXPECT_EQ(frames(1), 1) << "a notice";
}
