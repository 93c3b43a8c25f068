/*
 * test_kanet.cpp -- the leaderboard client: the reply parser and its line
 * reader against tables of well-formed, odd and broken replies; argument
 * escaping; the body buffer's growth; and whole requests against a
 * loopback fixture server (query strings, row filling, score conversion,
 * what each status and reply form means, the extra header line, refused
 * connections, a server that never answers and giving it up, https
 * certificates).
 */
#include "kanet/kanet.h"
#include "support/http_fixture.h"

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <atomic>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <climits>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

/* A data reply as the service writes it: header, empty line, then each
 * entry's field lines (one leading character, name, ":", a space, value)
 * and an empty line. */
std::string data_reply(const std::vector<Fields> &entries, const std::string &header = "Top scores")
{
    // With one entry of name "bob" the text is "Top scores\r\n\r\n\tname: bob\r\n\r\n". An entry
    // without fields adds just its empty line, and an empty list leaves the header and its empty
    // line, which is a valid board without rows.
    std::string text = header + "\r\n\r\n";
    for (const Fields &entry : entries) {
        for (const auto &field : entry)
            text += "\t" + field.first + ": " + field.second + "\r\n";
        text += "\r\n";
    }
    return text;
}

// Names and scores follow from the index, so row 3 is "player 3" with 997. Tests can compute what
// they expect for any row. The extra field is present but empty, which differs from a missing one.
std::vector<Fields> ranked_rows(int count)
{
    std::vector<Fields> rows;
    for (int i = 0; i < count; i++)
        rows.push_back({{"name", "player " + std::to_string(i)},
                        {"score", std::to_string(1000 - i)},
                        {"extra", ""}});
    return rows;
}

/* ------------------------------------------------------------------------
 * The parser
 * ---------------------------------------------------------------------- */

struct Lookup {
    // May lie outside the entries on purpose: the cases also ask for -1 and for the index just
    // past the last entry, and expect null.
    int entry;
    const char *name;
    // An empty string and nullopt mean different things: the first is a field stored with no text,
    // the second a lookup that must give null.
    std::optional<std::string> value; /* nullopt: no such field */
};

struct ParseCase {
    const char *what;
    std::string text;
    // When false, the parser must give null and the members after this one are not looked at.
    bool parses;
    std::string header;
    // In these cases the count equals the "\r\n\r\n" groups, taken without overlap, less the one
    // that ends the header. "H\r\n\r\n-a: 1\r\n\r\n\r\n-b: 2\r\n\r\n" has three groups and so two
    // entries: the first holds a, the spare empty line closes the second, and b comes too late to
    // be stored.
    int entries;
    // The longest entry sets the number for all, and a line without a colon takes up a slot too.
    // Two good lines and two without a colon make 4 slots, two of them unfilled.
    int fields; /* every entry's slot count */
    std::vector<Lookup> lookups;
};

class KanetReplyTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(KanetReplyTest, GivesTheRecordOfTheReply)
{
    const ParseCase &c = GetParam();
    KANET_DATA *data = kanet_get_data_from_string(c.text.c_str());
    if (!c.parses) {
        EXPECT_EQ(data, nullptr);
        // Expected to receive null, which the function accepts. If the parser did return a record
        // against expectation, this releases it.
        kanet_destroy_data(data);
        return;
    }
    // Fatal, because everything below reads through the pointer. The entry count is asserted in
    // the same way before the loop relies on it.
    ASSERT_NE(data, nullptr);
    EXPECT_STREQ(data->header, c.header.c_str());
    ASSERT_EQ(data->entries, c.entries);
    for (int e = 0; e < data->entries; e++) {
        ASSERT_NE(data->entry[e], nullptr);
        EXPECT_EQ(data->entry[e]->fields, c.fields) << "entry " << e;
        for (int s = 0; s < data->entry[e]->fields; s++) {
            const KANET_DATA_FIELD *field = data->entry[e]->field[s];
            ASSERT_NE(field, nullptr);
            // A slot that got no field has neither name nor value. One without the other would
            // mean a half-filled slot, which a lookup by name could run into.
            EXPECT_EQ(field->name == nullptr, field->value == nullptr);
        }
    }
    for (const Lookup &l : c.lookups) {
        // The value is not freed here, so it is taken as part of the record; all lookups are done
        // before the record is destroyed.
        const char *value = kanet_get_data_entry_field(data, l.entry, l.name);
        if (l.value)
            EXPECT_STREQ(value, l.value->c_str()) << "entry " << l.entry << " " << l.name;
        else
            EXPECT_EQ(value, nullptr) << "entry " << l.entry << " " << l.name;
    }
    kanet_destroy_data(data);
}

const std::string kTwoByTwo = data_reply({{{"name", "alice"}, {"score", "30"}},
                                          {{"name", "bob"}, {"score", "20"}}});
// The second entry has no "extra", so its third slot stays unfilled and a lookup there has to step
// over it and give null.
const std::string kThreeThenTwo = data_reply({{{"name", "alice"}, {"score", "30"}, {"extra", "x"}},
                                              {{"name", "bob"}, {"score", "20"}}});

