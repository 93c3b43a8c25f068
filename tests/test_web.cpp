/*
 * test_web.cpp: the boards' web pages and their JSON form, without HTTP:
 * which addresses are pages, the two escapes, the exact JSON of a small
 * board, names that try to be markup, boards that share a mode, and what
 * an unknown board or a failing store answers. An in-memory store stands
 * in for the database.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/service.h"
#include "server/web.h"
#include "support/store_fixtures.h"

namespace {

// Checks how web addresses are routed, how text is escaped and what pages and JSON come out for a
// set of boards. The fixture's tests fill the shared rows, call Render, which hands FakeQuery to
// web_render, and inspect the reply; the last test sends requests through the service with the
// same query behind it. Rows and the failure switch are globals, so the fixture resets them before
// each of its tests. The routing and escaping tests are plain ones that touch no rows.
struct Row {
    std::string mode;
    std::string name;
    uint32_t score;
    std::string extra;
};

// List rows best score first: FakeQuery hands them out in this order without sorting, and the
// expected ranks follow it.
std::vector<Row> rows;
bool query_fails = false;
// Holds the limit of the latest query only, and SetUp does not reset it, so read it straight after
// the render it belongs to.
int last_limit = 0;

// Matches on the mode alone and ignores game, version, option and the sort direction. Two boards
// of one mode therefore get the same rows. Returns the number of entries written, or -1 when a
// failure is being simulated.
int FakeQuery(const STORE_BOARD *board, bool ascend, int limit, STORE_ENTRY *out)
{
    last_limit = limit;
    if (query_fails)
        return -1;
    int n = 0;
    for (const Row &row : rows) {
        // Testing n against the limit before writing keeps the copy inside the caller's array;
        // later matches are dropped.
        if (n < limit && row.mode == board->mode) {
            snprintf(out[n].name, sizeof out[n].name, "%s", row.name.c_str());
            out[n].score = row.score;
            snprintf(out[n].extra, sizeof out[n].extra, "%s", row.extra.c_str());
            ++n;
        }
    }
    return n;
}

const STORE_BOARD kBoards[] = {store_test_board("nargol", "1.1", "Story", "0"),
                               store_test_board("nargol", "1.1", "Story-Easy", "0"),
                               store_test_board("nargol", "1.1", "Eternal", "0")};

// The default count of 3 is the length of kBoards, so a caller passing its own array must pass its
// length too.
WEB_REPLY Render(WEB_PAGE page, const char *mode, const STORE_BOARD *boards = kBoards, int count = 3)
{
    WEB_REPLY reply;
    web_render(page, mode, boards, count, FakeQuery, &reply);
    return reply;
}

class Web : public ::testing::Test {
protected:
    void SetUp() override
    {
        rows.clear();
        query_fails = false;
    }
};

TEST(WebRoute, Addresses)
{
    const struct { const char *path; WEB_PAGE page; const char *mode; } cases[] = {
        {"/", WEB_INDEX, ""},
        {"/board/Story", WEB_BOARD, "Story"},
        {"/board/Story-Easy", WEB_BOARD, "Story-Easy"},
        {"/board/A%2Bb%20c", WEB_BOARD, "A+b c"},
        {"/api/boards/Eternal.json", WEB_JSON, "Eternal"},
        {"/api/boards/x.json.json", WEB_JSON, "x.json"},
        {"/board/", WEB_NONE, ""},
        {"/board", WEB_NONE, ""},
        {"/api/boards/.json", WEB_NONE, ""},
        {"/api/boards/Story", WEB_NONE, ""},
        {"/board/a%2Fb", WEB_NONE, ""},     /* no "/" inside a mode */
        {"/board/a/b", WEB_NONE, ""},
        {"/board/%0Aforged", WEB_NONE, ""}, /* no control characters */
        {"/board/%00", WEB_NONE, ""},
        {"/board/%4", WEB_NONE, ""},
        {"/board/%zz", WEB_NONE, ""},
        {"/index.html", WEB_NONE, ""},
        {"//", WEB_NONE, ""},
    };
    for (const auto &c : cases) {
        // Filled with junk before each case, so the expected "" for "/" proves that web_route
        // wrote the buffer rather than left it alone.
        char mode[64] = "left over";
        EXPECT_EQ(web_route(c.path, mode, sizeof mode), c.page) << c.path;
        // For a refused address only the return value is promised; the buffer's content is not
        // checked.
        if (c.page != WEB_NONE) {
            EXPECT_STREQ(mode, c.mode) << c.path;
        }
    }
    /* A mode longer than any board's cannot be one. */
    char mode[64];
    // The buffer has 64 bytes including the terminator: 63 letters just fit, while 64 must be
    // refused, not cut short to some other name.
    EXPECT_EQ(web_route(("/board/" + std::string(64, 'a')).c_str(), mode, sizeof mode), WEB_NONE);
    EXPECT_EQ(web_route(("/board/" + std::string(63, 'a')).c_str(), mode, sizeof mode), WEB_BOARD);
}

