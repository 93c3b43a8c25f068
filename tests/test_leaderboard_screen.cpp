/*
 * test_leaderboard_screen.cpp -- the game's side of the leaderboards: the
 * score encoding (no value wraps), the "Network"/"Server" setting (the
 * local board (the service the game runs itself), http and https addresses, everything else refused with one
 * message per run), names shortened to fit before the score column, a
 * finished game's score sent to the project's own service and read back on
 * the right board, and a server that refuses connections.
 */
#include "game/nargol.h"
#include "support/http_fixture.h"
#include "support/kaf_test.h"
#include "support/screens_fixtures.h"

#include <gtest/gtest.h>

#include <allegro5/allegro_ttf.h>

#include <climits>
#include <string>

namespace {

class Leaderboard : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(kaf_test_start(KAF_NO_DISPLAY)); }
    void TearDown() override
    {
        kanet_destroy_leaderboard(leaderboard);
        leaderboard = nullptr;
    }
    void server(const char *value)
    {
        if (value)
            al_set_config_value(kaf_config, "Network", "Server", value);
        else
            al_remove_config_key(kaf_config, "Network", "Server");
    }
};

TEST_F(Leaderboard, ScoresEncodeBelowTwoToThe31AndNeverWrap)
{
    const uint32_t M = LEADERBOARD_SCORE_SCALE, A = LEADERBOARD_SCORE_OFFSET;
    const int max = static_cast<int>(LEADERBOARD_MAX_SCORE);
    struct Case {
        int points;
        bool encodes;
        uint32_t encoded;
    } cases[] = {
        {0, true, A},
        {1, true, M + A},
        {123456, true, 123456u * M + A},
        {max, true, static_cast<uint32_t>(max) * M + A},
        {max + 1, false, 0},
        {INT_MAX, false, 0},
        {-1, false, 0},
        {INT_MIN, false, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.points);
        uint32_t encoded = 99;
        ASSERT_EQ(leaderboard_encode_score(c.points, &encoded), c.encodes);
        if (!c.encodes)
            continue;
        EXPECT_EQ(encoded, c.encoded);
        EXPECT_LT(encoded, 0x80000000u);
        EXPECT_EQ(leaderboard_decode_score(static_cast<int32_t>(encoded)),
                  static_cast<uint32_t>(c.points));
    }
    /* Rows the game did not send read as 0, not as a wrapped huge number. */
    EXPECT_EQ(leaderboard_decode_score(-1), 0u);
    EXPECT_EQ(leaderboard_decode_score(static_cast<int32_t>(A) - 1), 0u);
    /* A score that cannot be encoded is not sent at all. */
    server("http://127.0.0.1:9");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(leaderboard_upload_score(GAME_MODE_STORY, max + 1));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("not sent"), std::string::npos);
}

