/*
 * test_cinema.cpp -- the cut-scenes: the ".cin" reader against hostile and
 * truncated files (refused whole, nothing left in the resource manager),
 * the order texts are drawn in, the game's own two files, the frame timing
 * and keys of playback, and the line breaking measured with the game's own
 * font.
 */
#include "game/nargol.h"
#include "support/kaf_test.h"
#include "support/screens_fixtures.h"

#include <gtest/gtest.h>

#include <allegro5/allegro_memfile.h>
#include <allegro5/allegro_ttf.h>

#include <string>
#include <vector>

namespace {

// Fixture of the cut-scene tests. Most tests build a file as a byte vector, hand it to the reader
// through read_bytes, look at the CINEMA it returns or step it with cinema_logic, then free it
// with destroy_cinema. Playback also depends on globals such as cinema_press_held and kaf_key, so
// those tests set them before the first tick. kaf_resources serves as the leak counter.
class Cinema : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed ASSERT here makes googletest skip the test body, so no test runs on an engine
        // that did not start or without the game's data.
        ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY));
        ASSERT_TRUE(screens_link_data());
    }
};

// Returns null both when the file cannot be opened and when the reader refuses it. The name goes
// along as the reader's second argument.
CINEMA *cinema_load_f_file(const char *name)
{
    ALLEGRO_FILE *file = al_fopen(name, "rb");
    if (!file)
        return nullptr;
    CINEMA *cin = cinema_load_f(file, name);
    // The reader leaves the file open, so it is closed here whether or not a cut-scene came back.
    al_fclose(file);
    return cin;
}

/* The reader on bytes in memory, as a file named "fixture.cin". */
CINEMA *read_bytes(std::vector<uint8_t> bytes)
{
    if (bytes.empty()) /* a memory file cannot be empty: use a real one */
        return kaf_test_write_file("empty.cin", bytes) ? cinema_load_f_file("empty.cin") : nullptr;
    // Allegro reads straight from the vector's memory and takes no copy. The bytes parameter must
    // therefore outlive al_fclose, which it does because it is passed by value and lives until the
    // return.
    ALLEGRO_FILE *file = al_open_memfile(bytes.data(), static_cast<int64_t>(bytes.size()), "rb");
    if (!file)
        return nullptr;
    CINEMA *cin = cinema_load_f(file, "fixture.cin");
    al_fclose(file);
    return cin;
}

// Leaves text_length at 0. Tests that want a false length in the file set the field afterwards,
// for example to -1 or 200.
CIN_TEST_ENTITY text(const std::string &t) { return {CINEMA_ENTITY_TEXT, 0, 0, 0, 0, t}; }
// The index picks a slot in the cut-scene's animation table. The reader does not demand that the
// slot is filled: the order test loads picture(0) from a file without animations.
CIN_TEST_ENTITY picture(int index) { return {CINEMA_ENTITY_ANIMATION, index, 10, 20, 0, ""}; }

// Writes the header and the two 16-bit counts and nothing after them. With counts of zero or below
// that is already a complete file; with larger ones the caller appends the frames.
std::vector<uint8_t> counts_file(int animations, int frames)
{
    std::vector<uint8_t> out;
    cin_test_put_header(out);
    kaf_test_put16(out, static_cast<int16_t>(animations));
    kaf_test_put16(out, static_cast<int16_t>(frames));
    return out;
}

// Builds a file with no animations and one frame, which holds the same entity the given number of
// times. The count is written as passed, so 33 gives a frame that is well formed except for being
// over the limit.
std::vector<uint8_t> one_frame(int entities, const CIN_TEST_ENTITY &entity)
{
    std::vector<uint8_t> out = counts_file(0, 1);
    kaf_test_put16(out, static_cast<int16_t>(entities));
    for (int i = 0; i < entities; i++)
        cin_test_put_entity(out, entity);
    // Each frame ends with one more 16-bit word. Without it the file would count as cut short, and
    // the cases at the limit, 32 entities and 255 bytes of text, would be refused for the wrong
    // reason.
    kaf_test_put16(out, 0);
    return out;
}

