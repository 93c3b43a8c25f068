/*
 * service.cpp: the leaderboard service's request decoding, checks, insert
 * rate limit and reply texts (the rules are in service.h). Nothing here
 * knows about sockets; the storage calls go through a replaceable table so
 * that tests and the fuzz target run without a database.
 */
#include "server/service.h"

#include "server/runs.h"
#include "server/verifier.h"
#include "server/web.h"

#include <arpa/inet.h>
#include <strings.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <memory>

// Turns a request's method, path and query into a checked SERVICE_REQUEST, runs it against the
// store, and fills a SERVICE_REPLY with status and text. service_handle and service_handle_upload
// chain the steps: parse, take a rate token where the request is charged, then execute or store. A
// step that refuses fills the reply itself and returns false, so the caller just stops. The board
// table is shared by these steps and read without a lock, so service_configure has to run before
// requests do, and service_configure_runs after it. Stored inserts and uploads move a generation
// counter that makes cached query answers stale.
static const char service_query_path[] = "/kanet2/leaderboards/query.php";
static const char service_insert_path[] = "/kanet2/leaderboards/insert.php";

// Also the length of service_verified_default, which is indexed by the same board number as
// service_boards. service_configure refuses more boards than this.
enum { SERVICE_MAX_BOARDS = 64 };

static STORE_BOARD service_boards[SERVICE_MAX_BOARDS]; /* the accepted boards */
static int service_boards_count;                       /* entries of service_boards in use */

static bool service_verified_default[SERVICE_MAX_BOARDS]; /* boards listing verified rows only by default */
static std::atomic<int> service_max_pending{0};            /* 0: no limit */

static const SERVICE_STORE service_real_store = {store_insert, store_query};
static const SERVICE_STORE *service_store = &service_real_store; /* never null */

/* ---- replies ---- */

static void service_error(SERVICE_REPLY *reply, int status, const char *message)
{
    // Sets status and body and leaves the other reply fields as they were. service_parse later
    // looks for the "Error: " prefix to turn a refusal into JSON, so the two spellings must stay
    // alike.
    reply->status = status;
    reply->body = "Error: ";
    reply->body += message;
}

/* ---- text checks ---- */

