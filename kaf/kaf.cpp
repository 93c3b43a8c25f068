/*
 * kaf.cpp -- the framework's core: start-up and shut-down, the settings
 * file, display creation and display modes, the main loop with its event
 * dispatch, the input tables, and bitmaps embedded in data streams.
 *
 * Everything here runs on the main thread. The settings file is one INI
 * file shared with the game; the framework keeps its own keys in sections
 * "KAF" and "Options" and writes the whole file back on exit.
 */
#include "kaf/kaf.h"

#include <allegro5/allegro_acodec.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_memfile.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

/* ---- start-up, settings file, display modes ---- */

int kaf_flags = 0;
ALLEGRO_CONFIG *kaf_config = nullptr;
char kaf_config_filename[KAF_PATH_SIZE] = "";
ALLEGRO_PATH *kaf_config_path = nullptr;
ALLEGRO_PATH *kaf_data_path = nullptr;
ALLEGRO_PATH *kaf_temp_path = nullptr;
int kaf_option[KAF_OPTIONS] = {0};
char kaf_window_title[KAF_PATH_SIZE] = "";
ALLEGRO_DISPLAY *kaf_display = nullptr;
ALLEGRO_EVENT_QUEUE *kaf_queue = nullptr;
ALLEGRO_TIMER *kaf_timer = nullptr;
int kaf_virtual_display_width = 0;
int kaf_virtual_display_height = 0;
KAF_PROC kaf_logic_proc = nullptr;
KAF_PROC kaf_render_proc = nullptr;
void *kaf_user_data = nullptr;
char *kaf_developer_name = nullptr;
char *kaf_package_name = nullptr;
ALLEGRO_COLOR kaf_color_white;
ALLEGRO_COLOR kaf_color_black;
bool kaf_quit = false;

/* ---- main loop ---- */

KAF_EVENT_PROC kaf_event_handler_proc = nullptr;
bool kaf_need_redraw = false;
int kaf_halted = 0;
KAF_QUEUED_PROC kaf_queued_call_proc = nullptr;
void *kaf_queued_call_data = nullptr;

/* ---- input tables ---- */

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

static const char *const kaf_organisation = "nargol";
static const char *const kaf_installed_package = "the-nargol";
static const char *const kaf_settings_section = "KAF";

/* A heap copy of a short constant text, or null. */
static char *kaf_copy_name(const char *text)
{
    size_t size = strlen(text) + 1;
    char *copy = static_cast<char *>(malloc(size));
    if (copy)
        memcpy(copy, text, size);
    return copy;
}

bool kaf_config_true(const ALLEGRO_CONFIG *config, const char *section, const char *key)
{
    if (!config)
        return false;
    const char *value = al_get_config_value(config, section, key);
    return value && strcmp(value, "true") == 0;
}

/* The decimal value of a settings key through *out; false when it is missing. */
static bool kaf_config_int(const char *section, const char *key, int *out)
{
    const char *value = kaf_config ? al_get_config_value(kaf_config, section, key) : nullptr;
    if (!value)
        return false;
    *out = atoi(value);
    return true;
}

static void kaf_config_set_int(const char *section, const char *key, int value)
{
    char text[32];
    snprintf(text, sizeof text, "%d", value);
    al_set_config_value(kaf_config, section, key, text);
}

void kaf_read_options(const ALLEGRO_CONFIG *config)
{
    if (!config)
        return;
    for (int n = 0; n < KAF_OPTIONS; n++) {
        char key[32];
        snprintf(key, sizeof key, "Key %d", n);
        const char *value = al_get_config_value(config, "Options", key);
        if (value)
            kaf_option[n] = atoi(value);
    }
}

void kaf_setup_directories(const ALLEGRO_PATH *path)
{
    if (!path)
        return;
    /* Collect the given directory and its ancestors up to the first one
     * that exists, at most 16 of them. */
    enum { kLevels = 16 };
    ALLEGRO_PATH *walk = al_clone_path(path);
    if (!walk)
        return;
    al_set_path_filename(walk, nullptr);
    ALLEGRO_PATH *missing[kLevels];
    int count = 0;
    while (count < kLevels) {
        const char *text = al_path_cstr(walk, ALLEGRO_NATIVE_PATH_SEP);
        if (text[0] == '\0')
            break;
        ALLEGRO_FS_ENTRY *entry = al_create_fs_entry(text);
        bool exists = entry && al_fs_entry_exists(entry) &&
                      (al_get_fs_entry_mode(entry) & ALLEGRO_FILEMODE_ISDIR);
        al_destroy_fs_entry(entry);
        if (exists)
            break;
        missing[count] = al_clone_path(walk);
        if (!missing[count])
            break;
        count++;
        if (al_get_path_num_components(walk) == 0)
            break;
        al_drop_path_tail(walk);
    }
    al_destroy_path(walk);
    /* Create them from the outermost one back down to the given one. */
    for (int i = count - 1; i >= 0; i--) {
        al_make_directory(al_path_cstr(missing[i], ALLEGRO_NATIVE_PATH_SEP));
        al_destroy_path(missing[i]);
    }
}

/* Loads kaf_config from kaf_config_filename through the standard file
 * access; a missing or unreadable file gives an empty configuration. */
