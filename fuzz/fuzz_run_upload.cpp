/*
 * fuzz_run_upload.cpp: feeds arbitrary bytes to what the leaderboard
 * service reads of an uploaded run, without a database. A first byte 0
 * makes the rest an upload's body for the Story board (the header fields
 * and the recording's head checked by service_run_check); any other
 * first byte makes the rest the verifier's output, turned into a
 * verdict against a posted score (runs_parse_line, runs_decide).
 * Checked: an accepted upload is a format 2 recording of the board's
 * mode within the size cap and its tick limit, pointing at the body it
 * was given; a verdict is one of the final states, its reason a short
 * line, and "verified" only for an ended game with exactly the posted
 * score.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/config.h"
#include "server/runs.h"
#include "server/service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        SERVER_CONFIG config;
        config_defaults(&config);
        service_configure(config.board, config.boards, 0, 1);
        service_configure_runs(0, nullptr);
        ready = true;
    }
    if (size < 1)
        return 0;
    std::string rest((const char *)data + 1, size - 1);
    if (data[0] == 0) {
        SERVICE_REQUEST request;
        SERVICE_REPLY reply;
        if (!service_parse("POST", "/api/runs", "game=nargol&version=1.1&mode=Story&option=0&name=fuzz&score=1200",
                           &request, &reply))
            abort();
        STORE_RUN_INSERT run;
        if (service_run_check(&request, "application/octet-stream", nullptr, rest, &run, &reply)) {
            RUNS_HEAD head;
            char message[128];
            if (runs_read_head(rest.data(), rest.size(), &head, message, sizeof message) != RUNS_HEAD_OK)
                abort();
            if (head.format != 2 || head.mode != 0 || head.ticks > RUNS_MAX_TICKS || rest.size() > RUNS_MAX_RECORDING)
                abort();
            if (run.recording != rest.data() || run.size != rest.size() || run.ticks != head.ticks || run.points != 1200)
                abort();
        } else if (reply.status < 400 || reply.status > 599 || reply.body.compare(0, 10, "{\"error\":\"") != 0) {
            abort();
        }
        return 0;
    }
    uint32_t posted = data[0] * 7u;
    RUNS_LINE line;
    runs_parse_line(rest.data(), rest.size(), "/dev/fd/3", &line);
    RUNS_VERDICT verdict;
    runs_decide(&line, posted, "Story", &verdict);
    if (verdict.state < 2 || verdict.state > 6)
        abort();
    size_t length = strnlen(verdict.reason, sizeof verdict.reason);
    if (length == sizeof verdict.reason || memchr(verdict.reason, '\n', length))
        abort();
    if (verdict.state == 2
        && (line.kind != RUNS_LINE_OK || line.score != posted || strcmp(line.mode, "Story") != 0
            || (strcmp(line.end, "game-over") != 0 && strcmp(line.end, "ending") != 0)))
        abort();
    return 0;
}