bool service_text_ok(const char *text, size_t length)
{
    const unsigned char *p = (const unsigned char *)text;
    // Each round decodes one code point: the lead byte gives the payload bits and how many bytes
    // follow, then each following byte adds six bits. C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9,
    // which passes.
    size_t i = 0;
    while (i < length) {
        unsigned c = p[i];
        uint32_t code;
        size_t more;
        uint32_t lowest; /* smallest code point that needs this many bytes */
        if (c < 0x80) {
            code = c;
            more = 0;
            lowest = 0;
        } else if (c >= 0xc2 && c <= 0xdf) {
            code = c & 0x1f;
            more = 1;
            lowest = 0x80;
        } else if (c >= 0xe0 && c <= 0xef) {
            code = c & 0x0f;
            more = 2;
            lowest = 0x800;
        } else if (c >= 0xf0 && c <= 0xf4) {
            code = c & 0x07;
            more = 3;
            lowest = 0x10000;
        } else {
            return false; /* continuation byte first, C0/C1 overlong lead, or beyond U+10FFFF */
        }
        // The loop condition keeps i below length, so the subtraction cannot wrap. A sequence cut
        // off by the end of the text is refused before its missing bytes would be read.
        if (more > length - i - 1)
            return false;
        for (size_t k = 1; k <= more; k++) {
            unsigned next = p[i + k];
            if ((next & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3f);
        }
        // Lead bytes alone do not settle validity. E0 80 80 decodes to 0, below the 0x800 that
        // three bytes are for, and ED A0 80 decodes to the surrogate 0xD800; both are refused
        // here, as is F4 followed by bytes that pass 0x10FFFF.
        if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        // Control characters include NUL, so a text that passes can be copied into a C string
        // without being cut, and CR and LF, which separate the fields of a reply. The range 0x80
        // to 0x9f arrives as two bytes, C2 80 to C2 9F.
        if (code < 0x20 || code == 0x7f || (code >= 0x80 && code <= 0x9f))
            return false;
        i += more + 1;
    }
    return true;
}

/* Why a name or extra fails, or null when it is fine. */
static const char *service_text_problem(const std::string &text, const char *what, bool may_be_empty,
                                        char *message, int message_size)
{
    // The size is in bytes after percent-decoding, not in characters. The request's fixed name,
    // extra and find fields take SERVICE_MAX_TEXT bytes and a terminator, so this bound is what
    // permits the later memcpy calls.
    if ((text.empty() && !may_be_empty) || text.size() > SERVICE_MAX_TEXT) {
        snprintf(message, message_size, "%s must be %d to %d bytes", what, may_be_empty ? 0 : 1,
                 SERVICE_MAX_TEXT);
        return message;
    }
    if (!service_text_ok(text.data(), text.size())) {
        snprintf(message, message_size, "%s must be UTF-8 text without control characters", what);
        return message;
    }
    return nullptr;
}

/* ---- query string ---- */

/* Percent-decodes text[0..length) into `out`; false on a broken escape. */
static bool service_unescape(const char *text, size_t length, std::string *out)
{
    // The output is replaced, not appended to, so service_split can reuse its strings from one
    // parameter to the next. A plus sign stays a plus sign; just percent escapes are decoded.
    out->clear();
    for (size_t i = 0; i < length; i++) {
        if (text[i] != '%') {
            out->push_back(text[i]);
            continue;
        }
        // An escape needs the percent sign and two more characters. With "%4" at the end, length -
        // i is 2 and the text is refused rather than read past its end.
        if (length - i < 3)
            return false;
        int high = web_hex(text[i + 1]);
        int low = web_hex(text[i + 2]);
        if (high < 0 || low < 0)
            return false;
        // "%41" gives 4 * 16 + 1 = 65, the letter A. The index then skips the two digits and the
        // loop's own step skips the percent sign.
        out->push_back((char)(high * 16 + low));
        i += 2;
    }
    return true;
}

// These values index service_key_names and the arrays of SERVICE_ARGUMENTS, so the names must stay
// in the same order. KEY_GAME to KEY_OPTION must also stay adjacent, because service_parse_request
// checks the required board keys by looping over that range.
enum SERVICE_KEY {
    KEY_GAME,
    KEY_VERSION,
    KEY_MODE,
    KEY_OPTION,
    KEY_NAME,
    KEY_SCORE,
    KEY_EXTRA,
    KEY_LIMIT,
    KEY_ASCEND,
    KEY_VERIFIED,
    KEY_FIELDS,
    KEY_FIND,
    KEY_COUNT
};

static const char *const service_key_names[KEY_COUNT] = {
    "game", "version", "mode", "option", "name", "score", "extra", "limit", "ascend", "verified", "fields", "find",
};

// A key that was not given has an empty value, which lets optional ones such as extra, limit and
// fields be read without a look at present. The flag matters where absent and empty differ: a
// missing name gets another message than an empty one.
struct SERVICE_ARGUMENTS {
    std::string value[KEY_COUNT];
    bool present[KEY_COUNT];
};

/* Splits and decodes the query string; false with the refusal in `reply`. */
static bool service_split(const char *query, SERVICE_ARGUMENTS *arguments, SERVICE_REPLY *reply)
{
    // The flags are cleared before the null check, so a request without a query still leaves them
    // defined and fails later with "missing game".
    for (bool &present : arguments->present)
        present = false;
    if (!query)
        return true;
    std::string key, value;
    const char *part = query;
    int parts = 0;
    for (;;) {
        const char *end = strchr(part, '&');
        size_t length = end ? (size_t)(end - part) : strlen(part);
        // Empty parts, as in "a=1&&b=2", neither count nor do anything. Unknown keys do count,
        // which bounds the decoding work a long query can cause.
        if (length > 0 && ++parts > SERVICE_MAX_PARAMETERS) {
            service_error(reply, 400, "too many query parameters");
            return false;
        }
        if (length > 0) {
            // The split is at the first equals sign and comes before decoding, so "name=a=b" gives
            // the value "a=b", and an escaped & or = inside a value stays data instead of becoming
            // a separator.
            const char *equals = (const char *)memchr(part, '=', length);
            size_t key_length = equals ? (size_t)(equals - part) : length;
            bool ok = service_unescape(part, key_length, &key);
            if (ok && equals)
                ok = service_unescape(equals + 1, length - key_length - 1, &value);
            else
                value.clear();
            // This applies to unknown keys too: a parameter nobody reads still has to be well
            // formed.
            if (!ok) {
                service_error(reply, 400, "malformed escape in the query");
                return false;
            }
            // A key matching no name falls out of the loop and is ignored. The comparison covers
            // the key's full length, so a decoded NUL inside it cannot make it match a shorter
            // name.
            for (int k = 0; k < KEY_COUNT; k++) {
                if (key != service_key_names[k])
                    continue;
                // A repeated key is refused instead of letting the first or last value win, so a
                // request has one reading.
                if (arguments->present[k]) {
                    char message[64];
                    snprintf(message, sizeof(message), "%s given twice", service_key_names[k]);
                    service_error(reply, 400, message);
                    return false;
                }
                arguments->present[k] = true;
                // The swap hands over the text without a copy. What comes back into value does not
                // matter, as the next round clears or refills it.
                arguments->value[k].swap(value);
                break;
            }
        }
        if (!end)
            return true;
        part = end + 1;
    }
}

static bool service_find_board(const SERVICE_ARGUMENTS *arguments, STORE_BOARD *board, int *index)
{
    // All four texts must match exactly, case included. The index goes back with the board because
    // the answer cache and the verified-only default are kept by board number.
    for (int i = 0; i < service_boards_count; i++) {
        const STORE_BOARD *b = &service_boards[i];
        if (arguments->value[KEY_GAME] == b->game && arguments->value[KEY_VERSION] == b->version &&
            arguments->value[KEY_MODE] == b->mode && arguments->value[KEY_OPTION] == b->option) {
            *board = *b;
            *index = i;
            return true;
        }
    }
    return false;
}

/* Scores: decimal digits only, at most 4294967295. */
static bool service_parse_score(const std::string &text, uint32_t *score)
{
    if (text.empty())
        return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (uint64_t)(c - '0');
        // Testing after each digit keeps value at or below 4294967295 before the next
        // multiplication, so the 64-bit sum cannot overflow however long the text is. "4294967296"
        // fails on its last digit; "007" is accepted as 7.
        if (value > UINT32_MAX)
            return false;
    }
    *score = (uint32_t)value;
    return true;
}

/* Limits: empty = the default; "-"? digits, clamped to 1..100. */
static bool service_parse_limit(const std::string &text, int *limit)
{
    if (text.empty()) {
        *limit = SERVICE_DEFAULT_LIMIT;
        return true;
    }
    size_t i = 0;
    bool negative = text[0] == '-';
    if (negative)
        i = 1;
    if (i == text.size())
        return false;
    long value = 0;
    for (; i < text.size(); i++) {
        char c = text[i];
        if (c < '0' || c > '9')
            return false;
        // Growth stops once the value is past the maximum, so a long run of digits cannot
        // overflow, while the loop still checks the rest are digits. With a maximum of 100,
        // "5000000" goes 5, 50, 500 and stays there, then is clamped to 100.
        if (value <= SERVICE_MAX_LIMIT)
            value = value * 10 + (c - '0');
    }
    // Zero and negative numbers become 1 instead of being refused, so service_execute can size its
    // row array by the limit without a case for zero.
    if (negative || value < 1)
        *limit = 1;
    else if (value > SERVICE_MAX_LIMIT)
        *limit = SERVICE_MAX_LIMIT;
    else
        *limit = (int)value;
    return true;
}

/* ---- the key of a private service ---- */

static char service_key[SERVICE_MAX_KEY + 1];   /* the key; empty: none */
static std::atomic<size_t> service_key_length;  /* bytes of service_key; 0: no key */

bool service_set_key(const char *key)
{
    // strnlen looks at one byte more than the longest key, which is enough to see that a key is
    // too long. A null or empty key gives length 0 and switches the check off.
    size_t length = key ? strnlen(key, SERVICE_MAX_KEY + 1) : 0;
    if (length != 0 && (length < SERVICE_MIN_KEY || length > SERVICE_MAX_KEY))
        return false;
    // Restricting the key to visible ASCII also rules out zero bytes, which service_check_key
    // needs: there a given text that ends early compares as zeros, and those must differ from
    // every key byte.
    for (size_t i = 0; i < length; i++)
        if (key[i] < '!' || key[i] > '~')
            return false;
    memset(service_key, 0, sizeof service_key);
    if (length)
        memcpy(service_key, key, length);
    // The length is stored last, so a thread that sees the new length also sees the key bytes
    // written before it.
    service_key_length.store(length);
    return true;
}

