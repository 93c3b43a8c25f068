/*
 * test_resource.cpp -- the resource manager: loading and recording, the
 * unload/reload cycle that survives the loss of the display, and taking
 * single records away.
 */
#include "support/child_process.h"
#include "support/media_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// Checks the resource manager by loading small generated pictures and fonts into local slots and
// comparing three things: the returned object, the slot and the record table (kaf_resource, with
// its count kaf_resources). A record keeps the address of the caller's slot, so unloading can null
// that variable and reloading can fill it again without the test's help. The exact counts expected
// here presume that each fixture test begins with an empty table. The last test stands outside the
// fixture, because it starts and finishes the library itself in child processes.
class ResourceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(kaf_test_start(0)); }
};

// One description yields both the file's bytes and the expected pixels, so a comparison after
// loading cannot drift from what was written.
struct Picture {
    int w, h;
    unsigned char r, g, b;
    media_colour_fn colour() const { return media_solid(r, g, b); }
    std::vector<uint8_t> png() const { return media_png(w, h, colour()); }
};

// The loaders take a void ** and write through it. The cast passes on the address of the caller's
// own variable, so the same expression can later be compared with the slot stored in a record.
void **as_slot(ALLEGRO_BITMAP **slot) { return reinterpret_cast<void **>(slot); }
void **as_slot(ALLEGRO_FONT **slot) { return reinterpret_cast<void **>(slot); }

TEST_F(ResourceTest, TypesWithoutLoaderReturnTheSlotUnchangedAndRecordNothing)
{
    // The picture is a valid one, so a refusal below is due to the type and not to the file.
    ASSERT_TRUE(kaf_test_write_file("pic.png", Picture{2, 2, 9, 9, 9}.png()));
    ALLEGRO_FILE *stream = al_fopen("pic.png", "rb");
    ASSERT_NE(nullptr, stream);
    // A non-null value in the slot makes "unchanged" differ from "cleared": a loader that wrote
    // null on refusal would be caught.
    int marker = 0;
    for (int type : {(int)KAF_RESOURCE_TYPE_BITMAP_FONT, (int)KAF_RESOURCE_TYPE_KAF_FONT_GEN,
                     (int)KAF_RESOURCE_TYPE_KAF_FONT, 5, 15, 16, -1}) {
        SCOPED_TRACE(type);
        // The slot is set afresh for each type, so a change made by one cannot show up as a
        // failure of the next.
        void *slot = &marker;
        EXPECT_EQ(&marker, kaf_load_resource(&slot, type, "pic.png", 0, 0, 0));
        EXPECT_EQ(&marker, slot);
        EXPECT_EQ(&marker, kaf_load_resource_f(&slot, type, stream, "pic.png", 1, 0));
        EXPECT_EQ(&marker, slot);
        // All types share this stream and nothing rewinds it, so a position of 0 after every call
        // means that no type so far has consumed a byte.
        EXPECT_EQ(0, al_ftell(stream)) << "nothing may be read";
        EXPECT_EQ(0, kaf_resources);
    }
    al_fclose(stream);
}

TEST_F(ResourceTest, FailedLoadRecordsNothing)
{
    ALLEGRO_BITMAP *slot = nullptr;
    EXPECT_EQ(nullptr, kaf_load_resource(as_slot(&slot), KAF_RESOURCE_TYPE_BITMAP, "missing.png", 0, 0, 0));
    EXPECT_EQ(nullptr, slot);
    EXPECT_EQ(0, kaf_resources);
}

/* Pictures embedded one after another in one file (the first at the very
 * start), a PNG image read straight from the stream, one loaded by name at
 * an offset into the same file, and a whole file: each must come back into
 * its own slot, at its size and colour, after the display's loss. */
