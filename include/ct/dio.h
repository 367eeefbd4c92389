// Public interface of the engine's files and page cache: cache sizes and statistics, the
// open-file limit, syncing the database files, and file usage statistics.
//
// Contract: the cache is process-wide and made at the first database open; its sizes can be
// set only before that (d_setpages). The statistics calls work without an open database.
// Every call returns the engine status and leaves it in db_status.
#pragma once

#include <cstdint>

#include "ct/dt.h"

// Cache callback: event 0 before a database page is read in (written is 0), event 1 after a
// database page was written to its own file (written is 1).
typedef void (*dt_cache_callback)(void *handle, int event, int file, int32_t page, int written);

enum { DT_CACHE_READ = 0, DT_CACHE_WRITTEN = 1 };

// File usage filled by dt_getdbfilestats.
struct dt_filestats {
    char name[1024];     // file name without its directory
    int32_t type;        // DT_FILESTATS_DATA or DT_FILESTATS_KEY
    int32_t capacity;    // slots (data) or nodes (key) the file holds on disk
    int32_t in_use;      // live slots, or nodes in use
    int32_t maximum;     // most slots or nodes the file can hold
};
enum { DT_FILESTATS_DATA = 1, DT_FILESTATS_KEY = 2 };

// Sizes of the database-page pool (at least 8) and the index-page pool (at least 2);
// -20 once the cache exists.
int d_setpages(int db_pages, int index_pages);

// How many bytes of the database files, all together, the cache may read through read-only
// maps of the files (0, the default: none, every page is read with a system call). A page read
// through a map is copied out of the system's cache without a system call; the mapped pages the
// reads touch count in the process's resident memory, as the system's cache pages they are, up
// to that many bytes. Files are mapped whole, as they are first read, while they fit. Can be set
// at any time; the maps made so far are dropped.
int d_setmapbytes(int64_t bytes);

// Cache statistics: every lookup of a database page, those answered by the last hit, and
// the pages read in.
int d_zerocachestats();
int d_getcachestats(int64_t *accesses, int64_t *redundant, int64_t *misses);
// Sets (or, with null, removes) the cache callback.
int d_cachecallback(dt_cache_callback callback, void *handle);

// Open-file limit of a task (1 to 255; other values are ignored). Closes the task's files.
int dt_setfiles(int limit, dt_task *task);

// Writes the task's changed pages and syncs its database files (one database, or -1: all).
int dt_isyncfiles(dt_task *task, int db);
int dt_syncfiles(dt_task *task);

// Usage of the current database's file whose name (without directory) matches.
int dt_getdbfilestats(const char *file_name, dt_filestats *out, dt_task *task, int db);
