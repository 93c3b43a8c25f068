/*
 * menu_actions.cpp -- what every entry of the title's menus does (apart
 * from the controls screens): moving between menus and back, starting a
 * game, the question before quitting, the story, the leaderboards, the
 * internet options and the first-run question, the display options with the display recreated
 * when it cannot change in place, and the pause menu. Also the settings
 * each action writes (into kaf_config; the framework's atomic save puts
 * them on disk).
 *
 * Every action has the menu-procedure form, ignores its arguments and
 * returns 1. Main thread only, inside logic ticks.
 */
#include "game/nargol.h"

#include <cstdio>
#include <cstring>

void select_menu(int index)
{
    if (index < 0 || index >= MENUS)
        return;
    current_menu = index;
    if (menu[index]) {
        menu[index]->hover_element = -1;
        kaf_select_next_gui_element(menu[index]);
    }
}

static void menu_set_upload_text(void)
{
    snprintf(menu_text[9], MENU_TEXT_SIZE, "%s", upload_scores ? "Yes" : "No");
}

static void menu_write_upload(void)
{
    al_set_config_value(kaf_config, "Network", "Upload", upload_scores ? "true" : "false");
}

/* ---- moving between menus ---- */

int menu_proc_game(void *data, int index, KAF_GUI *gui)
{
    select_menu(MENU_MAIN);
    return 1;
}

int menu_proc_play(void *data, int index, KAF_GUI *gui)
{
    select_menu(MENU_PLAY);
    return 1;
}

int menu_proc_play_story(void *data, int index, KAF_GUI *gui)
{
    select_menu(MENU_STORY);
    return 1;
}

int menu_proc_settings(void *data, int index, KAF_GUI *gui)
{
    select_menu(MENU_SETTINGS);
    return 1;
}

int menu_proc_privacy(void *data, int index, KAF_GUI *gui)
{
    select_menu(MENU_PRIVACY);
    return 1;
}

int menu_proc_controls(void *data, int index, KAF_GUI *gui)
{
    select_menu(MENU_CONTROLS);
    return 1;
}

int menu_proc_internet(void *data, int index, KAF_GUI *gui)
{
    select_menu(MENU_INTERNET);
    return 1;
}

int menu_proc_display(void *data, int index, KAF_GUI *gui)
{
    select_menu(MENU_DISPLAY);
    return 1;
}

int menu_proc_back(void *data, int index, KAF_GUI *gui)
{
    switch (current_menu) {
    case MENU_MAIN:
        select_menu(MENU_TITLE);
        break;
    case MENU_STORY:
        select_menu(MENU_PLAY);
        break;
    case MENU_BINDINGS_NORMAL:
    case MENU_BINDINGS_MOUSE:
    case MENU_BINDINGS_ANALOG: {
        const char *section = controller_config_section(controller_type);
        if (section && player_controller)
            kaf_write_controller_config(kaf_config, section, player_controller);
        menu_fix_controller_type_text();
        select_menu(MENU_CONTROLS);
        break;
    }
    case MENU_CONTROLS:
    case MENU_INTERNET:
    case MENU_DISPLAY:
        select_menu(MENU_SETTINGS);
        menu_set_upload_text();
        break;
    case MENU_NETWORK_ID:
        /* Leaving by Escape or "Done" mid-entry must not store an empty
         * name: it would be uploaded as such. */
        if (network_id[0] == '\0')
            snprintf(network_id, NARGOL_TEXT_SIZE, "Anonymous");
        select_menu(MENU_INTERNET);
        al_set_config_value(kaf_config, "Network", "ID", network_id);
        menu_write_upload();
        network_id_entry = false;
        menu_set_upload_text();
        break;
    case MENU_TITLE:
        menu_proc_quit(nullptr, 0, nullptr);
        break;
    case MENU_QUIT:
        menu_proc_quit_no(nullptr, 0, nullptr);
        break;
    default:
        select_menu(MENU_MAIN);
        break;
    }
    return 1;
}

/* ---- starting a game, quitting ---- */

static void menu_start_game(int mode)
{
    title_game_mode = mode;
    shell_state = STATE_TITLE_GAME;
}

int menu_proc_play_easy(void *data, int index, KAF_GUI *gui)
{
    menu_start_game(GAME_MODE_STORY_EASY);
    return 1;
}

int menu_proc_play_normal(void *data, int index, KAF_GUI *gui)
{
    menu_start_game(GAME_MODE_STORY);
    return 1;
}

int menu_proc_play_eternal(void *data, int index, KAF_GUI *gui)
{
    menu_start_game(GAME_MODE_ETERNAL);
    return 1;
}

/* The menu the quit question was asked from, and its selected entry. */
static int menu_quit_return = MENU_MAIN;
static int menu_quit_return_entry = -1;

