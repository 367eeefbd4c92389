// File initialisation: a data or key file of the database re-created empty, with its page
// zero and, for a key file, an empty root node, for the data file of the system record type
// the system record in slot 1.
#include "ct/record.h"

#include <cstring>
#include <ctime>
#include <fcntl.h>

#include "ct/byteorder.h"
#include "check_int.h"
#include "dio_int.h"
#include "error_int.h"
#include "file_os_int.h"
#include "key_int.h"
#include "lock_client_int.h"
#include "memory_int.h"
#include "record_int.h"

namespace {

// The database's system record type (the first whose field count is -1), or -1.
int system_record(const dt_db_row *db)
{
    // The result is an index into the task-wide record table, not a position within the database;
    // initfile subtracts first_record where it needs the position.
    for (int r = db->first_record; r < db->first_record + db->record_count; ++r)
        if (db_global.records[r].field_count == -1)
            return r;
    return -1;
}

// Takes a file number relative to the current database and expects db_enter to have run. Every
// refusal up to the cache clearing comes before the truncating open, so until then the old
// contents are still on disk; once the open succeeds they are gone, even if a later step fails.
int initfile(int file)
{
    const dt_db_row *db = db_global.curr_db_row;
    if (db_global.options & DT_OPT_READ_ONLY)
        return dberr_code(DT_E_READ_ONLY, 466, "");
    if (file < 0 || file >= db->file_count)
        return dberr_code(DT_E_OPEN_FILE, 467, "");
    // From here the task-wide index is used: with first_file 3, file 2 becomes row 5.
    int fi = db->first_file + file;
    // Shared mode is enough only while this task holds the exclusive lock on this very file.
    if (db_global.open_mode != DT_MODE_EXCLUSIVE &&
        !(db_global.open_mode == DT_MODE_SHARED && lmc_holds_excl(fi)))
        return dberr_code(DT_E_NEED_EXCLUSIVE, 468, "");

    dt_file_row *f = &db_global.files[fi];
    if (f->state == 'o') {
        // The file is opened again below under its own descriptor, so the one in use is closed
        // first. A file that was not open needs a free place instead, which closing another file
        // provides at the limit.
        if (dio_close(fi) != 0)
            return db_status;
    } else if (db_global.ofile_open >= db_global.ofile_limit) {
        dio_closelru();
    }
    if (dio_clrfile(fi) != 0)
        return db_status;
    // Paths into the old nodes are rebuilt on use.
    if (f->type == 'k')
        key_reset(fi);
    int fd = open_b(f->name, O_RDWR | O_CREAT | O_TRUNC);
    if (fd < 0)
        return dberr_code(DT_E_OPEN_FILE, 469, "%s", f->name);
    // Zeroed memory matters: bytes not set below must reach the disk as 0.
    char *page = static_cast<char *>(d_calloc(1, static_cast<size_t>(f->page_size)));
    if (page == nullptr) {
        fos_close(fd);
        return dberr_code(DT_E_NO_MEMORY, 470, "");
    }

    int sysrec = system_record(db);
    bool key = f->type == 'k';
    bool holds_system = !key && sysrec >= 0 && db_global.records[sysrec].file == fi;
    int32_t now = static_cast<int32_t>(time(nullptr));

    dt_put32(page + 0, key ? -1 : 0);
    // 2 when a second page with content follows (root node, or system record in slot 1), 1 for a
    // data file without records.
    dt_put32(page + 4, key ? 2 : (holds_system ? 2 : 1));
    dt_put32(page + 8, key ? 0 : 1);
    dt_put32(page + 12, static_cast<uint32_t>(now));
    memcpy(page + 20, dio_pz_version, strlen(dio_pz_version) + 1);
    int status = db_write(fd, page, f->page_size);

    if (status == 0 && (key || holds_system)) {
        // The buffer is reused for page one; clearing it also leaves the system record's set
        // pointers 0, that is, empty and unconnected.
        memset(page, 0, static_cast<size_t>(f->page_size));
        dt_put32(page, static_cast<uint32_t>(now));
        if (key) {
            dt_put16(page + DIO_KEY_COUNT, 0);
            dt_put32(page + DIO_KEY_COUNT + 2, -1);
        } else {
            const dt_record_row *rec = &db_global.records[sysrec];
            char *slot = page + DIO_PAGE_HEADER;
            // Type and address are stored relative to the database, hence the subtraction and the
            // use of file rather than fi.
            dt_put16(slot + R_TYPE, sysrec - db->first_record);
            dt_put32(slot + R_ADDR, dba_make(file, 1));
            if (rec->flags & DT_REC_STAMPED) {
                dt_put32(slot + R_CSTAMP, 1);
                dt_put32(slot + R_USTAMP, 1);
            }
        }
        // Lands directly behind page zero because the descriptor's position advanced with the
        // first write.
        status = db_write(fd, page, f->page_size);
    }
    d_free(&page);
    // A close failure is reported only when nothing failed earlier, so the first error survives.
    if (fos_close(fd) != 0 && status == 0)
        status = dberr_code(DT_E_WRITE, 471, "%s", f->name);
    if (status != 0)
        return status;
    return dio_pzread(fi);
}

}  // namespace

// A length of 0 or less writes nothing and succeeds.
int db_write(int fd, const void *bytes, long length)
{
    ssize_t n = length > 0 ? fos_write(fd, bytes, static_cast<size_t>(length)) : 0;
    if (n < 0)
        return dberr_code(DT_E_WRITE, 463, "");
    if (n < length)
        return dberr_code(DT_E_FILE_FULL, 462, "");
    db_status = 0;
    return 0;
}

int dt_initfile(int file, dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    return initfile(file);
}

int dt_initialize(dt_task *task, int db)
{
    if (db_enter(db, task) != 0)
        return db_status;
    if (db_global.options & DT_OPT_READ_ONLY)
        return dberr_code(DT_E_READ_ONLY, 464, "");
    // Stricter than initfile, which accepts a locked file in shared mode; checked before the loop
    // so that no file is emptied when access is insufficient.
    if (db_global.open_mode != DT_MODE_EXCLUSIVE)
        return dberr_code(DT_E_NEED_EXCLUSIVE, 465, "");
    // Stops at the first failure; files already handled stay empty.
    for (int file = 0; file < db_global.curr_db_row->file_count; ++file)
        if (initfile(file) != 0)
            return db_status;
    return db_status;
}
