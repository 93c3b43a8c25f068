/*
 * test_util.cpp -- the random generator, distance, the float encoding of
 * the data files, byte text to UTF-8 and the native menu hooks.
 */
#include "support/kaf_test.h"

#include <allegro5/allegro_memfile.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

/* ---- random numbers ---- */

TEST(Random, SeedZeroGivesTheKnownFirstDraw)
{
    KAF_RNG_STATE state;
    kaf_srand(&state, 0);
    // The third step's 54006 over 65536 is 0.8240662, and the expected draw is larger by about
    // 0.0000018. The tolerance of 1e-8 therefore also pins the finer part of the draw, below the
    // step of 1/65536 that 16 bits alone would give.
    EXPECT_NEAR(kaf_drand(&state), 0.82406796, 1e-8);
    /* The seed is the one of the third step, whose output was 54006. */
    EXPECT_EQ(state.seed >> 16, 54006u);
}

TEST(Random, DrawsLieInTheUnitIntervalAndRepeatForTheSameSeed)
{
    // The seeds include zero, the largest positive signed value and the largest unsigned one,
    // where sign or overflow mistakes in the arithmetic would show.
    for (uint32_t seed : {0u, 1u, 12345u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(seed);
        KAF_RNG_STATE a, b;
        kaf_srand(&a, seed);
        // The two states are drawn from in turn, so they agree only if a draw depends on nothing
        // but the state passed in. A hidden shared state would make them drift apart.
        kaf_srand(&b, seed);
        double sum = 0;
        for (int i = 0; i < 1000; i++) {
            double x = kaf_drand(&a);
            ASSERT_GE(x, 0.0);
            ASSERT_LT(x, 1.0);
            ASSERT_EQ(x, kaf_drand(&b));
            sum += x;
        }
        // The mean of 1000 uniform draws has a standard error of about 0.009, so 0.05 leaves more
        // than five of them. The seeds are fixed, so the outcome does not vary from run to run.
        EXPECT_NEAR(sum / 1000, 0.5, 0.05);
    }
}

TEST(Distance, IsEuclidean)
{
    struct Case {
        float x1, y1, x2, y2, d;
    };
    // The second case has differences of -3 and -4, whose signs must vanish in the squares; the
    // third measures a point against itself.
    const Case cases[] = {
        {0, 0, 3, 4, 5},
        {1, 1, -2, -3, 5},
        {7, -2, 7, -2, 0},
        {0, 0, -10, 0, 10},
    };
    for (const Case &c : cases)
        EXPECT_FLOAT_EQ(kaf_distance(c.x1, c.y1, c.x2, c.y2), c.d);
}

/* ---- floats in files ---- */

/* The bytes kaf_fwrite_float produces for value. */
std::vector<uint8_t> encode(float value)
{
    // The filler is neither zero nor a character of a number, so a byte that was skipped but
    // counted shows up in the comparison. The longest text used here takes 48 bytes with its
    // length byte, well within 512.
    std::vector<uint8_t> buffer(512, 0xEE);
    ALLEGRO_FILE *f = al_open_memfile(buffer.data(), static_cast<int64_t>(buffer.size()), "w");
    EXPECT_NE(f, nullptr);
    EXPECT_TRUE(kaf_fwrite_float(f, value));
    // The position equals the number of bytes written, because writing began at 0. It has to be
    // read before the file is closed.
    int64_t written = al_ftell(f);
    al_fclose(f);
    buffer.resize(static_cast<size_t>(written));
    return buffer;
}

// The length is a separate argument so that a test can make it disagree with the text: bytes_of(8,
// "1.50") is a length byte of 8 followed by just four characters.
std::vector<uint8_t> bytes_of(int length, const std::string &text)
{
    std::vector<uint8_t> out(1 + text.size());
    out[0] = static_cast<uint8_t>(length);
    for (size_t i = 0; i < text.size(); i++)
        out[1 + i] = static_cast<uint8_t>(text[i]);
    return out;
}

TEST(FloatText, WritesTheLengthByteAndSixDecimals)
{
    struct Case {
        float value;
        const char *text;
    };
    // 0.1f is really 0.10000000149, which six decimals round to 0.100000. 1e10f and -FLT_MAX are
    // whole numbers that a float holds exactly, so their digits are written out in full, without
    // an exponent.
    const Case cases[] = {
        {1.5f, "1.500000"},
        {-0.25f, "-0.250000"},
        {0.0f, "0.000000"},
        {640.0f, "640.000000"},
        {0.1f, "0.100000"},
        {1e10f, "10000000000.000000"},
        {-FLT_MAX, "-340282346638528859811704183484516925440.000000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        std::string text(c.text);
        // The length byte counts the text alone, not itself: 8 for "1.500000" and 47 for -FLT_MAX.
        EXPECT_EQ(encode(c.value), bytes_of(static_cast<int>(text.size()), text));
    }
}

TEST(FloatText, ReadsBackWhatWasWritten)
{
    // Six decimals hold these values exactly, so comparing with plain equality is fair. A value
    // such as 1e-7 would be written as 0.000000 and come back as zero.
    for (float value : {1.5f, -0.25f, 0.0f, 640.0f, 12345.5f, -FLT_MAX, FLT_MAX}) {
        SCOPED_TRACE(value);
        std::vector<uint8_t> bytes = encode(value);
        // The memfile works directly on the vector's memory, so the vector must outlive it and
        // keep its size until the file is closed.
        ALLEGRO_FILE *f = al_open_memfile(bytes.data(), static_cast<int64_t>(bytes.size()), "r");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(kaf_fread_float(f), value);
        al_fclose(f);
    }
}

TEST(FloatText, StaysWithinItsLengthAndGivesZeroForUnreadableText)
{
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        float value;
        int next; /* the byte after the float, or EOF */
    };
    // A text shorter than its length byte promises gives zero, even where the part that is there
    // ("1.50") would parse. Garbage after a number is dropped, while text with no number or one
    // too large for a float gives zero.
    const std::vector<Case> cases = {
        {"empty file", {}, 0.0f, EOF},
        {"length only", bytes_of(8, ""), 0.0f, EOF},
        {"text cut short", bytes_of(8, "1.50"), 0.0f, EOF},
        {"empty text", bytes_of(0, "7"), 0.0f, '7'},
        {"followed by more", bytes_of(3, "2.5" "9.75"), 2.5f, '9'},
        {"trailing garbage", bytes_of(5, "2.5xy"), 2.5f, EOF},
        {"no number", bytes_of(3, "abc"), 0.0f, EOF},
        {"out of range", bytes_of(5, "1e999"), 0.0f, EOF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        /* A real file: memfiles cannot be empty. */
        ASSERT_TRUE(kaf_test_write_file("float.bin", c.bytes));
        ALLEGRO_FILE *f = al_fopen("float.bin", "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(kaf_fread_float(f), c.value);
        // The next byte shows where reading stopped. With a length of 3 and "2.59.75" the reader
        // must take "2.5" and leave the '9'; running on would parse 2.59 and spoil the following
        // field.
        EXPECT_EQ(al_fgetc(f), c.next);
        al_fclose(f);
    }
}

TEST(FloatText, TwoFloatsInARowRoundTrip)
{
    // The two floats take 9 and 10 bytes. The second is found only if reading the first consumes
    // exactly its 9 bytes, since nothing else marks where it begins.
    std::vector<uint8_t> buffer(64, 0);
    ALLEGRO_FILE *f = al_open_memfile(buffer.data(), 64, "w");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(kaf_fwrite_float(f, 3.25f));
    ASSERT_TRUE(kaf_fwrite_float(f, -8.0f));
    al_fclose(f);
    f = al_open_memfile(buffer.data(), 64, "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(kaf_fread_float(f), 3.25f);
    EXPECT_EQ(kaf_fread_float(f), -8.0f);
    al_fclose(f);
}

TEST(FloatText, WriteReportsAFullFile)
{
    // 1.5 needs nine bytes, so four leave room for the length byte and the start of the text. The
    // shortfall must be reported although part of the data fitted.
    std::vector<uint8_t> buffer(4, 0);
    ALLEGRO_FILE *f = al_open_memfile(buffer.data(), 4, "w");
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(kaf_fwrite_float(f, 1.5f));
    al_fclose(f);
}

TEST(FloatText, IgnoresTheUserLocalesDecimalComma)
{
    if (!kaf_test_use_decimal_comma_locale())
        GTEST_SKIP() << "no locale with a decimal comma (the locales package has the sources)";
    char check[16];
    // This confirms that the C library now prints a comma; otherwise the checks below would pass
    // without testing anything.
    snprintf(check, sizeof check, "%.1f", 1.5);
    ASSERT_STREQ(check, "1,5");
    EXPECT_EQ(encode(1.5f), bytes_of(8, "1.500000"));
    std::vector<uint8_t> bytes = bytes_of(8, "1.500000");
    ALLEGRO_FILE *f = al_open_memfile(bytes.data(), static_cast<int64_t>(bytes.size()), "r");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(kaf_fread_float(f), 1.5f);
    al_fclose(f);
    // The numeric locale belongs to the whole process, so it is set back for whatever runs next.
    setlocale(LC_NUMERIC, "C");
}

/* ---- byte text to UTF-8 ---- */

TEST(WindowsText, EachByteBecomesItsCodePointCutToTheBuffer)
{
    struct Case {
        const char *name;
        std::string text;
        size_t size;
        std::string expected;
    };
    // Bytes from 0x80 up become two, as 0xE9 becomes C3 A9, and 0x80 becomes U+0080 rather than
    // the euro sign of Windows-1252. The size includes the terminator, so "abc" in 3 bytes keeps
    // "ab". The cut counts bytes, not characters: "A\xE9" in 3 ends with a lone lead byte.
    const std::vector<Case> cases = {
        {"plain", "abc", 16, "abc"},
        {"e acute", "\xE9", 16, "\xC3\xA9"},
        {"edges of the two-byte range", "\x7F\x80\xFF", 16, "\x7F\xC2\x80\xC3\xBF"},
        {"cut exactly", "abc", 3, "ab"},
        {"cut inside a character", "A\xE9", 3, "A\xC3"},
        {"only a terminator fits", "\xE9", 1, ""},
        {"empty text", "", 8, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char out[32];
        memset(out, 'x', sizeof(out));
        EXPECT_EQ(kaf_windows_text_to_utf8(c.text.c_str(), out, c.size), out);
        EXPECT_EQ(std::string(out), c.expected);
        /* Nothing is written past the size given. */
        for (size_t i = c.size; i < sizeof(out); i++)
            ASSERT_EQ(out[i], 'x') << "byte " << i;
    }
}

TEST(WindowsText, ZeroSizeLeavesTheBufferAlone)
{
    // A size of zero leaves no room even for a terminator. The buffer stays unterminated, so a
    // single byte is compared instead of a string.
    char out[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(kaf_windows_text_to_utf8("abc", out, 0), out);
    EXPECT_EQ(out[0], 'x');
}

/* ---- native menu hooks ---- */

struct MenuCalls {
    // The calls are kept in order, so a test can check which items were updated, in what sequence
    // and with which menu.
    std::vector<std::pair<ALLEGRO_MENU *, int>> updates;
};

int menu_click_double(int item, void *data)
{
    // Doubling the number gives a result that is never zero for a registered item and shows which
    // number the handler received.
    return item * 2;
}

void menu_update_record(ALLEGRO_MENU *menu, int item, void *data)
{
    static_cast<MenuCalls *>(data)->updates.emplace_back(menu, item);
}

TEST(MenuHooks, StartEmptyAndIgnoreClicks)
{
    // The tests of this group count item numbers from 1 and do not undo their registrations, so
    // each needs hooks in their starting state.
    EXPECT_TRUE(kaf_menus_allowed);
    EXPECT_FALSE(kaf_refresh_menus_needed);
    EXPECT_EQ(kaf_next_menu_item, 1);
    for (int item : {-1, 0, 1, 5})
        EXPECT_EQ(kaf_process_menu_click(item, nullptr), 0);
}

TEST(MenuHooks, ClicksReachRegisteredItemsWhileAllowed)
{
    ALLEGRO_MENU *menu = reinterpret_cast<ALLEGRO_MENU *>(0x1000); /* never touched */
    EXPECT_EQ(kaf_register_menu_item(menu, menu_click_double, nullptr), 1);
    // An item without a click handler still takes a number, so the next one is 3, and clicking it
    // gives 0.
    EXPECT_EQ(kaf_register_menu_item(menu, nullptr, nullptr), 2);
    EXPECT_EQ(kaf_register_menu_item(menu, menu_click_double, nullptr), 3);

    struct Case {
        int item;
        int result;
    };
    // Besides registered numbers, the cases try 4, the next one to be given out, then zero, a
    // negative number and one far too large. These must be answered with 0 and not used as an
    // index.
    const Case cases[] = {{1, 2}, {2, 0}, {3, 6}, {4, 0}, {0, 0}, {-3, 0}, {100000, 0}};
    for (const Case &c : cases)
        EXPECT_EQ(kaf_process_menu_click(c.item, nullptr), c.result) << "item " << c.item;

    // Item 1 gave 2 a moment ago, so the 0 now comes from the flag alone; the registration itself
    // is untouched.
    kaf_menus_allowed = false;
    EXPECT_EQ(kaf_process_menu_click(1, nullptr), 0);
}

TEST(MenuHooks, UpdatesRunOnlyWhenARefreshIsNeeded)
{
    ALLEGRO_MENU *menu_a = reinterpret_cast<ALLEGRO_MENU *>(0x1000);
    ALLEGRO_MENU *menu_b = reinterpret_cast<ALLEGRO_MENU *>(0x2000);
    kaf_register_menu_item(menu_a, nullptr, menu_update_record);
    kaf_register_menu_item(menu_b, nullptr, nullptr);
    kaf_register_menu_item(menu_b, nullptr, menu_update_record);

    MenuCalls calls;
    kaf_update_menus(&calls);
    // Registering items does not request a refresh by itself, so this first pass calls nothing.
    EXPECT_TRUE(calls.updates.empty());

    kaf_refresh_menus_needed = true;
    kaf_update_menus(&calls);
    // Item 2 has no update function and is passed over, but it keeps its number, so the last item
    // is still reported as 3.
    const std::vector<std::pair<ALLEGRO_MENU *, int>> expected = {{menu_a, 1}, {menu_b, 3}};
    EXPECT_EQ(calls.updates, expected);
    EXPECT_FALSE(kaf_refresh_menus_needed);
}

TEST(MenuHooks, RegistrationStopsWhenTheNumbersRunOut)
{
    // Numbers start at 1 because 0 means failure, so a table of KAF_MENU_ITEMS places has room for
    // one item fewer.
    for (int i = 1; i < KAF_MENU_ITEMS; i++)
        ASSERT_EQ(kaf_register_menu_item(nullptr, menu_click_double, nullptr), i);
    EXPECT_EQ(kaf_register_menu_item(nullptr, menu_click_double, nullptr), 0);
    // The highest number still reaches its handler, so the refused registration has not
    // overwritten the last place.
    EXPECT_EQ(kaf_process_menu_click(KAF_MENU_ITEMS - 1, nullptr), 2 * (KAF_MENU_ITEMS - 1));
}

}  // namespace