TEST(WebEscape, HtmlAndJson)
{
    const struct { const char *text; const char *html; const char *json; } cases[] = {
        {"Ann", "Ann", "\"Ann\""},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;",
         "\"\\u003cscript\\u003ealert(1)\\u003c/script\\u003e\""},
        {"a&b \"q\" 'p'", "a&amp;b &quot;q&quot; &#39;p&#39;", "\"a\\u0026b \\\"q\\\" 'p'\""},
        {"back\\slash", "back\\slash", "\"back\\\\slash\""},
        {"tab\there\x7f", "tab\there\x7f", "\"tab\\u0009here\\u007f\""},
        {"\xe2\x80\xa8 \xe2\x80\xa9", "\xe2\x80\xa8 \xe2\x80\xa9", "\"\\u2028 \\u2029\""},
        {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d Ren\xc3\xa9", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d Ren\xc3\xa9",
         "\"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d Ren\xc3\xa9\""},
    };
    for (const auto &c : cases) {
        // Both functions append, so each case needs fresh strings. The JSON one writes the
        // surrounding quotes itself.
        std::string html, json;
        web_append_html(&html, c.text);
        web_append_json(&json, c.text);
        EXPECT_EQ(html, c.html) << c.text;
        EXPECT_EQ(json, c.json) << c.text;
    }
}

TEST_F(Web, JsonOfABoardByteForByte)
{
    // Points are the stored score less 17, divided by 3 and rounded down: 3617 gives 1200, 20
    // gives 1, and 5 gives 0 rather than a negative number. The Eternal row must not show up in
    // Story's JSON.
    rows = {{"Story", "Ann", 3617, ""}, {"Story", "<b>", 20, "lvl \"3\""}, {"Story", "low", 5, ""}, {"Eternal", "x", 99, ""}};
    WEB_REPLY reply = Render(WEB_JSON, "Story");
    EXPECT_EQ(reply.status, 200);
    EXPECT_STREQ(reply.content_type, "application/json; charset=utf-8");
    EXPECT_EQ(reply.body,
              "{\"mode\":\"Story\",\"boards\":[{\"game\":\"nargol\",\"version\":\"1.1\",\"mode\":\"Story\",\"option\":\"0\","
              "\"entries\":["
              "{\"rank\":1,\"name\":\"Ann\",\"score\":3617,\"points\":1200,\"extra\":\"\",\"verified\":false,\"run\":null},"
              "{\"rank\":2,\"name\":\"\\u003cb\\u003e\",\"score\":20,\"points\":1,\"extra\":\"lvl \\\"3\\\"\",\"verified\":false,"
              "\"run\":null},"
              "{\"rank\":3,\"name\":\"low\",\"score\":5,\"points\":0,\"extra\":\"\",\"verified\":false,\"run\":null}]}]}");
    EXPECT_EQ(last_limit, WEB_BOARD_ROWS);
    // 99 - 17 = 82, and 82 / 3 rounds down to 27.
    EXPECT_NE(Render(WEB_JSON, "Eternal").body.find("\"entries\":[{\"rank\":1,\"name\":\"x\",\"score\":99,\"points\":27,"),
              std::string::npos);
}

