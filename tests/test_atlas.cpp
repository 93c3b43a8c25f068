/*
 * test_atlas.cpp -- texture atlases: where cells go, what is refused, the
 * border of a cell, and packing the page again after the display's loss.
 */
#include "support/media_fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class AtlasTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(kaf_test_start(0)); }
    void TearDown() override
    {
        while (kaf_atlases > 0)
            kaf_destroy_atlas(kaf_atlas[0]);
    }
};

struct Cell {
    int w, h;
    int x, y; /* expected position of the picture on the page; x < 0: refused */
};

ALLEGRO_COLOR cell_colour(int i)
{
    return al_map_rgb((unsigned char)(40 + 50 * i), (unsigned char)(200 - 30 * i), (unsigned char)(17 * i));
}

TEST_F(AtlasTest, CellsGoInRowsAndWhatCannotFitStaysSeparate)
{
    struct Case {
        const char *name;
        int page_w, page_h;
        std::vector<Cell> cells;
    };
    const std::vector<Case> cases = {
        {"rows on a 64 by 64 page", 64, 64,
         {{20, 10, 2, 2}, {20, 30, 24, 2}, {20, 10, 2, 34}, {10, 10, 24, 34}}},
        {"no room below a new row", 32, 32, {{30, 30, -1, -1}}},
        {"wider than an empty row", 64, 64, {{62, 5, -1, -1}, {5, 5, 2, 2}}},
        {"fits across but reaches below; the row stays", 64, 32,
         {{10, 10, 2, 2}, {10, 30, -1, -1}, {10, 10, 14, 2}}},
        {"a full row, then a new row below", 32, 64,
         {{20, 20, 2, 2}, {20, 20, 2, 24}, {6, 6, 24, 24}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KAF_ATLAS *atlas = kaf_create_atlas(c.page_w, c.page_h);
        ASSERT_NE(nullptr, atlas);
        std::vector<ALLEGRO_BITMAP *> slot(c.cells.size());
        for (size_t i = 0; i < c.cells.size(); i++) {
            const Cell &cell = c.cells[i];
            SCOPED_TRACE("picture " + std::to_string(i));
            ALLEGRO_COLOR colour = cell_colour((int)i);
            slot[i] = media_make_bitmap(cell.w, cell.h, [&](int, int) { return colour; });
            ALLEGRO_BITMAP *before = slot[i];
            EXPECT_TRUE(kaf_add_bitmap_to_atlas(atlas, &slot[i], KAF_ATLAS_CLEAR_BORDER));
            if (cell.x < 0) {
                EXPECT_EQ(before, slot[i]) << "a refused picture stays as it was";
                EXPECT_FALSE(al_is_sub_bitmap(slot[i]));
            } else {
                ASSERT_TRUE(al_is_sub_bitmap(slot[i]));
                EXPECT_EQ(atlas->page, al_get_parent_bitmap(slot[i]));
                EXPECT_EQ(cell.x, al_get_bitmap_x(slot[i]));
                EXPECT_EQ(cell.y, al_get_bitmap_y(slot[i]));
                EXPECT_EQ("", media_compare(slot[i], cell.w, cell.h, [&](int, int) { return colour; }));
            }
        }
        for (ALLEGRO_BITMAP *b : slot)
            al_destroy_bitmap(b);
        kaf_destroy_atlas(atlas);
    }
    EXPECT_EQ(0, kaf_atlases);
}

/* The cell of a 2 by 2 picture with four colours, border included, for
 * each placement type. */
TEST_F(AtlasTest, BorderIsExtendedOrClearByType)
{
    auto quad = [](int x, int y) {
        return al_map_rgb(x ? 255 : 0, y ? 255 : 0, 128);
    };
    const ALLEGRO_COLOR clear = al_map_rgba(0, 0, 0, 0);
    struct Case {
        const char *name;
        int type;
        media_colour_fn cell; /* colour at cell pixel (x, y), 0..3 */
    };
    const Case cases[] = {
        {"extend edges", KAF_ATLAS_EXTEND_EDGES, [&](int x, int y) {
             return quad(x < 2 ? 0 : 1, y < 2 ? 0 : 1);
         }},
        {"clear border", KAF_ATLAS_CLEAR_BORDER, [&](int x, int y) {
             return x == 0 || y == 0 || x == 3 || y == 3 ? clear : quad(x - 1, y - 1);
         }},
        {"reserve only", 7, [&](int, int) { return clear; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        KAF_ATLAS *atlas = kaf_create_atlas(16, 16);
        ASSERT_NE(nullptr, atlas);
        /* The clear border is what creation left; for the other types the
         * page is made white first, so the border must really be written
         * (or, reserving only, nothing at all). The cell is at (1, 1). */
        if (c.type != KAF_ATLAS_CLEAR_BORDER) {
            ALLEGRO_STATE state;
            al_store_state(&state, ALLEGRO_STATE_TARGET_BITMAP);
            al_set_target_bitmap(atlas->page);
            al_clear_to_color(al_map_rgb(255, 255, 255));
            al_restore_state(&state);
        }
        ALLEGRO_BITMAP *slot = media_make_bitmap(2, 2, quad);
        ASSERT_TRUE(kaf_add_bitmap_to_atlas(atlas, &slot, c.type));
        ASSERT_TRUE(al_is_sub_bitmap(slot));
        EXPECT_EQ(2, al_get_bitmap_x(slot));
        ALLEGRO_BITMAP *cell = al_create_sub_bitmap(atlas->page, 1, 1, 4, 4);
        if (c.type == KAF_ATLAS_EXTEND_EDGES || c.type == KAF_ATLAS_CLEAR_BORDER) {
            EXPECT_EQ("", media_compare(cell, 4, 4, c.cell));
        } else {
            /* Nothing copied: the page keeps what it had. */
            EXPECT_EQ("", media_compare(cell, 4, 4, media_solid(255, 255, 255)));
        }
        al_destroy_bitmap(cell);
        al_destroy_bitmap(slot);
        kaf_destroy_atlas(atlas);
    }
}

TEST_F(AtlasTest, PagesComeBackWithEveryPictureInItsOldCell)
{
    /* The 64 by 64 rows, loaded through the resource manager as the game
     * does, plus one picture too big for the page. */
    const std::vector<Cell> cells = {
        {20, 10, 2, 2}, {20, 30, 24, 2}, {20, 10, 2, 34}, {10, 10, 24, 34}, {70, 4, -1, -1}};
    std::vector<ALLEGRO_BITMAP *> slot(cells.size());
    for (size_t i = 0; i < cells.size(); i++) {
        std::string name = "sprite" + std::to_string(i) + ".png";
        ALLEGRO_COLOR colour = cell_colour((int)i);
        ASSERT_TRUE(kaf_test_write_file(name, media_png(cells[i].w, cells[i].h, [&](int, int) { return colour; })));
        ASSERT_NE(nullptr, kaf_load_resource(reinterpret_cast<void **>(&slot[i]), KAF_RESOURCE_TYPE_BITMAP,
                                             name.c_str(), 0, 0, 0));
    }
    KAF_ATLAS *atlas = kaf_create_atlas(64, 64);
    ASSERT_NE(nullptr, atlas);
    for (ALLEGRO_BITMAP *&b : slot)
        EXPECT_TRUE(kaf_add_bitmap_to_atlas(atlas, &b, KAF_ATLAS_CLEAR_BORDER));
    EXPECT_EQ(4, atlas->slots);

    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round == 0 ? "as placed" : "after rebuild " + std::to_string(round));
        for (size_t i = 0; i < cells.size(); i++) {
            SCOPED_TRACE("picture " + std::to_string(i));
            ALLEGRO_COLOR colour = cell_colour((int)i);
            EXPECT_EQ("", media_compare(slot[i], cells[i].w, cells[i].h, [&](int, int) { return colour; }));
            if (cells[i].x < 0) {
                EXPECT_FALSE(al_is_sub_bitmap(slot[i]));
                continue;
            }
            ASSERT_TRUE(al_is_sub_bitmap(slot[i]));
            EXPECT_EQ(atlas->page, al_get_parent_bitmap(slot[i]));
            EXPECT_EQ(cells[i].x, al_get_bitmap_x(slot[i]));
            EXPECT_EQ(cells[i].y, al_get_bitmap_y(slot[i]));
        }
        /* The display's loss, in the main loop's order. */
        kaf_unload_atlases();
        EXPECT_EQ(nullptr, atlas->page);
        kaf_unload_resources();
        kaf_reload_resources();
        ASSERT_TRUE(kaf_rebuild_atlases());
        EXPECT_EQ(4, atlas->slots);
    }

    /* The manager finds a picture by the sub-bitmap now in its slot. */
    EXPECT_TRUE(kaf_destroy_resource(slot[1]));
    EXPECT_EQ(nullptr, slot[1]);
    EXPECT_EQ(4, kaf_resources);
    for (ALLEGRO_BITMAP *b : slot)
        kaf_destroy_resource(b);
    EXPECT_EQ(0, kaf_resources);
    kaf_destroy_atlas(atlas);
    EXPECT_EQ(0, kaf_atlases);
    kaf_unload_atlases();
    EXPECT_TRUE(kaf_rebuild_atlases());
}

TEST_F(AtlasTest, PicturesTheManagerCannotReloadAreLeftOutOfTheRebuild)
{
    /* One picture the manager records, one whose name is too long for a
     * record (it loads, but is not recorded) and one made by hand. Before
     * the rebuild the last two held cells of the freed page (AddressSanitizer
     * saw the rebuild read it). */
    std::string long_name;
    while (long_name.size() < KAF_RESOURCE_FILENAME)
        long_name += "folder/";
    long_name += "long.png";
    const std::string names[] = {"short.png", long_name};
    ALLEGRO_BITMAP *slot[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 2; i++) {
        ALLEGRO_COLOR colour = cell_colour(i);
        ASSERT_TRUE(kaf_test_write_file(names[i], media_png(6, 6, [&](int, int) { return colour; })));
        ASSERT_NE(nullptr, kaf_load_resource(reinterpret_cast<void **>(&slot[i]), KAF_RESOURCE_TYPE_BITMAP,
                                             names[i].c_str(), 0, 0, 0));
    }
    ASSERT_EQ(1, kaf_resources);
    slot[2] = media_make_bitmap(6, 6, media_solid(9, 9, 9));
    KAF_ATLAS *atlas = kaf_create_atlas(64, 64);
    ASSERT_NE(nullptr, atlas);
    for (ALLEGRO_BITMAP *&b : slot)
        ASSERT_TRUE(kaf_add_bitmap_to_atlas(atlas, &b, KAF_ATLAS_CLEAR_BORDER));

    kaf_unload_atlases();
    EXPECT_EQ(nullptr, slot[1]);
    EXPECT_EQ(nullptr, slot[2]);
    kaf_unload_resources();
    kaf_reload_resources();
    ASSERT_TRUE(kaf_rebuild_atlases());
    ASSERT_NE(nullptr, slot[0]);
    EXPECT_EQ(atlas->page, al_get_parent_bitmap(slot[0]));
    EXPECT_EQ(2, al_get_bitmap_x(slot[0]));
    ALLEGRO_COLOR colour = cell_colour(0);
    EXPECT_EQ("", media_compare(slot[0], 6, 6, [&](int, int) { return colour; }));
    EXPECT_EQ(nullptr, slot[1]);
    EXPECT_EQ(nullptr, slot[2]);
    EXPECT_TRUE(kaf_destroy_resource(slot[0]));
}

TEST_F(AtlasTest, AtMost32AtlasesExistAtOnce)
{
    KAF_ATLAS *made[KAF_MAX_ATLASES];
    for (int i = 0; i < KAF_MAX_ATLASES; i++) {
        made[i] = kaf_create_atlas(8, 8);
        ASSERT_NE(nullptr, made[i]) << i;
    }
    EXPECT_EQ(nullptr, kaf_create_atlas(8, 8));
    EXPECT_EQ(KAF_MAX_ATLASES, kaf_atlases);

    /* Destroying one in the middle keeps the others in order and makes
     * room for one more. */
    kaf_destroy_atlas(made[5]);
    ASSERT_EQ(KAF_MAX_ATLASES - 1, kaf_atlases);
    EXPECT_EQ(made[4], kaf_atlas[4]);
    EXPECT_EQ(made[6], kaf_atlas[5]);
    EXPECT_EQ(made[KAF_MAX_ATLASES - 1], kaf_atlas[KAF_MAX_ATLASES - 2]);
    EXPECT_NE(nullptr, kaf_create_atlas(8, 8));
}

TEST_F(AtlasTest, AtMost1024PicturesAreRecordedPerAtlas)
{
    KAF_ATLAS *atlas = kaf_create_atlas(256, 256);
    ASSERT_NE(nullptr, atlas);
    std::vector<ALLEGRO_BITMAP *> slot(KAF_ATLAS_SLOTS + 1);
    for (ALLEGRO_BITMAP *&b : slot)
        b = media_make_bitmap(1, 1, media_solid(9, 9, 9), ALLEGRO_MEMORY_BITMAP);
    for (int i = 0; i < KAF_ATLAS_SLOTS; i++)
        ASSERT_TRUE(kaf_add_bitmap_to_atlas(atlas, &slot[i], KAF_ATLAS_CLEAR_BORDER)) << i;
    EXPECT_TRUE(al_is_sub_bitmap(slot[KAF_ATLAS_SLOTS - 1]));
    ALLEGRO_BITMAP *last = slot[KAF_ATLAS_SLOTS];
    EXPECT_FALSE(kaf_add_bitmap_to_atlas(atlas, &slot[KAF_ATLAS_SLOTS], KAF_ATLAS_CLEAR_BORDER));
    EXPECT_EQ(last, slot[KAF_ATLAS_SLOTS]);
    EXPECT_EQ(KAF_ATLAS_SLOTS, atlas->slots);
    for (ALLEGRO_BITMAP *b : slot)
        al_destroy_bitmap(b);
}

} // namespace