// A field line loses its first character, then the name runs to the next colon, one character
// after that colon is dropped and the rest is the value. So "-c:  two" gives " two", "-d:x" gives
// an empty value, and "x: b" gives an empty name with value "b". Texts beginning with "ack" or
// "Error" need no empty line: the whole text becomes the header, with no entries.
INSTANTIATE_TEST_SUITE_P(
    Kanet, KanetReplyTest,
    ::testing::Values(
        ParseCase{"ack", "ack", true, "ack", 0, 0, {{0, "name", std::nullopt}}},
        ParseCase{"ack with more text", "ack 12\r\n", true, "ack 12\r\n", 0, 0, {}},
        ParseCase{"error with message", "Error: unknown board", true, "Error: unknown board", 0, 0, {}},
        ParseCase{"error word alone", "Error", true, "Error", 0, 0, {}},
        ParseCase{"error cut to four", "Erro", false, "", 0, 0, {}},
        ParseCase{"two characters", "ac", false, "", 0, 0, {}},
        ParseCase{"empty", "", false, "", 0, 0, {}},
        ParseCase{"ack not at the start", " ack", false, "", 0, 0, {}},
        ParseCase{"header only", "Top\r\n\r\n", true, "Top", 0, 0, {{0, "name", std::nullopt}}},
        ParseCase{"empty header", "\r\n\r\n", true, "", 0, 0, {}},
        ParseCase{"two entries of two fields", kTwoByTwo, true, "Top scores", 2, 2,
                  {{0, "name", "alice"}, {0, "score", "30"}, {1, "name", "bob"},
                   {1, "score", "20"}, {1, "extra", std::nullopt}, {2, "name", std::nullopt},
                   {-1, "name", std::nullopt}, {0, "Name", std::nullopt}}},
        ParseCase{"entries of unequal length", kThreeThenTwo, true, "Top scores", 2, 3,
                  {{0, "extra", "x"}, {1, "extra", std::nullopt}, {1, "score", "20"}}},
        ParseCase{"values keep all but one character after the colon",
                  "H\r\n\r\n-a:\r\n-b: \r\n-c:  two\r\n-d:x\r\n-e: v: w\r\n\r\n", true, "H", 1, 5,
                  {{0, "a", ""}, {0, "b", ""}, {0, "c", " two"}, {0, "d", ""}, {0, "e", "v: w"}}},
        ParseCase{"the leading character is skipped even when it is a colon",
                  "H\r\n\r\n:name: a\r\nx: b\r\n\r\n", true, "H", 1, 2,
                  {{0, "name", "a"}, {0, "", "b"}}},
        ParseCase{"a line without a colon is skipped",
                  "H\r\n\r\n-junk\r\n-name: a\r\nx\r\n-score: 1\r\n\r\n", true, "H", 1, 4,
                  {{0, "name", "a"}, {0, "score", "1"}, {0, "junk", std::nullopt}}},
        ParseCase{"the first match wins", "H\r\n\r\n-n: 1\r\n-n: 2\r\n\r\n", true, "H", 1, 2,
                  {{0, "n", "1"}}},
        ParseCase{"no empty line", "H\r\n-name: a\r\n", false, "", 0, 0, {}},
        ParseCase{"no line end at all", "H", false, "", 0, 0, {}},
        ParseCase{"lone CR LF pairs are not an empty line", "H\r\n-name: a\r\n\r", false, "", 0, 0, {}},
        ParseCase{"last entry without its empty line",
                  "H\r\n\r\n-name: a\r\n\r\n-name: b\r\n", true, "H", 1, 1, {{0, "name", "a"}}},
        ParseCase{"last line cut short", "H\r\n\r\n-name: a\r\n\r\n-name: b", true, "H", 1, 1,
                  {{0, "name", "a"}}},
        ParseCase{"CR without LF in a field ends the reading",
                  "H\r\n\r\n-na\rme: a\r\n-score: 2\r\n\r\n", true, "H", 1, 2,
                  {{0, "name", std::nullopt}, {0, "score", std::nullopt}}},
        ParseCase{"CR without LF in the header", "H\rX\r\n\r\n-name: a\r\n\r\n", false, "", 0, 0, {}},
        ParseCase{"CR at the very end", "H\r\n\r\n-name: a\r\n\r\n\r", true, "H", 1, 1,
                  {{0, "name", "a"}}},
        ParseCase{"field lines before the first empty line are not stored",
                  "H\r\n-name: a\r\n\r\n-name: b\r\n\r\n", true, "H", 1, 1, {{0, "name", "b"}}},
        ParseCase{"lines past the counted entries are not stored",
                  "H\r\n\r\n\r\n\r\n-name: a\r\n\r\n", true, "H", 2, 1,
                  {{0, "name", std::nullopt}, {1, "name", std::nullopt}}},
        ParseCase{"an empty line after an entry's closing one is not a field line",
                  "H\r\n\r\n-a: 1\r\n\r\n\r\n-b: 2\r\n\r\n", true, "H", 2, 1,
                  {{0, "a", "1"}, {1, "b", std::nullopt}}},
        ParseCase{"UTF-8 and other bytes pass through",
                  "H\r\n\r\n-name: J\xc3\xb6rg & =\x01\r\n\r\n", true, "H", 1, 1,
                  {{0, "name", "J\xc3\xb6rg & =\x01"}}}),
    [](const ::testing::TestParamInfo<ParseCase> &info) {
        // Googletest accepts only letters, digits and underscores in these names, and they must
        // differ from each other. Each run of other characters becomes one underscore, so "UTF-8
        // and other" gives "UTF_8_and_other". The cast is needed because isalnum is undefined for
        // a negative char.
        std::string name;
        for (const char *p = info.param.what; *p; p++)
            if (std::isalnum(static_cast<unsigned char>(*p)))
                name += *p;
            else if (name.empty() || name.back() != '_')
                name += '_';
        return name;
    });

TEST(KanetParse, NullTextGivesNull)
{
    EXPECT_EQ(kanet_get_data_from_string(nullptr), nullptr);
    EXPECT_EQ(kanet_get_data_entry_field(nullptr, 0, "name"), nullptr);
    kanet_destroy_data(nullptr);
}

TEST(KanetParse, LargeRepliesAndHostileSlotCounts)
{
    /* A real board of 1000 rows parses whole. */
    KANET_DATA *data = kanet_get_data_from_string(data_reply(ranked_rows(1000)).c_str());
    // The reply text was a temporary that is gone by now, so the checks below also need the record
    // to hold its own copies and not pointers into the text.
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->entries, 1000);
    EXPECT_STREQ(kanet_get_data_entry_field(data, 999, "name"), "player 999");
    kanet_destroy_data(data);

    /* One entry of 100000 field lines is fine on its own... */
    std::string wide = "H\r\n\r\n";
    // The lines run from "-f0: v" to "-f99999: v", and their leading dash is not part of the name.
    // Different names make the lookup of the last one walk the whole entry.
    for (int i = 0; i < 100000; i++)
        wide += "-f" + std::to_string(i) + ": v\r\n";
    wide += "\r\n";
    data = kanet_get_data_from_string(wide.c_str());
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->entries, 1);
    EXPECT_EQ(data->entry[0]->fields, 100000);
    EXPECT_STREQ(kanet_get_data_entry_field(data, 0, "f99999"), "v");
    kanet_destroy_data(data);

    /* ...but followed by 50000 empty entries every one of them would need
     * 100000 slots: refused instead of asking for billions. */
    std::string hostile = wide;
    // As every entry gets as many slots as the longest, the request would be 50000 times 100000,
    // or 5000000000 slots, which is also more than a 32-bit int can hold. The product has to be
    // judged before anything is allocated from it.
    for (int i = 0; i < 50000; i++)
        hostile += "\r\n\r\n";
    EXPECT_EQ(kanet_get_data_from_string(hostile.c_str()), nullptr);

    /* Many entries with no fields at all stay within bounds too. */
    std::string empties = "H\r\n";
    for (int i = 0; i < 100000; i++)
        empties += "\r\n\r\n";
    data = kanet_get_data_from_string(empties.c_str());
    ASSERT_NE(data, nullptr);
    // Just a positive count is asked for, as the exact number depends on how a long run of line
    // ends is split into empty lines.
    EXPECT_GT(data->entries, 0);
    EXPECT_EQ(kanet_get_data_entry_field(data, 0, "name"), nullptr);
    kanet_destroy_data(data);
}

struct LineCase {
    const char *text;
    // Counts the terminator too, so a length of n leaves n - 1 characters of text.
    int length;      /* -1: the text's length plus 1 */
    int position;
    const char *line; /* null: no line */
    // Equal to the starting position whenever no line is found. A caller can tell from the null
    // result that reading is over, and the position still shows where it stopped.
    int after;       /* position afterwards */
};

