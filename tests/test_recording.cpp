/*
 * test_recording.cpp -- recordings of games in their own right: malformed
 * ones are refused with a reason, a verified recording gives the same
 * verdict however many others were verified before it in the same
 * process, one flipped input bit is caught at the next check value, and
 * the game's own playback stops there too.
 */
#include "support/game_fixture.h"
#include "support/kaf_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void put32(std::vector<uint8_t> &out, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out.push_back((uint8_t)(v >> (8 * i)));
}

void put_float(std::vector<uint8_t> &out, float f)
{
    uint32_t v;
    memcpy(&v, &f, 4);
    put32(out, v);
}

std::vector<uint8_t> header(uint32_t ticks, uint32_t mode = 2, uint32_t type = 0,
                            uint32_t format = 2, uint32_t rules = SIM_RULES_VERSION)
{
    std::vector<uint8_t> out = {'N', 'A', 'R', 'G', 'O', 'L', 'R', 'P'};
    put32(out, format);
    put32(out, rules);
    const char version[16] = "1.2.0";
    out.insert(out.end(), version, version + 16);
    put32(out, mode);
    put32(out, type);
    put32(out, 1);
    put32(out, 2);
    put32(out, ticks);
    return out;
}

/* Ticks, then the trailer (score 0, hash 0, end `end`). */
std::vector<uint8_t> with(std::vector<uint8_t> a, const std::vector<uint8_t> &ticks, uint8_t end = 0)
{
    a.insert(a.end(), ticks.begin(), ticks.end());
    for (int i = 0; i < 12; i++)
        a.push_back(0);
    a.push_back(end);
    return a;
}

std::vector<uint8_t> touch_tick(std::vector<uint8_t> slots, float x)
{
    std::vector<uint8_t> out = {RECORDING_HAS_TOUCH, (uint8_t)slots.size()};
    for (uint8_t s : slots) {
        out.push_back(s);
        put_float(out, x);
        put_float(out, 10);
    }
    out.push_back(0);
    return out;
}

/* n quiet ticks with their check values (all zero). */
std::vector<uint8_t> quiet_ticks(int n, bool checks = true)
{
    std::vector<uint8_t> out;
    for (int t = 1; t <= n; t++) {
        out.push_back(0);
        out.push_back(0);
        if (checks && t % RECORDING_CHECK_TICKS == 0)
            out.insert(out.end(), 8, 0);
    }
    return out;
}

