/*
 * atlas.cpp -- texture atlases.
 *
 * Small pictures are copied into cells of one large page, left to right in
 * rows, and the owner's bitmap pointer is replaced by a sub-bitmap of the
 * page. Each cell has a one-pixel border so that filtered drawing does not
 * bleed in the neighbours. The atlas keeps every pointer it replaced: after
 * the display was lost and the resource manager has loaded the full-size
 * pictures into those pointers again, the page is packed again in the same
 * order, so every picture gets its old cell back.
 */
#include "kaf/kaf.h"

#include <cstdlib>

KAF_ATLAS *kaf_atlas[KAF_MAX_ATLASES];
int kaf_atlases = 0;

/* Filtered both ways; not backed up by the platform, since the atlas packs
 * the page again itself. */
static const int ATLAS_PAGE_FLAGS = ALLEGRO_MIN_LINEAR | ALLEGRO_MAG_LINEAR | ALLEGRO_NO_PRESERVE_TEXTURE;

/* A plain copy: source colour and alpha replace what was there. */
static void atlas_set_copy_blender(void)
{
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_ZERO);
}

static ALLEGRO_BITMAP *atlas_create_page(int width, int height)
{
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
    al_set_new_bitmap_flags(ATLAS_PAGE_FLAGS);
    ALLEGRO_BITMAP *page = width > 0 && height > 0 ? al_create_bitmap(width, height) : nullptr;
    al_restore_state(&state);
    return page;
}

static void atlas_clear_page(ALLEGRO_BITMAP *page)
{
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER);
    al_set_target_bitmap(page);
    atlas_set_copy_blender();
    al_clear_to_color(al_map_rgba_f(0, 0, 0, 0));
    al_restore_state(&state);
}

/* Starts packing a fresh page from the top-left corner. */
static void atlas_reset(KAF_ATLAS *atlas)
{
    atlas->x = 1;
    atlas->y = 1;
    atlas->line_height = 0;
}

KAF_ATLAS *kaf_create_atlas(int width, int height)
{
    if (kaf_atlases >= KAF_MAX_ATLASES)
        return nullptr;
    KAF_ATLAS *atlas = static_cast<KAF_ATLAS *>(calloc(1, sizeof(KAF_ATLAS)));
    if (!atlas)
        return nullptr;
    atlas->page = atlas_create_page(width, height);
    if (!atlas->page) {
        free(atlas);
        return nullptr;
    }
    atlas_reset(atlas);
    atlas->slots = 0;
    atlas->width = width;
    atlas->height = height;
    atlas_clear_page(atlas->page);
    kaf_atlas[kaf_atlases++] = atlas;
    return atlas;
}

void kaf_destroy_atlas(KAF_ATLAS *atlas)
{
    if (!atlas)
        return;
    if (atlas->page)
        al_destroy_bitmap(atlas->page);
    free(atlas);
    for (int i = 0; i < kaf_atlases; i++) {
        if (kaf_atlas[i] == atlas) {
            for (int j = i; j < kaf_atlases - 1; j++)
                kaf_atlas[j] = kaf_atlas[j + 1];
            kaf_atlases--;
            kaf_atlas[kaf_atlases] = nullptr;
            break;
        }
    }
}

