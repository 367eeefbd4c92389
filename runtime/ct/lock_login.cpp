// Logging a task in to the lock manager: the settings, the boot marker and the boot
// identity, opening and mapping the lock table file (made anew when it is new or stale, and
// only under the ".lck" lock), the TAF row of the task's activity file, and a user row;
// and unmapping the table at logout.
//
// Security of the two files: both are made 0600 (0660 when TARN_LOCK_GROUP names a group,
// which then owns them), never through a symbolic link; a file owned by another user (unless
// it belongs to the configured group) or open to others is refused. A stale table is made
// anew only when no process that logged in with it runs any more.
#include "lock_mgr_int.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include "ct/dt.h"
#include "error_int.h"
#include "file_os_int.h"
#include "task_int.h"

int shm_login_failure = DT_E_SYSTEM;
pid_t lmc_pid = 0;
char lmc_userid[256];
int64_t lmc_boot_time = -1;

namespace {

const char kMarkerDirDefault[] = "/var/lock/subsys";
const char kMarkerName[] = "kelmane";
const char kBootId[] = "/proc/sys/kernel/random/boot_id";
enum { PATH_CAP = 1100 };

// A decimal number of digits only that fits an int; false otherwise.
bool parse_count(const char *text, int32_t *out)
{
    if (text == nullptr || *text == '\0')
        return false;
    long long v = 0;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p < '0' || *p > '9' || v > 100000000)
            return false;
        v = v * 10 + (*p - '0');
    }
    *out = static_cast<int32_t>(v);
    return true;
}

void read_settings()
{
    int32_t v;
    DEADUSER_FACTOR = parse_count(std::getenv("SMLM_DEADUSER_FACTOR"), &v) ? v : 4;
    if (DEADUSER_FACTOR < 1)
        DEADUSER_FACTOR = 1;
    INIT_TIME = parse_count(std::getenv("SMLM_LOCKMAP_INIT_TIME"), &v) ? v : 2;
}

// The group named by TARN_LOCK_GROUP (a name or a number): true with *gid set.
bool lock_group(gid_t *gid)
{
    const char *name = std::getenv("TARN_LOCK_GROUP");
    if (name == nullptr || *name == '\0')
        return false;
    int32_t n;
    if (parse_count(name, &n)) {
        *gid = static_cast<gid_t>(n);
        return true;
    }
    struct group gr, *found = nullptr;
    char buf[4096];
    if (getgrnam_r(name, &gr, buf, sizeof buf, &found) != 0 || found == nullptr)
        return false;
    *gid = found->gr_gid;
    return true;
}

// Opens (creating it when missing) the table file or its lock file for read and write and
// checks whose it is: the descriptor, or -1 with the report made (open_msg for a failed
// open, with its own detail text).
int open_guarded(const char *path, int open_msg, const char *what)
{
    gid_t gid = 0;
    bool grouped = lock_group(&gid);
    mode_t mode = grouped ? 0660 : 0600;
    const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
    int fd = fos_open(path, flags | O_CREAT | O_EXCL, mode);
    bool made = fd >= 0;
    if (fd < 0 && errno == EEXIST)
        fd = fos_open(path, flags, 0);
    if (fd < 0) {
        dberr_code(DT_E_SHARED_LOCKS, open_msg, "Error opening %s %s: %s", what, path,
                   std::strerror(errno));
        return -1;
    }
    if (made && (fos_set_mode(fd, mode) != 0 || (grouped && fos_set_group(fd, gid) != 0))) {
        dberr_code(DT_E_SHARED_LOCKS, open_msg, "Error opening %s %s: %s", what, path,
                   std::strerror(errno));
        fos_close(fd);
        return -1;
    }
    fos_info st;
    if (fos_stat(fd, &st) != 0) {
        dberr_code(DT_E_SHARED_LOCKS, 630, "Login: mmap file: %s", std::strerror(errno));
        fos_close(fd);
        return -1;
    }
    const char *refusal = nullptr;
    if (st.kind != FOS_REGULAR)
        refusal = "is not a regular file";
    else if (st.owner != ::geteuid() && !(grouped && st.group == gid))
        refusal = "is owned by another user";
    else if ((st.mode & (grouped ? 0007 : 0077)) != 0)
        refusal = "is open to other users";
    if (refusal != nullptr) {
        dberr_code(DT_E_SHARED_LOCKS, 963, "%s %s %s (owner %u, mode %o): refused", what, path,
                   refusal, static_cast<unsigned>(st.owner), static_cast<unsigned>(st.mode));
        fos_close(fd);
        return -1;
    }
    return fd;
}