static void kaf_load_config(void)
{
    const ALLEGRO_FILE_INTERFACE *selected = al_get_new_file_interface();
    al_set_standard_file_interface();
    kaf_config = al_load_config_file(kaf_config_filename);
    al_set_new_file_interface(selected);
    if (!kaf_config)
        kaf_config = al_create_config();
}

/* The file that path names once symbolic links are followed (a link kept
 * in a dotfiles repository, say), into out. A dangling link gives the path
 * it points at, so the file is made there. False for a loop of links or a
 * path that does not fit. */
static bool kaf_follow_links(const char *path, char *out, size_t size)
{
    int n = snprintf(out, size, "%s", path);
    if (n < 0 || static_cast<size_t>(n) >= size)
        return false;
    for (int hop = 0; hop < 40; hop++) {
        struct stat info;
        if (lstat(out, &info) != 0 || !S_ISLNK(info.st_mode))
            return true;
        char target[KAF_PATH_SIZE];
        ssize_t length = readlink(out, target, sizeof target - 1);
        if (length < 0 || static_cast<size_t>(length) >= sizeof target - 1)
            return false;
        target[length] = '\0';
        char next[KAF_PATH_SIZE];
        const char *slash = strrchr(out, '/');
        if (target[0] == '/' || !slash) {
            n = snprintf(next, sizeof next, "%s", target);
        } else {
            /* A relative target is relative to the link's own directory. */
            n = snprintf(next, sizeof next, "%.*s/%s", static_cast<int>(slash - out), out, target);
        }
        if (n < 0 || static_cast<size_t>(n) >= sizeof next || static_cast<size_t>(n) >= size)
            return false;
        snprintf(out, size, "%s", next);
    }
    return false;
}

bool kaf_save_config(void)
{
    if (!kaf_config || kaf_config_filename[0] == '\0')
        return false;
    /* A settings file that is a symbolic link stays one: the file it points
     * at is the one replaced. */
    char target[KAF_PATH_SIZE];
    if (!kaf_follow_links(kaf_config_filename, target, sizeof target))
        return false;
    /* Write a complete copy beside the settings file and put it in place
     * with one rename, so a crash or a full disk leaves either the old file
     * or the new one, never a part of one. */
    char temp_name[KAF_PATH_SIZE + 8];
    int n = snprintf(temp_name, sizeof temp_name, "%s.tmp", target);
    if (n < 0 || static_cast<size_t>(n) >= sizeof temp_name)
        return false;
    int fd = open(temp_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    int sync_fd = dup(fd);
    if (sync_fd < 0) {
        close(fd);
        unlink(temp_name);
        return false;
    }
    const ALLEGRO_FILE_INTERFACE *selected = al_get_new_file_interface();
    al_set_standard_file_interface();
    ALLEGRO_FILE *file = al_fopen_fd(fd, "wb");
    al_set_new_file_interface(selected);
    if (!file) {
        close(fd);
        close(sync_fd);
        unlink(temp_name);
        return false;
    }
    bool ok = al_save_config_file_f(file, kaf_config);
    ok = al_fflush(file) && ok;
    ok = !al_ferror(file) && ok;
    ok = al_fclose(file) && ok;
    ok = fsync(sync_fd) == 0 && ok;
    close(sync_fd);
    if (!ok || rename(temp_name, target) != 0) {
        unlink(temp_name);
        return false;
    }
    /* The rename itself survives a power cut only once the directory that
     * holds it has reached the disk. */
    char directory[KAF_PATH_SIZE];
    snprintf(directory, sizeof directory, "%s", target);
    char *slash = strrchr(directory, '/');
    if (slash) {
        *(slash == directory ? slash + 1 : slash) = '\0';
        int dir_fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir_fd >= 0) {
            fsync(dir_fd);
            close(dir_fd);
        }
    }
    return true;
}

/* Makes directory the working directory when it holds "data/kaf.dat".
 * False (and nothing changed) otherwise, or when the path does not fit. */
static bool kaf_try_data_directory(const char *directory)
{
    char marker[KAF_PATH_SIZE];
    int n = snprintf(marker, sizeof marker, "%s/data/kaf.dat", directory);
    if (n < 0 || static_cast<size_t>(n) >= sizeof marker || !al_filename_exists(marker))
        return false;
    return al_change_directory(directory);
}

/* Finds the directory holding "data/kaf.dat" and makes it the working
 * directory; leaves the working directory alone when there is none. Looks
 * in the working directory, beside the executable, in the share directory
 * of the prefix the executable was installed to (<prefix>/bin/the game,
 * <prefix>/share/<package>/data) and in /usr/share/<package>. */
