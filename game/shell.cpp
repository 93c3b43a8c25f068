/*
 * shell.cpp -- the game's top: the command line, start-up and shut-down,
 * the handler in front of the framework's event handler, the logic and
 * render callbacks that hand each tick and frame to the module owning the
 * current top-level state, the game's persisted settings and the shared
 * globals and asset tables.
 *
 * Everything here runs on the main thread.
 */
#include "game/nargol.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

int shell_state = STATE_TITLE_IN;
unsigned shell_logic_ticks = 0;
int shell_state_ticks = 0;
bool first_run = true;
int controller_type = -1;
bool upload_scores = true;
char network_id[NARGOL_TEXT_SIZE] = "Anonymous";
int display_type = 0;
bool force_aspect = true;
int high_score[NARGOL_GAME_MODES] = {10000, 10000, 10000};
const char *game_mode_text[NARGOL_GAME_MODES] = {"Story", "Story-Easy", "Eternal"};
const char *const high_score_key[NARGOL_GAME_MODES] = {"High Score (S)", "High Score (SE)",
                                                       "High Score (E)"};
bool mouse_disabled = false;
bool cinema_press_held = false;
int leaderboard_own_row = -1;
char copyright_message[NARGOL_TEXT_SIZE] = "";
ALLEGRO_USTR *copyright_message_ustr = nullptr;
ALLEGRO_USTR *copyright_message_char_buffer = nullptr;
KAF_CONTROLLER *player_controller = nullptr;
CINEMA *intro_cinema = nullptr;
CINEMA *ending_cinema = nullptr;
KAF_RNG_STATE gameplay_rng;

KAF_ANIMATION *animation[NARGOL_ANIMATIONS];
ALLEGRO_BITMAP *bitmap[NARGOL_BITMAPS];
ALLEGRO_SAMPLE *sample[NARGOL_SAMPLES];
ALLEGRO_FONT *font[NARGOL_FONTS];
KAF_ATLAS *atlas[NARGOL_ATLASES];

const char *const shell_version_banner = "The Nargol version 1.2, (c) 2026 Quillmarsh Interactive";
/* Byte 0xA9 is the copyright sign in the Windows-1252 code page. */
const char *const shell_copyright_notice_1252 = "\xA9 2026 Quillmarsh Interactive";

/* The names the framework files the game's things under: the per-user
 * settings and data folders (~/.config/nargol/The Nargol/) and the folder of
 * the installed data (/usr/share/the-nargol). Changing either loses the
 * players' settings or the installed game's data. */
static const char *const shell_organisation = "nargol";
static const char *const shell_package = "the-nargol";

static const char *const shell_font_file = "data/fonts/isle_of_the_dead.ttf";
static const char *const shell_fallback_font_file = "data/fonts/wqy-microhei.ttc";
static const int shell_font_size[3] = {60, 24, 16};

/* What the game asks of the framework at start: every input it can read
 * (keys, mouse, joysticks, touch), sound, and a picture that keeps the
 * virtual screen's 4:3 shape, filling the display and cropping the
 * overhang rather than showing bars (the settings' force_aspect_ratio and
 * force_letterbox can say otherwise). What the machine lacks, a sound
 * device or a touch screen, is left out and the game runs on. */
static const int shell_framework_flags = KAF_INIT_KEYBOARD | KAF_INIT_MOUSE | KAF_INIT_JOYSTICK |
                                         KAF_INIT_TOUCH | KAF_INIT_SOUND | KAF_KEEP_ASPECT |
                                         KAF_FILL_DISPLAY;

/* ---- settings ---- */

bool shell_config_decimal(const char *section, const char *key, int *out)
{
    const char *text = kaf_config ? al_get_config_value(kaf_config, section, key) : nullptr;
    if (!text)
        return false;
    char *end = nullptr;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX)
        return false;
    while (*end == ' ' || *end == '\t' || *end == '\r')
        end++;
    if (*end != '\0')
        return false;
    *out = static_cast<int>(value);
    return true;
}

size_t shell_utf8_length(unsigned char c)
{
    if (c >= 0xf0 && c <= 0xf7)
        return 4;
    if (c >= 0xe0)
        return c <= 0xef ? 3 : 1;
    if (c >= 0xc0)
        return 2;
    return 1;
}

void shell_copy_utf8(char *out, size_t size, const char *text)
{
    if (!out || size == 0)
        return;
    size_t length = text ? strlen(text) : 0;
    if (length >= size) {
        length = size - 1;
        /* Step back over continuation bytes to the start of the character
         * the cut fell into, and drop that character whole. */
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            length--;
    }
    if (length > 0)
        memcpy(out, text, length);
    out[length] = '\0';
}

