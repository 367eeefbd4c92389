// Writing to the overflow file during a transaction and at commit: a changed page to its
// copy in the log, a page-zero entry to its file's area, the log made complete and durable,
// and the logged pages copied into the database files.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ct/byteorder.h"
#include "dict_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "file_os_int.h"
#include "journal_int.h"
#include "overflow_int.h"
#include "trace_int.h"

// Moves changed data into the overflow log and, at commit, from there into the database files.
// During the transaction o_write gives each logged page a fixed place and enters it in an index
// block in the cache, and o_pzwrite stores page zero in the file's area. At commit o_flush writes
// the records, bitmaps and index blocks that make those copies findable, and o_update then follows
// the same index to copy the pages back. It must run after o_flush, and both rely on the o_recs
// and o_end kept by the bookkeeping side.
static o_filerec *rec_of(int file)
{
    if (db_global.o_recs == nullptr || file < 0 || file >= db_global.o_rec_count)
        return nullptr;
    return &db_global.o_recs[file];
}

// Log offset of a file's index block.
static int32_t block_pos(const o_filerec *r, int32_t block)
{
    return r->area + o_bitmap_bytes(r->pages) + O_BLOCK * block;
}

int o_write(dio_page *pg, dio_lookup *lu)
{
    int file = lu->file;
    int32_t page = lu->pageno;
    if (pg->ovfl_addr != 0) {
        // The page has its copy in the log: written over it.
        if (dio_out(pg, lu, 1) != 0)
            return db_status;
        o_use();
        return 0;
    }
    o_filerec *r = rec_of(file);
    if (r == nullptr)
        return dberr_code(DT_E_SYSTEM, 746, "file %d has no overflow record", file);
    // A file joins the transaction with its first logged write, which fixes the page count tested
    // next.
    if (r->bitmap == nullptr && o_fileinit(file) != 0)
        return db_status;
    // Pages past that count have no entry in the index, which was sized when the file joined.
    if (page > r->pages)
        return dio_out(pg, lu, 1);  // a new page goes to its own file at once
    int32_t block = (page - 1) / O_BLOCK_ENTRIES;
    int32_t pos = block_pos(r, block);
    dio_page *ipg;
    dio_lookup *ilu;
    if (dio_findpg(db_global.overflow_file, pos, DIO_IX_POOL, &ipg, &ilu) != 0)
        return db_status;
    if (ipg->buff == nullptr)
        return dberr_code(DT_E_NULL_POINTER, 363, "");
    // First use of this index block: whatever the buffer holds is not an index, so it is zeroed to
    // make all 256 entries read as "no copy". The bit is set so that later lookups trust the
    // block.
    if (!o_block_used(r, block)) {
        std::memset(ipg->buff, 0, O_BLOCK);
        ipg->ovfl_addr = pos;
        o_block_set(r, block);
    }
    char *entry = ipg->buff + 4 * ((page - 1) % O_BLOCK_ENTRIES);
    int32_t offset = dt_get32(entry);
    if (offset == 0) {
        // First write of the page in this transaction: a copy at the log's end.
        int32_t size = db_global.files[file].page_size;
        // Added in 64 bits, because the sum could pass the 32-bit range of log offsets before it
        // is compared.
        if (static_cast<int64_t>(db_global.o_end) + size > INT32_MAX)
            return dberr_code(DT_E_FILE_FULL, 747, "overflow file %s full",
                              db_global.files[db_global.overflow_file].name);
        offset = db_global.o_end;
        // The space is claimed once per page; later writes of the page find the offset in the
        // entry and reuse it.
        db_global.o_end += size;
        dt_put32(entry, static_cast<uint32_t>(offset));
        // Without this mark o_flush would pass over the index block and the new entry would not
        // reach the log.
        ipg->modified = 1;
    }
    ipg->recently_used = 1;
    // Remembered in the page, so that its next write takes the short path at the top; it has to be
    // set before the page is written.
    pg->ovfl_addr = offset;
    if (dio_out(pg, lu, 1) != 0)
        return db_status;
    o_use();
    db_status = 0;
    return 0;
}