TEST_F(Leaderboard, ServerSetting)
{
    struct Case {
        const char *setting; /* null: missing */
        bool usable;
        const char *base;
        const char *host;
    } cases[] = {
        {nullptr, false, "", "localhost"},
        {"", false, "", "localhost"},
        {"local", false, "", "localhost"},
        {"http://scores.example.org", true, "http://scores.example.org", "scores.example.org"},
        {"https://scores.example.org:8443/", true, "https://scores.example.org:8443",
         "scores.example.org"},
        {"HTTP://Example.ORG", true, "http://Example.ORG", "Example.ORG"},
        {"http://127.0.0.1:8080", true, "http://127.0.0.1:8080", "127.0.0.1"},
        {"http://[::1]:8080", true, "http://[::1]:8080", "[::1]"},
        {"ftp://example.org", false, "", "ftp://example.org"},
        {"example.org", false, "", "example.org"},
        {"http://", false, "", "http://"},
        {"http://example.org/scores", false, "", "http://example.org/scores"},
        {"http://example.org:0", false, "", "http://example.org:0"},
        {"http://example.org:65536", false, "", "http://example.org:65536"},
        {"http://example.org:", false, "", "http://example.org:"},
        {"http://user@example.org", false, "", "http://user@example.org"},
        {"http://exa mple.org", false, "", "http://exa mple.org"},
        {"http://[::1", false, "", "http://[::1"},
        {"http://example.org?x=1", false, "", "http://example.org?x=1"},
        {"http://ex\x01" "ample", false, "", "http://ex?ample"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(missing)");
        server(c.setting);
        char base[LEADERBOARD_ADDRESS_SIZE] = "unchanged";
        testing::internal::CaptureStderr();
        EXPECT_EQ(leaderboard_base_address(base, sizeof base), c.usable);
        testing::internal::GetCapturedStderr();
        if (c.usable) {
            EXPECT_STREQ(base, c.base);
        }
        char host[256];
        leaderboard_server_host(host, sizeof host);
        EXPECT_STREQ(host, c.host);
    }
}

TEST_F(Leaderboard, AnUnusableServerIsReportedOncePerRun)
{
    server("gopher://example.org");
    testing::internal::CaptureStderr();
    game_mode = GAME_MODE_STORY;
    download_leaderboard();
    EXPECT_FALSE(leaderboard_upload_score(GAME_MODE_STORY, 100));
    download_leaderboard();
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(leaderboard, nullptr);
    EXPECT_NE(out.find("gopher://example.org"), std::string::npos) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line: " << out;
}

TEST_F(Leaderboard, TheLocalBoardIsTheDefault)
{
    snprintf(local_board_service, sizeof local_board_service, "%s",
             NARGOL_BINARY_DIR "/nargol-leaderboard");
    server(nullptr);
    snprintf(network_id, sizeof network_id, "%s", "Ann");
    EXPECT_TRUE(leaderboard_upload_score(GAME_MODE_STORY, 300));
    game_mode = GAME_MODE_STORY;
    download_leaderboard();
    local_board_stop();
    ASSERT_NE(leaderboard, nullptr);
    ASSERT_EQ(leaderboard->entries, 1);
    EXPECT_STREQ(leaderboard->entry[0]->name, "Ann");
    EXPECT_EQ(leaderboard_decode_score(leaderboard->entry[0]->score), 300u);
}

TEST_F(Leaderboard, NoLocalServiceOrARefusingServerGiveNoBoard)
{
    snprintf(local_board_service, sizeof local_board_service, "%s", "/nonexistent/service");
    server("local");
    game_mode = GAME_MODE_STORY;
    testing::internal::CaptureStderr();
    download_leaderboard();
    EXPECT_EQ(leaderboard, nullptr);
    EXPECT_FALSE(leaderboard_upload_score(GAME_MODE_STORY, 100));
    testing::internal::GetCapturedStderr();

    HTTP_FIXTURE *refuse = http_fixture_start(HTTP_FIXTURE_REFUSE);
    ASSERT_NE(refuse, nullptr);
    server(http_fixture_url(refuse, "").c_str());
    download_leaderboard();
    EXPECT_EQ(leaderboard, nullptr);
    EXPECT_FALSE(leaderboard_upload_score(GAME_MODE_STORY, 100));
    EXPECT_TRUE(al_get_timer_started(kaf_timer)) << "the tick timer runs again";
    http_fixture_stop(refuse);
}

TEST_F(Leaderboard, RequestsCarryTheGamesValues)
{
    HTTP_FIXTURE *fixture = http_fixture_start(HTTP_FIXTURE_ANSWER, "ack");
    ASSERT_NE(fixture, nullptr);
    server(http_fixture_url(fixture, "").c_str());
    snprintf(network_id, sizeof network_id, "%s", "Ann B");
    EXPECT_TRUE(leaderboard_upload_score(GAME_MODE_STORY_EASY, 40));
    game_mode = GAME_MODE_ETERNAL;
    download_leaderboard();
    std::vector<std::string> requests = http_fixture_requests(fixture);
    ASSERT_EQ(requests.size(), 2u);
    char score[32];
    snprintf(score, sizeof score, "%u", 40 * LEADERBOARD_SCORE_SCALE + LEADERBOARD_SCORE_OFFSET);
    EXPECT_EQ(requests[0], std::string("GET /kanet2/leaderboards/insert.php?game=nargol&version=1.1"
                                       "&mode=Story-Easy&option=0&name=Ann%20B&score=") +
                               score + " HTTP/1.1");
    EXPECT_EQ(requests[1], "GET /kanet2/leaderboards/query.php?game=nargol&version=1.1"
                           "&mode=Eternal&option=0&limit=10 HTTP/1.1");
    http_fixture_stop(fixture);
}

TEST_F(Leaderboard, AFinishedGamesScoreComesBackOnItsBoard)
{
    SCREENS_SERVICE service;
    ASSERT_TRUE(service.start());
    server(service.base.c_str());
    snprintf(network_id, sizeof network_id, "%s", "J\xc3\xb6rg & Co=1");
    ASSERT_TRUE(leaderboard_upload_score(GAME_MODE_ETERNAL, 2500));
    snprintf(network_id, sizeof network_id, "%s", "Second");
    ASSERT_TRUE(leaderboard_upload_score(GAME_MODE_ETERNAL, 900));

    game_mode = GAME_MODE_ETERNAL;
    download_leaderboard();
    ASSERT_NE(leaderboard, nullptr);
    ASSERT_EQ(leaderboard->entries, 2);
    EXPECT_STREQ(leaderboard->entry[0]->name, "J\xc3\xb6rg & Co=1");
    EXPECT_EQ(leaderboard_decode_score(leaderboard->entry[0]->score), 2500u);
    EXPECT_STREQ(leaderboard->entry[1]->name, "Second");
    EXPECT_EQ(leaderboard_decode_score(leaderboard->entry[1]->score), 900u);

    game_mode = GAME_MODE_STORY;
    download_leaderboard();
    ASSERT_NE(leaderboard, nullptr);
    EXPECT_EQ(leaderboard->entries, 0);
    EXPECT_EQ(service.stop(), 0);
}

TEST_F(Leaderboard, LongNamesEndWithAnEllipsisBeforeTheScore)
{
    ASSERT_TRUE(screens_link_data());
    ALLEGRO_FONT *f = al_load_ttf_font("data/fonts/isle_of_the_dead.ttf", 24, 0);
    ASSERT_NE(f, nullptr);
    struct Case {
        const char *name;
        float room;
        bool shortened;
    } cases[] = {
        {"Ann", 200, false},
        {"", 200, false},
        {"Wolfeschlegelsteinhausenbergerdorff the Elder", 200, true},
        {"\xe5\x90\x8d\xe5\x89\x8d\xe5\x90\x8d\xe5\x89\x8d\xe5\x90\x8d\xe5\x89\x8d\xe5\x90\x8d"
         "\xe5\x89\x8d\xe5\x90\x8d\xe5\x89\x8d\xc3\xb6\xc3\xb6\xc3\xb6\xc3\xb6\xc3\xb6\xc3\xb6",
         60, true},
        {"Anyone", 1, true},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        char out[KANET_TEXT_SIZE + 8];
        leaderboard_fit_name(f, c.name, c.room, out, sizeof out);
        std::string shown = out;
        if (!c.shortened) {
            EXPECT_EQ(shown, std::string(" ") + c.name);
            continue;
        }
        EXPECT_TRUE(shown.size() >= 3 && (shown.compare(shown.size() - 3, 3, "...") == 0 ||
                                          shown.compare(shown.size() - 3, 3, "\xe2\x80\xa6") == 0))
            << shown;
        if (c.room > 30) {
            EXPECT_LE(al_get_text_width(f, out), c.room) << shown;
        }
        ALLEGRO_USTR_INFO info;
        const ALLEGRO_USTR *u = al_ref_cstr(&info, out);
        int pos = 0;
        while (pos < static_cast<int>(al_ustr_size(u)))
            ASSERT_GE(al_ustr_get_next(u, &pos), 0) << "cut inside a character";
    }
    al_destroy_font(f);
}

} // namespace
