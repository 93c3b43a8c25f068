/*
 * test_service.cpp: the leaderboard service without HTTP: the checks on
 * every request value (names, scores, extras, limits, boards, escapes,
 * methods, paths), the exact bytes of every kind of reply, the insert rate
 * limit, client keys, the key of a private service, and the settings from
 * the command line and a file.
 * An in-memory store stands in for the database.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/config.h"
#include "server/service.h"

namespace {

/* ---- an in-memory store that records what it was asked ---- */

struct FakeRow {
    // The board is kept beside the entry because all boards share one vector, and fake_query picks
    // rows out by comparing this field.
    STORE_BOARD board;
    STORE_ENTRY entry;
};

// Rows in the order they were inserted. The tests read this directly to prove what was or was not
// stored, and SetUp empties it so one test's scores do not leak into the next.
std::vector<FakeRow> fake_rows;
// The answer the next fake_insert gives. STORE_FAILED makes it return before keeping the row; any
// other value is returned after the row was added, so STORE_DUPLICATE still grows fake_rows.
STORE_RESULT fake_insert_result = STORE_STORED;
bool fake_query_fails = false;
// This and fake_last_limit hold the arguments of the latest fake_query. SetUp does not reset them,
// so they mean something only after a query has reached the store; a refused request leaves the
// values of an earlier one.
bool fake_last_ascend = false;
int fake_last_limit = 0;

// Keeps one row the way the real store would be asked to: the score and texts arrive already
// decoded, so tests can compare them with plain strings.
STORE_RESULT fake_insert(const STORE_BOARD *board, const char *name, uint32_t score, const char *extra)
{
    if (fake_insert_result == STORE_FAILED)
        return STORE_FAILED;
    // Value-initialising fills the unused tails of the fixed-size text fields with zeros before
    // the copies below.
    FakeRow row{};
    row.board = *board;
    // snprintf bounds the copy to the field and terminates it, so an overlong name would be cut
    // here and show up as a mismatch instead of overrunning the row.
    snprintf(row.entry.name, sizeof(row.entry.name), "%s", name);
    row.entry.score = score;
    // A null extra is tolerated and becomes an empty string, since passing null to %s is
    // undefined.
    snprintf(row.entry.extra, sizeof(row.entry.extra), "%s", extra ? extra : "");
    fake_rows.push_back(row);
    return fake_insert_result;
}

// Copies up to limit matching rows to out, which must have room for that many, and returns the
// number written, or -1 on a forced failure. Rows come back in insertion order: ascend is recorded
// but does not sort, so these tests check that the flag is passed on, not the ranking.
int fake_query(const STORE_BOARD *board, bool ascend, int limit, STORE_ENTRY *out)
{
    // Recorded before the failure check, so the arguments can be inspected even when the query is
    // made to fail.
    fake_last_ascend = ascend;
    fake_last_limit = limit;
    if (fake_query_fails)
        return -1;
    int n = 0;
    // The test n < limit guards the write to out; once the limit is reached the loop runs on
    // without copying anything.
    for (const FakeRow &row : fake_rows)
        if (n < limit && memcmp(&row.board, board, sizeof(*board)) == 0)
            out[n++] = row.entry;
    return n;
}

// The order of the initialisers matters: insert first, then query.
const SERVICE_STORE fake_store = {fake_insert, fake_query};

const char kQuery[] = "/kanet2/leaderboards/query.php";
const char kInsert[] = "/kanet2/leaderboards/insert.php";
// The four parts that name a board. Insert puts them in front of its arguments, so they count
// towards the limit on query parts tested below.
const char kBoard[] = "game=nargol&version=1.1&mode=Story&option=0";

class ServiceTest : public ::testing::Test {
protected:
    // The service keeps its boards, rate limit and store between calls, so each fixture test
    // starts by setting them again. The rate of 0 switches the insert limit off; with a real
    // limit, the 150 inserts of the limit test would be refused from one client address.
    void SetUp() override
    {
        SERVER_CONFIG config;
        config_defaults(&config);
        ASSERT_TRUE(service_configure(config.board, config.boards, 0, 1));
        service_set_store(&fake_store);
        fake_rows.clear();
        fake_insert_result = STORE_STORED;
        fake_query_fails = false;
    }
    // Detaches the fake so that later tests without this fixture do not run against it.
    void TearDown() override { service_set_store(nullptr); }

    // Runs one request through service_handle and returns the reply by value. The query is always
    // passed as a non-null string, so the case of no query string at all has to call
    // service_handle directly.
    static SERVICE_REPLY Call(const char *path, const std::string &query, const char *method = "GET",
                              const char *client = "192.0.2.1")
    {
        SERVICE_REPLY reply;
        service_handle(method, path, query.c_str(), client, &reply);
        return reply;
    }
    // Sends arguments after the default board, giving for example
    // "game=nargol&...&option=0&name=a&score=1". The status and body are left to the caller, so it
    // serves for refusals too.
    static SERVICE_REPLY Insert(const std::string &arguments, const char *client = "192.0.2.1")
    {
        return Call(kInsert, std::string(kBoard) + "&" + arguments, "GET", client);
    }
    // Stores count rows named p0, p1 and so on, with the number as the score. A failed ASSERT
    // leaves this helper but not the test that called it, though the failure is still reported.
    static void AddRows(int count)
    {
        for (int i = 0; i < count; i++) {
            SERVICE_REPLY reply = Insert("name=p" + std::to_string(i) + "&score=" + std::to_string(i));
            ASSERT_EQ(reply.body, "ack");
        }
    }
};

