/*
 * powercut_vfs.h: an SQLite file layer for tests that can "cut the power".
 *
 * Registered as "powercut", it wraps SQLite's default file layer. Every
 * write to a database, WAL or journal file is held in memory until the
 * file is synced, and only then written through; a power cut drops every
 * write not yet synced, so the files on disk are exactly what a machine
 * would still have after losing power at that moment. Files without a
 * name (temporary files) pass straight through.
 */
#ifndef NARGOL_TESTS_POWERCUT_VFS_H
#define NARGOL_TESTS_POWERCUT_VFS_H

/* Registers the layer (once; later calls do nothing) and returns its
 * name for sqlite3_open_v2 or STORE_CONFIG.sqlite_vfs. Null on failure. */
const char *powercut_vfs_register(void);

/* Cuts the power: forgets every write not yet synced. From then on every
 * read, write, sync, truncate, delete and open through the layer fails,
 * as on a machine that is off, until powercut_vfs_restore. A sync that
 * was under way finishes first (it reached the disk). */
void powercut_vfs_cut(void);

/* Power comes back: forgets every file and deletes the shared-memory
 * index ("-shm") of each database opened through the layer, which lives
 * in memory on a real machine and is rebuilt from the WAL. Call once
 * every connection through the layer is closed. */
void powercut_vfs_restore(void);

/* Syncs that reached the disk since registration. */
long powercut_vfs_syncs(void);

#endif