// The boot marker: made when missing; false when it cannot be read or made.
bool marker_present()
{
    const char *dir = std::getenv("TARN_LOCK_MARKER_DIR");
    if (dir == nullptr || *dir == '\0')
        dir = kMarkerDirDefault;
    char path[PATH_CAP];
    if (std::snprintf(path, sizeof path, "%s/%s", dir, kMarkerName) >= static_cast<int>(sizeof path))
        return false;
    fos_info st;
    if (fos_path_stat(path, true, &st) == 0)
        return true;
    if (errno != ENOENT)
        return false;
    if (fos_mkdir(dir, 0755) != 0 && errno != EEXIST)
        return false;
    int fd = fos_open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    fos_close(fd);
    return true;
}

int64_t clock_version()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Maps the table file (with one more try after INIT_TIME for a transient refusal).
void *map_table(int fd, long size, const char *path)
{
    void *addr = fos_map(fd, static_cast<size_t>(size));
    if (addr == nullptr && (errno == EACCES || errno == EAGAIN)) {
        shm_pause(INIT_TIME);
        addr = fos_map(fd, static_cast<size_t>(size));
        if (addr == nullptr) {
            dberr_code(DT_E_SHARED_LOCKS, 563, "Unable to mmap lockmap file %s: %s", path,
                       std::strerror(errno));
            return nullptr;
        }
    }
    if (addr == nullptr)
        dberr_code(DT_E_SHARED_LOCKS, 562, "Unable to mmap lockmap file %s: %s", path,
                   std::strerror(errno));
    return addr;
}

// What a login finds in the table file.
enum table_kind { TABLE_USABLE, TABLE_STALE, TABLE_STALE_IN_USE };

// Whether any row of a mapped table (whose header is sane) holds a running process.
bool any_live_row(const void *table)
{
    void *saved = shm_hdr;
    set_shm_globals(const_cast<void *>(table));
    bool live = false;
    for (int u = 0; u < shm_hdr->users_in_use && !live; u++)
        live = user_in_use(u) && usertab[u].pid != -1 &&
               shm_is_live_process(usertab[u].pid, usertab[u].start_time);
    if (saved != nullptr && saved != table)
        set_shm_globals(saved);
    return live;
}

table_kind look_at(const void *table, long file_size, const shm_layout &want)
{
    const shm_header *h = static_cast<const shm_header *>(table);
    bool sane = shm_header_sane(table, file_size);
    if (sane && __atomic_load_n(&h->state, __ATOMIC_ACQUIRE) == SHM_STATE_READY &&
        h->boot_time == lmc_boot_time && h->version != -1) {
        bool same_caps = h->users == want.users && h->files == want.files &&
                         h->queue_cap == want.queue;
        // A table in use keeps its capacities; an idle one is made again with ours.
        if (same_caps || any_live_row(table))
            return TABLE_USABLE;
        return TABLE_STALE;
    }
    if (sane && h->state == SHM_STATE_READY && any_live_row(table))
        return TABLE_STALE_IN_USE;
    return TABLE_STALE;
}

struct login_state {
    const char *path;
    int fd = -1;
    void *addr = nullptr;
    long mapped = 0;
};

// Maps at least size bytes (the mapping made again when it is smaller).
bool cover(login_state *ls, long size)
{
    if (ls->addr != nullptr && ls->mapped >= size)
        return true;
    if (ls->addr != nullptr)
        fos_unmap(ls->addr, static_cast<size_t>(ls->mapped));
    ls->addr = map_table(ls->fd, size, ls->path);
    ls->mapped = ls->addr != nullptr ? size : 0;
    return ls->addr != nullptr;
}

