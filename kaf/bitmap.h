/*
 * bitmap.h -- bitmap helpers: safe picture loading, bilinear resize, the
 * squeeze to the largest texture the display takes, and the three drawing
 * calls that place a bitmap through the current view's depth projection.
 * (Reading a bitmap embedded in a stream, kaf_load_bitmap_f, is in kaf.h.)
 */
#pragma once

/* A picture loaded by file name (any format the image add-on reads), or
 * from a stream with its type given by ident (".png"), as a memory bitmap
 * and, only once it has loaded whole, converted to what the new-bitmap
 * flags ask for (a texture when a display is current and they do not ask
 * for a memory bitmap). A damaged picture never leaves a half-made texture
 * on the display. Null when it cannot be read or decoded. Every picture
 * the framework loads comes through here. */
ALLEGRO_BITMAP *kaf_load_picture(const char *file_name);
ALLEGRO_BITMAP *kaf_load_picture_f(ALLEGRO_FILE *stream, const char *ident);

/* A new copy of bitmap resampled to width by height (bilinear); null on
 * failure. The source is untouched. */
ALLEGRO_BITMAP *kaf_resize_bitmap(ALLEGRO_BITMAP *bitmap, int width, int height);
/* A new copy of bitmap that fits the display's largest texture; out_width
 * and out_height (either may be null) receive the source's size. */
ALLEGRO_BITMAP *kaf_squeeze_bitmap(ALLEGRO_BITMAP *bitmap, int *out_width, int *out_height);

/* Draws a picture whose pixels are all opaque at x, y as a plain copy:
 * no blending and no reading of what lies under it, which on a software
 * rasteriser costs a fraction of a blended draw. Releases held drawing
 * around itself and leaves it as it was. Nothing for a null bitmap. */
void kaf_draw_opaque_bitmap(ALLEGRO_BITMAP *bitmap, float x, float y);
/* The same with its colours multiplied by tint (its alpha is ignored). */
void kaf_draw_tinted_opaque_bitmap(ALLEGRO_BITMAP *bitmap, ALLEGRO_COLOR tint, float x, float y);

/* Projected drawing on the current view; nothing is drawn when z + the
 * view's virtual width is 0 or less. flags: ALLEGRO_FLIP_HORIZONTAL/VERTICAL. */
void kaf_draw_bitmap(ALLEGRO_BITMAP *bitmap, ALLEGRO_COLOR color, float x, float y, float z, int flags);
void kaf_draw_scaled_bitmap(ALLEGRO_BITMAP *bitmap, ALLEGRO_COLOR color, float x, float y, float z,
                            float w, float h, int flags);
void kaf_draw_scaled_rotated_bitmap(ALLEGRO_BITMAP *bitmap, ALLEGRO_COLOR color, float cx, float cy,
                                    float x, float y, float z, float angle, float scale_x,
                                    float scale_y, int flags);
