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

#include <gtest/gtest.h>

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
    void show(int index)
    {
        state = STATE_TITLE;
        select_menu(index);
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
    EXPECT_EQ(state, STATE_TITLE_IN);
    tick();
    EXPECT_EQ(state, STATE_TITLE);
    EXPECT_STREQ(selected(), "Game");

    state = STATE_TITLE_IN;
    state_ticks = 0;
    tick({ALLEGRO_KEY_ENTER}); /* skips the fade */
    EXPECT_EQ(state, STATE_TITLE);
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
    EXPECT_EQ(texts(MENU_INTERNET), (V{"Upload Scores", "Yes", "<", ">", "Network ID", "Done"}));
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
    EXPECT_EQ(menu[MENU_LEADERBOARD]->element[3].oy, 318);
    /* "Done" of the privacy notice sits on the last line of the screen. */
    EXPECT_EQ(menu[MENU_PRIVACY]->element[0].oy,
              static_cast<int>(kaf_default_view->bottom - al_get_font_line_height(font[0])));
}

TEST_F(Title, KeysMoveOnceAndEnterActsOncePerPress)
{
    show(MENU_MAIN);
    tick({ALLEGRO_KEY_S});
    tick({ALLEGRO_KEY_S});
    EXPECT_STREQ(selected(), "View Story");
    tick();
    tick({ALLEGRO_KEY_W});
    EXPECT_STREQ(selected(), "Play Game");
    tick({ALLEGRO_KEY_ENTER});
    EXPECT_EQ(current_menu, MENU_PLAY);
    /* Enter held: frozen, even against a move key. */
    tick({ALLEGRO_KEY_ENTER, ALLEGRO_KEY_S});
    tick({ALLEGRO_KEY_ENTER});
    EXPECT_EQ(current_menu, MENU_PLAY);
    EXPECT_STREQ(selected(), "Story");
    tick();
    tick({ALLEGRO_KEY_UP}); /* a fire key acts as well */
    EXPECT_EQ(current_menu, MENU_STORY);
    tick({ALLEGRO_KEY_ESCAPE});
    EXPECT_EQ(current_menu, MENU_PLAY);
    EXPECT_FALSE(kaf_key[ALLEGRO_KEY_ESCAPE]);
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

TEST_F(Title, WithMouseControlsKeysDoNotNavigateButEscapeGoesBack)
{
    controller_type = CONTROLLER_TYPE_MOUSE;
    show(MENU_PLAY);
    tick({ALLEGRO_KEY_S});
    tick({ALLEGRO_KEY_ENTER});
    EXPECT_EQ(current_menu, MENU_PLAY);
    EXPECT_STREQ(selected(), "Story");
    tick({ALLEGRO_KEY_ESCAPE});
    EXPECT_EQ(current_menu, MENU_MAIN);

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
    const int to[17] = {MENU_TITLE, MENU_PLAY,     MENU_MAIN,     MENU_CONTROLS, MENU_CONTROLS,
                        MENU_CONTROLS, MENU_SETTINGS, MENU_SETTINGS, MENU_MAIN, MENU_MAIN,
                        MENU_MAIN,  MENU_MAIN,     MENU_SETTINGS, MENU_MAIN,     MENU_INTERNET,
                        -1,         MENU_MAIN};
    al_remove_config_section(kaf_config, "Normal Controls");
    for (int from = 0; from <= MENU_PRIVACY; from++) {
        SCOPED_TRACE(from);
        show(from);
        menu_proc_back();
        if (to[from] < 0)
            EXPECT_TRUE(kaf_quit);
        else
            EXPECT_EQ(current_menu, to[from]);
    }
    /* Leaving the bindings saves them under the current type's section. */
    EXPECT_NE(al_get_config_value(kaf_config, "Normal Controls", "Binding 7 Button"), nullptr);
}

TEST_F(Title, NetworkIdTakesEveryWaitingCharacterInTypingOrder)
{
    show(MENU_INTERNET);
    menu_proc_network_id(nullptr, 0, nullptr);
    ASSERT_TRUE(network_id_entry);
    type("\b\b\b\b\b\b\b\b\b"); /* all of "Anonymous" */
    type("Jo");
    tick();
    type("e Q");
    tick();
    EXPECT_STREQ(network_id, "Joe Q");
    type("\b\x01\xe9R"); /* control and non-ASCII characters are not taken */
    tick();
    EXPECT_STREQ(network_id, "Joe R");
    EXPECT_EQ(al_get_config_value(kaf_config, "Network", "ID"), nullptr) << "written before leaving";

    upload_scores = true;
    type("\r");
    tick({ALLEGRO_KEY_ENTER});
    EXPECT_FALSE(network_id_entry);
    EXPECT_EQ(current_menu, MENU_INTERNET);
    EXPECT_STREQ(selected(), "<");
    EXPECT_TRUE(upload_scores) << "the Enter that ended the entry also toggled uploading";
    EXPECT_STREQ(al_get_config_value(kaf_config, "Network", "ID"), "Joe R");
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

TEST_F(Title, QuittingFadesFromTheMenuAndEscapeOnTheTitleIsAtOnce)
{
    show(MENU_MAIN);
    menu_proc_quit(nullptr, 0, nullptr);
    for (int t = 0; t < 59; t++)
        tick();
    EXPECT_FALSE(kaf_quit);
    tick();
    EXPECT_TRUE(kaf_quit);

    kaf_quit = false;
    show(MENU_TITLE);
    tick({ALLEGRO_KEY_ESCAPE});
    EXPECT_TRUE(kaf_quit);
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
