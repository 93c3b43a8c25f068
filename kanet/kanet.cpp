/*
 * kanet.cpp -- the leaderboard client: argument lists, the GET request
 * through libcurl, the reply parser, and fetching and uploading scores.
 *
 * The parser works on a zero-terminated text and checks every index
 * against its length, so a reply of any shape is read only within itself.
 *
 * Requests may run on any thread. The two settings shared between threads,
 * the extra header line and the abort check, are read under a mutex and as
 * an atomic pointer; each request copies what it needs before it starts.
 */
#include "kanet/kanet.h"

#include <curl/curl.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <mutex>

namespace {

/* Seconds allowed to connect, and for the whole request. A board that does
 * not accept a connection in three seconds is not there for the player. */
const long kanet_connect_seconds = 3;
const long kanet_request_seconds = 10;

std::mutex kanet_header_lock;              /* guards kanet_header */
char kanet_header[KANET_HEADER_SIZE] = ""; /* the extra header line, "" for none */
std::atomic<bool (*)(void)> kanet_abort_check{nullptr};

/* Who wants to know how a download goes (kanet_download). */
struct KANET_WATCHER {
    KANET_PROGRESS progress;
    void *context;
};

/* libcurl's progress callback: a non-zero return stops the transfer. */
int kanet_progress(void *watcher, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t)
{
    const KANET_WATCHER *w = static_cast<const KANET_WATCHER *>(watcher);
    if (w && w->progress)
        w->progress(w->context, static_cast<int64_t>(received), static_cast<int64_t>(total));
    bool (*check)(void) = kanet_abort_check.load();
    return check && check() ? 1 : 0;
}

/* libcurl wants one global set-up before any handle; the game never does
 * it, and two threads must not do it at once. */
std::once_flag kanet_curl_once;
bool kanet_curl_ready = false;

CURL *kanet_new_handle(void)
{
    std::call_once(kanet_curl_once,
                   [] { kanet_curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    if (!kanet_curl_ready)
        return nullptr;
    return curl_easy_init();
}

char *kanet_copy(const char *text, size_t length)
{
    char *copy = static_cast<char *>(std::malloc(length + 1));
    if (!copy)
        return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

bool kanet_is_crlf(const char *text, size_t length, size_t i)
{
    return i + 1 < length && text[i] == '\r' && text[i + 1] == '\n';
}

/* Resets a row to its state before any fill. */
void kanet_clear_row(KANET_LEADERBOARD_ENTRY *row)
{
    row->name[0] = '\0';
    row->score = -1;
    row->extra[0] = '\0';
    row->state[0] = '\0';
    row->run = 0;
}


int kanet_rows(const KANET_LEADERBOARD *leaderboard)
{
    int rows = 0;
    while (leaderboard->entry && leaderboard->entry[rows])
        rows++;
    return rows;
}

} // namespace

/* ------------------------------------------------------------------------
 * Argument lists
 * ---------------------------------------------------------------------- */

KANET_ARGUMENTS *kanet_create_arguments(void)
{
    return static_cast<KANET_ARGUMENTS *>(std::calloc(1, sizeof(KANET_ARGUMENTS)));
}

bool kanet_add_argument(KANET_ARGUMENTS *arguments, const char *key, const char *value)
{
    if (!arguments || !key || !value)
        return false;
    if (arguments->count < 0 || arguments->count >= KANET_MAX_ARGUMENTS)
        return false;
    CURL *curl = kanet_new_handle();
    if (!curl)
        return false;
    char *escaped_key = curl_easy_escape(curl, key, 0);
    if (!escaped_key) {
        curl_easy_cleanup(curl);
        return false;
    }
    char *escaped_value = curl_easy_escape(curl, value, 0);
    curl_easy_cleanup(curl);
    if (!escaped_value) {
        curl_free(escaped_key);
        return false;
    }
    arguments->key[arguments->count] = escaped_key;
    arguments->value[arguments->count] = escaped_value;
    arguments->count++;
    return true;
}

void kanet_destroy_arguments(KANET_ARGUMENTS *arguments)
{
    if (!arguments)
        return;
    for (int i = 0; i < arguments->count && i < KANET_MAX_ARGUMENTS; i++) {
        curl_free(arguments->key[i]);
        curl_free(arguments->value[i]);
    }
    std::free(arguments);
}

/* ------------------------------------------------------------------------
 * The request
 * ---------------------------------------------------------------------- */

size_t kanet_internal_write_function(char *data, size_t size, size_t count, void *buffer)
{
    KANET_BODY *body = static_cast<KANET_BODY *>(buffer);
    if (!body || !body->text)
        return 0;
    if (count != 0 && size > SIZE_MAX / count)
        return 0;
    size_t n = size * count;
    if (n == 0)
        return 0;
    /* A reply longer than any leaderboard needs is refused rather than
     * buffered: whatever answers on the address cannot make us hold more. */
    if (body->fill > KANET_MAX_REPLY || n > KANET_MAX_REPLY - body->fill)
        return 0;
    size_t room = ((body->fill + 1) / KANET_BODY_STEP) * KANET_BODY_STEP + KANET_BODY_STEP;
    if (body->fill + 1 + n >= room) {
        size_t grown = ((body->fill + 1 + n) / KANET_BODY_STEP) * KANET_BODY_STEP + KANET_BODY_STEP;
        char *text = static_cast<char *>(std::realloc(body->text, grown));
        if (!text)
            return 0;
        body->text = text;
    }
    std::memcpy(body->text + body->fill, data, n);
    body->fill += n;
    body->text[body->fill] = '\0';
    return n;
}

/* The address with the query string: url, then "?" or "&", key, "=" and
 * value for each argument in order. Caller frees. */
static char *kanet_full_address(const char *url, const KANET_ARGUMENTS *arguments)
{
    int count = arguments ? arguments->count : 0;
    if (count < 0 || count > KANET_MAX_ARGUMENTS)
        return nullptr;
    size_t length = std::strlen(url);
    for (int i = 0; i < count; i++) {
        if (!arguments->key[i] || !arguments->value[i])
            return nullptr;
        length += 2 + std::strlen(arguments->key[i]) + std::strlen(arguments->value[i]);
    }
    char *address = static_cast<char *>(std::malloc(length + 1));
    if (!address)
        return nullptr;
    size_t at = 0;
    auto append = [&](const char *text) {
        size_t n = std::strlen(text);
        std::memcpy(address + at, text, n);
        at += n;
    };
    append(url);
    for (int i = 0; i < count; i++) {
        append(i == 0 ? "?" : "&");
        append(arguments->key[i]);
        append("=");
        append(arguments->value[i]);
    }
    address[at] = '\0';
    return address;
}

bool kanet_set_header(const char *line)
{
    if (!line)
        line = "";
    size_t length = std::strlen(line);
    if (length >= KANET_HEADER_SIZE || std::strpbrk(line, "\r\n") ||
        (length > 0 && !std::strstr(line, ": ")))
        return false;
    std::lock_guard<std::mutex> guard(kanet_header_lock);
    std::memcpy(kanet_header, line, length + 1);
    return true;
}

void kanet_set_abort_check(bool (*check)(void))
{
    kanet_abort_check.store(check);
}

/* One request: a GET, or with a body (not null) a POST of `size` bytes of
 * content_type. The reply as kanet_request gives it; its length (it may
 * hold zero bytes) goes to *length when that is not null. */
static char *kanet_transfer(const char *url, const KANET_ARGUMENTS *arguments, const void *body_data,
                            size_t body_size, const char *content_type, long *http_status,
                            const KANET_WATCHER *watcher = nullptr, size_t *length = nullptr)
{
    if (http_status)
        *http_status = 0;
    if (!url)
        return nullptr;
    KANET_BODY body;
    body.fill = 0;
    body.text = static_cast<char *>(std::calloc(KANET_BODY_STEP, 1));
    if (!body.text)
        return nullptr;
    CURL *curl = kanet_new_handle();
    if (!curl) {
        std::free(body.text);
        return nullptr;
    }
    char header[KANET_HEADER_SIZE];
    {
        std::lock_guard<std::mutex> guard(kanet_header_lock);
        std::memcpy(header, kanet_header, sizeof header);
    }
    struct curl_slist *headers = nullptr;
    char *address = kanet_full_address(url, arguments);
    bool ok = address != nullptr;
    if (ok && header[0]) {
        headers = curl_slist_append(nullptr, header);
        ok = headers != nullptr;
    }
    if (ok && body_data) {
        char type_line[KANET_HEADER_SIZE];
        int written = std::snprintf(type_line, sizeof type_line, "Content-Type: %s",
                                    content_type ? content_type : "application/octet-stream");
        ok = written > 0 && static_cast<size_t>(written) < sizeof type_line;
        struct curl_slist *more = ok ? curl_slist_append(headers, type_line) : nullptr;
        /* No "Expect: 100-continue" round trip: the body is small and the
         * service answers a refusal from the head anyway. */
        more = more ? curl_slist_append(more, "Expect:") : nullptr;
        ok = more != nullptr;
        if (more)
            headers = more;
        ok = ok && curl_easy_setopt(curl, CURLOPT_POST, 1L) == CURLE_OK;
        ok = ok && curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body_data) == CURLE_OK;
        ok = ok && curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                                    static_cast<curl_off_t>(body_size)) == CURLE_OK;
    }
    ok = ok && curl_easy_setopt(curl, CURLOPT_URL, address) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, kanet_internal_write_function) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kanet_connect_seconds) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_TIMEOUT, kanet_request_seconds) == CURLE_OK;
    /* No signals: libcurl's signal-based time-out for name look-ups would
     * otherwise hit whichever thread of the game is running. */
    ok = ok && curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    /* The progress callback is how a request is given up before its
     * time-out: the game quitting, or the player no longer waiting. */
    ok = ok && curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, kanet_progress) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_XFERINFODATA, watcher) == CURLE_OK;
    ok = ok && curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    if (headers)
        ok = ok && curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
    ok = ok && curl_easy_perform(curl) == CURLE_OK;
    long status = 0;
    if (ok && curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
        ok = false;
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    std::free(address);
    if (!ok) {
        std::free(body.text);
        return nullptr;
    }
    if (http_status)
        *http_status = status;
    if (length)
        *length = body.fill;
    return body.text;
}

