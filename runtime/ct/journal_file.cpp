// The journal's two files: their paths, opening and creating them, writes, growth in whole
// blocks, header writes, the lock on the journal header, the checkpoint limit and closing.
#include "journal_int.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "ct/byteorder.h"
#include "dio_int.h"
#include "error_int.h"
#include "file_os_int.h"
#include "invariant_int.h"
#include "memory_int.h"
#include "path_int.h"
#include "task_int.h"
#include "trans_int.h"

namespace {

enum : long {
    LIMIT_DEFAULT = 0x10000000L,   // 256 MiB
    LIMIT_LOW = 0x100000L,         // 1 MiB
    LIMIT_HIGH = 0x40000000L,      // 1 GiB
};

// Copies the name into out and puts the directory before it in place, so out must hold DT_PATH_MAX
// + 1 bytes.
int path_of(char *out, const char *name)
{
    vpathcpy(out, name, DT_PATH_MAX + 1);
    return prefix_dbwdir(out);
}

// The -1 marks the file as closed, so a second call does nothing. The result of the close is
// dropped.
void close_fd(int32_t *fd)
{
    if (*fd >= 0)
        fos_close(*fd);
    *fd = -1;
}

// Asks the file system once; the value stays in db_global until tjf_close sets it back to 0.
int learn_block_size(int fd)
{
    if (db_global.tjf_block > 0)
        return 0;
    int size = 0;
    if (fsblock_size(fd, &size) != 0)
        return db_status;
    db_global.tjf_block = size;
    return 0;
}

// Header words at their places.
void put_words(unsigned char *out, const uint32_t *words, int count)
{
    for (int i = 0; i < count; i++)
        dt_host_put32(out + 4 * i, words[i]);
}

// Opens one of the two files, creating it when it is missing (a link in its place is never
// followed). *made tells whether this call created it.
int open_one(int32_t *fd, const char *path, bool *made)
{
    *made = false;
    if (*fd >= 0)
        return 0;
    // Opening comes before creating, and O_EXCL lets just one of several racing processes see
    // *made true. That matters because tjf_open deletes the files it made when a later step fails.
    int f = open_b(path, O_RDWR | O_NOFOLLOW);
    if (f < 0 && errno == ENOENT) {
        f = open_b(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW);
        *made = f >= 0;
        if (f < 0 && errno == EEXIST)   // another process made it meanwhile
            f = open_b(path, O_RDWR | O_NOFOLLOW);
    }
    // No message here: tjf_open reports the failure from errno, which must therefore survive until
    // then.
    if (f < 0)
        return DT_E_JOURNAL;
    *fd = f;
    return 0;
}

// Whether the file's header was never written: the file is empty or its first n bytes are
// zero (its creation was cut short).
bool unwritten(int fd, size_t n)
{
    // The buffer is as large as the longer of the two headers, so n may not exceed 28.
    unsigned char buf[TJF_HDR_BYTES];
    ssize_t got = fos_pread(fd, buf, n, 0);
    // An unreadable file counts as written, so that its header is not overwritten on a guess.
    if (got < 0)
        return false;
    for (ssize_t i = 0; i < got; i++)
        if (buf[i] != 0)
            return false;
    return true;
}

// Writes the empty headers of the files that need them, under the journal lock so that no
// other process works on a header meanwhile.
int init_headers(bool tcf_new, bool tjf_new)
{
    if (!tcf_new && !tjf_new)
        return 0;
    // tjf_init_hdr grows the file in whole blocks and divides by this size, so it must be known
    // first.
    if (learn_block_size(db_global.tjf_fd) != 0)
        return db_status;
    int fd = db_global.tjf_fd;
    // lockf counts its range from the current file position, so the position must be 0 for the
    // lock to cover the header.
    if (fos_seek(fd, 0) != 0)
        return dberr_code(DT_E_SEEK, 215, "%s", std::strerror(errno));
    for (int failed = 0; fos_lock(fd, F_LOCK, TJF_HDR_BYTES) != 0;)
        if (++failed >= TJF_LOCK_TRIES)
            return dberr_code(DT_E_TAF_ACCESS, 216, "tjf lock failed");
    int status = 0;
    // Looked at again now that the lock is held: another process may have written the header since
    // tjf_open tested it, and may already have added entries that a fresh header would hide.
    if (tcf_new && unwritten(db_global.tcf_fd, TCF_HDR_BYTES)) {
        unsigned char hdr[TCF_HDR_BYTES];
        const uint32_t words[] = {TCF_MAGIC, TJF_VERSION, TCF_HDR_BYTES};
        put_words(hdr, words, 3);
        if (tjf_init_hdr(db_global.tcf_fd, hdr, sizeof hdr) != 0)
            status = dberr_code(DT_E_JOURNAL, 519, "TCF init hdr failed");
    }
    if (status == 0 && tjf_new && unwritten(fd, TJF_HDR_BYTES)) {
        unsigned char hdr[TJF_HDR_BYTES];
        tjf_header empty = tjf_empty_header(0);
        tjf_hdr_encode(&empty, hdr);
        if (tjf_init_hdr(fd, hdr, sizeof hdr) != 0)
            status = dberr_code(DT_E_JOURNAL, 520, "TJF init hdr failed");
    }
    // The header writes moved the position, so it goes back to 0 before the same range is
    // unlocked.
    if (fos_seek(fd, 0) == 0)
        fos_lock(fd, F_ULOCK, TJF_HDR_BYTES);
    return db_status = status;
}

}  // namespace