int menu_proc_quit(void *data, int index, KAF_GUI *gui)
{
    if (current_menu != MENU_QUIT && current_menu >= 0 && current_menu < MENUS) {
        menu_quit_return = current_menu;
        menu_quit_return_entry = menu[current_menu] ? menu[current_menu]->hover_element : -1;
    }
    select_menu(MENU_QUIT);
    /* "No" is selected: a stray second press or click must not quit. */
    KAF_GUI *m = menu[MENU_QUIT];
    if (m && m->elements > 0)
        m->hover_element = m->elements - 1;
    return 1;
}

int menu_proc_quit_yes(void *data, int index, KAF_GUI *gui)
{
    shell_state_ticks = 0;
    shell_state = STATE_TITLE_OUT;
    return 1;
}

int menu_proc_quit_no(void *data, int index, KAF_GUI *gui)
{
    select_menu(menu_quit_return);
    /* Back where the player was, on the entry that asked. */
    KAF_GUI *m = menu[menu_quit_return];
    if (m && menu_quit_return_entry >= 0 && menu_quit_return_entry < m->elements)
        m->hover_element = menu_quit_return_entry;
    return 1;
}

/* ---- story ---- */

int menu_proc_story(void *data, int index, KAF_GUI *gui)
{
    CINEMA *cin = load_cinema("data/cinema/intro.cin");
    if (!cin) {
        /* Without its file the story cannot be shown: the menu stays. */
        fprintf(stderr, "The Nargol: could not load the story data/cinema/intro.cin\n");
        return 1;
    }
    intro_cinema = cin;
    /* The press that chose the entry is still down: it must not also
     * advance the first scene. */
    cinema_press_held = true;
    kaf_key[ALLEGRO_KEY_ENTER] = false;
    kaf_key[ALLEGRO_KEY_PAD_ENTER] = false;
    kaf_key[ALLEGRO_KEY_SPACE] = false;
    intro_cinema->position = 0;
    intro_cinema->tick = 0;
    shell_state = STATE_INTRO_CINEMA;
    return 1;
}

/* ---- leaderboards ---- */

void menu_fix_leaderboard_text(void)
{
    static const char *const names[3] = {"Story Mode", "Story Mode (Easy)", "Eternal Mode"};
    if (game_mode >= 0 && game_mode <= 2)
        snprintf(menu_text[10], MENU_TEXT_SIZE, "%s", names[game_mode]);
}

bool menu_open_leaderboard(int mode, int own_score)
{
    if (!leaderboard_open(mode, own_score))
        return false;
    menu_fix_leaderboard_text();
    /* "Done" is selected, so a key player leaves with Enter; Left and
     * Right go through the modes. The press that opened the board does
     * not also act on it. */
    KAF_GUI *m = menu[MENU_LEADERBOARD];
    if (m) {
        m->hover_element = -1;
        kaf_select_previous_gui_element(m);
    }
    title_menu_input_hold();
    return true;
}

int menu_proc_leaderboards(void *data, int index, KAF_GUI *gui)
{
    menu_open_leaderboard(game_mode, -1);
    return 1;
}

int menu_proc_leaderboard_done(void *data, int index, KAF_GUI *gui)
{
    leaderboard_close();
    shell_state = STATE_TITLE;
    select_menu(MENU_MAIN);
    return 1;
}

static void menu_leaderboard_step(int step)
{
    game_mode += step;
    if (game_mode < 0)
        game_mode = 2;
    if (game_mode > 2)
        game_mode = 0;
    /* The screen stays: it waits for the new board, or says why there is
     * none. */
    download_leaderboard();
}

int menu_proc_leaderboard_mode_left(void *data, int index, KAF_GUI *gui)
{
    menu_leaderboard_step(-1);
    return 1;
}

int menu_proc_leaderboard_mode_right(void *data, int index, KAF_GUI *gui)
{
    menu_leaderboard_step(1);
    return 1;
}

/* ---- internet options and first run ---- */

int menu_proc_upload_toggle(void *data, int index, KAF_GUI *gui)
{
    upload_scores = !upload_scores;
    menu_set_upload_text();
    return 1;
}

int menu_proc_network_id(void *data, int index, KAF_GUI *gui)
{
    select_menu(MENU_NETWORK_ID);
    network_id_entry = true;
    network_id_replace = strcmp(network_id, "Anonymous") == 0;
    network_id_pos = static_cast<int>(strnlen(network_id, NARGOL_TEXT_SIZE - 1));
    kaf_clear_keys();
    return 1;
}

int menu_proc_first_yes(void *data, int index, KAF_GUI *gui)
{
    upload_scores = true;
    menu_write_upload();
    menu_set_upload_text();
    select_menu(MENU_INTERNET);
    return 1;
}

int menu_proc_first_no(void *data, int index, KAF_GUI *gui)
{
    upload_scores = false;
    menu_write_upload();
    menu_set_upload_text();
    select_menu(MENU_MAIN);
    return 1;
}

/* ---- display options ---- */

static const char *const menu_display_name[4] = {"Small Window", "Medium Window", "Large Window",
                                                 "Full Screen"};

