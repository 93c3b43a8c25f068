/*
 * http.cpp: the leaderboard service's HTTP front on libmicrohttpd (why, the
 * limits and the threads are described in http.h): connection records
 * with their request deadline and the reaper that enforces it, the request
 * handler that hands queries to the service at once and inserts to the
 * insert workers, the per-request log line, and a clean stop.
 */
#include "server/http.h"
#include "server/log.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/runs.h"
#include "server/service.h"

/* One accepted connection, from MHD's "started" notice to its "closed"
 * notice. Listed so that the reaper can find overdue ones. */
struct HTTP_CONNECTION {
    int fd;                       /* the socket; only shut down, never closed, here */
    int64_t started_ms;           /* steady clock: opened, or its last reply was sent */
    bool cut;                     /* the reaper has shut the socket down */
    bool answered_one;            /* a request was answered on it: it is kept alive */
    std::atomic<int64_t> line_ms; /* steady clock when the current request line arrived; 0 = none yet */
    std::atomic<bool> head_in;    /* the current request's head is whole (the handler has it) */
    std::string target;           /* raw request target of the request being read */
    HTTP_CONNECTION *previous, *next; /* in http_connections, under http_connections_mutex */
};

enum HTTP_STAGE {
    STAGE_ANSWER = 0,   /* a reply is queued (or about to be) */
    STAGE_HEAD = 2,     /* the head passed the first checks; answer on the next call */
    STAGE_WAITING = 1,  /* an insert is with the workers; the connection is suspended */
    STAGE_BODY = 3,     /* a run upload's head passed; its body is being read */
};

/* One request, from the handler's first call to MHD's "completed" notice. */
struct HTTP_REQUEST {
    MHD_Connection *connection;
    int64_t begun_us;            /* steady clock when the handler first saw it */
    char method[16];             /* for the log; printable, cut to fit */
    char path[64];               /* for the log: the target's path, escaped and cut */
    char summary[320];           /* for the log: service_describe, or empty */
    SERVICE_REQUEST request;     /* checked request (inserts: what the worker stores) */
    SERVICE_REPLY reply;         /* what goes out */
    HTTP_STAGE stage;
    std::atomic<bool> stored;    /* an insert worker has filled `reply` */
    bool upload;                 /* a run upload (counted in http_uploads_open) */
    size_t declared;             /* its Content-Length */
    std::string body;            /* its body as read so far */
    std::string content_type;    /* its header fields, copied */
    std::string content_encoding;
    bool encoded;                /* a Content-Encoding field was given */
    STORE_RUN_INSERT run;        /* the checked run, pointing into request and body */
};

/* Run uploads being read or stored at once: each holds up to a whole
 * recording in memory, so their number is bounded. */
static std::atomic<int> http_uploads_open;

static MHD_Daemon *http_daemon;                 /* null when not running */
static SERVER_CONFIG http_config;               /* copy of the settings it runs with */

static std::mutex http_connections_mutex;       /* guards the list and each record's started_ms/cut */
static HTTP_CONNECTION *http_connections;       /* head of the list of open connections */

static std::atomic<int> http_requests_open;     /* handler seen, completion not yet noticed */
static std::atomic<bool> http_stopping;         /* new requests are turned away */

static std::mutex http_jobs_mutex;              /* guards the queue, the busy count and the stop flag */
static std::condition_variable http_jobs_signal;  /* a job arrived, or the workers must leave */
static std::condition_variable http_jobs_idle;    /* the queue is empty and no worker is busy */
static std::deque<HTTP_REQUEST *> http_jobs;    /* inserts waiting for a worker */
static int http_jobs_busy;                      /* inserts a worker is storing now */
static bool http_jobs_stop;                     /* the workers leave when the queue is empty */
static std::vector<std::thread> http_workers;
/* Inserts handed to the store without blocking whose function has not
 * yet resumed their connection. */
static std::atomic<int> http_inserts_started;

static std::mutex http_reaper_mutex;
static std::condition_variable http_reaper_signal;
static bool http_reaper_stop;
static std::thread http_reaper;