TEST_F(ResourceTest, EveryWayOfLoadingSurvivesUnloadAndReload)
{
    // The four sizes and colours all differ, so a picture read from the wrong offset or put into
    // the wrong slot fails its comparison.
    const Picture first{3, 2, 255, 0, 0}, second{5, 4, 0, 255, 0}, raw{2, 6, 0, 0, 255},
        whole{7, 1, 255, 255, 0};
    std::vector<uint8_t> pack;
    kaf_test_put_bytes(pack, media_embedded(first.png()));
    // The size of the pack before appending is the offset at which the next picture will begin.
    const int second_at = (int)pack.size();
    kaf_test_put_bytes(pack, media_embedded(second.png()));
    const int raw_at = (int)pack.size();
    kaf_test_put_bytes(pack, raw.png());
    ASSERT_TRUE(kaf_test_write_file("pack.dat", pack));
    ASSERT_TRUE(kaf_test_write_file("whole.png", whole.png()));

    struct Case {
        const char *name;
        const Picture *picture;
        ALLEGRO_BITMAP *slot;
        int offset; /* expected record offset */
    };
    // The records will hold the addresses of these slot members, so the cases must stay where they
    // are until their records are destroyed. A plain array does not move its elements.
    Case cases[] = {
        {"first embedded, at the file's start", &first, nullptr, 0},
        {"second embedded", &second, nullptr, second_at},
        {"PNG image in the stream", &raw, nullptr, raw_at},
        {"by name at an offset", &second, nullptr, second_at},
        {"whole file", &whole, nullptr, 0},
    };

    // Three loads follow each other on one stream without a seek, so each embedded load must leave
    // the stream exactly at the end of its picture. The recorded offsets second_at and raw_at
    // confirm this below.
    ALLEGRO_FILE *stream = al_fopen("pack.dat", "rb");
    ASSERT_NE(nullptr, stream);
    EXPECT_NE(nullptr, kaf_load_resource_f(as_slot(&cases[0].slot), KAF_RESOURCE_TYPE_BITMAP, stream, "pack.dat", 0, 0));
    EXPECT_NE(nullptr, kaf_load_resource_f(as_slot(&cases[1].slot), KAF_RESOURCE_TYPE_BITMAP, stream, "pack.dat", 0, 0));
    // The 1 marks a PNG image to be read directly from the stream; the 0 in the two calls before
    // marks an embedded picture.
    EXPECT_NE(nullptr, kaf_load_resource_f(as_slot(&cases[2].slot), KAF_RESOURCE_TYPE_BITMAP, stream, "pack.dat", 1, 0));
    al_fclose(stream);
    // Loads the second picture again, this time by name, so two records share one file and offset
    // but have different slots.
    EXPECT_NE(nullptr, kaf_load_resource(as_slot(&cases[3].slot), KAF_RESOURCE_TYPE_BITMAP, "pack.dat", 0, 0, second_at));
    EXPECT_NE(nullptr, kaf_load_resource(as_slot(&cases[4].slot), KAF_RESOURCE_TYPE_BITMAP, "whole.png", 0, 0, 0));
    ASSERT_EQ(5, kaf_resources);

    // The first round checks the pictures as loaded, the second checks them after a reload. Each
    // round ends with an unload and a reload, so the cycle also has to work on slots that were
    // themselves filled by a reload.
    for (int round = 0; round < 2; round++) {
        for (int i = 0; i < 5; i++) {
            const Case &c = cases[i];
            SCOPED_TRACE(std::string(c.name) + (round ? " after reload" : " as loaded"));
            // Records stand in the order of loading, so record i belongs to case i.
            EXPECT_EQ(as_slot(&cases[i].slot), kaf_resource[i]->slot);
            EXPECT_EQ(c.offset, kaf_resource[i]->offset);
            EXPECT_EQ("", media_compare(c.slot, c.picture->w, c.picture->h, c.picture->colour()));
        }
        // Unloading empties the slots but keeps the records, which are all that the reload has to
        // work from: the stream was closed before the first round.
        kaf_unload_resources();
        for (const Case &c : cases)
            EXPECT_EQ(nullptr, c.slot) << c.name;
        EXPECT_EQ(5, kaf_resources);
        kaf_reload_resources();
    }
    // Records are found by the object they loaded, so this relies on the last reload having filled
    // the slots again; a null slot would match no record.
    for (Case &c : cases)
        kaf_destroy_resource(c.slot);
    EXPECT_EQ(0, kaf_resources);
}