static void kaf_locate_data(void)
{
    if (al_filename_exists("data/kaf.dat"))
        return;
    ALLEGRO_PATH *resources = al_get_standard_path(ALLEGRO_RESOURCES_PATH);
    if (resources) {
        char directory[KAF_PATH_SIZE];
        int n = snprintf(directory, sizeof directory, "%s",
                         al_path_cstr(resources, ALLEGRO_NATIVE_PATH_SEP));
        al_destroy_path(resources);
        if (n > 0 && static_cast<size_t>(n) < sizeof directory) {
            if (kaf_try_data_directory(directory))
                return;
            /* The resources path ends in a separator. */
            char installed[KAF_PATH_SIZE];
            int m = snprintf(installed, sizeof installed, "%s../share/%s", directory,
                             kaf_package_name);
            if (m > 0 && static_cast<size_t>(m) < sizeof installed &&
                kaf_try_data_directory(installed))
                return;
        }
    }
    char installed[KAF_PATH_SIZE];
    int a = snprintf(installed, sizeof installed, "/usr/share/%s", kaf_package_name);
    if (a > 0 && static_cast<size_t>(a) < sizeof installed)
        kaf_try_data_directory(installed);
}

/* Fills the joystick table from the platform: entry i is joystick i; only
 * the first 16 joysticks have an entry. */
static void kaf_fill_joysticks(void)
{
    int count = kaf_device_num_joysticks();
    for (int i = 0; i < KAF_JOYSTICKS; i++) {
        kaf_joystick[i] = i < count ? kaf_device_get_joystick(i) : nullptr;
        memset(&kaf_joystick_state[i], 0, sizeof kaf_joystick_state[i]);
        if (kaf_joystick[i])
            kaf_device_get_joystick_state(kaf_joystick[i], &kaf_joystick_state[i]);
    }
}

/* Whether asking the platform for touch input is safe. The X11 touch driver
 * uses the X connection without checking it, so with no X server to talk
 * to (no DISPLAY, or one that refuses us) it would crash; there is no
 * screen to touch then anyway, and display creation reports the failure. */
static bool kaf_touch_screen_possible(void)
{
#if defined(ALLEGRO_WITH_XWINDOWS) && !defined(ALLEGRO_RASPBERRYPI)
    return al_get_num_video_adapters() > 0;
#else
    return true;
#endif
}

int kaf_initialize(const char *name, int width, int height, double ticks_per_second,
                   KAF_PROC logic_proc, KAF_PROC render_proc, int flags, void *user_data)
{
    if (!name)
        name = "";
    kaf_flags = 0;
    kaf_quit = false;

    free(kaf_developer_name);
    free(kaf_package_name);
    kaf_developer_name = kaf_copy_name(kaf_organisation);
    kaf_package_name = kaf_copy_name(kaf_installed_package);
    if (!kaf_developer_name || !kaf_package_name) {
        printf("Out of memory!\n");
        return 0;
    }

    if (!al_init()) {
        printf("Could not initialize Allegro!\n");
        return 0;
    }

    /* The name becomes the window title and part of the settings path; a
     * name that does not fit the title buffer is refused, never cut. */
    if (strlen(name) >= sizeof kaf_window_title) {
        printf("Application name is too long!\n");
        return 0;
    }
    al_set_app_name(name);
    al_set_org_name(kaf_developer_name);

    kaf_config_path = al_get_standard_path(ALLEGRO_USER_SETTINGS_PATH);
    kaf_data_path = al_get_standard_path(ALLEGRO_USER_DATA_PATH);
    kaf_temp_path = al_get_standard_path(ALLEGRO_TEMP_PATH);
    if (!kaf_config_path) {
        printf("Could not find the settings directory!\n");
        return 0;
    }
    kaf_setup_directories(kaf_config_path);
    kaf_setup_directories(kaf_data_path);

    ALLEGRO_PATH *settings = al_clone_path(kaf_config_path);
    if (!settings) {
        printf("Out of memory!\n");
        return 0;
    }
    al_set_path_filename(settings, "settings.ini");
    int length = snprintf(kaf_config_filename, sizeof kaf_config_filename, "%s",
                          al_path_cstr(settings, ALLEGRO_NATIVE_PATH_SEP));
    al_destroy_path(settings);
    if (length < 0 || static_cast<size_t>(length) >= sizeof kaf_config_filename) {
        kaf_config_filename[0] = '\0';
        printf("Settings path is too long!\n");
        return 0;
    }
    kaf_load_config();
    kaf_read_options(kaf_config);

    if (!al_init_image_addon()) {
        printf("Failed to initialize image add-on!\n");
        return 0;
    }
    al_init_font_addon();
    if (!al_init_ttf_addon()) {
        printf("Failed to initialize TTF add-on!\n");
        return 0;
    }

    /* Audio comes up in three steps; each needs the one before (reserving
     * voices without an audio driver aborts the process). */
    if ((flags & KAF_INIT_SOUND) && al_install_audio() && al_reserve_samples(16) &&
        al_init_acodec_addon())
        kaf_flags |= KAF_INIT_SOUND;
    if ((flags & KAF_INIT_KEYBOARD) && al_install_keyboard())
        kaf_flags |= KAF_INIT_KEYBOARD;
    if ((flags & KAF_INIT_MOUSE) && al_install_mouse())
        kaf_flags |= KAF_INIT_MOUSE;
    if ((flags & KAF_INIT_JOYSTICK) && al_install_joystick())
        kaf_flags |= KAF_INIT_JOYSTICK;

    kaf_clear_touch_data();
    if ((flags & KAF_INIT_TOUCH) && kaf_touch_screen_possible() && al_install_touch_input())
        kaf_flags |= KAF_INIT_TOUCH;

    al_init_primitives_addon();
    al_init_native_dialog_addon();
    /* Starting the native dialogs switches the C library's number format to
     * the user's locale (a decimal comma under de_DE, for one). Every number
     * the program writes to or reads from a file is in the C form, so the
     * number format goes back to "C"; the rest of the user's locale stays. */
    setlocale(LC_NUMERIC, "C");

    snprintf(kaf_window_title, sizeof kaf_window_title, "%s", name);
    al_set_new_window_title(kaf_window_title);

    kaf_timer = al_create_timer(1.0 / ticks_per_second);
    if (!kaf_timer) {
        printf("Failed to create timer!\n");
        return 0;
    }
    kaf_queue = al_create_event_queue();
    if (!kaf_queue) {
        printf("Failed to create event queue!\n");
        return 0;
    }
    kaf_device_register(kaf_queue);

    if (flags & KAF_NO_DISPLAY) {
        kaf_flags |= KAF_NO_DISPLAY;
    } else if (kaf_set_gfx_mode(width, height, flags) == KAF_GFX_FAILED) {
        printf("Failed to create display!\n");
        return 0;
    }

    if (kaf_flags & KAF_INIT_KEYBOARD)
        al_register_event_source(kaf_queue, al_get_keyboard_event_source());
    if (kaf_flags & KAF_INIT_MOUSE)
        al_register_event_source(kaf_queue, al_get_mouse_event_source());
    if (kaf_flags & KAF_INIT_JOYSTICK) {
        al_register_event_source(kaf_queue, al_get_joystick_event_source());
        kaf_fill_joysticks();
    }
    if (kaf_flags & KAF_INIT_TOUCH)
        al_register_event_source(kaf_queue, al_get_touch_input_event_source());
    al_register_event_source(kaf_queue, al_get_timer_event_source(kaf_timer));

    if (!(kaf_flags & KAF_NO_DISPLAY)) {
        kaf_default_view = kaf_create_view(0, 0, al_get_display_width(kaf_display),
                                           al_get_display_height(kaf_display),
                                           kaf_virtual_display_width / 2,
                                           kaf_virtual_display_height / 2, kaf_flags);
        if (!kaf_default_view) {
            printf("Failed to create default view!\n");
            return 0;
        }
        kaf_select_view(kaf_default_view);
    }

    kaf_color_white = al_map_rgba_f(1.0f, 1.0f, 1.0f, 1.0f);
    kaf_color_black = al_map_rgba_f(0.0f, 0.0f, 0.0f, 1.0f);
    al_set_new_bitmap_flags(al_get_new_bitmap_flags() | ALLEGRO_MIN_LINEAR | ALLEGRO_MAG_LINEAR);
    al_inhibit_screensaver(true);

    kaf_logic_proc = logic_proc;
    kaf_render_proc = render_proc;
    kaf_user_data = user_data;

    kaf_locate_data();
    return 1;
}