int tjf_path(char *out)
{
    return path_of(out, db_global.tjf_name);
}

int tcf_path(char *out)
{
    return path_of(out, db_global.tcf_name);
}

// The order of the words is the file's layout: length lies at byte 8, last_id at 16, and seven
// words fill the 28 bytes. tjf_hdr_decode must list the fields in the same order.
void tjf_hdr_encode(const tjf_header *h, unsigned char *out)
{
    const uint32_t words[] = {h->magic,   h->version, h->length, h->commit_end,
                              h->last_id, h->base_id, h->commit_id};
    put_words(out, words, 7);
}

// Takes the words as they are; tjf_access does the checking of magic, version and length.
void tjf_hdr_decode(const unsigned char *in, tjf_header *h)
{
    uint32_t *words[] = {&h->magic,   &h->version, &h->length, &h->commit_end,
                         &h->last_id, &h->base_id, &h->commit_id};
    for (int i = 0; i < 7; i++)
        *words[i] = dt_host_getu32(in + 4 * i);
}

// A length equal to the header's own size means no entries, and base_id equal to last_id means no
// id handed out since the truncation.
tjf_header tjf_empty_header(uint32_t last_id)
{
    return tjf_header{TJF_MAGIC, TJF_VERSION, TJF_HDR_BYTES, 0, last_id, last_id, 0};
}

int tjf_init()
{
    db_global.tjf_limit = static_cast<int32_t>(LIMIT_DEFAULT);
    return db_status = 0;
}

// A limit of 4096 becomes 1 MiB and one of 2000000000 becomes 1 GiB. The upper bound also keeps
// the value within the int32_t it is stored in.
int tjf_set_checkpoint_limit(long limit)
{
    if (limit < 0)
        return dberr_code(DT_E_JOURNAL, 206, "Invalid TJF checkpoint limit %ld", limit);
    if (limit == 0)
        limit = LIMIT_DEFAULT;
    else if (limit > LIMIT_HIGH)
        limit = LIMIT_HIGH;
    else if (limit < LIMIT_LOW)
        limit = LIMIT_LOW;
    db_global.tjf_limit = static_cast<int32_t>(limit);
    return db_status = 0;
}

