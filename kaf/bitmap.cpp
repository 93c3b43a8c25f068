/*
 * bitmap.cpp -- bitmap helpers: loading a picture safely (as a memory
 * bitmap first, made a texture only once it loaded whole), a bilinear
 * resize, the squeeze that makes a picture fit the largest texture the
 * display accepts, and the three drawing calls that place a bitmap through
 * the current view's depth projection.
 */
#include "kaf/kaf.h"

#include <cmath>
#include <cstdio>

/* Loads a picture through load as a memory bitmap, then gives it the kind
 * the new-bitmap flags ask for. A decoder that fails part-way into a
 * texture can leave it attached to the display, which then never finishes
 * being destroyed; a memory bitmap that fails is simply freed. */
template <typename LOAD>
static ALLEGRO_BITMAP *kaf_load_picture_with(LOAD load)
{
    int flags = al_get_new_bitmap_flags();
    if (flags & ALLEGRO_MEMORY_BITMAP)
        return load();
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
    /* Without the conversion flag: the memory bitmap is converted here, or
     * registered for conversion by al_convert_bitmap below when there is
     * no display yet, exactly as a direct load would be. */
    al_set_new_bitmap_flags((flags & ~(ALLEGRO_VIDEO_BITMAP | ALLEGRO_CONVERT_BITMAP)) |
                            ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *bitmap = load();
    al_restore_state(&state);
    if (bitmap)
        al_convert_bitmap(bitmap);
    return bitmap;
}

ALLEGRO_BITMAP *kaf_load_picture(const char *file_name)
{
    if (!file_name)
        return nullptr;
    return kaf_load_picture_with([&] { return al_load_bitmap(file_name); });
}

ALLEGRO_BITMAP *kaf_load_picture_f(ALLEGRO_FILE *stream, const char *ident)
{
    if (!stream || !ident)
        return nullptr;
    return kaf_load_picture_with([&] { return al_load_bitmap_f(stream, ident); });
}

ALLEGRO_BITMAP *kaf_resize_bitmap(ALLEGRO_BITMAP *bitmap, int width, int height)
{
    if (!bitmap)
        return nullptr;
    int ow = al_get_bitmap_width(bitmap);
    int oh = al_get_bitmap_height(bitmap);
    if (width == ow && height == oh)
        return al_clone_bitmap(bitmap);

    ALLEGRO_BITMAP *out = width > 0 && height > 0 ? al_create_bitmap(width, height) : nullptr;
    if (!out) {
        printf("failed to create return bitmap\n");
        return nullptr;
    }

    /* Lock the source too when it is free, so reading four pixels per
     * destination pixel does not lock and unlock the source each time. A
     * source that cannot be locked is read pixel by pixel all the same. */
    bool source_locked = false;
    if (!al_is_bitmap_locked(bitmap))
        source_locked = al_lock_bitmap(bitmap, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY) != nullptr;
    al_lock_bitmap(out, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READWRITE);
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP);
    al_set_target_bitmap(out);

    /* The factor is (size - 1): the last source row and column are
     * approached but never reached. A neighbour whose weight is 0 is not
     * read (it cannot change the result), so a source one pixel wide or
     * high is never read outside its edge. */
    for (int j = 0; j < height; j++) {
        float fy = (float)j / (float)height * (float)(oh - 1);
        int y0 = (int)floorf(fy);
        int y1 = y0 + 1;
        float ty = fy - (float)y0;
        for (int i = 0; i < width; i++) {
            float fx = (float)i / (float)width * (float)(ow - 1);
            int x0 = (int)floorf(fx);
            int x1 = x0 + 1;
            float tx = fx - (float)x0;
            ALLEGRO_COLOR c00 = al_get_pixel(bitmap, x0, y0);
            ALLEGRO_COLOR c10 = tx != 0.0f ? al_get_pixel(bitmap, x1, y0) : c00;
            ALLEGRO_COLOR c01 = ty != 0.0f ? al_get_pixel(bitmap, x0, y1) : c00;
            ALLEGRO_COLOR c11 = tx != 0.0f && ty != 0.0f ? al_get_pixel(bitmap, x1, y1)
                                : tx != 0.0f ? c10 : c01;
            float top_r = c00.r + tx * (c10.r - c00.r);
            float top_g = c00.g + tx * (c10.g - c00.g);
            float top_b = c00.b + tx * (c10.b - c00.b);
            float top_a = c00.a + tx * (c10.a - c00.a);
            float bottom_r = c01.r + tx * (c11.r - c01.r);
            float bottom_g = c01.g + tx * (c11.g - c01.g);
            float bottom_b = c01.b + tx * (c11.b - c01.b);
            float bottom_a = c01.a + tx * (c11.a - c01.a);
            al_put_pixel(i, j, al_map_rgba_f(top_r + ty * (bottom_r - top_r),
                                             top_g + ty * (bottom_g - top_g),
                                             top_b + ty * (bottom_b - top_b),
                                             top_a + ty * (bottom_a - top_a)));
        }
    }

    al_unlock_bitmap(out);
    if (source_locked)
        al_unlock_bitmap(bitmap);
    al_restore_state(&state);
    return out;
}