// Runs the reader over a table of files that each differ from a good one in one respect. Limits
// are tested in pairs, the last accepted value beside the first refused one: 64 and 65 frames, 32
// and 33 entities, 255 and 256 bytes of text.
TEST_F(Cinema, HostileFilesAreRefusedWhole)
{
    std::vector<uint8_t> good = cin_test_file({}, {{text("Ann: hello")}});
    std::vector<uint8_t> wrong_magic = good;
    wrong_magic[4] = 'B';
    std::vector<uint8_t> any_header = good;
    // Bytes 5 to 15 become 0xa5 to 0xaf, so a reader that compared any of them with a fixed value
    // would refuse this file.
    for (int i = 5; i < 16; i++)
        any_header[i] = static_cast<uint8_t>(0xa0 + i);
    CIN_TEST_ENTITY long_text = text(std::string(256, 'x'));
    CIN_TEST_ENTITY longest_text = text(std::string(255, 'x'));
    CIN_TEST_ENTITY negative_length = text("");
    negative_length.text_length = -1;
    CIN_TEST_ENTITY overlong_claim = text("abc");
    // A claim of 200 is below the limit of 255, so the length check alone lets it pass. The
    // refusal has to come from running out of bytes after "abc" and the closing word.
    overlong_claim.text_length = 200; /* more than the file holds */
    // One frame whose entity count is -3, followed by its closing word. The negative count must be
    // taken as no entities, which leaves the reader in the right place to read that word.
    std::vector<uint8_t> negative_entities = counts_file(0, 1);
    kaf_test_put16(negative_entities, -3);
    kaf_test_put16(negative_entities, 0);

    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        bool accepted;
        // Compared only when the file is accepted; in refused rows the 0 is filler.
        int frames;
    } cases[] = {
        {"the game's kind of file", good, true, 1},
        {"fifth magic byte not A", wrong_magic, false, 0},
        {"header rest is not examined", any_header, true, 1},
        {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 10), false, 0},
        {"257 animations", counts_file(257, 0), false, 0},
        {"65 frames", counts_file(0, 65), false, 0},
        {"64 frames of nothing", [] {
             // An empty frame is two 16-bit zeros, the entity count and the closing word, so the
             // 64 frames take 256 bytes.
             std::vector<uint8_t> out = counts_file(0, 64);
             for (int i = 0; i < 64; i++) {
                 kaf_test_put16(out, 0);
                 kaf_test_put16(out, 0);
             }
             return out;
         }(), true, 64},
        {"33 entities in a frame", one_frame(33, text("a")), false, 0},
        {"32 entities in a frame", one_frame(32, text("a")), true, 1},
        {"text of 256 bytes", one_frame(1, long_text), false, 0},
        {"text of 255 bytes", one_frame(1, longest_text), true, 1},
        {"negative text length", one_frame(1, negative_length), false, 0},
        {"text longer than the file", one_frame(1, overlong_claim), false, 0},
        {"negative counts mean none", counts_file(-1, -1), true, 0},
        {"negative entity count", negative_entities, true, 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        CINEMA *cin = read_bytes(c.bytes);
        // EXPECT rather than ASSERT, so that a wrong answer still reaches destroy_cinema below and
        // the remaining cases run.
        EXPECT_EQ(cin != nullptr, c.accepted);
        if (cin) {
            EXPECT_EQ(cin->frames, c.frames);
            EXPECT_EQ(cin->position, 0);
            EXPECT_EQ(cin->tick, 0);
        }
        // Runs for refused files too, so destroy_cinema has to accept null.
        destroy_cinema(cin);
        // The counter is global and not reset between cases, so a record left by one case makes
        // the later ones fail as well. The first failure is the one to look at.
        EXPECT_EQ(kaf_resources, 0);
    }
}