bool service_keyed(void)
{
    return service_key_length.load() != 0;
}

// Returns true when the request may go on, which includes a service without a key. The fields
// argument must be exactly 1 for a match, so a key sent twice is refused even if one copy is
// right.
bool service_check_key(const char *given, int fields, SERVICE_REPLY *reply)
{
    size_t length = service_key_length.load();
    if (length == 0)
        return true;
    /* Every byte of the key is compared whatever the given text holds, so
     * the time taken tells nothing about how much of a guess was right. */
    unsigned char differ = fields == 1 && given ? 0 : 1;
    const char *text = given ? given : "";
    size_t i = 0;
    // The loop count depends on the stored key alone. Differences gather in differ instead of
    // ending the loop, and the text pointer stops at its terminator, so a short text is never read
    // past its end.
    for (; i < length; i++) {
        unsigned char g = (unsigned char)text[0];
        differ |= (unsigned char)(g ^ (unsigned char)service_key[i]);
        text += g != 0; /* stays on the final zero of a short text */
    }
    differ |= (unsigned char)text[0]; /* a longer text is wrong too */
    if (differ == 0)
        return true;
    // The refusal carries no body, type or policy, so it says nothing about which address was
    // asked for or what was wrong.
    reply->status = 403;
    reply->body.clear();
    reply->content_type = nullptr;
    reply->policy = nullptr;
    return false;
}

// HTTP/1.1 needs exactly one Host header; another version, or a null one, may have none but still
// not two. In the message choice, http11 with no host can only be the missing case, so the rest is
// the duplicate.
bool service_check_head(const char *version, int hosts, SERVICE_REPLY *reply)
{
    bool http11 = version && strcmp(version, "HTTP/1.1") == 0;
    if (hosts > 1 || (http11 && hosts < 1)) {
        service_error(reply, 400, http11 && hosts < 1 ? "missing Host header" : "more than one Host header");
        return false;
    }
    return true;
}

/* "/api/runs/N" and "/api/runs/N/recording": N is 1 or more, decimal,
 * without leading zeros (one address per run). */
static bool service_run_path(const char *path, int64_t *id, SERVICE_KIND *kind)
{
    static const char prefix[] = SERVICE_RUNS_PATH "/";
    if (strncmp(path, prefix, sizeof prefix - 1) != 0)
        return false;
    const char *p = path + sizeof prefix - 1;
    // Requiring 1 to 9 first refuses "0", "007" and an empty number in one test.
    if (*p < '1' || *p > '9')
        return false;
    int64_t value = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        // Eighteen digits reach at most 999999999999999999, which fits in int64_t, so the
        // multiplication below needs no overflow test.
        if (++digits > 18)
            return false;
        value = value * 10 + (*p - '0');
    }
    // The pointer now rests on the first character after the number. For "/api/runs/42/recording"
    // that is "/recording"; for "/api/runs/42x" it is "x", which matches neither form and leaves
    // id and kind unwritten.
    if (strcmp(p, "") == 0)
        *kind = SERVICE_RUN_GET;
    else if (strcmp(p, "/recording") == 0)
        *kind = SERVICE_RUN_RECORDING;
    else
        return false;
    *id = value;
    return true;
}

/* Spaces, control bytes and bytes above 0x7e never belong in a target. */
static bool service_target_ok(const char *text)
{
    // Unsigned bytes matter here: as signed char, a byte of 0x80 or more would be negative and
    // pass for a small value. Non-ASCII text therefore has to come percent-encoded.
    for (const unsigned char *p = (const unsigned char *)text; *p; p++)
        if (*p <= 0x20 || *p >= 0x7f)
            return false;
    return true;
}

static bool service_parse_request(const char *method, const char *path, const char *query,
                                  SERVICE_REQUEST *request, SERVICE_REPLY *reply);

static void service_json_error(SERVICE_REPLY *reply, int status, const char *message);

// Wraps service_parse_request so that its many refusals can be written in one plain form and
// converted in one place. On false the reply is complete and the request must not be executed.
bool service_parse(const char *method, const char *path, const char *query,
                   SERVICE_REQUEST *request, SERVICE_REPLY *reply)
{
    if (service_parse_request(method, path, query, request, reply))
        return true;
    /* The runs' addresses answer in JSON, refusals included. */
    static const char runs[] = SERVICE_RUNS_PATH;
    // The byte after the prefix must end the path or start a new segment, so "/api/runsomething"
    // keeps the plain error text.
    if (strncmp(path, runs, sizeof runs - 1) == 0 && (path[sizeof runs - 1] == '\0' || path[sizeof runs - 1] == '/')
        && reply->body.compare(0, 7, "Error: ") == 0) {
        // The message is copied out first because service_json_error overwrites the body it comes
        // from. Seven is the length of "Error: ".
        std::string message = reply->body.substr(7);
        service_json_error(reply, reply->status, message.c_str());
    }
    return false;
}