TEST(KanetParse, LinesEndWithCrLfWithinTheGivenLength)
{
    // For "ab\r\ncd\r\n" the first line end fills indexes 2 and 3. Length 4 leaves three
    // characters of text, which cuts off the LF and gives no line; length 5 takes it in and gives
    // "ab", with the position moved to 4, past the line end.
    const LineCase cases[] = {
        {"ab\r\ncd", -1, 0, "ab", 4},
        {"ab\r\ncd", -1, 4, nullptr, 4},      /* no line end */
        {"ab\r\ncd", -1, 6, nullptr, 6},      /* at the final zero */
        {"ab\r\ncd", -1, 7, nullptr, 7},      /* past it */
        {"ab\r\ncd", -1, -1, nullptr, -1},
        {"\r\nx", -1, 0, "", 2},
        {"a\rb\r\n", -1, 0, nullptr, 0},       /* CR must be followed by LF */
        {"a\r", -1, 0, nullptr, 0},
        {"ab\r\ncd\r\n", 3, 0, nullptr, 0},    /* the line end lies beyond the length */
        {"ab\r\ncd\r\n", 4, 0, nullptr, 0},
        {"ab\r\ncd\r\n", 5, 0, "ab", 4},
        {"ab\r\n", 0, 0, nullptr, 0},
    };
    for (const LineCase &c : cases) {
        int length = c.length < 0 ? static_cast<int>(std::strlen(c.text)) + 1 : c.length;
        int position = c.position;
        char *line = kanet_get_line(c.text, length, &position);
        if (c.line)
            EXPECT_STREQ(line, c.line) << c.text << " from " << c.position;
        else
            EXPECT_EQ(line, nullptr) << c.text << " from " << c.position;
        EXPECT_EQ(position, c.after) << c.text << " from " << c.position;
        // The line is an allocated copy owned by the caller. Where no line was found, this frees
        // null, which does nothing.
        std::free(line);
    }
    /* A zero byte ends the text even when the length says more. */
    const char embedded[] = {'a', '\0', '\r', '\n', '\0'};
    // The array is 5 bytes long with the CR LF at indexes 2 and 3. A reader that trusted the
    // length alone would find that line end and return "a".
    int position = 0;
    EXPECT_EQ(kanet_get_line(embedded, sizeof embedded, &position), nullptr);
}

/* ------------------------------------------------------------------------
 * Arguments and the body buffer
 * ---------------------------------------------------------------------- */

TEST(KanetArguments, EscapesEveryByteButTheUnreservedOnes)
{
    struct {
        // Keys are escaped just like values, as the last case shows. Escaping goes byte by byte,
        // so the two UTF-8 bytes of one letter become two groups, %C3%B6.
        const char *key, *value, *escaped_key, *escaped_value;
    } cases[] = {
        {"name", "a b", "name", "a%20b"},
        {"name", "a&b", "name", "a%26b"},
        {"name", "a=b", "name", "a%3Db"},
        {"name", "a+b?#/%", "name", "a%2Bb%3F%23%2F%25"},
        {"name", "J\xc3\xb6rg", "name", "J%C3%B6rg"},
        {"name", "AZaz09-._~", "name", "AZaz09-._~"},
        {"odd key=&", "", "odd%20key%3D%26", ""},
    };
    KANET_ARGUMENTS *arguments = kanet_create_arguments();
    ASSERT_NE(arguments, nullptr);
    int n = 0;
    for (const auto &c : cases) {
        ASSERT_TRUE(kanet_add_argument(arguments, c.key, c.value));
        // Additions go to the end of the list, so the n-th call fills index n. The query string
        // depends on this order.
        ASSERT_EQ(arguments->count, n + 1);
        EXPECT_STREQ(arguments->key[n], c.escaped_key);
        EXPECT_STREQ(arguments->value[n], c.escaped_value);
        n++;
    }
    // A null key or value is refused without using up a place, whereas the empty value in the
    // table above is accepted and stored.
    EXPECT_FALSE(kanet_add_argument(arguments, nullptr, "x"));
    EXPECT_FALSE(kanet_add_argument(arguments, "x", nullptr));
    EXPECT_EQ(arguments->count, n);
    kanet_destroy_arguments(arguments);
}

TEST(KanetArguments, TheListHoldsAtMost256)
{
    KANET_ARGUMENTS *arguments = kanet_create_arguments();
    ASSERT_NE(arguments, nullptr);
    for (int i = 0; i < KANET_MAX_ARGUMENTS; i++)
        ASSERT_TRUE(kanet_add_argument(arguments, "k", "v"));
    // The list is full, so this one is refused, and the count checked next must not have moved.
    EXPECT_FALSE(kanet_add_argument(arguments, "k", "v"));
    EXPECT_EQ(arguments->count, KANET_MAX_ARGUMENTS);
    kanet_destroy_arguments(arguments);
    kanet_destroy_arguments(nullptr);
}

TEST(KanetBody, GrowsInStepsAndStaysTerminated)
{
    /* Chunk sizes around the step: exactly filling up to the last byte
     * before the terminator, one more, many small ones, several steps at once. */
    const std::vector<std::vector<size_t>> plans = {
        {4094}, {4095}, {4096}, {4094, 1}, {4095, 1}, {1, 4094, 1, 4096},
        std::vector<size_t>(9000, 1), {10000, 3, 3 * 4096}, {0, 5},
    };
    // Every plan is a series of chunk sizes written to one buffer. 4095 bytes and the terminator
    // fill 4096 exactly, so {4094, 1} still fits and {4095, 1} must grow. The size 0 is there
    // because an empty chunk is valid and must change nothing.
    for (const auto &plan : plans) {
        // The callback expects a buffer that already exists, is zeroed and has fill 0. Growing may
        // move the text, so the test goes through body.text each time and frees that pointer at
        // the end.
        KANET_BODY body = {static_cast<char *>(std::calloc(KANET_BODY_STEP, 1)), 0};
        ASSERT_NE(body.text, nullptr);
        std::string expected;
        for (size_t n : plan) {
            std::string chunk(n, 'a');
            for (size_t i = 0; i < n; i++)
                chunk[i] = static_cast<char>('a' + (expected.size() + i) % 26);
            // libcurl takes any return value other than the number of bytes offered as a failure
            // and ends the transfer, so the callback has to report exactly n.
            EXPECT_EQ(kanet_internal_write_function(chunk.data(), 1, n, &body), n);
            expected += chunk;
            /* Under AddressSanitizer this also checks the terminator lies
             * inside the allocation. */
            ASSERT_EQ(body.fill, expected.size());
            ASSERT_EQ(body.text[body.fill], '\0');
        }
        EXPECT_EQ(std::string(body.text), expected);
        std::free(body.text);
    }
}