/* Names that try to be markup stay text; every board links to the others. */
TEST_F(Web, PagesEscapeNamesAndLinkTheBoards)
{
    rows = {{"Story", "<script>alert(1)</script>", 317, ""},
            {"Story", "\"><img src=x onerror=alert(1)>", 200, ""},
            {"Story-Easy", "\xd8\xb3\xd8\xa7\xd8\xb1\xd8\xa9", 50, ""}};
    for (WEB_PAGE page : {WEB_INDEX, WEB_BOARD}) {
        SCOPED_TRACE(page);
        WEB_REPLY reply = Render(page, page == WEB_INDEX ? "" : "Story");
        EXPECT_EQ(reply.status, 200);
        EXPECT_STREQ(reply.content_type, "text/html; charset=utf-8");
        ASSERT_NE(reply.policy, nullptr);
        // With this policy a browser loads and runs nothing the policy does not separately allow,
        // a second barrier behind the escaping.
        EXPECT_NE(std::string(reply.policy).find("default-src 'none'"), std::string::npos);
        const std::string &body = reply.body;
        EXPECT_EQ(body.find("<script"), std::string::npos);
        EXPECT_EQ(body.find("<img"), std::string::npos);
        // The bdi element isolates the name's direction, so a right-to-left name cannot reorder
        // the text around it.
        EXPECT_NE(body.find("<bdi>&lt;script&gt;alert(1)&lt;/script&gt;</bdi>"), std::string::npos);
        EXPECT_NE(body.find("<meta name=\"viewport\""), std::string::npos);
        for (const char *link : {"href=\"/\"", "href=\"/board/Story\"", "href=\"/board/Story-Easy\"", "href=\"/board/Eternal\""})
            EXPECT_NE(body.find(link), std::string::npos) << link;
        EXPECT_NE(body.find("<td class=\"score\">100</td>"), std::string::npos) << "317 stored is 100 points";
    }
    EXPECT_NE(Render(WEB_INDEX, "").body.find("<bdi>\xd8\xb3\xd8\xa7\xd8\xb1\xd8\xa9</bdi>"), std::string::npos);
    // Searches for the first letter of the Story-Easy name, which no Story row contains.
    EXPECT_EQ(Render(WEB_BOARD, "Story").body.find("\xd8\xb3"), std::string::npos) << "another board's row";
    EXPECT_NE(Render(WEB_INDEX, "").body.find("No scores yet."), std::string::npos) << "Eternal is empty";
}

TEST_F(Web, RowsShownPerPage)
{
    // 150 rows must stay above both page limits, or the count would stop at 150 instead of the
    // limit. Only Story has rows, so the index total is one board's share.
    for (int i = 0; i < 150; ++i)
        rows.push_back({"Story", "p" + std::to_string(i), (uint32_t)(1000 - i), ""});
    const struct { WEB_PAGE page; const char *mode; int shown; } cases[] = {
        {WEB_INDEX, "", WEB_INDEX_ROWS},
        {WEB_BOARD, "Story", WEB_BOARD_ROWS},
    };
    for (const auto &c : cases) {
        std::string body = Render(c.page, c.mode).body;
        size_t found = 0;
        // Restarting one past each hit finds the next one without counting the same row twice.
        for (size_t at = body.find("<tr><td"); at != std::string::npos; at = body.find("<tr><td", at + 1))
            ++found;
        EXPECT_EQ(found, (size_t)c.shown) << c.page;
    }
}

/* Two boards of one mode (another game or version) are both shown, each
 * saying which it is, under one link. */
TEST_F(Web, BoardsSharingAModeAreTold)
{
    const STORE_BOARD boards[] = {store_test_board("nargol", "1.1", "Story", "0"), store_test_board("other", "1.1", "Story", "0")};
    // The count of 2 replaces the default 3, which would run past the end of this array.
    std::string body = Render(WEB_BOARD, "Story", boards, 2).body;
    EXPECT_NE(body.find("nargol 1.1, option 0"), std::string::npos);
    EXPECT_NE(body.find("other 1.1, option 0"), std::string::npos);
    size_t links = 0;
    for (size_t at = body.find("href=\"/board/Story\""); at != std::string::npos; at = body.find("href=\"/board/Story\"", at + 1))
        ++links;
    EXPECT_EQ(links, 1u);
    EXPECT_NE(Render(WEB_JSON, "Story", boards, 2).body.find("\"game\":\"other\""), std::string::npos);
}