void menu_fix_display_text(void)
{
    if (display_type >= 0 && display_type <= 3)
        snprintf(menu_text[12], MENU_TEXT_SIZE, "%s", menu_display_name[display_type]);
    snprintf(menu_text[13], MENU_TEXT_SIZE, "%s", force_aspect ? "Yes" : "No");
}

bool display_type_ok(int type)
{
    if (type == 0 || type == 3)
        return true;
    if (type != 1 && type != 2)
        return false;
    ALLEGRO_MONITOR_INFO info;
    if (!al_get_monitor_info(0, &info))
        return false;
    int width = info.x2 - info.x1;
    int height = info.y2 - info.y1;
    if (type == 1)
        return width > 960 && height > 720;
    return width > 1280 && height > 960;
}

bool set_video_mode(int width, int height, int flags)
{
    if (kaf_set_gfx_mode(width, height, flags) != KAF_GFX_NEEDS_NEW_DISPLAY)
        return true;
    kaf_unload_resources();
    title_exit();
    if (kaf_display) {
        al_unregister_event_source(kaf_queue, al_get_display_event_source(kaf_display));
        al_destroy_display(kaf_display);
        kaf_display = nullptr;
    }
    kaf_set_gfx_mode(640, 480, flags);
    if (kaf_display)
        al_register_event_source(kaf_queue, al_get_display_event_source(kaf_display));
    kaf_reload_resources();
    shell_attach_fallback_fonts();
    if (kaf_display && bitmap[11])
        al_set_display_icon(kaf_display, bitmap[11]);
    title_init();
    if (kaf_display)
        al_hide_mouse_cursor(kaf_display);
    return true;
}

void initialize_video_mode(void)
{
    int flags = force_aspect ? KAF_KEEP_ASPECT : 0;
    static const int sizes[3][2] = {{640, 480}, {960, 720}, {1280, 960}};
    if (display_type >= 0 && display_type <= 2) {
        al_set_config_value(kaf_config, "KAF", "force_fullscreen", "false");
        set_video_mode(sizes[display_type][0], sizes[display_type][1], flags);
    } else if (display_type == 3) {
        flags |= KAF_FULLSCREEN;
        ALLEGRO_MONITOR_INFO info = {};
        al_get_monitor_info(0, &info);
        al_set_config_value(kaf_config, "KAF", "force_fullscreen", "true");
        set_video_mode(info.x2 - info.x1, info.y2 - info.y1, flags);
        if (kaf_default_view) {
            kaf_default_view->need_update = true;
            kaf_select_view(kaf_default_view);
        }
    }
    if (kaf_default_view)
        kaf_select_view(kaf_default_view);
}

static void menu_display_step(int step)
{
    do {
        display_type += step;
        if (display_type < 0)
            display_type = 3;
        if (display_type > 3)
            display_type = 0;
    } while (!display_type_ok(display_type));
    initialize_video_mode();
    char text[16];
    snprintf(text, sizeof text, "%d", display_type);
    al_set_config_value(kaf_config, "Display", "Type", text);
    menu_fix_display_text();
}

int menu_proc_display_left(void *data, int index, KAF_GUI *gui)
{
    menu_display_step(-1);
    return 1;
}

int menu_proc_display_right(void *data, int index, KAF_GUI *gui)
{
    menu_display_step(1);
    return 1;
}

int menu_proc_display_toggle(void *data, int index, KAF_GUI *gui)
{
    force_aspect = !force_aspect;
    menu_fix_display_text();
    if (!kaf_display)
        return 1;
    int width = al_get_display_width(kaf_display);
    int height = al_get_display_height(kaf_display);
    if (force_aspect && !(kaf_flags & KAF_KEEP_ASPECT)) {
        /* Neither buffer may keep old pixels in the bars letterboxing
         * leaves uncovered. */
        al_clear_to_color(kaf_color_black);
        al_flip_display();
        al_clear_to_color(kaf_color_black);
        kaf_flags |= KAF_KEEP_ASPECT;
        kaf_set_gfx_mode(width, height, kaf_flags);
        al_set_config_value(kaf_config, "KAF", "force_aspect_ratio", "true");
    } else if (!force_aspect && (kaf_flags & KAF_KEEP_ASPECT)) {
        kaf_flags &= ~KAF_KEEP_ASPECT;
        kaf_set_gfx_mode(width, height, kaf_flags);
        al_set_config_value(kaf_config, "KAF", "force_aspect_ratio", "false");
    }
    return 1;
}

/* ---- pause menu ---- */

int menu_proc_pause_resume(void *data, int index, KAF_GUI *gui)
{
    game_pause_choice = SIM_MENU_RESUMED;
    return 1;
}

int menu_proc_pause_quit(void *data, int index, KAF_GUI *gui)
{
    game_pause_choice = SIM_MENU_QUIT;
    return 1;
}

int menu_proc_resume_game(void *data, int index, KAF_GUI *gui)
{
    return menu_proc_pause_resume(data, index, gui);
}

int menu_proc_quit_game(void *data, int index, KAF_GUI *gui)
{
    return menu_proc_pause_quit(data, index, gui);
}