/* Clears the whole display to black, shows it and clears the new back
 * buffer, so no stale picture is left in the bars around the view. */
static void kaf_blank_display(void)
{
    if (!kaf_display)
        return;
    al_set_target_backbuffer(kaf_display);
    al_set_clipping_rectangle(0, 0, al_get_display_width(kaf_display),
                              al_get_display_height(kaf_display));
    al_clear_to_color(al_map_rgb(0, 0, 0));
    al_flip_display();
    al_clear_to_color(al_map_rgb(0, 0, 0));
}

void handle_view_resize(void)
{
    if (!kaf_display || !kaf_default_view)
        return;
    kaf_adjust_view(kaf_default_view, 0, 0, al_get_display_width(kaf_display),
                    al_get_display_height(kaf_display), kaf_virtual_display_width / 2,
                    kaf_virtual_display_height / 2, kaf_flags);
    kaf_default_view->need_update = true;
    kaf_select_view(kaf_default_view);
    kaf_blank_display();
    kaf_select_view(kaf_current_view);
}

/* Creates the display from the request and the settings file. */
static int kaf_create_display(int width, int height, int flags)
{
    bool real_fullscreen = kaf_config_true(kaf_config, kaf_settings_section, "real_fullscreen");
    if (kaf_config_true(kaf_config, kaf_settings_section, "force_resizable"))
        flags |= KAF_RESIZABLE;

    al_set_new_display_option(ALLEGRO_SUPPORTED_ORIENTATIONS,
                              width > height ? ALLEGRO_DISPLAY_ORIENTATION_LANDSCAPE
                                             : ALLEGRO_DISPLAY_ORIENTATION_PORTRAIT,
                              ALLEGRO_REQUIRE);

    int display_flags = 0;
    bool fullscreen = ((flags & KAF_FULLSCREEN) ||
                       kaf_config_true(kaf_config, kaf_settings_section, "force_fullscreen")) &&
                      !kaf_config_true(kaf_config, kaf_settings_section, "force_window");
    if (fullscreen) {
        kaf_flags |= KAF_FULLSCREEN;
        display_flags |= real_fullscreen ? ALLEGRO_FULLSCREEN : ALLEGRO_FULLSCREEN_WINDOW;
    } else {
        kaf_flags &= ~KAF_FULLSCREEN;
        display_flags |= ALLEGRO_WINDOWED;
    }
    if (flags & KAF_RESIZABLE) {
        kaf_flags |= KAF_RESIZABLE;
        display_flags |= ALLEGRO_RESIZABLE;
    } else {
        kaf_flags &= ~KAF_RESIZABLE;
    }
    if (kaf_config_true(kaf_config, kaf_settings_section, "force_opengl") ||
        (flags & KAF_OPENGL)) {
        kaf_flags |= KAF_OPENGL;
        display_flags |= ALLEGRO_OPENGL;
    }
    const char *aspect = al_get_config_value(kaf_config, kaf_settings_section, "force_aspect_ratio");
    if (aspect) {
        if (strcmp(aspect, "true") == 0)
            kaf_flags |= KAF_KEEP_ASPECT;
        else
            kaf_flags &= ~KAF_KEEP_ASPECT;
    } else {
        kaf_flags = (kaf_flags & ~KAF_KEEP_ASPECT) | (flags & KAF_KEEP_ASPECT);
    }
    if (flags & KAF_FILL_DISPLAY)
        kaf_flags |= KAF_FILL_DISPLAY;
    if (kaf_config_true(kaf_config, kaf_settings_section, "force_letterbox"))
        kaf_flags &= ~KAF_FILL_DISPLAY;

    al_set_new_display_option(ALLEGRO_VSYNC, 1, ALLEGRO_SUGGEST);

    /* A size from the settings file is used only when both keys are there;
     * a size that no display can have counts as missing. */
    int display_width = width;
    int display_height = height;
    int saved_width, saved_height;
    if (kaf_config_int(kaf_settings_section, "display_width", &saved_width) &&
        kaf_config_int(kaf_settings_section, "display_height", &saved_height) &&
        saved_width > 0 && saved_height > 0) {
        display_width = saved_width;
        display_height = saved_height;
    }

    bool placed = false;
    int window_x = 0, window_y = 0;
    if (kaf_config_true(kaf_config, kaf_settings_section, "save_window_pos") &&
        kaf_config_int(kaf_settings_section, "window_pos_x", &window_x) &&
        kaf_config_int(kaf_settings_section, "window_pos_y", &window_y)) {
        al_set_new_window_position(window_x, window_y);
        placed = true;
    }

    al_set_new_display_flags(display_flags);
    int result = KAF_GFX_DONE;
    kaf_display = kaf_device_create_display(display_width, display_height);
    if (!kaf_display) {
        /* Once more as a plain window: no full screen, no OpenGL. */
        al_reset_new_display_options();
        al_set_new_display_flags(ALLEGRO_WINDOWED | ((flags & KAF_RESIZABLE) ? ALLEGRO_RESIZABLE : 0));
        kaf_display = kaf_device_create_display(display_width, display_height);
        if (!kaf_display) {
            al_set_new_window_position(INT_MAX, INT_MAX);
            return KAF_GFX_FAILED;
        }
        kaf_flags &= ~KAF_FULLSCREEN;
        result = KAF_GFX_FALLBACK_WINDOW;
    }

    if (kaf_queue)
        al_register_event_source(kaf_queue, al_get_display_event_source(kaf_display));
    kaf_virtual_display_width = width;
    kaf_virtual_display_height = height;
    al_set_window_title(kaf_display, kaf_window_title);
    if (placed)
        al_set_window_position(kaf_display, window_x, window_y);

    if (kaf_default_view)
        handle_view_resize();

    kaf_set_windows_icon("allegro_icon");
    al_set_new_window_position(INT_MAX, INT_MAX);
    return result;
}

