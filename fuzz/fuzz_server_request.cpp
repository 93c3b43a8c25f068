/*
 * fuzz_server_request.cpp: feeds arbitrary request targets to the
 * leaderboard service's decoding and checks (service_handle), against an
 * in-memory store so that nothing touches a disk. The input is a raw
 * request target ("/kanet2/leaderboards/insert.php?name=..."); a first
 * byte below 0x20 picks the method instead of GET. Every insert the
 * service accepts is kept (the last 100) and every query is answered from
 * them, and the replies are checked: status replies are "ack" or start
 * with "Error: ", and a board reply keeps its framing whatever names and
 * extras were accepted (only CR LF line ends, only the three field lines
 * and the verified mark (with the run's state and id) when asked for,
 * every entry closed by an empty
 * line). A first byte 0x1f is followed by
 * one byte describing the rest of the head, which goes through
 * service_check_head first: bit 0 picks HTTP/1.1 over HTTP/1.0, the next
 * bits the number of Host fields (0 to 3). The web pages (/, /board/MODE,
 * /api/boards/MODE.json) answer from the same rows: whatever names were
 * accepted, an HTML page holds no element but its own (no "<script",
 * "<img" or "<svg") and the JSON no raw "<" and no control byte. A first
 * byte 0x1e makes the rest the value of a key header field sent to a
 * private service: it is let through exactly when it is the key, and
 * refused with 403 and an empty body otherwise. The runs' addresses
 * (/api/runs..., /api/around/MODE.json, /runs/MODE) answer in JSON or
 * HTML under the same checks; with no database open their look-ups
 * fail, and the upload's body is fuzz_run_upload's business.
 */
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/config.h"
#include "server/service.h"

namespace {

STORE_ENTRY fuzz_rows[100];
STORE_BOARD fuzz_boards[100];
int fuzz_count;
int fuzz_next;

STORE_RESULT fuzz_insert(const STORE_BOARD *board, const char *name, uint32_t score, const char *extra)
{
    STORE_ENTRY *row = &fuzz_rows[fuzz_next];
    snprintf(row->name, sizeof(row->name), "%s", name);
    row->score = score;
    snprintf(row->extra, sizeof(row->extra), "%s", extra ? extra : "");
    fuzz_boards[fuzz_next] = *board;
    fuzz_next = (fuzz_next + 1) % 100;
    if (fuzz_count < 100)
        fuzz_count++;
    return STORE_STORED;
}

int fuzz_query(const STORE_BOARD *board, bool ascend, int limit, STORE_ENTRY *out)
{
    int n = 0;
    for (int i = 0; i < fuzz_count && n < limit; i++)
        if (memcmp(&fuzz_boards[i], board, sizeof(*board)) == 0)
            out[n++] = fuzz_rows[i];
    return n;
}

const SERVICE_STORE fuzz_store = {fuzz_insert, fuzz_query};

void fuzz_check_board(const std::string &body)
{
    static const char header[] = "leaderboard\r\n\r\n";
    if (body.compare(0, sizeof(header) - 1, header) != 0)
        abort();
    size_t at = sizeof(header) - 1;
    /* Each entry: the three field lines, the verified mark when the
     * query asked for it (fields=verified), that mark and the run's state
     * and id (fields=runs), and an empty line. */
    static const char *const fields[6] = {" name: ", " score: ", " extra: ", " verified: ", " state: ", " run: "};
    auto next_line = [&](std::string *line) {
        size_t end = body.find("\r\n", at);
        if (end == std::string::npos)
            abort();
        *line = body.substr(at, end - at);
        if (line->find('\r') != std::string::npos || line->find('\n') != std::string::npos)
            abort();
        at = end + 2;
    };
    auto starts = [](const std::string &line, const char *field) {
        return line.compare(0, strlen(field), field) == 0;
    };
    while (at < body.size()) {
        std::string line;
        for (int f = 0; f < 3; f++) {
            next_line(&line);
            if (!starts(line, fields[f]))
                abort();
        }
        next_line(&line);
        if (starts(line, fields[3])) {
            next_line(&line);
            if (starts(line, fields[4])) {
                next_line(&line);
                if (!starts(line, fields[5]))
                    abort();
                next_line(&line);
            }
        }
        if (!line.empty())
            abort(); /* the closing empty line */
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        SERVER_CONFIG config;
        config_defaults(&config);
        service_configure(config.board, config.boards, 0, 1);
        service_set_store(&fuzz_store);
        ready = true;
    }
    SERVICE_REPLY reply;
    if (size >= 1 && data[0] == 0x1e) {
        static const char key[] = "0123456789abcdef0123456789abcdef";
        std::string given((const char *)data + 1, size - 1);
        given = given.c_str(); /* header values arrive as C strings */
        if (!service_set_key(key))
            abort();
        bool ok = service_check_key(given.c_str(), 1, &reply);
        service_set_key(nullptr);
        if (ok != (given == key) || (!ok && (reply.status != 403 || !reply.body.empty())))
            abort();
        return 0;
    }
    if (size >= 2 && data[0] == 0x1f) {
        const char *version = (data[1] & 1) ? "HTTP/1.1" : "HTTP/1.0";
        int hosts = (data[1] >> 1) & 3;
        bool ok = service_check_head(version, hosts, &reply);
        if (ok != (hosts == 1 || (hosts == 0 && !(data[1] & 1))))
            abort();
        if (!ok) {
            if (reply.status != 400 || reply.body.compare(0, 7, "Error: ") != 0)
                abort();
            return 0;
        }
        data += 2;
        size -= 2;
    }
    static const char *const methods[] = {"HEAD", "POST", "PUT", "DELETE", "OPTIONS"};
    const char *method = "GET";
    if (size > 0 && data[0] < 0x20) {
        method = methods[data[0] % 5];
        data++;
        size--;
    }
    /* A C string, as MHD hands it over: up to the first NUL. */
    std::string target((const char *)data, size);
    target = target.c_str();
    size_t query_at = target.find('?');
    std::string path = target.substr(0, query_at);
    const char *query = query_at == std::string::npos ? nullptr : target.c_str() + query_at + 1;

    service_handle(method, path.c_str(), query, "192.0.2.1", &reply);
    if (reply.content_type) {
        if (strncmp(reply.content_type, "application/json", 16) == 0) {
            for (unsigned char c : reply.body)
                if (c < 0x20 || c == '<')
                    abort();
        } else if (reply.body.find("<script") != std::string::npos || reply.body.find("<img") != std::string::npos
                   || reply.body.find("<svg") != std::string::npos) {
            abort();
        }
        return 0;
    }
    if (reply.status == 200) {
        if (reply.body != "ack")
            fuzz_check_board(reply.body);
    } else if (reply.body.compare(0, 7, "Error: ") != 0 || reply.status < 400 || reply.status > 599) {
        abort();
    }
    return 0;
}
