/*
 * powercut_vfs.cpp: the "powercut" SQLite file layer (see powercut_vfs.h).
 *
 * Each named file has one node, shared by every handle that opens the
 * same path (each connection opens the database and the WAL itself), so
 * all connections see the same unsynced bytes. A node holds the file's
 * size as written and a map of dirty 4 KiB chunks; reads take dirty
 * chunks from the map and the rest from the real file. A sync writes the
 * dirty chunks and the size through and then syncs the real file; a cut
 * clears every map.
 */
#include "support/powercut_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Stands between SQLite and its default file layer and holds writes in memory until a sync, so a
// simulated power cut can drop what was not synced. SQLite reaches it through the method tables:
// opening a handle attaches it to a node, and reads, writes, truncates and syncs then work on that
// node under its lock. Register the layer before use; a cut makes operations on tracked files fail
// until restore, which needs the old handles closed. Where both locks are needed, the registry
// lock is taken before a node's lock.
const int64_t POWERCUT_CHUNK = 4096;

// Handles keep raw pointers to a node, so closing or deleting a file must not free it; only
// restore does. Each dirty buffer is a full chunk, even where the file ends inside it.
struct POWERCUT_NODE {
    std::mutex lock;
    std::string path;
    bool main_db = false;
    int64_t size = 0;                 /* the size as written */
    int64_t zero_from = INT64_MAX;    /* truncated since the last sync: the real file's bytes from here on are gone */
    std::map<int64_t, std::vector<unsigned char>> dirty; /* chunk index -> bytes written since the last sync */
};

// SQLite allocates this record and passes around a pointer to its base, so base must stay the
// first member for the cast in powercut_file to hold.
struct POWERCUT_FILE {
    sqlite3_file base;
    POWERCUT_NODE *node;  /* null: the file passes straight through */
    sqlite3_file *real;   /* the default layer's file, in the memory after this record */
};

// Set once by powercut_vfs_register; the wrappers below rely on it being non-null.
sqlite3_vfs *powercut_base = nullptr;
sqlite3_vfs powercut_vfs;
std::mutex powercut_registry_lock;
std::map<std::string, POWERCUT_NODE *> powercut_nodes;  /* guarded by powercut_registry_lock */
std::vector<POWERCUT_NODE *> powercut_retired;           /* deleted files' nodes, freed on restore */
// Atomic because opens and file operations read it without the registry lock, under which cut and
// restore change it.
std::atomic<bool> powercut_off{false};
std::atomic<long> powercut_sync_count{0};

POWERCUT_FILE *powercut_file(sqlite3_file *file)
{
    return reinterpret_cast<POWERCUT_FILE *>(file);
}

/* Reads [offset, offset + amount) as the file now stands (dirty chunks
 * over the real file); bytes past the size read as zero. Node locked. */
int powercut_read_node(POWERCUT_FILE *file, void *buffer, int amount, int64_t offset)
{
    POWERCUT_NODE *node = file->node;
    unsigned char *out = static_cast<unsigned char *>(buffer);
    // Clearing the buffer first means truncated ranges, gaps and bytes past the end need no
    // handling of their own below.
    memset(out, 0, (size_t)amount);
    // Example: reading 200 bytes at 4000 with only chunk 0 dirty copies 96 bytes from the map, up
    // to 4096, and then takes the other 104 from the real file.
    int64_t end = std::min(offset + amount, node->size);
    int64_t at = offset;
    while (at < end) {
        int64_t chunk = at / POWERCUT_CHUNK;
        // lower_bound serves both cases: it finds the chunk itself when dirty, or else the next
        // dirty one, which bounds the clean run.
        auto found = node->dirty.lower_bound(chunk);
        if (found != node->dirty.end() && found->first == chunk) {
            int64_t within = at - chunk * POWERCUT_CHUNK;
            int64_t count = std::min(POWERCUT_CHUNK - within, end - at);
            memcpy(out + (at - offset), found->second.data() + within, (size_t)count);
            at += count;
            continue;
        }
        /* A run of clean chunks up to the next dirty one: from the real file. */
        int64_t run_end = found == node->dirty.end() ? end : std::min(end, found->first * POWERCUT_CHUNK);
        // Bytes from zero_from on were cut off by an unsynced truncate, but the real file still
        // holds them. With zero_from 5000, a clean run from 4096 to 8192 reads only up to 5000 and
        // leaves the rest zero.
        int64_t real_end = std::min(run_end, node->zero_from);
        if (at < real_end) {
            int rc = file->real->pMethods->xRead(file->real, out + (at - offset), (int)(real_end - at), at);
            // A short read is expected: the file may have grown in memory beyond its real length,
            // and the missing bytes are already zero.
            if (rc != SQLITE_OK && rc != SQLITE_IOERR_SHORT_READ)
                return rc;
        }
        at = run_end;
    }
    // SQLite expects this code when a read runs past the end, with the missing part of the buffer
    // zeroed.
    return offset + amount > node->size ? SQLITE_IOERR_SHORT_READ : SQLITE_OK;
}