char *kanet_request(const char *url, const KANET_ARGUMENTS *arguments, long *http_status)
{
    return kanet_transfer(url, arguments, nullptr, 0, nullptr, http_status);
}

char *kanet_post(const char *url, const KANET_ARGUMENTS *arguments, const void *body, size_t size,
                 const char *content_type, long *http_status)
{
    if (http_status)
        *http_status = 0;
    if (!body || size > KANET_MAX_POST)
        return nullptr;
    return kanet_transfer(url, arguments, body, size, content_type, http_status);
}

char *kanet_get_raw_data(const char *url, const KANET_ARGUMENTS *arguments)
{
    long status = 0;
    char *text = kanet_request(url, arguments, &status);
    if (text && (status < 200 || status > 299)) {
        std::free(text);
        return nullptr;
    }
    return text;
}

/* ------------------------------------------------------------------------
 * The reply parser
 * ---------------------------------------------------------------------- */

char *kanet_get_line(const char *text, int length, int *position)
{
    if (!text || !position || length < 1 || *position < 0 || *position >= length - 1)
        return nullptr;
    /* Indexes below `last` are the text's characters; `last` is where its
     * final zero belongs and is never read. */
    size_t last = static_cast<size_t>(length) - 1;
    size_t start = static_cast<size_t>(*position);
    for (size_t i = start; i < last && text[i] != '\0'; i++) {
        if (text[i] != '\r')
            continue;
        if (!kanet_is_crlf(text, last, i))
            return nullptr;
        char *line = kanet_copy(text + start, i - start);
        if (!line)
            return nullptr;
        *position = static_cast<int>(i + 2);
        return line;
    }
    return nullptr;
}