long file_size(int fd)
{
    fos_info st;
    if (fos_stat(fd, &st) != 0) {
        std::fprintf(stderr, "shm_login: MMAP file: %s\n", std::strerror(errno));
        return -1;
    }
    return static_cast<long>(st.size);
}

// Makes sure the mapping holds a usable table: 0, or -1 (reported).
int make_usable(login_state *ls, const shm_layout &want, int64_t candidate)
{
    long size = file_size(ls->fd);
    if (size < 0 || !cover(ls, size > want.size ? size : want.size))
        return -1;
    if (look_at(ls->addr, size, want) == TABLE_USABLE)
        return 0;
    int lfd;
    if (!lock_lockmap_file(&lfd, 3))
        return -1;
    int status = 0;
    // Under the ".lck" lock the file may have grown or been made anew meanwhile.
    size = file_size(ls->fd);
    if (size < 0 || !cover(ls, size > want.size ? size : want.size)) {
        status = -1;
    } else {
        table_kind kind = look_at(ls->addr, size, want);
        if (kind == TABLE_STALE_IN_USE) {
            dberr_code(DT_E_SHARED_LOCKS, 553,
                       "shared-memory version not set, but there are live logged in users.");
            status = -1;
        } else if (kind == TABLE_STALE) {
            if (adjust_file_size(want.size, ls->fd) != 0 ||
                initialize_memory(ls->addr, want, candidate) != 0)
                status = -1;
        }
    }
    if (unlock_lockmap_file(lfd) != 0)
        status = -1;
    return status;
}

// A free user row (the first free one among those in use, else the next): -1 when none.
int free_user_row()
{
    for (int u = 0; u < shm_hdr->users_in_use; u++)
        if (!user_in_use(u))
            return u;
    return shm_hdr->users_in_use < shm_hdr->users ? shm_hdr->users_in_use : -1;
}

// The work of a login with the mutex held: the user row index or -1.
int take_row(const char *userid)
{
    uint64_t inode, device;
    uint32_t taf_time;
    shm_own_taf(&inode, &device, &taf_time);
    int taf = shm_taf_row(inode, device, taf_time);
    if (taf < 0) {
        dberr_code(DT_E_SHARED_LOCKS, 965, "No room for activity file (maxusers = %d)",
                   shm_hdr->users);
        return -1;
    }
    // One user id per activity file: two would share one recovery log.
    for (int u = taftab[taf].first_user, n = 0; u >= 0 && n <= shm_hdr->users;
         u = usertab[u].next, n++) {
        if (streq(usertab[u].userid, userid) && usertab[u].pid != -1 &&
            shm_is_live_process(usertab[u].pid, usertab[u].start_time)) {
            dberr_code(DT_E_USER_ID_IN_USE, 966, "%s (process %d)", userid, usertab[u].pid);
            shm_login_failure = DT_E_USER_ID_IN_USE;
            return -1;
        }
    }
    int row = free_user_row();
    if (row < 0) {
        dberr_code(DT_E_SHARED_LOCKS, 569, "User table full - looking for dead users");
        clean_dead_users();
        row = free_user_row();
    }
    if (row < 0) {
        dberr_code(DT_E_SHARED_LOCKS, 568, "User table full (maxusers = %d)", shm_hdr->users);
        return -1;
    }
    shm_fill_user(row, userid, lmc_pid, shm_start_time(lmc_pid),
                  static_cast<uint32_t>(::geteuid()), taf);
    return row;
}

void fail_login(login_state *ls)
{
    if (ls->addr != nullptr)
        fos_unmap(ls->addr, static_cast<size_t>(ls->mapped));
    if (shm_hdr == ls->addr)
        shm_hdr = nullptr;
    if (ls->fd >= 0 && fos_close(ls->fd) != 0)
        dberr_code(DT_E_SHARED_LOCKS, 554, "Unable to close %s: %s", ls->path,
                   std::strerror(errno));
    db_global.lockmap_addr = nullptr;
    db_global.lockmap_fd = -1;
    db_global.lockmap_size = 0;
    dberr_code(DT_E_SHARED_LOCKS, 555, "Login failed for process %d, lockmap file %s", lmc_pid,
               ls->path);
}

}  // namespace