// Joins times copies of text; 0 gives an empty string. It builds values that sit exactly on or
// just past a length limit.
std::string Repeat(const std::string &text, int times)
{
    std::string out;
    for (int i = 0; i < times; i++)
        out += text;
    return out;
}

/* ---- the validation table ---- */

struct InsertCase {
    // Names the case in a failure message, since all rows of the table share the same EXPECT
    // lines.
    const char *what;
    std::string arguments; /* after the board */
    int status;
    const char *body;
};

// Each row changes one thing in an otherwise good insert, so the expected error text shows which
// check refused it. Exact texts are compared, so rewording a message in the service means changing
// it here as well.
TEST_F(ServiceTest, InsertValidationTable)
{
    const char *bad_name = "Error: name must be UTF-8 text without control characters";
    const char *bad_extra = "Error: extra must be UTF-8 text without control characters";
    const char *bad_score = "Error: score must be a whole number from 0 to 4294967295";
    // Lengths count decoded bytes: 127 times %C3%A9 gives 254 bytes, and the final "a" makes 255,
    // although the escaped text is 763 characters long. %C2%85 is U+0085, a control character,
    // while %C2%A0 is U+00A0, the first one past that range. 4294967295 is the largest 32-bit
    // unsigned value, so 4294967296 must be refused and not wrap to 0.
    const std::vector<InsertCase> cases = {
        {"plain", "name=Ann&score=10", 200, "ack"},
        {"empty name", "name=&score=10", 400, "Error: name must be 1 to 255 bytes"},
        {"missing name", "score=10", 400, "Error: missing name"},
        {"255-byte name", "name=" + Repeat("a", 255) + "&score=1", 200, "ack"},
        {"255 bytes escaped", "name=" + Repeat("%C3%A9", 127) + "a&score=1", 200, "ack"},
        {"256-byte name", "name=" + Repeat("a", 256) + "&score=1", 400, "Error: name must be 1 to 255 bytes"},
        {"two-byte letter", "name=Ren%C3%A9e&score=1", 200, "ack"},
        {"four-byte letter", "name=%F0%9F%98%80&score=1", 200, "ack"},
        {"lone continuation byte", "name=a%80&score=1", 400, bad_name},
        {"invalid byte", "name=%FF&score=1", 400, bad_name},
        {"overlong slash", "name=%C0%AF&score=1", 400, bad_name},
        {"overlong three bytes", "name=%E0%80%AF&score=1", 400, bad_name},
        {"surrogate", "name=%ED%A0%80&score=1", 400, bad_name},
        {"beyond U+10FFFF", "name=%F4%90%80%80&score=1", 400, bad_name},
        {"cut-off sequence", "name=a%E2%82&score=1", 400, bad_name},
        {"NUL", "name=a%00b&score=1", 400, bad_name},
        {"tab", "name=a%09b&score=1", 400, bad_name},
        {"CR", "name=a%0Db&score=1", 400, bad_name},
        {"LF", "name=a%0Ab&score=1", 400, bad_name},
        {"DEL", "name=a%7Fb&score=1", 400, bad_name},
        {"C1 control NEL", "name=a%C2%85b&score=1", 400, bad_name},
        {"first char after C1", "name=%C2%A0&score=1", 200, "ack"},
        {"score 0", "name=a&score=0", 200, "ack"},
        {"score max", "name=a&score=4294967295", 200, "ack"},
        {"leading zeros", "name=a&score=0007", 200, "ack"},
        {"score too big", "name=a&score=4294967296", 400, bad_score},
        {"score far too big", "name=a&score=99999999999999999999999", 400, bad_score},
        {"negative score", "name=a&score=-1", 400, bad_score},
        {"plus sign", "name=a&score=+1", 400, bad_score},
        {"escaped plus sign", "name=a&score=%2B1", 400, bad_score},
        {"exponent", "name=a&score=1e3", 400, bad_score},
        {"space", "name=a&score=%201", 400, bad_score},
        {"trailing space", "name=a&score=1%20", 400, bad_score},
        {"empty score", "name=a&score=", 400, bad_score},
        {"missing score", "name=a", 400, "Error: missing score"},
        {"extra given", "name=a&score=1&extra=level%205", 200, "ack"},
        {"empty extra", "name=a&score=1&extra=", 200, "ack"},
        {"255-byte extra", "name=a&score=1&extra=" + Repeat("x", 255), 200, "ack"},
        {"256-byte extra", "name=a&score=1&extra=" + Repeat("x", 256), 400, "Error: extra must be 0 to 255 bytes"},
        {"extra with LF", "name=a&score=1&extra=a%0A", 400, bad_extra},
        {"extra invalid UTF-8", "name=a&score=1&extra=%FE", 400, bad_extra},
        {"broken escape", "name=a%2&score=1", 400, "Error: malformed escape in the query"},
        {"escape at end", "name=a&score=1%", 400, "Error: malformed escape in the query"},
        {"non-hex escape", "name=%G1&score=1", 400, "Error: malformed escape in the query"},
        {"broken escape in an unknown key", "name=a&score=1&x%=1", 400, "Error: malformed escape in the query"},
        {"name twice", "name=a&name=b&score=1", 400, "Error: name given twice"},
        {"escaped key twice", "name=a&n%61me=b&score=1", 400, "Error: name given twice"},
        {"unknown keys ignored", "name=a&score=1&colour=red&&flag", 200, "ack"},
        /* The board's 4 parts and these make 32; empty parts do not count. */
        {"32 parts", "name=a&score=1" + Repeat("&x=1", 26) + "&&&", 200, "ack"},
        {"33 parts", "name=a&score=1" + Repeat("&x=1", 27), 400, "Error: too many query parameters"},
        {"400 parameters", "name=a&score=1" + Repeat("&p=1", 400), 400, "Error: too many query parameters"},
        {"raw space", "name=a b&score=1", 400, "Error: malformed request target"},
        {"raw byte above 0x7e", "name=a\xc3\xa9&score=1", 400, "Error: malformed request target"},
    };
    for (const InsertCase &c : cases) {
        // Emptied for each case so the size below is exactly 1 or 0 for this request alone.
        fake_rows.clear();
        SERVICE_REPLY reply = Insert(c.arguments);
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_EQ(reply.body, c.body) << c.what;
        // A refusal must come before the store is touched; a correct error reply after a row was
        // written would still fail here.
        EXPECT_EQ(fake_rows.size(), c.status == 200 ? 1u : 0u) << c.what << ": refused requests store nothing";
    }
}