// Returns the chunk's buffer for changing, first filling a new one with the file's present
// contents so that a partial write keeps the bytes around it. The node must be locked, and the
// reference holds until the chunk is erased from the map.
std::vector<unsigned char> &powercut_dirty_chunk(POWERCUT_FILE *file, int64_t chunk)
{
    POWERCUT_NODE *node = file->node;
    auto found = node->dirty.find(chunk);
    if (found != node->dirty.end())
        return found->second;
    std::vector<unsigned char> bytes((size_t)POWERCUT_CHUNK);
    powercut_read_node(file, bytes.data(), (int)POWERCUT_CHUNK, chunk * POWERCUT_CHUNK);
    return node->dirty.emplace(chunk, std::move(bytes)).first->second;
}

int powercut_close(sqlite3_file *handle)
{
    POWERCUT_FILE *file = powercut_file(handle);
    /* The node stays: unsynced writes outlive the handle, as in a page cache. */
    return file->real->pMethods->xClose(file->real);
}

// A handle without a node skips the power check as well, so untracked files keep working during a
// cut. For a tracked file the check comes after taking the node lock, so once a cut has passed
// this node, later calls see the flag.
int powercut_read(sqlite3_file *handle, void *buffer, int amount, sqlite3_int64 offset)
{
    POWERCUT_FILE *file = powercut_file(handle);
    if (!file->node)
        return file->real->pMethods->xRead(file->real, buffer, amount, offset);
    std::lock_guard<std::mutex> hold(file->node->lock);
    if (powercut_off)
        return SQLITE_IOERR_READ;
    return powercut_read_node(file, buffer, amount, offset);
}

// Changes only the map and the size; the real file is untouched until a sync.
int powercut_write(sqlite3_file *handle, const void *buffer, int amount, sqlite3_int64 offset)
{
    POWERCUT_FILE *file = powercut_file(handle);
    if (!file->node)
        return file->real->pMethods->xWrite(file->real, buffer, amount, offset);
    POWERCUT_NODE *node = file->node;
    std::lock_guard<std::mutex> hold(node->lock);
    if (powercut_off)
        return SQLITE_IOERR_WRITE;
    const unsigned char *in = static_cast<const unsigned char *>(buffer);
    int64_t at = offset, end = offset + amount;
    while (at < end) {
        int64_t chunk = at / POWERCUT_CHUNK;
        int64_t within = at - chunk * POWERCUT_CHUNK;
        // Splits the write at chunk borders: 10 bytes at offset 4090 put 6 at the end of chunk 0
        // and 4 at the start of chunk 1.
        int64_t count = std::min(POWERCUT_CHUNK - within, end - at);
        std::vector<unsigned char> &bytes = powercut_dirty_chunk(file, chunk);
        memcpy(bytes.data() + within, in + (at - offset), (size_t)count);
        at += count;
    }
    // Writing inside the file leaves the size alone. Writing beyond the end extends it, and any
    // gap reads as zero.
    node->size = std::max(node->size, end);
    return SQLITE_OK;
}

