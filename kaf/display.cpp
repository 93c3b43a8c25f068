/*
 * display.cpp -- the display: creating it from the request and the settings
 * file, changing its size or full-screen state in place, and refitting the
 * default view whenever the display changes.
 */
#include "kaf/kaf.h"
#include "kaf/kaf_internal.h"

#include <climits>
#include <cstring>

char kaf_window_title[KAF_PATH_SIZE] = "";
ALLEGRO_DISPLAY *kaf_display = nullptr;
int kaf_virtual_display_width = 0;
int kaf_virtual_display_height = 0;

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

/* The smallest window a size from the settings file gives. */
static const int kaf_min_window_width = 640;
static const int kaf_min_window_height = 480;

/* The size of the monitor the next display opens on; false when the
 * platform cannot tell. */
static bool kaf_monitor_size(int *width, int *height)
{
    int adapter = al_get_new_display_adapter();
    if (adapter < 0)
        adapter = 0;
    ALLEGRO_MONITOR_INFO info;
    if (adapter >= al_get_num_video_adapters() || !al_get_monitor_info(adapter, &info))
        return false;
    *width = info.x2 - info.x1;
    *height = info.y2 - info.y1;
    return *width > 0 && *height > 0;
}

/* One side of a window size from the settings file: at most the monitor's,
 * at least the smallest window's (which wins on a monitor smaller still). */
static int kaf_fit_window_side(int side, int monitor, int least)
{
    if (side > monitor)
        side = monitor;
    if (side < least)
        side = least;
    return side;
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

    /* A part of the window uncovered while the program holds its frame
     * (kaf_hold_frame) is drawn again at the next tick: the expose event is
     * input to the loop. */
    int display_flags = ALLEGRO_GENERATE_EXPOSE_EVENTS;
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
     * a size that no display can have counts as missing. It is brought
     * within the monitor (a window far larger than the screen can take
     * gigabytes or crash the driver) and up to the smallest window the
     * game is drawn for; when the monitor's size is not known the
     * caller's size is used instead. */
    int display_width = width;
    int display_height = height;
    int saved_width, saved_height, monitor_width, monitor_height;
    if (kaf_config_int(kaf_settings_section, "display_width", &saved_width) &&
        kaf_config_int(kaf_settings_section, "display_height", &saved_height) &&
        saved_width > 0 && saved_height > 0 && kaf_monitor_size(&monitor_width, &monitor_height)) {
        display_width = kaf_fit_window_side(saved_width, monitor_width, kaf_min_window_width);
        display_height = kaf_fit_window_side(saved_height, monitor_height, kaf_min_window_height);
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
        al_set_new_display_flags(ALLEGRO_WINDOWED | ALLEGRO_GENERATE_EXPOSE_EVENTS |
                                 ((flags & KAF_RESIZABLE) ? ALLEGRO_RESIZABLE : 0));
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