TEST(KanetScore, ConvertsLikeAtoiButClamps)
{
    // The score is read as decimal with optional spaces and sign, up to the first character that
    // does not fit, so "12abc" gives 12 and "0x10" gives 0. Numbers out of range stop at the
    // limits: 4294967295 becomes 2147483647 and not -1.
    const std::pair<const char *, int32_t> cases[] = {
        {"123", 123}, {"-5", -5}, {"  7", 7}, {"+8", 8}, {"12abc", 12}, {"abc", 0}, {"", 0},
        {"2147483647", INT32_MAX}, {"2147483648", INT32_MAX}, {"4294967295", INT32_MAX},
        {"99999999999999999999999", INT32_MAX}, {"-2147483648", INT32_MIN},
        {"-99999999999999999999999", INT32_MIN}, {"0x10", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kanet_score_value(c.first), c.second) << c.first;
}

/* ------------------------------------------------------------------------
 * Whole requests against the fixture server
 * ---------------------------------------------------------------------- */

struct Fixture {
    // Owned by this object: started in the constructor and stopped in the destructor, so the
    // server also ends when a fatal assertion leaves the test early. It can be null, and the tests
    // check that before using it.
    HTTP_FIXTURE *server;
    explicit Fixture(HTTP_FIXTURE_MODE mode, const std::string &body = "")
        : server(http_fixture_start(mode, body)) {}
    ~Fixture() { http_fixture_stop(server); }
    std::string url(const std::string &path) const { return http_fixture_url(server, path); }
    std::vector<std::string> requests() const { return http_fixture_requests(server); }
};

const char kInsert[] = "/kanet2/leaderboards/insert.php";
const char kQuery[] = "/kanet2/leaderboards/query.php";

TEST(KanetRequest, UploadSendsEscapedArgumentsInOrder)
{
    struct {
        const char *name;
        // Unsigned, so the largest value must go out as 4294967295 and not as -1.
        uint32_t score;
        // Null leaves the argument out of the query, while an empty string sends "extra=" with
        // nothing after it.
        const char *extra;
        const char *body;
        // Depends on the reply's text: "ack" counts as stored, while an error and an unknown word
        // such as "ok" both give false.
        bool result;
        const char *query;
    } cases[] = {
        {"a b&c=d", 4294967295u, nullptr, "ack", true,
         "game=nargol&version=1.1&mode=Story&option=0&name=a%20b%26c%3Dd&score=4294967295"},
        {"J\xc3\xb6rg", 0, "x y", "ack", true,
         "game=nargol&version=1.1&mode=Story&option=0&name=J%C3%B6rg&score=0&extra=x%20y"},
        {"p", 5, "", "Error: unknown board", false,
         "game=nargol&version=1.1&mode=Story&option=0&name=p&score=5&extra="},
        {"p", 5, nullptr, "ok", false,
         "game=nargol&version=1.1&mode=Story&option=0&name=p&score=5"},
    };
    Fixture fixture(HTTP_FIXTURE_ANSWER);
    ASSERT_NE(fixture.server, nullptr);
    // The server keeps its requests for as long as the fixture lives. Index seen is thus the
    // request of this round, and the size check proves that each upload sent exactly one.
    size_t seen = 0;
    for (const auto &c : cases) {
        http_fixture_set_body(fixture.server, c.body);
        EXPECT_EQ(kanet_upload_score(fixture.url(kInsert).c_str(), "nargol", "1.1", "Story", "0",
                                     c.name, c.score, c.extra),
                  c.result)
            << c.query;
        std::vector<std::string> requests = fixture.requests();
        ASSERT_EQ(requests.size(), seen + 1);
        // The whole request line is compared, so this covers the order of the arguments as well as
        // their escaping.
        EXPECT_EQ(requests[seen], std::string("GET ") + kInsert + "?" + c.query + " HTTP/1.1");
        seen++;
    }
}

TEST(KanetRequest, BodiesOfSeveralStepsArriveWhole)
{
    std::string body;
    while (body.size() < 5 * 4096 + 123)
        body += "line " + std::to_string(body.size()) + "\r\n";
    Fixture fixture(HTTP_FIXTURE_ANSWER, body);
    ASSERT_NE(fixture.server, nullptr);
    for (size_t chunk : {size_t(0), size_t(1000), size_t(4096)}) {
        // Changes how the server cuts up the same body. The client must put together the same text
        // each time, since nothing ties the pieces libcurl delivers to the steps of the buffer.
        http_fixture_set_chunk(fixture.server, chunk);
        char *text = kanet_get_raw_data(fixture.url("/big").c_str(), nullptr);
        ASSERT_NE(text, nullptr) << "chunk " << chunk;
        EXPECT_EQ(std::string(text), body) << "chunk " << chunk;
        std::free(text);
    }
    // Without arguments the path goes out as it is, with no question mark added.
    EXPECT_EQ(fixture.requests().back(), "GET /big HTTP/1.1");
}

TEST(KanetRequest, RepliesPastOneMebibyteFailAsANetworkErrorDoes)
{
    struct Case {
        size_t size;
        bool arrives;
    };
    // The limit itself is still allowed and one byte more is not. Going over it fails the whole
    // request; the caller does not get a shortened text.
    const Case cases[] = {{KANET_MAX_REPLY, true}, {KANET_MAX_REPLY + 1, false}, {8 * KANET_MAX_REPLY, false}};
    Fixture fixture(HTTP_FIXTURE_ANSWER, "");
    ASSERT_NE(fixture.server, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size);
        http_fixture_set_body(fixture.server, std::string(c.size, 'x'));
        char *text = kanet_get_raw_data(fixture.url("/big").c_str(), nullptr);
        EXPECT_EQ(text != nullptr, c.arrives);
        if (text)
            EXPECT_EQ(std::strlen(text), c.size);
        std::free(text);
    }
    /* The callback refuses the byte that would pass the cap, however it comes. */
    KANET_BODY body = {static_cast<char *>(std::calloc(KANET_BODY_STEP, 1)), 0};
    ASSERT_NE(body.text, nullptr);
    // Leaves room for exactly one byte. The next call offers size 2 times count 1, two bytes, and
    // is refused whole; a single byte then still fits, which shows the refusal stored nothing.
    // After that the buffer is at the limit and refuses one byte more.
    std::string chunk(KANET_MAX_REPLY - 1, 'y');
    EXPECT_EQ(kanet_internal_write_function(chunk.data(), 1, chunk.size(), &body), chunk.size());
    EXPECT_EQ(kanet_internal_write_function(chunk.data(), 2, 1, &body), 0u);
    EXPECT_EQ(kanet_internal_write_function(chunk.data(), 1, 1, &body), 1u);
    EXPECT_EQ(kanet_internal_write_function(chunk.data(), 1, 1, &body), 0u);
    EXPECT_EQ(body.fill, static_cast<size_t>(KANET_MAX_REPLY));
    std::free(body.text);
}

