/*
 * view.cpp -- views: fitting the virtual screen onto an area of the display.
 *
 * A view works out how the virtual screen maps onto its area (stretched,
 * letterboxed with bars, or filling the area and cropped evenly), keeps the
 * transform that does it and the part of the virtual screen that is visible.
 * Any view other than the default view is placed inside the default view:
 * its mapping is composed with the default view's. The same mapping turns
 * display positions of the mouse and of touches into virtual ones, and a
 * view carries the vanishing point of the depth projection used for objects
 * drawn at a depth.
 *
 * Working out a view is plain arithmetic on its fields; only selecting one
 * touches the target bitmap (transform and clipping), so views can be used
 * with a memory bitmap as the target and no display at all.
 */
#include "kaf/kaf.h"

#include <cmath>
#include <new>

KAF_VIEW *kaf_default_view = nullptr;
KAF_VIEW *kaf_current_view = nullptr;
ALLEGRO_TRANSFORM kaf_current_transform;

/* What kaf_project_x/y return for a point at or behind the eye. */
static const float view_behind_eye = -65536.0f;

KAF_VIEW *kaf_create_view(float offset_x, float offset_y, float width, float height,
                          float vp_x, float vp_y, int flags)
{
    KAF_VIEW *view = new (std::nothrow) KAF_VIEW();
    if (!view)
        return nullptr;
    view->virtual_width = kaf_virtual_display_width;
    view->virtual_height = kaf_virtual_display_height;
    al_identity_transform(&view->transform);
    kaf_adjust_view(view, offset_x, offset_y, width, height, vp_x, vp_y, flags);
    return view;
}

void kaf_adjust_view(KAF_VIEW *view, float offset_x, float offset_y, float width, float height,
                     float vp_x, float vp_y, int flags)
{
    if (!view)
        return;
    view->offset_x = offset_x;
    view->offset_y = offset_y;
    view->width = width;
    view->height = height;
    view->vp_x = vp_x;
    view->vp_y = vp_y;
    view->flags = flags;
    view->need_update = true;
}

void kaf_destroy_view(KAF_VIEW *view)
{
    if (!view)
        return;
    if (kaf_current_view == view)
        kaf_current_view = nullptr;
    if (kaf_default_view == view)
        kaf_default_view = nullptr;
    delete view;
}

void kaf_compute_view(KAF_VIEW *view)
{
    if (!view)
        return;
    float vw = static_cast<float>(view->virtual_width);
    float vh = static_cast<float>(view->virtual_height);
    float w = view->width;
    float h = view->height;
    float ox = view->offset_x;
    float oy = view->offset_y;

    view->left = 0.0f;
    view->top = 0.0f;
    view->right = vw;
    view->bottom = vh;

    if (!(view->flags & KAF_KEEP_ASPECT)) {
        /* Stretch: each axis on its own; the offsets are not applied. */
        view->scale_x = w / vw;
        view->scale_y = h / vh;
        view->translate_x = 0.0f;
        view->translate_y = 0.0f;
    } else if (!(view->flags & KAF_FILL_DISPLAY)) {
        /* Letterbox: the whole virtual screen fits, bars on two sides. */
        float scale;
        if (h / w > vh / vw) {
            scale = w / vw;
            view->translate_x = ox;
            view->translate_y = oy + (h - w * vh / vw) / 2.0f;
        } else {
            scale = h / vh;
            view->translate_x = ox + (w - h * vw / vh) / 2.0f;
            view->translate_y = oy;
        }
        view->scale_x = scale;
        view->scale_y = scale;
    } else {
        /* Fill: the virtual screen covers the area, the overhang is cut
         * off evenly on both sides. */
        float scale;
        if (vh / vw >= h / w) {
            scale = w / vw;
            float t = (w * vh / vw - h) / 2.0f;
            view->translate_x = ox;
            view->translate_y = oy - t;
            view->top = t / scale;
            view->bottom = vh - t / scale;
        } else {
            scale = h / vh;
            float t = (h * vw / vh - w) / 2.0f;
            view->translate_x = ox - t;
            view->translate_y = oy;
            view->left = t / scale;
            view->right = vw - t / scale;
        }
        view->scale_x = scale;
        view->scale_y = scale;
    }
}

/* The mapping of view placed in base: base's translation plus the view's
 * scaled by base, and the product of the scales. The base itself (or a view
 * without a base) maps on its own. */
static void view_composite(const KAF_VIEW *view, const KAF_VIEW *base,
                           float *tx, float *ty, float *sx, float *sy)
{
    if (!base || view == base) {
        *tx = view->translate_x;
        *ty = view->translate_y;
        *sx = view->scale_x;
        *sy = view->scale_y;
        return;
    }
    *tx = base->translate_x + view->translate_x * base->scale_x;
    *ty = base->translate_y + view->translate_y * base->scale_y;
    *sx = base->scale_x * view->scale_x;
    *sy = base->scale_y * view->scale_y;
}

/* True when the stored transform already holds this mapping. */
static bool view_transform_matches(const ALLEGRO_TRANSFORM *t, float tx, float ty, float sx, float sy)
{
    return t->m[0][0] == sx && t->m[1][1] == sy && t->m[3][0] == tx && t->m[3][1] == ty &&
           t->m[1][0] == 0.0f && t->m[0][1] == 0.0f;
}