ALLEGRO_BITMAP *kaf_put_bitmap_on_atlas(KAF_ATLAS *atlas, ALLEGRO_BITMAP **slot, int type)
{
    if (!atlas || !atlas->page || !slot || !*slot)
        return nullptr;
    ALLEGRO_BITMAP *picture = *slot;
    int bw = al_get_bitmap_width(picture);
    int bh = al_get_bitmap_height(picture);
    int page_w = al_get_bitmap_width(atlas->page);
    int page_h = al_get_bitmap_height(atlas->page);
    if (atlas->y >= page_h)
        return nullptr;
    /* A picture wider than an empty row can never fit: refuse it without
     * starting a row for it. */
    if (1 + bw + 2 >= page_w)
        return nullptr;
    if (atlas->x + bw + 2 >= page_w) {
        /* New row. Every row is as tall as the tallest cell so far. */
        atlas->x = 1;
        atlas->y += atlas->line_height;
    }
    /* A cell reaching below the page is refused; the row (new or not)
     * stays for smaller pictures. */
    if (atlas->y + bh + 2 >= page_h)
        return nullptr;

    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP | ALLEGRO_STATE_BLENDER | ALLEGRO_STATE_TRANSFORM);
    al_set_target_bitmap(atlas->page);
    atlas_set_copy_blender();
    ALLEGRO_TRANSFORM identity;
    al_identity_transform(&identity);
    al_use_transform(&identity);

    float x = (float)atlas->x;
    float y = (float)atlas->y;
    if (type == KAF_ATLAS_EXTEND_EDGES) {
        /* Shifted copies fill the border with the outermost pixels (the
         * corners from the corner pixels); the centred copy goes last. */
        static const int shift[9][2] = {{0, 0}, {2, 0}, {0, 2}, {2, 2}, {1, 0},
                                        {1, 2}, {0, 1}, {2, 1}, {1, 1}};
        for (const auto &s : shift)
            al_draw_bitmap(picture, x + s[0], y + s[1], 0);
    } else if (type == KAF_ATLAS_CLEAR_BORDER) {
        al_draw_bitmap(picture, x + 1, y + 1, 0);
    }
    ALLEGRO_BITMAP *cell = al_create_sub_bitmap(atlas->page, atlas->x + 1, atlas->y + 1, bw, bh);
    if (cell) {
        atlas->x += bw + 2;
        if (bh + 2 > atlas->line_height)
            atlas->line_height = bh + 2;
    }
    al_restore_state(&state);
    return cell;
}

bool kaf_add_bitmap_to_atlas(KAF_ATLAS *atlas, ALLEGRO_BITMAP **slot, int type)
{
    if (!atlas || !slot || !*slot)
        return false;
    if (atlas->slots >= KAF_ATLAS_SLOTS)
        return false;
    ALLEGRO_BITMAP *cell = kaf_put_bitmap_on_atlas(atlas, slot, type);
    if (!cell)
        return true; /* no room: the picture stays a separate bitmap */
    al_destroy_bitmap(*slot);
    *slot = cell;
    atlas->slot[atlas->slots] = slot;
    atlas->slot_type[atlas->slots] = type;
    atlas->slots++;
    return true;
}

void kaf_unload_atlases(void)
{
    for (int i = 0; i < kaf_atlases; i++) {
        KAF_ATLAS *atlas = kaf_atlas[i];
        if (!atlas->page)
            continue;
        /* Only the resource manager can bring a picture back into its
         * pointer. A pointer it does not reload would keep a cell of the
         * page destroyed here and hand it to the rebuild: its cell goes
         * with the page and the pointer is left empty, so the rebuild
         * leaves it out. */
        for (int k = 0; k < atlas->slots; k++) {
            ALLEGRO_BITMAP **slot = atlas->slot[k];
            if (*slot && al_get_parent_bitmap(*slot) == atlas->page &&
                !kaf_resource_reloads_slot(reinterpret_cast<void **>(slot))) {
                al_destroy_bitmap(*slot);
                *slot = nullptr;
            }
        }
        al_destroy_bitmap(atlas->page);
        atlas->page = nullptr;
    }
}

bool kaf_rebuild_atlases(void)
{
    for (int i = 0; i < kaf_atlases; i++) {
        KAF_ATLAS *atlas = kaf_atlas[i];
        atlas->page = atlas_create_page(atlas->width, atlas->height);
        if (!atlas->page)
            return false;
        atlas_clear_page(atlas->page);
        atlas_reset(atlas);
        /* The same placements in the same order give every picture its old
         * cell. A pointer that did not get its picture back stays empty. */
        for (int k = 0; k < atlas->slots; k++) {
            ALLEGRO_BITMAP **slot = atlas->slot[k];
            ALLEGRO_BITMAP *cell = kaf_put_bitmap_on_atlas(atlas, slot, atlas->slot_type[k]);
            if (cell) {
                al_destroy_bitmap(*slot);
                *slot = cell;
            }
        }
    }
    return true;
}