TEST(KanetLeaderboard, LimitTenAgainstTwelveEntriesFillsTen)
{
    Fixture fixture(HTTP_FIXTURE_ANSWER, data_reply(ranked_rows(12)));
    ASSERT_NE(fixture.server, nullptr);
    KANET_LEADERBOARD *board =
        kanet_get_leaderboard(fixture.url(kQuery).c_str(), "nargol", "1.1", "Story-Easy", "0", 10, false);
    ASSERT_NE(board, nullptr);
    // The server sends twelve rows whatever the limit says, so the client itself has to stop at
    // ten.
    EXPECT_EQ(board->entries, 10);
    for (int i = 0; i < 10; i++) {
        EXPECT_EQ(std::string(board->entry[i]->name), "player " + std::to_string(i));
        EXPECT_EQ(board->entry[i]->score, 1000 - i);
        EXPECT_STREQ(board->entry[i]->extra, "");
    }
    // The place after the last filled row can be read and is null.
    EXPECT_EQ(board->entry[10], nullptr);
    EXPECT_STREQ(board->mode, "Story-Easy");
    EXPECT_EQ(board->ascend, 0);
    EXPECT_EQ(fixture.requests().at(0), std::string("GET ") + kQuery +
                                            "?game=nargol&version=1.1&mode=Story-Easy&option=0&limit=10 HTTP/1.1");
    kanet_destroy_leaderboard(board);

    board = kanet_get_leaderboard(fixture.url(kQuery).c_str(), "nargol", "1.1", "Eternal", "0", 3, true);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->entries, 3);
    // The flag adds "ascend=true" in front of the limit. When it is false the argument is left
    // out, as the first request above shows, and "ascend=false" is not sent.
    EXPECT_EQ(board->ascend, 1);
    EXPECT_EQ(fixture.requests().at(1), std::string("GET ") + kQuery +
                                            "?game=nargol&version=1.1&mode=Eternal&option=0&ascend=true&limit=3 HTTP/1.1");
    kanet_destroy_leaderboard(board);
}

TEST(KanetLeaderboard, RowsTakeWhatEachEntryCarries)
{
    // Longer than a row can hold: name and extra are each cut to their first 255 characters, and
    // the row is kept.
    std::string long_name(300, 'n');
    std::vector<Fields> rows = {
        {{"name", "plain"}, {"score", "42"}, {"extra", "e"}},
        {{"name", "huge"}, {"score", "4294967295"}},
        {{"name", "low"}, {"score", "-99999999999"}},
        {{"name", "words"}, {"score", "12abc"}},
        {{"name", "none"}, {"score", "abc"}},
        {{"name", "missing score"}},
        {{"score", "7"}},
        {{"name", long_name}, {"score", "1"}, {"extra", long_name}},
    };
    Fixture fixture(HTTP_FIXTURE_ANSWER, data_reply(rows));
    ASSERT_NE(fixture.server, nullptr);
    KANET_LEADERBOARD *board =
        kanet_get_leaderboard(fixture.url(kQuery).c_str(), "nargol", "1.1", "Story", "0", 10, false);
    ASSERT_NE(board, nullptr);
    ASSERT_EQ(board->entries, 8);
    // A missing score and an unreadable one differ: no score field gives -1, while "abc" gives 0.
    // A missing name becomes an empty string, so the row still has something to show.
    const std::pair<const char *, int32_t> expected[] = {
        {"plain", 42}, {"huge", INT32_MAX}, {"low", INT32_MIN}, {"words", 12},
        {"none", 0}, {"missing score", -1}, {"", 7},
    };
    // Covers the first seven rows; the eighth, with the overlong texts, is compared separately
    // below.
    for (int i = 0; i < 7; i++) {
        EXPECT_STREQ(board->entry[i]->name, expected[i].first) << i;
        EXPECT_EQ(board->entry[i]->score, expected[i].second) << i;
    }
    EXPECT_STREQ(board->entry[0]->extra, "e");
    EXPECT_EQ(std::string(board->entry[7]->name), long_name.substr(0, 255));
    EXPECT_EQ(std::string(board->entry[7]->extra), long_name.substr(0, 255));
    kanet_destroy_leaderboard(board);
}

/* A board asked with its runs: each row's state and run id as the reply
 * gives them, none where it does not; a run id that is not plain digits
 * (or too large to be a row's id) is no run, so nothing is fetched for it. */
TEST(KanetLeaderboard, RunBoardRowsCarryTheirRunAndState)
{
    // The largest run id accepted is 9007199254740992, which is 2 to the power of 53; one more is
    // treated as no run. A bad id costs the row just its run: name, score and state stay, as the
    // "pending" and "unverified" rows show.
    std::vector<Fields> rows = {
        {{"name", "a"}, {"score", "9"}, {"state", "verified"}, {"run", "12"}},
        {{"name", "b"}, {"score", "8"}, {"state", "pending"}, {"run", "9007199254740992"}},
        {{"name", "c"}, {"score", "7"}, {"state", "unverified"}, {"run", "0"}},
        {{"name", "d"}, {"score", "6"}, {"run", "-3"}},
        {{"name", "e"}, {"score", "5"}, {"run", "12x"}},
        {{"name", "f"}, {"score", "4"}, {"run", "9007199254740993"}},
        {{"name", "g"}, {"score", "3"}, {"state", std::string(40, 's')}, {"run", ""}},
        {{"name", "h"}, {"score", "2"}},
    };
    const struct {
        const char *state;
        // 0 stands for no run, whether the field was missing, empty, negative, followed by
        // letters, too large or really "0".
        int64_t run;
    } expected[] = {{"verified", 12}, {"pending", 9007199254740992LL}, {"unverified", 0}, {"", 0},
                    {"", 0}, {"", 0}, {"sssssssssssssssssssssssssssssss", 0}, {"", 0}};
    Fixture fixture(HTTP_FIXTURE_ANSWER, data_reply(rows));
    ASSERT_NE(fixture.server, nullptr);
    KANET_RESULT result;
    KANET_LEADERBOARD *board =
        kanet_fetch_run_board(fixture.url(kQuery).c_str(), "nargol", "1.1", "Story", "0", 10, &result);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(result.outcome, KANET_DONE);
    ASSERT_EQ(board->entries, 8);
    for (int i = 0; i < 8; i++) {
        // A row without a state has an empty string here, not null. The state of 40 characters is
        // cut short instead of being rejected.
        EXPECT_STREQ(board->entry[i]->state, expected[i].state) << i;
        EXPECT_EQ(board->entry[i]->run, expected[i].run) << i;
    }
    EXPECT_EQ(fixture.requests().at(0), std::string("GET ") + kQuery +
                                            "?game=nargol&version=1.1&mode=Story&option=0&limit=10&fields=runs HTTP/1.1");
    /* A refill asks the same way, and a board fetched plainly does not ask. */
    ASSERT_TRUE(kanet_update_leaderboard(board));
    // The space in the search text is the one before "HTTP/1.1", so this matches only if the
    // argument stands last and its value is exactly "runs".
    EXPECT_NE(fixture.requests().at(1).find("&fields=runs "), std::string::npos);
    kanet_destroy_leaderboard(board);
    board = kanet_get_leaderboard(fixture.url(kQuery).c_str(), "nargol", "1.1", "Story", "0", 10, false);
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(fixture.requests().at(2).find("fields"), std::string::npos);
    kanet_destroy_leaderboard(board);
}