static void view_select(KAF_VIEW *view, KAF_VIEW *base)
{
    if (!view)
        return;

    /* Whatever is batched was drawn with the old transform: draw it now. */
    if (al_is_bitmap_drawing_held()) {
        al_hold_bitmap_drawing(false);
        al_hold_bitmap_drawing(true);
    }

    bool rebuild = false;
    if (base && base != view && base->need_update) {
        /* The base stays marked: it is cleared when the base itself is
         * selected, which rebuilds its own transform. */
        kaf_compute_view(base);
        rebuild = true;
    }
    if (view->need_update) {
        kaf_compute_view(view);
        view->need_update = false;
        rebuild = true;
    }

    float tx, ty, sx, sy;
    view_composite(view, base, &tx, &ty, &sx, &sy);
    kaf_current_view = view;

    /* A view inside the base also needs a new transform when the base was
     * refitted since it was last built (a resize selects only the base). */
    if (!rebuild && base && view != base &&
        !view_transform_matches(&view->transform, tx, ty, sx, sy))
        rebuild = true;

    if (rebuild) {
        al_identity_transform(&view->transform);
        al_scale_transform(&view->transform, sx, sy);
        al_translate_transform(&view->transform, tx, ty);
    }

    al_copy_transform(&kaf_current_transform, &view->transform);
    if (al_get_target_bitmap())
        al_use_transform(&kaf_current_transform);
    kaf_set_clipping_rectangle(0, 0, 0, 0);
}

void kaf_select_view(KAF_VIEW *view)
{
    view_select(view, kaf_default_view);
}

void kaf_select_input_view(KAF_VIEW *view)
{
    if (!view)
        return;
    if (view->need_update) {
        KAF_VIEW *before = kaf_current_view;
        if (!before || before == view) {
            kaf_select_view(view);
            kaf_current_view = before;
        } else {
            /* Another view is in use for drawing: selecting this one would
             * leave its transform and clipping active under the other's
             * name. Work the mapping out without touching the drawing
             * state; the view stays marked so its next selection builds
             * its transform. */
            if (kaf_default_view && kaf_default_view != view && kaf_default_view->need_update)
                kaf_compute_view(kaf_default_view);
            kaf_compute_view(view);
        }
    }

    float tx, ty, sx, sy;
    view_composite(view, kaf_default_view, &tx, &ty, &sx, &sy);

    if (kaf_flags & KAF_INIT_MOUSE) {
        kaf_mouse_x = (static_cast<float>(kaf_real_mouse_x) - tx) / sx;
        kaf_mouse_y = (static_cast<float>(kaf_real_mouse_y) - ty) / sy;
        kaf_touch[0].virtual_x = (kaf_touch[0].x - tx) / sx;
        kaf_touch[0].virtual_y = (kaf_touch[0].y - ty) / sy;
    }
    if (kaf_flags & KAF_INIT_TOUCH) {
        for (int i = 1; i < KAF_TOUCHES; i++) {
            kaf_touch[i].virtual_x = (kaf_touch[i].x - tx) / sx;
            kaf_touch[i].virtual_y = (kaf_touch[i].y - ty) / sy;
        }
    }
}

void kaf_set_clipping_rectangle(int x, int y, int w, int h)
{
    const KAF_VIEW *view = kaf_current_view;
    if (!view || !al_get_target_bitmap())
        return;

    if (x < view->left)
        x = static_cast<int>(view->left);
    else if (x > view->right)
        x = static_cast<int>(view->right);
    if (y < view->top)
        y = static_cast<int>(view->top);
    else if (y > view->bottom)
        y = static_cast<int>(view->bottom);

    float x1, y1, x2, y2;
    if (w != 0 && h != 0) {
        x1 = static_cast<float>(x);
        y1 = static_cast<float>(y);
        x2 = static_cast<float>(x + w);
        y2 = static_cast<float>(y + h);
    } else {
        x1 = view->left;
        y1 = view->top;
        x2 = view->right;
        y2 = view->bottom;
    }
    al_transform_coordinates(&kaf_current_transform, &x1, &y1);
    al_transform_coordinates(&kaf_current_transform, &x2, &y2);
    al_set_clipping_rectangle(static_cast<int>(x1), static_cast<int>(y1),
                              static_cast<int>(x2 - x1), static_cast<int>(y2 - y1));
}

float kaf_project_x(float x, float z)
{
    const KAF_VIEW *view = kaf_current_view;
    if (!view)
        return x;
    float focal = static_cast<float>(view->virtual_width);
    float d = focal + z;
    if (!(d > 0.0f))
        return view_behind_eye;
    return view->vp_x + (x - view->vp_x) * focal / d;
}

float kaf_project_y(float y, float z)
{
    const KAF_VIEW *view = kaf_current_view;
    if (!view)
        return y;
    float focal = static_cast<float>(view->virtual_width);
    float d = focal + z;
    if (!(d > 0.0f))
        return view_behind_eye;
    return view->vp_y + (y - view->vp_y) * focal / d;
}

bool kaf_transform_is_pixel_exact(const ALLEGRO_TRANSFORM *t)
{
    if (!t)
        return false;
    const float x = t->m[3][0], y = t->m[3][1];
    return t->m[0][0] == 1.0f && t->m[1][1] == 1.0f && t->m[0][1] == 0.0f && t->m[1][0] == 0.0f &&
           x == floorf(x) && y == floorf(y);
}