// Checks what reaches the store, not the reply. Escapes must be decoded after the query is split:
// decoding %26 and %3D first would turn "c&d=e" into a separate parameter and cut the name short.
TEST_F(ServiceTest, InsertStoresTheDecodedValues)
{
    /* "+" is a plain plus, %20 a space; "&" and "=" arrive escaped. */
    ASSERT_EQ(Insert("name=a+b%20c%26d%3De&score=0042&extra=%C3%A9+x").body, "ack");
    ASSERT_EQ(Insert("name=z&score=1").body, "ack");
    ASSERT_EQ(fake_rows.size(), 2u);
    EXPECT_STREQ(fake_rows[0].entry.name, "a+b c&d=e");
    // Leading zeros do not switch to octal: 0042 is 42, not 34.
    EXPECT_EQ(fake_rows[0].entry.score, 42u);
    EXPECT_STREQ(fake_rows[0].entry.extra, "\xc3\xa9+x");
    EXPECT_STREQ(fake_rows[0].board.mode, "Story");
    EXPECT_STREQ(fake_rows[1].entry.extra, "") << "a missing extra is stored empty";
}

// Holds no status, because the test derives it from the first letter of the body.
struct BoardCase {
    const char *what;
    const char *query;
    const char *body;
};

// Board parts are compared exactly after decoding, whatever their order in the query. %53tory
// decodes to Story and matches, while Story%00 is one byte longer and must not pass as Story,
// which a comparison stopping at the NUL would allow.
TEST_F(ServiceTest, OnlyConfiguredBoardsAreServed)
{
    const std::vector<BoardCase> cases = {
        {"Story", "game=nargol&version=1.1&mode=Story&option=0", "leaderboard\r\n\r\n"},
        {"Story-Easy", "game=nargol&version=1.1&mode=Story-Easy&option=0", "leaderboard\r\n\r\n"},
        {"Eternal, keys in another order", "option=0&mode=Eternal&version=1.1&game=nargol", "leaderboard\r\n\r\n"},
        {"unknown mode", "game=nargol&version=1.1&mode=Hard&option=0", "Error: unknown board"},
        {"other case", "game=nargol&version=1.1&mode=story&option=0", "Error: unknown board"},
        {"other version", "game=nargol&version=1.0&mode=Story&option=0", "Error: unknown board"},
        {"NUL after the mode", "game=nargol&version=1.1&mode=Story%00&option=0", "Error: unknown board"},
        {"escaped mode", "game=nargol&version=1.1&mode=%53tory&option=0", "leaderboard\r\n\r\n"},
        {"missing option", "game=nargol&version=1.1&mode=Story", "Error: missing option"},
        {"missing game", "version=1.1&mode=Story&option=0", "Error: missing game"},
        {"no query string", "", "Error: missing game"},
    };
    for (const BoardCase &c : cases) {
        SERVICE_REPLY reply = Call(kQuery, c.query);
        EXPECT_EQ(reply.body, c.body) << c.what;
        // Refusals start with "Error", good replies with "leaderboard", so an 'E' in front stands
        // for 400.
        EXPECT_EQ(reply.status, c.body[0] == 'E' ? 400 : 200) << c.what;
    }
    SERVICE_REPLY reply;
    // Call cannot pass a null query, so this goes to the service directly; null must give the same
    // answer as an empty string.
    service_handle("GET", kQuery, nullptr, "192.0.2.1", &reply);
    EXPECT_EQ(reply.body, "Error: missing game") << "no query string at all";

    STORE_BOARD own;
    ASSERT_TRUE(config_parse_board("other/2/Arcade/x", &own));
    // Configures the service a second time within the test. SetUp restores the default boards
    // before the next fixture test.
    ASSERT_TRUE(service_configure(&own, 1, 0, 1));
    EXPECT_EQ(Call(kQuery, kBoard).body, "Error: unknown board") << "the configured list replaces the defaults";
    EXPECT_EQ(Call(kQuery, "game=other&version=2&mode=Arcade&option=x").body, "leaderboard\r\n\r\n");
}