TEST(RecordingFile, BadRecordingsAreRefusedWithAReason)
{
    std::vector<uint8_t> good = with(header(2), {0, 0, RECORDING_ESCAPE, 5});
    std::vector<uint8_t> wrong_magic = good;
    wrong_magic[0] = 'X';
    std::vector<uint8_t> axes = {RECORDING_HAS_AXES, 0x81};
    put_float(axes, 0.5f);
    put_float(axes, -1.0f);
    axes.push_back(0);
    std::vector<uint8_t> too_large(RECORDING_MAX_BYTES + 1, 0);
    struct {
        const char *name;
        std::vector<uint8_t> bytes;
        const char *reason; /* null: accepted */
    } rows[] = {
        {"good", good, nullptr},
        {"touches", with(header(1), touch_tick({0, 5, 63}, 100)), nullptr},
        {"two axes", with(header(1), axes), nullptr},
        {"a check value", with(header(60), quiet_ticks(60)), nullptr},
        {"empty", {}, "truncated"},
        {"header cut", std::vector<uint8_t>(good.begin(), good.begin() + 30), "truncated"},
        {"tick cut", with(header(2), {0, 0, 0}), "truncated"},
        {"check value missing", with(header(60), quiet_ticks(60, false)), "truncated"},
        {"more ticks than stored", with(header(3), {0, 0, 0, 0}), "truncated"},
        {"bytes after the last tick", with(header(2), {0, 0, 0, 0, 0}), "follow"},
        {"magic", wrong_magic, "not a recording"},
        {"format 1", with(header(0, 2, 0, 1), {}), "format 1"},
        {"format 3", with(header(0, 2, 0, 3), {}), "format"},
        {"other rules", with(header(0, 2, 0, 2, SIM_RULES_VERSION + 1), {}), "rules"},
        {"mode", with(header(0, 3), {}), "mode"},
        {"control type", with(header(0, 2, 6), {}), "control type"},
        {"unknown end", with(header(0), {}, 4), "ends"},
        {"unknown flag", with(header(1), {128, 0}), "flags"},
        {"resume and quit", with(header(1), {SIM_MENU_RESUMED | SIM_MENU_QUIT, 0}), "both"},
        {"axes without a change", with(header(1), {RECORDING_HAS_AXES, 0, 0}), "none changed"},
        {"no touches", with(header(1), {RECORDING_HAS_TOUCH, 0, 0}), "touch count"},
        {"touch slots out of order", with(header(1), touch_tick({5, 4}, 1)), "out of order"},
        {"touch slot 64", with(header(1), touch_tick({64}, 1)), "out of order"},
        {"not a number", with(header(1), touch_tick({1}, NAN)), "not a number"},
        {"too many ticks", with(header(RECORDING_MAX_TICKS + 1), {}), "too long"},
        {"too large", too_large, "too large"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        RECORDING_HEADER h;
        char error[128] = "";
        bool ok = recording_parse(row.bytes.data(), row.bytes.size(), &h, error, sizeof error);
        EXPECT_EQ(ok, row.reason == nullptr) << error;
        RECORDING_VERDICT v;
        recording_verify(row.bytes.data(), row.bytes.size(), &v);
        if (row.reason) {
            EXPECT_NE(strstr(error, row.reason), nullptr) << error;
            EXPECT_EQ(v.status, strstr(row.name, "rules") ? RECORDING_UNSUPPORTED : RECORDING_INVALID);
        }
    }
}

std::vector<uint8_t> read_corpus(const char *name)
{
    std::vector<uint8_t> data;
    std::string file = std::string(NARGOL_SOURCE_DIR) + "/tests/data/sim-trace/" + name;
    FILE *f = fopen(file.c_str(), "rb");
    if (!f)
        return data;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
        data.insert(data.end(), chunk, chunk + n);
    fclose(f);
    return data;
}

/* Byte offset of tick `tick`'s flags (ticks counted from 1). */
size_t tick_offset(const std::vector<uint8_t> &data, uint32_t tick)
{
    RECORDING_PLAYER p;
    if (!recording_play_start(&p, data.data(), data.size(), nullptr, 0))
        return 0;
    SIM_INPUT in;
    size_t at = p.pos;
    while (p.tick + 1 < tick && recording_play_tick(&p, &in)) {
        if (p.tick % RECORDING_CHECK_TICKS == 0)
            p.pos += 8;
        at = p.pos;
    }
    return at;
}

/* Verifying is a function of the recording alone: the same verdict with
 * other games verified before it in the same process. */
TEST(RecordingVerify, TheSameRecordingGivesTheSameVerdictEveryTime)
{
    std::vector<uint8_t> a = read_corpus("eternal-keys.rec"), b = read_corpus("story-quit.rec");
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    RECORDING_VERDICT first, other, again;
    recording_verify(a.data(), a.size(), &first);
    recording_verify(b.data(), b.size(), &other);
    recording_verify(a.data(), a.size(), &again);
    EXPECT_EQ(first.status, RECORDING_OK);
    EXPECT_EQ(other.status, RECORDING_OK);
    EXPECT_EQ(other.end, SIM_END_QUIT);
    EXPECT_EQ(again.status, first.status);
    EXPECT_EQ(again.hash, first.hash);
    EXPECT_EQ(again.score, first.score);
    EXPECT_EQ(again.ticks, first.ticks);
    EXPECT_EQ(first.end, SIM_END_GAME_OVER);
}

/* One flipped input bit -- Escape on a tick of play, which pauses the game
 * -- is caught at the next check value, by the verifier and by the game's
 * own playback, which stops there and says so. */
TEST(RecordingVerify, AFlippedInputBitIsCaughtAtTheNextCheck)
{
    std::vector<uint8_t> data = read_corpus("eternal-keys.rec");
    ASSERT_FALSE(data.empty());
    const uint32_t flipped = 1000;
    size_t at = tick_offset(data, flipped);
    ASSERT_GT(at, (size_t)RECORDING_HEADER_BYTES);
    ASSERT_EQ(data[at] & RECORDING_ESCAPE, 0);
    data[at] ^= RECORDING_ESCAPE;
    const uint32_t next_check = (flipped / RECORDING_CHECK_TICKS + 1) * RECORDING_CHECK_TICKS;
    RECORDING_VERDICT v;
    recording_verify(data.data(), data.size(), &v);
    EXPECT_EQ(v.status, RECORDING_DESYNC);
    EXPECT_EQ(v.desync_tick, next_check);

    ASSERT_TRUE(game_fixture_start(false));
    /* The fixture works in the build folder, which tests running at the
     * same time share: the file goes in this process's own HOME. */
    const std::string file = std::string(getenv("HOME")) + "/flipped.rec";
    ASSERT_TRUE(kaf_test_write_file(file, data));
    char error[128] = "";
    ASSERT_TRUE(replay_play_from(file.c_str(), error, sizeof error)) << error;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(game_init(GAME_MODE_STORY), 1);
    uint32_t ticks = 0;
    while (replay_mode == REPLAY_PLAYING && ticks < next_check + 10) {
        game_logic();
        ticks++;
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ticks, next_check);
    EXPECT_NE(err.find("out of step at tick " + std::to_string(next_check)), std::string::npos)
        << err;
    game_exit();
    game_fixture_stop();
}

} // namespace
