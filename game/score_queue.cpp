/*
 * score_queue.cpp -- the file of scores that have not reached their
 * leaderboard yet.
 *
 * The file is text: the first line SCORE_QUEUE_FIRST_LINE, then one line
 * per score, oldest first:
 *
 *     ID MODE POINTS SERVER NAME [run]
 *
 * separated by single spaces and ended by LF. A final "run" says the score
 * travels with the recording of its game, kept whole in the file
 * "<queue>.<ID>.run" beside the queue; only the newest SCORE_QUEUE_RUNS
 * entries keep theirs, older ones go as the score alone. SERVER and NAME are written
 * with every byte below 0x21, 0x7f and "%" as %XX (upper-case hex), so no
 * field holds a space or a line end. A line that does not read whole is
 * skipped, so a torn or edited file costs at most the lines it spoils.
 *
 * Writes go to a fresh temporary file in the same folder, which is renamed
 * over the old one: a crash leaves the old file or the new one, never a
 * mix. Every read-change-write holds an exclusive lock on a file beside it,
 * which also keeps the game's two threads and two running games apart.
 */
#include "game/nargol.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

static std::atomic<unsigned> score_queue_counter{0};

bool score_queue_path(char *out, size_t size)
{
    char dir[SCORE_QUEUE_PATH_SIZE];
    if (!local_board_data_dir(dir, sizeof dir))
        return false;
    int written = snprintf(out, size, "%s%s", dir, SCORE_QUEUE_FILE);
    return written > 0 && static_cast<size_t>(written) < size;
}

/* ------------------------------------------------------------------------
 * Reading
 * ---------------------------------------------------------------------- */

static int score_queue_hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

/* Undoes the %XX form of text[0..length) into out; false when it is
 * malformed, holds a byte that should have been escaped, or does not fit. */
static bool score_queue_unescape(const char *text, size_t length, char *out, size_t size)
{
    size_t used = 0;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '%') {
            if (i + 2 >= length)
                return false;
            int high = score_queue_hex(text[i + 1]);
            int low = score_queue_hex(text[i + 2]);
            if (high < 0 || low < 0)
                return false;
            c = static_cast<unsigned char>(high * 16 + low);
            if (c == 0)
                return false;
            i += 2;
        } else if (c <= 0x20 || c == 0x7f) {
            return false;
        }
        if (used + 1 >= size)
            return false;
        out[used++] = static_cast<char>(c);
    }
    out[used] = '\0';
    return true;
}

/* A whole decimal number from min to max, digits only. */
static bool score_queue_number(const char *text, size_t length, long min, long max, int32_t *out)
{
    if (length == 0 || length > 10)
        return false;
    long value = 0;
    for (size_t i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    if (value < min || value > max)
        return false;
    *out = static_cast<int32_t>(value);
    return true;
}

/* Reads one line (without its LF) as an entry. */
static bool score_queue_parse_line(const char *line, size_t length, SCORE_QUEUE_ENTRY *entry)
{
    const char *field[6];
    size_t field_length[6];
    size_t start = 0;
    int fields = 0;
    for (size_t i = 0; i <= length; i++) {
        if (i < length && line[i] != ' ')
            continue;
        if (fields == 6)
            return false;
        field[fields] = line + start;
        field_length[fields] = i - start;
        fields++;
        start = i + 1;
    }
    if (fields == 6 && !(field_length[5] == 3 && memcmp(field[5], "run", 3) == 0))
        return false;
    if (fields != 5 && fields != 6)
        return false;
    entry->run = fields == 6;
    if (field_length[0] == 0 || field_length[0] >= sizeof entry->id)
        return false;
    for (size_t i = 0; i < field_length[0]; i++) {
        char c = field[0][i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '-'))
            return false;
    }
    memcpy(entry->id, field[0], field_length[0]);
    entry->id[field_length[0]] = '\0';
    return score_queue_number(field[1], field_length[1], 0, NARGOL_GAME_MODES - 1, &entry->mode) &&
           score_queue_number(field[2], field_length[2], 0, LEADERBOARD_MAX_SCORE,
                              &entry->points) &&
           field_length[3] > 0 &&
           score_queue_unescape(field[3], field_length[3], entry->server, sizeof entry->server) &&
           score_queue_unescape(field[4], field_length[4], entry->name, sizeof entry->name);
}

