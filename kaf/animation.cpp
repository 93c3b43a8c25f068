/*
 * animation.cpp -- animations: a table of pictures and a list of frames,
 * each frame naming a picture, where and how big to draw it and for how many
 * ticks it shows. Drawing picks the frame for a tick the caller counts, so an
 * animation keeps no playback state. Also reads the animation stream format
 * (magic "OCDAS") that cut-scene files embed, and moves an animation's
 * pictures onto a texture atlas.
 *
 * The stream is outside input: every count is checked against the tables
 * before anything is stored, every read is checked for a short stream, and a
 * refused stream frees everything it had made, resource records included.
 */
#include "kaf/kaf.h"

#include <cstdlib>
#include <cstring>

/* "OCDAS" and six zero bytes, then one version byte. */
static const unsigned char ani_header[11] = {'O', 'C', 'D', 'A', 'S', 0, 0, 0, 0, 0, 0};

KAF_ANIMATION *kaf_create_animation(void)
{
    KAF_ANIMATION *animation = static_cast<KAF_ANIMATION *>(calloc(1, sizeof(KAF_ANIMATION)));
    KAF_ANIMATION_BITMAPS *bitmaps =
        static_cast<KAF_ANIMATION_BITMAPS *>(calloc(1, sizeof(KAF_ANIMATION_BITMAPS)));
    if (!animation || !bitmaps) {
        free(animation);
        free(bitmaps);
        return nullptr;
    }
    animation->bitmaps = bitmaps;
    return animation;
}

/* Forgets every resource record whose slot lies inside this picture table.
 * Such records remain when a picture was unloaded (display lost) and its
 * slot holds null: the table is about to be freed, and a record left behind
 * would make the next reload write into freed memory. */
static void animation_forget_slots(KAF_ANIMATION_BITMAPS *bitmaps)
{
    void **first = reinterpret_cast<void **>(&bitmaps->bitmap[0]);
    void **end = reinterpret_cast<void **>(&bitmaps->bitmap[KAF_ANIMATION_MAX_BITMAPS]);
    for (int i = kaf_resources - 1; i >= 0; i--) {
        KAF_RESOURCE *resource = kaf_resource[i];
        if (resource && resource->slot >= first && resource->slot < end)
            kaf_remove_resource(i);
    }
}

void kaf_destroy_animation(KAF_ANIMATION *animation)
{
    if (!animation)
        return;
    for (int i = 0; i < animation->frames && i < KAF_ANIMATION_MAX_FRAMES; i++)
        free(animation->frame[i]);
    KAF_ANIMATION_BITMAPS *bitmaps = animation->bitmaps;
    if (bitmaps && !(animation->flags & KAF_ANIMATION_SHARED_BITMAPS)) {
        for (int k = 0; k < KAF_ANIMATION_MAX_BITMAPS; k++) {
            ALLEGRO_BITMAP *bitmap = bitmaps->bitmap[k];
            /* An empty slot is never handed to the manager: it would match
             * the first unloaded record of anyone. */
            if (!bitmap)
                continue;
            if (!kaf_destroy_resource(bitmap))
                al_destroy_bitmap(bitmap);
            bitmaps->bitmap[k] = nullptr;
        }
        animation_forget_slots(bitmaps);
        free(bitmaps);
    }
    free(animation);
}

/* The tick list: each frame's index once per tick it shows, in order. It
 * never grows past the table; kaf_animation_add_frame and the stream reader
 * refuse frames that would need more. */
static void animation_build_frame_list(KAF_ANIMATION *animation)
{
    int total = 0;
    for (int i = 0; i < animation->frames; i++) {
        const KAF_ANIMATION_FRAME *frame = animation->frame[i];
        if (!frame)
            continue;
        for (int t = 0; t < frame->ticks && total < KAF_ANIMATION_MAX_TICKS; t++)
            animation->frame_list[total++] = i;
    }
    animation->frame_list_total = total;
}

/* The picture a frame names, or null when the index is outside the table
 * or the slot is empty (a failed reload, or never filled). */
static ALLEGRO_BITMAP *animation_picture(const KAF_ANIMATION *animation, int index)
{
    const KAF_ANIMATION_BITMAPS *bitmaps = animation->bitmaps;
    if (!bitmaps || index < 0 || index >= bitmaps->count || index >= KAF_ANIMATION_MAX_BITMAPS)
        return nullptr;
    return bitmaps->bitmap[index];
}

