// Database files, page zero and the page cache: the engine's only way to the bytes of its
// data, key and overflow files (their system calls are the file I/O unit's, file_os_int.h).
//
// Contract:
// - Files are addressed by their index in the active task's combined file table; the row at
//   index file_count is the overflow file. A file opens on first use (dio_open) and stays
//   open until the task's open-file limit forces it shut, option 0x20 closes it after the
//   I/O, or the database is closed.
// - Page zero of a data or key file holds its delete chain head, next slot (or node) and
//   stamp counter; the task keeps them in its page-zero table, loaded on first use, and the
//   flush writes changed entries back. A file that cannot be opened or whose page zero cannot
//   be read is an error for every caller: it never reads as an empty file.
// - Every page goes through the process-wide cache. A page is owned by the task that read it;
//   a held page is never replaced; a flush writes the active task's changed pages and keeps
//   the hold counts of pages still held. A read of a slot at or above the file's next slot,
//   or of a page past the file's end that page zero does not cover, is an error; the cache
//   never creates pages on disk when it reads. A write past the next slot is refused.
// - All offsets into files are computed in 64 bits.
// - Nothing here is locked: callers serialise every engine call.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "ct/dio.h"
#include "task_int.h"

// Layout of page zero and of pages.
enum {
    DIO_PZ_BYTES = 12,          // the part of page zero the engine reads and writes
    DIO_PAGE_HEADER = 4,        // page write time at the start of every data and key page
    DIO_OVERFLOW_PAGE = 1024,   // page size of the overflow file
    DIO_HASH_MIN = 64,          // fewest buckets of a pool's hash table
    DIO_FILE_HASH = 32,         // buckets of the per-lock-reply file hash
    DIO_MAX_SLOT = 16777213,    // highest slot number a data or key file hands out
    DIO_LOCK_BIT = 0x4000,      // record-lock bit of a slot's type word
    DIO_KEY_NEXT_FREE = 6,      // offset of a free key node's chain word
    DIO_KEY_COUNT = 4,          // offset of a key node's entry count
};

// Page-zero version text written when a file is initialised.
extern const char dio_pz_version[];  // "db_NEMBA Version 3.20"

// Pools of dio_findpg.
enum {
    DIO_LOOKUP_ONLY = 0,  // only look in the database-page pool; 2 when absent
    DIO_DB_POOL = 1,      // data and key file pages
    DIO_IX_POOL = 2,      // overflow-file index blocks
};

// Lookup row: which page a cache row holds, and its chains.
struct dio_lookup {
    dt_task_state *owner;    // task whose file the page belongs to; null when free
    int16_t file;            // task file index, -1 when free
    int32_t pageno;          // page number, -1 when free; index pool: byte offset in the log
    int32_t pg_row;          // index of its page row
    dio_lookup *next_used;   // in_use_chain, newest first (database pool)
    dio_lookup *prev_used;
    dio_lookup *next_hash;   // next in its bucket
    dio_lookup *next_tmp;    // temporary list while dropping pages
};

struct fmap_area;

// Page row: the page's bytes and state. The bytes are the row's own buffer, or the page in
// place in the map of its file (in_map set), which the row lets go of when it leaves the page
// (dio_let_go).
struct dio_page {
    int32_t recently_used;   // reference bit: set on every use, cleared by the clock
    int32_t modified;        // changed since read or last written
    int16_t holdcnt;         // a held page is never replaced
    int16_t lu_row;          // index of its lookup row
    int32_t ovfl_addr;       // offset of its copy in the overflow file, 0 = none
    char *buff;              // the page's bytes: own, or in the map
    char *own;               // the row's own buffer, of buff_size bytes
    int32_t buff_size;
    int32_t map_len;         // bytes of the page in the map
    fmap_area *in_map;       // the map the page lies in, null when in own
    int32_t written_in_place;  // the page in the map was written since it was handed out
};

// A page about to be written by the caller, or just written: a page in place is then let go
// with its private copy dropped. Every write into a page's bytes comes with a call.
inline void dio_wrote(dio_page *pg)
{
    if (pg->in_map != nullptr)
        pg->written_in_place = 1;
}
// The row leaves the page it holds in place, if any (own buffer again).
void dio_let_go(dio_page *pg);

// The last database page found.
struct dio_last_hit {
    dt_task_state *task;
    int16_t file;            // -1 when none
    int32_t pageno;
    int32_t row;
};

// Counts the events after which a key position's path may no longer be the tree's path: a
// cached page changed or touched for a change, a key entry inserted or removed, pages or
// page-zero changes dropped, the cache released, another task switched in. A path made under
// one count is still valid while the count has not moved.
extern uint32_t dio_change_count;
inline void dio_note_change()
{
    dio_change_count++;
}

// Process-wide cache state.
extern int32_t db_pgtab_sz, ix_pgtab_sz;
extern dio_lookup *Db_lookup, *Ix_lookup;
extern dio_page *Dbpg_table, *Ixpg_table;
// The buckets of both pools in one table: the database pool's first, then the index pool's;
// each pool has a power of two of them, at least twice its rows, made with the cache.
extern dio_lookup **hash;
extern int32_t hash_db_buckets, hash_ix_buckets;
extern dio_lookup *in_use_chain;
extern int32_t dbpg_lru_slot, ixpg_lru_slot;
extern dio_last_hit last_dblu;
extern int32_t no_modheld;
extern int16_t working_file;
extern char *Dbpgbuff;
extern int16_t largest_page;
extern int64_t num_cache_accesses, num_redundant_cache_accesses, num_cache_misses;
extern dt_cache_callback cache_callback_p;
extern void *cache_callback_handle;
extern dio_lookup *dio_file_hash[DIO_FILE_HASH];
extern int32_t dio_file_hash_prepared;

