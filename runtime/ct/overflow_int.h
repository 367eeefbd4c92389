// Overflow file: the per-user recovery log of a task. During a transaction the changed pages
// that must leave the cache go to the log instead of their own files; at commit the whole
// change set is made durable in the log, then copied into the database files.
//
// Log layout (little-endian): int16 n (files described); int32 journal transaction number;
// n entries of 1027 bytes {int16 page size, 1025-byte path without the working directory};
// n file records of 24 bytes {int32 page count, int32 area offset (0 = not changed), int32
// page-zero flag, 12 unused bytes}; then the areas and page copies of the transaction. A
// file's area: its block bitmap (4 x ((b + 31) / 32) bytes, b = (pages + 255) / 256, the
// most significant bit of a word for its first block), b index blocks of 1024 bytes (entry j
// of block k: log offset of the copy of page 256 k + j + 1, 0 = none; a block whose bit is
// clear is not written) and 12 bytes of page zero.
//
// Contract: every call works on the active task. Outside a transaction the log is never
// used: o_in_use() is false and o_search finds no copy. Pages above a file's page count at
// the time it joined the transaction are new pages and go straight to their own file.
#pragma once

#include <cstddef>
#include <cstdint>

struct dio_page;
struct dio_lookup;

// Layout of the log.
enum {
    O_HEAD = 6,               // n and the journal transaction number
    O_ENTRY = 1027,           // per file: page size and path
    O_ENTRY_NAME = 1025,
    O_FILEREC = 24,           // per file: page count, area offset, page-zero flag, unused
    O_FILEREC_USED = 12,
    O_BLOCK = 1024,           // an index block
    O_BLOCK_ENTRIES = 256,
    O_NAME_CAP = 1025,        // the log's name
};

// Overflow record of one file of the task.
struct o_filerec {
    int32_t pages;            // page count when the file joined the transaction
    int32_t area;             // area offset in the log, 0 = the file has none
    int32_t pz_flag;          // the area holds a page-zero copy
    uint32_t *bitmap;         // block bitmap, words in the log's byte order; null when the
                              // file has not taken part
};

// 1 from the commit point of a commit until its end; flushes then write to the files.
extern int32_t trcommit;

// Index blocks and bitmap bytes of a file of that many pages; whether a block is in use,
// and marking it used.
int32_t o_blocks(int32_t pages);
int32_t o_bitmap_bytes(int32_t pages);
bool o_block_used(const o_filerec *r, int32_t block);
void o_block_set(o_filerec *r, int32_t block);

// The log's name without the working directory, from the task's user id and DBLOG: 0 or
// -35 (350). out holds O_NAME_CAP bytes.
int o_logname(char *out);
// Whether name is the log of some user of the task's DBLOG setting: the log this task's
// own user id gives, or, with the lock manager (whose users each have a log of their own),
// the same name for another valid user id.
bool o_is_user_log(const char *name);
// At open: names the log (the overflow-directory field and the overflow row), clears the
// header-written flag and grows the overflow records to the file count.
int o_setup();
// At transaction begin and end: writes the header when not written since the open, then
// empties the bookkeeping of the transaction.
int o_init();
// Records that a file takes part in the running transaction (reserves its area).
int o_fileinit(int file);
// Offset of the page's copy in the log, 0 when it has none.
int o_search(int file, int32_t page, int32_t *offset);
// Writes a changed database page during a transaction (to its copy in the log, or to its
// own file when it is a new page).
int o_write(dio_page *pg, dio_lookup *lu);
// Writes a file's page-zero entry to its area of the log.
int o_pzwrite(int file);
// Makes the log complete (file records, bitmaps, index blocks) and, under 0x10, durable.
int o_flush();
// Copies the logged pages into the database files (at commit, after the commit point).
int o_update();
// Pages the file had when it first took part in the transaction.
int32_t o_pages(int file);
// Whether changed pages go to the log in this transaction, and putting it in use.
bool o_in_use();
void o_use();
// Closes the log file.
int o_close();
// At close: closes the log, drops the task's index pages, frees the overflow records of
// one database's files (-1: every file).
int o_free(int db);