static int64_t http_now_ms(void)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

static int64_t http_now_us(void)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch()).count();
}

/* Log lines wait here and go to stderr in one write when the buffer is
 * full, and at least every 100 ms (the reaper flushes it), so that a busy
 * service does not spend a system call on every line. Writes are whole
 * lines, never mixed between threads. */
enum { HTTP_LOG_FLUSH_AT = 32 * 1024 };
static std::mutex http_log_mutex;  /* guards http_log_buffer and the writes */
static std::string http_log_buffer;

static void http_log_flush_locked(void)
{
    size_t done = 0;
    while (done < http_log_buffer.size()) {
        ssize_t n = write(STDERR_FILENO, http_log_buffer.data() + done, http_log_buffer.size() - done);
        if (n <= 0)
            break;
        done += (size_t)n;
    }
    http_log_buffer.clear();
}

static void http_log_flush(void)
{
    std::lock_guard<std::mutex> lock(http_log_mutex);
    http_log_flush_locked();
}

static void http_log(const char *format, ...)
{
    char line[1024];
    log_tag(line, sizeof(line));
    int used = (int)strlen(line);
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line + used, sizeof(line) - 1 - used, format, args);
    va_end(args);
    if (n < 0)
        return;
    n += used;
    if (n > (int)sizeof(line) - 2)
        n = (int)sizeof(line) - 2;
    line[n++] = '\n';
    std::lock_guard<std::mutex> lock(http_log_mutex);
    http_log_buffer.append(line, (size_t)n);
    if (http_log_buffer.size() >= HTTP_LOG_FLUSH_AT)
        http_log_flush_locked();
}

static void http_mhd_logger(void *cls, const char *format, va_list args)
{
    char text[512];
    vsnprintf(text, sizeof(text), format, args);
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r'))
        text[--n] = '\0';
    /* Some messages quote the request path as the library decoded it, so
     * a client's line ends could start lines of its own: control bytes go
     * out as \xHH. */
    char safe[sizeof(text) * 4];
    size_t m = 0;
    for (size_t i = 0; i < n && m + 5 < sizeof(safe); i++) {
        unsigned char c = (unsigned char)text[i];
        if (c < 0x20 || c == 0x7f) {
            snprintf(safe + m, sizeof(safe) - m, "\\x%02x", c);
            m += 4;
        } else {
            safe[m++] = (char)c;
        }
    }
    safe[m] = '\0';
    http_log("http: %s", safe);
}

/* Copies at most `size`-1 bytes of `text` (up to `length`) for the log,
 * writing anything but printable ASCII as \xHH. */
static void http_log_text(char *out, size_t size, const char *text, size_t length)
{
    size_t n = 0;
    for (size_t i = 0; i < length && n + 5 < size; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c >= 0x21 && c < 0x7f && c != '\\') {
            out[n++] = (char)c;
        } else {
            snprintf(out + n, size - n, "\\x%02x", c);
            n += 4;
        }
    }
    out[n] = '\0';
}

/* ---- connections and their deadline ---- */

static HTTP_CONNECTION *http_connection_of(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? (HTTP_CONNECTION *)info->socket_context : nullptr;
}

static void http_notify_connection(void *cls, MHD_Connection *connection, void **socket_context,
                                   enum MHD_ConnectionNotificationCode code)
{
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        HTTP_CONNECTION *record = new HTTP_CONNECTION();
        const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        record->fd = info ? info->connect_fd : -1;
        record->line_ms.store(0);
        record->head_in.store(false);
        record->answered_one = false;
        std::lock_guard<std::mutex> lock(http_connections_mutex);
        record->started_ms = http_now_ms();
        record->previous = nullptr;
        record->next = http_connections;
        if (http_connections)
            http_connections->previous = record;
        http_connections = record;
        *socket_context = record;
        return;
    }
    HTTP_CONNECTION *record = (HTTP_CONNECTION *)*socket_context;
    if (!record)
        return;
    {
        /* MHD tells us before it closes the socket, so once the record is
         * off the list the reaper can never touch a reused descriptor. */
        std::lock_guard<std::mutex> lock(http_connections_mutex);
        if (record->previous)
            record->previous->next = record->next;
        else
            http_connections = record->next;
        if (record->next)
            record->next->previous = record->previous;
    }
    *socket_context = nullptr;
    delete record;
}

