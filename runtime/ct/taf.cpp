// The transaction activity file: opening (and creating) it, its byte-range lock, reading and
// writing its five entries, adding and removing log names, syncing it, and the two small
// task-level calls that go with it.
#include "file_os_int.h"
#include "taf_int.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "ct/byteorder.h"
#include "dio_int.h"
#include "error_int.h"
#include "lock_trans_int.h"
#include "path_int.h"
#include "task_int.h"

char taf_files[TAF_ENTRIES][TAF_NAME_CAP];
int taf_delay = 5;

uint16_t taf_checksum(const char *name)
{
    uint32_t sum = TAF_CHECKSUM_SEED;
    for (int i = 0; i < TAF_NAME_CAP && name[i] != '\0'; i++)
        sum += static_cast<unsigned char>(name[i]);
    return static_cast<uint16_t>(sum);
}

static int taf_path(char *out)
{
    vpathcpy(out, db_global.taf_name, DT_PATH_MAX + 1);
    return prefix_dbwdir(out);
}

static void sleep_ms(int ms)
{
    if (ms <= 0)
        return;
    struct timespec ts = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

static void close_fd()
{
    if (db_global.taf_fd >= 0)
        fos_close(db_global.taf_fd);
    db_global.taf_fd = -1;
}

// Seeks to 0 and, with the lock manager, takes the range lock (bounded attempts).
static int lock_taf()
{
    for (int attempt = 1;; attempt++) {
        if (fos_seek(db_global.taf_fd, 0) != 0) {
            dberr_code(DT_E_SEEK, 291, "%s", std::strerror(errno));
            close_fd();
            return DT_E_SEEK;
        }
        if (!db_global.lockmgr_used || fos_lock(db_global.taf_fd, F_LOCK, TAF_LOCK_BYTES) == 0)
            return 0;
        if (attempt >= db_global.taf_tries) {
            dberr_code(DT_E_TAF_ACCESS, 292, "taf lock failed");
            close_fd();
            return DT_E_TAF_ACCESS;
        }
        sleep_ms(db_global.taf_retry_ms);
    }
}

static void unlock_taf()
{
    if (db_global.lockmgr_used && db_global.taf_fd >= 0 &&
        fos_seek(db_global.taf_fd, 0) == 0)
        fos_lock(db_global.taf_fd, F_ULOCK, TAF_LOCK_BYTES);
}

int read_files()
{
    unsigned char buf[TAF_FILE_BYTES];
    if (fos_seek(db_global.taf_fd, 0) != 0)
        return dberr_code(DT_E_SEEK, 282, "%s", std::strerror(errno));
    ssize_t got = fos_pread(db_global.taf_fd, buf, sizeof buf, 0);
    size_t n = got < 0 ? 0 : static_cast<size_t>(got);
    if (n < 2)
        return dberr_code(DT_E_TAF_FILE, 283, "");
    uint16_t magic = dt_host_getu16(buf);
    size_t at;
    uint32_t time;
    if (magic == TAF_MAGIC || magic == TAF_MAGIC_JOURNAL) {
        if (n < 6)
            return dberr_code(DT_E_TAF_FILE, 284, "");
        time = dt_host_getu32(buf + 2);
        at = 6;
    } else if (magic == TAF_MAGIC_OLD) {
        time = 1;
        magic = TAF_MAGIC;
        at = 2;
    } else {
        return dberr_code(DT_E_TAF_FILE, 286, "");
    }
    if (n < at + static_cast<size_t>(TAF_ENTRIES) * TAF_ENTRY_BYTES)
        return dberr_code(DT_E_TAF_FILE, 287, "");
    db_global.taf_magic = static_cast<int16_t>(magic);
    db_global.taf_time = time;
    for (int i = 0; i < TAF_ENTRIES; i++) {
        const unsigned char *e = buf + at + static_cast<size_t>(TAF_ENTRY_BYTES) * i;
        char name[TAF_NAME_CAP];
        std::memcpy(name, e + 2, TAF_NAME_CAP - 1);
        name[TAF_NAME_CAP - 1] = '\0';
        uint16_t stored = dt_host_getu16(e);
        // The checksum runs over the whole name field up to its first NUL.
        char field[TAF_NAME_CAP + 1];
        std::memcpy(field, e + 2, TAF_NAME_CAP);
        field[TAF_NAME_CAP] = '\0';
        if (taf_checksum(field) == stored) {
            std::memcpy(taf_files[i], name, sizeof name);
        } else {
            taf_files[i][0] = '\0';
            dbout_code(534, DT_OUT_WARNING, "Note:  TAF entry #%d is corrupt, skipping", i);
        }
    }
    return 0;
}

int write_files()
{
    if (db_global.taf_magic == TAF_MAGIC && (db_global.options & DT_OPT_JOURNAL))
        db_global.taf_magic = static_cast<int16_t>(TAF_MAGIC_JOURNAL);
    unsigned char buf[TAF_FILE_BYTES];
    std::memset(buf, 0, sizeof buf);
    dt_host_put16(buf, static_cast<uint16_t>(db_global.taf_magic));
    dt_host_put32(buf + 2, db_global.taf_time);
    for (int i = 0; i < TAF_ENTRIES; i++) {
        unsigned char *e = buf + 6 + static_cast<size_t>(TAF_ENTRY_BYTES) * i;
        dt_host_put16(e, taf_checksum(taf_files[i]));
        std::memcpy(e + 2, taf_files[i], std::strlen(taf_files[i]));
    }
    // One write: the entries change together or not at all.
    ssize_t n = fos_pwrite(db_global.taf_fd, buf, sizeof buf, 0);
    if (n != static_cast<ssize_t>(sizeof buf))
        return dberr_code(DT_E_TAF_FILE, n < 6 ? 278 : 281, "%s",
                          n < 0 ? std::strerror(errno) : "short write");
    return commit_file(-1, db_global.taf_fd);
}

int taf_open()
{
    if (db_global.taf_fd >= 0)
        return db_status = 0;
    char path[DT_PATH_MAX + 1];
    if (taf_path(path) != 0)
        return db_status;
    // A link in place of the activity file is never followed: its writes must not land in
    // another file.
    int fd = open_b(path, O_RDWR | O_NOFOLLOW);
    fos_info st;
    // An empty file is one whose creation was cut short before its first write.
    bool empty = fd >= 0 && fos_stat(fd, &st) == 0 && st.kind == FOS_REGULAR && st.size == 0 &&
                 !dio_read_only();
    if ((fd < 0 && errno == ENOENT) || empty) {
        if (dio_read_only()) {
            // Nothing to read and nothing may be created: no commit is listed.
            std::memset(taf_files, 0, sizeof taf_files);
            return db_status = 0;
        }
        if (!empty)
            fd = open_b(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW);
        if (fd < 0)
            return dberr_code(DT_E_TAF_FILE, 288, "%s: %s", path, std::strerror(errno));
        db_global.taf_fd = fd;
        db_global.taf_magic = static_cast<int16_t>(TAF_MAGIC);
        db_global.taf_time = static_cast<uint32_t>(std::time(nullptr));
        std::memset(taf_files, 0, sizeof taf_files);
        if (write_files() != 0) {
            int status = db_status;
            close_fd();
            return db_status = status;
        }
        return db_status = 0;
    }
    if (fd < 0)
        return dberr_code(DT_E_TAF_FILE, 289, "%s: %s", path, std::strerror(errno));
    db_global.taf_fd = fd;
    if (lock_taf() != 0)
        return db_status;
    int status = read_files();
    unlock_taf();
    return db_status = status;
}

int taf_close()
{
    close_fd();
    return db_status = 0;
}

static bool all_in_use()
{
    for (int i = 0; i < TAF_ENTRIES; i++)
        if (taf_files[i][0] == '\0')
            return false;
    return true;
}

int taf_access(int mode)
{
    if (taf_open() != 0)
        return db_status;
    if (db_global.taf_fd < 0)
        return db_status = 0;  // read-only without an activity file
    for (int looks = 1;; looks++) {
        if (lock_taf() != 0)
            return db_status;
        if (read_files() != 0) {
            int status = db_status;
            unlock_taf();
            return db_status = status;
        }
        if (mode != 1 || !all_in_use())
            return db_status = 0;
        unlock_taf();
        // Bounded: a commit waits for a free entry before its commit point, never after.
        if (looks >= TAF_FREE_LOOKS)
            return dberr_code(DT_E_TAF_ACCESS, 740, "no free activity file entry");
        if (taf_delay > 0)
            ::sleep(static_cast<unsigned>(taf_delay));
    }
}

int taf_release()
{
    int status = 0;
    if (db_global.taf_fd >= 0 && !dio_read_only())
        status = write_files();
    unlock_taf();
    return db_status = status;
}

int taf_put(const char *name)
{
    // A name listed already (an open in mode c skipped its replay, and the log has been
    // written anew since) is not listed twice: the removal at the end of the commit would take
    // out only one of them and leave the other to replay a log that no longer holds its commit.
    for (int i = 0; i < TAF_ENTRIES; i++)
        if (taf_files[i][0] != '\0' && std::strcmp(taf_files[i], name) == 0)
            return db_status = 0;
    for (int i = 0; i < TAF_ENTRIES; i++) {
        if (taf_files[i][0] == '\0') {
            vpathcpy(taf_files[i], name, TAF_NAME_CAP);
            return db_status = 0;
        }
    }
    return dberr_code(DT_E_TAF_ACCESS, 741, "no free activity file entry");
}

int taf_add(const char *name)
{
    if (taf_access(1) != 0)
        return db_status;
    int status = taf_put(name);
    int released = taf_release();
    return db_status = status != 0 ? status : released;
}

int taf_del(const char *name)
{
    if (taf_access(0) != 0)
        return db_status;
    for (int i = 0; i < TAF_ENTRIES; i++) {
        if (std::strcmp(taf_files[i], name) == 0 && taf_files[i][0] != '\0') {
            taf_files[i][0] = '\0';
            break;
        }
    }
    return taf_release();
}

int taf_syncfiles()
{
    if (taf_open() != 0)
        return db_status;
    if (db_global.taf_fd < 0)
        return db_status = 0;
    return db_status = sync_file(db_global.taf_fd);
}

int dt_settafvars(int delay_ms, int attempts, dt_task *task)
{
    if (db_enter(DT_DB_TASK, task) != 0)
        return db_status;
    db_global.taf_retry_ms = delay_ms;
    db_global.taf_tries = attempts;
    return db_status = 0;
}

int dt_checkpoint(dt_task *task)
{
    if (db_enter(DT_DB_TASK, task) != 0)
        return db_status;
    if (db_global.open_mode == DT_MODE_CLOSED)
        return dberr_code(DT_E_NOT_OPEN, 152, "");
    int code = lmc_checkpoint();
    if (code != 0)
        return dberr_code(code, 515, "Checkpoint failed\n");
    return db_status = 0;
}