/* A recording comes down whole, zero bytes and all, with its progress told
 * on the way; a refusal brings the service's reason and no bytes. */
TEST(KanetDownload, BytesArriveWholeAndRefusalsSayWhy)
{
    std::string bytes;
    // Every seventh byte is zero, starting with the very first, so anything that treated the bytes
    // as a C string would see an empty one. The length can only come from the size argument.
    for (int i = 0; i < 20000; i++)
        bytes += static_cast<char>(i % 7 == 0 ? 0 : i & 0xff);
    Fixture fixture(HTTP_FIXTURE_ANSWER, bytes);
    ASSERT_NE(fixture.server, nullptr);
    // Cuts the 20000 bytes into several pieces, so that there is progress to report before the
    // end.
    http_fixture_set_chunk(fixture.server, 4096);
    struct Seen {
        int calls = 0;
        int64_t most = 0;
    } seen;
    // The lambda captures nothing, which lets it pass as a plain function pointer; its counters
    // reach it through the context pointer. The third argument is left unnamed because the test
    // does not use it.
    auto progress = [](void *context, int64_t received, int64_t) {
        Seen *s = static_cast<Seen *>(context);
        s->calls++;
        s->most = received > s->most ? received : s->most;
    };
    size_t size = 0;
    KANET_RESULT result;
    uint8_t *got = kanet_download(fixture.url("/api/runs/3/recording").c_str(), &size, progress, &seen, &result);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(result.outcome, KANET_DONE);
    ASSERT_EQ(size, bytes.size());
    EXPECT_EQ(std::memcmp(got, bytes.data(), size), 0);
    // How often libcurl reports is up to libcurl, so any positive count will do. What is fixed is
    // the largest value, which must equal the full size.
    EXPECT_GT(seen.calls, 0);
    EXPECT_EQ(seen.most, static_cast<int64_t>(bytes.size()));
    std::free(got);

    const struct {
        // The status decides the outcome: 404 is final and counts as refused, while 503 may pass
        // and counts as unreached. The message is the value of "error" in the JSON body; the plain
        // text "busy" yields an empty one.
        const char *status;
        const char *body;
        int outcome;
        const char *message;
    } refusals[] = {
        {"404 Not Found", "{\"error\":\"no such run\"}", KANET_REFUSED, "no such run"},
        {"503 Service Unavailable", "busy", KANET_UNREACHED, ""},
    };
    for (const auto &c : refusals) {
        http_fixture_set_chunk(fixture.server, 0);
        http_fixture_set_status(fixture.server, c.status);
        http_fixture_set_body(fixture.server, c.body);
        // A value the call has to overwrite, so the check for 0 below shows that a failed download
        // resets the size.
        size = 99;
        got = kanet_download(fixture.url("/api/runs/3/recording").c_str(), &size, nullptr, nullptr, &result);
        EXPECT_EQ(got, nullptr) << c.status;
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(result.outcome, c.outcome) << c.status;
        EXPECT_STREQ(result.message, c.message) << c.status;
        std::free(got);
    }
    Fixture refuse(HTTP_FIXTURE_REFUSE);
    EXPECT_EQ(kanet_download(refuse.url("/x").c_str(), &size, nullptr, nullptr, &result), nullptr);
    // A refused connection gives the same outcome as the 503 above: nothing final was learned
    // about the recording.
    EXPECT_EQ(result.outcome, KANET_UNREACHED);
}

TEST(KanetLeaderboard, OnlyADataReplyIsABoard)
{
    /* A header and an empty line is a real, empty board; a status reply is
     * no board at all, and must not pass for one. */
    const std::pair<const char *, bool> cases[] = {
        {"Top\r\n\r\n", true}, {"Error: unknown board", false}, {"ack", false}};
    for (const auto &c : cases) {
        Fixture fixture(HTTP_FIXTURE_ANSWER, c.first);
        ASSERT_NE(fixture.server, nullptr);
        KANET_LEADERBOARD *board =
            kanet_get_leaderboard(fixture.url(kQuery).c_str(), "nargol", "1.1", "Story", "0", 10, false);
        EXPECT_EQ(board != nullptr, c.second) << c.first;
        if (board) {
            // An empty board is an object with no rows, so callers can tell it from null, which
            // means there was no board to read.
            EXPECT_EQ(board->entries, 0);
        }
        kanet_destroy_leaderboard(board);
    }
}

/* What a reply means, by its status and body: stored, refused for good, or
 * unsettled (try again later). */