static void http_reaper_run(void)
{
    std::unique_lock<std::mutex> wait_lock(http_reaper_mutex);
    while (!http_reaper_stop) {
        http_reaper_signal.wait_for(wait_lock, std::chrono::milliseconds(100));
        if (http_reaper_stop)
            break;
        int64_t now = http_now_ms();
        int cut = 0;
        {
            std::lock_guard<std::mutex> lock(http_connections_mutex);
            for (HTTP_CONNECTION *c = http_connections; c; c = c->next) {
                if (c->cut || c->fd < 0)
                    continue;
                bool overdue = now - c->started_ms > http_config.request_deadline_ms;
                if (!overdue && !c->head_in.load(std::memory_order_relaxed)) {
                    /* A new connection's head counts from its opening; on a
                     * kept-alive one, from its request line (before that
                     * it is idle, which the idle time-out handles). */
                    int64_t line_ms = c->line_ms.load(std::memory_order_relaxed);
                    int64_t from = c->answered_one ? line_ms : c->started_ms;
                    overdue = from > 0 && now - from > http_config.head_deadline_ms;
                }
                if (!overdue)
                    continue;
                shutdown(c->fd, SHUT_RDWR);
                c->cut = true;
                cut++;
            }
        }
        if (cut > 0)
            http_log("deadline: cut off %d connection%s", cut, cut == 1 ? "" : "s");
        http_log_flush();
    }
}

/* MHD passes the raw request target (before it splits off and decodes the
 * query) here once per request; it is kept on the connection record for
 * the handler, because the service decodes the query by its own rules. */
static void *http_uri_log(void *cls, const char *uri, MHD_Connection *connection)
{
    HTTP_CONNECTION *record = http_connection_of(connection);
    if (record) {
        size_t length = strnlen(uri, HTTP_MAX_TARGET + 1);
        record->target.assign(uri, length);
        record->line_ms.store(http_now_ms(), std::memory_order_relaxed);
    }
    /* The library would next split the query into a record per argument
     * in the connection's small memory pool: a few hundred arguments
     * exhaust it, and the library then leaves the connection hanging with
     * no reply. The service never reads those records (it decodes the
     * query from the copy above), so the query is blanked in the
     * library's own buffer, which it hands over writable and parses right
     * after this call: it then sees a target without a query at all. */
    char *query = (char *)strchr(uri, '?');
    if (query)
        memset(query, 0, strlen(query));
    return nullptr;
}

/* ---- replies ---- */

static enum MHD_Result http_queue(HTTP_REQUEST *r)
{
    MHD_Response *response = MHD_create_response_from_buffer(r->reply.body.size(),
                                                              (void *)r->reply.body.data(),
                                                              MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                            r->reply.content_type ? r->reply.content_type : "text/plain; charset=utf-8");
    if (r->reply.policy)
        MHD_add_response_header(response, "Content-Security-Policy", r->reply.policy);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, r->reply.cache ? r->reply.cache : "no-store");
    if (r->reply.status == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, strcmp(r->path, SERVICE_RUNS_PATH) == 0 ? "POST" : "GET, HEAD");
    if (r->reply.status == MHD_HTTP_TOO_MANY_REQUESTS || r->reply.status == MHD_HTTP_SERVICE_UNAVAILABLE)
        MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER, r->reply.retry_after ? r->reply.retry_after : "1");
    enum MHD_Result result = MHD_queue_response(r->connection, (unsigned)r->reply.status, response);
    MHD_destroy_response(response);
    return result;
}

static void http_refuse(HTTP_REQUEST *r, int status, const char *message)
{
    r->reply.status = status;
    r->reply.body = "Error: ";
    r->reply.body += message;
}

