/*
 * test_embedded.cpp -- reading bitmaps embedded in a data stream (a
 * little-endian 32-bit length, then a PNG image of that many bytes).
 */
#include "support/kaf_test.h"

#include <allegro5/allegro_memfile.h>
#include <gtest/gtest.h>

#include <climits>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Builds streams of a length and PNG bytes, in memory or in a pipe, and checks what
// kaf_load_bitmap_f returns and where it leaves the read position. The fixture starts the library
// without a display, and its open() keeps the bytes and the stream in members for TearDown to
// release. A test that opens several streams through it must close the previous one and clear the
// member first. The two plain colours paint the source pictures, so that a decoded pixel tells
// which picture was read.
ALLEGRO_COLOR red(int, int)
{
    return al_map_rgb(255, 0, 0);
}

ALLEGRO_COLOR blue(int, int)
{
    return al_map_rgb(0, 0, 255);
}

class Embedded : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY));
        // Bitmaps created later on this thread pick up this flag; TwoInARowReadBackInOrder checks
        // that a loaded bitmap has it.
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    }
    void TearDown() override
    {
        // Null when the test used no fixture stream or has closed its own.
        if (stream)
            al_fclose(stream);
        kaf_finish();
    }
    /* Opens a memory stream over the bytes (kept alive by the fixture). */
    ALLEGRO_FILE *open(const std::vector<uint8_t> &bytes)
    {
        // al_open_memfile reads this buffer in place without copying it, so the bytes must outlive
        // the stream and must not be replaced while an earlier stream is open.
        data = bytes;
        stream = al_open_memfile(data.data(), static_cast<int64_t>(data.size()), "rb");
        return stream;
    }
    std::vector<uint8_t> data;
    ALLEGRO_FILE *stream = nullptr;
};

// Writes the true size; a test that needs a false length writes it with kaf_test_put32 instead.
void put_embedded(std::vector<uint8_t> &out, const std::vector<uint8_t> &png)
{
    kaf_test_put32(out, static_cast<int32_t>(png.size()));
    kaf_test_put_bytes(out, png);
}

} // namespace

TEST_F(Embedded, NoLengthMeansNoBitmapAndOnlyFourBytes)
{
    // INT32_MIN is included because it cannot be negated within an int32_t.
    for (int32_t length : {0, -1, -5, INT32_MIN}) {
        std::vector<uint8_t> bytes;
        kaf_test_put32(bytes, length);
        // Four more bytes to read by mistake: a loader that went on would leave the position at 8,
        // not 4.
        kaf_test_put32(bytes, 0x11223344);
        ALLEGRO_FILE *file = open(bytes);
        EXPECT_EQ(kaf_load_bitmap_f(file), nullptr) << length;
        EXPECT_EQ(al_ftell(file), 4) << length;
        al_fclose(file);
        // Otherwise TearDown would close the same file again.
        stream = nullptr;
    }
}

TEST_F(Embedded, TwoInARowReadBackInOrder)
{
    std::vector<uint8_t> first = kaf_test_png_bytes(3, 2, red);
    std::vector<uint8_t> second = kaf_test_png_bytes(5, 4, blue);
    ASSERT_FALSE(first.empty());
    std::vector<uint8_t> bytes;
    put_embedded(bytes, first);
    put_embedded(bytes, second);
    ALLEGRO_FILE *file = open(bytes);

    ALLEGRO_BITMAP *a = kaf_load_bitmap_f(file);
    ASSERT_NE(a, nullptr);
    // The first load must stop exactly here, or the second would take picture bytes for its
    // length.
    EXPECT_EQ(al_ftell(file), static_cast<int64_t>(4 + first.size()));
    ALLEGRO_BITMAP *b = kaf_load_bitmap_f(file);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(al_ftell(file), static_cast<int64_t>(bytes.size()));

    EXPECT_EQ(al_get_bitmap_width(a), 3);
    EXPECT_EQ(al_get_bitmap_height(a), 2);
    // Pixel (2, 1) is the last of a 3 by 2 picture, so the decoding got to the end.
    EXPECT_EQ(kaf_test_pixel(a, 2, 1), (KAF_TEST_RGBA{255, 0, 0, 255}));
    EXPECT_EQ(al_get_bitmap_width(b), 5);
    EXPECT_EQ(kaf_test_pixel(b, 4, 3), (KAF_TEST_RGBA{0, 0, 255, 255}));
    /* The new-bitmap flags in force decide where the bitmap lives. */
    EXPECT_TRUE(al_get_bitmap_flags(a) & ALLEGRO_MEMORY_BITMAP);
    al_destroy_bitmap(a);
    al_destroy_bitmap(b);
}