/* Changes the size or full-screen state of the existing display. */
static int kaf_change_display(int width, int height, int flags)
{
    if (kaf_config_true(kaf_config, kaf_settings_section, "force_resizable"))
        flags |= KAF_RESIZABLE;
    if ((flags & KAF_RESIZABLE) != (kaf_flags & KAF_RESIZABLE))
        return KAF_GFX_NEEDS_NEW_DISPLAY;

    bool want_fullscreen = flags & KAF_FULLSCREEN;
    bool is_fullscreen = kaf_flags & KAF_FULLSCREEN;
    if (!want_fullscreen && !is_fullscreen) {
        if (!al_resize_display(kaf_display, width, height))
            return KAF_GFX_FAILED;
    } else if (!want_fullscreen && is_fullscreen) {
        if (!al_set_display_flag(kaf_display, ALLEGRO_FULLSCREEN_WINDOW, false))
            return KAF_GFX_NEEDS_NEW_DISPLAY;
        kaf_flags &= ~KAF_FULLSCREEN;
        if (!al_resize_display(kaf_display, width, height))
            return KAF_GFX_FAILED;
    } else if (want_fullscreen && !is_fullscreen) {
        if (!al_set_display_flag(kaf_display, ALLEGRO_FULLSCREEN_WINDOW, true))
            return KAF_GFX_NEEDS_NEW_DISPLAY;
        kaf_flags |= KAF_FULLSCREEN;
    }

    handle_view_resize();
    al_set_config_value(kaf_config, kaf_settings_section, "force_fullscreen",
                        (kaf_flags & KAF_FULLSCREEN) ? "true" : "false");
    kaf_config_set_int(kaf_settings_section, "display_width", al_get_display_width(kaf_display));
    kaf_config_set_int(kaf_settings_section, "display_height", al_get_display_height(kaf_display));
    if (kaf_default_view) {
        kaf_default_view->need_update = true;
        kaf_select_view(kaf_default_view);
    }
    kaf_set_windows_icon("allegro_icon");
    al_set_new_window_position(INT_MAX, INT_MAX);
    return KAF_GFX_DONE;
}