// Cuts a valid file at each length from 0 to one byte short of the whole, so the reader meets the
// end of the file inside every field it reads. The file has an animation, two frames and both
// kinds of entity to cover those paths.
TEST_F(Cinema, EveryTruncationIsRefusedAndLeavesNoRecord)
{
    std::vector<uint8_t> file = cin_test_file(
        {cin_test_animation()}, {{text("Ann: one"), picture(0)}, {picture(0)}});
    for (size_t n = 0; n < file.size(); n++) {
        // The first round passes no bytes at all, which read_bytes turns into a real empty file.
        CINEMA *cin = read_bytes(std::vector<uint8_t>(file.begin(), file.begin() + n));
        // ASSERT ends the test at the first bad length; otherwise one mistake could be reported
        // for every cut after it.
        ASSERT_EQ(cin, nullptr) << "cut after " << n << " of " << file.size() << " bytes";
        ASSERT_EQ(kaf_resources, 0) << "cut after " << n << " bytes";
    }
    // The whole file must load, which shows that the refusals above came from the cuts and not
    // from a fault in the fixture.
    CINEMA *cin = read_bytes(file);
    ASSERT_NE(cin, nullptr);
    EXPECT_EQ(cin->animations, 1);
    EXPECT_NE(cin->animation[0], nullptr);
    EXPECT_EQ(cin->frames, 2);
    EXPECT_EQ(cin->frame[0].spare, 7);
    EXPECT_EQ(kaf_resources, 1); /* the picture, kept for reloading */
    destroy_cinema(cin);
    EXPECT_EQ(kaf_resources, 0);
}

// The reader moves texts behind all other entities while both groups keep their file order.
// Picture, "A", type 7, "B" becomes picture, type 7, "A", "B".
TEST_F(Cinema, TextsComeAfterEverythingElseInFileOrder)
{
    // Type 7 is neither text nor animation. The reader must keep such an entity and place it among
    // the non-texts.
    CIN_TEST_ENTITY other = {7, 0, 0, 0, 0, ""};
    struct Case {
        std::vector<CIN_TEST_ENTITY> frame;
        std::vector<std::string> order; /* texts by their text, others as "P" or "7" */
    } cases[] = {
        {{text("A"), picture(0)}, {"P", "A"}},
        {{text("A"), text("B"), picture(0)}, {"P", "A", "B"}},
        {{picture(0), text("A"), other, text("B")}, {"P", "7", "A", "B"}},
        {{text("A"), text("B")}, {"A", "B"}},
    };
    for (auto &c : cases) {
        CINEMA *cin = read_bytes(cin_test_file({}, {c.frame}));
        ASSERT_NE(cin, nullptr);
        std::vector<std::string> order;
        for (int e = 0; e < cin->frame[0].entities; e++) {
            const CINEMA_ENTITY &entity = cin->frame[0].entity[e];
            order.push_back(entity.type == CINEMA_ENTITY_TEXT        ? std::string(entity.text)
                            : entity.type == CINEMA_ENTITY_ANIMATION ? "P"
                                                                     : std::to_string(entity.type));
        }
        EXPECT_EQ(order, c.order);
        destroy_cinema(cin);
    }
}

TEST_F(Cinema, TheGamesOwnFilesLoad)
{
    for (const char *name : {"data/cinema/intro.cin", "data/cinema/ending.cin"}) {
        SCOPED_TRACE(name);
        // The count is compared with its value before the load, so the check is on what this one
        // file adds and gives back.
        int before = kaf_resources;
        CINEMA *cin = load_cinema(name);
        ASSERT_NE(cin, nullptr);
        EXPECT_NE(cin->font, nullptr);
        EXPECT_NE(cin->background, nullptr);
        EXPECT_GT(cin->frames, 0);
        for (int f = 0; f < cin->frames; f++) {
            const CINEMA_FRAME &frame = cin->frame[f];
            // Has to be an ASSERT, because the next line indexes entities - 1.
            ASSERT_GT(frame.entities, 0);
            // Since loading moves texts to the end, a text in last place means that the frame has
            // at least one.
            EXPECT_EQ(frame.entity[frame.entities - 1].type, CINEMA_ENTITY_TEXT);
            for (int e = 0; e < frame.entities; e++) {
                if (frame.entity[e].type == CINEMA_ENTITY_ANIMATION) {
                    EXPECT_NE(cin->animation[frame.entity[e].index], nullptr);
                }
            }
        }
        destroy_cinema(cin);
        EXPECT_EQ(kaf_resources, before);
    }
    EXPECT_EQ(load_cinema("data/cinema/missing.cin"), nullptr);
    /* A refused file leaves no record, whatever it had loaded. */
    std::vector<uint8_t> cut = cin_test_file({cin_test_animation()}, {{picture(0)}});
    // Losing just the last byte lets the reader get as far as possible before it refuses, so there
    // is something loaded to give back.
    cut.pop_back();
    ASSERT_TRUE(kaf_test_write_file("cut.cin", cut));
    EXPECT_EQ(load_cinema("cut.cin"), nullptr);
    EXPECT_EQ(kaf_resources, 0);
}

