/*
 * entry.cpp -- the program's entry.
 *
 * For now it starts the framework as the game will, runs the loop over a
 * test pattern drawn in the virtual screen (edges, grid, corner markers and
 * a centre cross, so letterbox bars can be seen, and a yellow frame just
 * inside the part the view shows, so cropping can be seen), and shuts down
 * when the window is closed.
 */
#include "kaf/kaf.h"

#include <allegro5/allegro_primitives.h>

static void entry_logic(void *data)
{
}

static void entry_render(void *data)
{
    const float w = static_cast<float>(kaf_virtual_display_width);
    const float h = static_cast<float>(kaf_virtual_display_height);
    const ALLEGRO_COLOR grid = al_map_rgb(40, 60, 90);
    const ALLEGRO_COLOR edge = al_map_rgb(255, 255, 255);
    const ALLEGRO_COLOR corner = al_map_rgb(255, 60, 60);
    const ALLEGRO_COLOR cross = al_map_rgb(80, 255, 80);

    al_clear_to_color(al_map_rgb(16, 16, 32));
    for (float x = 40.0f; x < w; x += 40.0f)
        al_draw_line(x, 0.0f, x, h, grid, 1.0f);
    for (float y = 40.0f; y < h; y += 40.0f)
        al_draw_line(0.0f, y, w, y, grid, 1.0f);
    al_draw_rectangle(1.0f, 1.0f, w - 1.0f, h - 1.0f, edge, 2.0f);

    const float size = 32.0f;
    al_draw_filled_rectangle(0.0f, 0.0f, size, size, corner);
    al_draw_filled_rectangle(w - size, 0.0f, w, size, corner);
    al_draw_filled_rectangle(0.0f, h - size, size, h, corner);
    al_draw_filled_rectangle(w - size, h - size, w, h, corner);

    al_draw_line(w / 2.0f - 40.0f, h / 2.0f, w / 2.0f + 40.0f, h / 2.0f, cross, 3.0f);
    al_draw_line(w / 2.0f, h / 2.0f - 40.0f, w / 2.0f, h / 2.0f + 40.0f, cross, 3.0f);
    al_draw_circle(w / 2.0f, h / 2.0f, 20.0f, cross, 2.0f);

    /* The part of the virtual screen that the view shows (all of it unless
     * the display crops it). */
    if (kaf_default_view) {
        const KAF_VIEW *view = kaf_default_view;
        al_draw_rectangle(view->left + 6.0f, view->top + 6.0f, view->right - 6.0f,
                          view->bottom - 6.0f, al_map_rgb(255, 220, 0), 2.0f);
    }
}

int main(int argc, char **argv)
{
    if (!kaf_initialize("The Nargol", 640, 480, 60.0, entry_logic, entry_render, 1359, nullptr))
        return 1;
    kaf_run();
    kaf_stop_music();
    kaf_finish();
    return 0;
}
