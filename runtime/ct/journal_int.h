// Transaction journal (nemba.tjf) and journal catalogue (nemba.tcf): the redo log of the
// shared mode. Every change a journalled transaction makes to a database file is appended to
// the journal as its new bytes at their file offset; the commit writes a commit entry and
// syncs the journal; the first opener after a crash replays every committed transaction in
// commit order (roll-forward); a checkpoint syncs the catalogued files and empties both files.
//
// Journal file (host byte order): a 28-byte header {magic 0xC0C01EAF, version 2, length (end
// of the last entry written), commit end, last transaction id handed out, base id (the last
// id at the last truncation), commit id}, then entries. A version-1 journal has a 9-byte
// header and entries up to the file's end. An entry is a 12-byte header {u32 id (never 0),
// u16 length of header and body, u16 type, u16 body checksum (0x1EAF + every body byte),
// u16 header checksum (length + type + id + body checksum + 0x1EAF)}, then its body, padded
// with one zero byte to an even size:
//   1 start   {u32 time}                                    length 16
//   2 change  {u32 offset, u16 file number, u16 tag, bytes}  length 20 + n
//   3 files   {u16 k, k x {u16 file number, u16 slot}}      length 14 + 4k, k <= 20
//   4 commit, 5 abort: no body                              length 12
// Catalogue file: a 12-byte header {magic 0xC0C01EAC, version 2, length} (version 1: 13
// bytes, entries to the file's end), then entries {u16 n, u16 checksum (0xBEEF + each name
// byte), n bytes of name with its NUL, a zero pad byte when 4 + n is odd}. An entry's slot is
// its position; its name is a database file's path without the working directory. Both files
// grow in whole blocks of the file system's block size, zero past their length.
//
// Contract:
// - The journal runs only in the shared mode with the overflow-file option: a transaction
//   begun with the journal option in any other setting is refused. Whether a transaction is
//   journalled is fixed at its begin.
// - A journal transaction starts at the first granted lock request of the transaction (or at
//   its first change, when the locks it needs were held before it began); its entries are
//   gathered in the task's append buffer and written one flush at a time under the lockf lock
//   on the journal header's 28 bytes, which serialises every header update, flush and
//   catalogue change between processes. A failed flush leaves the file's length at the last
//   complete flush and the entries in the buffer.
// - A commit names at most 20 files; more are refused before the commit point.
// - Catalogue names are trusted only as files of the task's file table in the working
//   directory: relative, without "..", opened without following a link. Roll-forward writes
//   nothing else; a committed transaction that needs another file fails it, and the journal
//   is kept for an opener that has that file.
// - Every operation works on the active task, sets db_status and returns 0 or the negative
//   code of its failure, reported once; tjf_recover_commit answers 0 or 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "ct/dt.h"

constexpr uint32_t TJF_MAGIC = 0xC0C01EAFu;
constexpr uint32_t TCF_MAGIC = 0xC0C01EACu;
constexpr uint32_t TJF_LAST_ID = 0xFFFFFFFFu;

enum {
    TJF_VERSION = 2,
    TJF_OLD_VERSION = 1,
    TJF_HDR_BYTES = 28,          // also the bytes the journal lock covers
    TJF_OLD_HDR_BYTES = 9,
    TCF_HDR_BYTES = 12,
    TCF_OLD_HDR_BYTES = 13,
    TJF_ENTRY_HDR = 12,
    TJF_SUM_SEED = 0x1EAF,
    TCF_SUM_SEED = 0xBEEF,
    TCF_NAME_MAX = 1024,         // bytes of a catalogue name, its NUL included
    TJF_MAX_FILES = 20,          // files of one commit
    TJF_START_LEN = 16,
    TJF_CHANGE_HDR = 20,
    TJF_FILES_HDR = 14,
    TJF_END_LEN = 12,            // commit and abort
    TJF_ENTRY_MAX = 65536,       // largest entry, padded (its length is 16 bits)
    TJF_LOCK_TRIES = 61,
};

// Entry types.
enum { TJF_START = 1, TJF_ENTRY_CHANGE = 2, TJF_ENTRY_FILES = 3, TJF_ENTRY_COMMIT = 4,
       TJF_ENTRY_ABORT = 5 };

// States of an entry read.
enum { TJF_READ_ENTRY = 0, TJF_READ_END = 1, TJF_READ_JUNK = 2 };

// The journal header as numbers.
struct tjf_header {
    uint32_t magic, version, length, commit_end, last_id, base_id, commit_id;
};

// --- the journal's part in open, transactions and the lock manager ---