int kaf_set_gfx_mode(int width, int height, int flags)
{
    if (!kaf_config)
        return KAF_GFX_FAILED;
    if (kaf_display)
        return kaf_change_display(width, height, flags);
    return kaf_create_display(width, height, flags);
}

void kaf_exit(void)
{
    if (kaf_display && kaf_config) {
        int x = 0, y = 0;
        al_get_window_position(kaf_display, &x, &y);
        kaf_config_set_int(kaf_settings_section, "window_pos_x", x);
        kaf_config_set_int(kaf_settings_section, "window_pos_y", y);
    }
    kaf_save_config();
    kaf_quit = true;
}

void kaf_finish(void)
{
    if (kaf_timer) {
        al_destroy_timer(kaf_timer);
        kaf_timer = nullptr;
    }
    if (kaf_display) {
        al_destroy_display(kaf_display);
        kaf_display = nullptr;
    }
    if (kaf_queue) {
        kaf_device_unregister(kaf_queue);
        al_destroy_event_queue(kaf_queue);
        kaf_queue = nullptr;
    }
    kaf_stop_music();
    free(kaf_developer_name);
    kaf_developer_name = nullptr;
    free(kaf_package_name);
    kaf_package_name = nullptr;
}

/* ---- main loop and event dispatch ---- */

/* A quit signal that the loop has not acted on yet: 1 from the handler,
 * back to 0 when the loop takes it. */
static std::atomic<int> kaf_quit_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free flag");
static const int kaf_quit_signals[] = {SIGTERM, SIGINT, SIGHUP};
static const int kaf_quit_signal_count = sizeof kaf_quit_signals / sizeof kaf_quit_signals[0];
static struct sigaction kaf_saved_signal_action[kaf_quit_signal_count];
static bool kaf_signals_installed = false;

/* Only async-signal-safe work here: the flag, and for a second signal that
 * came before the loop took the first (the program is stuck), the default
 * action, which ends the process. */
static void kaf_quit_signal_handler(int signal_number)
{
    if (kaf_quit_signal.exchange(1) != 0) {
        signal(signal_number, SIG_DFL);
        raise(signal_number);
    }
}

static void kaf_install_quit_signals(void)
{
    if (kaf_signals_installed)
        return;
    kaf_quit_signal.store(0);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = kaf_quit_signal_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kaf_quit_signal_count; i++)
        sigaction(kaf_quit_signals[i], &action, &kaf_saved_signal_action[i]);
    kaf_signals_installed = true;
}

static void kaf_remove_quit_signals(void)
{
    if (!kaf_signals_installed)
        return;
    for (int i = 0; i < kaf_quit_signal_count; i++)
        sigaction(kaf_quit_signals[i], &kaf_saved_signal_action[i], nullptr);
    kaf_signals_installed = false;
}

/* Hands one event to the program's handler, or to the framework's. */
static void kaf_dispatch(ALLEGRO_EVENT *event)
{
    if (kaf_event_handler_proc)
        kaf_event_handler_proc(event, kaf_user_data);
    else
        kaf_event_handler(event);
}

void kaf_run(void)
{
    if (!kaf_queue)
        return;
    /* While the loop runs, a quit signal ends it the way the close button
     * does, so the settings are saved. */
    kaf_install_quit_signals();
    if (kaf_timer)
        al_start_timer(kaf_timer);
    while (!kaf_quit) {
        if (kaf_quit_signal.exchange(0) != 0) {
            kaf_exit();
            break;
        }
        if (kaf_queued_call_proc) {
            KAF_QUEUED_PROC proc = kaf_queued_call_proc;
            void *data = kaf_queued_call_data;
            kaf_queued_call_proc = nullptr;
            kaf_queued_call_data = nullptr;
            proc(data);
        }
        /* The wait wakes up now and then even without events, so that a
         * quit signal is seen while the timer is stopped. */
        ALLEGRO_EVENT event;
        if (!al_wait_for_event_timed(kaf_queue, &event, KAF_SIGNAL_POLL_SECONDS))
            continue;
        kaf_device_translate_event(&event);
        kaf_dispatch(&event);
        if (kaf_need_redraw && al_is_event_queue_empty(kaf_queue))
            kaf_render(true);
        if (kaf_halted == 1) {
            if (kaf_display)
                al_acknowledge_drawing_halt(kaf_display);
            kaf_halted = 2;
        }
    }
    if (kaf_timer)
        al_stop_timer(kaf_timer);
    al_flush_event_queue(kaf_queue);
    kaf_remove_quit_signals();
}

void kaf_set_event_handler(KAF_EVENT_PROC proc)
{
    kaf_event_handler_proc = proc;
}

