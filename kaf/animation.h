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
    int32_t count;                                     /* slots in use */
};

struct KAF_ANIMATION_FRAME {
    int32_t bitmap;         /* index into bitmaps */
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
    int32_t frames;
    int32_t frame_list[KAF_ANIMATION_MAX_TICKS];     /* frame index for each tick of a cycle */
    int32_t frame_list_total;                        /* ticks in one cycle */
    int32_t flags;
};

KAF_ANIMATION *kaf_create_animation(void);
void kaf_destroy_animation(KAF_ANIMATION *animation);
KAF_ANIMATION *kaf_load_animation_f(ALLEGRO_FILE *stream, const char *file_name);
KAF_ANIMATION *kaf_load_animation_from_bitmap(const char *file_name);
bool kaf_animation_add_frame(KAF_ANIMATION *animation, int bitmap, float x, float y, float z,
                             float width, float height, float angle, int ticks, int flags);
bool kaf_add_animation_to_atlas(KAF_ATLAS *atlas, KAF_ANIMATION *animation, int type);
/* The frame shown at tick (tick >= 0), or null when there is none. */
KAF_ANIMATION_FRAME *kaf_get_animation_frame(const KAF_ANIMATION *animation, int tick);
void kaf_draw_animation(KAF_ANIMATION *animation, ALLEGRO_COLOR color, int tick, float x, float y,
                        float z, int flags);
void kaf_draw_scaled_animation(KAF_ANIMATION *animation, ALLEGRO_COLOR color, int tick, float x,
                               float y, float z, float scale, int flags);
void kaf_draw_rotated_animation(KAF_ANIMATION *animation, ALLEGRO_COLOR color, int tick, float cx,
                                float cy, float x, float y, float z, float angle, int flags);