int tjf_write(int fd, const void *bytes, size_t n)
{
    ssize_t done = fos_write(fd, bytes, n);
    if (done == static_cast<ssize_t>(n))
        return 0;
    // A short write sets no errno of its own, so it is reported as a full file without looking at
    // errno.
    if (done >= 0 || errno == ENOSPC)
        return dberr_code(DT_E_FILE_FULL, 207, "");
    return dberr_code(DT_E_WRITE, 208, "%s", std::strerror(errno));
}

// Only ever enlarges the file. With blocks of 4096 an end of 5000 gives (5000 + 4095) / 4096 = 2
// blocks, so 8192 bytes.
int tjf_grow_file(int fd, off_t end, bool check)
{
    fos_info st;
    if (fos_stat(fd, &st) != 0)
        return dberr_code(DT_E_TAF_FILE, 209, "%s", std::strerror(errno));
    off_t block = db_global.tjf_block;
    CT_INVARIANT(block > 0);
    // tjf_init_hdr passes check as false, because a file whose header is still to be written may
    // have any size.
    if (check && st.size % block != 0)
        return dberr_code(DT_E_JOURNAL, 210,
                          "The transaction journal file has a suspicious length (%d)",
                          static_cast<int>(st.size));
    if (st.size >= end)
        return 0;
    // The same bytes and size as a zero byte written at the end of each new block.
    off_t size = (end + block - 1) / block * block;
    if (fos_truncate(fd, size) != 0) {
        if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT)
            return dberr_code(DT_E_FILE_FULL, 207, "");
        return dberr_code(DT_E_SEEK, 211, "%s", std::strerror(errno));
    }
    // Reached only when the file has just grown, and compared with the rounded size. This merely
    // raises the flag; no checkpoint runs here, where a caller may be in the middle of a write.
    if (size >= db_global.tjf_limit)
        db_need_checkpoint();
    return 0;
}

// The file is grown first, so running out of space shows up before the header is touched. Bytes
// after the header stay as they were.
int tjf_init_hdr(int fd, const void *header, size_t n)
{
    if (tjf_grow_file(fd, static_cast<off_t>(n), false) != 0)
        return db_status;
    if (fos_seek(fd, 0) != 0)
        return dberr_code(DT_E_SEEK, 212, "%s", std::strerror(errno));
    if (tjf_write(fd, header, n) != 0)
        return db_status;
    return sync_file(fd);
}

// May be called again when the journal is open: files, block size and buffer already there are
// kept. Any failure, however, closes both files, including ones opened by an earlier call.
int tjf_open()
{
    char tcf[DT_PATH_MAX + 1], tjf[DT_PATH_MAX + 1];
    if (tcf_path(tcf) != 0 || tjf_path(tjf) != 0)
        return db_status;
    // Noted before open_one fills in the descriptors, so that only files opened by this call are
    // tested for a missing header.
    bool tcf_opened = db_global.tcf_fd < 0, tjf_opened = db_global.tjf_fd < 0;
    bool tcf_made = false, tjf_made = false;
    int status = open_one(&db_global.tcf_fd, tcf, &tcf_made);
    if (status == 0)
        status = open_one(&db_global.tjf_fd, tjf, &tjf_made);
    // A file found without its header is one whose creation was cut short.
    if (status == 0 && !dio_read_only())
        status = init_headers(tcf_opened && (tcf_made || unwritten(db_global.tcf_fd, TCF_HDR_BYTES)),
                              tjf_opened && (tjf_made || unwritten(db_global.tjf_fd, TJF_HDR_BYTES)));
    if (status == 0)
        status = learn_block_size(db_global.tjf_fd);
    if (status == 0 && db_global.tjf_buf == nullptr) {
        // Four pages, or 2048 bytes while no page size is known.
        int size = 4 * (db_global.max_page_size > 0 ? db_global.max_page_size : 512);
        db_global.tjf_buf = static_cast<char *>(d_alloc(static_cast<size_t>(size)));
        if (db_global.tjf_buf == nullptr) {
            status = dberr_code(DT_E_NO_MEMORY, 213, "");
        } else {
            db_global.tjf_buf_size = size;
            db_global.tjf_buf_end = 0;
        }
    }
    if (status == 0)
        return db_status = 0;
    // Closing and unlinking may change errno, which the message still needs.
    int saved = errno;
    close_fd(&db_global.tcf_fd);
    close_fd(&db_global.tjf_fd);
    if (tcf_made)
        fos_unlink(tcf);
    if (tjf_made)
        fos_unlink(tjf);
    return dberr_code(DT_E_JOURNAL, 214, "%s", std::strerror(saved));
}

