/*
 * animation.h -- animations: a table of pictures and a list of frames, each
 * shown for some ticks; drawn for a tick count the caller keeps. Also the
 * animation stream reader ("OCDAS").
 */
#pragma once

#define KAF_ANIMATION_MAX_BITMAPS 256
#define KAF_ANIMATION_MAX_FRAMES 1024
#define KAF_ANIMATION_MAX_TICKS 1024

enum {
    KAF_ANIMATION_HOLD_LAST = 1,      /* play once: the last frame stays */
    KAF_ANIMATION_SHARED_BITMAPS = 2, /* the picture table belongs to another animation */
};

struct KAF_ANIMATION_BITMAPS {
    ALLEGRO_BITMAP *bitmap[KAF_ANIMATION_MAX_BITMAPS]; /* fixed slots: the resource manager and
                                                          atlases write into them */
    int32_t count;                                     /* slots in use, at most 256 */
};

struct KAF_ANIMATION_FRAME {
    int32_t bitmap;         /* index into bitmaps; outside the table: drawn as nothing */
    float x, y;             /* top-left offset from the animation's origin */
    float z;                /* depth added to the caller's */
    float width, height;    /* drawn size */
    float angle;            /* stored, not applied */
    int32_t ticks;          /* ticks shown per cycle; 0 or less: never */
    int32_t flags;          /* 1 mirrored left-right, 2 mirrored top-bottom */
};

struct KAF_ANIMATION {
    KAF_ANIMATION_BITMAPS *bitmaps;                  /* owned unless SHARED_BITMAPS */
    KAF_ANIMATION_FRAME *frame[KAF_ANIMATION_MAX_FRAMES]; /* owned, in play order */
    int32_t frames;                                  /* frames in use, at most 1024 */
    int32_t frame_list[KAF_ANIMATION_MAX_TICKS];     /* frame index for each tick of a cycle */
    int32_t frame_list_total;                        /* ticks in one cycle, at most 1024 */
    int32_t flags;                                   /* KAF_ANIMATION_HOLD_LAST, _SHARED_BITMAPS */
};

/* An empty animation with an empty owned picture table; null when out of memory. */
KAF_ANIMATION *kaf_create_animation(void);
/* Frees the frames, the pictures (through the resource manager when it knows
 * them, directly otherwise; not when SHARED_BITMAPS is set), every resource
 * record that points into the picture table, and the record. Accepts null. */
void kaf_destroy_animation(KAF_ANIMATION *animation);
/* Reads one animation at the stream's position; file_name names the file the
 * stream reads (recorded for reloading pictures). Versions 0 and 1 load,
 * 2 to 127 give an empty animation. Null, with everything freed, on a wrong
 * magic, a negative version, a short stream, more than 256 pictures, more
 * than 1024 frames or ticks per cycle, or a picture that does not decode.
 * The SHARED_BITMAPS bit of a stream's flags is dropped: the loaded
 * animation owns its pictures. */
KAF_ANIMATION *kaf_load_animation_f(ALLEGRO_FILE *stream, const char *file_name);
/* One picture (recorded with the resource manager), one frame of its size
 * showing for 1 tick; null when the image does not load. */
KAF_ANIMATION *kaf_load_animation_from_bitmap(const char *file_name);
/* Appends a frame and rebuilds the tick list. A width or height below 0 takes
 * the picture's. False, and nothing added, for a 1025th frame, for a frame
 * whose ticks would make the cycle longer than 1024 ticks, or when the size
 * must come from a picture that is not in the table. */
bool kaf_animation_add_frame(KAF_ANIMATION *animation, int bitmap, float x, float y, float z,
                             float width, float height, float angle, int ticks, int flags);
/* Moves every picture onto the atlas (kaf_add_bitmap_to_atlas); false when
 * any of those calls says false. */
bool kaf_add_animation_to_atlas(KAF_ATLAS *atlas, KAF_ANIMATION *animation, int type);
/* The frame shown at tick (tick >= 0), or null when there is none: no frames,
 * or a cycle of 0 ticks (every frame has ticks of 0 or less). */
KAF_ANIMATION_FRAME *kaf_get_animation_frame(const KAF_ANIMATION *animation, int tick);
/* Drawing at a tick (>= 0) through the current view. Nothing is drawn when
 * there is no frame for the tick, or when the frame's picture index is
 * outside the table or its slot is empty. flags: ALLEGRO_FLIP_HORIZONTAL and
 * ALLEGRO_FLIP_VERTICAL; a frame is mirrored inside the first frame's box. */
void kaf_draw_animation(KAF_ANIMATION *animation, ALLEGRO_COLOR color, int tick, float x, float y,
                        float z, int flags);
void kaf_draw_scaled_animation(KAF_ANIMATION *animation, ALLEGRO_COLOR color, int tick, float x,
                               float y, float z, float scale, int flags);
/* Rotated by angle (radians) about (cx, cy), which lands on (x, y). */
void kaf_draw_rotated_animation(KAF_ANIMATION *animation, ALLEGRO_COLOR color, int tick, float cx,
                                float cy, float x, float y, float z, float angle, int flags);