/* ---- insert workers ---- */

static void http_worker_run(void)
{
    std::unique_lock<std::mutex> lock(http_jobs_mutex);
    for (;;) {
        while (http_jobs.empty() && !http_jobs_stop)
            http_jobs_signal.wait(lock);
        if (http_jobs.empty())
            return;
        HTTP_REQUEST *r = http_jobs.front();
        http_jobs.pop_front();
        http_jobs_busy++;
        lock.unlock();
        if (r->upload) {
            int64_t id = 0;
            STORE_RESULT result = store_run_insert(&r->run, &id);
            service_run_reply(result, id, &r->reply);
        } else {
            service_execute(&r->request, &r->reply);
        }
        r->stored.store(true, std::memory_order_release);
        MHD_resume_connection(r->connection);
        lock.lock();
        http_jobs_busy--;
        if (http_jobs_busy == 0 && http_jobs.empty())
            http_jobs_idle.notify_all();
    }
}

/* The store calls this, from its own thread, when an insert started
 * without blocking is durable (or failed). Once the connection is resumed
 * its polling thread may send the reply and free the request at any time,
 * so nothing here touches it after that. */
static void http_insert_done(void *context, STORE_RESULT result)
{
    HTTP_REQUEST *r = (HTTP_REQUEST *)context;
    service_insert_reply(result, &r->reply);
    r->stored.store(true, std::memory_order_release);
    MHD_resume_connection(r->connection);
    http_inserts_started.fetch_sub(1);
}

/* The store calls this, from its own thread, once a run started without
 * blocking is durable (or failed); as http_insert_done. */
static void http_run_done(void *context, STORE_RESULT result, int64_t id)
{
    HTTP_REQUEST *r = (HTTP_REQUEST *)context;
    service_run_reply(result, id, &r->reply);
    r->stored.store(true, std::memory_order_release);
    MHD_resume_connection(r->connection);
    http_inserts_started.fetch_sub(1);
}

/* ---- the request handler ---- */

/* Header fields in all, and Host and key fields among them. */
struct HTTP_HEADER_COUNT {
    int fields;
    int hosts;
    int keys;
    const char *key; /* the first key field's value, or null */
};

static enum MHD_Result http_count_header(void *cls, enum MHD_ValueKind kind, const char *key, const char *value)
{
    HTTP_HEADER_COUNT *count = (HTTP_HEADER_COUNT *)cls;
    count->fields++;
    if (key && strcasecmp(key, MHD_HTTP_HEADER_HOST) == 0)
        count->hosts++;
    if (key && strcasecmp(key, SERVICE_KEY_HEADER) == 0 && count->keys++ == 0)
        count->key = value;
    return MHD_YES;
}

/* Decodes, checks and answers a request whose head has been read whole. */
static enum MHD_Result http_answer(HTTP_REQUEST *r, MHD_Connection *connection, const char *method)
{
    HTTP_CONNECTION *record = http_connection_of(connection);
    std::string target = record ? record->target : std::string();
    size_t query_at = target.find('?');
    std::string path = target.substr(0, query_at);
    const char *query = query_at == std::string::npos ? nullptr : target.c_str() + query_at + 1;
    if (!service_parse(method, path.c_str(), query, &r->request, &r->reply))
        return http_queue(r);
    service_describe(&r->request, r->summary, sizeof(r->summary));

    if (r->request.kind != SERVICE_INSERT || r->request.head) {
        service_execute(&r->request, &r->reply);
        return http_queue(r);
    }

    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    char client[80];
    service_client_key(info ? info->client_addr : nullptr, client, sizeof(client));
    if (!service_rate_take(client, &r->reply))
        return http_queue(r);

    r->stage = STAGE_WAITING;
    MHD_suspend_connection(connection);
    /* Straight to the store when it can take the insert without blocking
     * (no thread switch to a worker and back); else to a worker. */
    http_inserts_started.fetch_add(1);
    if (service_insert_start(&r->request, http_insert_done, r))
        return MHD_YES;
    http_inserts_started.fetch_sub(1);
    {
        std::lock_guard<std::mutex> lock(http_jobs_mutex);
        http_jobs.push_back(r);
    }
    http_jobs_signal.notify_one();
    return MHD_YES;
}

