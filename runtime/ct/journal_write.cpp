// The journal's writer: whether a transaction is journalled, the journal transaction's start,
// the append buffer and its flushes, the change entries of the file, cache, record and key
// layers, and the commit and abort entries.
#include "journal_int.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "ct/byteorder.h"
#include "dio_int.h"
#include "error_int.h"
#include "file_os_int.h"
#include "invariant_int.h"
#include "memory_int.h"
#include "record_int.h"
#include "task_int.h"

// Collects a transaction's journal entries in one append buffer in db_global and moves them to the
// journal file when the buffer fills or the transaction ends. tjf_begin resets the state,
// tjf_start takes an id and buffers the start entry, and the change calls all narrow down to
// tjf_journal, which starts the journal transaction itself if need be. tjf_commit adds the file
// pairs and the commit entry, flushes and syncs. A nonzero tjf_tid means a journal transaction is
// open; without one, commit and abort do nothing. The pair table must match TJF_MAX_FILES, the
// limit the replay enforces.
static_assert(sizeof db_global.tjf_pairs / sizeof db_global.tjf_pairs[0] == TJF_MAX_FILES,
              "a commit's file pairs");

namespace {

// When this is false the change calls return 0 without writing anything.
bool journalled()
{
    return db_global.tjf_active && dio_in_transaction();
}

// Serves the invariants of tjf_start and tjf_commit: tjf_journal flags each file it logs a change
// for, and no flag may be left at either point.
bool any_file_flagged()
{
    for (int file = 0; file < db_global.file_count; file++)
        if (db_global.files[file].flags & DT_FILE_JOURNAL)
            return true;
    return false;
}

// Appends an entry without a body (commit, abort) of the id.
int append_end(uint32_t id, unsigned type)
{
    unsigned char *e = tjf_get_buff(TJF_END_LEN);
    if (e == nullptr)
        return db_status;
    tjf_seal_entry(e, id, TJF_END_LEN, type);
    return 0;
}

}  // namespace

// Every early return leaves journalling off, since tjf_active is set only after the mode and
// options have passed. No id is taken here; that waits for tjf_start.
int tjf_begin()
{
    for (int file = 0; file < db_global.file_count; file++)
        db_global.files[file].flags &= ~DT_FILE_JOURNAL;
    db_global.tjf_tid = 0;
    db_global.tjf_pair_count = 0;
    db_global.tjf_active = 0;
    if (!(db_global.options & DT_OPT_JOURNAL))
        return db_status = 0;
    // Outside the shared mode no lock request starts a journal transaction, and without the
    // overflow file the commit writes the files before anything is committed in the journal.
    if (db_global.open_mode != DT_MODE_SHARED)
        return dberr_code(DT_E_JOURNAL, 971, "The transaction journal works only in shared mode");
    if (!(db_global.options & DT_OPT_OVERFLOW))
        return dberr_code(DT_E_JOURNAL, 972,
                          "The transaction journal needs the overflow file option (0x2)");
    db_global.tjf_active = 1;
    return db_status = 0;
}

uint32_t tjf_tid()
{
    return db_global.tjf_tid;
}

// Does nothing when an id is already set, so repeated calls are harmless. The id is read and
// raised within one tjf_access/tjf_release pair, while the start entry only goes to the buffer.
int tjf_start()
{
    if (!journalled() || db_global.tjf_tid != 0)
        return db_status = 0;
    CT_INVARIANT(!any_file_flagged());
    if (tjf_open() != 0)
        return db_status;
    tjf_header h;
    if (tjf_access(&h) != 0)
        return db_status;
    // Ids run from 1 to TJF_LAST_ID and then wrap: 41 gives 42, TJF_LAST_ID gives 1. 0 is skipped
    // because it means no transaction.
    uint32_t id = h.last_id == TJF_LAST_ID ? 1 : h.last_id + 1;
    h.last_id = id;
    if (tjf_release(&h) != 0)
        return db_status;
    // Drops entries an earlier transaction left pending, for example after a failed commit flush,
    // so that they don't land ahead of this start entry.
    db_global.tjf_buf_end = 0;
    unsigned char *e = tjf_get_buff(TJF_START_LEN);
    if (e == nullptr)
        return db_status;
    dt_host_put32(e + TJF_ENTRY_HDR, static_cast<uint32_t>(std::time(nullptr)));
    tjf_seal_entry(e, id, TJF_START_LEN, TJF_START);
    // Set only once the start entry is in the buffer: a failure above leaves the transaction
    // unstarted, though an id already written to the header stays used up.
    db_global.tjf_tid = id;
    db_global.tjf_pair_count = 0;
    return db_status = 0;
}