void kaf_process_events(bool discard)
{
    if (!kaf_queue)
        return;
    ALLEGRO_EVENT event;
    while (al_get_next_event(kaf_queue, &event)) {
        kaf_device_translate_event(&event);
        if (!discard)
            kaf_dispatch(&event);
    }
}

bool kaf_queue_call(KAF_QUEUED_PROC proc, void *data)
{
    if (kaf_queued_call_proc)
        return false;
    kaf_queued_call_proc = proc;
    kaf_queued_call_data = data;
    return true;
}

void kaf_render(bool flip)
{
    if (kaf_display) {
        al_set_target_backbuffer(kaf_display);
        if (kaf_option[0] == 1) {
            al_set_clipping_rectangle(0, 0, al_get_display_width(kaf_display),
                                      al_get_display_height(kaf_display));
            al_clear_to_color(al_map_rgb(0, 0, 0));
            if (kaf_current_view)
                kaf_select_view(kaf_current_view);
        }
        al_use_transform(&kaf_current_transform);
        if (kaf_render_proc && kaf_halted == 0)
            kaf_render_proc(kaf_user_data);
    }
    if (flip) {
        if (kaf_display)
            al_flip_display();
        kaf_need_redraw = false;
    }
}

/* The slot of a touch id, or -1 for ids without one. */
static int kaf_touch_slot(int id)
{
    if (id < 0 || id > KAF_TOUCHES - 2)
        return -1;
    return id + 1;
}

static bool kaf_key_code_ok(int keycode)
{
    return keycode >= 0 && keycode < ALLEGRO_KEY_MAX;
}

static void kaf_set_mouse_position(int x, int y, bool move_slot)
{
    kaf_real_mouse_x = x;
    kaf_real_mouse_y = y;
    if (move_slot) {
        kaf_touch[0].x = x;
        kaf_touch[0].y = y;
    }
}

static void kaf_set_mouse_button(unsigned int button, bool down)
{
    if (button >= 1 && button <= KAF_MOUSE_BUTTONS)
        kaf_mouse_button[button - 1] = down;
}

/* Everything the tables hold as pressed goes up, each the way its own
 * release event would take it up. */
static void kaf_release_held_input(void)
{
    for (int k = 0; k < ALLEGRO_KEY_MAX; k++)
        kaf_key[k] = false;
    for (int b = 0; b < KAF_MOUSE_BUTTONS; b++)
        kaf_mouse_button[b] = false;
    if (kaf_touch[0].active) {
        kaf_touch[0].active = false;
        kaf_touch[0].released = true;
    }
}