void shell_read_settings(void)
{
    if (!kaf_config)
        return;
    const char *value = al_get_config_value(kaf_config, "Settings", "First Run");
    if (value && strcmp(value, "false") == 0)
        first_run = false;

    int number;
    if (shell_config_decimal("Controls", "Type", &number))
        controller_type = number > 5 ? -1 : number;

    for (int i = 0; i < NARGOL_GAME_MODES; i++) {
        if (shell_config_decimal("Save Data", high_score_key[i], &number))
            high_score[i] = number;
    }

    value = al_get_config_value(kaf_config, "Network", "Upload");
    if (value && strcmp(value, "true") != 0)
        upload_scores = false;
    value = al_get_config_value(kaf_config, "Network", "Share Recordings");
    share_recordings = !value || strcmp(value, "false") != 0;
    value = al_get_config_value(kaf_config, "Network", "ID");
    if (value && value[0])
        shell_copy_utf8(network_id, sizeof network_id, value);

    if (shell_config_decimal("Display", "Type", &number))
        display_type = (number < 0 || number > 3) ? 0 : number;
    else
        display_type = 0;

    value = al_get_config_value(kaf_config, "KAF", "force_aspect_ratio");
    if (value)
        force_aspect = strcmp(value, "true") == 0;

    value = al_get_config_value(kaf_config, "Display", "Screen Shake");
    screen_shake = !value || strcmp(value, "false") != 0;
}

/* ---- start-up and shut-down ---- */

bool process_arguments(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (argv[i] && strcmp(argv[i], "-v") == 0) {
            printf("%s\n", shell_version_banner);
            fflush(stdout);
            exit(0);
        }
    }
    return replay_process_arguments(argc, argv);
}

/* Loads one font size into its slot; says which file on failure. */
static bool shell_load_font(int slot)
{
    font[slot] = static_cast<ALLEGRO_FONT *>(kaf_load_resource(
        reinterpret_cast<void **>(&font[slot]), KAF_RESOURCE_TYPE_FONT, shell_font_file,
        shell_font_size[slot], 0, 0));
    if (!font[slot]) {
        fprintf(stderr, "The Nargol: could not load the font %s (size %d)\n", shell_font_file,
                shell_font_size[slot]);
        return false;
    }
    return true;
}

/* The fallback face at the size of font `slot`, into slot + 3. A game
 * without it still runs: only text its own font cannot draw shows as
 * boxes. */
static void shell_load_fallback_font(int slot)
{
    int fallback = NARGOL_FALLBACK_FONT + slot;
    font[fallback] = static_cast<ALLEGRO_FONT *>(kaf_load_resource(
        reinterpret_cast<void **>(&font[fallback]), KAF_RESOURCE_TYPE_FONT,
        shell_fallback_font_file, shell_font_size[slot], 0, 0));
    if (!font[fallback] && slot == 0)
        fprintf(stderr, "The Nargol: could not load the font %s; names in other scripts show "
                        "as boxes\n", shell_fallback_font_file);
}

void shell_attach_fallback_fonts(void)
{
    for (int i = 0; i < 3; i++) {
        if (font[i])
            al_set_fallback_font(font[i], font[NARGOL_FALLBACK_FONT + i]);
    }
}

/* The controls: bindings from the section of the stored control type, or
 * a type chosen automatically when none is stored or its section is
 * missing or incomplete. Touch control keeps the empty bindings. */
static void shell_setup_controls(void)
{
    if (controller_type >= 0 && controller_type <= 2) {
        if (kaf_read_controller_config(kaf_config, controller_config_section(controller_type),
                                       player_controller))
            return;
    } else if (controller_type > 2) {
        return;
    }
    detect_controller_desktop(-1);
    menu_fix_controller_type_config();
}

/* What the title's first frame does not need waits until that frame is
 * on the screen: the logo and the background (the fade-in shows only the
 * eyes for three seconds), the fallback faces (only names in other scripts
 * use them) and the title's music, which starts a frame later. A title
 * picture that cannot be loaded ends the program, as it would have at
 * start. */
static bool shell_start_pending = false;
static bool shell_start_failed = false; /* the title's pictures could not be loaded */

static void shell_finish_start(void)
{
    shell_start_pending = false;
    if (!title_load_data()) {
        /* The missing file was named on standard error; the program ends
         * as a failed start does. */
        shell_start_failed = true;
        kaf_exit();
        return;
    }
    for (int i = 0; i < 3; i++)
        shell_load_fallback_font(i);
    shell_attach_fallback_fonts();
    if (shell_state == STATE_TITLE_IN || shell_state == STATE_TITLE)
        kaf_play_music("data/music/title.xm");
}