void kanet_free_element(KANET_DATA_FIELD *field)
{
    if (!field)
        return;
    std::free(field->name);
    std::free(field->value);
    std::free(field);
}

void kanet_destroy_data_entry(KANET_DATA_ENTRY *entry)
{
    if (!entry)
        return;
    if (entry->field) {
        for (int i = 0; i < entry->fields; i++)
            kanet_free_element(entry->field[i]);
        std::free(entry->field);
    }
    std::free(entry);
}

void kanet_destroy_data(KANET_DATA *data)
{
    if (!data)
        return;
    if (data->entry) {
        for (int i = 0; i < data->entries; i++)
            kanet_destroy_data_entry(data->entry[i]);
        std::free(data->entry);
    }
    std::free(data->header);
    std::free(data);
}

/* Counts, in one pass, the empty lines that close the header and each
 * entry (CR LF CR LF, without overlap) and the most field lines found
 * between two of them. A run of three or more empty lines leaves a CR LF
 * at the start of the next stretch: that is an empty line, not a field. */
static void kanet_count_reply(const char *text, size_t length, int64_t *separators, int64_t *most_lines)
{
    int64_t found = 0;
    int64_t most = 0;
    int64_t lines = 0;      /* non-empty lines since the last CR LF CR LF */
    bool in_line = false;   /* the current line has a character */
    size_t i = 0;
    while (i < length) {
        if (kanet_is_crlf(text, length, i) && kanet_is_crlf(text, length, i + 2)) {
            if (in_line)
                lines++;
            if (found > 0 && lines > most)
                most = lines;
            found++;
            lines = 0;
            in_line = false;
            i += 4;
        } else if (kanet_is_crlf(text, length, i)) {
            if (in_line)
                lines++;
            in_line = false;
            i += 2;
        } else {
            in_line = true;
            i++;
        }
    }
    *separators = found;
    *most_lines = most;
}

