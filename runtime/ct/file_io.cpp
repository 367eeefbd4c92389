// Writing a cached page to its own file or to the overflow file, a run of neighbouring pages to
// their file in one call, and reading and writing a slot's record-lock bit straight on disk.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <sys/uio.h>

#include "ct/byteorder.h"
#include "dio_int.h"
#include "error_int.h"
#include "file_os_int.h"
#include "lock_client_int.h"

// Writes cached pages and record-lock bits to the descriptor that dio_open leaves in the file's
// row of db_global.files. The page writers choose file and offset, stamp pages bound for their own
// file, write, and then tell the cache callback. The lock-bit pair turns a slot address into file,
// page and byte position and moves just two bytes there. Once a file is open, success and failure
// both pass through close_after_io, so the option holds on every path.
static void close_after_io(int file)
{
    if (db_global.options & DT_OPT_CLOSE_AFTER_IO)
        dio_close(file);
}

// Reports a page write at offset of the file that moved moved bytes short of the whole (-1: an
// error, errno kept): DT_E_WRITE for an error, DT_E_FILE_FULL for a file that takes no more.
static int write_failed(int file, off_t offset, ssize_t moved)
{
    // Saved first because closing the file can change errno, and the caller is promised the error
    // of the write.
    int saved = errno;
    // For a page of 4096 bytes, moved 1024 gives DT_E_FILE_FULL and -1 gives DT_E_WRITE.
    int code = moved < 0 ? DT_E_WRITE : DT_E_FILE_FULL;
    dberr_code(code, 50, "%s @ %lld: %s", db_global.files[file].name,
               static_cast<long long>(offset), moved < 0 ? std::strerror(saved) : "short write");
    close_after_io(file);
    errno = saved;
    return code;
}

// With dbpage set, lu names a page of a database file; with dbpage 0, lu->pageno is already a byte
// offset in the overflow file and the length is DIO_OVERFLOW_PAGE.
int dio_out(dio_page *pg, dio_lookup *lu, int dbpage)
{
    if (dio_read_only())
        return dberr_code(DT_E_READ_ONLY, 47, "");
    if (pg == nullptr || pg->buff == nullptr)
        return dberr_code(DT_E_NULL_POINTER, 48, "");
    int file = lu->file;
    int overflow = db_global.overflow_file;
    size_t len = dbpage ? static_cast<size_t>(db_global.files[file].page_size)
                        : static_cast<size_t>(DIO_OVERFLOW_PAGE);
    int target;
    off_t offset;
    // With pages of 1024 bytes, page 3 with ovfl_addr 0 goes to byte 3072 of its own file; with
    // ovfl_addr 8192 the same page goes to byte 8192 of the overflow file, without a new time
    // stamp.
    if (pg->ovfl_addr != 0 || !dbpage) {
        target = overflow;
        offset = static_cast<off_t>(dbpage ? pg->ovfl_addr : lu->pageno);
    } else {
        target = file;
        offset = dio_page_offset(file, lu->pageno);
        dio_wrote(pg);
        dt_put32(pg->buff, static_cast<uint32_t>(std::time(nullptr)));
    }
    if (dio_open(target) != 0)
        return db_status;
    ssize_t n = fos_pwrite(db_global.files[target].desc, pg->buff, len, offset);
    if (n != static_cast<ssize_t>(len))
        return write_failed(target, offset, n);
    close_after_io(target);
    // The callback gets the page's own file and number even when the bytes went to the overflow
    // file.
    if (dbpage && cache_callback_p != nullptr)
        cache_callback_p(cache_callback_handle, DT_CACHE_WRITTEN, file, lu->pageno, 1);
    db_status = 0;
    return 0;
}

// The pages must belong to one file and have consecutive numbers in array order, because only
// lus[0] supplies file and offset. ovfl_addr is not consulted: the run goes to the pages' own
// file.
int dio_out_run(dio_page *const *pgs, dio_lookup *const *lus, int n)
{
    if (n <= 0 || n > FOS_IOV_MAX)
        return dberr_code(DT_E_SYSTEM, 48, "run of %d pages", n);
    if (dio_read_only())
        return dberr_code(DT_E_READ_ONLY, 47, "");
    int file = lus[0]->file;
    size_t len = static_cast<size_t>(db_global.files[file].page_size);
    struct iovec iov[FOS_IOV_MAX];
    uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    for (int i = 0; i < n; i++) {
        // A null buffer ends the call before anything is written, though the pages ahead of it
        // already carry the new stamp.
        if (pgs[i]->buff == nullptr)
            return dberr_code(DT_E_NULL_POINTER, 48, "");
        dio_wrote(pgs[i]);
        dt_put32(pgs[i]->buff, now);
        iov[i].iov_base = pgs[i]->buff;
        iov[i].iov_len = len;
    }
    if (dio_open(file) != 0)
        return db_status;
    off_t offset = dio_page_offset(file, lus[0]->pageno);
    ssize_t done = fos_pwritev(db_global.files[file].desc, iov, n, offset);
    // Four pages of 1024 bytes must move 4096; with less, no page of the run is announced as
    // written.
    if (done != static_cast<ssize_t>(len * static_cast<size_t>(n)))
        return write_failed(file, offset, done);
    close_after_io(file);
    if (cache_callback_p != nullptr)
        for (int i = 0; i < n; i++)
            cache_callback_p(cache_callback_handle, DT_CACHE_WRITTEN, file, lus[i]->pageno, 1);
    db_status = 0;
    return 0;
}