/* Checks and stores a run upload whose body has been read whole. */
static enum MHD_Result http_answer_upload(HTTP_REQUEST *r, MHD_Connection *connection)
{
    HTTP_CONNECTION *record = http_connection_of(connection);
    std::string target = record ? record->target : std::string();
    size_t query_at = target.find('?');
    std::string path = target.substr(0, query_at);
    const char *query = query_at == std::string::npos ? nullptr : target.c_str() + query_at + 1;
    if (!service_parse("POST", path.c_str(), query, &r->request, &r->reply))
        return http_queue(r);
    service_describe(&r->request, r->summary, sizeof(r->summary));
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    char client[80];
    service_client_key(info ? info->client_addr : nullptr, client, sizeof(client));
    if (!service_rate_take(client, &r->reply))
        return http_queue(r);
    if (!service_run_check(&r->request, r->content_type.c_str(), r->encoded ? r->content_encoding.c_str() : nullptr,
                           r->body, &r->run, &r->reply))
        return http_queue(r);
    r->stage = STAGE_WAITING;
    MHD_suspend_connection(connection);
    http_inserts_started.fetch_add(1);
    if (store_run_insert_start(&r->run, http_run_done, r))
        return MHD_YES;
    http_inserts_started.fetch_sub(1);
    {
        std::lock_guard<std::mutex> lock(http_jobs_mutex);
        http_jobs.push_back(r);
    }
    http_jobs_signal.notify_one();
    return MHD_YES;
}

/* The head of a run upload: POST to the runs path with a body whose
 * length is declared and within the cap. False with the refusal queued
 * in `r` (before a byte of the body is read). */
static bool http_start_upload(HTTP_REQUEST *r, MHD_Connection *connection)
{
    const char *length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING) || !length) {
        http_refuse(r, MHD_HTTP_LENGTH_REQUIRED, "a run's recording needs a Content-Length");
        return false;
    }
    char *end = nullptr;
    errno = 0;
    unsigned long long declared = strtoull(length, &end, 10);
    if (errno != 0 || end == length || *end != '\0' || length[0] < '0' || length[0] > '9') {
        http_refuse(r, MHD_HTTP_BAD_REQUEST, "malformed Content-Length");
        return false;
    }
    if (declared > RUNS_MAX_RECORDING) {
        http_refuse(r, MHD_HTTP_CONTENT_TOO_LARGE, "recording too large");
        return false;
    }
    if (http_uploads_open.fetch_add(1) >= HTTP_MAX_UPLOADS) {
        http_uploads_open.fetch_sub(1);
        http_refuse(r, MHD_HTTP_SERVICE_UNAVAILABLE, "too many uploads at once, try again later");
        return false;
    }
    r->upload = true;
    r->declared = (size_t)declared;
    r->body.reserve(r->declared);
    const char *type = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
    const char *encoding = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_ENCODING);
    r->content_type = type ? type : "";
    r->encoded = encoding != nullptr;
    r->content_encoding = encoding ? encoding : "";
    r->stage = STAGE_BODY;
    return true;
}

/* MHD calls this once when a request's head is in, again when its body
 * (none here) is in, and again after a suspended insert is resumed. A
 * reply queued on the first call makes MHD close the connection after it
 * (it has not read what might follow), which is what refusals of the head
 * want; good requests are answered on the second call and keep their
 * connection alive. */
