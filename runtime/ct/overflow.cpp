// Overflow file bookkeeping: naming the log at open, writing its header, reserving a file's
// area when it joins a transaction, finding a page's copy, and freeing it all at close.
#include "file_os_int.h"
#include "overflow_int.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>

#include "ct/byteorder.h"
#include "dict_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "journal_int.h"
#include "memory_int.h"
#include "path_int.h"

// Keeps the books of a task's overflow log: its name, its header, the area reserved for each file
// and the way from a page number to its copy. The state lives in db_global: o_recs has one record
// per file, whose null bitmap means the file has not joined the transaction, and o_end is the next
// free byte of the log. o_setup must run before o_init, which needs the name and file row it
// prepares; o_fileinit then hands out areas from o_end, and o_search reads what the write side
// enters there. o_free undoes the setup.
int32_t trcommit = 0;

// Rounds up to whole index blocks: 256 pages need 1 block, 257 need 2, and zero or fewer need
// none.
int32_t o_blocks(int32_t pages)
{
    return pages <= 0 ? 0 : (pages + O_BLOCK_ENTRIES - 1) / O_BLOCK_ENTRIES;
}

// One bit per index block, in whole 4-byte words: 300 pages have 2 blocks and take 4 bytes, while
// 8193 pages have 33 blocks and take 8.
int32_t o_bitmap_bytes(int32_t pages)
{
    return 4 * ((o_blocks(pages) + 31) / 32);
}

static o_filerec *rec_of(int file)
{
    if (db_global.o_recs == nullptr || file < 0 || file >= db_global.o_rec_count)
        return nullptr;
    return &db_global.o_recs[file];
}

// Areas begin after the header, the path entries and the file records; with 2 files that is 6 + 2
// x 1051 = 2108. The result is above 0, which leaves 0 free to mean "no area" or "no copy".
static int32_t first_area()
{
    return O_HEAD + (O_ENTRY + O_FILEREC) * db_global.file_count;
}

int o_logname(char *out)
{
    const char *dblog = db_global.overflow_dir;
    size_t len = std::strlen(dblog);
    char name[O_NAME_CAP + 8];
    // An empty setting or one ending in a slash is a directory: "logs/" and user "ann" give
    // "logs/ann.log". Anything else is the log's name itself. o_setup stores the finished name
    // back in overflow_dir, so later calls take the second branch and return the same name.
    if (len == 0 || dblog[len - 1] == '/') {
        size_t user = std::strlen(db_global.user_id);
        if (len + user + 4 > DT_PATH_MAX)
            return dberr_code(DT_E_NAME_TOO_LONG, 350, "log name of %s", db_global.user_id);
        std::memcpy(name, dblog, len);
        std::memcpy(name + len, db_global.user_id, user);
        std::memcpy(name + len + user, ".log", 5);
    } else {
        if (len > DT_PATH_MAX)
            return dberr_code(DT_E_NAME_TOO_LONG, 350, "log name");
        std::memcpy(name, dblog, len + 1);
    }
    std::memcpy(out, name, std::strlen(name) + 1);
    return 0;
}