void kaf_event_handler(ALLEGRO_EVENT *event)
{
    if (!event)
        return;
    switch (event->type) {
    case ALLEGRO_EVENT_JOYSTICK_AXIS:
    case ALLEGRO_EVENT_JOYSTICK_BUTTON_DOWN:
    case ALLEGRO_EVENT_JOYSTICK_BUTTON_UP:
        for (int i = 0; i < KAF_JOYSTICKS; i++) {
            if (kaf_joystick[i] && kaf_joystick[i] == event->joystick.id) {
                kaf_device_get_joystick_state(kaf_joystick[i], &kaf_joystick_state[i]);
                break;
            }
        }
        break;
    case ALLEGRO_EVENT_KEY_DOWN:
        if (kaf_key_code_ok(event->keyboard.keycode))
            kaf_key[event->keyboard.keycode] = true;
        break;
    case ALLEGRO_EVENT_KEY_CHAR:
        /* Keys that make no character report 0 or -1: only real characters
         * go in the buffer, so a held arrow key cannot fill it. */
        if (event->keyboard.unichar > 0 && kaf_key_buffer_keys < KAF_KEY_BUFFER_SIZE)
            kaf_key_buffer[kaf_key_buffer_keys++] = event->keyboard.unichar;
        if (event->keyboard.repeat && kaf_key_code_ok(event->keyboard.keycode))
            kaf_key[event->keyboard.keycode] = true;
        break;
    case ALLEGRO_EVENT_KEY_UP:
        if (kaf_key_code_ok(event->keyboard.keycode))
            kaf_key[event->keyboard.keycode] = false;
        break;
    case ALLEGRO_EVENT_MOUSE_AXES:
    case ALLEGRO_EVENT_MOUSE_WARPED:
        kaf_set_mouse_position(event->mouse.x, event->mouse.y, kaf_touch[0].active);
        break;
    case ALLEGRO_EVENT_MOUSE_BUTTON_DOWN:
        kaf_touch[0].active = true;
        kaf_set_mouse_button(event->mouse.button, true);
        kaf_set_mouse_position(event->mouse.x, event->mouse.y, true);
        break;
    case ALLEGRO_EVENT_MOUSE_BUTTON_UP:
        kaf_touch[0].active = false;
        kaf_touch[0].released = true;
        kaf_set_mouse_button(event->mouse.button, false);
        kaf_set_mouse_position(event->mouse.x, event->mouse.y, true);
        break;
    case ALLEGRO_EVENT_DISPLAY_SWITCH_OUT:
        /* Key and button releases that happen while another window has the
         * focus never reach us: let go of everything held now, as if each
         * had been released. */
        kaf_release_held_input();
        break;
    case ALLEGRO_EVENT_MOUSE_ENTER_DISPLAY:
        kaf_mouse_hidden = false;
        break;
    case ALLEGRO_EVENT_MOUSE_LEAVE_DISPLAY:
        kaf_mouse_hidden = true;
        break;
    case ALLEGRO_EVENT_TIMER:
        kaf_android_support_helper();
        kaf_update_menus(kaf_user_data);
        if (kaf_default_view)
            kaf_select_input_view(kaf_default_view);
        if (kaf_logic_proc)
            kaf_logic_proc(kaf_user_data);
        kaf_need_redraw = true;
        break;
    case ALLEGRO_EVENT_DISPLAY_RESIZE:
        if (kaf_display) {
            al_acknowledge_resize(kaf_display);
            handle_view_resize();
            kaf_config_set_int(kaf_settings_section, "display_width",
                               al_get_display_width(kaf_display));
            kaf_config_set_int(kaf_settings_section, "display_height",
                               al_get_display_height(kaf_display));
        }
        break;
    case ALLEGRO_EVENT_DISPLAY_CLOSE:
        if (kaf_display && event->display.source == kaf_display)
            kaf_exit();
        break;
    case ALLEGRO_EVENT_DISPLAY_FOUND:
        kaf_unload_atlases();
        kaf_unload_resources();
        kaf_reload_resources();
        kaf_rebuild_atlases();
        break;
    case ALLEGRO_EVENT_DISPLAY_HALT_DRAWING:
        if (kaf_timer)
            al_stop_timer(kaf_timer);
        kaf_unload_atlases();
        kaf_unload_resources();
        kaf_halted = 1;
        if (kaf_music_stream_exists())
            kaf_pause_music();
        /* The app may be killed while in the background: save now, safely. */
        kaf_save_config();
        break;
    case ALLEGRO_EVENT_DISPLAY_RESUME_DRAWING:
        if (kaf_display)
            al_acknowledge_drawing_resume(kaf_display);
        kaf_halted = 0;
        kaf_reload_resources();
        kaf_rebuild_atlases();
        if (kaf_music_stream_exists())
            kaf_resume_music();
        if (kaf_current_view && kaf_display)
            kaf_set_clipping_rectangle(0, 0, 0, 0);
        if (kaf_timer)
            al_start_timer(kaf_timer);
        break;
    case ALLEGRO_EVENT_TOUCH_BEGIN: {
        int slot = kaf_touch_slot(event->touch.id);
        if (slot >= 0) {
            kaf_touch[slot].x = event->touch.x;
            kaf_touch[slot].y = event->touch.y;
            kaf_touch[slot].active = true;
        }
        break;
    }
    case ALLEGRO_EVENT_TOUCH_END:
    case ALLEGRO_EVENT_TOUCH_CANCEL: {
        int slot = kaf_touch_slot(event->touch.id);
        if (slot >= 0) {
            kaf_touch[slot].x = event->touch.x;
            kaf_touch[slot].y = event->touch.y;
            kaf_touch[slot].active = false;
            kaf_touch[slot].released = true;
        }
        break;
    }
    case ALLEGRO_EVENT_TOUCH_MOVE: {
        int slot = kaf_touch_slot(event->touch.id);
        if (slot >= 0) {
            kaf_touch[slot].x = event->touch.x;
            kaf_touch[slot].y = event->touch.y;
        }
        break;
    }
    case ALLEGRO_EVENT_MENU_CLICK:
        kaf_process_menu_click(static_cast<int>(event->user.data1), kaf_user_data);
        break;
    default:
        break;
    }
}

/* ---- input state ---- */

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

/* ---- embedded bitmaps ---- */

ALLEGRO_BITMAP *kaf_load_bitmap_f(ALLEGRO_FILE *stream)
{
    if (!stream)
        return nullptr;
    int32_t length = al_fread32le(stream);
    if (length <= 0)
        return nullptr;
    size_t wanted = static_cast<size_t>(length);

    /* The length comes from a file: never allocate or read more than the
     * stream still holds. When the stream knows its size, a length past
     * its end is refused at once (and the rest of the stream consumed);
     * otherwise the bytes are read in pieces and a short read ends it. */
    int64_t size = al_fsize(stream);
    int64_t position = al_ftell(stream);
    if (size >= 0 && position >= 0 && static_cast<int64_t>(wanted) > size - position) {
        al_fseek(stream, 0, ALLEGRO_SEEK_END);
        return nullptr;
    }
    std::vector<unsigned char> data;
    const size_t piece = 1 << 16;
    size_t have = 0;
    while (have < wanted) {
        size_t step = wanted - have < piece ? wanted - have : piece;
        if (size >= 0 && position >= 0)
            step = wanted - have;
        try {
            data.resize(have + step);
        } catch (...) {
            return nullptr;
        }
        size_t got = al_fread(stream, data.data() + have, step);
        have += got;
        if (got < step)
            return nullptr;
    }

    ALLEGRO_FILE *memory = al_open_memfile(data.data(), static_cast<int64_t>(wanted), "rb");
    if (!memory)
        return nullptr;
    ALLEGRO_BITMAP *bitmap = al_load_bitmap_f(memory, ".png");
    al_fclose(memory);
    return bitmap;
}
