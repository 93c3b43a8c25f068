/*
 * leaderboard_worker.cpp -- the one thread that talks to the leaderboards.
 *
 * The main thread posts jobs (send the queued scores, fetch a board) and
 * picks up replies once a tick; nothing it does waits for the network.
 * Jobs run one at a time, in the order posted, so a score posted before a
 * fetch is on the board that fetch shows.
 *
 * Shared between the threads, all inside one heap record: the job and
 * reply lists under its mutex, and as atomics the quit flag, the fetch
 * the main thread still wants and the fetch running now, which the client
 * library's abort check reads while a request runs. The record is freed
 * when the thread has ended; a thread stuck at quit past the wait is left
 * with its record, so nothing it touches goes away under it.
 *
 * Sending: the scores queued for the job's server go one by one, oldest
 * first. Stored ("ack") or refused for good (the service answered and
 * will never take it: the player is told why) leave the file; no
 * connection, a time-out or a busy service stop the round and keep the
 * rest for later. A send that timed out after the service stored it is
 * sent again on the next round: the protocol has no way to ask, and a
 * rare second row is better than a lost score.
 *
 * Watching: a run's recording is fetched whole (the board's best verified
 * run first looked up when no run is named), telling its progress through
 * two atomics the screen reads; like a fetch, it is given up as soon as
 * the main thread no longer waits for it.
 *
 * A score kept with its recording goes as a run (POST /api/runs) and
 * leaves the file once the service names its row; the row's id comes back
 * in the reply. A service that does not know runs (404 or 405: an older
 * one) gets the score alone instead, at once and said once on standard
 * error, and so does every later score for that server while the game
 * runs. A run the service refuses for any other reason (too large, a
 * recording it will not take) also leaves the score to go alone, which
 * settles it as scores are settled. A busy service (503) or none at all
 * keeps the run, recording and all, for the next round.
 */
#include "game/nargol.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace {

struct LEADERBOARD_WORKER {
    std::mutex lock;                       /* guards jobs, replies, running, done */
    std::condition_variable wake;          /* a job came, or quit */
    std::condition_variable ended;         /* the thread is about to end */
    std::deque<LEADERBOARD_JOB> jobs;      /* waiting, oldest first */
    std::deque<LEADERBOARD_REPLY> replies; /* at most LEADERBOARD_WORKER_REPLIES */
    bool running = false;                  /* a job is being worked on */
    bool done = false;                     /* the thread has left its loop */
    std::atomic<bool> quit{false};
    std::atomic<uint32_t> wanted{0};       /* the fetch the main thread waits for */
    std::atomic<uint32_t> current{0};      /* serial of the fetch or watch running now, 0 none */
    std::atomic<int64_t> received{0};      /* bytes of the recording being fetched now */
    std::atomic<int64_t> total{0};         /* its whole size, 0 while unknown or none */
    std::thread thread;
};

LEADERBOARD_WORKER *worker = nullptr;       /* main thread's view: the live worker */
std::atomic<uint32_t> worker_wanted{0};     /* kept across restarts of the worker */
thread_local LEADERBOARD_WORKER *worker_self = nullptr; /* the worker thread's own record */

/* The server last found to have no runs: its scores go alone from then on
 * in this process, so the fall-back is tried and said once. Only the
 * thread running jobs touches it. */
char worker_old_service[SCORE_QUEUE_SERVER_SIZE] = "";

/* Called by the client while a request runs on the worker's thread. */
bool worker_abort_check(void)
{
    LEADERBOARD_WORKER *self = worker_self;
    if (!self)
        return false;
    if (self->quit.load())
        return true;
    uint32_t current = self->current.load();
    return current != 0 && current != self->wanted.load();
}

/* The printable ASCII of text (others become "?"), cut to fit. */
void worker_printable(char *out, size_t size, const char *text)
{
    size_t used = 0;
    for (const char *p = text; *p && used + 1 < size; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        out[used++] = c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
    }
    out[used] = '\0';
}

/* The base address for a "Network"/"Server" value and the key header the
 * local board needs; false when there is none to use. May wait for the
 * local service to start. */
bool worker_address(const char *server, const char *path, char *out, size_t size)
{
    char base[LEADERBOARD_ADDRESS_SIZE];
    bool local = strcmp(server, LEADERBOARD_LOCAL) == 0;
    if (!leaderboard_resolve_address(server, base, sizeof base))
        return false;
    char header[KANET_HEADER_SIZE] = "";
    const char *key = local ? local_board_key() : "";
    if (key && key[0])
        snprintf(header, sizeof header, "%s: %s", LOCAL_BOARD_KEY_HEADER, key);
    kanet_set_header(header);
    int written = snprintf(out, size, "%s%s", base, path);
    return written > 0 && static_cast<size_t>(written) < size;
}