struct LimitCase {
    const char *limit; /* null: no limit argument */
    // For accepted cases this is both the limit the store should see and the number of entries in
    // the reply.
    int rows;          /* -1: refused */
};

// Numbers out of range are moved to the nearest end, while text that is not a whole number is
// refused. So 0 and -5 give 1, 101 and a value too long for any integer type give 100, and "ten"
// or "1.5" get a 400. An empty value counts as no limit and gives 10.
TEST_F(ServiceTest, LimitIsClampedTo1Through100)
{
    // More rows than the largest limit, so a reply of 100 entries shows the clamp at work and not
    // a board that ran out.
    AddRows(150);
    const std::vector<LimitCase> cases = {
        {nullptr, 10}, {"", 10}, {"0", 1}, {"1", 1}, {"7", 7}, {"100", 100}, {"101", 100},
        {"99999999999999999999", 100}, {"-5", 1}, {"007", 7}, {"ten", -1}, {"1.5", -1}, {"-", -1},
        {"+5", -1}, {"%205", -1},
    };
    for (const LimitCase &c : cases) {
        std::string query = kBoard;
        // A null limit leaves the argument out, whereas "" still sends "&limit=", so the two ways
        // of giving nothing are both tested.
        if (c.limit)
            query += std::string("&limit=") + c.limit;
        SERVICE_REPLY reply = Call(kQuery, query);
        std::string label = c.limit ? c.limit : "(none)";
        if (c.rows < 0) {
            EXPECT_EQ(reply.status, 400) << label;
            EXPECT_EQ(reply.body, "Error: limit must be a whole number") << label;
            // Stops here because a refused request never set fake_last_limit; it would still hold
            // the value of an earlier case.
            continue;
        }
        EXPECT_EQ(reply.status, 200) << label;
        // The service must clamp before asking the store, not trim a longer result afterwards.
        EXPECT_EQ(fake_last_limit, c.rows) << label;
        size_t entries = 0;
        // Counts entries by their name line. The stored names are p0 to p149, so the marker cannot
        // occur inside a value; searching from at + 1 keeps the loop from finding the same place
        // again.
        for (size_t at = reply.body.find(" name: "); at != std::string::npos; at = reply.body.find(" name: ", at + 1))
            entries++;
        EXPECT_EQ(entries, (size_t)c.rows) << label;
    }
}

// The decoded value must be exactly "true", in lower case. Anything else is accepted with status
// 200 and means descending, so a misspelling is not reported as an error.
TEST_F(ServiceTest, AscendOnlyWhenTrue)
{
    const std::vector<std::pair<const char *, bool>> cases = {
        {"", false}, {"&ascend=true", true}, {"&ascend=false", false}, {"&ascend=1", false},
        {"&ascend=TRUE", false}, {"&ascend", false}, {"&ascend=tru%65", true},
    };
    for (const auto &c : cases) {
        // ASSERT rather than EXPECT: if the query were refused, fake_last_ascend would be left
        // from the previous case and the next check would mean nothing.
        ASSERT_EQ(Call(kQuery, std::string(kBoard) + c.first).status, 200) << c.first;
        EXPECT_EQ(fake_last_ascend, c.second) << c.first;
    }
}