bool initialize(int argc, char **argv)
{
    if (!process_arguments(argc, argv))
        return false;
    if (!kaf_set_application(shell_organisation, shell_package))
        return false;
    if (!kaf_initialize("The Nargol", 640, 480, 60.0, logic, render, shell_framework_flags,
                        nullptr))
        return false;
    kaf_set_event_handler(event_handler);

    kaf_windows_text_to_utf8(shell_copyright_notice_1252, copyright_message,
                             sizeof copyright_message);
    copyright_message_ustr = al_ustr_new(copyright_message);
    copyright_message_char_buffer = al_ustr_new(" ");
    if (!copyright_message_ustr || !copyright_message_char_buffer)
        return false;

    al_inhibit_screensaver(true);

    animation[9] = kaf_load_animation_from_bitmap("data/graphics/cursor.png");
    if (!animation[9]) {
        fprintf(stderr, "The Nargol: could not load the cursor data/graphics/cursor.png\n");
        return false;
    }
    bitmap[11] = static_cast<ALLEGRO_BITMAP *>(kaf_load_resource(
        reinterpret_cast<void **>(&bitmap[11]), KAF_RESOURCE_TYPE_BITMAP, "data/graphics/icon.png",
        0, 0, 0));
    if (!bitmap[11]) {
        fprintf(stderr, "The Nargol: could not load the icon data/graphics/icon.png\n");
        return false;
    }
    if (kaf_display)
        al_set_display_icon(kaf_display, bitmap[11]);
    kaf_mark_start("cursor_and_icon");
    for (int i = 0; i < 3; i++) {
        if (!shell_load_font(i))
            return false;
    }

    kaf_mark_start("fonts");
    kaf_set_gui_driver(nullptr);
    player_controller = kaf_create_controller(CONTROLS);
    if (!player_controller)
        return false;

    shell_read_settings();
    shell_setup_controls();

    kaf_srand(&gameplay_rng, static_cast<uint32_t>(time(nullptr)));
    shell_start_pending = true;

    kaf_mark_start("settings_and_controls");
    if (!title_load_first_frame_data())
        return false;
    kaf_mark_start("title_eyes");
    title_init();
    kaf_mark_start("menus");
    if (first_run) {
        title_first_run();
        al_set_config_value(kaf_config, "Settings", "First Run", "false");
    }
    shell_state = STATE_TITLE_IN;
    shell_state_ticks = 0;
    if (kaf_display)
        al_hide_mouse_cursor(kaf_display);
    return true;
}

void uninitialize(void)
{
    al_ustr_free(copyright_message_ustr);
    copyright_message_ustr = nullptr;
    al_ustr_free(copyright_message_char_buffer);
    copyright_message_char_buffer = nullptr;
    title_exit();
    game_render_free_cache();
    /* A font must not outlive its fallback's pointer. */
    for (int i = 0; i < 3; i++) {
        if (font[i])
            al_set_fallback_font(font[i], nullptr);
    }
    for (int i = 0; i < NARGOL_FONTS; i++) {
        if (font[i]) {
            if (!kaf_destroy_resource(font[i]))
                al_destroy_font(font[i]);
            font[i] = nullptr;
        }
    }
    for (int i = 0; i < NARGOL_ANIMATIONS; i++) {
        kaf_destroy_animation(animation[i]);
        animation[i] = nullptr;
    }
    for (int i = 0; i < NARGOL_SAMPLES; i++) {
        if (sample[i]) {
            al_destroy_sample(sample[i]);
            sample[i] = nullptr;
        }
    }
    kaf_destroy_controller(player_controller);
    player_controller = nullptr;
}

/* ---- the loop ---- */

/* A game whose window loses the focus pauses, so the player comes back to
 * the pause menu rather than to a lost life. The pause goes through the
 * game's own Escape, so a recording holds it like any other input; a
 * recording that plays back has its own. */
static void shell_pause_on_focus_loss(void)
{
    if (shell_state != STATE_GAME || sim.game_state == GAME_STATE_PAUSED ||
        replay_mode == REPLAY_PLAYING)
        return;
    kaf_key[ALLEGRO_KEY_ESCAPE] = true;
}

void event_handler(ALLEGRO_EVENT *event, void *data)
{
    if (event->type == ALLEGRO_EVENT_MOUSE_AXES)
        mouse_disabled = false;
    if (event->type == ALLEGRO_EVENT_DISPLAY_HALT_DRAWING)
        title_exit();
    kaf_event_handler(event);
    if (event->type == ALLEGRO_EVENT_DISPLAY_SWITCH_OUT)
        shell_pause_on_focus_loss();
    if (event->type == ALLEGRO_EVENT_DISPLAY_FOUND ||
        event->type == ALLEGRO_EVENT_DISPLAY_RESUME_DRAWING)
        shell_attach_fallback_fonts(); /* the fonts were loaded again */
    if (event->type == ALLEGRO_EVENT_DISPLAY_RESUME_DRAWING)
        title_init();
}