static enum MHD_Result http_handle(void *cls, MHD_Connection *connection, const char *url,
                                   const char *method, const char *version, const char *upload_data,
                                   size_t *upload_data_size, void **con_cls)
{
    HTTP_REQUEST *r = (HTTP_REQUEST *)*con_cls;
    if (r && r->stage == STAGE_BODY) {
        if (*upload_data_size != 0) {
            size_t room = r->declared - r->body.size();
            r->body.append(upload_data, *upload_data_size < room ? *upload_data_size : room);
            *upload_data_size = 0;
            return MHD_YES;
        }
        return http_answer_upload(r, connection);
    }
    if (r) {
        if (*upload_data_size != 0) {
            /* Bodies were refused on the first call; never keep one. */
            *upload_data_size = 0;
            return MHD_YES;
        }
        if (r->stage == STAGE_HEAD)
            return http_answer(r, connection, method);
        if (r->stage == STAGE_WAITING) {
            if (!r->stored.load(std::memory_order_acquire))
                return MHD_YES;
            r->stage = STAGE_ANSWER;
            return http_queue(r);
        }
        return MHD_YES;
    }

    r = new HTTP_REQUEST; /* fields set below or before use; no zeroing of the buffers */
    r->summary[0] = '\0';
    r->path[0] = '\0';
    r->reply.status = 0;
    r->connection = connection;
    r->begun_us = http_now_us();
    r->stage = STAGE_ANSWER;
    r->stored.store(false);
    r->upload = false;
    r->declared = 0;
    r->encoded = false;
    *con_cls = r;
    http_requests_open++;
    http_log_text(r->method, sizeof(r->method), method, strlen(method));
    HTTP_CONNECTION *record = http_connection_of(connection);
    if (record)
        record->head_in.store(true, std::memory_order_relaxed);
    if (record) {
        size_t path_length = record->target.find('?');
        if (path_length == std::string::npos)
            path_length = record->target.size();
        http_log_text(r->path, sizeof(r->path), record->target.data(), path_length);
    }

    HTTP_HEADER_COUNT headers = {0, 0, 0, nullptr};
    MHD_get_connection_values(connection, MHD_HEADER_KIND, http_count_header, &headers);
    /* A private service tells nothing to a client without its key, not
     * even which of its requests would have been wrong. */
    if (!service_check_key(headers.key, headers.keys, &r->reply))
        return http_queue(r);
    if (http_stopping.load()) {
        /* Kept-alive clients would otherwise keep the stop waiting; this
         * reply also closes their connection. */
        http_refuse(r, MHD_HTTP_SERVICE_UNAVAILABLE, "service stopping, try again later");
        return http_queue(r);
    }
    bool runs_path = record && record->target.compare(0, record->target.find('?'), SERVICE_RUNS_PATH) == 0;
    bool post = strcmp(method, MHD_HTTP_METHOD_POST) == 0;
    if (!(post && runs_path) && strcmp(method, MHD_HTTP_METHOD_GET) != 0 && strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
        http_refuse(r, MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed");
        return http_queue(r);
    }
    if (!record || record->target.size() > HTTP_MAX_TARGET) {
        http_refuse(r, MHD_HTTP_URI_TOO_LONG, "request too long");
        return http_queue(r);
    }
    if (headers.fields > HTTP_MAX_HEADERS) {
        http_refuse(r, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, "too many header fields");
        return http_queue(r);
    }
    /* The library's own Host check (its strict mode) sent its refusal
     * twice over; the service checks Host itself and answers once. */
    if (!service_check_head(version, headers.hosts, &r->reply))
        return http_queue(r);
    if (post && runs_path)
        return http_start_upload(r, connection) ? MHD_YES : http_queue(r);
    /* Only "Content-Length: 0" announces no body. A Transfer-Encoding
     * always does, even beside "Content-Length: 0" (the encoding wins, so
     * the library would read the chunks). */
    const char *length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING) ||
        (length && strcmp(length, "0") != 0)) {
        http_refuse(r, MHD_HTTP_CONTENT_TOO_LARGE, "requests carry no body");
        return http_queue(r);
    }
    r->stage = STAGE_HEAD;
    return MHD_YES;
}