// The method is judged before the path, so OPTIONS on the unknown "/" gives 405 and not 404. It is
// also judged before the arguments, as the PUT carries no name or score. Paths are matched byte
// for byte: no decoding of %2E, no trailing slash, no change of case.
TEST_F(ServiceTest, MethodsAndPaths)
{
    struct Case {
        const char *method;
        const char *path;
        int status;
        const char *body;
    };
    const std::vector<Case> cases = {
        {"GET", kQuery, 200, "leaderboard\r\n\r\n"},
        {"HEAD", kQuery, 200, "leaderboard\r\n\r\n"},
        {"POST", kQuery, 405, "Error: method not allowed"},
        {"PUT", kInsert, 405, "Error: method not allowed"},
        {"DELETE", kQuery, 405, "Error: method not allowed"},
        {"OPTIONS", "/", 405, "Error: method not allowed"},
        {"GET", "/index.php", 404, "Error: not found"},
        {"GET", "/kanet2/leaderboards/query.php/", 404, "Error: not found"},
        {"GET", "/kanet2/leaderboards/query%2Ephp", 404, "Error: not found"},
        {"GET", "/kanet2/leaderboards/Query.php", 404, "Error: not found"},
    };
    for (const Case &c : cases) {
        SERVICE_REPLY reply = Call(c.path, kBoard, c.method);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(reply.body, c.body) << c.method << " " << c.path;
    }
    // The table holds no successful insert, so any row here would come from a refused method or
    // path.
    EXPECT_TRUE(fake_rows.empty());

    /* HEAD changes nothing: a good insert answers as "ack" would, a bad
     * one as its refusal, and nothing is stored. */
    std::string insert = std::string(kBoard) + "&name=a&score=1";
    // A HEAD insert goes through the same validation as a GET and gets the same reply, but stops
    // short of the store.
    EXPECT_EQ(Call(kInsert, insert, "HEAD").body, "ack");
    EXPECT_EQ(Call(kInsert, std::string(kBoard) + "&name=&score=1", "HEAD").status, 400);
    EXPECT_TRUE(fake_rows.empty()) << "a HEAD insert stored a score";
}

// HTTP/1.1 needs exactly one Host header, while HTTP/1.0 may leave it out. Two are refused for
// both versions, since it would be unclear which one counts.
TEST(ServiceHead, HostHeaderRules)
{
    struct Case {
        const char *version;
        int hosts;
        bool ok;
        const char *body;
    };
    const std::vector<Case> cases = {
        {"HTTP/1.1", 1, true, ""},
        {"HTTP/1.1", 0, false, "Error: missing Host header"},
        {"HTTP/1.1", 2, false, "Error: more than one Host header"},
        {"HTTP/1.0", 0, true, ""},
        {"HTTP/1.0", 2, false, "Error: more than one Host header"},
    };
    for (const Case &c : cases) {
        SERVICE_REPLY reply{};
        EXPECT_EQ(service_check_head(c.version, c.hosts, &reply), c.ok) << c.version << " " << c.hosts;
        // The reply is looked at only on a refusal; the empty body in the accepted rows is a
        // filler and is not compared.
        if (!c.ok) {
            EXPECT_EQ(reply.status, 400) << c.version << " " << c.hosts;
            EXPECT_EQ(reply.body, c.body) << c.version << " " << c.hosts;
        }
    }
}

// The key is state of the service, not of this test, so the order matters: set it, try to match
// it, fail to replace it, then remove it at the end so that it does not outlast the test.
TEST(ServiceKey, APrivateServiceAnswersOnlyItsKey)
{
    const char *key = "0123456789abcdef0123456789abcdef";
    struct Case {
        const char *given; /* the first key field, or null */
        // The number of key fields the request carried. A correct key sent twice must be refused,
        // so the value alone is not enough.
        int fields;
        bool ok;
    };
    // The near misses differ in the first byte, the last byte or the length, so a comparison that
    // stops early, or covers just the shorter of the two strings, would fail one of them.
    const std::vector<Case> cases = {
        {key, 1, true},
        {nullptr, 0, false},
        {"", 1, false},
        {"0123456789abcdef0123456789abcdeF", 1, false}, /* last byte differs */
        {"1123456789abcdef0123456789abcdef", 1, false}, /* first byte differs */
        {"0123456789abcdef0123456789abcde", 1, false},  /* a prefix */
        {"0123456789abcdef0123456789abcdef0", 1, false}, /* the key and more */
        {key, 2, false},                                /* and a second field */
    };
    ASSERT_TRUE(service_set_key(key));
    EXPECT_TRUE(service_keyed());
    for (const Case &c : cases) {
        SERVICE_REPLY reply{};
        // Filled beforehand so the empty body below proves that a refusal clears the reply instead
        // of merely leaving it alone.
        reply.body = "left over";
        EXPECT_EQ(service_check_key(c.given, c.fields, &reply), c.ok) << (c.given ? c.given : "(none)");
        if (!c.ok) {
            EXPECT_EQ(reply.status, 403) << (c.given ? c.given : "(none)");
            EXPECT_EQ(reply.body, "") << "a refusal tells nothing";
        }
    }

    /* Keys the service cannot hold are refused and leave the key set. */
    for (const char *bad : {"short", "0123456789abcdef 0123", "0123456789abcdef\x7f",
                            "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
                            "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0"}) {
        // The four are too short, contain a space, contain the control character DEL, and are too
        // long at 129 characters.
        EXPECT_FALSE(service_set_key(bad)) << bad;
    }
    SERVICE_REPLY reply{};
    // The first key must still be accepted after the failed attempts; a setter that cleared or
    // overwrote it before checking would fail here.
    EXPECT_TRUE(service_check_key(key, 1, &reply));

    /* Without a key (a shared server) nothing is checked. */
    ASSERT_TRUE(service_set_key(nullptr));
    EXPECT_FALSE(service_keyed());
    EXPECT_TRUE(service_check_key(nullptr, 0, &reply));
    // With no key set, even a wrong value in several fields is let through, which the keyed
    // service refuses.
    EXPECT_TRUE(service_check_key("anything", 3, &reply));
}