/* Reads fd into buffer until its end or `limit` bytes; *fill gets the
 * bytes read. False on a read error. */
static bool score_queue_read_fd(int fd, void *buffer, size_t limit, size_t *fill)
{
    uint8_t *bytes = static_cast<uint8_t *>(buffer);
    *fill = 0;
    while (*fill < limit) {
        ssize_t got = read(fd, bytes + *fill, limit - *fill);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        *fill += static_cast<size_t>(got);
    }
    return true;
}

bool score_queue_load(const char *path, SCORE_QUEUE *queue)
{
    queue->count = 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT;
    char *text = static_cast<char *>(malloc(SCORE_QUEUE_READ_MAX + 1));
    if (!text) {
        close(fd);
        return false;
    }
    size_t fill = 0;
    bool ok = score_queue_read_fd(fd, text, SCORE_QUEUE_READ_MAX, &fill);
    close(fd);
    text[fill] = '\0';

    size_t first = strlen(SCORE_QUEUE_FIRST_LINE);
    if (ok && fill > first && memcmp(text, SCORE_QUEUE_FIRST_LINE, first) == 0 &&
        text[first] == '\n') {
        size_t at = first + 1;
        while (at < fill) {
            const char *end = static_cast<const char *>(memchr(text + at, '\n', fill - at));
            if (!end)
                break; /* a torn last line */
            size_t length = static_cast<size_t>(end - (text + at));
            SCORE_QUEUE_ENTRY entry;
            if (!memchr(text + at, '\0', length) && score_queue_parse_line(text + at, length, &entry)) {
                /* Full: the oldest makes room. */
                if (queue->count == SCORE_QUEUE_MAX) {
                    memmove(&queue->entry[0], &queue->entry[1],
                            sizeof(SCORE_QUEUE_ENTRY) * (SCORE_QUEUE_MAX - 1));
                    queue->count--;
                }
                queue->entry[queue->count++] = entry;
            }
            at = static_cast<size_t>(end - text) + 1;
        }
    }
    free(text);
    return ok;
}

/* ------------------------------------------------------------------------
 * Writing
 * ---------------------------------------------------------------------- */

/* Appends text in the %XX form to out (growing `used`); false when full. */
static bool score_queue_escape(const char *text, char *out, size_t size, size_t *used)
{
    static const char digits[] = "0123456789ABCDEF";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        bool plain = *p > 0x20 && *p != 0x7f && *p != '%';
        size_t need = plain ? 1 : 3;
        if (*used + need >= size)
            return false;
        if (plain) {
            out[(*used)++] = static_cast<char>(*p);
        } else {
            out[(*used)++] = '%';
            out[(*used)++] = digits[*p >> 4];
            out[(*used)++] = digits[*p & 15];
        }
    }
    out[*used] = '\0';
    return true;
}

/* The folder part of path (up to and including its last "/"). */
static bool score_queue_folder(const char *path, char *out, size_t size)
{
    const char *slash = strrchr(path, '/');
    if (!slash)
        return false;
    size_t length = static_cast<size_t>(slash - path) + 1;
    if (length >= size)
        return false;
    memcpy(out, path, length);
    out[length] = '\0';
    return true;
}