static KANET_DATA *kanet_status_reply(const char *text)
{
    KANET_DATA *data = static_cast<KANET_DATA *>(std::calloc(1, sizeof(KANET_DATA)));
    if (!data)
        return nullptr;
    data->header = kanet_copy(text, std::strlen(text));
    if (!data->header) {
        std::free(data);
        return nullptr;
    }
    return data;
}

/* The record with `entries` entries of `slots` empty field slots each. */
static KANET_DATA *kanet_empty_reply(int entries, int slots)
{
    KANET_DATA *data = static_cast<KANET_DATA *>(std::calloc(1, sizeof(KANET_DATA)));
    if (!data)
        return nullptr;
    if (entries == 0)
        return data;
    data->entry = static_cast<KANET_DATA_ENTRY **>(std::calloc(entries, sizeof(KANET_DATA_ENTRY *)));
    if (!data->entry) {
        kanet_destroy_data(data);
        return nullptr;
    }
    data->entries = entries;
    for (int e = 0; e < entries; e++) {
        KANET_DATA_ENTRY *entry = static_cast<KANET_DATA_ENTRY *>(std::calloc(1, sizeof(KANET_DATA_ENTRY)));
        data->entry[e] = entry;
        if (!entry) {
            kanet_destroy_data(data);
            return nullptr;
        }
        if (slots == 0)
            continue;
        entry->field = static_cast<KANET_DATA_FIELD **>(std::calloc(slots, sizeof(KANET_DATA_FIELD *)));
        if (!entry->field) {
            kanet_destroy_data(data);
            return nullptr;
        }
        entry->fields = slots;
        for (int s = 0; s < slots; s++) {
            entry->field[s] = static_cast<KANET_DATA_FIELD *>(std::calloc(1, sizeof(KANET_DATA_FIELD)));
            if (!entry->field[s]) {
                kanet_destroy_data(data);
                return nullptr;
            }
        }
    }
    return data;
}

KANET_DATA *kanet_get_data_from_string(const char *text)
{
    if (!text)
        return nullptr;
    size_t length = std::strlen(text);
    if (length > 4 && std::strncmp(text, "Error", 5) == 0)
        return kanet_status_reply(text);
    if (length >= 3 && std::strncmp(text, "ack", 3) == 0)
        return kanet_status_reply(text);
    /* Line positions are ints. */
    if (length >= static_cast<size_t>(INT_MAX))
        return nullptr;

    int64_t separators, slots;
    kanet_count_reply(text, length, &separators, &slots);
    int64_t entries = separators - 1;
    if (entries < 0)
        return nullptr;
    if (entries * (slots > 0 ? slots : 1) > KANET_MAX_SLOTS)
        return nullptr;

    KANET_DATA *data = kanet_empty_reply(static_cast<int>(entries), static_cast<int>(slots));
    if (!data)
        return nullptr;
    int size = static_cast<int>(length) + 1;
    int position = 0;
    data->header = kanet_get_line(text, size, &position);
    if (!data->header) {
        kanet_destroy_data(data);
        return nullptr;
    }

    int entry = -1;
    int slot = 0;
    for (;;) {
        char *line = kanet_get_line(text, size, &position);
        if (!line)
            break;
        if (line[0] == '\0') {
            std::free(line);
            entry++;
            slot = 0;
            if (static_cast<size_t>(position) >= length)
                break;
            continue;
        }
        /* One leading character, then the name up to the first ":". A line
         * without one has no name and is skipped. */
        const char *colon = std::strchr(line + 1, ':');
        if (!colon) {
            std::free(line);
            continue;
        }
        if (entry >= 0 && entry < data->entries && slot < data->entry[entry]->fields) {
            KANET_DATA_FIELD *field = data->entry[entry]->field[slot];
            /* The character after the colon is skipped; the value is what
             * follows it, or empty. */
            const char *value = colon[1] != '\0' ? colon + 2 : colon + 1;
            field->name = kanet_copy(line + 1, static_cast<size_t>(colon - (line + 1)));
            field->value = kanet_copy(value, std::strlen(value));
            if (!field->name || !field->value) {
                std::free(line);
                kanet_destroy_data(data);
                return nullptr;
            }
        }
        slot++;
        std::free(line);
    }
    return data;
}