/* ---- playback ---- */

CINEMA *frames_only(int frames)
{
    std::vector<std::vector<CIN_TEST_ENTITY>> list(static_cast<size_t>(frames),
                                                   std::vector<CIN_TEST_ENTITY>{text("Ann: hi")});
    return read_bytes(cin_test_file({}, list));
}

/* Ticks until the cut-scene is over, with `before` run ahead of each tick
 * (tick number from 0); gives up after `limit` ticks. */
template <typename F> int ticks_to_end(CINEMA *cin, F before, int limit = 5000)
{
    int t = 0;
    // A cut-scene is over when position equals frames, one past the last frame. The limit keeps a
    // cut-scene that never ends from hanging the test.
    while (cin->position < cin->frames && t < limit) {
        before(t);
        cinema_logic(cin);
        t++;
    }
    return t;
}

TEST_F(Cinema, FramesMoveOnByThemselvesAfterTenSeconds)
{
    CINEMA *cin = frames_only(3);
    ASSERT_NE(cin, nullptr);
    cinema_press_held = true;
    // After 600 calls the first frame still stands with tick at 600. The 601st call moves on and
    // sets tick back to 0.
    for (int t = 0; t < 600; t++)
        cinema_logic(cin);
    EXPECT_EQ(cin->position, 0);
    EXPECT_EQ(cin->tick, 600);
    cinema_logic(cin);
    EXPECT_EQ(cin->position, 1);
    EXPECT_EQ(cin->tick, 0);
    destroy_cinema(cin);

    cin = frames_only(3);
    // Each frame takes 601 ticks, so three take 1803, well under the limit of 5000.
    EXPECT_EQ(ticks_to_end(cin, [](int) {}), 1803);
    destroy_cinema(cin);
}

// With cinema_press_held set, Enter or Space on tick 0 counts as the press that opened the
// cut-scene and does nothing. On tick 5 the ticks without a key have ended that press, so position
// becomes 1. Escape does not wait for a release: it sets position to 3, the end, even on tick 0.
TEST_F(Cinema, KeysAdvanceSkipAndTheOpeningPressIsIgnored)
{
    struct Case {
        const char *name;
        int key;        /* set down before tick `at` */
        int at;
        int position;   /* position after that tick */
    } cases[] = {
        {"Enter that chose the story, on the first tick", ALLEGRO_KEY_ENTER, 0, 0},
        {"Space held from the start", ALLEGRO_KEY_SPACE, 0, 0},
        {"Enter pressed later", ALLEGRO_KEY_ENTER, 5, 1},
        {"Space pressed later", ALLEGRO_KEY_SPACE, 5, 1},
        {"Escape on the first tick", ALLEGRO_KEY_ESCAPE, 0, 3},
        {"Escape later", ALLEGRO_KEY_ESCAPE, 5, 3},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        CINEMA *cin = frames_only(3);
        ASSERT_NE(cin, nullptr);
        kaf_clear_keys();
        // kaf_key is global, so a key left down by an earlier case or test would count as a press
        // here.
        for (bool &k : kaf_key)
            k = false;
        // Set again for each case, because playback changes it as keys go up and down.
        cinema_press_held = true;
        for (int t = 0; t <= c.at; t++) {
            if (t == c.at)
                kaf_key[c.key] = true;
            cinema_logic(cin);
        }
        EXPECT_EQ(cin->position, c.position);
        // cinema_logic itself sets the key to false, so the same press cannot act again on a later
        // tick or elsewhere.
        EXPECT_FALSE(kaf_key[c.key]) << "the key is taken";
        /* A key advances once per press. */
        for (int t = 0; t < 10; t++)
            cinema_logic(cin);
        EXPECT_EQ(cin->position, c.position);
        destroy_cinema(cin);
    }
}

