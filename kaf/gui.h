/*
 * gui.h -- the menu toolkit: a menu is a flat list of text elements in the
 * virtual screen, one of them selected. The toolkit follows the mouse and
 * touches, calls an element's procedure when it is clicked or tapped and
 * draws the elements with a shadow and a lift. Keyboard and joystick
 * navigation belong to the caller, through the select-next/previous and
 * activate functions. Measuring and drawing go through a replaceable driver.
 */
#pragma once

#define KAF_GUI_MAX_ELEMENTS 128

/* Element flags. */
enum {
    KAF_GUI_STATIC = 1, /* not selectable: skipped by navigation and hit-testing */
    KAF_GUI_CENTRE = 2, /* ox is the horizontal centre of the text; drawn centred */
    KAF_GUI_SHADOW = 4, /* a half-transparent black copy is drawn under the text */
};

struct KAF_GUI;

/* An element's action: (the caller's data, element index, menu). The result
 * is ignored. The menu may be destroyed inside it. */
typedef int (*KAF_GUI_PROC)(void *data, int index, KAF_GUI *menu);

struct KAF_GUI_ELEMENT {
    const char *data;          /* text shown; not owned: a literal or a buffer the caller
                                  may rewrite to change what is shown */
    ALLEGRO_FONT **resource;   /* slot holding the font; read at every use, so a font
                                  reloaded into the same slot is picked up */
    ALLEGRO_COLOR color;       /* text colour; callers may rewrite it at any time */
    int flags;                 /* KAF_GUI_* bits */
    KAF_GUI_PROC proc;         /* called on activation; may be null */
    int ox, oy;                /* relative to the menu offset: left edge (centre with
                                  KAF_GUI_CENTRE) and top of the text line */
    int sx, sy;                /* lift offset; 2 and 2 from creation on */
};

struct KAF_GUI {
    KAF_GUI_ELEMENT element[KAF_GUI_MAX_ELEMENTS]; /* insertion order = navigation order */
    int elements;              /* in use, 0 to KAF_GUI_MAX_ELEMENTS */
    int ox;                    /* added to every element's x when hit-testing and drawing */
    int oy;                    /* added to every element's y; set by kaf_center_gui */
    int hover_element;         /* selected element, or -1 for none */
};

struct KAF_GUI_DRIVER {
    float (*get_element_width)(KAF_GUI_ELEMENT *element);  /* pixels */
    float (*get_element_height)(KAF_GUI_ELEMENT *element); /* pixels */
    void (*render_element)(KAF_GUI *menu, int index, bool hover); /* hover: it is selected */
};

extern KAF_GUI_DRIVER kaf_gui_allegro_driver;  /* the default look, on the font add-on */
extern KAF_GUI_DRIVER *kaf_gui_current_driver; /* in use; the default one until changed */
extern float kaf_gui_mouse_x, kaf_gui_mouse_y; /* mouse position at the previous
                                                  kaf_process_gui call; 0 at start */
extern bool kaf_gui_left_clicked;  /* shared by all menus: an activation happened and the
                                      button or touch behind it has not been let go yet */

/* The default driver's operations: text width of data and line height of
 * the element's font; drawing as described at kaf_render_gui_element. */
float allegro_get_element_width(KAF_GUI_ELEMENT *element);
float allegro_get_element_height(KAF_GUI_ELEMENT *element);
void allegro_render_element(KAF_GUI *menu, int index, bool hover);

/* Makes driver current; null fills kaf_gui_allegro_driver with the default
 * operations and makes it current. */
void kaf_set_gui_driver(KAF_GUI_DRIVER *driver);
/* An empty menu (hover_element -1) at the given offset, or null. */
KAF_GUI *kaf_create_gui(int ox, int oy);
/* Frees the menu; texts and fonts stay with their owners. Accepts null. */
void kaf_destroy_gui(KAF_GUI *menu);
/* Appends an element (text is referenced, not copied; sx and sy become 2).
 * False, and nothing added, when the menu already holds
 * KAF_GUI_MAX_ELEMENTS. */
bool kaf_add_gui_text_element(KAF_GUI *menu, KAF_GUI_PROC proc, const char *text,
                              ALLEGRO_FONT **font_slot, int x, int y, ALLEGRO_COLOR color,
                              int flags);
/* Sets oy so the block of elements sits centred between top and bottom. */
void kaf_center_gui(KAF_GUI *menu, float top, float bottom);
/* Moves hover_element to the next / previous element without
 * KAF_GUI_STATIC, wrapping around; from -1, next gives the first and
 * previous the last. A menu without such an element ends with -1. */
void kaf_select_next_gui_element(KAF_GUI *menu);
void kaf_select_previous_gui_element(KAF_GUI *menu);
/* Calls the selected element's proc with (data, index, menu) when there is
 * one; otherwise does nothing. */
void kaf_activate_selected_gui_element(KAF_GUI *menu, void *data);
/* One logic tick of pointer handling: the selection follows the mouse (when
 * it moved by 0.5 or more or the left button is held) or the first touch
 * slot down or released; a press of the left button acts at once, a touch
 * on its release, once until let go. menu may be null (only the mouse
 * position is recorded). The menu is not touched after a proc ran. */
void kaf_process_gui(KAF_GUI *menu, void *data);
/* Draws every element, the selected one with hover; null or empty: nothing. */
void kaf_render_gui(KAF_GUI *menu);
/* Draws one element through the current driver; an index outside the
 * elements draws nothing. The default look: a shadow at the element's
 * position when KAF_GUI_SHADOW is set, and the text lifted up and left by
 * (sx, sy), twice that when hover. */
void kaf_render_gui_element(KAF_GUI *menu, int index, bool hover);