int powercut_truncate(sqlite3_file *handle, sqlite3_int64 size)
{
    POWERCUT_FILE *file = powercut_file(handle);
    if (!file->node)
        return file->real->pMethods->xTruncate(file->real, size);
    POWERCUT_NODE *node = file->node;
    std::lock_guard<std::mutex> hold(node->lock);
    if (powercut_off)
        return SQLITE_IOERR_TRUNCATE;
    // Shrinking from 12000 to 5000 gives chunk 1 and within 904: bytes 904 to 4095 of that chunk
    // are zeroed, chunks from 2 on are dropped and zero_from becomes 5000. At an exact border such
    // as 8192 there is no head to keep, and dropping starts at chunk 2.
    if (size < node->size) {
        int64_t chunk = size / POWERCUT_CHUNK;
        int64_t within = size - chunk * POWERCUT_CHUNK;
        if (within > 0) {
            /* Keep the head of the last chunk; its tail reads as zero if the file grows again. */
            std::vector<unsigned char> &bytes = powercut_dirty_chunk(file, chunk);
            memset(bytes.data() + within, 0, (size_t)(POWERCUT_CHUNK - within));
            ++chunk;
        }
        node->dirty.erase(node->dirty.lower_bound(chunk), node->dirty.end());
        // The lowest cut since the last sync counts. After truncating to 5000, growing and
        // truncating to 9000, the real file's bytes from 5000 on are still stale.
        node->zero_from = std::min(node->zero_from, (int64_t)size);
    }
    // Growing needs no more than this, as bytes without a dirty chunk or real data read as zero.
    node->size = size;
    return SQLITE_OK;
}

// Brings the real file in line with the node in a fixed order: cut stale bytes, write dirty
// chunks, set the length, then sync. The node lock is held throughout, so no write slips in
// between and a cut waits for the end.
int powercut_sync(sqlite3_file *handle, int flags)
{
    POWERCUT_FILE *file = powercut_file(handle);
    if (!file->node)
        return file->real->pMethods->xSync(file->real, flags);
    POWERCUT_NODE *node = file->node;
    std::lock_guard<std::mutex> hold(node->lock);
    if (powercut_off)
        return SQLITE_IOERR_FSYNC;
    const sqlite3_io_methods *real = file->real->pMethods;
    int rc = SQLITE_OK;
    sqlite3_int64 real_size = 0;
    // Must come before the chunk writes. If the file shrank and then grew, stale bytes left in
    // place would show up again in the gaps between dirty chunks, whereas the real file now reads
    // as zero there.
    if (node->zero_from != INT64_MAX && real->xFileSize(file->real, &real_size) == SQLITE_OK && node->zero_from < real_size)
        rc = real->xTruncate(file->real, node->zero_from);
    for (auto it = node->dirty.begin(); rc == SQLITE_OK && it != node->dirty.end(); ++it) {
        int64_t at = it->first * POWERCUT_CHUNK;
        // The last chunk is written only up to the file size: with size 5000, chunk 1 gives 904
        // bytes, not its zero padding.
        int64_t count = std::min(POWERCUT_CHUNK, node->size - at);
        if (count > 0)
            rc = real->xWrite(file->real, it->second.data(), (int)count, at);
    }
    // The length can still differ when the file was grown without writing to its end, since a
    // truncate upwards leaves no dirty chunk.
    if (rc == SQLITE_OK && real->xFileSize(file->real, &real_size) == SQLITE_OK && real_size != node->size)
        rc = real->xTruncate(file->real, node->size);
    if (rc == SQLITE_OK)
        rc = real->xSync(file->real, flags);
    // Any failure returns before the node is cleared, so the dirty chunks stay and a later sync
    // writes them again.
    if (rc != SQLITE_OK)
        return SQLITE_IOERR_FSYNC;
    node->dirty.clear();
    node->zero_from = INT64_MAX;
    // Counts only successful syncs of tracked files.
    ++powercut_sync_count;
    return SQLITE_OK;
}