bool kaf_animation_add_frame(KAF_ANIMATION *animation, int bitmap, float x, float y, float z,
                             float width, float height, float angle, int ticks, int flags)
{
    if (!animation || animation->frames < 0 || animation->frames >= KAF_ANIMATION_MAX_FRAMES)
        return false;
    if (ticks > KAF_ANIMATION_MAX_TICKS - animation->frame_list_total)
        return false;
    if (width < 0.0f || height < 0.0f) {
        /* The size comes from the picture, so it must be there. */
        ALLEGRO_BITMAP *picture = animation_picture(animation, bitmap);
        if (!picture)
            return false;
        if (width < 0.0f)
            width = static_cast<float>(al_get_bitmap_width(picture));
        if (height < 0.0f)
            height = static_cast<float>(al_get_bitmap_height(picture));
    }
    KAF_ANIMATION_FRAME *frame = static_cast<KAF_ANIMATION_FRAME *>(calloc(1, sizeof(KAF_ANIMATION_FRAME)));
    if (!frame)
        return false;
    frame->bitmap = bitmap;
    frame->x = x;
    frame->y = y;
    frame->z = z;
    frame->width = width;
    frame->height = height;
    frame->angle = angle;
    frame->ticks = ticks;
    frame->flags = flags;
    animation->frame[animation->frames++] = frame;
    animation_build_frame_list(animation);
    return true;
}

/* Little-endian reads that report a short stream instead of returning a
 * value that looks like data. */
static bool animation_read16(ALLEGRO_FILE *stream, int *out)
{
    unsigned char b[2];
    if (al_fread(stream, b, 2) != 2)
        return false;
    *out = static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
    return true;
}