// Pending entries in the buffer are dropped, not flushed. The block size goes back to 0 so that
// the next tjf_open asks for it again.
int tjf_close()
{
    close_fd(&db_global.tjf_fd);
    close_fd(&db_global.tcf_fd);
    d_free(&db_global.tjf_buf);
    db_global.tjf_buf_end = db_global.tjf_buf_size = 0;
    db_global.tjf_block = 0;
    db_global.tjf_tid = 0;
    db_global.tjf_pair_count = 0;
    return db_status = 0;
}

// On success the lock is still held and the caller must end it with tjf_release; on a failure
// after locking it is given up here.
int tjf_access(tjf_header *h)
{
    int fd = db_global.tjf_fd;
    CT_INVARIANT(fd >= 0 && db_global.tcf_fd >= 0);
    if (fd < 0 || db_global.tcf_fd < 0)
        return dberr_code(DT_E_JOURNAL, 970, "journal not open");
    if (fos_seek(fd, 0) != 0)
        return dberr_code(DT_E_SEEK, 215, "%s", std::strerror(errno));
    for (int failed = 0; fos_lock(fd, F_LOCK, TJF_HDR_BYTES) != 0;)
        if (++failed >= TJF_LOCK_TRIES)
            return dberr_code(DT_E_TAF_ACCESS, 216, "tjf lock failed");
    if (h == nullptr)
        return db_status = 0;
    unsigned char buf[TJF_HDR_BYTES];
    // Read only after the lock is held, so no other process is changing the header meanwhile. The
    // lock calls leave the position at 0.
    ssize_t got = fos_read(fd, buf, sizeof buf);
    int status = 0;
    if (got < 0) {
        status = dberr_code(DT_E_READ, 217, "Unable to read the tjf header");
    } else if (got < static_cast<ssize_t>(sizeof buf)) {
        status = dberr_code(DT_E_JOURNAL, 218, "Unable to read the tjf header");
    } else {
        tjf_hdr_decode(buf, h);
        // A version-1 journal is refused here too, as is a length that would end inside the
        // header.
        if (h->magic != TJF_MAGIC || h->version != TJF_VERSION || h->length < TJF_HDR_BYTES)
            status = dberr_code(DT_E_JOURNAL, 219, "Invalid TJF file hdr");
    }
    // tjf_release sets db_status to its own result, so the first failure is put back afterwards.
    if (status != 0) {
        tjf_release(nullptr);
        return db_status = status;
    }
    return db_status = 0;
}

// The header is written before the unlock, so the next process to get the lock reads the new
// values. Without h the file is left unchanged.
int tjf_release(const tjf_header *h)
{
    int fd = db_global.tjf_fd;
    int status = 0;
    if (h != nullptr) {
        unsigned char buf[TJF_HDR_BYTES];
        tjf_hdr_encode(h, buf);
        if (fos_seek(fd, 0) != 0)
            status = DT_E_SEEK;
        else
            status = tjf_write(fd, buf, sizeof buf);
    }
    // Writing h moved the position to 28, and the unlock must start at 0 to match the locked
    // range. An earlier write failure keeps its status.
    if (fos_seek(fd, 0) != 0) {
        if (status == 0)
            status = DT_E_SEEK;
    } else {
        fos_lock(fd, F_ULOCK, TJF_HDR_BYTES);
    }
    return db_status = status;
}