// Reports the size as written, because the real file's length lags behind until the next sync.
int powercut_file_size(sqlite3_file *handle, sqlite3_int64 *size)
{
    POWERCUT_FILE *file = powercut_file(handle);
    if (!file->node)
        return file->real->pMethods->xFileSize(file->real, size);
    std::lock_guard<std::mutex> hold(file->node->lock);
    if (powercut_off)
        return SQLITE_IOERR_FSTAT;
    *size = file->node->size;
    return SQLITE_OK;
}

// Locks go to the default layer, so connections exclude each other as usual. Neither locking nor
// unlocking checks the power, so a handle can still release its locks after a cut.
int powercut_lock(sqlite3_file *handle, int level)
{
    sqlite3_file *real = powercut_file(handle)->real;
    return real->pMethods->xLock(real, level);
}

int powercut_unlock(sqlite3_file *handle, int level)
{
    sqlite3_file *real = powercut_file(handle)->real;
    return real->pMethods->xUnlock(real, level);
}

int powercut_check_reserved_lock(sqlite3_file *handle, int *out)
{
    sqlite3_file *real = powercut_file(handle)->real;
    return real->pMethods->xCheckReservedLock(real, out);
}

// For a tracked file the size hint is accepted but ignored, and the mapping request is answered as
// an unknown operation. Other requests, and those on untracked files, reach the default layer.
int powercut_file_control(sqlite3_file *handle, int op, void *argument)
{
    sqlite3_file *real = powercut_file(handle)->real;
    /* Growing the real file ahead of writes or mapping it would bypass the layer. */
    if (powercut_file(handle)->node && (op == SQLITE_FCNTL_SIZE_HINT || op == SQLITE_FCNTL_MMAP_SIZE))
        return op == SQLITE_FCNTL_SIZE_HINT ? SQLITE_OK : SQLITE_NOTFOUND;
    return real->pMethods->xFileControl(real, op, argument);
}

int powercut_sector_size(sqlite3_file *handle)
{
    sqlite3_file *real = powercut_file(handle)->real;
    return real->pMethods->xSectorSize(real);
}

int powercut_device_characteristics(sqlite3_file *handle)
{
    sqlite3_file *real = powercut_file(handle)->real;
    return real->pMethods->xDeviceCharacteristics(real);
}

// The WAL index lives in the default layer's shared memory, not in a node, so a cut does not
// discard it; restore removes its file instead.
int powercut_shm_map(sqlite3_file *handle, int region, int size, int extend, void volatile **out)
{
    sqlite3_file *real = powercut_file(handle)->real;
    return real->pMethods->xShmMap(real, region, size, extend, out);
}

int powercut_shm_lock(sqlite3_file *handle, int offset, int count, int flags)
{
    sqlite3_file *real = powercut_file(handle)->real;
    return real->pMethods->xShmLock(real, offset, count, flags);
}

void powercut_shm_barrier(sqlite3_file *handle)
{
    sqlite3_file *real = powercut_file(handle)->real;
    real->pMethods->xShmBarrier(real);
}

int powercut_shm_unmap(sqlite3_file *handle, int delete_flag)
{
    sqlite3_file *real = powercut_file(handle)->real;
    return real->pMethods->xShmUnmap(real, delete_flag);
}

/* No memory-mapped reads: every read goes through the node. */
int powercut_fetch(sqlite3_file *, sqlite3_int64, int, void **out)
{
    *out = nullptr;
    return SQLITE_OK;
}

// Nothing to release, since powercut_fetch hands out no pages.
int powercut_unfetch(sqlite3_file *, sqlite3_int64, void *)
{
    return SQLITE_OK;
}

// The entries are positional and must follow the order of sqlite3_io_methods. Version 3 is the one
// that includes the fetch and unfetch entries at the end.
const sqlite3_io_methods powercut_io = {
    3,
    powercut_close,
    powercut_read,
    powercut_write,
    powercut_truncate,
    powercut_sync,
    powercut_file_size,
    powercut_lock,
    powercut_unlock,
    powercut_check_reserved_lock,
    powercut_file_control,
    powercut_sector_size,
    powercut_device_characteristics,
    powercut_shm_map,
    powercut_shm_lock,
    powercut_shm_barrier,
    powercut_shm_unmap,
    powercut_fetch,
    powercut_unfetch,
};