static bool service_parse_request(const char *method, const char *path, const char *query,
                                  SERVICE_REQUEST *request, SERVICE_REPLY *reply)
{
    // Zeroing leaves the texts empty and terminated and the flags false, so branches that return
    // early need to set just what they use.
    memset(request, 0, sizeof(*request));
    // Three states: -1 means the client did not say and the board's default applies, 0 asks for
    // all rows, 1 for verified ones.
    request->verified = -1;
    // POST is taken for this one path. On other addresses it falls into the 405 below, and GET or
    // HEAD on this path gets its 405 further down.
    bool upload = strcmp(method, "POST") == 0 && strcmp(path, SERVICE_RUNS_PATH) == 0;
    if (!upload && strcmp(method, "GET") != 0 && strcmp(method, "HEAD") != 0) {
        service_error(reply, 405, "method not allowed");
        return false;
    }
    // Checked before routing, so the handlers below and service_describe see a path without spaces
    // or control bytes.
    if (!service_target_ok(path) || (query && !service_target_ok(query))) {
        service_error(reply, 400, "malformed request target");
        return false;
    }
    request->head = strcmp(method, "HEAD") == 0;
    if (upload) {
        request->kind = SERVICE_RUN_UPLOAD;
    } else if (service_run_path(path, &request->run, &request->kind)) {
        return true;
    } else if (strcmp(path, SERVICE_RUNS_PATH) == 0) {
        service_error(reply, 405, "method not allowed");
        return false;
    } else if (strcmp(path, service_query_path) == 0) {
        request->kind = SERVICE_QUERY;
    } else if (strcmp(path, service_insert_path) == 0) {
        // web_route also writes the mode found in the path into page_mode. That text is the
        // client's and need not name a configured board.
        request->kind = SERVICE_INSERT;
    } else if ((request->page = web_route(path, request->page_mode, sizeof request->page_mode)) != WEB_NONE) {
        request->kind = SERVICE_PAGE;
        /* A page's query only adds to it: anything wrong there is left
         * out rather than refused. */
        SERVICE_ARGUMENTS arguments;
        SERVICE_REPLY ignored;
        // If the split fails, nothing of the query is used, not even the parameters before the
        // broken one; the refusal lands in the ignored reply.
        if (query && service_split(query, &arguments, &ignored)) {
            if (arguments.present[KEY_VERIFIED])
                request->verified = arguments.value[KEY_VERIFIED] == "1" ? 1 : 0;
            // The WEB_AROUND page also takes the text under "name", but "find" wins when both are
            // given, even if it is empty.
            bool by_name = !arguments.present[KEY_FIND] && request->page == WEB_AROUND;
            const std::string &find = arguments.value[by_name ? KEY_NAME : KEY_FIND];
            if (arguments.present[by_name ? KEY_NAME : KEY_FIND] && !find.empty() && find.size() <= SERVICE_MAX_TEXT
                && service_text_ok(find.data(), find.size())) {
                memcpy(request->find, find.data(), find.size());
                request->find[find.size()] = '\0';
            }
        }
        return true;
    } else {
        service_error(reply, 404, "not found");
        return false;
    }

    SERVICE_ARGUMENTS arguments;
    if (!service_split(query, &arguments, reply))
        return false;
    // The first missing key in enum order is the one reported, so an empty query gives "missing
    // game".
    for (int k = KEY_GAME; k <= KEY_OPTION; k++) {
        if (!arguments.present[k]) {
            char message[64];
            snprintf(message, sizeof(message), "missing %s", service_key_names[k]);
            service_error(reply, 400, message);
            return false;
        }
    }
    if (!service_find_board(&arguments, &request->board, &request->board_index)) {
        service_error(reply, 400, "unknown board");
        return false;
    }

    if (arguments.present[KEY_VERIFIED])
        request->verified = arguments.value[KEY_VERIFIED] == "1" ? 1 : 0;
    // Queries end here, and the checks further down are shared by inserts and uploads. Unknown
    // text in fields or ascend is not refused: it counts as not asked for.
    if (request->kind == SERVICE_QUERY) {
        request->show_runs = arguments.value[KEY_FIELDS] == "runs";
        // Asking for runs includes the verified field as well, so "runs" is a superset of
        // "verified".
        request->show_verified = request->show_runs || arguments.value[KEY_FIELDS] == "verified";
        request->ascend = arguments.value[KEY_ASCEND] == "true";
        if (!service_parse_limit(arguments.value[KEY_LIMIT], &request->limit)) {
            service_error(reply, 400, "limit must be a whole number");
            return false;
        }
        return true;
    }

    char message[128];
    if (!arguments.present[KEY_NAME]) {
        service_error(reply, 400, "missing name");
        return false;
    }
    if (service_text_problem(arguments.value[KEY_NAME], "name", false, message, sizeof(message))) {
        service_error(reply, 400, message);
        return false;
    }
    if (!arguments.present[KEY_SCORE]) {
        service_error(reply, 400, "missing score");
        return false;
    }
    // An upload posts the game's own points, while an insert posts the board's score directly.
    // Both request fields are kept for an upload: score is what the board sorts by, points is what
    // the replay's result is compared with. An extra sent along is not looked at.
    if (request->kind == SERVICE_RUN_UPLOAD) {
        if (!service_parse_score(arguments.value[KEY_SCORE], &request->points) || request->points > SERVICE_MAX_POINTS) {
            snprintf(message, sizeof message, "score must be a whole number from 0 to %u", (unsigned)SERVICE_MAX_POINTS);
            service_error(reply, 400, message);
            return false;
        }
        // The points were bounded by SERVICE_MAX_POINTS just above, before this multiplication in
        // 32-bit arithmetic.
        request->score = request->points * WEB_SCORE_SCALE + WEB_SCORE_OFFSET;
        memcpy(request->name, arguments.value[KEY_NAME].data(), arguments.value[KEY_NAME].size());
        request->name[arguments.value[KEY_NAME].size()] = '\0';
        return true;
    }
    if (!service_parse_score(arguments.value[KEY_SCORE], &request->score)) {
        service_error(reply, 400, "score must be a whole number from 0 to 4294967295");
        return false;
    }
    // extra is optional: when it is absent its value is empty, and the true argument lets that
    // pass.
    if (service_text_problem(arguments.value[KEY_EXTRA], "extra", true, message, sizeof(message))) {
        service_error(reply, 400, message);
        return false;
    }
    memcpy(request->name, arguments.value[KEY_NAME].data(), arguments.value[KEY_NAME].size());
    request->name[arguments.value[KEY_NAME].size()] = '\0';
    memcpy(request->extra, arguments.value[KEY_EXTRA].data(), arguments.value[KEY_EXTRA].size());
    request->extra[arguments.value[KEY_EXTRA].size()] = '\0';
    return true;
}

/* ---- rate limit ---- */

/* One token bucket per client key in a fixed table. A slot whose bucket
 * has refilled holds nothing worth keeping and may be taken over; when
 * every slot a key may use is busy, the one idle longest is reused (that
 * client starts with a full bucket again, which is the worst that
 * happens under a flood of addresses). */
enum { RATE_SLOTS = 4096, RATE_PROBES = 8 };

// Refill is worked out when a client comes back, from the time since last, so no timer has to
// touch the table.
struct RATE_BUCKET {
    char key[64];   /* client key; empty = free */
    double tokens;  /* inserts available now, 0..burst */
    double last;    /* seconds (steady clock) when tokens was computed */
};

static std::mutex rate_mutex;           /* guards everything below */
static RATE_BUCKET rate_bucket[RATE_SLOTS];
static double rate_per_second;          /* 0 = no limit */
static double rate_burst;               /* bucket size */