static bool animation_read32(ALLEGRO_FILE *stream, int32_t *out)
{
    unsigned char b[4];
    if (al_fread(stream, b, 4) != 4)
        return false;
    uint32_t v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                 (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
    *out = static_cast<int32_t>(v);
    return true;
}

static bool animation_read_float(ALLEGRO_FILE *stream, float *out)
{
    *out = kaf_fread_float(stream);
    return !al_feof(stream) && !al_ferror(stream);
}

/* A picture that came out as a memory bitmap while a display exists (the
 * platform could not make a texture that big) is replaced by a copy that
 * fits the display's texture limit. Without a display every bitmap is a
 * memory bitmap and stays as it is. When the copy cannot be made the memory
 * bitmap is kept: it still draws, only slower. */
static ALLEGRO_BITMAP *animation_fit_picture(ALLEGRO_BITMAP *bitmap)
{
    if (!bitmap || !kaf_display || !(al_get_bitmap_flags(bitmap) & ALLEGRO_MEMORY_BITMAP))
        return bitmap;
    ALLEGRO_BITMAP *squeezed = kaf_squeeze_bitmap(bitmap, nullptr, nullptr);
    if (!squeezed)
        return bitmap;
    al_destroy_bitmap(bitmap);
    return squeezed;
}

/* Version 1 picture k: an embedded bitmap through the resource manager,
 * which records the stream position so the picture can be reloaded; if the
 * manager cannot load it, a second try as a memory bitmap that is not
 * recorded. */
static bool animation_read_embedded_picture(KAF_ANIMATION *animation, int k, ALLEGRO_FILE *stream,
                                            const char *file_name)
{
    ALLEGRO_BITMAP **slot = &animation->bitmaps->bitmap[k];
    int64_t position = al_ftell(stream);
    kaf_load_resource_f(reinterpret_cast<void **>(slot), KAF_RESOURCE_TYPE_BITMAP, stream,
                        file_name, 0, 0);
    if (*slot) {
        /* The record follows the slot, so it now stands for the copy. */
        *slot = animation_fit_picture(*slot);
        return true;
    }
    if (position < 0 || !al_fseek(stream, position, ALLEGRO_SEEK_SET))
        return false;
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *memory = kaf_load_bitmap_f(stream);
    al_restore_state(&state);
    if (!memory)
        return false;
    *slot = animation_fit_picture(memory);
    return true;
}

/* Reads one frame into the animation; false on a short stream. */
static bool animation_read_frame(KAF_ANIMATION *animation, ALLEGRO_FILE *stream)
{
    KAF_ANIMATION_FRAME *frame = static_cast<KAF_ANIMATION_FRAME *>(calloc(1, sizeof(KAF_ANIMATION_FRAME)));
    if (!frame)
        return false;
    /* Owned by the animation from here on, so a refusal frees it. */
    animation->frame[animation->frames++] = frame;
    int bitmap = 0;
    int32_t ticks = 0, flags = 0;
    if (!animation_read16(stream, &bitmap))
        return false;
    frame->bitmap = bitmap;
    float *fields[] = {&frame->x, &frame->y, &frame->z, &frame->width, &frame->height, &frame->angle};
    for (float *field : fields)
        if (!animation_read_float(stream, field))
            return false;
    if (!animation_read32(stream, &ticks) || !animation_read32(stream, &flags))
        return false;
    frame->ticks = ticks;
    frame->flags = flags;
    return true;
}

/* Reads pictures, frames and flags of a version 0 or 1 stream. */
static bool animation_read_body(KAF_ANIMATION *animation, int version, ALLEGRO_FILE *stream,
                                const char *file_name)
{
    int count = 0;
    if (!animation_read16(stream, &count))
        return false;
    if (count < 0)
        count = 0;
    if (count > KAF_ANIMATION_MAX_BITMAPS)
        return false;
    for (int k = 0; k < count; k++) {
        animation->bitmaps->count = k + 1;
        if (version == 0) {
            /* A PNG image straight in the stream; one that does not decode
             * leaves the stream at an unknown place, so the rest cannot be
             * read. */
            if (!kaf_load_resource_f(reinterpret_cast<void **>(&animation->bitmaps->bitmap[k]),
                                     KAF_RESOURCE_TYPE_BITMAP, stream, file_name, 1, 0))
                return false;
        } else if (!animation_read_embedded_picture(animation, k, stream, file_name)) {
            return false;
        }
    }

    int frames = 0;
    if (!animation_read16(stream, &frames))
        return false;
    if (frames < 0)
        frames = 0;
    if (frames > KAF_ANIMATION_MAX_FRAMES)
        return false;
    int64_t ticks = 0;
    for (int i = 0; i < frames; i++) {
        if (!animation_read_frame(animation, stream))
            return false;
        if (animation->frame[i]->ticks > 0)
            ticks += animation->frame[i]->ticks;
        if (ticks > KAF_ANIMATION_MAX_TICKS)
            return false;
    }
    int32_t flags = 0;
    if (!animation_read32(stream, &flags))
        return false;
    animation->flags = flags;
    return true;
}

KAF_ANIMATION *kaf_load_animation_f(ALLEGRO_FILE *stream, const char *file_name)
{
    if (!stream)
        return nullptr;
    if (!file_name)
        file_name = "";
    unsigned char header[12];
    if (al_fread(stream, header, sizeof(header)) != sizeof(header))
        return nullptr;
    if (memcmp(header, ani_header, sizeof(ani_header)) != 0)
        return nullptr;
    int version = static_cast<signed char>(header[11]);
    if (version < 0)
        return nullptr;
    KAF_ANIMATION *animation = kaf_create_animation();
    if (!animation)
        return nullptr;
    if (version <= 1) {
        bool ok = animation_read_body(animation, version, stream, file_name);
        /* A stream may claim the table belongs to another animation; this
         * one made every picture it holds, so it owns them. */
        animation->flags &= ~KAF_ANIMATION_SHARED_BITMAPS;
        if (!ok) {
            kaf_destroy_animation(animation);
            return nullptr;
        }
    }
    animation_build_frame_list(animation);
    return animation;
}

KAF_ANIMATION *kaf_load_animation_from_bitmap(const char *file_name)
{
    if (!file_name)
        return nullptr;
    KAF_ANIMATION *animation = kaf_create_animation();
    if (!animation)
        return nullptr;
    ALLEGRO_BITMAP **slot = &animation->bitmaps->bitmap[0];
    if (!kaf_load_resource(reinterpret_cast<void **>(slot), KAF_RESOURCE_TYPE_BITMAP, file_name, 0,
                           0, 0)) {
        kaf_destroy_animation(animation);
        return nullptr;
    }
    animation->bitmaps->count = 1;
    if (!kaf_animation_add_frame(animation, 0, 0.0f, 0.0f, 0.0f, -1.0f, -1.0f, 0.0f, 1, 0)) {
        kaf_destroy_animation(animation);
        return nullptr;
    }
    return animation;
}

bool kaf_add_animation_to_atlas(KAF_ATLAS *atlas, KAF_ANIMATION *animation, int type)
{
    if (!animation || !animation->bitmaps)
        return false;
    bool ok = true;
    KAF_ANIMATION_BITMAPS *bitmaps = animation->bitmaps;
    for (int k = 0; k < bitmaps->count && k < KAF_ANIMATION_MAX_BITMAPS; k++)
        if (!kaf_add_bitmap_to_atlas(atlas, &bitmaps->bitmap[k], type))
            ok = false;
    return ok;
}

KAF_ANIMATION_FRAME *kaf_get_animation_frame(const KAF_ANIMATION *animation, int tick)
{
    if (!animation || animation->frames <= 0)
        return nullptr;
    int total = animation->frame_list_total;
    /* A cycle of no ticks has no frame to show at any tick. */
    if (total <= 0 || total > KAF_ANIMATION_MAX_TICKS)
        return nullptr;
    /* A caller's timer that has not reached zero yet shows the first tick. */
    if (tick < 0)
        tick = 0;
    int index;
    if (tick >= total && (animation->flags & KAF_ANIMATION_HOLD_LAST))
        index = animation->frame_list[total - 1];
    else
        index = animation->frame_list[tick % total];
    if (index < 0 || index >= animation->frames || index >= KAF_ANIMATION_MAX_FRAMES)
        return nullptr;
    return animation->frame[index];
}

/* Mirroring: when a frame's own flip differs from the caller's, the frame is
 * drawn flipped and its box mirrored about the centre line of the first
 * frame's box, so a mirrored animation keeps its place. Only the two flip
 * bits of the caller's flags count. */
static int handle_vh_flip(const KAF_ANIMATION *animation, const KAF_ANIMATION_FRAME *frame,
                          int flags, float *ox, float *oy)
{
    const KAF_ANIMATION_FRAME *first = animation->frame[0];
    int flip = 0;
    *ox = 0.0f;
    *oy = 0.0f;
    if (!first)
        return 0;
    if ((frame->flags ^ flags) & ALLEGRO_FLIP_HORIZONTAL) {
        flip |= ALLEGRO_FLIP_HORIZONTAL;
        *ox = (first->x + first->width) - (frame->x + frame->width) - (frame->x - first->x);
    }
    if ((frame->flags ^ flags) & ALLEGRO_FLIP_VERTICAL) {
        flip |= ALLEGRO_FLIP_VERTICAL;
        *oy = (first->y + first->height) - (frame->y + frame->height) - (frame->y - first->y);
    }
    return flip;
}

/* What every drawing call needs for one tick: the frame, its picture, the
 * mirroring offset and the flip flags. False when there is nothing to draw. */
struct AnimationDraw {
    const KAF_ANIMATION_FRAME *frame;
    ALLEGRO_BITMAP *picture;
    float ox, oy;
    int flip;
};

static bool animation_prepare(KAF_ANIMATION *animation, int tick, int flags, AnimationDraw *out)
{
    out->frame = kaf_get_animation_frame(animation, tick);
    if (!out->frame)
        return false;
    out->picture = animation_picture(animation, out->frame->bitmap);
    if (!out->picture)
        return false;
    out->flip = handle_vh_flip(animation, out->frame, flags, &out->ox, &out->oy);
    return true;
}

void kaf_draw_animation(KAF_ANIMATION *animation, ALLEGRO_COLOR color, int tick, float x, float y,
                        float z, int flags)
{
    AnimationDraw d;
    if (!animation_prepare(animation, tick, flags, &d))
        return;
    kaf_draw_scaled_bitmap(d.picture, color, x + d.frame->x + d.ox, y + d.frame->y + d.oy,
                           z + d.frame->z, d.frame->width, d.frame->height, d.flip);
}

void kaf_draw_scaled_animation(KAF_ANIMATION *animation, ALLEGRO_COLOR color, int tick, float x,
                               float y, float z, float scale, int flags)
{
    AnimationDraw d;
    if (!animation_prepare(animation, tick, flags, &d))
        return;
    kaf_draw_scaled_bitmap(d.picture, color, x + scale * (d.frame->x + d.ox),
                           y + scale * (d.frame->y + d.oy), z + d.frame->z,
                           scale * d.frame->width, scale * d.frame->height, d.flip);
}

void kaf_draw_rotated_animation(KAF_ANIMATION *animation, ALLEGRO_COLOR color, int tick, float cx,
                                float cy, float x, float y, float z, float angle, int flags)
{
    AnimationDraw d;
    if (!animation_prepare(animation, tick, flags, &d))
        return;
    float sx = d.frame->width / static_cast<float>(al_get_bitmap_width(d.picture));
    float sy = d.frame->height / static_cast<float>(al_get_bitmap_height(d.picture));
    kaf_draw_scaled_rotated_bitmap(d.picture, color, cx / sx - d.frame->x, cy / sy - d.frame->y,
                                   x + d.ox, y + d.oy, z + d.frame->z, angle, sx, sy, d.flip);
}