/* True when a cut-scene is over: its last frame has passed, or the
 * player skipped it with Escape or Back. A cut-scene that is missing
 * counts as over. */
static bool shell_cinema_over(const CINEMA *cin)
{
    return !cin || cin->position >= cin->frames || kaf_key[ALLEGRO_KEY_ESCAPE] ||
           kaf_key[ALLEGRO_KEY_BACK];
}

/* After a cut-scene: nothing selected on the menu shown next, and the key
 * that skipped the scene does not act on the next screen. */
static void shell_cinema_common_ending(void)
{
    if (current_menu >= 0 && current_menu < MENUS && menu[current_menu])
        menu[current_menu]->hover_element = -1;
    kaf_key[ALLEGRO_KEY_ESCAPE] = false;
    kaf_key[ALLEGRO_KEY_BACK] = false;
}

/* The end of the story: the game's results under the ending's title, then
 * the board or the main menu. */
static void shell_after_ending_cinema(void)
{
    destroy_cinema(ending_cinema);
    ending_cinema = nullptr;
    title_load_data();
    results_show();
}

void logic(void *data)
{
    shell_logic_ticks++;
    if (shell_start_pending && shell_logic_ticks > 1)
        shell_finish_start();
    switch (shell_state) {
    case STATE_INTRO_CINEMA:
        title_bg_logic();
        if (intro_cinema)
            cinema_logic(intro_cinema);
        if (shell_cinema_over(intro_cinema)) {
            destroy_cinema(intro_cinema);
            intro_cinema = nullptr;
            title_load_data();
            shell_state = STATE_TITLE;
            shell_cinema_common_ending();
        }
        break;
    case STATE_GAME:
        game_logic();
        break;
    case STATE_RESULTS:
        results_logic();
        break;
    case STATE_ENDING_CINEMA:
        title_bg_logic();
        if (ending_cinema)
            cinema_logic(ending_cinema);
        if (shell_cinema_over(ending_cinema)) {
            shell_after_ending_cinema();
            shell_cinema_common_ending();
        }
        break;
    case STATE_TITLE_IN:
        title_in_logic();
        break;
    case STATE_TITLE_OUT:
        title_out_logic();
        break;
    case STATE_LEADERBOARD:
        leaderboard_logic();
        break;
    case STATE_TITLE_GAME:
        title_game_logic();
        break;
    case STATE_TITLE:
        title_logic();
        break;
    default:
        break;
    }
    leaderboard_poll();
    kaf_poll_sound_queue();
    title_hold_unchanged_frame();
}

/* A cut-scene's frame: the title's moving background made from the
 * scene's own picture, the scene, the pointer. */
static void shell_render_cinema(CINEMA *cin)
{
    if (!cin)
        return;
    title_bg_render(cin->background);
    cinema_render(cin);
    render_mouse();
}

void render(void *data)
{
    title_frame_drawn();
    al_hold_bitmap_drawing(true);
    switch (shell_state) {
    case STATE_INTRO_CINEMA:
        shell_render_cinema(intro_cinema);
        break;
    case STATE_GAME:
        game_render();
        break;
    case STATE_RESULTS:
        results_render();
        break;
    case STATE_ENDING_CINEMA:
        shell_render_cinema(ending_cinema);
        break;
    case STATE_TITLE_IN:
        title_in_render();
        break;
    case STATE_TITLE_OUT:
        title_out_render();
        break;
    case STATE_LEADERBOARD:
        leaderboard_render();
        break;
    case STATE_TITLE_GAME:
        title_game_render();
        break;
    case STATE_TITLE:
        title_render();
        break;
    default:
        break;
    }
    al_hold_bitmap_drawing(false);
}

void render_mouse(void)
{
    if (kaf_mouse_hidden || mouse_disabled || !animation[9])
        return;
    kaf_draw_animation(animation[9], al_map_rgba_f(0.0f, 0.0f, 0.0f, 0.5f), shell_state_ticks,
                       kaf_mouse_x, kaf_mouse_y + 2.0f, 0.0f, 0);
    kaf_draw_animation(animation[9], kaf_color_white, shell_state_ticks, kaf_mouse_x - 2.0f,
                       kaf_mouse_y, 0.0f, 0);
}

int shell_main(int argc, char **argv)
{
    if (!initialize(argc, argv)) {
        /* A track started before the failure would keep the process
         * from ending. */
        kaf_stop_music();
        return -1;
    }
    leaderboard_prepare();
    kaf_run();
    leaderboard_finish();
    kaf_stop_music();
    /* The player's local leaderboard service, if this run started one. */
    local_board_stop();
    uninitialize();
    kaf_finish();
    return shell_start_failed ? -1 : 0;
}