// Opens the real file first and then, for a database, WAL or journal file, attaches the node
// shared by its path. Other files, such as temporary ones, get no node and are not affected by a
// cut.
int powercut_open(sqlite3_vfs *, const char *name, sqlite3_file *handle, int flags, int *out_flags)
{
    POWERCUT_FILE *file = powercut_file(handle);
    // SQLite calls xClose after a failed open if pMethods is set, so it stays null until the real
    // file is open.
    file->base.pMethods = nullptr;
    file->node = nullptr;
    // The room behind this record exists because registration adds the default layer's szOsFile to
    // the size SQLite allocates.
    file->real = reinterpret_cast<sqlite3_file *>(file + 1);
    if (powercut_off)
        return SQLITE_CANTOPEN;
    int rc = powercut_base->xOpen(powercut_base, name, file->real, flags, out_flags);
    if (rc != SQLITE_OK)
        return rc;
    file->base.pMethods = &powercut_io;
    bool tracked = name && !(flags & SQLITE_OPEN_DELETEONCLOSE)
        && (flags & (SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL));
    if (!tracked)
        return SQLITE_OK;
    std::lock_guard<std::mutex> hold(powercut_registry_lock);
    // A reference into the map: a new path gets a null entry, which is filled in place below.
    POWERCUT_NODE *&node = powercut_nodes[name];
    if (!node) {
        node = new POWERCUT_NODE;
        node->path = name;
        node->main_db = (flags & SQLITE_OPEN_MAIN_DB) != 0;
        // The real length is taken only when the node is made. Later handles must share the node's
        // size, which may include unsynced growth.
        sqlite3_int64 size = 0;
        file->real->pMethods->xFileSize(file->real, &size);
        node->size = size;
    }
    file->node = node;
    return SQLITE_OK;
}

// Deleting reaches the real file at once; it is not held back until a sync.
int powercut_delete(sqlite3_vfs *, const char *name, int sync_directory)
{
    std::lock_guard<std::mutex> hold(powercut_registry_lock);
    if (powercut_off)
        return SQLITE_IOERR_DELETE;
    {
        auto found = powercut_nodes.find(name);
        if (found != powercut_nodes.end()) {
            /* Handles may still point at it; it is freed on restore. */
            std::lock_guard<std::mutex> node_hold(found->second->lock);
            found->second->dirty.clear();
            found->second->size = 0;
            found->second->zero_from = INT64_MAX;
            // Taking the node out of the map gives a file created again under this name a fresh
            // node, while old handles keep a valid pointer to the retired one.
            powercut_retired.push_back(found->second);
            powercut_nodes.erase(found);
        }
    }
    return powercut_base->xDelete(powercut_base, name, sync_directory);
}

// Looks at the real file, not at a node, and has no power check, so it also answers during a cut.
int powercut_access(sqlite3_vfs *, const char *name, int flags, int *out)
{
    return powercut_base->xAccess(powercut_base, name, flags, out);
}

// This and the wrappers below pass powercut_base in place of the layer SQLite called, because the
// default layer's functions expect their own sqlite3_vfs record.
int powercut_full_pathname(sqlite3_vfs *, const char *name, int size, char *out)
{
    return powercut_base->xFullPathname(powercut_base, name, size, out);
}

void *powercut_dl_open(sqlite3_vfs *, const char *name)
{
    return powercut_base->xDlOpen(powercut_base, name);
}

void powercut_dl_error(sqlite3_vfs *, int size, char *out)
{
    powercut_base->xDlError(powercut_base, size, out);
}

void (*powercut_dl_sym(sqlite3_vfs *, void *library, const char *symbol))(void)
{
    return powercut_base->xDlSym(powercut_base, library, symbol);
}

void powercut_dl_close(sqlite3_vfs *, void *library)
{
    powercut_base->xDlClose(powercut_base, library);
}

int powercut_randomness(sqlite3_vfs *, int size, char *out)
{
    return powercut_base->xRandomness(powercut_base, size, out);
}

int powercut_sleep(sqlite3_vfs *, int microseconds)
{
    return powercut_base->xSleep(powercut_base, microseconds);
}