int o_pzwrite(int file)
{
    o_filerec *r = rec_of(file);
    if (r == nullptr)
        return dberr_code(DT_E_SYSTEM, 746, "file %d has no overflow record", file);
    if (r->bitmap == nullptr && o_fileinit(file) != 0)
        return db_status;
    const dt_pgzero_entry *pz = &db_global.pgzero[file];
    char buf[DIO_PZ_BYTES];
    dio_pz_encode(pz, buf);
    int ovf = db_global.overflow_file;
    if (dio_open(ovf) != 0)
        return db_status;
    // Page zero is the last part of the area: for 300 pages it starts at area + 4 + 2 x 1024 =
    // area + 2052.
    off_t pos = static_cast<off_t>(r->area) + o_bitmap_bytes(r->pages) +
                static_cast<off_t>(O_BLOCK) * o_blocks(r->pages);
    ssize_t n = fos_pwrite(db_global.files[ovf].desc, buf, sizeof buf, pos);
    if (n != static_cast<ssize_t>(sizeof buf))
        return dberr_code(DT_E_FILE_FULL, 365, "page zero of %s: %s", db_global.files[file].name,
                          n < 0 ? std::strerror(errno) : "short write");
    // Set only after the full write, so the record that o_flush stores never claims a copy that
    // was not written.
    r->pz_flag = 1;
    db_status = 0;
    return 0;
}

// Writes all of len or fails: a short write is an error too, reported without errno because the
// call itself did not fail. msg is the detail number that tells the callers' writes apart.
static int write_at(int fd, const void *buf, size_t len, off_t pos, int msg)
{
    ssize_t n = fos_pwrite(fd, buf, len, pos);
    if (n != static_cast<ssize_t>(len))
        return dberr_code(DT_E_FILE_FULL, msg, "%s @ %lld: %s",
                          db_global.files[db_global.overflow_file].name,
                          static_cast<long long>(pos), n < 0 ? std::strerror(errno) : "short write");
    return 0;
}

int o_flush()
{
    if (dio_read_only())
        return dberr_code(DT_E_READ_ONLY, 366, "");
    int ovf = db_global.overflow_file;
    if (dio_open(ovf) != 0)
        return db_status;
    int fd = db_global.files[ovf].desc;
    char tid[4];
    dt_put32(tid, static_cast<uint32_t>(tjf_tid()));
    // Offset 2 is the transaction number, behind the 16-bit file count. It is written again here
    // because the header may date from an earlier transaction.
    if (write_at(fd, tid, sizeof tid, 2, 368) != 0)
        return db_status;
    int n = db_global.o_rec_count;
    char recs[O_FILEREC];
    // Every file gets a record, all zero if it did not join; otherwise records left by an earlier
    // transaction would still point at areas.
    for (int i = 0; i < n; i++) {
        const o_filerec *r = &db_global.o_recs[i];
        std::memset(recs, 0, sizeof recs);
        if (r->bitmap != nullptr) {
            dt_put32(recs, static_cast<uint32_t>(r->pages));
            dt_put32(recs + 4, static_cast<uint32_t>(r->area));
            dt_put32(recs + 8, static_cast<uint32_t>(r->pz_flag));
        }
        // With 2 files the records start at 6 + 2 x 1027 = 2060, so record 1 lies at 2084.
        off_t pos = db_global.o_hdr_size + static_cast<off_t>(O_FILEREC) * i;
        if (write_at(fd, recs, sizeof recs, pos, 370) != 0)
            return db_status;
    }
    for (int i = 0; i < n; i++) {
        const o_filerec *r = &db_global.o_recs[i];
        int32_t bytes = o_bitmap_bytes(r->pages);
        if (r->bitmap == nullptr || bytes == 0)
            continue;
        if (write_at(fd, r->bitmap, static_cast<size_t>(bytes), r->area, 373) != 0)
            return db_status;
    }
    for (int i = 0; i < ix_pgtab_sz; i++) {
        dio_lookup *lu = &Ix_lookup[i];
        dio_page *pg = &Ixpg_table[lu->pg_row];
        // The index pool can hold pages of other tasks and logs, so only changed pages of this
        // task's log are taken.
        if (lu->owner != Nembatask || lu->file != ovf || !pg->modified)
            continue;
        if (dio_out(pg, lu, 0) != 0)
            return db_status;
        // Cleared only once the page is written; after a failure it stays marked as changed.
        pg->modified = 0;
    }
    // Comes last, so that the records, bitmaps and index blocks are all written before the log is
    // committed.
    if (dio_open(ovf) != 0 || commit_file(ovf, db_global.files[ovf].desc) != 0)
        return db_status;
    db_status = 0;
    return 0;
}