// Hands out the next n bytes and counts them as pending at once, so the caller must fill and seal
// them before the next call here or to tjf_flush. The pointer lasts no longer than that, because a
// flush lets the buffer be reused and a larger entry replaces it.
unsigned char *tjf_get_buff(unsigned n)
{
    CT_INVARIANT(db_global.tjf_buf != nullptr);
    if (static_cast<unsigned>(db_global.tjf_buf_end) + n >
            static_cast<unsigned>(db_global.tjf_buf_size) &&
        tjf_flush(0) != 0)
        return nullptr;
    // A page larger than those the buffer was made for (a database opened later).
    if (n > static_cast<unsigned>(db_global.tjf_buf_size)) {
        // The buffer is empty at this point: n exceeds its size, so the test above has already
        // flushed, and freeing it loses no entry.
        char *bigger = static_cast<char *>(d_alloc(n));
        if (bigger == nullptr) {
            dberr_code(DT_E_NO_MEMORY, 213, "");
            return nullptr;
        }
        d_free(&db_global.tjf_buf);
        db_global.tjf_buf = bigger;
        db_global.tjf_buf_size = static_cast<int32_t>(n);
    }
    unsigned char *room = reinterpret_cast<unsigned char *>(db_global.tjf_buf) +
                          db_global.tjf_buf_end;
    db_global.tjf_buf_end += static_cast<int32_t>(n);
    return room;
}

// Appends the pending bytes at the header's length, then publishes them by writing the new length.
// Called with 0 in mid-transaction it puts uncommitted changes in the file, which the replay
// leaves alone unless their commit entry follows.
int tjf_flush(uint32_t commit_tid)
{
    size_t pending = static_cast<size_t>(db_global.tjf_buf_end);
    if (pending == 0 && commit_tid == 0)
        return db_status = 0;
    tjf_check_pending();
    tjf_header h;
    if (tjf_access(&h) != 0)
        return db_status;
    int fd = db_global.tjf_fd;
    // Summed in 64 bits so that a total past the limit is caught before the cast to the header's
    // 32-bit length.
    uint64_t end = static_cast<uint64_t>(h.length) + pending;
    int status = 0;
    if (end > TJF_LAST_ID)
        status = dberr_code(DT_E_JOURNAL, 973, "journal length beyond 32 bits");
    else if (tjf_grow_file(fd, static_cast<off_t>(end), true) != 0)
        status = db_status;
    else if (fos_seek(fd, h.length) != static_cast<off_t>(h.length))
        status = dberr_code(DT_E_SEEK, 230, "%s", std::strerror(errno));
    else
        status = tjf_write(fd, db_global.tjf_buf, pending);
    // The length in the header stays as it was, so bytes already written lie past it and the next
    // flush starts over them.
    if (status != 0) {
        tjf_release(nullptr);
        return db_status = status;
    }
    h.length = static_cast<uint32_t>(end);
    if (commit_tid != 0) {
        h.commit_end = h.length;
        h.commit_id = commit_tid;
    }
    // Until the header says so the entries are not in the journal: they stay pending.
    if (tjf_release(&h) != 0)
        return db_status;
    db_global.tjf_buf_end = 0;
    return db_status = 0;
}

int tjf_journal(int file, uint32_t offset, const void *bytes, unsigned n, int tag)
{
    if (!journalled())
        return db_status = 0;
    // Locks held from before the transaction: no lock request started it.
    if (db_global.tjf_tid == 0 && tjf_start() != 0)
        return db_status;
    if (db_global.tjf_tid == 0)
        return dberr_code(DT_E_JOURNAL, 974, "no journal transaction for a change");
    // The replay reads each entry into a buffer of TJF_ENTRY_MAX bytes and takes its length from a
    // 16-bit field.
    if (n > TJF_ENTRY_MAX - 2 - TJF_CHANGE_HDR)
        return dberr_code(DT_E_JOURNAL, 975, "change of %u bytes too long for the journal", n);
    CT_INVARIANT(file >= 0 && file < db_global.file_count);
    db_global.files[file].flags |= DT_FILE_JOURNAL;
    // Room is taken for the padded length, but the entry is sealed with the exact one, from which
    // the replay works out how many bytes to write.
    unsigned length = TJF_CHANGE_HDR + n;
    unsigned char *e = tjf_get_buff(tjf_padded(length));
    if (e == nullptr)
        return db_status;
    dt_host_put32(e + 12, offset);
    dt_host_put16(e + 16, static_cast<uint16_t>(file));
    dt_host_put16(e + 18, static_cast<uint16_t>(tag));
    std::memcpy(e + TJF_CHANGE_HDR, bytes, n);
    tjf_seal_entry(e, db_global.tjf_tid, length, TJF_ENTRY_CHANGE);
    return db_status = 0;
}

// An offset in a database file as the journal holds it (32 bits).
static int journal_at(int file, uint64_t offset, const void *bytes, unsigned n, int tag)
{
    // Tested before the cast below, which would otherwise cut the offset down to another place in
    // the file.
    if (offset > TJF_LAST_ID)
        return dberr_code(DT_E_JOURNAL, 976, "offset %llu of %s beyond the journal's offsets",
                          static_cast<unsigned long long>(offset), db_global.files[file].name);
    return tjf_journal(file, static_cast<uint32_t>(offset), bytes, n, tag);
}