/* ---- replies byte for byte ---- */

TEST_F(ServiceTest, RepliesByteForByte)
{
    EXPECT_EQ(Call(kQuery, kBoard).body, "leaderboard\r\n\r\n") << "an empty board";

    // The %3A is sent to see that the reply carries the decoded colon, with no escaping added on
    // the way out.
    SERVICE_REPLY ack = Insert("name=Ann&score=300&extra=x%3Ay");
    EXPECT_EQ(ack.status, 200);
    EXPECT_EQ(ack.body, "ack");
    ASSERT_EQ(Insert("name=%C3%89mile&score=4294967295").body, "ack");

    SERVICE_REPLY data = Call(kQuery, std::string(kBoard) + "&limit=10");
    EXPECT_EQ(data.status, 200);
    // An entry is three lines that start with a space, then a blank line, all ended by CR LF. An
    // empty extra keeps its line and the space after the colon. Ann comes first despite the lower
    // score because the fake store does not sort.
    EXPECT_EQ(data.body,
              "leaderboard\r\n"
              "\r\n"
              " name: Ann\r\n"
              " score: 300\r\n"
              " extra: x:y\r\n"
              "\r\n"
              " name: \xc3\x89mile\r\n"
              " score: 4294967295\r\n"
              " extra: \r\n"
              "\r\n");

    // The client sees no difference between a stored score and a duplicate, so it can safely
    // repeat an insert whose reply was lost.
    fake_insert_result = STORE_DUPLICATE;
    EXPECT_EQ(Insert("name=Ann&score=300").body, "ack") << "an identical retry is acknowledged";

    fake_insert_result = STORE_FAILED;
    SERVICE_REPLY failed = Insert("name=Ann&score=1");
    // A store failure is a 503, unlike the 400 for bad input, so the client can tell that the same
    // request may succeed later.
    EXPECT_EQ(failed.status, 503);
    EXPECT_EQ(failed.body, "Error: storage unavailable, try again later");

    fake_query_fails = true;
    SERVICE_REPLY broken = Call(kQuery, kBoard);
    EXPECT_EQ(broken.status, 503);
    EXPECT_EQ(broken.body, "Error: storage unavailable, try again later");
}

/* ---- rate limit ---- */

TEST_F(ServiceTest, InsertRateLimitPerClient)
{
    // Filled with the defaults for its boards alone; the rate and burst are given separately in
    // each service_configure call below.
    SERVER_CONFIG config;
    config_defaults(&config);
    /* One token back every 1000 s: the test never sees a refill. */
    ASSERT_TRUE(service_configure(config.board, config.boards, 0.001, 3));
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(Insert("name=a&score=" + std::to_string(i), "198.51.100.7").body, "ack") << i;
    // The burst is 3, so the fourth insert finds the bucket empty.
    SERVICE_REPLY refused = Insert("name=a&score=9", "198.51.100.7");
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.body, "Error: too many inserts, try again later");
    EXPECT_EQ(fake_rows.size(), 3u) << "a refused insert stores nothing";
    EXPECT_EQ(Insert("name=a&score=9", "198.51.100.8").body, "ack") << "another client has its own bucket";
    EXPECT_EQ(Call(kQuery, kBoard, "GET", "198.51.100.7").status, 200) << "queries are not limited";
    // An address not used before, so its bucket is full and the refusal comes from the empty name
    // alone.
    SERVICE_REPLY bad = Insert("name=&score=9", "198.51.100.9");
    EXPECT_EQ(bad.status, 400) << "a refused request is refused for what it is";

    /* Many clients: every one still gets its burst (the table reuses
     * slots of clients whose buckets have refilled or gone quiet). */
    ASSERT_TRUE(service_configure(config.board, config.boards, 1000000, 2));
    for (int i = 0; i < 10000; i++) {
        char client[32];
        snprintf(client, sizeof(client), "10.%d.%d.1", i / 256, i % 256);
        SERVICE_REPLY reply;
        // Takes the token directly, without a request, so this part tests the table of clients and
        // stores nothing.
        ASSERT_TRUE(service_rate_take(client, &reply)) << client;
    }

    // The burst of 1 would refuse the second insert if a rate of 0 were taken as "never refill".
    ASSERT_TRUE(service_configure(config.board, config.boards, 0, 1));
    for (int i = 0; i < 50; i++)
        ASSERT_EQ(Insert("name=a&score=1", "198.51.100.7").body, "ack") << "rate 0 is no limit";
}