TEST(KanetOutcome, RepliesByStatusAndForm)
{
    struct Case {
        const char *status;
        const char *body;
        // Kept apart from the fetch outcome because one reply can settle one request and not the
        // other: "ack" completes an upload but is no board, and "Top\r\n\r\n" is a board but
        // confirms no upload.
        int upload;  /* outcome of an upload */
        int fetch;   /* outcome of a board fetch */
        // The text after "Error: ", handed over whatever the status, so a 503 or 429 can carry a
        // reason while its outcome stays unsettled. Replies in other forms leave it empty.
        const char *message;
    } cases[] = {
        {"200 OK", "ack", KANET_DONE, KANET_UNREACHED, ""},
        {"200 OK", "ack: stored", KANET_DONE, KANET_UNREACHED, ""},
        {"200 OK", "Top\r\n\r\n", KANET_UNREACHED, KANET_DONE, ""},
        {"200 OK", "Error: name contains a control character", KANET_REFUSED, KANET_REFUSED,
         "name contains a control character"},
        {"400 Bad Request", "Error: name is not valid UTF-8", KANET_REFUSED, KANET_REFUSED,
         "name is not valid UTF-8"},
        {"404 Not Found", "<html>nothing here</html>", KANET_REFUSED, KANET_REFUSED, ""},
        {"503 Service Unavailable", "Error: storage unavailable, try again later",
         KANET_UNREACHED, KANET_UNREACHED, "storage unavailable, try again later"},
        {"503 Service Unavailable", "ack", KANET_UNREACHED, KANET_UNREACHED, ""},
        {"500 Internal Server Error", "Top\r\n\r\n", KANET_UNREACHED, KANET_UNREACHED, ""},
        {"429 Too Many Requests", "Error: too many inserts, try again later", KANET_UNREACHED,
         KANET_UNREACHED, "too many inserts, try again later"},
        {"401 Unauthorized", "Error: key", KANET_UNREACHED, KANET_UNREACHED, "key"},
        {"302 Found", "ack", KANET_UNREACHED, KANET_UNREACHED, ""},
        {"200 OK", "", KANET_UNREACHED, KANET_UNREACHED, ""},
        {"200 OK", "\x01\xff garbage", KANET_UNREACHED, KANET_UNREACHED, ""},
        {"200 OK", "Erro", KANET_UNREACHED, KANET_UNREACHED, ""},
    };
    Fixture fixture(HTTP_FIXTURE_ANSWER);
    ASSERT_NE(fixture.server, nullptr);
    // The cases show the status being weighed before the body: "ack" under 503 or 302 does not
    // count as stored. 400 and 404 are final refusals, even with an HTML page as body, while 401,
    // 429 and the 5xx replies leave the matter open. Under 200 the form of the body decides, and
    // an unknown form is unsettled.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.status) + " / " + c.body);
        http_fixture_set_status(fixture.server, c.status);
        http_fixture_set_body(fixture.server, c.body);
        KANET_RESULT result;
        EXPECT_EQ(kanet_send_score(fixture.url(kInsert).c_str(), "nargol", "1.1", "Story", "0", "p",
                                   1, nullptr, &result),
                  c.upload);
        EXPECT_EQ(result.outcome, c.upload);
        // atol stops at the space, so "404 Not Found" gives 404.
        EXPECT_EQ(result.http_status, std::atol(c.status));
        EXPECT_STREQ(result.message, c.message);
        // The short form folds three outcomes into two: refused and unreached both come back as
        // false.
        EXPECT_EQ(kanet_upload_score(fixture.url(kInsert).c_str(), "nargol", "1.1", "Story", "0",
                                     "p", 1, nullptr),
                  c.upload == KANET_DONE);

        KANET_LEADERBOARD *board = kanet_fetch_leaderboard(fixture.url(kQuery).c_str(), "nargol",
                                                           "1.1", "Story", "0", 10, false, &result);
        // The same result object served the upload before, so this also shows that the fetch fills
        // it in anew.
        EXPECT_EQ(result.outcome, c.fetch);
        EXPECT_EQ(board != nullptr, c.fetch == KANET_DONE);
        kanet_destroy_leaderboard(board);
        /* The raw request hands back only what a 2xx reply carried. */
        char *text = kanet_get_raw_data(fixture.url(kQuery).c_str(), nullptr);
        // For a 200 with an empty body the text is an empty string and not null; null means that
        // no 2xx reply arrived.
        EXPECT_EQ(text != nullptr, c.status[0] == '2');
        std::free(text);
    }
    /* No reply at all. */
    Fixture refuse(HTTP_FIXTURE_REFUSE);
    ASSERT_NE(refuse.server, nullptr);
    KANET_RESULT result;
    EXPECT_EQ(kanet_send_score(refuse.url(kInsert).c_str(), "nargol", "1.1", "Story", "0", "p", 1,
                               nullptr, &result),
              KANET_UNREACHED);
    // With no reply there is no status, and 0 is what tells this case from a server that answered
    // with, say, 503.
    EXPECT_EQ(result.http_status, 0);
}

TEST(KanetRequest, TheExtraHeaderGoesWithEveryRequestUntilCleared)
{
    Fixture fixture(HTTP_FIXTURE_ANSWER, "ack");
    ASSERT_NE(fixture.server, nullptr);
    // A line break inside the text would start a second header line of its own, and a text without
    // a colon and space is no header at all. Both are refused as a whole and not trimmed into
    // shape.
    for (const char *bad : {"X-Nargol-Key: a\r\nX-Evil: 1", "no separator", "X: \n"})
        EXPECT_FALSE(kanet_set_header(bad)) << bad;
    // Has the proper form, "k: kkk...", but is two characters longer than KANET_HEADER_SIZE, so
    // length is the reason it must be refused.
    EXPECT_FALSE(kanet_set_header(std::string(KANET_HEADER_SIZE, 'k').insert(1, ": ").c_str()));
    ASSERT_TRUE(kanet_set_header("X-Nargol-Key: 0123abcd"));
    EXPECT_TRUE(kanet_upload_score(fixture.url(kInsert).c_str(), "nargol", "1.1", "Story", "0", "p",
                                   1, nullptr));
    /* Another thread's request carries it too. */
    std::thread other([&] {
        // The board is not needed here, so it goes straight to the destroy function, which takes
        // null as well.
        kanet_destroy_leaderboard(kanet_get_leaderboard(fixture.url(kQuery).c_str(), "nargol",
                                                        "1.1", "Story", "0", 10, false));
    });
    // Joined before the header is cleared, since the setting is shared by all threads. It also
    // fixes the order of the requests, so that heads[1] is this thread's.
    other.join();
    ASSERT_TRUE(kanet_set_header(nullptr));
    EXPECT_TRUE(kanet_upload_score(fixture.url(kInsert).c_str(), "nargol", "1.1", "Story", "0", "p",
                                   1, nullptr));
    std::vector<std::string> heads = http_fixture_heads(fixture.server);
    ASSERT_EQ(heads.size(), 3u);
    // Searching with the CR LF in front makes sure the text begins a header line of its own and is
    // not part of some other value.
    EXPECT_NE(heads[0].find("\r\nX-Nargol-Key: 0123abcd"), std::string::npos) << heads[0];
    EXPECT_NE(heads[1].find("\r\nX-Nargol-Key: 0123abcd"), std::string::npos) << heads[1];
    EXPECT_EQ(heads[2].find("X-Nargol-Key"), std::string::npos) << heads[2];
    EXPECT_EQ(heads[0].find("X-Evil"), std::string::npos);
}

TEST(KanetLeaderboard, UpdateAsksForEveryRowAgain)
{
    Fixture fixture(HTTP_FIXTURE_ANSWER, data_reply(ranked_rows(3)));
    ASSERT_NE(fixture.server, nullptr);
    KANET_LEADERBOARD *board =
        kanet_get_leaderboard(fixture.url(kQuery).c_str(), "nargol", "1.1", "Story", "0", 10, false);
    ASSERT_NE(board, nullptr);
    // Fewer rows than asked for. The board must remember the limit of 10 and not this count, or a
    // refresh could not show more than three.
    EXPECT_EQ(board->entries, 3);

    /* The board has grown since: a refresh shows all ten again. */
    http_fixture_set_body(fixture.server, data_reply(ranked_rows(12)));
    ASSERT_TRUE(kanet_update_leaderboard(board));
    EXPECT_EQ(board->entries, 10);
    // The space after the number belongs to the request line and keeps a longer number such as 100
    // from matching.
    EXPECT_NE(fixture.requests().at(1).find("&limit=10 "), std::string::npos);
    EXPECT_STREQ(board->entry[9]->name, "player 9");

    /* A reply that does not parse leaves the board as it was. */
    http_fixture_set_body(fixture.server, "no empty line\r\n");
    // The old rows may be given up only once the new reply has proved readable, so a failed
    // refresh leaves something to display.
    EXPECT_FALSE(kanet_update_leaderboard(board));
    EXPECT_EQ(board->entries, 10);
    EXPECT_STREQ(board->entry[9]->name, "player 9");
    kanet_destroy_leaderboard(board);
    EXPECT_FALSE(kanet_update_leaderboard(nullptr));
    kanet_destroy_leaderboard(nullptr);
}