// At a full open: the checkpoint limit back to 256 MiB.
int tjf_init();
// The checkpoint limit: negative -925 (206); 0 gives 256 MiB; it is kept within 1 MiB..1 GiB.
int tjf_set_checkpoint_limit(long limit);
// At database close: both files closed, the append buffer freed.
int tjf_close();
// Transaction begin: no file journalled yet and no journal transaction; whether the
// transaction is journalled (refused, -925, when the journal option is on outside the shared
// mode or without the overflow-file option).
int tjf_begin();
// Opens the journal transaction (after a granted lock request; 0 when there is nothing to
// start).
int tjf_start();
// The journal's number of the running transaction (0 when none is open).
uint32_t tjf_tid();
// Before the commit point: records the catalogue slots of the files the transaction changed.
int tjf_save_files();
// The journal's commit point: the commit entry written and the journal synced.
int tjf_commit();
// The abort entry (status 0).
int tjf_abort();
// A checkpoint, when the lock manager asks for one.
int tjf_chkpoint();
// Roll-forward recovery at open (apply 1: the committed changes are written).
int tjf_roll_forward(int apply);
// Whether the journal transaction committed, for the replay of a recovery log: 0 when it did
// (or when tid is 0), 2 when it did not, or a failure.
int tjf_recover_commit(uint32_t tid);

// --- change entries, from the file, cache, record and key layers ---
// Nothing is journalled unless the running transaction is journalled.

// Change of n bytes at a file offset of a file of the task.
int tjf_journal(int file, uint32_t offset, const void *bytes, unsigned n, int tag);
// Change inside a cached page: offset page_no x page size + (bytes - page); -901 (232) for a
// file the task does not have.
int tjf_journal_pg(int file, const void *page, const void *bytes, unsigned n, int page_no,
                   int tag);
// Change inside a record slot of the current database's record at dba; -901 (231) for a
// file part the database does not have.
int tjf_journal_rec(db_address dba, const void *slot, const void *bytes, int n, int tag);
// The same with the address the slot holds itself.
int tjf_journal_rec_ndba(const void *slot, const void *bytes, int n, int tag);

// --- inside the journal unit ---

// Checksums: of an entry's body, of its header, of a catalogue name (before its NUL).
uint16_t tjf_body_sum(const unsigned char *body, size_t n);
uint16_t tjf_hdr_sum(uint32_t id, unsigned length, unsigned type, uint16_t body_sum);
uint16_t tcf_name_sum(const char *name);
// Fills the 12-byte header of an entry whose body already follows it, and its pad byte.
void tjf_seal_entry(unsigned char *entry, uint32_t id, unsigned length, unsigned type);
// Bytes an entry of that length occupies (rounded up to even).
inline unsigned tjf_padded(unsigned length) { return (length + 1u) & ~1u; }
// The header in its 28 bytes, and back.
void tjf_hdr_encode(const tjf_header *h, unsigned char *out);
void tjf_hdr_decode(const unsigned char *in, tjf_header *h);
// The header of an empty journal after truncation at last_id.
tjf_header tjf_empty_header(uint32_t last_id);

// Opens (creating when missing) both files, learns the block size and makes the append
// buffer; any failure closes both, removes a file made by the call, -925 (214).
int tjf_open();
// Writes n bytes at the file position: -900 (207) short or out of space, -919 (208).
int tjf_write(int fd, const void *bytes, size_t n);
// Grows the file in whole blocks to at least end bytes (check: its size must be a multiple
// of the block size, -925 (210)); sets the checkpoint-needed flag past the limit.
int tjf_grow_file(int fd, off_t end, bool check);
// Grows the file to n bytes, writes the header at 0 and syncs the file.
int tjf_init_hdr(int fd, const void *header, size_t n);
// Locks the journal header (and, with h, reads and checks it); the lock stays until
// tjf_release, which writes h back first when given.
int tjf_access(tjf_header *h);
int tjf_release(const tjf_header *h);
// Writes the pending entries after the journal's length (commit_tid not 0: as that
// transaction's commit); the buffer is emptied once the header is written.
int tjf_flush(uint32_t commit_tid);
// Room for n bytes at the end of the append buffer (flushing first when they do not fit, and
// growing the buffer for an entry larger than it); null with the status set on a failure.
unsigned char *tjf_get_buff(unsigned n);

// Reads the entry at *pos (the file's position) into buf (cap bytes): state TJF_READ_*;
// tolerant reading takes a damaged or cut entry as the journal's end (junk), strict reading
// reports it.
int tjf_read_entry(int fd, unsigned char *buf, size_t cap, bool tolerant, off_t *pos, off_t end,
                   int *state);
// The catalogue's header: its entries lie in [*pos, *end); *old set for a version-1 file.
int tcf_read_hdr(int fd, off_t *pos, off_t *end, bool *old);
// The catalogue entry at *pos into name (TCF_NAME_MAX + 1 bytes).
int tcf_read_entry(int fd, char *name, bool tolerant, off_t *pos, off_t end, int *state);
// Whether a catalogue name may be touched: relative and without a ".." part.
bool tcf_name_plain(const char *name);
// The task file a catalogue name stands for (trusted), or -1.
int tcf_task_file(const char *name);

// Empties both files (their new headers at last_id); keep: the old files renamed aside.
int tjf_truncate(uint32_t last_id, bool keep);
// Renames a file aside to "<path>.<time in hex>" or a numbered variant (nothing when all
// ten names exist).
int tjf_rename_journal(const char *path);
// The journal's and the catalogue's paths (DT_PATH_MAX + 1 bytes).
int tjf_path(char *out);
int tcf_path(char *out);

// Invariant checks of the append buffer (CT_CHECKS builds): its pending bytes are whole
// entries with good checksums.
void tjf_check_pending();