// The key is the text by which the rate limit tells clients apart. IPv4 uses the whole address.
// IPv6 keeps just the first 64 bits, because one site usually holds a whole /64 and could
// otherwise get a new bucket with each address. An IPv4 address mapped into IPv6 must give the
// plain IPv4 key, so a client has one bucket whichever socket type it arrives on.
TEST(ServiceClientKey, AddressesAndPrefixes)
{
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    inet_pton(AF_INET, "203.0.113.9", &v4.sin_addr);
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "2001:db8:1:2:aaaa:bbbb:cccc:dddd", &v6.sin6_addr);
    sockaddr_in6 mapped{};
    mapped.sin6_family = AF_INET6;
    inet_pton(AF_INET6, "::ffff:203.0.113.9", &mapped.sin6_addr);
    char key[80];
    service_client_key((const sockaddr *)&v4, key, sizeof(key));
    EXPECT_STREQ(key, "203.0.113.9");
    service_client_key((const sockaddr *)&v6, key, sizeof(key));
    EXPECT_STREQ(key, "2001:db8:1:2::/64") << "one IPv6 site shares a bucket";
    service_client_key((const sockaddr *)&mapped, key, sizeof(key));
    EXPECT_STREQ(key, "203.0.113.9");
}

// The description is made from the parsed request, so the test sends recognisable values for name,
// score and extra and demands a text with none of them.
TEST_F(ServiceTest, LogDescriptionCarriesNoPersonalData)
{
    SERVICE_REQUEST request;
    SERVICE_REPLY reply;
    ASSERT_TRUE(service_parse("GET", kInsert, "game=nargol&version=1.1&mode=Story&option=0&name=Secret&score=77&extra=hidden",
                              &request, &reply));
    char text[320];
    service_describe(&request, text, sizeof(text));
    EXPECT_STREQ(text, "nargol/1.1/Story/0");
    ASSERT_TRUE(service_parse("GET", kQuery, "game=nargol&version=1.1&mode=Eternal&option=0&ascend=true&limit=5",
                              &request, &reply));
    service_describe(&request, text, sizeof(text));
    // The order of the text is fixed and does not follow the query, where ascend came before
    // limit.
    EXPECT_STREQ(text, "nargol/1.1/Eternal/0 limit=5 ascend");
}

/* ---- settings ---- */

CONFIG_RESULT Parse(SERVER_CONFIG *config, std::vector<std::string> args, std::string *message)
{
    std::vector<char *> argv;
    // A writable array, because argv holds char pointers and a string literal cannot be used as
    // one.
    static char program[] = "nargol-leaderboard";
    argv.push_back(program);
    for (std::string &a : args)
        argv.push_back(a.data());
    // Starts empty so that message is a valid string even if the parser writes nothing to it.
    char text[4096] = "";
    // Defaults go in first and the parser overwrites what the options name, so a config used for
    // an earlier call carries nothing over.
    config_defaults(config);
    CONFIG_RESULT result = config_parse(config, (int)argv.size(), argv.data(), text, sizeof(text));
    *message = text;
    return result;
}