// --- files (file_open.cpp) ---

// Opens path with flags and mode 0666; read-only option: for reading only. -1 on failure.
int open_b(const char *path, int flags);
// Makes sure the file of that index is open: 0, -901 (7) or -905 (8).
int dio_open(int file);
// Closes the file when open: 0 or the failure (-919, message 9).
int dio_close(int file);
// Closes one open file chosen by the clock over the open-file table: 1 closed, 0 none open.
int dio_closelru();
// Syncs the descriptor under option 0x10 (-919, 383); sync_file always syncs (-919, 384).
int commit_file(int file, int fd);
int sync_file(int fd);
// Preferred block size of an open file: 0 or -907 (386, 387).
int fsblock_size(int fd, int *out);
// The block-size rule alone: up to 512 gives 512, powers of two above stay, others -907 (387).
int fsblock_check(long size, int *out);
// Byte offset of a page of a file (64-bit).
off_t dio_page_offset(int file, int32_t page);

// --- page zero (page_zero.cpp) ---

// The 12 bytes of page zero that the engine keeps, from the file's entry.
void dio_pz_encode(const dt_pgzero_entry *pz, char *buf);
// Reads the first 12 bytes of page zero into the file's entry: 0, -901 (64), -914 (66), or
// the failure to open the file.
int dio_pzread(int file);
// Next slot, stamp counter (page zero read when not loaded); 0 or the failure.
int dio_pznext_load(int file, int32_t *next);
inline int dio_pznext(int file, int32_t *next)
{
    if (file >= 0 && file < db_global.file_count && file < db_global.pgzero_count &&
        db_global.pgzero[file].next != 0) {
        *next = db_global.pgzero[file].next;
        return 0;
    }
    return dio_pznext_load(file, next);
}
int dio_pzgetts(int file, int32_t *stamp);
// Takes a new stamp when the task stamps records or sets (else *stamp = 0).
int dio_pzsetts(int file, int32_t *stamp);
// A slot (data file) or node (key file) for a new record or node.
int dio_pzalloc(int file, int32_t *slot);
// Puts a slot or node on the file's delete chain.
int dio_pzdel(int file, int32_t slot);
// Drops page-zero changes (abort): changed entries are read from disk again.
void dio_pzclr();
// Removes one database's page-zero entries; -1 frees the table.
int dio_iclose(int db);
// Frees the page-zero table and, with fewer than two tasks made by dt_opentask, the cache.
void dio_free();

// --- page and lock-bit I/O (file_io.cpp) ---

// Writes one page buffer to its file or to the overflow file (dbpage: a database page).
int dio_out(dio_page *pg, dio_lookup *lu, int dbpage);
// Writes n cached database pages of one file with consecutive page numbers (lowest first, at
// most FOS_IOV_MAX) to the file in one call, each stamped as dio_out stamps it; their marks stay
// as they are.
int dio_out_run(dio_page *const *pgs, dio_lookup *const *lus, int n);
// Writes / reads a slot's record-lock bit (0x4000 or 0) on disk.
int dio_wrlb(db_address dba, int bit);
int dio_rrlb(db_address dba, char *buf);

// --- the cache (cache.cpp, cache_access.cpp, cache_flush.cpp, cache_drop.cpp) ---

// Makes the cache when it does not exist and grows the task's per-file tables.
int dio_init();
// True when the cache exists.
bool dio_cache_exists();
// Finds or loads a page of a file; see DIO_*_POOL.
int dio_findpg(int file, int32_t page, int pool, dio_page **pg, dio_lookup **lu);
// Slot access through db_address (file part from the current database's first file).
int dio_read(db_address dba, char **slot, int hold);
int dio_write(db_address dba, const void *data, int release);
int dio_release(db_address dba, int release);
// Key-node access on the working file.
int dio_get(int32_t node, char **buf, int hold);
int dio_unget(int32_t node);
int dio_touch(int32_t node);
void dio_setdef(int file);
// Marks a cached page changed (counted in no_modheld when it was neither changed nor held).
void dio_mark_changed(dio_page *pg);
// Writes the active task's changed pages and page-zero entries.
int dio_flush();
// Syncs (under option 0x10) every file that pages were written to and clears the marks;
// close_after: closes each such file afterwards.
int dio_sync_written(int close_after);
// Dropping pages of the active task.
int dio_clear();
int dio_clrfile(int file);
int dio_ixclear();
int clear_cache(dio_lookup *list, int file);
// Change stamps of the files (shared modes).
void dio_clrfile_cond_prep();
int dio_clrfile_cond(int file, uint32_t stamp, uint32_t value);
void dio_upgrade_fdtm(int file, uint32_t value);
// Cuts the change stamps of count files from first (count -1: all of them).
void dio_cut_stamps(int first, int count);
// Last-hit record.
void dio_lock(dio_lookup *lu);
void dio_unlock();

// Task-level helpers shared by the units above.
inline bool dio_in_transaction() { return db_global.trans_id[0] != '\0'; }
inline bool dio_read_only() { return (db_global.options & DT_OPT_READ_ONLY) != 0; }