static void http_completed(void *cls, MHD_Connection *connection, void **con_cls,
                           enum MHD_RequestTerminationCode code)
{
    HTTP_REQUEST *r = (HTTP_REQUEST *)*con_cls;
    if (!r)
        return;
    *con_cls = nullptr;
    long long us = (long long)(http_now_us() - r->begun_us);
    static const char *const endings[] = {"", " (error)", " (timed out)", " (shutdown)", " (read error)",
                                          " (client gone)"};
    const char *ending = (unsigned)code < sizeof(endings) / sizeof(endings[0]) ? endings[code] : " (?)";
    http_log("%s %s %d %lld.%03lldms%s%s%s", r->method, r->path, r->reply.status, us / 1000, us % 1000,
             r->summary[0] ? " " : "", r->summary, ending);
    HTTP_CONNECTION *record = http_connection_of(connection);
    if (record) {
        record->line_ms.store(0, std::memory_order_relaxed);
        record->head_in.store(false, std::memory_order_relaxed);
        std::lock_guard<std::mutex> lock(http_connections_mutex);
        record->started_ms = http_now_ms();
        record->answered_one = true;
    }
    if (r->upload)
        http_uploads_open--;
    delete r;
    http_requests_open--;
}

/* ---- start and stop ---- */

/* Turns every new connection away once the service is stopping. */
static enum MHD_Result http_accept(void *cls, const struct sockaddr *address, socklen_t length)
{
    return http_stopping.load(std::memory_order_relaxed) ? MHD_NO : MHD_YES;
}

/* Descriptors the process needs besides its connections: the database
 * and its read connections, the threads' epoll and wake-up descriptors,
 * the standard streams, and room to spare. */
enum { HTTP_SPARE_DESCRIPTORS = 256 };

/* Raises the descriptor limit so that every allowed connection fits, or
 * as far as the hard limit goes; then lowers the connection ceiling to
 * what fits, saying so. */
