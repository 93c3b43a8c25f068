/*
 * gui.cpp -- the menu toolkit: elements, selection moves, pointer handling
 * (mouse and touch) with the activation latch shared by all menus, and the
 * default driver that measures and draws text with the font add-on.
 */
#include "kaf/kaf.h"

#include <cmath>
#include <cstdlib>

KAF_GUI_DRIVER kaf_gui_allegro_driver = {
    allegro_get_element_width,
    allegro_get_element_height,
    allegro_render_element,
};
/* Points at the default look from the start, so a menu drawn before
 * kaf_set_gui_driver still has a driver. */
KAF_GUI_DRIVER *kaf_gui_current_driver = &kaf_gui_allegro_driver;
float kaf_gui_mouse_x = 0.0f;
float kaf_gui_mouse_y = 0.0f;
bool kaf_gui_left_clicked = false;

/* How the pointer is driven on one kaf_process_gui call. */
enum {
    GUI_MODE_IDLE,          /* nothing moved: the selection stays */
    GUI_MODE_MOUSE,         /* the mouse moved or its left button is held */
    GUI_MODE_TOUCH_DOWN,    /* a finger is down: it selects, it does not act */
    GUI_MODE_TOUCH_RELEASE, /* a finger was lifted: it acts where it was lifted */
};

/* The font an element is drawn with, or null while its slot is empty (a
 * font that failed to load, or one unloaded with the display): such an
 * element measures 0 and draws nothing rather than crashing the menu. */
static ALLEGRO_FONT *gui_element_font(const KAF_GUI_ELEMENT *element)
{
    return (element->resource && element->data) ? *element->resource : nullptr;
}

float allegro_get_element_width(KAF_GUI_ELEMENT *element)
{
    ALLEGRO_FONT *font = gui_element_font(element);
    return font ? (float)al_get_text_width(font, element->data) : 0.0f;
}

float allegro_get_element_height(KAF_GUI_ELEMENT *element)
{
    ALLEGRO_FONT *font = gui_element_font(element);
    return font ? (float)al_get_font_line_height(font) : 0.0f;
}

void allegro_render_element(KAF_GUI *menu, int index, bool hover)
{
    KAF_GUI_ELEMENT *element = &menu->element[index];
    ALLEGRO_FONT *font = gui_element_font(element);
    if (!font)
        return;
    float x = (float)(element->ox + menu->ox);
    float y = (float)(element->oy + menu->oy);
    float dx = (float)-element->sx;
    float dy = (float)-element->sy;
    if (hover) {
        dx *= 2.0f;
        dy *= 2.0f;
    }
    int align = (element->flags & KAF_GUI_CENTRE) ? ALLEGRO_ALIGN_CENTRE : ALLEGRO_ALIGN_LEFT;
    /* The shadow stays at the element's own position; only the text lifts. */
    if (element->flags & KAF_GUI_SHADOW)
        al_draw_text(font, al_map_rgba_f(0.0f, 0.0f, 0.0f, 0.5f), x, y, align, element->data);
    al_draw_text(font, element->color, x + dx, y + dy, align, element->data);
}

void kaf_set_gui_driver(KAF_GUI_DRIVER *driver)
{
    if (!driver) {
        kaf_gui_allegro_driver.get_element_width = allegro_get_element_width;
        kaf_gui_allegro_driver.get_element_height = allegro_get_element_height;
        kaf_gui_allegro_driver.render_element = allegro_render_element;
        driver = &kaf_gui_allegro_driver;
    }
    kaf_gui_current_driver = driver;
}

KAF_GUI *kaf_create_gui(int ox, int oy)
{
    KAF_GUI *menu = (KAF_GUI *)calloc(1, sizeof(KAF_GUI));
    if (!menu)
        return nullptr;
    menu->elements = 0;
    menu->ox = ox;
    menu->oy = oy;
    menu->hover_element = -1;
    return menu;
}

void kaf_destroy_gui(KAF_GUI *menu)
{
    free(menu);
}

bool kaf_add_gui_text_element(KAF_GUI *menu, KAF_GUI_PROC proc, const char *text,
                              ALLEGRO_FONT **font_slot, int x, int y, ALLEGRO_COLOR color,
                              int flags)
{
    if (menu->elements < 0 || menu->elements >= KAF_GUI_MAX_ELEMENTS)
        return false;
    KAF_GUI_ELEMENT *element = &menu->element[menu->elements];
    element->data = text;
    element->resource = font_slot;
    element->color = color;
    element->flags = flags;
    element->proc = proc;
    element->ox = x;
    element->oy = y;
    element->sx = 2;
    element->sy = 2;
    menu->elements++;
    return true;
}

void kaf_center_gui(KAF_GUI *menu, float top, float bottom)
{
    float block_top = 1000.0f;
    float block_bottom = 0.0f;
    for (int i = 0; i < menu->elements; i++) {
        KAF_GUI_ELEMENT *element = &menu->element[i];
        float element_top = (float)element->oy;
        float element_bottom = element_top + kaf_gui_current_driver->get_element_height(element);
        if (element_top < block_top)
            block_top = element_top;
        if (element_bottom > block_bottom)
            block_bottom = element_bottom;
    }
    float block_y = (float)(top + (bottom - top) * 0.5 - (block_bottom - block_top) * 0.5);
    menu->oy = (int)(block_y - block_top);
}