TEST_F(Web, UnknownBoardsAndStoreFailures)
{
    // For JSON the last text is the whole body; for HTML it is a fragment to be found in the page.
    const struct { const char *what; WEB_PAGE page; const char *mode; bool fails; int status; const char *says; } cases[] = {
        {"unknown board", WEB_BOARD, "Hard", false, 404, "There is no board of that name."},
        {"unknown board, JSON", WEB_JSON, "Hard", false, 404, "{\"error\":\"There is no board of that name.\"}"},
        {"store fails", WEB_INDEX, "", true, 503, "try again later"},
        {"store fails, board", WEB_BOARD, "Story", true, 503, "try again later"},
        {"store fails, JSON", WEB_JSON, "Story", true, 503, "{\"error\":\"The scores cannot be read just now; try again later.\"}"},
    };
    for (const auto &c : cases) {
        // Set for every case, since SetUp runs once per test and not once per loop turn.
        query_fails = c.fails;
        WEB_REPLY reply = Render(c.page, c.mode);
        EXPECT_EQ(reply.status, c.status) << c.what;
        if (c.page == WEB_JSON)
            EXPECT_EQ(reply.body, c.says) << c.what;
        else
            EXPECT_NE(reply.body.find(c.says), std::string::npos) << c.what << ": " << reply.body;
    }
}

/* Through the service: pages are answered with their type, a HEAD too,
 * and never count as inserts. */
TEST_F(Web, ServedByTheService)
{
    const SERVICE_STORE store = {nullptr, FakeQuery};
    ASSERT_TRUE(service_configure(kBoards, 3, 0.01, 1));
    service_set_store(&store);
    rows = {{"Story", "Ann", 3617, ""}};
    const struct { const char *method; const char *path; int status; const char *type; } cases[] = {
        {"GET", "/", 200, "text/html; charset=utf-8"},
        {"HEAD", "/board/Story", 200, "text/html; charset=utf-8"},
        {"GET", "/api/boards/Story.json", 200, "application/json; charset=utf-8"},
        {"GET", "/board/Nope", 404, "text/html; charset=utf-8"},
        {"POST", "/", 405, nullptr},
    };
    for (const auto &c : cases) {
        SERVICE_REPLY reply;
        // Every request carries a query string with markup in it, which must not change the status
        // or type.
        service_handle(c.method, c.path, "limit=5&x=<y>", "192.0.2.1", &reply);
        EXPECT_EQ(reply.status, c.status) << c.path;
        if (c.type)
            EXPECT_STREQ(reply.content_type, c.type) << c.path;
        else
            EXPECT_EQ(reply.content_type, nullptr) << c.path;
    }
    SERVICE_REQUEST request;
    SERVICE_REPLY reply;
    // A control character is refused while parsing, which fills in the 404 itself. A well-formed
    // but unknown name parses, and gets its 404 only when handled.
    ASSERT_TRUE(service_parse("GET", "/board/%0A", nullptr, &request, &reply) == false);
    EXPECT_EQ(reply.status, 404);
    char said[128];
    for (const char *path : {"/board/Story", "/board/Unknown%20x"}) {
        ASSERT_TRUE(service_parse("GET", path, nullptr, &request, &reply)) << path;
        service_describe(&request, said, sizeof said);
        // An unknown name is replaced by a fixed phrase, so text chosen by the client does not
        // reach the description.
        EXPECT_EQ(std::string(said), strcmp(path, "/board/Story") == 0 ? "page Story" : "page (no such board)");
    }
    // The store is a local variable, so it is detached before it goes out of scope.
    service_set_store(nullptr);
}

} // namespace