// The steady clock does not jump when the system time is set, which would otherwise fill buckets
// or stall them.
static double rate_now(void)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Finds or claims the client's bucket, refills it for the time passed, and takes one token.
// Returns false with a 429 when less than one token is there. The lock is held throughout, since
// claiming a slot and charging it must be one step.
bool service_rate_take(const char *client, SERVICE_REPLY *reply)
{
    std::lock_guard<std::mutex> lock(rate_mutex);
    if (rate_per_second <= 0)
        return true;
    double now = rate_now();
    uint32_t hash = 2166136261u;
    for (const char *p = client; *p; p++)
        hash = (hash ^ (unsigned char)*p) * 16777619u;
    RATE_BUCKET *found = nullptr;
    RATE_BUCKET *free_slot = nullptr;
    RATE_BUCKET *oldest = nullptr;
    // The search goes on past free and refilled slots until the client's own key turns up.
    // Stopping at the first usable slot would give a client whose bucket lies further on a second,
    // full one.
    for (int probe = 0; probe < RATE_PROBES; probe++) {
        RATE_BUCKET *b = &rate_bucket[(hash + (uint32_t)probe) % RATE_SLOTS];
        if (b->key[0] != '\0' && strcmp(b->key, client) == 0) {
            found = b;
            break;
        }
        // A bucket that would be full by now behaves like a new one, so replacing it loses
        // nothing. At 0.5 a second and a burst of 5, a bucket emptied to 0 can be taken over after
        // 10 seconds.
        bool refilled = b->key[0] == '\0' || b->tokens + (now - b->last) * rate_per_second >= rate_burst;
        if (refilled && !free_slot)
            free_slot = b;
        if (!oldest || b->last < oldest->last)
            oldest = b;
    }
    if (!found)
        found = free_slot ? free_slot : oldest;
    // True for a slot taken over from another client or never used. The new owner starts with a
    // full burst, and last is set to now so that the refill below adds nothing.
    if (strcmp(found->key, client) != 0) {
        snprintf(found->key, sizeof(found->key), "%s", client);
        found->tokens = rate_burst;
        found->last = now;
    }
    // With 0.5 a second, a bucket left at 0.2 four seconds ago holds 0.2 + 2 = 2.2, and 1.2 after
    // this insert. The cap keeps a long pause from saving up more than one burst.
    found->tokens += (now - found->last) * rate_per_second;
    if (found->tokens > rate_burst)
        found->tokens = rate_burst;
    // The time moves on for refused inserts too, but the fraction earned stays in tokens, so a
    // client that keeps trying still gets through as soon as a whole token has gathered.
    found->last = now;
    if (found->tokens < 1.0) {
        service_error(reply, 429, "too many inserts, try again later");
        return false;
    }
    found->tokens -= 1.0;
    return true;
}

/* ---- answers to queries ---- */

/* A query's answer stays good until the next stored insert; every stored
 * insert moves the generation on, and an answer is served again only while
 * the generation it was read under is current, so the insert's own client
 * sees its row as soon as it has its "ack". An answer is also kept for at
 * most a second, which bounds how long a row written to the database by
 * any other means stays unseen. Slots are picked by (board, order, limit)
 * and overwritten on a clash. Only the real store is cached: a stand-in
 * store sees every query. */
enum { CACHE_SLOTS = 256, CACHE_MAX_AGE_MS = 1000 };

// The fields from board to show_runs identify the question, and a hit needs them all to match,
// since different questions can share a slot. generation and filled_ms decide whether the answer
// is still current.
struct CACHE_SLOT {
    std::mutex lock;        /* guards the fields below */
    int board;              /* board_index of the answer; -1 = empty */
    bool ascend;
    int limit;
    bool verified_only;
    bool show_verified;
    bool show_runs;
    uint64_t generation;    /* cache_generation when the rows were read */
    int64_t filled_ms;      /* steady clock when the rows were read */
    std::string body;       /* the reply's exact bytes */
};

static CACHE_SLOT cache_slot[CACHE_SLOTS];
// Starts at 1 while untouched slots hold generation 0. That keeps a slot never filled from
// matching board 0, whose number its zeroed board field equals.
static std::atomic<uint64_t> cache_generation{1};
static std::atomic<bool> cache_on{true}; /* the real store is in use */

static int64_t cache_now_ms(void)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Mixes the question into a slot number. Board 1 with limit 10, descending and verified=1 gives
// 211 + 20 + 97 = 328, which is slot 72. Two questions landing on one slot cost a new read, not a
// wrong answer, because service_execute compares the fields.
static CACHE_SLOT *cache_slot_of(const SERVICE_REQUEST *request)
{
    unsigned key = (unsigned)request->board_index * 211u + (unsigned)request->limit * 2u + (request->ascend ? 1u : 0u)
                 + (request->verified == 1 ? 97u : 0u) + (request->show_verified ? 53u : 0u)
                 + (request->show_runs ? 29u : 0u);
    return &cache_slot[key % CACHE_SLOTS];
}

// The generation moves first. A query that was already reading the store may still fill a slot
// after it was cleared here, but it does so under the old generation, so that answer is not
// served.
static void cache_forget(void)
{
    cache_generation.fetch_add(1);
    for (CACHE_SLOT &slot : cache_slot) {
        std::lock_guard<std::mutex> hold(slot.lock);
        slot.board = -1;
        slot.body.clear();
    }
}

/* ---- configuration and execution ---- */

bool service_configure(const STORE_BOARD *boards, int boards_count, double insert_rate, int insert_burst)
{
    // The count is checked before anything is changed, so a refused call leaves the previous
    // configuration in force.
    if (boards_count < 1 || boards_count > SERVICE_MAX_BOARDS)
        return false;
    memcpy(service_boards, boards, sizeof(STORE_BOARD) * (size_t)boards_count);
    service_boards_count = boards_count;
    std::lock_guard<std::mutex> lock(rate_mutex);
    // Clears the buckets with the settings, so clients begin with a full bucket of the new size.
    // The lock keeps a concurrent service_rate_take from mixing old and new values.
    memset(rate_bucket, 0, sizeof(rate_bucket));
    rate_per_second = insert_rate > 0 ? insert_rate : 0;
    // A burst below 1 could never gather the whole token an insert costs, so it is raised to 1.
    rate_burst = insert_burst >= 1 ? insert_burst : 1;
    cache_forget();
    return true;
}

