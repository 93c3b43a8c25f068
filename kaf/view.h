/*
 * view.h -- views: mapping the virtual screen onto an area of the display
 * (stretch, letterbox or crop), the input view that turns display positions
 * of mouse and touches into virtual ones, and the depth projection.
 */
#pragma once

struct KAF_VIEW {
    int virtual_width;          /* copied from kaf_virtual_display_width at creation */
    int virtual_height;         /* copied from kaf_virtual_display_height at creation */
    float offset_x, offset_y;   /* top-left of the view's area, display pixels */
    float width, height;        /* size of the view's area, display pixels */
    float vp_x, vp_y;           /* vanishing point of the depth projection, virtual units */
    int flags;                  /* KAF_KEEP_ASPECT and KAF_FILL_DISPLAY decide the mapping */
    bool need_update;           /* the computed fields below are stale */
    float translate_x, translate_y; /* computed: display position of virtual (0, 0) */
    float scale_x, scale_y;     /* computed: display pixels per virtual unit */
    ALLEGRO_TRANSFORM transform; /* computed: scale, then translate */
    float top, bottom;          /* computed: visible virtual rows */
    float left, right;          /* computed: visible virtual columns */
};

extern KAF_VIEW *kaf_default_view;              /* owned by the framework, never freed */
extern KAF_VIEW *kaf_current_view;              /* the view selected last */
extern ALLEGRO_TRANSFORM kaf_current_transform; /* made active again before every frame */

KAF_VIEW *kaf_create_view(float offset_x, float offset_y, float width, float height,
                          float vp_x, float vp_y, int flags);
void kaf_adjust_view(KAF_VIEW *view, float offset_x, float offset_y, float width, float height,
                     float vp_x, float vp_y, int flags);
/* Frees a view made by kaf_create_view; accepts null. */
void kaf_destroy_view(KAF_VIEW *view);
/* Brings the computed fields of a stale view up to date (clears nothing). */
void kaf_compute_view(KAF_VIEW *view);
void kaf_select_view(KAF_VIEW *view);
void kaf_select_input_view(KAF_VIEW *view);
void kaf_set_clipping_rectangle(int x, int y, int w, int h);
/* True when t maps each unit to one display pixel, unrotated, and moves
 * by whole pixels: a picture drawn at a whole position then covers whole
 * pixels and filtering changes nothing. */
bool kaf_transform_is_pixel_exact(const ALLEGRO_TRANSFORM *t);
float kaf_project_x(float x, float z);
float kaf_project_y(float y, float z);