/* Sends one queued score; its outcome. */
int worker_send_one(const char *url, const SCORE_QUEUE_ENTRY *entry, KANET_RESULT *result)
{
    uint32_t encoded = 0;
    if (entry->mode < 0 || entry->mode >= NARGOL_GAME_MODES ||
        !leaderboard_encode_score(entry->points, &encoded)) {
        /* Cannot happen for a loaded entry; never worth another try. */
        result->outcome = KANET_REFUSED;
        result->http_status = 0;
        snprintf(result->message, sizeof result->message, "score out of range");
        return KANET_REFUSED;
    }
    return kanet_send_score(url, LEADERBOARD_GAME, LEADERBOARD_VERSION,
                            game_mode_text[entry->mode], LEADERBOARD_OPTION, entry->name, encoded,
                            nullptr, result);
}

/* The sentence for a score the service will not take. */
void worker_refused_notice(const KANET_RESULT *result, char *out, size_t size)
{
    char why[128];
    worker_printable(why, sizeof why, result->message[0] ? result->message : "no reason given");
    if (strncmp(result->message, "name", 4) == 0)
        snprintf(out, size,
                 "The leaderboard will not take your name (%s): change it under Settings, "
                 "Internet Options. That score was not kept.",
                 why);
    else
        snprintf(out, size, "The leaderboard refused your score (%s); it was not kept.", why);
}

/* Sends one queued entry: as a run when its recording is kept and the
 * service takes runs, else as the score alone. *old_service is set once
 * the service has shown it has no runs. */
int worker_send_entry(const LEADERBOARD_JOB *job, const char *url, const char *runs_url,
                      const SCORE_QUEUE_ENTRY *entry, bool *old_service, LEADERBOARD_REPLY *reply)
{
    uint8_t *data = nullptr;
    size_t size = 0;
    if (!entry->run || *old_service || !runs_url || !job->queue_path[0] ||
        !score_queue_read_run(job->queue_path, entry->id, &data, &size))
        return worker_send_one(url, entry, &reply->result);
    KANET_RUN run;
    int outcome = KANET_REFUSED;
    if (entry->mode >= 0 && entry->mode < NARGOL_GAME_MODES && entry->points >= 0)
        outcome = kanet_send_run(runs_url, LEADERBOARD_GAME, LEADERBOARD_VERSION,
                                 game_mode_text[entry->mode], LEADERBOARD_OPTION, entry->name,
                                 static_cast<uint32_t>(entry->points), data, size, &run,
                                 &reply->result);
    free(data);
    if (outcome == KANET_DONE) {
        reply->run_id = run.id;
        snprintf(reply->run_state, sizeof reply->run_state, "%s", run.state);
        return outcome;
    }
    long status = reply->result.http_status;
    if (outcome == KANET_REFUSED && (status == 404 || status == 405)) {
        *old_service = true;
        snprintf(worker_old_service, sizeof worker_old_service, "%s", job->server);
        char where[128];
        worker_printable(where, sizeof where, job->server);
        fprintf(stderr, "the-nargol: the leaderboard %s does not take recordings (HTTP %ld); "
                        "scores go without them\n", where, status);
    }
    if (outcome == KANET_REFUSED)
        return worker_send_one(url, entry, &reply->result);
    return outcome;
}