// Null brings the real store back. The cache is emptied in both directions, so rows read from one
// store are not served for the other.
void service_set_store(const SERVICE_STORE *store)
{
    service_store = store ? store : &service_real_store;
    cache_on.store(service_store == &service_real_store);
    cache_forget();
}

// Writes " name: value" and a line end. The value goes in unescaped, so a line break inside it
// would look like a new field; service_text_problem keeps control characters out of names and
// extras that come in by request.
static void service_append_field(std::string *body, const char *name, const char *value)
{
    *body += ' ';
    *body += name;
    *body += ": ";
    *body += value;
    *body += "\r\n";
}

void service_insert_reply(STORE_RESULT result, SERVICE_REPLY *reply)
{
    // The generation moves before the reply is written, so a client that queries after its "ack"
    // cannot be given an answer cached before its row.
    if (result == STORE_STORED)
        cache_generation.fetch_add(1);
    // A duplicate is acknowledged like a new row, so a client repeating an insert it got no reply
    // for sees success. It adds no row, and the cache stays valid.
    if (result == STORE_STORED || result == STORE_DUPLICATE) {
        reply->status = 200;
        reply->body = "ack";
    } else {
        service_error(reply, 503, "storage unavailable, try again later");
    }
}

/* ---- runs ---- */

static const char service_json_type[] = "application/json; charset=utf-8";

// The message goes through web_append_json, which writes the quotes too; that is why none are
// added around it here.
static void service_json_error(SERVICE_REPLY *reply, int status, const char *message)
{
    reply->status = status;
    reply->content_type = service_json_type;
    reply->body = "{\"error\":";
    web_append_json(&reply->body, message);
    reply->body += "}";
}

void service_configure_runs(int max_pending, const bool *verified_only)
{
    service_max_pending.store(max_pending > 0 ? max_pending : 0);
    // Fills the whole table, and boards beyond the configured count get false. The count comes
    // from service_configure, so calling this earlier would leave the flags off.
    for (int i = 0; i < SERVICE_MAX_BOARDS; i++)
        service_verified_default[i] = verified_only && i < service_boards_count ? verified_only[i] : false;
    cache_forget();
}

// Tests run from cheap to costly: the two headers, the size, the recording's head, and last the
// count from the store. On true, run is ready for store_run_insert; on false, the reply holds the
// refusal.
bool service_run_check(const SERVICE_REQUEST *request, const char *content_type, const char *content_encoding,
                       const std::string &body, STORE_RUN_INSERT *run, SERVICE_REPLY *reply)
{
    if (content_encoding && strcasecmp(content_encoding, "identity") != 0) {
        service_json_error(reply, 415, "send the recording as it is, not encoded");
        return false;
    }
    // The whole header value is compared, ignoring case, so a type with a parameter after it is
    // refused, as is a missing type.
    if (!content_type || strcasecmp(content_type, "application/octet-stream") != 0) {
        service_json_error(reply, 415, "the recording goes as application/octet-stream");
        return false;
    }
    if (body.size() > RUNS_MAX_RECORDING) {
        service_json_error(reply, 413, "recording too large");
        return false;
    }
    RUNS_HEAD head;
    char message[128];
    RUNS_HEAD_RESULT read = runs_read_head(body.data(), body.size(), &head, message, sizeof message);
    if (read != RUNS_HEAD_OK) {
        // An old format is a kind of file no longer taken, hence 415; the other refusals of
        // runs_read_head mean bad content and give 400.
        service_json_error(reply, read == RUNS_HEAD_OLD_FORMAT ? 415 : 400, message);
        return false;
    }
    // runs_mode_name returns null for an unknown mode, but RUNS_HEAD_OK is not returned for one,
    // so strcmp gets a real name here.
    if (strcmp(runs_mode_name(head.mode), request->board.mode) != 0) {
        service_json_error(reply, 400, "the recording is of another mode than the board's");
        return false;
    }
    int max_pending = service_max_pending.load();
    if (max_pending > 0) {
        int64_t pending = store_runs_pending();
        // A negative count means the store could not answer, and the upload is then refused rather
        // than let past the limit. With a limit of 100, the upload that finds 99 waiting is taken
        // and the one that finds 100 is not.
        if (pending < 0 || pending >= max_pending) {
            service_json_error(reply, 503, pending < 0 ? "storage unavailable, try again later"
                                                       : "too many runs waiting for their verdict, try again later");
            reply->retry_after = "60";
            return false;
        }
    }
    // These are borrowed pointers into the request and the body, not copies. Both must stay alive
    // and unchanged until the insert has used them.
    run->board = &request->board;
    run->name = request->name;
    run->score = request->score;
    run->points = request->points;
    run->ticks = head.ticks;
    run->recording = body.data();
    run->size = body.size();
    return true;
}

void service_run_reply(STORE_RESULT result, int64_t id, SERVICE_REPLY *reply)
{
    // An id of 0 or less is treated as a failed store even if the result says otherwise, so a
    // client is never handed the address of a run that cannot be fetched.
    if ((result != STORE_STORED && result != STORE_DUPLICATE) || id <= 0) {
        service_json_error(reply, 503, "storage unavailable, try again later");
        return;
    }
    /* A client's retry of a run already stored gets that run, as it
     * stands now. */
    STORE_RUN run;
    const char *state = "pending";
    // If the lookup fails or finds nothing, the reply still names the run and falls back to
    // "pending", since the run itself was stored earlier.
    if (result == STORE_DUPLICATE && store_run_get(id, &run, nullptr) == 1)
        state = runs_state_name(run.state);
    // Just a new run changes the board and needs a verdict; a duplicate neither outdates the cache
    // nor wakes the verifier.
    if (result == STORE_STORED) {
        cache_generation.fetch_add(1);
        verifier_wake();
    }
    char text[64];
    snprintf(text, sizeof text, "{\"id\":%lld,\"state\":\"%s\"}", (long long)id, state);
    // 201 tells the client that this request created the run, 200 that it was there already.
    reply->status = result == STORE_STORED ? 201 : 200;
    reply->content_type = service_json_type;
    reply->body = text;
}

void service_run_upload(const SERVICE_REQUEST *request, const char *content_type, const char *content_encoding,
                        const std::string &body, SERVICE_REPLY *reply)
{
    STORE_RUN_INSERT run;
    if (!service_run_check(request, content_type, content_encoding, body, &run, reply))
        return;
    int64_t id = 0;
    STORE_RESULT result = store_run_insert(&run, &id);
    service_run_reply(result, id, reply);
}