/* A file access that counts the files it opens and otherwise is the
 * standard one. */
ALLEGRO_FILE_INTERFACE counting_interface;
// File interfaces hold plain function pointers, which cannot carry state of their own, so the
// counter and the wrapped function live at namespace scope.
int counting_opens = 0;
// Must be set before counting_interface is made current, since counting_open calls through it.
void *(*standard_open)(const char *, const char *) = nullptr;
void *counting_open(const char *path, const char *mode)
{
    counting_opens++;
    return standard_open(path, mode);
}

TEST_F(ResourceTest, ReloadUsesTheFileAccessOfTheFirstLoad)
{
    // Four bytes of filler put the picture at offset 4, so the reload has to seek as well as open.
    std::vector<uint8_t> pack{'h', 'e', 'a', 'd'};
    kaf_test_put_bytes(pack, media_embedded(Picture{3, 3, 0, 0, 255}.png()));
    ASSERT_TRUE(kaf_test_write_file("pack.dat", pack));
    // Makes sure that the interface copied below is the standard one, whatever was current before.
    al_set_standard_file_interface();
    const ALLEGRO_FILE_INTERFACE *standard = al_get_new_file_interface();
    // Everything but the open function is copied, so reading, seeking and closing work on the
    // handle that the standard open returned.
    counting_interface = *standard;
    standard_open = standard->fi_fopen;
    counting_interface.fi_fopen = counting_open;

    al_set_new_file_interface(&counting_interface);
    ALLEGRO_BITMAP *slot = nullptr;
    ALLEGRO_FILE *stream = al_fopen("pack.dat", "rb");
    ASSERT_NE(nullptr, stream);
    ASSERT_TRUE(al_fseek(stream, 4, ALLEGRO_SEEK_SET));
    ASSERT_NE(nullptr, kaf_load_resource_f(as_slot(&slot), KAF_RESOURCE_TYPE_BITMAP, stream, "pack.dat", 0, 0));
    al_fclose(stream);
    // With the standard access current again, an open counted during the reload can only come from
    // the access kept in the record.
    al_set_standard_file_interface();

    kaf_unload_resources();
    // Taken after the first load, so that only opens made by the reload count.
    const int opens = counting_opens;
    kaf_reload_resources();
    EXPECT_EQ(opens + 1, counting_opens) << "the file must be reopened through the recorded access";
    EXPECT_EQ(standard, al_get_new_file_interface()) << "the caller's access must be current again";
    EXPECT_EQ("", media_compare(slot, 3, 3, media_solid(0, 0, 255)));
    kaf_destroy_resource(slot);
}

TEST_F(ResourceTest, ReloadThatFailsLeavesTheSlotEmpty)
{
    ASSERT_TRUE(kaf_test_write_file("gone.png", Picture{2, 2, 1, 2, 3}.png()));
    ALLEGRO_BITMAP *slot = nullptr;
    ASSERT_NE(nullptr, kaf_load_resource(as_slot(&slot), KAF_RESOURCE_TYPE_BITMAP, "gone.png", 0, 0, 0));
    kaf_unload_resources();
    // The file goes after the unload, so the slot is already null and the reload has nothing to
    // fill it with. The record is expected to outlive the failure.
    std::remove("gone.png");
    kaf_reload_resources();
    EXPECT_EQ(nullptr, slot);
    EXPECT_EQ(1, kaf_resources);
}