TEST_F(Embedded, UndecodableDataIsSkippedWhole)
{
    std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g', '!'};
    std::vector<uint8_t> png = kaf_test_png_bytes(2, 2, red);
    // Half a PNG still has its signature, so decoding fails later than it does on the junk.
    std::vector<uint8_t> truncated(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
    std::vector<uint8_t> bytes;
    put_embedded(bytes, junk);
    put_embedded(bytes, truncated);
    put_embedded(bytes, png);
    ALLEGRO_FILE *file = open(bytes);
    EXPECT_EQ(kaf_load_bitmap_f(file), nullptr);
    EXPECT_EQ(al_ftell(file), static_cast<int64_t>(4 + junk.size()));
    EXPECT_EQ(kaf_load_bitmap_f(file), nullptr);
    // The 8 is two length fields of four bytes each.
    EXPECT_EQ(al_ftell(file), static_cast<int64_t>(8 + junk.size() + truncated.size()));
    ALLEGRO_BITMAP *bitmap = kaf_load_bitmap_f(file);
    EXPECT_NE(bitmap, nullptr);
    al_destroy_bitmap(bitmap);
}

TEST_F(Embedded, LengthPastTheEndReadsNothingBeyondIt)
{
    std::vector<uint8_t> png = kaf_test_png_bytes(2, 2, red);
    // The picture itself is complete both times, so only the length can make the load fail.
    for (int32_t length : {static_cast<int32_t>(png.size() + 1), INT32_MAX}) {
        std::vector<uint8_t> bytes;
        kaf_test_put32(bytes, length);
        kaf_test_put_bytes(bytes, png);
        ALLEGRO_FILE *file = open(bytes);
        EXPECT_EQ(kaf_load_bitmap_f(file), nullptr) << length;
        EXPECT_LE(al_ftell(file), static_cast<int64_t>(bytes.size())) << length;
        al_fclose(file);
        stream = nullptr;
    }
    /* A short length field is no length. */
    ALLEGRO_FILE *file = open({0x10, 0x00});
    EXPECT_EQ(kaf_load_bitmap_f(file), nullptr);
}

TEST_F(Embedded, StreamOfUnknownSizeEndsAtItsEnd)
{
    /* A pipe cannot tell its size: a huge length must end with the data,
     * not with a 2 GiB allocation. */
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::vector<uint8_t> bytes;
    kaf_test_put32(bytes, INT32_MAX);
    kaf_test_put_bytes(bytes, kaf_test_png_bytes(2, 2, red));
    // A write to a full pipe blocks until somebody reads, so the writing has a thread of its own.
    std::thread writer([&] {
        size_t done = 0;
        while (done < bytes.size()) {
            // A pipe may take fewer bytes than offered; the loop sends the rest.
            ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        // The reader sees the end of the data only once the write end is closed; without this the
        // load would wait forever.
        close(fds[1]);
    });
    ALLEGRO_FILE *file = al_fopen_fd(fds[0], "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(kaf_load_bitmap_f(file), nullptr);
    EXPECT_TRUE(al_feof(file));
    writer.join();
    al_fclose(file);

    /* The same with an honest length reads the picture. */
    ASSERT_EQ(pipe(fds), 0);
    bytes.clear();
    put_embedded(bytes, kaf_test_png_bytes(2, 2, red));
    std::thread honest([&] {
        // A short write would show as a failed load below.
        ssize_t n = write(fds[1], bytes.data(), bytes.size());
        (void)n;
        close(fds[1]);
    });
    file = al_fopen_fd(fds[0], "rb");
    ALLEGRO_BITMAP *bitmap = kaf_load_bitmap_f(file);
    EXPECT_NE(bitmap, nullptr);
    honest.join();
    al_destroy_bitmap(bitmap);
    al_fclose(file);
}