static void http_fit_descriptor_limit(SERVER_CONFIG *config)
{
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    rlim_t want = (rlim_t)config->max_connections + HTTP_SPARE_DESCRIPTORS;
    if (limit.rlim_cur < want) {
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= want ? want : limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    if (limit.rlim_cur < want) {
        int fits = limit.rlim_cur > HTTP_SPARE_DESCRIPTORS + 16 ? (int)(limit.rlim_cur - HTTP_SPARE_DESCRIPTORS) : 16;
        log_line(
                "nargol-leaderboard: the descriptor limit (%llu) allows %d connections, not %d; "
                "raise it (ulimit -n, LimitNOFILE=) for more\n",
                (unsigned long long)limit.rlim_cur, fits, config->max_connections);
        config->max_connections = fits;
    }
}

/* Opens the listening socket. TCP_NODELAY is set on it rather than on
 * each accepted socket: Linux hands it down to every connection accepted
 * from it, which saves a system call per connection (replies are small
 * and whole, so Nagle must never hold back the end of one on a kept-alive
 * connection). Returns the socket, or -1 after printing why. */
static int http_listen(const SERVER_CONFIG *config, bool *v6_out)
{
    sockaddr_storage address;
    memset(&address, 0, sizeof(address));
    sockaddr_in *v4 = (sockaddr_in *)&address;
    sockaddr_in6 *v6 = (sockaddr_in6 *)&address;
    socklen_t length;
    if (inet_pton(AF_INET, config->address, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons((uint16_t)config->port);
        length = sizeof(*v4);
    } else if (inet_pton(AF_INET6, config->address, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons((uint16_t)config->port);
        length = sizeof(*v6);
    } else {
        log_line("nargol-leaderboard: \"%s\" is not a numeric IPv4 or IPv6 address\n", config->address);
        return -1;
    }
    *v6_out = address.ss_family == AF_INET6;
    int fd = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        log_line("nargol-leaderboard: cannot open a socket: %s\n", strerror(errno));
        return -1;
    }
    int one = 1;
    /* A restarted service takes its port back at once (never SO_REUSEPORT:
     * a second service on the same port must fail, not share it). */
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    if (*v6_out)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof(one));
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (bind(fd, (const sockaddr *)&address, length) != 0 || listen(fd, SOMAXCONN) != 0) {
        log_line("nargol-leaderboard: cannot listen on %s port %d: %s\n", config->address, config->port,
                strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

bool http_start(const SERVER_CONFIG *config, int *port)
{
    if (http_daemon)
        return false;
    http_config = *config;
    http_fit_descriptor_limit(&http_config);
    config = &http_config;

    bool v6 = false;
    int listener = http_listen(config, &v6);
    if (listener < 0)
        return false;
    sockaddr_storage bound;
    socklen_t bound_length = sizeof(bound);
    memset(&bound, 0, sizeof(bound));
    getsockname(listener, (sockaddr *)&bound, &bound_length);
    *port = ntohs(v6 ? ((sockaddr_in6 *)&bound)->sin6_port : ((sockaddr_in *)&bound)->sin_port);

    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_TURBO |
                     MHD_USE_ERROR_LOG;
    if (v6)
        flags |= MHD_USE_IPv6;

    http_jobs_stop = false;
    http_reaper_stop = false;
    http_stopping.store(false);
    for (int i = 0; i < HTTP_INSERT_WORKERS; i++)
        http_workers.emplace_back(http_worker_run);
    http_reaper = std::thread(http_reaper_run);

    http_daemon = MHD_start_daemon(
        flags, 0, http_accept, nullptr, http_handle, nullptr,
        MHD_OPTION_EXTERNAL_LOGGER, http_mhd_logger, nullptr,
        MHD_OPTION_LISTEN_SOCKET, (MHD_socket)listener,
        MHD_OPTION_THREAD_POOL_SIZE, (unsigned)config->threads,
        MHD_OPTION_CONNECTION_LIMIT, (unsigned)config->max_connections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, (unsigned)config->max_connections_per_address,
        MHD_OPTION_CONNECTION_TIMEOUT, (unsigned)config->idle_timeout_s,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, (size_t)HTTP_MEMORY_LIMIT,
        MHD_OPTION_NOTIFY_CONNECTION, http_notify_connection, nullptr,
        MHD_OPTION_NOTIFY_COMPLETED, http_completed, nullptr,
        MHD_OPTION_URI_LOG_CALLBACK, http_uri_log, nullptr,
        MHD_OPTION_STRICT_FOR_CLIENT, 0,
        MHD_OPTION_END);
    if (!http_daemon) {
        log_line("nargol-leaderboard: cannot start serving on %s port %d\n", config->address, *port);
        close(listener);
        http_stop();
        return false;
    }
    return true;
}

void http_stop(void)
{
    if (http_daemon) {
        /* No new connections: from here the accept policy closes each one
         * as soon as it is accepted. (The library's own quiescing races
         * its polling threads for the listening socket's place in their
         * epoll sets, and the loser aborts the process.) */
        http_stopping.store(true);
        /* Requests already read get their answers: inserts always (their
         * store calls return), others until the deadline. */
        int64_t give_up = http_now_ms() + http_config.request_deadline_ms;
        while (http_requests_open.load() > 0 && http_now_ms() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        {
            std::unique_lock<std::mutex> lock(http_jobs_mutex);
            while (!http_jobs.empty() || http_jobs_busy > 0)
                http_jobs_idle.wait(lock);
        }
        /* Inserts with the store always end (it answers every one it took). */
        while (http_inserts_started.load() > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        /* Let the polling threads send the replies of resumed inserts. */
        give_up = http_now_ms() + 1000;
        while (http_requests_open.load() > 0 && http_now_ms() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        /* This also closes the listening socket. */
        MHD_stop_daemon(http_daemon);
        http_daemon = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(http_jobs_mutex);
        http_jobs_stop = true;
    }
    http_jobs_signal.notify_all();
    for (std::thread &worker : http_workers)
        worker.join();
    http_workers.clear();
    {
        std::lock_guard<std::mutex> lock(http_reaper_mutex);
        http_reaper_stop = true;
    }
    http_reaper_signal.notify_all();
    if (http_reaper.joinable())
        http_reaper.join();
    http_log_flush();
}