TEST_F(ResourceTest, UnloadRemoveAndDestroyTouchOnlyTheirRecord)
{
    // The pictures are 1, 2 and 3 pixels wide, which lets the size checks further down tell them
    // apart.
    ALLEGRO_BITMAP *slot[3] = {};
    for (int i = 0; i < 3; i++) {
        std::string name = "pic" + std::to_string(i) + ".png";
        ASSERT_TRUE(kaf_test_write_file(name, Picture{i + 1, 1, 50, 50, 50}.png()));
        ASSERT_NE(nullptr, kaf_load_resource(as_slot(&slot[i]), KAF_RESOURCE_TYPE_BITMAP, name.c_str(), 0, 0, 0));
    }
    // A perfectly good bitmap made without the manager, so the refusals below are due to the
    // missing record alone.
    ALLEGRO_BITMAP *stranger = media_make_bitmap(1, 1, media_solid(1, 1, 1));

    /* Unloading one empties its slot and keeps its record. */
    EXPECT_EQ(1, kaf_unload_resource(slot[1]));
    EXPECT_EQ(nullptr, slot[1]);
    EXPECT_EQ(3, kaf_resources);

    /* Objects nobody recorded, and the null an unloaded slot holds, are
     * nobody's: nothing changes. */
    EXPECT_EQ(-1, kaf_unload_resource(stranger));
    EXPECT_FALSE(kaf_destroy_resource(stranger));
    EXPECT_EQ(-1, kaf_unload_resource(nullptr));
    EXPECT_FALSE(kaf_destroy_resource(nullptr));
    EXPECT_EQ(3, kaf_resources);
    EXPECT_EQ(as_slot(&slot[1]), kaf_resource[1]->slot);

    /* Destroying the last keeps the others in order. */
    EXPECT_TRUE(kaf_destroy_resource(slot[2]));
    EXPECT_EQ(nullptr, slot[2]);
    ASSERT_EQ(2, kaf_resources);
    EXPECT_EQ(as_slot(&slot[0]), kaf_resource[0]->slot);
    EXPECT_EQ(as_slot(&slot[1]), kaf_resource[1]->slot);

    /* Removing the first forgets it without touching the picture. */
    kaf_remove_resource(0);
    // Removal goes by index, not by object, and closes the gap: the record of slot[1] moves from
    // index 1 to index 0.
    ASSERT_EQ(1, kaf_resources);
    EXPECT_EQ(as_slot(&slot[1]), kaf_resource[0]->slot);
    EXPECT_EQ("", media_compare(slot[0], 1, 1, media_solid(50, 50, 50)));

    /* What is left reloads alone; the forgotten picture is left alone. */
    ALLEGRO_BITMAP *kept = slot[0];
    kaf_unload_resources();
    kaf_reload_resources();
    // The same pointer, not just the same pixels, shows that the forgotten picture was neither
    // destroyed nor loaded anew.
    EXPECT_EQ(kept, slot[0]);
    EXPECT_EQ("", media_compare(slot[1], 2, 1, media_solid(50, 50, 50)));

    // slot[0] has no record any more, so it is freed through Allegro; slot[1] still has one and
    // must go through the manager, which drops the record along with the bitmap.
    al_destroy_bitmap(slot[0]);
    kaf_destroy_resource(slot[1]);
    al_destroy_bitmap(stranger);
}