int shm_boot_identity(int64_t *out)
{
    int fd = fos_open(kBootId, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    char text[64];
    ssize_t n = fos_read(fd, text, sizeof text - 1);
    fos_close(fd);
    if (n <= 0)
        return -1;
    uint64_t id = 0;
    int digits = 0;
    for (ssize_t i = 0; i < n && digits < 16; i++) {
        char c = text[i];
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0)
            continue;
        id = id << 4 | static_cast<uint64_t>(v);
        digits++;
    }
    if (digits < 16)
        return -1;
    // -1 marks "none": keep the identity clear of it.
    *out = static_cast<int64_t>(id & 0x7FFFFFFFFFFFFFFFull);
    return 0;
}

void shm_own_taf(uint64_t *inode, uint64_t *device, uint32_t *taf_time)
{
    fos_info st;
    if (db_global.taf_fd >= 0 && fos_stat(db_global.taf_fd, &st) == 0) {
        *inode = st.inode;
        *device = st.device;
        *taf_time = db_global.taf_time;
        return;
    }
    *inode = *device = static_cast<uint64_t>(-1);
    *taf_time = 0;
}

int shm_taf_row(uint64_t inode, uint64_t device, uint32_t taf_time)
{
    static int round_robin = 0;
    for (int k = 0; k < shm_hdr->tafs_in_use; k++)
        if (taftab[k].inode == inode && taftab[k].device == device &&
            taftab[k].taf_time == taf_time)
            return k;
    int row = -1;
    if (shm_hdr->tafs_in_use < shm_hdr->taf_cap) {
        row = shm_hdr->tafs_in_use++;
    } else {
        for (int i = 0; i < shm_hdr->taf_cap && row < 0; i++) {
            int k = (round_robin + i) % shm_hdr->taf_cap;
            if (taftab[k].first_user == -1) {
                row = k;
                round_robin = k + 1;
            }
        }
        if (row < 0)
            return -1;
    }
    shm_taf *t = &taftab[row];
    t->inode = inode;
    t->device = device;
    t->taf_time = taf_time;
    t->due = 0;
    t->first_user = -1;
    t->holdings = 0;
    t->recovery = TR_OPEN_DUE;
    t->chkpoint = inode == static_cast<uint64_t>(-1) && device == static_cast<uint64_t>(-1)
                      ? TC_NEVER
                      : TC_ROLL;
    return row;
}

void shm_fill_user(int user, const char *userid, pid_t pid, uint32_t start, uint32_t uid, int taf)
{
    shm_user *u = &usertab[user];
    lm_copy(u->userid, sizeof u->userid, userid);
    u->pid = pid;
    u->start_time = start;
    u->uid = uid;
    map_zero(u->open_map, lm_filebytes);
    map_zero(u->held_map, lm_filebytes);
    map_zero(u->req_map, lm_filebytes);
    u->pending = 0;
    u->waiting = 0;
    u->timeout = SHM_TIMEOUT;
    u->deadline = shm_now_ms() + 20000;
    u->logname[0] = '\0';
    u->recovering = -1;
    u->state = LU_ACTIVE;
    u->taf = taf;
    u->next = taftab[taf].first_user;
    taftab[taf].first_user = user;
    if (user >= shm_hdr->users_in_use)
        shm_hdr->users_in_use = user + 1;
}

int lock_lockmap_file(int *fd, int attempts)
{
    char path[PATH_CAP];
    std::snprintf(path, sizeof path, "%s.lck", db_global.lockmgr_name);
    *fd = open_guarded(path, 558, "locking file");
    if (*fd < 0)
        return 0;
    pid_t last = -1;
    int sleeps = 0;
    for (int looks = 0; looks < 100; looks++) {
        if (fos_lock_file(*fd) == 0)
            return 1;
        if (errno != EACCES && errno != EAGAIN)
            break;
        pid_t who;
        if (fos_lock_holder(*fd, &who) != 0)
            break;
        if (who == 0)
            continue;   // released meanwhile: try again at once
        if (who == last || sleeps >= attempts)
            break;
        last = who;
        shm_pause(INIT_TIME);
        sleeps++;
    }
    dberr_code(DT_E_SHARED_LOCKS, 559, "Error: Unable to acquire lock on %s: %s", path,
               std::strerror(errno));
    fos_close(*fd);
    *fd = -1;
    return 0;
}