// Copies one logged page that is not in the cache from the log into its file.
static int copy_page(int file, int32_t page, int32_t offset)
{
    int ovf = db_global.overflow_file;
    dt_file_row *row = &db_global.files[file];
    size_t len = static_cast<size_t>(row->page_size);
    if (dio_open(ovf) != 0)
        return db_status;
    if (fos_pread(db_global.files[ovf].desc, Dbpgbuff, len, offset) != static_cast<ssize_t>(len))
        return dberr_code(DT_E_READ, 377, "copy of page %d of %s", page, row->name);
    // The first four bytes of the page receive the current time, so the page in the file differs
    // there from its copy in the log.
    dt_put32(Dbpgbuff, static_cast<uint32_t>(std::time(nullptr)));
    if (dio_open(file) != 0)
        return db_status;
    off_t pos = dio_page_offset(file, page);
    if (fos_pwrite(row->desc, Dbpgbuff, len, pos) != static_cast<ssize_t>(len)) {
        // Saved at once, since the error report may itself change errno.
        int saved = errno;
        dberr_code(DT_E_FILE_FULL, 379, "O_update: write of %s @ %lld failed: %d\n", row->name,
                   static_cast<long long>(pos), saved);
        return DT_E_FILE_FULL;
    }
    row->flags |= DT_FILE_WRITTEN;
    // Traced while Dbpgbuff still holds this page; the next copy overwrites that buffer.
    if (trlog_flag)
        d_trlog(file, page, Dbpgbuff);
    if (db_global.options & DT_OPT_CLOSE_AFTER_IO)
        dio_close(file);
    return 0;
}

static int update_file(int file, const o_filerec *r)
{
    for (int32_t block = 0; block < o_blocks(r->pages); block++) {
        // A clear bit means that no page of this block was logged, so its place in the log must
        // not be read as an index.
        if (!o_block_used(r, block))
            continue;
        dio_page *ipg;
        dio_lookup *ilu;
        if (dio_findpg(db_global.overflow_file, block_pos(r, block), DIO_IX_POOL, &ipg, &ilu) != 0)
            return db_status;
        if (ipg->buff == nullptr)
            return dberr_code(DT_E_NULL_POINTER, 375, "");
        // The entries are copied out first, so the loop does not depend on the index page keeping
        // its buffer during the cache calls and file access below.
        int32_t entries[O_BLOCK_ENTRIES];
        for (int j = 0; j < O_BLOCK_ENTRIES; j++)
            entries[j] = dt_get32(ipg->buff + 4 * j);
        for (int j = 0; j < O_BLOCK_ENTRIES; j++) {
            if (entries[j] == 0)
                continue;
            // Reverses the split made in o_write: block 1, entry 43 is page 256 + 43 + 1 = 300.
            int32_t page = O_BLOCK_ENTRIES * block + j + 1;
            dio_page *pg;
            dio_lookup *lu;
            if (dio_findpg(file, page, DIO_LOOKUP_ONLY, &pg, &lu) == 0) {
                // The cached page is the logged one: the flush that follows writes it.
                if (!pg->modified)
                    dio_mark_changed(pg);
                continue;
            }
            if (copy_page(file, page, entries[j]) != 0)
                return db_status;
        }
    }
    // New pages went straight to their own file and are not in the index, so for the trace log
    // they are read back here; nothing is written to the file.
    if (trlog_flag) {
        int32_t next;
        if (dio_pznext(file, &next) == 0) {
            const dt_file_row *row = &db_global.files[file];
            int32_t last = row->type == 'k' ? next - 1
                                            : (next >= 2 ? (next - 2) / row->slots + 1 : 0);
            // With 10 slots a page and next = 32 the last page is 4; if the file joined with 2
            // pages, pages 3 and 4 are traced.
            for (int32_t page = r->pages + 1; page <= last; page++) {
                dio_page *pg;
                dio_lookup *lu;
                // Pages still in the cache are left out; only those found solely in the file are
                // read.
                if (dio_findpg(file, page, DIO_LOOKUP_ONLY, &pg, &lu) == 0)
                    continue;
                if (dio_open(file) != 0)
                    return db_status;
                size_t len = static_cast<size_t>(row->page_size);
                if (fos_pread(row->desc, Dbpgbuff, len, dio_page_offset(file, page)) !=
                    static_cast<ssize_t>(len))
                    return dberr_code(DT_E_FILE_FULL, 382, "page %d of %s", page, row->name);
                d_trlog(file, page, Dbpgbuff);
            }
        }
    }
    return 0;
}

int o_update()
{
    if (dio_read_only())
        return dberr_code(DT_E_READ_ONLY, 374, "");
    for (int file = 0; file < db_global.o_rec_count && file < db_global.file_count; file++) {
        const o_filerec *r = &db_global.o_recs[file];
        // No bitmap means that the file did not take part, so nothing is copied for it.
        if (r->bitmap == nullptr)
            continue;
        if (update_file(file, r) != 0)
            return db_status;
    }
    // The log is closed only after every file has been copied; an earlier failure returns with it
    // still open. The status of the close is the result.
    int status = o_close();
    db_status = status;
    return status;
}
