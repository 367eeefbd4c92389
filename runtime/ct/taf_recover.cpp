// Automatic recovery: the check at open that replays every commit a crashed process left in
// the activity file, the replay of one recovery log into the database files, and the replay
// of a dead user's log that the lock manager hands out.
//
// A log comes from outside the process: before anything is written it is read whole (but for
// the page copies) and checked. It must be a user's log (below), not a link; each file it
// changes must be a file of the task's file table, named relative to the working directory
// without "..", of the page size the dictionary gives, and every area and copy must lie
// inside the log. A log that fails a check is refused: nothing is written and the status is
// returned. Only a failure while writing stops the process. With the lock manager, a log may
// be another user's (a dead user's, or one listed by another process): it must then be named
// the way the users' logs are, in the same place.
#include "file_os_int.h"
#include "taf_int.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "ct/byteorder.h"
#include "dio_int.h"
#include "error_int.h"
#include "journal_int.h"
#include "lock_trans_int.h"
#include "memory_int.h"
#include "overflow_int.h"
#include "path_int.h"
#include "task_int.h"

namespace {

struct log_file {
    int16_t page_size;
    int file;              // index in the task's file table, -1 when the log does not change it
    int32_t pages, area, pz_flag;
    uint32_t *bitmap;      // block bitmap as read (the log's byte order)
};

struct replay {
    int fd = -1;
    off_t size = 0;
    int n = 0;
    log_file *files = nullptr;
    char *page = nullptr;
    bool refused = false;