TEST(KanetLeaderboard, NoRowsAskedGivesNullWithoutARequest)
{
    Fixture fixture(HTTP_FIXTURE_ANSWER, data_reply(ranked_rows(3)));
    ASSERT_NE(fixture.server, nullptr);
    // With no rows to ask for, the call returns before any network work, which the empty request
    // list confirms. INT_MIN is the far end of the negative limits.
    for (int limit : {0, -1, INT_MIN})
        EXPECT_EQ(kanet_get_leaderboard(fixture.url(kQuery).c_str(), "nargol", "1.1", "Story", "0",
                                        limit, false),
                  nullptr);
    EXPECT_TRUE(fixture.requests().empty());
}

TEST(KanetRequest, RefusedConnectionFailsEveryCall)
{
    Fixture fixture(HTTP_FIXTURE_REFUSE);
    ASSERT_NE(fixture.server, nullptr);
    std::string query = fixture.url(kQuery);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kanet_get_raw_data(query.c_str(), nullptr), nullptr);
    EXPECT_EQ(kanet_get_data(query.c_str(), nullptr), nullptr);
    EXPECT_EQ(kanet_get_leaderboard(query.c_str(), "nargol", "1.1", "Story", "0", 10, false), nullptr);
    EXPECT_FALSE(kanet_upload_score(fixture.url(kInsert).c_str(), "nargol", "1.1", "Story", "0", "p", 1,
                                    nullptr));
    // All four calls together must stay below five seconds, less than the time-out of a single
    // one, which shows that a refusal is reported at once and not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(kanet_get_raw_data(nullptr, nullptr), nullptr);
}

// Written by the test and read by the abort check while a request runs on another thread, hence
// atomic. It sits outside the test so that a lambda without captures can read it.
std::atomic<bool> give_up{false};

TEST(KanetRequest, AServerThatNeverAnswersTimesOutOrIsGivenUp)
{
    Fixture fixture(HTTP_FIXTURE_SILENT);
    ASSERT_NE(fixture.server, nullptr);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kanet_get_raw_data(fixture.url(kQuery).c_str(), nullptr), nullptr);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The time-out lies at about ten seconds. The lower bound shows the client really waited for
    // an answer, and the upper one leaves room for a slow machine.
    EXPECT_GE(seconds, 9.5);
    EXPECT_LT(seconds, 15.0);
    // A time-out must not lead to a second try within the same call.
    EXPECT_EQ(fixture.requests().size(), 1u);

    /* The abort check stops a hanging request long before its time-out. */
    give_up = false;
    kanet_set_abort_check([] { return give_up.load(); });
    KANET_RESULT result;
    // Written by the request thread, like the result, and read only after the join. -1 marks that
    // no outcome has been stored yet.
    int outcome = -1;
    std::thread request([&] {
        outcome = kanet_send_score(fixture.url(kInsert).c_str(), "nargol", "1.1", "Story", "0", "p",
                                   1, nullptr, &result);
    });
    /* Given up once the request is on the wire. */
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    // The first half left one request behind, so the second to arrive is this one. Waiting for it
    // makes sure that a request already hanging is stopped, not one still to be sent. The limit of
    // 8 seconds keeps the loop from running forever if nothing arrives.
    while (fixture.requests().size() < 2 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Timing starts again here, so that only the time between giving up and the end of the request
    // is measured.
    start = std::chrono::steady_clock::now();
    give_up = true;
    request.join();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The check is a global setting and give_up is still true, so leaving it in place would stop
    // the requests of later tests as well.
    kanet_set_abort_check(nullptr);
    EXPECT_EQ(fixture.requests().size(), 2u);
    EXPECT_EQ(outcome, KANET_UNREACHED);
    EXPECT_LT(seconds, 5.0) << "given up, not timed out";
}

/* ------------------------------------------------------------------------
 * https: the linked libcurl speaks it, and certificates are checked
 * ---------------------------------------------------------------------- */

TEST(KanetHttps, UntrustedCertificateIsRefused)
{
    const curl_version_info_data *info = curl_version_info(CURLVERSION_NOW);
    bool https = false;
    // The list of protocol names ends with a null pointer. Without https in libcurl the request
    // below would fail too, and the refusal would say nothing about certificates.
    for (const char *const *p = info->protocols; *p; p++)
        https = https || std::strcmp(*p, "https") == 0;
    ASSERT_TRUE(https) << "the linked libcurl cannot do https";

    if (std::system("command -v openssl >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no openssl command to make a test server";
    ASSERT_EQ(std::system("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                          "-addext subjectAltName=IP:127.0.0.1 -keyout key.pem -out cert.pem "
                          ">/dev/null 2>&1"),
              0);
    /* A free port: bind to 0, read it, let it go for the server. */
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and the system picks a free one; getsockname then reads back which.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr *>(&address), &size), 0);
    int port = ntohs(address.sin_port);
    // Has to be closed before the server starts, or the server could not bind the same port.
    close(probe);

    pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        std::string accept = "127.0.0.1:" + std::to_string(port);
        execlp("openssl", "openssl", "s_server", "-quiet", "-www", "-accept", accept.c_str(), "-cert",
               "cert.pem", "-key", "key.pem", static_cast<char *>(nullptr));
        // Reached only if execlp failed. _exit ends the child without running exit handlers or
        // flushing buffers copied from the test process.
        _exit(127);
    }
    std::string url = "https://127.0.0.1:" + std::to_string(port) + "/";

    /* The server answers a client that trusts its certificate... */
    CURL *curl = curl_easy_init();
    ASSERT_NE(curl, nullptr);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Makes the server's own certificate the trusted authority for this handle alone, so the
    // request can succeed if the server is up.
    curl_easy_setopt(curl, CURLOPT_CAINFO, "cert.pem");
    // The plus sign turns the lambda into a function pointer, which is needed because
    // curl_easy_setopt takes variable arguments and would not convert it. The callback accepts the
    // page and drops it; by default libcurl would print it.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                     +[](char *, size_t size, size_t count, void *) -> size_t { return size * count; });
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
    CURLcode trusted = CURLE_COULDNT_CONNECT;
    // The server needs a moment before it accepts connections, so failures are expected at first.
    // 100 tries with 50 ms between them allow about five seconds of pauses, and the loop ends at
    // the first success.
    for (int attempt = 0; attempt < 100 && trusted != CURLE_OK; attempt++) {
        trusted = curl_easy_perform(curl);
        if (trusted != CURLE_OK)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    curl_easy_cleanup(curl);
    /* ...while the client library, which trusts only the system's
     * authorities, refuses it. */
    char *text = trusted == CURLE_OK ? kanet_get_raw_data(url.c_str(), nullptr) : nullptr;
    // The server is stopped and reaped before the assertions, because a fatal one would leave the
    // test and the process would go on running.
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    // Without this, the null text below could simply mean that no server was running.
    ASSERT_EQ(trusted, CURLE_OK) << curl_easy_strerror(trusted);
    EXPECT_EQ(text, nullptr);
    std::free(text);
}

} // namespace