int tjf_journal_pg(int file, const void *page, const void *bytes, unsigned n, int page_no,
                   int tag)
{
    if (!journalled())
        return db_status = 0;
    if (file < 0 || file >= db_global.file_count)
        return dberr_code(DT_E_SYSTEM, 232, "file %d", file);
    // bytes must point into page. With pages of 1024 bytes, a change 40 bytes into page 3 gives 3
    // * 1024 + 40 = 3112.
    uint64_t offset = static_cast<uint64_t>(page_no) *
                          static_cast<uint64_t>(db_global.files[file].page_size) +
                      static_cast<uint64_t>(static_cast<const char *>(bytes) -
                                            static_cast<const char *>(page));
    return journal_at(file, offset, bytes, n, tag);
}

int tjf_journal_rec(db_address dba, const void *slot, const void *bytes, int n, int tag)
{
    if (!journalled())
        return db_status = 0;
    const dt_db_row *db = db_global.curr_db_row;
    int part = static_cast<int>(dba >> 24);
    // The top 8 bits of an address pick the file within the database, the low 24 a slot counted
    // from 1; slot 0 gives -1 and is refused below.
    int32_t s = static_cast<int32_t>(dba & 0xFFFFFF) - 1;
    int file = db->first_file + part;
    if (part >= db->file_count || s < 0 || db_global.files[file].slots < 1)
        return dberr_code(DT_E_SYSTEM, 231, "address %08x", dba);
    const dt_file_row *row = &db_global.files[file];
    uint64_t r = static_cast<uint64_t>(row->slots), at = static_cast<uint64_t>(s);
    // Page 0 holds no slots, hence the + 1. With 5 slots a page, slot 12 has s = 11: page 11 / 5 +
    // 1 = 3, position 11 % 5 = 1, so one slot_len past that page's header.
    uint64_t offset = static_cast<uint64_t>(row->page_size) * (at / r + 1) +
                      (at % r) * static_cast<uint64_t>(row->slot_len) + DIO_PAGE_HEADER +
                      static_cast<uint64_t>(static_cast<const char *>(bytes) -
                                            static_cast<const char *>(slot));
    return journal_at(file, offset, bytes, static_cast<unsigned>(n), tag);
}

int tjf_journal_rec_ndba(const void *slot, const void *bytes, int n, int tag)
{
    return tjf_journal_rec(r_own_address(static_cast<const char *>(slot)), slot, bytes, n, tag);
}

int tjf_commit()
{
    if (!db_global.tjf_active || db_global.tjf_tid == 0)
        return db_status = 0;  // nothing of the transaction reached the journal
    CT_INVARIANT(!any_file_flagged());
    uint32_t id = db_global.tjf_tid;
    // Cleared before anything can fail, so after a failed commit tjf_abort finds no open
    // transaction and adds no abort entry.
    db_global.tjf_tid = 0;
    int k = db_global.tjf_pair_count;
    db_global.tjf_pair_count = 0;
    if (k > 0) {
        // The FILES entry must precede the commit entry: the replay applies the changes as soon as
        // it meets the commit, and needs the pairs to turn file numbers into catalogue slots.
        unsigned length = TJF_FILES_HDR + 4u * static_cast<unsigned>(k);
        unsigned char *e = tjf_get_buff(tjf_padded(length));
        if (e == nullptr)
            return db_status;
        dt_host_put16(e + 12, static_cast<uint16_t>(k));
        for (int i = 0; i < k; i++) {
            // Each pair takes 4 bytes after the count: with k = 2 the file numbers sit at 14 and
            // 18, their slots at 16 and 20.
            dt_host_put16(e + 14 + 4 * i, static_cast<uint16_t>(db_global.tjf_pairs[i][0]));
            dt_host_put16(e + 16 + 4 * i, static_cast<uint16_t>(db_global.tjf_pairs[i][1]));
        }
        tjf_seal_entry(e, id, length, TJF_ENTRY_FILES);
    }
    if (append_end(id, TJF_ENTRY_COMMIT) != 0 || tjf_flush(id) != 0)
        return db_status;
    // Success is reported only once the commit entry has been synced.
    return sync_file(db_global.tjf_fd);
}

// Returns 0 even when the abort entry can't be buffered or flushed.
int tjf_abort()
{
    if (!db_global.tjf_active || db_global.tjf_tid == 0)
        return db_status = 0;
    uint32_t id = db_global.tjf_tid;
    db_global.tjf_tid = 0;
    db_global.tjf_pair_count = 0;
    // Not synced: an abort that does not reach the file reads as a transaction never ended.
    if (append_end(id, TJF_ENTRY_ABORT) == 0)
        tjf_flush(0);
    // Discards what a failed append or flush left behind.
    db_global.tjf_buf_end = 0;
    return db_status = 0;
}