    ~replay()
    {
        if (fd >= 0)
            fos_close(fd);
        if (files != nullptr)
            for (int i = 0; i < n; i++)
                std::free(files[i].bitmap);
        std::free(files);
        std::free(page);
    }
};

int refuse(replay *r, int msg, const char *what, const char *name)
{
    r->refused = true;
    return dberr_code(DT_E_TAF_FILE, msg, "recovery log %s refused: %s", name, what);
}

bool read_at(int fd, void *buf, size_t len, off_t pos)
{
    ssize_t n = fos_pread(fd, buf, len, pos);
    return n == static_cast<ssize_t>(len);
}

// A name inside the log: relative, no ".." component.
bool plain_relative(const char *name)
{
    if (name[0] == '\0' || name[0] == '/')
        return false;
    for (const char *p = name; *p != '\0';) {
        const char *end = std::strchr(p, '/');
        size_t len = end == nullptr ? std::strlen(p) : static_cast<size_t>(end - p);
        if (len == 2 && p[0] == '.' && p[1] == '.')
            return false;
        if (end == nullptr)
            break;
        p = end + 1;
    }
    return true;
}

// Reads and checks everything of the log but the page copies.
int load_log(replay *r, const char *logname, int32_t *tid)
{
    if (!o_is_user_log(logname))
        return refuse(r, 748, "not a user's log", logname);
    char path[DT_PATH_MAX + 1];
    vpathcpy(path, logname, sizeof path);
    if (prefix_dbwdir(path) != 0)
        return db_status;
    std::fprintf(stderr, "Auto-recovery of %s\n", path);
    r->fd = fos_open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (r->fd < 0) {
        if (errno == ELOOP)
            return refuse(r, 749, "a symbolic link", logname);
        return dberr_code(DT_E_OPEN_FILE, 328, "%s: %s", path, std::strerror(errno));
    }
    fos_info st;
    if (fos_stat(r->fd, &st) != 0 || st.kind != FOS_REGULAR)
        return refuse(r, 749, "not a regular file", logname);
    r->size = st.size;
    char head[O_HEAD];
    if (!read_at(r->fd, head, sizeof head, 0))
        return dberr_code(DT_E_READ, 336, "%s: header", path);
    int16_t n = dt_get16(head);
    *tid = dt_get32(head + 2);
    if (n < 1)
        return refuse(r, 750, "bad file count", logname);
    r->n = n;
    r->files = static_cast<log_file *>(d_calloc(static_cast<size_t>(n), sizeof(log_file)));
    if (r->files == nullptr)
        return dberr_code(DT_E_NO_MEMORY, 334, "");
    char entry[O_ENTRY];
    int largest = 0;
    for (int i = 0; i < n; i++) {
        if (!read_at(r->fd, entry, sizeof entry, O_HEAD + static_cast<off_t>(O_ENTRY) * i))
            return dberr_code(DT_E_READ, 336, "%s: file entry %d", path, i);
        log_file *f = &r->files[i];
        f->page_size = dt_get16(entry);
        f->file = -1;
        char *name = entry + 2;
        name[O_ENTRY_NAME - 1] = '\0';
        char full[DT_PATH_MAX + 1];
        vpathcpy(full, name, sizeof full);
        bool named = plain_relative(name) && dt_prefix_wdir(full) == 0;
        for (int k = 0; named && k < db_global.file_count; k++)
            if (std::strcmp(db_global.files[k].name, full) == 0)
                f->file = k;
    }
    off_t records = O_HEAD + static_cast<off_t>(O_ENTRY) * n;
    off_t first_area = records + static_cast<off_t>(O_FILEREC) * n;
    for (int i = 0; i < n; i++) {
        char rec[O_FILEREC_USED];
        if (!read_at(r->fd, rec, sizeof rec, records + static_cast<off_t>(O_FILEREC) * i))
            return dberr_code(DT_E_READ, 336, "%s: file record %d", path, i);
        log_file *f = &r->files[i];
        f->pages = dt_get32(rec);
        f->area = dt_get32(rec + 4);
        f->pz_flag = dt_get32(rec + 8);
        if (f->area == 0)
            continue;
        // A file the log changes must be one of ours, as the dictionary gives it.
        if (f->file < 0)
            return refuse(r, 751, "names a file that is not a file of the open databases",
                          logname);
        if (f->page_size != db_global.files[f->file].page_size || f->page_size <= 0)
            return refuse(r, 752, "page size differs from the dictionary", logname);
        fos_info fst;
        if (fos_path_stat(db_global.files[f->file].name, false, &fst) == 0 && fst.kind == FOS_LINK)
            return refuse(r, 749, "a database file is a symbolic link", logname);
        int64_t bitmap = o_bitmap_bytes(f->pages);
        int64_t end = static_cast<int64_t>(f->area) + bitmap +
                      static_cast<int64_t>(O_BLOCK) * o_blocks(f->pages) +
                      (f->pz_flag ? DIO_PZ_BYTES : 0);
        if (f->pages < 0 || f->pages > 2147483647 / f->page_size || f->area < first_area ||
            end > r->size)
            return refuse(r, 753, "an area lies outside the log", logname);
        f->bitmap = static_cast<uint32_t *>(d_calloc(1, static_cast<size_t>(bitmap) + 4));
        if (f->bitmap == nullptr)
            return dberr_code(DT_E_NO_MEMORY, 334, "");
        if (bitmap > 0 && !read_at(r->fd, f->bitmap, static_cast<size_t>(bitmap), f->area))
            return dberr_code(DT_E_READ, 336, "%s: bitmap", path);
        if (f->page_size > largest)
            largest = f->page_size;
    }
    r->page = static_cast<char *>(d_alloc(static_cast<size_t>(largest > 0 ? largest : 1)));
    if (r->page == nullptr)
        return dberr_code(DT_E_NO_MEMORY, 334, "");
    return 0;
}

// Writes every logged page of one file, then its page zero; syncs and closes it.
int replay_file(replay *r, const log_file *f, const char *logname)
{
    const char *name = db_global.files[f->file].name;
    int fd = fos_open(name, O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0)
        return dberr_code(DT_E_OPEN_FILE, 331, "%s: %s", name, std::strerror(errno));
    int status = 0;
    int32_t bitmap = o_bitmap_bytes(f->pages);
    size_t psize = static_cast<size_t>(f->page_size);
    char index[O_BLOCK];
    for (int32_t block = 0; status == 0 && block < o_blocks(f->pages); block++) {
        if (!(dt_getu32(&f->bitmap[block / 32]) & (0x80000000u >> (block % 32))))
            continue;
        off_t pos = static_cast<off_t>(f->area) + bitmap + static_cast<off_t>(O_BLOCK) * block;
        if (!read_at(r->fd, index, sizeof index, pos)) {
            status = dberr_code(DT_E_READ, 336, "%s: index block %d", logname, block);
            break;
        }
        for (int j = 0; j < O_BLOCK_ENTRIES; j++) {
            int32_t copy = dt_get32(index + 4 * j);
            if (copy == 0)
                continue;
            if (copy < 0 || static_cast<off_t>(copy) + static_cast<off_t>(psize) > r->size ||
                !read_at(r->fd, r->page, psize, copy)) {
                status = dberr_code(DT_E_READ, 336, "%s: copy at %d", logname, copy);
                break;
            }
            off_t at = (static_cast<off_t>(O_BLOCK_ENTRIES) * block + j + 1) *
                       static_cast<off_t>(psize);
            if (fos_pwrite(fd, r->page, psize, at) != static_cast<ssize_t>(psize)) {
                status = dberr_code(DT_E_FILE_FULL, 332,
                                    "Auto-recovery: write of %s @ %lld failed: %d\n", name,
                                    static_cast<long long>(at), errno);
                break;
            }
        }
    }
    if (status == 0 && f->pz_flag) {
        char pz[DIO_PZ_BYTES];
        off_t pos = static_cast<off_t>(f->area) + bitmap +
                    static_cast<off_t>(O_BLOCK) * o_blocks(f->pages);
        if (!read_at(r->fd, pz, sizeof pz, pos))
            status = dberr_code(DT_E_READ, 336, "%s: page zero", logname);
        else if (fos_pwrite(fd, pz, sizeof pz, 0) != static_cast<ssize_t>(sizeof pz))
            status = dberr_code(DT_E_WRITE, 333, "Auto-recovery: write of %s @ 0 failed: %d\n",
                                name, errno);
    }
    if (status == 0 && sync_file(fd) != 0) {
        status = db_status;
        std::fprintf(stderr, "Auto-recovery: sync_file of %s failed: %d\n", name, errno);
    }
    if (fos_close(fd) != 0 && status == 0) {
        std::fprintf(stderr, "Auto-recovery: DB_CLOSE of %s failed: %d\n", name, errno);
        status = dberr_code(DT_E_WRITE, 754, "%s", name);
    }
    return status;
}

int recover_log(const char *logname, dt_task *task, bool *refused)
{
    *refused = false;
    if (db_enter(DT_DB_TASK, task) != 0)
        return db_status;
    dbautorec();
    char name[TAF_NAME_CAP];
    vpathcpy(name, logname, sizeof name);
    int status;
    {
        replay r;
        int32_t tid = 0;
        status = load_log(&r, name, &tid);
        *refused = r.refused;
        if (status != 0)
            return db_status = status;
        int committed = tjf_recover_commit(static_cast<uint32_t>(tid));
        if (committed == DT_NOT_FOUND) {
            std::fprintf(stderr, "Auto-recovery of %s: tfj_tid %ld not commited\n", name,
                         static_cast<long>(static_cast<uint32_t>(tid)));
        } else if (committed != 0) {
            return db_status = committed;
        } else {
            for (int i = 0; i < r.n && status == 0; i++)
                if (r.files[i].area != 0)
                    status = replay_file(&r, &r.files[i], name);
            if (status != 0)
                return db_status = status;
        }
    }
    if (taf_del(name) != 0)
        return db_status;
    return taf_syncfiles();
}

[[noreturn]] void stop_process(int msg, const char *logname)
{
    dbout_code(msg, DT_OUT_ERROR, "*** db_NEMBA auto-recovery of '%s' failed, exiting", logname);
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(EXIT_FAILURE);
}

}  // namespace