void worker_send(const LEADERBOARD_JOB *job, LEADERBOARD_REPLY *reply)
{
    static const char kept_notice[] =
        "Could not reach the leaderboard: your score is kept and will be sent next time";
    SCORE_QUEUE *queue = new SCORE_QUEUE;
    queue->count = 0;
    if (job->queue_path[0] && !score_queue_load(job->queue_path, queue))
        queue->count = 0;
    if (job->has_unsaved && queue->count < SCORE_QUEUE_MAX)
        queue->entry[queue->count++] = job->unsaved;

    int mine = 0;
    for (int i = 0; i < queue->count; i++)
        if (strcmp(queue->entry[i].server, job->server) == 0)
            mine++;
    reply->kept = mine;
    char url[KANET_URL_SIZE];
    char runs_url[KANET_URL_SIZE];
    bool reachable = mine > 0 && worker_address(job->server, LEADERBOARD_INSERT_PATH, url, sizeof url);
    if (mine > 0 && !reachable)
        reply->result.outcome = KANET_UNREACHED;
    bool runs = reachable && worker_address(job->server, LEADERBOARD_RUNS_PATH, runs_url,
                                            sizeof runs_url);
    bool old_service = strcmp(worker_old_service, job->server) == 0;
    for (int i = 0; reachable && i < queue->count && !worker_self->quit.load(); i++) {
        const SCORE_QUEUE_ENTRY *entry = &queue->entry[i];
        if (strcmp(entry->server, job->server) != 0)
            continue;
        int outcome = worker_send_entry(job, url, runs ? runs_url : nullptr, entry, &old_service,
                                        reply);
        if (outcome == KANET_UNREACHED)
            break; /* the rest would fail the same way; they wait for the next round */
        if (outcome == KANET_REFUSED)
            worker_refused_notice(&reply->result, reply->notice, sizeof reply->notice);
        bool unsaved = job->has_unsaved && strcmp(entry->id, job->unsaved.id) == 0;
        if (!unsaved && job->queue_path[0])
            score_queue_remove(job->queue_path, entry->id);
        reply->kept--;
    }
    if (reply->kept > 0 && job->tell && !reply->notice[0]) {
        if (job->has_unsaved)
            snprintf(reply->notice, sizeof reply->notice,
                     "Could not reach the leaderboard, and your score could not be kept "
                     "(the data folder cannot be written)");
        else
            snprintf(reply->notice, sizeof reply->notice, "%s", kept_notice);
    }
    delete queue;
}

void worker_fetch(const LEADERBOARD_JOB *job, LEADERBOARD_REPLY *reply)
{
    char url[KANET_URL_SIZE];
    reply->result.outcome = KANET_UNREACHED;
    if (job->mode < 0 || job->mode >= NARGOL_GAME_MODES ||
        !worker_address(job->server, LEADERBOARD_QUERY_PATH, url, sizeof url))
        return;
    reply->board = kanet_fetch_run_board(url, LEADERBOARD_GAME, LEADERBOARD_VERSION,
                                         game_mode_text[job->mode], LEADERBOARD_OPTION,
                                         LEADERBOARD_ROWS, &reply->result);
}

/* The client tells how the download goes. */
void worker_progress(void *context, int64_t received, int64_t total)
{
    LEADERBOARD_WORKER *self = static_cast<LEADERBOARD_WORKER *>(context);
    self->received.store(received);
    self->total.store(total);
}

/* The best verified run with a recording on the board of job->mode, into
 * job's run (with its player's name); false when there is none. */
bool worker_best_run(const LEADERBOARD_JOB *job, LEADERBOARD_REPLY *reply, int64_t *run)
{
    char url[KANET_URL_SIZE];
    if (!worker_address(job->server, LEADERBOARD_QUERY_PATH, url, sizeof url))
        return false;
    KANET_LEADERBOARD *board =
        kanet_fetch_run_board(url, LEADERBOARD_GAME, LEADERBOARD_VERSION,
                              game_mode_text[job->mode], LEADERBOARD_OPTION, LEADERBOARD_ROWS,
                              &reply->result);
    *run = 0;
    for (int i = 0; board && i < board->entries && *run == 0; i++) {
        const KANET_LEADERBOARD_ENTRY *row = board->entry[i];
        if (row && row->run > 0 && strcmp(row->state, "verified") == 0) {
            *run = row->run;
            snprintf(reply->run_name, sizeof reply->run_name, "%s", row->name);
        }
    }
    kanet_destroy_leaderboard(board);
    return *run > 0;
}

void worker_watch(const LEADERBOARD_JOB *job, LEADERBOARD_REPLY *reply)
{
    reply->result.outcome = KANET_UNREACHED;
    if (job->mode < 0 || job->mode >= NARGOL_GAME_MODES)
        return;
    int64_t run = job->run;
    if (run <= 0 && !worker_best_run(job, reply, &run))
        return;
    char path[64];
    snprintf(path, sizeof path, "%s/%lld/recording", LEADERBOARD_RUNS_PATH,
             static_cast<long long>(run));
    char url[KANET_URL_SIZE];
    if (!worker_address(job->server, path, url, sizeof url))
        return;
    LEADERBOARD_WORKER *self = worker_self;
    self->received.store(0);
    self->total.store(0);
    reply->recording = kanet_download(url, &reply->recording_size, worker_progress, self,
                                      &reply->result);
    self->received.store(0);
    self->total.store(0);
}