// Appends one string member with its leading comma, which first leaves out right after an opening
// brace. The value is escaped, the name is not, so names must be plain literals.
static void service_json_field(std::string *out, const char *name, const char *value, bool first = false)
{
    if (!first)
        *out += ",";
    *out += "\"";
    *out += name;
    *out += "\":";
    web_append_json(out, value);
}

static void service_run_lookup(const SERVICE_REQUEST *request, SERVICE_REPLY *reply)
{
    STORE_RUN run;
    std::string recording;
    bool bytes = request->kind == SERVICE_RUN_RECORDING;
    // The recording is requested from the store just when it will be sent; the JSON form passes
    // null for it.
    int found = store_run_get(request->run, &run, bytes ? &recording : nullptr);
    if (found < 0) {
        service_json_error(reply, 503, "storage unavailable, try again later");
        return;
    }
    if (found == 0) {
        service_json_error(reply, 404, "no such run");
        return;
    }
    reply->status = 200;
    if (bytes) {
        reply->content_type = "application/octet-stream";
        // 31536000 seconds are 365 days. The header is set for the recording alone: the JSON form
        // carries the state, which changes when the verdict comes.
        reply->cache = "public, max-age=31536000, immutable";
        reply->body.swap(recording);
        return;
    }
    char number[96];
    snprintf(number, sizeof number, "{\"id\":%lld", (long long)run.id);
    reply->content_type = service_json_type;
    reply->body = number;
    service_json_field(&reply->body, "state", runs_state_name(run.state));
    service_json_field(&reply->body, "reason", run.reason);
    service_json_field(&reply->body, "name", run.name);
    // This is the points value as the game counts it, not the board's scaled score.
    snprintf(number, sizeof number, ",\"score\":%u", (unsigned)run.points);
    reply->body += number;
    service_json_field(&reply->body, "mode", run.board.mode);
    snprintf(number, sizeof number, ",\"ticks\":%u,\"board\":{", (unsigned)run.ticks);
    reply->body += number;
    service_json_field(&reply->body, "game", run.board.game, true);
    service_json_field(&reply->body, "version", run.board.version);
    service_json_field(&reply->body, "mode", run.board.mode);
    service_json_field(&reply->body, "option", run.board.option);
    // The first brace closes the board object and the last one the whole reply, with the
    // recording's address built from the run's id in between.
    snprintf(number, sizeof number, "},\"recording\":\"/api/runs/%lld/recording\"}", (long long)run.id);
    reply->body += number;
}

void service_handle_upload(const char *method, const char *path, const char *query, const char *client,
                           const char *content_type, const char *content_encoding, const std::string &body,
                           SERVICE_REPLY *reply)
{
    SERVICE_REQUEST request;
    if (!service_parse(method, path, query, &request, reply))
        return;
    if (request.kind != SERVICE_RUN_UPLOAD) {
        service_execute(&request, reply);
        return;
    }
    // The token is taken before the body is examined, so an upload refused for its content still
    // counts against the client's rate.
    if (!service_rate_take(client, reply))
        return;
    service_run_upload(&request, content_type, content_encoding, body, reply);
}

bool service_insert_start(const SERVICE_REQUEST *request, STORE_INSERT_DONE done, void *context)
{
    if (request->kind != SERVICE_INSERT || request->head || service_store != &service_real_store)
        return false;
    return store_insert_start(&request->board, request->name, request->score, request->extra, done, context);
}

void service_execute(const SERVICE_REQUEST *request, SERVICE_REPLY *reply)
{
    if (request->kind == SERVICE_PAGE) {
        WEB_REPLY page;
        WEB_OPTIONS options;
        memset(&options, 0, sizeof options);
        bool real = service_store == &service_real_store;
        options.query = service_store->query;
        options.rows = real ? store_query_rows : nullptr;
        options.around = real ? store_around : nullptr;
        options.runs = real ? store_runs_recent : nullptr;
        // An explicit verified in the page's query applies to all boards on the page; without it
        // each board follows its own default.
        for (int i = 0; i < service_boards_count; ++i)
            options.verified_only[i] = request->verified < 0 ? service_verified_default[i] : request->verified == 1;
        options.find = request->find;
        web_render_with((WEB_PAGE)request->page, request->page_mode, service_boards, service_boards_count, &options, &page);
        reply->status = page.status;
        reply->body.swap(page.body);
        reply->content_type = page.content_type;
        reply->policy = page.policy;
        return;
    }
    if (request->kind == SERVICE_RUN_GET || request->kind == SERVICE_RUN_RECORDING) {
        service_run_lookup(request, reply);
        return;
    }
    if (request->kind == SERVICE_RUN_UPLOAD) {
        /* Uploads carry a body: service_run_upload handles them. */
        service_json_error(reply, 400, "a run needs its recording");
        return;
    }
    // HEAD gets the status and text of a successful insert but stores nothing, as a HEAD request
    // must not change anything.
    if (request->kind == SERVICE_INSERT && request->head) {
        reply->status = 200;
        reply->body = "ack";
        return;
    }
    if (request->kind == SERVICE_INSERT) {
        service_insert_reply(service_store->insert(&request->board, request->name, request->score, request->extra),
                             reply);
        return;
    }
    bool verified_only = request->verified < 0 ? service_verified_default[request->board_index] : request->verified == 1;
    bool cached = cache_on.load(std::memory_order_relaxed) && request->board_index >= 0;
    CACHE_SLOT *slot = cache_slot_of(request);
    // Read before the rows are. If an insert lands while the store is being read, the answer is
    // filed under the older generation and the next query reads again; taking the number
    // afterwards could mark rows without that insert as current.
    uint64_t generation = cache_generation.load();
    int64_t now_ms = cached ? cache_now_ms() : 0;
    if (cached) {
        // The slot is locked for the comparison and copy, and released before the store is read,
        // so a slow query does not hold up others that share the slot.
        std::lock_guard<std::mutex> hold(slot->lock);
        if (slot->board == request->board_index && slot->ascend == request->ascend && slot->limit == request->limit &&
            slot->verified_only == verified_only && slot->show_verified == request->show_verified &&
            slot->show_runs == request->show_runs &&
            slot->generation == generation && now_ms - slot->filled_ms < CACHE_MAX_AGE_MS) {
            reply->status = 200;
            reply->body = slot->body;
            return;
        }
    }
    // One entry per row allowed by the limit, zeroed by the trailing parentheses. The parser keeps
    // the limit at 1 or more.
    std::unique_ptr<STORE_ENTRY[]> rows(new STORE_ENTRY[(size_t)request->limit]());
    int count;
    if (service_store == &service_real_store) {
        count = store_query_rows(&request->board, request->ascend, verified_only, request->limit, rows.get());
    } else {
        count = service_store->query(&request->board, request->ascend, request->limit, rows.get());
        if (verified_only && count > 0) {
            int kept = 0;
            for (int i = 0; i < count; i++)
                if (rows[(size_t)i].state == STORE_VERIFIED)
                    rows[(size_t)kept++] = rows[(size_t)i];
            count = kept;
        }
    }
    // A count above the limit is treated like a failure, since the loop below would run past the
    // array. Returning here also keeps failures out of the cache.
    if (count < 0 || count > request->limit) {
        service_error(reply, 503, "storage unavailable, try again later");
        return;
    }
    reply->status = 200;
    reply->body = "leaderboard\r\n\r\n";
    char score[16];
    for (int i = 0; i < count; i++) {
        STORE_ENTRY *row = &rows[(size_t)i];
        // Termination is forced because the rows come from a replaceable store, and the texts are
        // appended as C strings.
        row->name[sizeof(row->name) - 1] = '\0';
        row->extra[sizeof(row->extra) - 1] = '\0';
        snprintf(score, sizeof(score), "%u", (unsigned)row->score);
        service_append_field(&reply->body, "name", row->name);
        service_append_field(&reply->body, "score", score);
        service_append_field(&reply->body, "extra", row->extra);
        if (request->show_verified)
            service_append_field(&reply->body, "verified", row->state == STORE_VERIFIED ? "true" : "false");
        if (request->show_runs) {
            /* The row's run, for a client that shows what became of it and
             * fetches its recording; 0 for a score sent alone. */
            char run[24];
            snprintf(run, sizeof(run), "%lld", (long long)row->run);
            service_append_field(&reply->body, "state", runs_state_name(row->state));
            service_append_field(&reply->body, "run", run);
        }
        // An empty line closes the entry. With no rows the reply is just the "leaderboard"
        // heading, still with status 200.
        reply->body += "\r\n";
    }
    if (cached) {
        std::lock_guard<std::mutex> hold(slot->lock);
        slot->board = request->board_index;
        slot->ascend = request->ascend;
        slot->limit = request->limit;
        slot->verified_only = verified_only;
        slot->show_verified = request->show_verified;
        slot->show_runs = request->show_runs;
        // The generation and time are those taken before the read, so the age limit counts from
        // when the rows were asked for, not from when the reply was finished.
        slot->generation = generation;
        slot->filled_ms = now_ms;
        slot->body = reply->body;
    }
}