KANET_DATA *kanet_get_data(const char *url, const KANET_ARGUMENTS *arguments)
{
    char *text = kanet_get_raw_data(url, arguments);
    if (!text)
        return nullptr;
    KANET_DATA *data = kanet_get_data_from_string(text);
    std::free(text);
    return data;
}

const char *kanet_get_data_entry_field(const KANET_DATA *data, int entry, const char *name)
{
    if (!data || !name || !data->entry || entry < 0 || entry >= data->entries)
        return nullptr;
    const KANET_DATA_ENTRY *item = data->entry[entry];
    if (!item || !item->field || item->fields <= 0)
        return nullptr;
    for (int s = 0; s < item->fields; s++) {
        const KANET_DATA_FIELD *field = item->field[s];
        if (field && field->name && std::strcmp(field->name, name) == 0)
            return field->value;
    }
    return nullptr;
}

/* ------------------------------------------------------------------------
 * Leaderboards
 * ---------------------------------------------------------------------- */

int64_t kanet_run_value(const char *text)
{
    int64_t value = 0;
    int digits = 0;
    for (const char *p = text; *p; p++) {
        if (*p < '0' || *p > '9' || ++digits > 16)
            return 0;
        value = value * 10 + (*p - '0');
    }
    return value <= KANET_MAX_RUN ? value : 0;
}