TEST_F(ResourceTest, NamesLongerThan255CharactersAreLoadedButNotRecorded)
{
    struct Case {
        size_t length;
        bool recorded;
    };
    for (Case c : {Case{255, true}, Case{256, false}, Case{300, false}}) {
        SCOPED_TRACE(c.length);
        /* A real file at a path of exactly that length. */
        std::string dir = "d" + std::to_string(c.length) + "/" + std::string(200, 'x') + "/";
        // For length 255 the directory takes 5 + 200 + 1 = 206 characters, so 45 letters and
        // ".png" make up the rest. Splitting the path keeps each single component within the 255
        // bytes that Linux file systems usually allow, even for length 300.
        std::string name = dir + std::string(c.length - dir.size() - 4, 'p') + ".png";
        ASSERT_EQ(c.length, name.size());
        ASSERT_TRUE(kaf_test_write_file(name, Picture{2, 3, 7, 8, 9}.png()));
        // The old count is also the index of the record that a successful load will append.
        const int before = kaf_resources;
        ALLEGRO_BITMAP *slot = nullptr;
        ALLEGRO_BITMAP *got = static_cast<ALLEGRO_BITMAP *>(
            kaf_load_resource(as_slot(&slot), KAF_RESOURCE_TYPE_BITMAP, name.c_str(), 0, 0, 0));
        ASSERT_NE(nullptr, got);
        // A name too long to record does not make the load fail: the caller still gets the
        // picture, both as the result and in the slot.
        EXPECT_EQ(got, slot);
        EXPECT_EQ(before + (c.recorded ? 1 : 0), kaf_resources);
        if (c.recorded) {
            // At the limit the whole name must be stored; a name cut short could not be reopened
            // by the reload that follows.
            EXPECT_EQ(name, kaf_resource[before]->filename);
            kaf_unload_resources();
            kaf_reload_resources();
            EXPECT_EQ("", media_compare(slot, 2, 3, media_solid(7, 8, 9)));
            EXPECT_TRUE(kaf_destroy_resource(slot));
        } else {
            // Without a record the manager does not know this bitmap, so the test frees it itself.
            al_destroy_bitmap(slot);
        }
    }
}

/* TrueType fonts by name and from inside a larger file; never from an open
 * stream. */
TEST_F(ResourceTest, FontsReloadByNameAndAtAnOffset)
{
    const char *ttf = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    std::vector<uint8_t> font_bytes = kaf_test_read_file(ttf);
    if (font_bytes.empty())
        GTEST_SKIP() << "no TrueType font on this machine";
    // The font begins at offset 100 behind filler, so a loader that ignored the offset would meet
    // bytes that are no font.
    std::vector<uint8_t> pack(100, 0xee);
    kaf_test_put_bytes(pack, font_bytes);
    ASSERT_TRUE(kaf_test_write_file("fonts.dat", pack));

    ALLEGRO_FONT *by_name = nullptr, *at_offset = nullptr, *from_stream = nullptr;
    ASSERT_NE(nullptr, kaf_load_resource(as_slot(&by_name), KAF_RESOURCE_TYPE_FONT, ttf, 20, 0, 0));
    ASSERT_NE(nullptr, kaf_load_resource(as_slot(&at_offset), KAF_RESOURCE_TYPE_FONT, "fonts.dat", 20, 0, 100));
    ALLEGRO_FILE *stream = al_fopen("fonts.dat", "rb");
    ASSERT_NE(nullptr, stream);
    // The stream stands at the font's first byte, so the refusal below is not caused by a wrong
    // position.
    al_fseek(stream, 100, ALLEGRO_SEEK_SET);
    EXPECT_EQ(nullptr, kaf_load_resource_f(as_slot(&from_stream), KAF_RESOURCE_TYPE_FONT, stream, "fonts.dat", 20, 0));
    al_fclose(stream);
    ASSERT_EQ(2, kaf_resources);

    // The width of a fixed text serves as the fingerprint of a font and its size: both ways of
    // loading must agree on it, before and after the reload.
    const int width = al_get_text_width(by_name, "Nargol");
    EXPECT_GT(width, 0);
    EXPECT_EQ(width, al_get_text_width(at_offset, "Nargol"));
    kaf_unload_resources();
    EXPECT_EQ(nullptr, by_name);
    EXPECT_EQ(nullptr, at_offset);
    kaf_reload_resources();
    // Checked with ASSERT, because the width calls below need real fonts.
    ASSERT_NE(nullptr, by_name);
    ASSERT_NE(nullptr, at_offset);
    EXPECT_EQ(width, al_get_text_width(by_name, "Nargol"));
    EXPECT_EQ(width, al_get_text_width(at_offset, "Nargol"));
    EXPECT_TRUE(kaf_destroy_resource(by_name));
    EXPECT_TRUE(kaf_destroy_resource(at_offset));
}

} // namespace