void service_handle(const char *method, const char *path, const char *query, const char *client,
                    SERVICE_REPLY *reply)
{
    SERVICE_REQUEST request;
    if (!service_parse(method, path, query, &request, reply))
        return;
    // The token is taken after parsing, so a malformed insert costs nothing, and HEAD is free
    // because it stores nothing. Queries and pages are not limited here.
    if (request.kind == SERVICE_INSERT && !request.head && !service_rate_take(client, reply))
        return;
    service_execute(&request, reply);
}

/* ---- addresses and logs ---- */

void service_client_key(const struct sockaddr *address, char *out, int out_size)
{
    char text[INET6_ADDRSTRLEN];
    if (address && address->sa_family == AF_INET) {
        const sockaddr_in *v4 = (const sockaddr_in *)address;
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
        snprintf(out, out_size, "%s", text);
    } else if (address && address->sa_family == AF_INET6) {
        const sockaddr_in6 *v6 = (const sockaddr_in6 *)address;
        in6_addr prefix = v6->sin6_addr;
        static const unsigned char v4_mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        // An IPv4 client reaching an IPv6 socket shows up as a mapped address. Writing it as plain
        // IPv4 gives the client the same key on both kinds of socket, and keeps mapped clients
        // from sharing one /64 key.
        if (memcmp(prefix.s6_addr, v4_mapped, 12) == 0) {
            inet_ntop(AF_INET, prefix.s6_addr + 12, text, sizeof(text));
            snprintf(out, out_size, "%s", text);
            return;
        }
        // The last 8 bytes are the host half of the address, which a client can change at will
        // within its network. Clearing them gives the whole /64 one key and so one rate bucket.
        memset(prefix.s6_addr + 8, 0, 8);
        inet_ntop(AF_INET6, &prefix, text, sizeof(text));
        snprintf(out, out_size, "%s/64", text);
    } else {
        // Clients with a null address or another address family share this one key, and with it
        // one bucket.
        snprintf(out, out_size, "%s", "unknown");
    }
}

// Builds the text that stands for a request in a log. The player's name, the score and the
// searched text are left out; boards come from the configured table, so their texts are not the
// client's.
void service_describe(const SERVICE_REQUEST *request, char *out, int out_size)
{
    const STORE_BOARD *b = &request->board;
    if (request->kind == SERVICE_PAGE) {
        /* The mode came from the client: only a configured one is named. */
        bool known = false;
        for (int i = 0; i < service_boards_count && !known; i++)
            known = strcmp(service_boards[i].mode, request->page_mode) == 0;
        // An empty page_mode means the page for all boards. A mode that is not configured is
        // replaced by fixed words, so text chosen by the client does not get into the output.
        snprintf(out, out_size, "page %s", !request->page_mode[0] ? "(all boards)" : known ? request->page_mode : "(no such board)");
    } else if (request->kind == SERVICE_RUN_GET || request->kind == SERVICE_RUN_RECORDING) {
        snprintf(out, out_size, "run %lld%s", (long long)request->run,
                 request->kind == SERVICE_RUN_RECORDING ? " recording" : "");
    } else if (request->kind == SERVICE_QUERY)
        snprintf(out, out_size, "%s/%s/%s/%s limit=%d%s%s", b->game, b->version, b->mode, b->option,
                 request->limit, request->ascend ? " ascend" : "", request->verified == 1 ? " verified" : "");
    else if (request->kind == SERVICE_RUN_UPLOAD)
        snprintf(out, out_size, "run upload %s/%s/%s/%s", b->game, b->version, b->mode, b->option);
    else
        snprintf(out, out_size, "%s/%s/%s/%s", b->game, b->version, b->mode, b->option);
}
