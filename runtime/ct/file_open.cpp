// Opening and closing the task's database files within its open-file limit (the clock over
// the open-file table), syncing them, the file system's block size, and dt_setfiles.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "dio_int.h"
#include "error_int.h"
#include "file_os_int.h"
#include "open_close_int.h"

// Gives database files descriptors on demand and takes them back when the task's limit or the
// system allows no more. A row of db_global.files (state, desc) and an entry of the ofiles table,
// indexed by descriptor, refer to each other, and ofile_open counts the open rows. dio_open calls
// dio_closelru to make room, which picks a victim and hands it to dio_close. Since any dio_open
// may close another file, a descriptor must be fetched from its row after the call that opens it.
int open_b(const char *path, int flags)
{
    if (dio_read_only()) {
        // Reading only: neither writing nor truncating what is there.
        flags &= ~(O_RDWR | O_WRONLY | O_TRUNC);
        flags |= O_RDONLY;
    }
    int fd = fos_open(path, flags, 0666);
    if (fd < 0)
        return -1;
    if (fd > 2 && fos_cloexec(fd) != 0) {
        int saved = errno;
        fos_close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// Makes the open-file table hold an entry for descriptor fd.
static int ofile_grow(int fd)
{
    // ofile_last is the highest index, not the number of entries.
    if (db_global.ofiles != nullptr && fd <= db_global.ofile_last)
        return 0;
    // A table ending at 10 that needs descriptor 12 grows to end at 16, and entries 11 to 16 are
    // set up below. A first table keeps the preset ofile_last when fd fits within it.
    int last = db_global.ofiles == nullptr && fd <= db_global.ofile_last ? db_global.ofile_last
                                                                         : fd + 4;
    int old = db_global.ofiles == nullptr ? 0 : db_global.ofile_last + 1;
    void *table = db_global.ofiles;
    if (alloc_table(&table, static_cast<long>(last + 1) * sizeof(dt_ofile_entry),
                    static_cast<long>(old) * sizeof(dt_ofile_entry)) != 0)
        return db_status;
    db_global.ofiles = static_cast<dt_ofile_entry *>(table);
    // Empty is -1, since 0 is a valid file number and a zeroed entry would look taken.
    for (int i = old; i <= last; i++) {
        db_global.ofiles[i].file = -1;
        db_global.ofiles[i].used = 0;
    }
    db_global.ofile_last = last;
    return 0;
}

int dio_open(int file)
{
    if (file < 0 || file > db_global.file_count)
        return dberr_code(DT_E_SYSTEM, 7, "file %d of %d", file, db_global.file_count);
    dt_file_row *row = &db_global.files[file];
    // An open file only gets its used flag set, which spares it in the next turn of the clock.
    if (row->state == 'o' && row->desc >= 0) {
        if (db_global.ofiles != nullptr && row->desc <= db_global.ofile_last)
            db_global.ofiles[row->desc].used = 1;
        return 0;
    }
    // A row in any other state than closed is never opened.
    if (row->state != 'c')
        return dberr_code(DT_E_OPEN_FILE, 8, "%s: state '%c'", row->name, row->state);
    while (db_global.ofile_open >= db_global.ofile_limit) {
        if (dio_closelru() == 0)
            return dberr_code(DT_E_OPEN_FILE, 8, "%s", row->name);
    }
    int fd;
    // Any failed open, whatever its cause, closes one more file and tries again until none is
    // left. dio_closelru makes no system call when it returns 0, so errno is still that of the
    // open.
    while ((fd = open_b(row->name, O_RDWR)) < 0) {
        if (dio_closelru() == 0) {
            int saved = errno;
            dberr_code(DT_E_OPEN_FILE, 8, "%s: %s", row->name, std::strerror(saved));
            errno = saved;
            return db_status;
        }
    }
    // The row does not know fd yet, so dio_close could not close it.
    if (ofile_grow(fd) != 0) {
        fos_close(fd);
        return db_status;
    }
    db_global.ofiles[fd].file = file;
    db_global.ofiles[fd].used = 1;
    row->desc = static_cast<int16_t>(fd);
    row->state = 'o';
    db_global.ofile_open++;
    return 0;
}

int dio_close(int file)
{
    if (file < 0 || file > db_global.file_count)
        return 0;
    dt_file_row *row = &db_global.files[file];
    if (row->state != 'o' || row->desc < 0)
        return 0;
    int fd = row->desc;
    // Row and count are reset before the sync and the close, so a failure in either still leaves
    // the file closed and its descriptor number unused.
    row->state = 'c';
    row->desc = -1;
    db_global.ofile_open--;
    // When dio_closelru is the caller, the entry no longer names this file and is skipped.
    if (db_global.ofiles != nullptr && fd <= db_global.ofile_last &&
        db_global.ofiles[fd].file == file) {
        db_global.ofiles[fd].file = -1;
        db_global.ofiles[fd].used = 0;
    }
    int before = db_status;
    int result = 0;
    // commit_file takes fd as an argument because row->desc is already -1.
    if (row->flags & DT_FILE_WRITTEN) {
        row->flags &= ~DT_FILE_WRITTEN;
        result = commit_file(file, fd);
    }
    if (fos_close(fd) != 0) {
        int saved = errno;
        std::fprintf(stderr, "dio_close() of %s failed: %d\n", row->name, saved);
        result = dberr_code(DT_E_WRITE, 9, "");
        errno = saved;
    }
    // A failure becomes the status only when the status was clean.
    if (result != 0 && before != 0)
        db_status = before;
    return result;
}

// Returns 1 when a file was given up and 0 when there was none. With three entries all used and
// the hand at 1, the first turn clears 1, 2 and 0, the next step picks 1, and the hand moves to 2.
int dio_closelru()
{
    dt_ofile_entry *table = db_global.ofiles;
    if (table == nullptr || db_global.ofile_open <= 0)
        return 0;
    int n = db_global.ofile_last + 1;
    int hand = db_global.ofile_hand;
    if (hand < 0 || hand >= n)
        hand = 0;
    int victim = -1;
    bool met = false;
    // One turn gives every recently used file its second chance; the second turn finds the
    // first file whose flag is still clear.
    for (int steps = 0; steps < 2 * n && victim < 0; steps++) {
        dt_ofile_entry *e = &table[hand];
        if (e->file >= 0) {
            met = true;
            if (e->used != 1) {
                victim = hand;
                break;
            }
            e->used = 0;
        }
        // A whole turn without an occupied entry ends the search early.
        if (steps == n - 1 && !met)
            return 0;
        hand = (hand + 1) % n;
    }
    if (victim < 0)
        return 0;
    int file = table[victim].file;
    table[victim].file = -1;
    table[victim].used = 0;
    db_global.ofile_hand = (victim + 1) % n;
    // The table entry is already empty; dio_close finds the row through the file index.
    dio_close(file);
    return 1;
}

// Without DT_OPT_SYNC this succeeds at once and the system writes the data in its own time.
int commit_file(int file, int fd)
{
    if ((db_global.options & DT_OPT_SYNC) == 0)
        return 0;
    if (fos_sync(fd) != 0) {
        const char *name = file >= 0 && file <= db_global.file_count
                               ? db_global.files[file].name : "";
        return dberr_code(DT_E_WRITE, 383, "%s: %s", name, std::strerror(errno));
    }
    return 0;
}

int sync_file(int fd)
{
    if (fos_sync(fd) != 0)
        return dberr_code(DT_E_WRITE, 384, "%s", std::strerror(errno));
    return 0;
}

// Sizes up to 512 count as 512; larger ones must be powers of two. 4096 & 4095 is 0 and passes,
// while 6144 & 6143 is 4096 and is refused, leaving *out untouched.
int fsblock_check(long size, int *out)
{
    if (size <= 512) {
        *out = 512;
        return 0;
    }
    if ((size & (size - 1)) == 0) {
        *out = static_cast<int>(size);
        return 0;
    }
    return dberr_code(DT_E_TAF_FILE, 387, "filesystem blocksize (%ld) not supported\n", size);
}

int fsblock_size(int fd, int *out)
{
    fos_info st;
    if (fos_stat(fd, &st) != 0)
        return dberr_code(DT_E_TAF_FILE, 386, "%s", std::strerror(errno));
    return fsblock_check(st.block_size, out);
}

off_t dio_page_offset(int file, int32_t page)
{
    // Widened before multiplying: page 3000000 of 1024 bytes starts at 3072000000, beyond a 32-bit
    // int.
    return static_cast<off_t>(page) * static_cast<off_t>(db_global.files[file].page_size);
}

int dt_setfiles(int limit, dt_task *task)
{
    if (db_enter(DT_DB_TASK, task) != 0)
        return db_status;
    // The limit is enforced only when a file is opened, so everything is closed before it changes.
    if (db_global.open_mode != DT_MODE_CLOSED && dt_closeall(nullptr) != 0)
        return db_status;
    // A limit outside 1 to 255 leaves the old one in force, and the call still succeeds.
    if (limit >= 1 && limit <= 255)
        db_global.ofile_limit = limit;
    db_status = 0;
    return 0;
}