static bool gui_selectable(const KAF_GUI *menu, int index)
{
    return !(menu->element[index].flags & KAF_GUI_STATIC);
}

/* Steps from hover_element by step (1 or -1), wrapping, until an element
 * without KAF_GUI_STATIC is reached. Every element is visited at most once,
 * so a menu of labels only (or an empty one) ends with -1 instead of
 * looping for ever. */
static void gui_select_step(KAF_GUI *menu, int step)
{
    int count = menu->elements;
    int index = menu->hover_element;
    for (int tries = 0; tries < count; tries++) {
        index += step;
        if (step > 0 && (index >= count || index < 0))
            index = 0;
        if (step < 0 && (index < 0 || index >= count))
            index = count - 1;
        if (gui_selectable(menu, index)) {
            menu->hover_element = index;
            return;
        }
    }
    menu->hover_element = -1;
}

void kaf_select_next_gui_element(KAF_GUI *menu)
{
    gui_select_step(menu, 1);
}

void kaf_select_previous_gui_element(KAF_GUI *menu)
{
    gui_select_step(menu, -1);
}

void kaf_activate_selected_gui_element(KAF_GUI *menu, void *data)
{
    int index = menu->hover_element;
    if (index < 0 || index >= menu->elements)
        return;
    KAF_GUI_PROC proc = menu->element[index].proc;
    if (proc)
        proc(data, index, menu);
}

/* True when (px, py) lies in the element's box: half-open on the right and
 * bottom, centred on ox with KAF_GUI_CENTRE. */
static bool gui_hit(KAF_GUI *menu, int index, float px, float py)
{
    KAF_GUI_ELEMENT *element = &menu->element[index];
    float x = (float)(element->ox + menu->ox);
    float top = (float)(element->oy + menu->oy);
    float w = kaf_gui_current_driver->get_element_width(element);
    float h = kaf_gui_current_driver->get_element_height(element);
    float left = (element->flags & KAF_GUI_CENTRE) ? x - w * 0.5f : x;
    return left <= px && px < left + w && top <= py && py < top + h;
}

void kaf_process_gui(KAF_GUI *menu, void *data)
{
    bool mouse_active = std::fabs(kaf_mouse_x - kaf_gui_mouse_x) >= 0.5f ||
                        std::fabs(kaf_mouse_y - kaf_gui_mouse_y) >= 0.5f || kaf_mouse_button[0];
    kaf_gui_mouse_x = kaf_mouse_x;
    kaf_gui_mouse_y = kaf_mouse_y;

    /* The first touch slot that is down or was lifted drives the pointer;
     * slot 0 only mirrors the mouse. */
    int mode = GUI_MODE_IDLE;
    int slot = 0;
    float px = 0.0f;
    float py = 0.0f;
    for (int i = 1; i < KAF_TOUCHES; i++) {
        if (kaf_touch[i].active)
            mode = GUI_MODE_TOUCH_DOWN;
        else if (kaf_touch[i].released)
            mode = GUI_MODE_TOUCH_RELEASE;
        else
            continue;
        slot = i;
        px = kaf_touch[i].virtual_x;
        py = kaf_touch[i].virtual_y;
        break;
    }
    if (mode == GUI_MODE_IDLE && mouse_active) {
        mode = GUI_MODE_MOUSE;
        px = kaf_mouse_x;
        py = kaf_mouse_y;
    }
    if (!menu)
        return;

    if (mode != GUI_MODE_IDLE) {
        menu->hover_element = -1;
        for (int i = 0; i < menu->elements; i++) {
            if (gui_selectable(menu, i) && gui_hit(menu, i, px, py)) {
                menu->hover_element = i;
                break;
            }
        }
    }

    /* A lifted touch is handled once, whatever it hit: a mark left standing
     * would keep the menus in touch mode and deaf to the mouse. */
    if (mode == GUI_MODE_TOUCH_RELEASE)
        kaf_touch[slot].released = false;
    if (kaf_mouse_button[0] || mode == GUI_MODE_TOUCH_RELEASE) {
        if (!kaf_gui_left_clicked && menu->hover_element >= 0) {
            /* The procedure may destroy the menu (a display change rebuilds
             * every menu): nothing below reads it. */
            kaf_activate_selected_gui_element(menu, data);
            kaf_gui_left_clicked = true;
            if (mode != GUI_MODE_TOUCH_RELEASE)
                kaf_touch[0].released = false;
        }
    } else {
        kaf_gui_left_clicked = false;
    }
}

void kaf_render_gui_element(KAF_GUI *menu, int index, bool hover)
{
    if (index < 0 || index >= menu->elements)
        return;
    kaf_gui_current_driver->render_element(menu, index, hover);
}

void kaf_render_gui(KAF_GUI *menu)
{
    if (!menu)
        return;
    for (int i = 0; i < menu->elements; i++)
        kaf_render_gui_element(menu, i, i == menu->hover_element);
}