int unlock_lockmap_file(int fd)
{
    int status = 0;
    if (fos_unlock_file(fd) != 0) {
        dberr_code(DT_E_SHARED_LOCKS, 560, "Error: Unable to unlock %s%s: %s",
                   db_global.lockmgr_name, ".lck", std::strerror(errno));
        status = DT_E_SYSTEM;
    }
    if (fos_close(fd) != 0) {
        dberr_code(DT_E_SHARED_LOCKS, 561, "Error: Unable to close %s%s: %s",
                   db_global.lockmgr_name, ".lck", std::strerror(errno));
        status = DT_E_SYSTEM;
    }
    return status;
}

int shm_login(const char *userid)
{
    shm_login_failure = DT_E_SYSTEM;
    read_settings();
    lmc_pid = ::getpid();
    lm_copy(lmc_userid, sizeof lmc_userid, userid);
    login_state ls;
    ls.path = db_global.lockmgr_name;
    if (std::strlen(userid) >= SHM_USERID_CAP) {
        dberr_code(DT_E_SHARED_LOCKS, 964, "user id %s is longer than %d characters", userid,
                   SHM_USERID_CAP - 1);
        fail_login(&ls);
        return -1;
    }
    if (!marker_present() || shm_boot_identity(&lmc_boot_time) != 0) {
        lmc_boot_time = -1;
        dberr_code(DT_E_SHARED_LOCKS, 633,
                   "Failed to get start time - Kelmane does not appear to be running");
        fail_login(&ls);
        return -1;
    }
    int64_t candidate = clock_version();
    shm_layout want = shm_wanted_layout();
    ls.fd = open_guarded(ls.path, 556, "lockmgr file");
    if (ls.fd < 0) {
        fail_login(&ls);
        return -1;
    }
    for (int pass = 0; pass < 3; pass++) {
        if (make_usable(&ls, want, candidate) != 0)
            break;
        int64_t seen = static_cast<shm_header *>(ls.addr)->version;
        db_global.lockmap_addr = ls.addr;
        db_global.lockmap_fd = ls.fd;
        db_global.lockmap_size = ls.mapped;
        set_shm_globals(ls.addr);
        bool dead = find_dead_users();
        if (shm_lock(1) != 0)
            break;
        if (shm_hdr->version == -1) {
            dberr_code(DT_E_SHARED_LOCKS, 553,
                       "shared-memory version not set, but there are live logged in users.");
            shm_unlock();
            break;
        }
        if (shm_hdr->version != seen) {
            // Made anew while this login looked at it: look again.
            shm_unlock();
            continue;
        }
        db_global.lm_version = shm_hdr->version;
        if (dead)
            clean_dead_users();
        int row = take_row(userid);
        if (shm_unlock() != 0 || row < 0)
            break;
        return row;
    }
    fail_login(&ls);
    return -1;
}

int shm_close_lockmgr()
{
    int status = 0;
    if (db_global.lockmap_addr != nullptr &&
        fos_unmap(db_global.lockmap_addr, static_cast<size_t>(db_global.lockmap_size)) != 0) {
        dberr_code(DT_E_SHARED_LOCKS, 639, "Unable to remove shared memory segment: %s",
                   std::strerror(errno));
        status = -1;
    }
    if (shm_hdr == db_global.lockmap_addr)
        shm_hdr = nullptr;
    if (db_global.lockmap_fd >= 0)
        fos_close(db_global.lockmap_fd);
    db_global.lockmap_addr = nullptr;
    db_global.lockmap_fd = -1;
    db_global.lockmap_size = 0;
    return status;
}