/* mkdir -p with mode 0700 for a folder path ending in "/". */
static bool score_queue_make_folder(const char *folder)
{
    char part[SCORE_QUEUE_PATH_SIZE];
    size_t length = strlen(folder);
    if (length >= sizeof part)
        return false;
    for (size_t i = 1; i < length; i++) {
        if (folder[i] != '/')
            continue;
        memcpy(part, folder, i);
        part[i] = '\0';
        if (mkdir(part, 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

static bool score_queue_write_all(int fd, const char *data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool score_queue_save(const char *path, const SCORE_QUEUE *queue)
{
    if (queue->count <= 0)
        return unlink(path) == 0 || errno == ENOENT;
    char folder[SCORE_QUEUE_PATH_SIZE];
    char temporary[SCORE_QUEUE_PATH_SIZE + 16];
    if (!score_queue_folder(path, folder, sizeof folder) || !score_queue_make_folder(folder))
        return false;
    int written = snprintf(temporary, sizeof temporary, "%s.XXXXXX", path);
    if (written <= 0 || static_cast<size_t>(written) >= sizeof temporary)
        return false;
    /* mkstemp makes the file 0600 with a name nobody could have planted. */
    int fd = mkstemp(temporary);
    if (fd < 0)
        return false;
    bool ok = true;
    char line[3 * (SCORE_QUEUE_SERVER_SIZE + KANET_TEXT_SIZE) + 128];
    ok = score_queue_write_all(fd, SCORE_QUEUE_FIRST_LINE "\n", strlen(SCORE_QUEUE_FIRST_LINE) + 1);
    for (int i = 0; ok && i < queue->count && i < SCORE_QUEUE_MAX; i++) {
        const SCORE_QUEUE_ENTRY *e = &queue->entry[i];
        int head = snprintf(line, sizeof line, "%s %d %d ", e->id, e->mode, e->points);
        ok = head > 0 && static_cast<size_t>(head) < sizeof line;
        size_t used = ok ? static_cast<size_t>(head) : 0;
        ok = ok && score_queue_escape(e->server, line, sizeof line, &used);
        ok = ok && used + 1 < sizeof line;
        if (ok)
            line[used++] = ' ';
        ok = ok && score_queue_escape(e->name, line, sizeof line, &used);
        if (ok && e->run) {
            ok = used + 5 < sizeof line;
            if (ok) {
                memcpy(line + used, " run", 4);
                used += 4;
            }
        }
        ok = ok && used + 1 < sizeof line;
        if (ok) {
            line[used++] = '\n';
            ok = score_queue_write_all(fd, line, used);
        }
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary, path) == 0;
    if (!ok)
        unlink(temporary);
    return ok;
}

/* ------------------------------------------------------------------------
 * Changing the file under its lock
 * ---------------------------------------------------------------------- */

/* Opens and locks "<path>.lock"; -1 when it cannot. */
static int score_queue_lock(const char *path)
{
    char folder[SCORE_QUEUE_PATH_SIZE];
    char lock_path[SCORE_QUEUE_PATH_SIZE + 8];
    int written = snprintf(lock_path, sizeof lock_path, "%s.lock", path);
    if (written <= 0 || static_cast<size_t>(written) >= sizeof lock_path ||
        !score_queue_folder(path, folder, sizeof folder) || !score_queue_make_folder(folder))
        return -1;
    int fd = open(lock_path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            close(fd);
            return -1;
        }
    }
    return fd;
}

static void score_queue_unlock(int fd)
{
    if (fd >= 0)
        close(fd); /* closing the only descriptor releases the lock */
}

bool score_queue_run_path(const char *path, const char *id, char *out, size_t size)
{
    int written = snprintf(out, size, "%s.%s.run", path, id);
    return written > 0 && static_cast<size_t>(written) < size;
}

/* Writes a recording to its file beside the queue, through a temporary
 * file renamed over it (0600). */
static bool score_queue_write_run(const char *path, const char *id, const uint8_t *data,
                                  size_t size)
{
    char run_path[SCORE_QUEUE_PATH_SIZE + SCORE_QUEUE_ID_SIZE + 8];
    char temporary[sizeof run_path + 8];
    if (!score_queue_run_path(path, id, run_path, sizeof run_path))
        return false;
    int written = snprintf(temporary, sizeof temporary, "%s.XXXXXX", run_path);
    if (written <= 0 || static_cast<size_t>(written) >= sizeof temporary)
        return false;
    int fd = mkstemp(temporary);
    if (fd < 0)
        return false;
    bool ok = score_queue_write_all(fd, reinterpret_cast<const char *>(data), size);
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temporary, run_path) == 0;
    if (!ok)
        unlink(temporary);
    return ok;
}

static void score_queue_unlink_run(const char *path, const char *id)
{
    char run_path[SCORE_QUEUE_PATH_SIZE + SCORE_QUEUE_ID_SIZE + 8];
    if (score_queue_run_path(path, id, run_path, sizeof run_path))
        unlink(run_path);
}

bool score_queue_read_run(const char *path, const char *id, uint8_t **data, size_t *size)
{
    *data = nullptr;
    *size = 0;
    char run_path[SCORE_QUEUE_PATH_SIZE + SCORE_QUEUE_ID_SIZE + 8];
    if (!score_queue_run_path(path, id, run_path, sizeof run_path))
        return false;
    int fd = open(run_path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    uint8_t *buffer = static_cast<uint8_t *>(malloc(SCORE_QUEUE_RUN_MAX + 1));
    size_t fill = 0;
    /* One byte more than allowed is read, to tell a file at the limit from
     * a longer one. */
    bool ok = buffer != nullptr && score_queue_read_fd(fd, buffer, SCORE_QUEUE_RUN_MAX + 1, &fill);
    close(fd);
    if (!ok || fill == 0 || fill > SCORE_QUEUE_RUN_MAX) {
        free(buffer);
        return false;
    }
    *data = buffer;
    *size = fill;
    return true;
}

bool score_queue_add(const char *path, SCORE_QUEUE_ENTRY *entry)
{
    return score_queue_add_run(path, entry, nullptr, 0);
}

bool score_queue_add_run(const char *path, SCORE_QUEUE_ENTRY *entry, const uint8_t *run,
                         size_t run_size)
{
    /* Unique enough across runs and games: the time, the process and a
     * counter within it. */
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    snprintf(entry->id, sizeof entry->id, "%llx-%lx-%x",
             static_cast<unsigned long long>(now.tv_sec) * 1000000000ull +
                 static_cast<unsigned long long>(now.tv_nsec),
             static_cast<unsigned long>(getpid()), score_queue_counter.fetch_add(1) & 0xffffu);
    entry->run = false;
    int lock = score_queue_lock(path);
    if (lock < 0)
        return false;
    /* A recording that cannot be kept leaves the score to go alone. */
    if (run && run_size > 0 && run_size <= SCORE_QUEUE_RUN_MAX)
        entry->run = score_queue_write_run(path, entry->id, run, run_size);
    SCORE_QUEUE *queue = static_cast<SCORE_QUEUE *>(malloc(sizeof(SCORE_QUEUE)));
    bool ok = queue != nullptr;
    if (ok && !score_queue_load(path, queue))
        queue->count = 0; /* unreadable: start afresh rather than lose this score */
    if (ok) {
        if (queue->count == SCORE_QUEUE_MAX) {
            if (queue->entry[0].run)
                score_queue_unlink_run(path, queue->entry[0].id);
            memmove(&queue->entry[0], &queue->entry[1],
                    sizeof(SCORE_QUEUE_ENTRY) * (SCORE_QUEUE_MAX - 1));
            queue->count--;
        }
        queue->entry[queue->count++] = *entry;
        /* The newest runs keep their recordings; older ones go as scores. */
        int runs = 0;
        for (int i = queue->count - 1; i >= 0; i--) {
            if (!queue->entry[i].run)
                continue;
            if (++runs > SCORE_QUEUE_RUNS) {
                score_queue_unlink_run(path, queue->entry[i].id);
                queue->entry[i].run = false;
            }
        }
        ok = score_queue_save(path, queue);
    }
    if (!ok && entry->run) {
        score_queue_unlink_run(path, entry->id);
        entry->run = false;
    }
    free(queue);
    score_queue_unlock(lock);
    return ok;
}

bool score_queue_remove(const char *path, const char *id)
{
    int lock = score_queue_lock(path);
    if (lock < 0)
        return false;
    SCORE_QUEUE *queue = static_cast<SCORE_QUEUE *>(malloc(sizeof(SCORE_QUEUE)));
    bool ok = queue != nullptr && score_queue_load(path, queue);
    if (ok) {
        int kept = 0;
        for (int i = 0; i < queue->count; i++)
            if (strcmp(queue->entry[i].id, id) != 0)
                queue->entry[kept++] = queue->entry[i];
        if (kept != queue->count) {
            queue->count = kept;
            ok = score_queue_save(path, queue);
        }
    }
    /* The file no longer names it (or never did): its recording goes too. */
    if (ok)
        score_queue_unlink_run(path, id);
    free(queue);
    score_queue_unlock(lock);
    return ok;
}