// Joystick buttons and touches stay down for many ticks, so a step must come from the change to
// down and not from the state. Five frames leave room for two steps without reaching the end.
TEST_F(Cinema, AHeldButtonOrTouchStepsOncePerPress)
{
    KAF_FAKE_JOYSTICK pad = {};
    snprintf(pad.name, sizeof pad.name, "%s", "Pad");
    pad.buttons = 4;
    ASSERT_TRUE(kaf_device_present_joysticks(&pad, 1));
    // Presenting the pad does not fill the game's joystick table here, so its handle is entered by
    // hand.
    kaf_joystick[0] = kaf_device_fake_handle(0);
    struct Case {
        const char *name;
        void (*set)(bool down);
    } cases[] = {
        {"joystick button", [](bool down) {
             kaf_device_set_button(0, 0, down);
             // The button change comes as an event and reaches the game's state only when events
             // are processed; the touch case writes its state directly.
             kaf_process_events(false);
         }},
        {"touch", [](bool down) { kaf_touch[1].active = down; }},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        CINEMA *cin = frames_only(5);
        ASSERT_NE(cin, nullptr);
        cinema_press_held = true; /* as the callers start a cut-scene */
        auto run = [&](int ticks) {
            for (int t = 0; t < ticks; t++)
                cinema_logic(cin);
        };
        // Held for 30 ticks from the start the input gives no step. One tick released and one
        // pressed gives position 1, another 30 held change nothing, and the next release and press
        // gives 2.
        c.set(true); /* held from the moment it started */
        run(30);
        EXPECT_EQ(cin->position, 0);
        c.set(false);
        // The release must last through a call of cinema_logic. Without this tick the two presses
        // would look like one long one.
        run(1);
        c.set(true);
        run(1);
        EXPECT_EQ(cin->position, 1);
        run(30);
        EXPECT_EQ(cin->position, 1);
        c.set(false);
        run(1);
        c.set(true);
        run(1);
        EXPECT_EQ(cin->position, 2);
        // Button and touch states are global, so the input is let go before the next case.
        c.set(false);
        destroy_cinema(cin);
    }
}

/* ---- line breaking, measured with the game's font ---- */

class CinemaText : public Cinema {
protected:
    ALLEGRO_FONT *text_font = nullptr;
    void SetUp() override
    {
        // The base set-up has to come first: it starts the engine and links the data directory the
        // font is loaded from.
        Cinema::SetUp();
        text_font = al_load_ttf_font("data/fonts/isle_of_the_dead.ttf", 36, 0);
        ASSERT_NE(text_font, nullptr);
    }
    // Runs even when the font could not be loaded; al_destroy_font does nothing on null.
    void TearDown() override { al_destroy_font(text_font); }
    // Measures with the same font the line breaking gets, so limits and results are in the same
    // pixels.
    float width(const std::string &s) { return static_cast<float>(al_get_text_width(text_font, s.c_str())); }
    std::vector<std::string> lines(float w, float tab, const std::string &s)
    {
        // One static record serves all calls, so the lines are copied into strings before the next
        // call overwrites them.
        static TEXT_LINE_DATA data;
        cinema_create_text_line_data(&data, text_font, w, tab, s.c_str());
        EXPECT_EQ(data.tab, tab);
        std::vector<std::string> out;
        for (int i = 0; i < data.lines; i++)
            out.push_back(data.line[i]);
        return out;
    }
};