int32_t kanet_score_value(const char *text)
{
    if (!text)
        return 0;
    /* strtol reads what atoi reads and reports overflow as LONG_MAX or
     * LONG_MIN instead of leaving it undefined. */
    long value = std::strtol(text, nullptr, 10);
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

void kanet_destroy_leaderboard(KANET_LEADERBOARD *leaderboard)
{
    if (!leaderboard)
        return;
    if (leaderboard->entry) {
        for (int i = 0; leaderboard->entry[i]; i++)
            std::free(leaderboard->entry[i]);
        std::free(leaderboard->entry);
    }
    std::free(leaderboard);
}

/* ------------------------------------------------------------------------
 * Outcomes
 * ---------------------------------------------------------------------- */

static bool kanet_is_error_reply(const char *text)
{
    return text && std::strlen(text) > 4 && std::strncmp(text, "Error", 5) == 0;
}

static bool kanet_is_status_reply(const char *text)
{
    return kanet_is_error_reply(text) || (text && std::strncmp(text, "ack", 3) == 0);
}

/* Fills result and returns outcome. */
static int kanet_settle(KANET_RESULT *result, int outcome, long http_status, const char *text)
{
    if (!result)
        return outcome;
    result->outcome = outcome;
    result->http_status = http_status;
    result->message[0] = '\0';
    /* "Error", two separator characters, the message. */
    if (kanet_is_error_reply(text) && std::strlen(text) > 7)
        std::snprintf(result->message, sizeof result->message, "%s", text + 7);
    return outcome;
}

/* The outcome a status other than 2xx stands for. */
static int kanet_status_outcome(long http_status)
{
    /* Unauthorised, forbidden, timed out and too many requests may all
     * pass: the same request can be tried again later. */
    bool temporary = http_status == 401 || http_status == 403 || http_status == 408 ||
                     http_status == 429;
    if (http_status >= 400 && http_status <= 499 && !temporary)
        return KANET_REFUSED;
    return KANET_UNREACHED;
}

static bool kanet_status_ok(long http_status)
{
    return http_status >= 200 && http_status <= 299;
}

int kanet_upload_outcome(const char *text, long http_status, KANET_RESULT *result)
{
    if (!text)
        return kanet_settle(result, KANET_UNREACHED, 0, nullptr);
    if (!kanet_status_ok(http_status))
        return kanet_settle(result, kanet_status_outcome(http_status), http_status, text);
    if (kanet_is_error_reply(text))
        return kanet_settle(result, KANET_REFUSED, http_status, text);
    if (std::strncmp(text, "ack", 3) == 0)
        return kanet_settle(result, KANET_DONE, http_status, text);
    /* Something answered, but not as a leaderboard does: whether the score
     * was stored is unknown. */
    return kanet_settle(result, KANET_UNREACHED, http_status, text);
}

/* ------------------------------------------------------------------------
 * Fetching boards and sending scores
 * ---------------------------------------------------------------------- */

/* Asks for every row of the record and refills them; the outcome goes to
 * result (may be null). */
static bool kanet_refill_leaderboard(KANET_LEADERBOARD *leaderboard, KANET_RESULT *result)
{
    if (!leaderboard) {
        kanet_settle(result, KANET_UNREACHED, 0, nullptr);
        return false;
    }
    /* Ask for every row the record has, not just the ones the last answer
     * filled, so that a refresh can show a board that has grown. */
    int rows = kanet_rows(leaderboard);
    char limit_text[16];
    std::snprintf(limit_text, sizeof limit_text, "%d", rows);

    KANET_ARGUMENTS *arguments = kanet_create_arguments();
    bool ok = arguments != nullptr;
    ok = ok && kanet_add_argument(arguments, "game", leaderboard->game);
    ok = ok && kanet_add_argument(arguments, "version", leaderboard->version);
    ok = ok && kanet_add_argument(arguments, "mode", leaderboard->mode);
    ok = ok && kanet_add_argument(arguments, "option", leaderboard->option);
    if (leaderboard->ascend)
        ok = ok && kanet_add_argument(arguments, "ascend", "true");
    ok = ok && kanet_add_argument(arguments, "limit", limit_text);
    if (leaderboard->fields[0])
        ok = ok && kanet_add_argument(arguments, "fields", leaderboard->fields);
    long status = 0;
    char *text = ok ? kanet_request(leaderboard->url, arguments, &status) : nullptr;
    kanet_destroy_arguments(arguments);
    if (!text) {
        kanet_settle(result, KANET_UNREACHED, 0, nullptr);
        return false;
    }
    if (!kanet_status_ok(status) || kanet_is_status_reply(text)) {
        /* An "Error" or "ack" answer is no board: showing it as an empty
         * one would tell the player nobody has played. */
        int outcome = !kanet_status_ok(status) ? kanet_status_outcome(status)
                      : kanet_is_error_reply(text) ? KANET_REFUSED
                                                   : KANET_UNREACHED;
        kanet_settle(result, outcome, status, text);
        std::free(text);
        return false;
    }
    KANET_DATA *data = kanet_get_data_from_string(text);
    kanet_settle(result, data ? KANET_DONE : KANET_UNREACHED, status, nullptr);
    std::free(text);
    if (!data)
        return false;

    int filled = data->entries < rows ? data->entries : rows;
    for (int j = 0; j < filled; j++) {
        /* A row takes only what its entry carries; nothing is left over
         * from an earlier answer. */
        KANET_LEADERBOARD_ENTRY *row = leaderboard->entry[j];
        kanet_clear_row(row);
        const char *name = kanet_get_data_entry_field(data, j, "name");
        const char *score = kanet_get_data_entry_field(data, j, "score");
        const char *extra = kanet_get_data_entry_field(data, j, "extra");
        if (name)
            std::snprintf(row->name, sizeof row->name, "%s", name);
        if (score)
            row->score = kanet_score_value(score);
        if (extra)
            std::snprintf(row->extra, sizeof row->extra, "%s", extra);
        const char *state = kanet_get_data_entry_field(data, j, "state");
        const char *run = kanet_get_data_entry_field(data, j, "run");
        if (state)
            std::snprintf(row->state, sizeof row->state, "%s", state);
        if (run)
            row->run = kanet_run_value(run);
    }
    leaderboard->entries = filled;
    kanet_destroy_data(data);
    return true;
}

/* A new record of `limit` rows filled from the service, asking for
 * `fields` too when not empty. */
static KANET_LEADERBOARD *kanet_new_leaderboard(const char *url, const char *game,
                                                const char *version, const char *mode,
                                                const char *option, int limit, bool ascend,
                                                const char *fields, KANET_RESULT *result)
{
    kanet_settle(result, KANET_UNREACHED, 0, nullptr);
    if (limit <= 0 || !url || !game || !version || !mode || !option)
        return nullptr;
    KANET_LEADERBOARD *leaderboard =
        static_cast<KANET_LEADERBOARD *>(std::calloc(1, sizeof(KANET_LEADERBOARD)));
    if (!leaderboard)
        return nullptr;
    /* One more pointer than rows: the null after the last row tells the
     * destroy call how many rows were made. */
    leaderboard->entry = static_cast<KANET_LEADERBOARD_ENTRY **>(
        std::calloc(static_cast<size_t>(limit) + 1, sizeof(KANET_LEADERBOARD_ENTRY *)));
    if (!leaderboard->entry) {
        kanet_destroy_leaderboard(leaderboard);
        return nullptr;
    }
    for (int i = 0; i < limit; i++) {
        KANET_LEADERBOARD_ENTRY *row =
            static_cast<KANET_LEADERBOARD_ENTRY *>(std::malloc(sizeof(KANET_LEADERBOARD_ENTRY)));
        if (!row) {
            kanet_destroy_leaderboard(leaderboard);
            return nullptr;
        }
        kanet_clear_row(row);
        leaderboard->entry[i] = row;
    }
    leaderboard->entries = limit;
    std::snprintf(leaderboard->url, sizeof leaderboard->url, "%s", url);
    std::snprintf(leaderboard->game, sizeof leaderboard->game, "%s", game);
    std::snprintf(leaderboard->version, sizeof leaderboard->version, "%s", version);
    std::snprintf(leaderboard->mode, sizeof leaderboard->mode, "%s", mode);
    std::snprintf(leaderboard->option, sizeof leaderboard->option, "%s", option);
    leaderboard->ascend = ascend ? 1 : 0;
    std::snprintf(leaderboard->fields, sizeof leaderboard->fields, "%s", fields);
    if (!kanet_refill_leaderboard(leaderboard, result)) {
        kanet_destroy_leaderboard(leaderboard);
        return nullptr;
    }
    return leaderboard;
}

KANET_LEADERBOARD *kanet_fetch_leaderboard(const char *url, const char *game, const char *version,
                                           const char *mode, const char *option, int limit,
                                           bool ascend, KANET_RESULT *result)
{
    return kanet_new_leaderboard(url, game, version, mode, option, limit, ascend, "", result);
}

KANET_LEADERBOARD *kanet_fetch_run_board(const char *url, const char *game, const char *version,
                                         const char *mode, const char *option, int limit,
                                         KANET_RESULT *result)
{
    return kanet_new_leaderboard(url, game, version, mode, option, limit, false, "runs", result);
}

KANET_LEADERBOARD *kanet_get_leaderboard(const char *url, const char *game, const char *version,
                                         const char *mode, const char *option, int limit,
                                         bool ascend)
{
    return kanet_fetch_leaderboard(url, game, version, mode, option, limit, ascend, nullptr);
}

bool kanet_update_leaderboard(KANET_LEADERBOARD *leaderboard)
{
    return kanet_refill_leaderboard(leaderboard, nullptr);
}

/* A score's address arguments, as both uploads send them; false when one
 * cannot be added (or `arguments` is null). */
static bool kanet_score_arguments(KANET_ARGUMENTS *arguments, const char *game, const char *version,
                                  const char *mode, const char *option, const char *name,
                                  uint32_t score)
{
    char score_text[16];
    std::snprintf(score_text, sizeof score_text, "%lu", static_cast<unsigned long>(score));
    return arguments && kanet_add_argument(arguments, "game", game) &&
           kanet_add_argument(arguments, "version", version) &&
           kanet_add_argument(arguments, "mode", mode) &&
           kanet_add_argument(arguments, "option", option) &&
           kanet_add_argument(arguments, "name", name) &&
           kanet_add_argument(arguments, "score", score_text);
}

int kanet_send_score(const char *url, const char *game, const char *version, const char *mode,
                     const char *option, const char *name, uint32_t score, const char *extra,
                     KANET_RESULT *result)
{
    KANET_ARGUMENTS *arguments = kanet_create_arguments();
    bool ok = kanet_score_arguments(arguments, game, version, mode, option, name, score);
    if (extra)
        ok = ok && kanet_add_argument(arguments, "extra", extra);
    long status = 0;
    char *text = ok ? kanet_request(url, arguments, &status) : nullptr;
    kanet_destroy_arguments(arguments);
    int outcome = kanet_upload_outcome(text, status, result);
    std::free(text);
    return outcome;
}

bool kanet_upload_score(const char *url, const char *game, const char *version, const char *mode,
                        const char *option, const char *name, uint32_t score, const char *extra)
{
    return kanet_send_score(url, game, version, mode, option, name, score, extra, nullptr) ==
           KANET_DONE;
}

/* ------------------------------------------------------------------------
 * Runs: a score with the recording of its game
 * ---------------------------------------------------------------------- */

/* The text after `"key":` in a flat JSON object, white space skipped; null
 * when the key is not there. */
static const char *kanet_json_value(const char *text, const char *key)
{
    char quoted[64];
    int written = std::snprintf(quoted, sizeof quoted, "\"%s\"", key);
    if (written <= 0 || static_cast<size_t>(written) >= sizeof quoted)
        return nullptr;
    const char *at = std::strstr(text, quoted);
    if (!at)
        return nullptr;
    at += written;
    while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n')
        at++;
    if (*at != ':')
        return nullptr;
    at++;
    while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n')
        at++;
    return at;
}

/* A JSON string value (escapes other than \" and \\ kept as they are),
 * cut to fit; false when the key holds no string. */
static bool kanet_json_string(const char *text, const char *key, char *out, size_t size)
{
    const char *at = kanet_json_value(text, key);
    if (!at || *at != '"' || size == 0)
        return false;
    size_t used = 0;
    for (at++; *at && *at != '"'; at++) {
        if (*at == '\\' && (at[1] == '"' || at[1] == '\\'))
            at++;
        if (used + 1 < size)
            out[used++] = *at;
    }
    out[used] = '\0';
    return *at == '"';
}

bool kanet_parse_run_reply(const char *text, KANET_RUN *run)
{
    if (!text || !run)
        return false;
    const char *at = kanet_json_value(text, "id");
    if (!at || *at < '0' || *at > '9')
        return false;
    int64_t id = 0;
    for (; *at >= '0' && *at <= '9'; at++) {
        if (id > (INT64_MAX - 9) / 10)
            return false;
        id = id * 10 + (*at - '0');
    }
    if (id <= 0)
        return false;
    KANET_RUN parsed = {};
    parsed.id = id;
    if (!kanet_json_string(text, "state", parsed.state, sizeof parsed.state))
        return false;
    *run = parsed;
    return true;
}

int kanet_send_run(const char *url, const char *game, const char *version, const char *mode,
                   const char *option, const char *name, uint32_t score, const void *recording,
                   size_t size, KANET_RUN *run, KANET_RESULT *result)
{
    if (run) {
        run->id = 0;
        run->state[0] = '\0';
    }
    KANET_ARGUMENTS *arguments = kanet_create_arguments();
    bool ok = recording != nullptr &&
              kanet_score_arguments(arguments, game, version, mode, option, name, score);
    long status = 0;
    char *text = nullptr;
    if (ok && size > KANET_MAX_POST) {
        /* The service would refuse it from the head: no need to ask. */
        kanet_destroy_arguments(arguments);
        kanet_settle(result, KANET_REFUSED, 413, nullptr);
        return KANET_REFUSED;
    }
    if (ok)
        text = kanet_post(url, arguments, recording, size, "application/octet-stream", &status);
    kanet_destroy_arguments(arguments);
    int outcome;
    KANET_RUN parsed = {};
    if (!text) {
        outcome = kanet_settle(result, KANET_UNREACHED, 0, nullptr);
    } else if (!kanet_status_ok(status)) {
        outcome = kanet_settle(result, kanet_status_outcome(status), status, nullptr);
        if (result)
            kanet_json_string(text, "error", result->message, sizeof result->message);
    } else if (kanet_parse_run_reply(text, &parsed)) {
        outcome = kanet_settle(result, KANET_DONE, status, nullptr);
        if (run)
            *run = parsed;
    } else {
        /* Something answered 2xx, but not as the service does. */
        outcome = kanet_settle(result, KANET_UNREACHED, status, nullptr);
    }
    std::free(text);
    return outcome;
}

uint8_t *kanet_download(const char *url, size_t *size, KANET_PROGRESS progress, void *context,
                        KANET_RESULT *result)
{
    if (size)
        *size = 0;
    KANET_WATCHER watcher = {progress, context};
    long status = 0;
    size_t length = 0;
    char *bytes = kanet_transfer(url, nullptr, nullptr, 0, nullptr, &status, &watcher, &length);
    if (!bytes) {
        kanet_settle(result, KANET_UNREACHED, 0, nullptr);
        return nullptr;
    }
    if (!kanet_status_ok(status)) {
        kanet_settle(result, kanet_status_outcome(status), status, nullptr);
        if (result)
            kanet_json_string(bytes, "error", result->message, sizeof result->message);
        std::free(bytes);
        return nullptr;
    }
    kanet_settle(result, KANET_DONE, status, nullptr);
    if (size)
        *size = length;
    return reinterpret_cast<uint8_t *>(bytes);
}