void worker_main(LEADERBOARD_WORKER *self)
{
    worker_self = self;
    kanet_set_abort_check(worker_abort_check);
    std::unique_lock<std::mutex> hold(self->lock);
    for (;;) {
        self->wake.wait(hold, [self] { return self->quit.load() || !self->jobs.empty(); });
        if (self->quit.load())
            break;
        LEADERBOARD_JOB job = self->jobs.front();
        self->jobs.pop_front();
        /* A fetch or a watch nobody waits for any more is not made at all. */
        bool wanted = job.kind == LEADERBOARD_JOB_FETCH || job.kind == LEADERBOARD_JOB_WATCH;
        if (wanted && job.serial != self->wanted.load())
            continue;
        self->running = true;
        self->current.store(wanted ? job.serial : 0);
        hold.unlock();

        LEADERBOARD_REPLY reply;
        leaderboard_worker_run(&job, &reply);

        hold.lock();
        self->current.store(0);
        self->running = false;
        if (self->replies.size() >= LEADERBOARD_WORKER_REPLIES) {
            leaderboard_reply_free(&self->replies.front());
            self->replies.pop_front();
        }
        self->replies.push_back(reply);
    }
    self->done = true;
    self->ended.notify_all();
}

} // namespace

void leaderboard_worker_run(const LEADERBOARD_JOB *job, LEADERBOARD_REPLY *reply)
{
    memset(reply, 0, sizeof *reply);
    reply->kind = job->kind;
    reply->serial = job->serial;
    reply->mode = job->mode;
    reply->result.outcome = KANET_DONE;
    /* The tests call this on their own thread, which has no worker. */
    static LEADERBOARD_WORKER standalone;
    LEADERBOARD_WORKER *saved = worker_self;
    if (!worker_self)
        worker_self = &standalone;
    if (job->kind == LEADERBOARD_JOB_SEND)
        worker_send(job, reply);
    else if (job->kind == LEADERBOARD_JOB_WATCH)
        worker_watch(job, reply);
    else
        worker_fetch(job, reply);
    worker_self = saved;
}

void leaderboard_worker_post(const LEADERBOARD_JOB *job)
{
    if (!worker) {
        worker = new LEADERBOARD_WORKER;
        worker->wanted.store(worker_wanted.load());
        worker->thread = std::thread(worker_main, worker);
    }
    std::lock_guard<std::mutex> guard(worker->lock);
    worker->jobs.push_back(*job);
    worker->wake.notify_one();
}

bool leaderboard_worker_take(LEADERBOARD_REPLY *reply)
{
    if (!worker)
        return false;
    std::lock_guard<std::mutex> guard(worker->lock);
    if (worker->replies.empty())
        return false;
    *reply = worker->replies.front();
    worker->replies.pop_front();
    return true;
}

void leaderboard_worker_want(uint32_t serial)
{
    worker_wanted.store(serial);
    if (worker)
        worker->wanted.store(serial);
}

void leaderboard_worker_progress(int64_t *received, int64_t *total)
{
    LEADERBOARD_WORKER *self = worker;
    *received = self ? self->received.load() : 0;
    *total = self ? self->total.load() : 0;
}

void leaderboard_reply_free(LEADERBOARD_REPLY *reply)
{
    kanet_destroy_leaderboard(reply->board);
    reply->board = nullptr;
    free(reply->recording);
    reply->recording = nullptr;
    reply->recording_size = 0;
}

bool leaderboard_worker_idle(void)
{
    if (!worker)
        return true;
    std::lock_guard<std::mutex> guard(worker->lock);
    return worker->jobs.empty() && !worker->running && worker->replies.empty();
}

void leaderboard_worker_stop(int wait_ms)
{
    if (!worker)
        return;
    LEADERBOARD_WORKER *self = worker;
    worker = nullptr;
    std::unique_lock<std::mutex> hold(self->lock);
    self->quit.store(true);
    self->wake.notify_all();
    bool ended = self->ended.wait_for(hold, std::chrono::milliseconds(wait_ms),
                                      [self] { return self->done; });
    if (!ended) {
        /* Stuck where the abort check cannot reach (a name look-up, the
         * local service's start): leave it, and its record, behind. */
        hold.unlock();
        self->thread.detach();
        fprintf(stderr, "the-nargol: a leaderboard request was still running at exit\n");
        return;
    }
    for (LEADERBOARD_REPLY &reply : self->replies)
        leaderboard_reply_free(&reply);
    self->replies.clear();
    hold.unlock();
    self->thread.join();
    delete self;
}