int recover(const char *logname, dt_task *task)
{
    bool refused;
    return recover_log(logname, task, &refused);
}

int dt_recover(const char *logname, dt_task *task)
{
    bool refused;
    int status = recover_log(logname, task, &refused);
    // A refused log wrote nothing: the open fails instead. A replay that failed while
    // writing leaves the entry for the next opener, and the process must not go on.
    if (status != 0 && !refused)
        stop_process(535, logname);
    return status;
}

int recovery_check()
{
    if (taf_open() != 0)
        return db_status;
    if (taf_access(0) != 0)
        return db_status;  // the lock manager's part is not reached without it
    if (taf_release() != 0)
        return db_status;
    for (int i = 0; i < TAF_ENTRIES; i++) {
        if (taf_files[i][0] == '\0')
            continue;
        if (!db_global.lockmgr_used && db_global.taf_magic == TAF_MAGIC_JOURNAL)
            return dberr_code(DT_E_NO_LOCK_MANAGER, 98,
                              "Roll forward recovery needed may be needed");
        // A read-only open does not replay; the commit must be completed first.
        if (dio_read_only())
            return dberr_code(DT_E_READ_ONLY, 755, "recovery of %s needed", taf_files[i]);
        char name[TAF_NAME_CAP];
        vpathcpy(name, taf_files[i], sizeof name);
        dt_task self = Nembatask;
        if (dt_recover(name, &self) != 0)
            return db_status;
    }
    if (db_global.lockmgr_used) {
        int code = lmc_recovered(db_global.lm_user);
        if (code != 0)
            return dberr_code(code, 501, "");
    }
    return db_status = 0;
}

int recover_dead_user(const char *logname)
{
    int status = taf_access(0);
    if (status == 0)
        status = taf_release();
    if (status == 0) {
        bool listed = false;
        for (int i = 0; i < TAF_ENTRIES; i++)
            if (std::strcmp(taf_files[i], logname) == 0)
                listed = true;
        if (!listed)
            status = taf_add(logname);
        if (status == 0) {
            dt_task self = Nembatask;
            status = dt_recover(logname, &self);
        }
    }
    if (status != 0)
        stop_process(548, logname);
    return db_status = 0;
}