TEST_F(CinemaText, SpeakerLabelAndShortWords)
{
    /* The limit holds "Ann: a" but not "Ann: a b". */
    std::string s = "Ann: a b";
    // One pixel less than the whole text needs, so the last word must wrap. The space at the break
    // belongs to neither line.
    float w = width(s) - 1;
    ASSERT_LE(width("Ann: a"), w);
    float tab = width("Ann: ");
    EXPECT_EQ(lines(w, tab, s), (std::vector<std::string>{"Ann: a", "b"}));
}

// Checks rules that hold for any text instead of exact lines, so the cases do not depend on the
// widths of single letters: lines fit, characters stay whole and no text is lost.
TEST_F(CinemaText, BreakingCases)
{
    std::string word(40, 'W');
    struct Case {
        const char *name;
        float w, tab;
        std::string text;
    } cases[] = {
        {"a word wider than the line", 300, 60, "Ann: " + word + " end"},
        {"a word wider than the first line only", 300, 0, "Ann: WWWWWWWWWW go"},
        {"one letter wider than the line", 1, 0, "ab c"},
        {"line feeds end lines", 600, 20, "one\ntwo three\n\nfour"},
        {"many words", 200, 10,
         "the wanderer walked down into the pit where the demons kept the stolen spirits"},
        {"UTF-8 is never cut inside a character", 90, 0,
         "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> got = lines(c.w, c.tab, c.text);
        ASSERT_FALSE(got.empty());
        std::string joined;
        for (size_t i = 0; i < got.size(); i++) {
            // The first line has the full width and later ones lose the tab. With 300 and 60 the
            // limits are 300 and then 240.
            float limit = i == 0 ? c.w : c.w - c.tab;
            std::string shown = got[i];
            // A line ended by a line feed keeps it as its last character. It is removed before
            // measuring, but stays in joined, where it must be accounted for.
            if (!shown.empty() && shown.back() == '\n')
                shown.pop_back();
            /* Only a single character may stand wider than its line. */
            ALLEGRO_USTR_INFO info;
            // The length counts characters, not bytes, so a single two-byte letter also falls
            // under the exception.
            if (al_ustr_length(al_ref_cstr(&info, shown.c_str())) > 1) {
                EXPECT_LE(width(shown), limit) << "line " << i << " \"" << shown << "\"";
            }
            /* Lines are whole UTF-8 characters. */
            const ALLEGRO_USTR *u = al_ref_cstr(&info, shown.c_str());
            int pos = 0;
            // al_ustr_get_next returns a negative value for an invalid sequence, which is what a
            // character cut in two would leave. It also advances pos.
            while (pos < static_cast<int>(al_ustr_size(u)))
                ASSERT_GE(al_ustr_get_next(u, &pos), 0) << "line " << i;
            joined += got[i];
        }
        /* Nothing but the spaces the lines were broken at goes missing. */
        std::string expected, actual;
        // Spaces are taken out of both strings, because only those at the breaks vanish. Line
        // feeds stay in, so losing one fails the test.
        for (char ch : c.text)
            if (ch != ' ')
                expected += ch;
        for (char ch : joined)
            if (ch != ' ')
                actual += ch;
        EXPECT_EQ(actual, expected);
    }
}

TEST_F(CinemaText, WrappingStopsAtSixtyFourLines)
{
    std::string many;
    for (int i = 0; i < 100; i++)
        many += "word ";
    // One word fits with a pixel to spare and two do not, so each word needs its own line. The 100
    // words would take 100 lines.
    float w = width("word") + 1;
    std::vector<std::string> got = lines(w, 0, many);
    // ASSERT, because the next line reads entry 63.
    ASSERT_EQ(got.size(), 64u);
    // The last line is an ordinary one: the 36 words that found no room are dropped, not packed
    // into it.
    EXPECT_EQ(got[63], "word");
    EXPECT_TRUE(lines(w, 0, "").empty());
}

} // namespace