bool o_is_user_log(const char *name)
{
    char own[O_NAME_CAP];
    if (o_logname(own) != 0)
        return false;
    if (std::strcmp(own, name) == 0)
        return true;
    if (!db_global.lockmgr_used)
        return false;
    // Own log: <directory><user id>.log; a DBLOG naming one file is one user's log only.
    size_t own_len = std::strlen(own), id_len = std::strlen(db_global.user_id);
    // Other users' names can be derived only if the task's own log has the form directory, user
    // id, ".log". The length test comes first so that the pointer arithmetic stays inside own.
    if (own_len < id_len + 4 || std::strcmp(own + own_len - 4, ".log") != 0 ||
        std::strncmp(own + own_len - 4 - id_len, db_global.user_id, id_len) != 0)
        return false;
    size_t dir_len = own_len - 4 - id_len;
    if (dir_len > 0 && own[dir_len - 1] != '/')
        return false;
    if (std::strncmp(name, own, dir_len) != 0)
        return false;
    const char *user = name + dir_len;
    size_t user_len = std::strlen(user);
    if (user_len <= 4 || std::strcmp(user + user_len - 4, ".log") != 0)
        return false;
    // The part between directory and ".log" must look like a user id: letters, digits and
    // underscore. A slash fails here too, so a log in a subdirectory does not match.
    for (size_t i = 0; i < user_len - 4; i++) {
        char c = user[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_';
        if (!ok)
            return false;
    }
    return true;
}

int o_close()
{
    int file = db_global.overflow_file;
    // A file number equal to file_count is accepted, because the overflow row follows the database
    // files.
    if (db_global.files == nullptr || file < 0 || file > db_global.file_count)
        return 0;
    return dio_close(file);
}

int o_setup()
{
    char name[O_NAME_CAP];
    if (o_logname(name) != 0)
        return db_status;
    char path[DT_PATH_MAX + 1];
    std::memcpy(path, name, std::strlen(name) + 1);
    if (prefix_dbwdir(path) != 0)
        return db_status;
    int count = db_global.file_count;
    // The record table only grows here; when it already covers every file it is kept as it is.
    if (count > db_global.o_rec_count || db_global.o_recs == nullptr) {
        void *table = db_global.o_recs;
        if (alloc_table(&table, static_cast<long>(count) * static_cast<long>(sizeof(o_filerec)),
                        static_cast<long>(db_global.o_rec_count) *
                            static_cast<long>(sizeof(o_filerec))) != 0)
            return db_status;
        db_global.o_recs = static_cast<o_filerec *>(table);
        db_global.o_rec_count = static_cast<int16_t>(count);
    }
    // Must come before overflow_file changes: o_close closes the row that field names, and the old
    // row could not be reached through it afterwards.
    o_close();
    db_global.overflow_file = static_cast<int16_t>(count);
    dt_file_row *row = &db_global.files[count];
    std::memset(row, 0, sizeof *row);
    std::memcpy(row->name, path, std::strlen(path) + 1);
    row->desc = -1;
    row->state = 'c';
    row->type = 'o';
    row->slots = 1;
    row->slot_len = DIO_OVERFLOW_PAGE;
    row->page_size = DIO_OVERFLOW_PAGE;
    // The name is kept without the working directory, while the file row above holds the full path
    // used to open the log.
    std::memcpy(db_global.overflow_dir, name, std::strlen(name) + 1);
    db_global.o_hdr_written = 0;
    db_global.o_in_use = 0;
    // o_hdr_size is where the file records start, and o_flush places them from it; o_end starts
    // behind those records.
    db_global.o_hdr_size = O_HEAD + O_ENTRY * count;
    db_global.o_end = first_area();
    db_status = 0;
    return 0;
}

// Creates (or truncates) the log and writes its header: n, the journal number and each
// file's page size and path.
static int write_header()
{
    int ovf = db_global.overflow_file;
    int n = db_global.file_count;
    // An open descriptor from earlier use is closed before the file is truncated and written
    // through a separate one.
    o_close();
    const char *path = db_global.files[ovf].name;
    // The log holds copies of database pages: it is the task's own file, never a link.
    int fd = fos_open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return dberr_code(DT_E_TAF_FILE, 354, "%s: %s", path, std::strerror(errno));
    size_t size = static_cast<size_t>(O_HEAD) + static_cast<size_t>(O_ENTRY) * n;
    char *buf = static_cast<char *>(d_calloc(1, size));
    if (buf == nullptr) {
        fos_close(fd);
        return dberr_code(DT_E_NO_MEMORY, 745, "log header");
    }
    dt_put16(buf, n);
    dt_put32(buf + 2, static_cast<uint32_t>(tjf_tid()));
    for (int i = 0; i < n; i++) {
        char *e = buf + O_HEAD + static_cast<size_t>(O_ENTRY) * i;
        dt_put16(e, db_global.files[i].page_size);
        const char *name = strip_dbwdir(db_global.files[i].name);
        vpathcpy(e + 2, name, O_ENTRY_NAME);
    }
    int status = 0;
    ssize_t w = fos_pwrite(fd, buf, size, 0);
    // A short write counts as a failure, since a partly written header does not describe all
    // files.
    if (w != static_cast<ssize_t>(size))
        status = dberr_code(DT_E_FILE_FULL, 356, "%s: %s", path,
                            w < 0 ? std::strerror(errno) : "short write");
    d_free(&buf);
    if (fos_close(fd) != 0 && status == 0)
        status = dberr_code(DT_E_WRITE, 359, "%s: %s", path, std::strerror(errno));
    return status;
}

int o_init()
{
    // The header depends on the set of files, not on the transaction, so it is written once and
    // again only after o_setup or o_free has cleared the flag.
    if (!db_global.o_hdr_written) {
        if (write_header() != 0)
            return db_status;
        db_global.o_hdr_written = 1;
    }
    db_global.o_in_use = 0;
    db_global.o_end = first_area();
    for (int i = 0; i < db_global.o_rec_count; i++) {
        o_filerec *r = &db_global.o_recs[i];
        // A record without a bitmap counts as not joined, so o_fileinit reserves a new area the
        // next time the file is changed.
        d_free(&r->bitmap);
        r->pages = r->area = r->pz_flag = 0;
    }
    db_status = 0;
    return 0;
}

int o_fileinit(int file)
{
    o_filerec *r = rec_of(file);
    if (r == nullptr || file >= db_global.file_count)
        return dberr_code(DT_E_SYSTEM, 746, "file %d has no overflow record", file);
    // A second call changes nothing, so the page count stays the one from the moment the file
    // joined.
    if (r->bitmap != nullptr)
        return 0;
    int32_t next;
    if (dio_pznext(file, &next) != 0)
        return db_status;
    const dt_file_row *row = &db_global.files[file];
    int32_t pages;
    // For a 'k' file next is a page number, so the last page is next - 1. Otherwise it is a slot
    // number counted from 1: with 10 slots a page, next = 12 means slot 11 is the last, on page
    // (12 - 2) / 10 + 1 = 2. With no slot used yet the file still counts 1 page.
    if (row->type == 'k')
        pages = next - 1;
    else
        pages = next >= 2 ? (next - 2) / row->slots + 1 : 1;
    if (pages < 0)
        pages = 0;
    // The area holds bitmap, index blocks and page zero, in that order. The sum is made in 64 bits
    // so that the limit test below sees the true value; offsets in the log are 32-bit.
    int64_t bitmap = o_bitmap_bytes(pages);
    int64_t size = bitmap + static_cast<int64_t>(O_BLOCK) * o_blocks(pages) + DIO_PZ_BYTES;
    if (db_global.o_end + size > INT32_MAX)
        return dberr_code(DT_E_FILE_FULL, 747, "overflow file %s full",
                          db_global.files[db_global.overflow_file].name);
    // At least one word is allocated even for a file of 0 pages, because a null bitmap would mean
    // that the file has not joined.
    r->bitmap = static_cast<uint32_t *>(d_calloc(1, bitmap > 0 ? static_cast<size_t>(bitmap) : 4));
    if (r->bitmap == nullptr)
        return dberr_code(DT_E_NO_MEMORY, 361, "");
    r->pages = pages;
    r->area = db_global.o_end;
    r->pz_flag = 0;
    db_global.o_end = static_cast<int32_t>(db_global.o_end + size);
    int32_t stamp;
    if (dio_pzsetts(file, &stamp) != 0)
        return db_status;
    db_status = 0;
    return 0;
}

// Block 0 is the top bit of word 0, and block 33 is 0x40000000 in word 1. Words are read and
// stored in the log's byte order, which lets o_flush write the array unchanged.
bool o_block_used(const o_filerec *r, int32_t block)
{
    return (dt_getu32(&r->bitmap[block / 32]) & (0x80000000u >> (block % 32))) != 0;
}

void o_block_set(o_filerec *r, int32_t block)
{
    uint32_t *word = &r->bitmap[block / 32];
    dt_put32(word, dt_getu32(word) | (0x80000000u >> (block % 32)));
}

int o_search(int file, int32_t page, int32_t *offset)
{
    *offset = 0;
    const o_filerec *r = rec_of(file);
    if (r == nullptr || r->bitmap == nullptr || page < 1 || page > r->pages)
        return 0;
    // Page 300 lies in block 299 / 256 = 1, at entry 299 % 256 = 43, which is byte 172 of the
    // block.
    int32_t block = (page - 1) / O_BLOCK_ENTRIES;
    // With the bit clear no page of the block has a copy and the block may never have been
    // written, so the answer is 0 without reading it.
    if (!o_block_used(r, block))
        return 0;
    int32_t pos = r->area + o_bitmap_bytes(r->pages) + O_BLOCK * block;
    dio_page *pg;
    dio_lookup *lu;
    if (dio_findpg(db_global.overflow_file, pos, DIO_IX_POOL, &pg, &lu) != 0)
        return db_status;
    if (pg->buff == nullptr)
        return dberr_code(DT_E_NULL_POINTER, 362, "");
    *offset = dt_get32(pg->buff + 4 * ((page - 1) % O_BLOCK_ENTRIES));
    db_status = 0;
    return 0;
}

int32_t o_pages(int file)
{
    const o_filerec *r = rec_of(file);
    return r == nullptr ? 0 : r->pages;
}

bool o_in_use()
{
    // The flag alone does not decide: outside a transaction the answer is false even if it is
    // still set.
    return dio_in_transaction() && db_global.o_in_use != 0;
}

void o_use()
{
    db_global.o_in_use = 1;
}

int o_free(int db)
{
    o_close();
    dio_ixclear();
    db_global.o_hdr_written = 0;
    db_global.o_in_use = 0;
    if (db_global.o_recs == nullptr)
        return db_status = 0;
    int first = 0, count = db_global.o_rec_count;
    // A valid database number frees one range of records only if other databases stay open; -1, or
    // the last open database, frees them all.
    if (db >= 0 && db < db_global.db_count && db_global.db_count > 1) {
        first = db_global.dbs[db].first_file;
        count = db_global.dbs[db].file_count;
    }
    // Limits the range to records that exist, as the table may be shorter than the file numbers
    // suggest.
    if (first + count > db_global.o_rec_count)
        count = db_global.o_rec_count - first;
    // Bitmaps go first, since they can be reached only through the records removed below.
    for (int i = first; i < first + count; i++)
        d_free(&db_global.o_recs[i].bitmap);
    if (count >= db_global.o_rec_count) {
        d_free(&db_global.o_recs);
        db_global.o_rec_count = 0;
        return db_status = 0;
    }
    void *table = db_global.o_recs;
    // The bounds are inclusive: first 2 and count 3 remove rows 2 to 4.
    if (count > 0 && free_table(&table, first, first + count - 1, db_global.o_rec_count,
                                static_cast<int>(sizeof(o_filerec))) != 0)
        return db_status;
    db_global.o_recs = static_cast<o_filerec *>(table);
    db_global.o_rec_count = static_cast<int16_t>(db_global.o_rec_count - count);
    db_status = 0;
    return 0;
}