// Covers the defaults, both spellings of an option ("--port 0" and "--address=::1"), flags with
// and without a value, and the error texts.
TEST(ServiceConfig, CommandLine)
{
    SERVER_CONFIG c;
    std::string message;
    ASSERT_EQ(Parse(&c, {}, &message), CONFIG_OK);
    EXPECT_STREQ(c.address, "127.0.0.1");
    EXPECT_EQ(c.port, 8080);
    EXPECT_STREQ(c.database, "leaderboard.sqlite");
    ASSERT_EQ(c.boards, 3);
    EXPECT_STREQ(c.board[1].mode, "Story-Easy");
    EXPECT_EQ(c.insert_rate, 5.0);
    EXPECT_GE(c.threads, 2);

    // Port 0 and insert rate 0 are valid settings, not errors; a check that treats zero as missing
    // would fail here.
    ASSERT_EQ(Parse(&c, {"--port", "0", "--address=::1", "--database", "/tmp/x.db", "--board", "g/1/A/0",
                         "--board", "g/1/B/0", "--insert-rate", "0", "--threads", "3", "--test-unsafe-early-ack",
                         "--log-pid", "--stop-with-input"},
                    &message), CONFIG_OK) << message;
    EXPECT_EQ(c.port, 0);
    EXPECT_STREQ(c.address, "::1");
    EXPECT_STREQ(c.database, "/tmp/x.db");
    ASSERT_EQ(c.boards, 2) << "--board replaces the default list";
    EXPECT_STREQ(c.board[0].game, "g");
    EXPECT_STREQ(c.board[1].mode, "B");
    EXPECT_EQ(c.insert_rate, 0.0);
    EXPECT_EQ(c.threads, 3);
    EXPECT_TRUE(c.test_unsafe_early_ack);
    EXPECT_TRUE(c.log_pid);
    EXPECT_TRUE(c.stop_with_input);
    ASSERT_EQ(Parse(&c, {"--log-pid=false"}, &message), CONFIG_OK) << message;
    EXPECT_FALSE(c.log_pid);

    EXPECT_EQ(Parse(&c, {"--help"}, &message), CONFIG_HELP);
    // The help text is returned through the same buffer as errors, and must mention the options.
    EXPECT_NE(message.find("--insert-rate"), std::string::npos);

    struct Bad {
        std::vector<std::string> args;
        // A part of the expected message, so the rest of the wording may change without breaking
        // the test.
        const char *says;
    };
    // The values sit just outside what is allowed: 65536 is one above the largest port, "80x" has
    // a number followed by rubbish, and the boards have three parts, five parts, an empty part and
    // a space. The address must be numeric, so a host name is refused and not looked up.
    const std::vector<Bad> bad = {
        {{"--port", "65536"}, "port"},
        {{"--port", "80x"}, "port"},
        {{"--port", "-1"}, "port"},
        {{"--port"}, "needs a value"},
        {{"--threads", "0"}, "threads"},
        {{"--insert-rate", "-1"}, "insert-rate"},
        {{"--insert-rate", "fast"}, "insert-rate"},
        {{"--board", "nargol/1.1/Story"}, "GAME/VERSION/MODE/OPTION"},
        {{"--board", "nargol/1.1/Story/0/x"}, "GAME/VERSION/MODE/OPTION"},
        {{"--board", "nargol//Story/0"}, "GAME/VERSION/MODE/OPTION"},
        {{"--board", "nargol/1.1/Sto ry/0"}, "GAME/VERSION/MODE/OPTION"},
        {{"--address", "localhost"}, "not a numeric IP address"},
        {{"--address", "1.2.3.4.5"}, "not a numeric IP address"},
        {{"--frobnicate", "1"}, "unknown option \"--frobnicate\""},
        {{"stray"}, "unexpected argument"},
        {{"--config", "/nonexistent/file.conf"}, "cannot open"},
        {{"--log-pid=yes"}, "log-pid: \"yes\" is not true or false"},
    };
    for (const Bad &b : bad) {
        EXPECT_EQ(Parse(&c, b.args, &message), CONFIG_ERROR) << b.args[0];
        EXPECT_NE(message.find(b.says), std::string::npos) << b.args[0] << ": " << message;
    }
}

// Options are applied in the order given, and a file counts as if its settings stood where
// --config stands. The test therefore parses the same file before and after a --port option.
TEST(ServiceConfig, ConfigFile)
{
    const char *path = "service.conf";
    FILE *f = fopen(path, "w");
    ASSERT_TRUE(f);
    // The text mixes what a hand-edited file may contain: a comment, an empty line, spaces around
    // the line and the equals sign or none, and one line ending in CR LF. The CR must not end up
    // in the last board's option.
    fputs("# leaderboard settings\n"
          "\n"
          "port = 9000\n"
          "  address=0.0.0.0  \n"
          "database = /var/lib/nargol/scores.sqlite\n"
          "board = nargol/1.1/Story/0\n"
          "board = nargol/2.0/Story/0\r\n"
          "insert-rate = 2.5\n",
          f);
    // Closing flushes the buffered text; parsing before this could read an empty or partial file.
    fclose(f);
    SERVER_CONFIG c;
    std::string message;
    ASSERT_EQ(Parse(&c, {"--config", path, "--port", "9001"}, &message), CONFIG_OK) << message;
    EXPECT_EQ(c.port, 9001) << "options after --config win";
    EXPECT_STREQ(c.address, "0.0.0.0");
    EXPECT_STREQ(c.database, "/var/lib/nargol/scores.sqlite");
    // The two board lines add to each other but replace the three defaults, just as --board does
    // on the command line.
    ASSERT_EQ(c.boards, 2);
    EXPECT_STREQ(c.board[1].version, "2.0");
    EXPECT_EQ(c.insert_rate, 2.5);

    ASSERT_EQ(Parse(&c, {"--port", "9001", "--config", path}, &message), CONFIG_OK);
    EXPECT_EQ(c.port, 9000) << "the file overrides options before it";

    // Mode "w" empties the file, so the settings written above do not mix with the bad ones.
    f = fopen(path, "w");
    ASSERT_TRUE(f);
    fputs("port = 9000\nthis line has no equals sign\n", f);
    fclose(f);
    EXPECT_EQ(Parse(&c, {"--config", path}, &message), CONFIG_ERROR);
    // The message gives the file and the line, counted from 1; the first line is valid, so the
    // number shows that the count moves on past good lines.
    EXPECT_NE(message.find("service.conf:2"), std::string::npos) << message;

    f = fopen(path, "w");
    ASSERT_TRUE(f);
    fputs("colour = red\n", f);
    fclose(f);
    EXPECT_EQ(Parse(&c, {"--config", path}, &message), CONFIG_ERROR);
    // An unknown name is an error and not ignored, so a misspelt setting cannot quietly leave the
    // default in force.
    EXPECT_NE(message.find("service.conf:1: unknown setting \"colour\""), std::string::npos) << message;
}

} // namespace