/* A picture that fails to load part-way must leave nothing of itself on
 * the display: a half-made texture used to keep the display from ever
 * being destroyed (the game could not exit). Each way of loading gets a
 * PNG cut after its first 1000 bytes, is refused, still loads a whole
 * picture as a texture, and the display then goes within the deadline. */
TEST(ResourceDamaged, CutPictureIsRefusedAndTheDisplayStillGoes)
{
    /* Noise compresses badly, so the cut falls inside the pixel data. */
    const media_colour_fn noise = [](int x, int y) {
        // The colour depends on the coordinates alone, so the comparison at the end can compute
        // the same noise again. Unsigned arithmetic lets the products wrap around, and the three
        // highest bytes of the hash become the channels.
        unsigned hash = static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u;
        hash = hash * 2654435761u;
        return al_map_rgb(hash >> 24, (hash >> 16) & 255, (hash >> 8) & 255);
    };
    struct Case {
        const char *what;
        int way; /* 0 by name, 1 embedded in a stream, 2 PNG image in a stream, 3 embedded read directly */
    };
    const Case cases[] = {
        {"by name", 0}, {"embedded in a stream", 1}, {"PNG image in a stream", 2},
        {"embedded read directly", 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A display that cannot be destroyed would hang, so each way runs in a child with a
        // deadline of 60 seconds. The child's exit code tells which step failed; 0 is returned
        // only after kaf_finish has come back.
        KAF_TEST_CHILD child = kaf_test_run_child(
            [&] {
                if (!kaf_test_start(0))
                    return 1;
                std::vector<uint8_t> png = media_png(256, 256, noise);
                // Makes sure that the noise really compressed badly; in a much smaller file, 1000
                // bytes might hold nearly the whole picture.
                if (png.size() < 4000)
                    return 2;
                std::vector<uint8_t> cut(png.begin(), png.begin() + 1000);
                // Ways 0 and 2 read bare PNG bytes, ways 1 and 3 the embedded form. The embedding
                // is put around bytes already cut, so the damage lies in the PNG itself.
                std::vector<uint8_t> bytes = c.way == 0 || c.way == 2 ? cut : media_embedded(cut);
                kaf_test_write_file("cut.dat", bytes);
                std::vector<uint8_t> whole = c.way == 0 || c.way == 2 ? png : media_embedded(png);
                kaf_test_write_file("whole.dat", whole);
                // The damaged file comes first, so loading the whole one also shows that the
                // refusal left the loader usable.
                for (const char *name : {"cut.dat", "whole.dat"}) {
                    ALLEGRO_BITMAP *slot = nullptr;
                    ALLEGRO_FILE *stream = c.way == 0 ? nullptr : al_fopen(name, "rb");
                    if (c.way == 0)
                        kaf_load_resource(as_slot(&slot), KAF_RESOURCE_TYPE_BITMAP, name, 0, 0, 0);
                    else if (c.way == 3)
                        slot = kaf_load_bitmap_f(stream);
                    else
                        kaf_load_resource_f(as_slot(&slot), KAF_RESOURCE_TYPE_BITMAP, stream, name,
                                            c.way == 2, 0);
                    if (stream)
                        al_fclose(stream);
                    bool whole_one = std::string(name) == "whole.dat";
                    // Covers both directions: a cut picture that loads and a whole picture that is
                    // refused each end the child with 3.
                    if ((slot != nullptr) != whole_one)
                        return 3;
                    if (slot && (al_get_bitmap_flags(slot) & ALLEGRO_MEMORY_BITMAP))
                        return 4; /* a whole picture still becomes a texture */
                    if (slot && !media_compare(slot, 256, 256, noise).empty())
                        return 5;
                    // Reading directly makes no record, so that bitmap is freed through Allegro.
                    // After a cut picture the slot is null, and both calls then do nothing.
                    if (c.way == 3)
                        al_destroy_bitmap(slot);
                    else
                        kaf_destroy_resource(slot);
                }
                kaf_finish();
                return 0;
            },
            60.0);
        EXPECT_TRUE(child.in_time && child.exit_code == 0) << kaf_test_describe_child(child);
    }
}