int powercut_current_time(sqlite3_vfs *, double *out)
{
    return powercut_base->xCurrentTime(powercut_base, out);
}

int powercut_get_last_error(sqlite3_vfs *, int size, char *out)
{
    // A layer may leave this method null, in which case 0 is returned.
    return powercut_base->xGetLastError ? powercut_base->xGetLastError(powercut_base, size, out) : 0;
}

int powercut_current_time_int64(sqlite3_vfs *, sqlite3_int64 *out)
{
    return powercut_base->xCurrentTimeInt64(powercut_base, out);
}

} // namespace

// Registers the layer on the first call and returns its name, or null if that failed. Later calls,
// from any thread, give the same answer without trying again.
const char *powercut_vfs_register(void)
{
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] {
        powercut_base = sqlite3_vfs_find(nullptr);
        // Version 2 is needed for xCurrentTimeInt64, which is forwarded without a null check.
        if (!powercut_base || powercut_base->iVersion < 2)
            return;
        memset(&powercut_vfs, 0, sizeof powercut_vfs);
        powercut_vfs.iVersion = 2;
        // Each handle needs space for this layer's record followed directly by the default layer's
        // own.
        powercut_vfs.szOsFile = (int)sizeof(POWERCUT_FILE) + powercut_base->szOsFile;
        powercut_vfs.mxPathname = powercut_base->mxPathname;
        powercut_vfs.zName = "powercut";
        powercut_vfs.xOpen = powercut_open;
        powercut_vfs.xDelete = powercut_delete;
        powercut_vfs.xAccess = powercut_access;
        powercut_vfs.xFullPathname = powercut_full_pathname;
        powercut_vfs.xDlOpen = powercut_dl_open;
        powercut_vfs.xDlError = powercut_dl_error;
        powercut_vfs.xDlSym = powercut_dl_sym;
        powercut_vfs.xDlClose = powercut_dl_close;
        powercut_vfs.xRandomness = powercut_randomness;
        powercut_vfs.xSleep = powercut_sleep;
        powercut_vfs.xCurrentTime = powercut_current_time;
        powercut_vfs.xGetLastError = powercut_get_last_error;
        powercut_vfs.xCurrentTimeInt64 = powercut_current_time_int64;
        // The 0 keeps it from becoming the default layer, so a connection must ask for it by name.
        registered = sqlite3_vfs_register(&powercut_vfs, 0) == SQLITE_OK;
    });
    return registered ? powercut_vfs.zName : nullptr;
}

void powercut_vfs_cut(void)
{
    std::lock_guard<std::mutex> hold(powercut_registry_lock);
    // Set before the maps are cleared: an operation waiting for a node lock then fails instead of
    // adding new dirty bytes. The nodes themselves stay, as open handles still point to them.
    powercut_off = true;
    for (auto &entry : powercut_nodes) {
        /* Waits for a sync under way: it reached the disk before the cut. */
        std::lock_guard<std::mutex> node_hold(entry.second->lock);
        entry.second->dirty.clear();
        entry.second->zero_from = INT64_MAX;
    }
}

// Close every handle on a tracked file first, because all nodes are freed here. The next open of a
// path makes a new node from the real file, which holds only what was synced or deleted before the
// cut.
void powercut_vfs_restore(void)
{
    std::lock_guard<std::mutex> hold(powercut_registry_lock);
    for (auto &entry : powercut_nodes) {
        // Without the old WAL index file, SQLite has to rebuild the index from the WAL as it
        // stands on disk, rather than trust entries for lost frames.
        if (entry.second->main_db)
            unlink((entry.second->path + "-shm").c_str());
        delete entry.second;
    }
    powercut_nodes.clear();
    for (POWERCUT_NODE *node : powercut_retired)
        delete node;
    powercut_retired.clear();
    // Cleared last, so that opens are refused until the old nodes are gone.
    powercut_off = false;
}

// Neither a cut nor a restore resets the count, so compare two readings to learn how many syncs a
// step made.
long powercut_vfs_syncs(void)
{
    return powercut_sync_count.load();
}