ALLEGRO_BITMAP *kaf_squeeze_bitmap(ALLEGRO_BITMAP *bitmap, int *out_width, int *out_height)
{
    if (!bitmap)
        return nullptr;
    int w = al_get_bitmap_width(bitmap);
    int h = al_get_bitmap_height(bitmap);
    /* Without a display there is no texture limit: the picture always fits. */
    int max_size = kaf_display ? al_get_display_option(kaf_display, ALLEGRO_MAX_BITMAP_SIZE)
                               : (w > h ? w : h);
    printf("max size = %d\n", max_size);
    if (out_width)
        *out_width = w;
    if (out_height)
        *out_height = h;
    int nw = w < max_size ? w : max_size;
    int nh = h < max_size ? h : max_size;
    if (w <= nw && h <= nh) {
        printf("clone (%d, %d) (%d, %d)\n", w, h, nw, nh);
        return al_clone_bitmap(bitmap);
    }
    return kaf_resize_bitmap(bitmap, nw, nh);
}

/* The focal length of the projection: the current view's virtual width. */
static float bitmap_focal_length(void)
{
    return kaf_current_view ? (float)kaf_current_view->virtual_width
                            : (float)kaf_virtual_display_width;
}

void kaf_draw_opaque_bitmap(ALLEGRO_BITMAP *bitmap, float x, float y)
{
    kaf_draw_tinted_opaque_bitmap(bitmap, al_map_rgba_f(1.0f, 1.0f, 1.0f, 1.0f), x, y);
}

void kaf_draw_tinted_opaque_bitmap(ALLEGRO_BITMAP *bitmap, ALLEGRO_COLOR tint, float x, float y)
{
    if (!bitmap)
        return;
    bool held = al_is_bitmap_drawing_held();
    al_hold_bitmap_drawing(false);
    ALLEGRO_STATE blender;
    al_store_state(&blender, ALLEGRO_STATE_BLENDER);
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
    al_draw_tinted_bitmap(bitmap, tint, x, y, 0);
    al_restore_state(&blender);
    al_hold_bitmap_drawing(held);
}

void kaf_draw_bitmap(ALLEGRO_BITMAP *bitmap, ALLEGRO_COLOR color, float x, float y, float z, int flags)
{
    if (!bitmap)
        return;
    kaf_draw_scaled_bitmap(bitmap, color, x, y, z, (float)al_get_bitmap_width(bitmap),
                           (float)al_get_bitmap_height(bitmap), flags);
}

void kaf_draw_scaled_bitmap(ALLEGRO_BITMAP *bitmap, ALLEGRO_COLOR color, float x, float y, float z,
                            float w, float h, int flags)
{
    if (!bitmap || !(z + bitmap_focal_length() > 0.0f))
        return;
    float left = kaf_project_x(x, z);
    float right = kaf_project_x(x + w, z);
    float top = kaf_project_y(y, z);
    float bottom = kaf_project_y(y + h, z);
    al_draw_tinted_scaled_bitmap(bitmap, color, 0, 0, (float)al_get_bitmap_width(bitmap),
                                 (float)al_get_bitmap_height(bitmap), left, top, right - left,
                                 bottom - top, flags);
}

void kaf_draw_scaled_rotated_bitmap(ALLEGRO_BITMAP *bitmap, ALLEGRO_COLOR color, float cx, float cy,
                                    float x, float y, float z, float angle, float scale_x,
                                    float scale_y, int flags)
{
    if (!bitmap || !(z + bitmap_focal_length() > 0.0f))
        return;
    float bw = (float)al_get_bitmap_width(bitmap);
    float bh = (float)al_get_bitmap_height(bitmap);
    float sx = (kaf_project_x(bw * scale_x, z) - kaf_project_x(0.0f, z)) / bw;
    float sy = (kaf_project_y(bh * scale_y, z) - kaf_project_y(0.0f, z)) / bh;
    al_draw_tinted_scaled_rotated_bitmap(bitmap, color, cx, cy, kaf_project_x(x, z),
                                         kaf_project_y(y, z), sx, sy, angle, flags);
}