// File, page and byte offset within the page of a slot given by its address.
static int locate_slot(db_address dba, int msg, int *file, int32_t *slot, int32_t *page,
                       int *in_page)
{
    const dt_db_row *db = db_global.curr_db_row;
    // The top 8 bits number the file within the current database and the low 24 bits the slot:
    // 0x02000005 is slot 5 of file first_file + 2.
    int part = static_cast<int>(dba >> 24);
    if (db == nullptr || part >= db->file_count)
        return dberr_code(DT_E_SYSTEM, msg, "address %u", dba);
    *file = db->first_file + part;
    *slot = static_cast<int32_t>(dba & 0xFFFFFF);
    const dt_file_row *row = &db_global.files[*file];
    // Slots count from 1, and a row without slots would divide by zero below. With 10 slots a
    // page, slot 25 lands on page 3 (24 / 10 + 1), behind 4 other slots (24 % 10).
    if (*slot < 1 || row->slots < 1)
        return dberr_code(DT_E_BAD_ADDRESS, msg, "address %u", dba);
    *page = (*slot - 1) / row->slots + 1;
    *in_page = DIO_PAGE_HEADER + ((*slot - 1) % row->slots) * row->slot_len;
    return 0;
}

// Sets or clears the record-lock bit in a slot's type word in place.
static void put_lock_bit(char *word, int bit)
{
    // Other bits of the word survive, and only DIO_LOCK_BIT is taken from bit.
    dt_put16(word, (dt_get16(word) & ~DIO_LOCK_BIT) | (bit & DIO_LOCK_BIT));
}

// Updates the cached copy first where one is needed, then the two bytes on disk; clearing the bit
// inside a transaction never writes to disk here.
int dio_wrlb(db_address dba, int bit)
{
    if (dio_read_only())
        return dberr_code(DT_E_READ_ONLY, 35, "");
    // A change straight on disk would bypass the journal.
    if (db_global.options & DT_OPT_JOURNAL)
        return dberr_code(DT_E_JOURNAL, 40, "record-lock bit not journalled");
    int file = 0, in_page = 0;
    int32_t slot = 0, page = 0;
    if (locate_slot(dba, 36, &file, &slot, &page, &in_page) != 0)
        return db_status;
    int32_t next;
    if (dio_pznext(file, &next) != 0)
        return db_status;
    if (slot >= next)
        return dberr_code(DT_E_BAD_ADDRESS, 38, "slot %d of %s", slot, db_global.files[file].name);
    bool cache_only = bit == 0 && dio_in_transaction();
    // In shared mode with lmc_holds_any false for the file, the cache is left alone and only the
    // disk is changed.
    if (db_global.open_mode != DT_MODE_SHARED || lmc_holds_any(file)) {
        dio_page *pg;
        dio_lookup *lu;
        if (dio_findpg(file, page, DIO_DB_POOL, &pg, &lu) != 0)
            return db_status;
        if (pg->buff == nullptr)
            return dberr_code(DT_E_NULL_POINTER, 37, "");
        dio_wrote(pg);
        put_lock_bit(pg->buff + in_page, bit);
        // The page is marked changed instead of being written now.
        if (cache_only) {
            dio_mark_changed(pg);
            db_status = 0;
            return 0;
        }
    } else if (cache_only) {
        db_status = 0;
        return 0;
    }
    if (dio_open(file) != 0)
        return db_status;
    int fd = db_global.files[file].desc;
    off_t offset = dio_page_offset(file, page) + in_page;
    char word[2];
    // Only the type word is read and rewritten, so unwritten changes elsewhere in the cached page
    // stay out of the file.
    if (fos_pread(fd, word, sizeof word, offset) != static_cast<ssize_t>(sizeof word)) {
        dberr_code(DT_E_READ, 39, "slot %d of %s", slot, db_global.files[file].name);
        // dio_close keeps a status that is already nonzero, so db_status still holds DT_E_READ
        // afterwards.
        close_after_io(file);
        return DT_E_READ;
    }
    put_lock_bit(word, bit);
    if (fos_pwrite(fd, word, sizeof word, offset) != static_cast<ssize_t>(sizeof word)) {
        dberr_code(DT_E_WRITE, 41, "slot %d of %s", slot, db_global.files[file].name);
        close_after_io(file);
        return DT_E_WRITE;
    }
    close_after_io(file);
    db_status = 0;
    return 0;
}

// Reads the type word from the file, not from the cache. buf needs room for 2 bytes and receives
// them in file byte order.
int dio_rrlb(db_address dba, char *buf)
{
    int file = 0, in_page = 0;
    int32_t slot = 0, page = 0;
    if (locate_slot(dba, 32, &file, &slot, &page, &in_page) != 0)
        return db_status;
    if (dio_open(file) != 0)
        return db_status;
    off_t offset = dio_page_offset(file, page) + in_page;
    if (fos_pread(db_global.files[file].desc, buf, 2, offset) != 2) {
        dberr_code(DT_E_READ, 34, "slot %d of %s", slot, db_global.files[file].name);
        close_after_io(file);
        return DT_E_READ;
    }
    close_after_io(file);
    db_status = 0;
    return 0;
}
