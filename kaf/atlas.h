/*
 * atlas.h -- texture atlases: many small pictures packed onto one page.
 * A placed picture's owner pointer is replaced by a sub-bitmap of the page;
 * the atlas remembers the pointer so it can pack it again after the page
 * was lost.
 */
#pragma once

#define KAF_MAX_ATLASES 32
#define KAF_ATLAS_SLOTS 1024

enum {
    KAF_ATLAS_EXTEND_EDGES = 0, /* outermost pixels repeated into the border */
    KAF_ATLAS_CLEAR_BORDER = 1, /* border left transparent (sprites) */
};

struct KAF_ATLAS {
    ALLEGRO_BITMAP *page;   /* the texture page; null while unloaded */
    int x;                  /* left edge of the next cell in the current row; starts at 1 */
    int y;                  /* top edge of the current row; starts at 1 */
    int width;              /* page size given at creation */
    int height;
    int line_height;        /* tallest cell placed so far, border included: every
                               new row starts this far below the last one */
    ALLEGRO_BITMAP **slot[KAF_ATLAS_SLOTS]; /* owner pointers now holding sub-bitmaps */
    int slot_type[KAF_ATLAS_SLOTS];         /* placement type of each */
    int slots;              /* recorded pointers */
};

extern KAF_ATLAS *kaf_atlas[KAF_MAX_ATLASES]; /* in creation order */
extern int kaf_atlases;

/* Null when the page cannot be made or KAF_MAX_ATLASES atlases exist. */
KAF_ATLAS *kaf_create_atlas(int width, int height);
void kaf_destroy_atlas(KAF_ATLAS *atlas);
/* Copies *slot into the next cell; the cell's sub-bitmap, or null when there
 * is no room (a cell that would reach past the page is never given). Does
 * not change *slot and records nothing. */
ALLEGRO_BITMAP *kaf_put_bitmap_on_atlas(KAF_ATLAS *atlas, ALLEGRO_BITMAP **slot, int type);
/* Places *slot, destroys the old picture, stores the sub-bitmap in *slot and
 * records the pointer. No room is not an error: true, and the picture stays
 * a separate bitmap. False for a null slot or picture, or when the atlas
 * already records KAF_ATLAS_SLOTS pointers (the picture stays too). */
bool kaf_add_bitmap_to_atlas(KAF_ATLAS *atlas, ALLEGRO_BITMAP **slot, int type);
/* Destroys every atlas page; the recorded pointers must not be drawn until
 * kaf_rebuild_atlases. A recorded pointer holding a cell whose picture the
 * resource manager does not reload (it was never recorded there, or not
 * into this pointer) loses its cell and is set to null: nothing can give
 * it its picture back, and the rebuild leaves it out. */
void kaf_unload_atlases(void);
/* Makes new pages and packs every recorded pointer again. */
bool kaf_rebuild_atlases(void);
