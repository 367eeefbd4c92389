// The lock table file's layout: the sections for a set of capacities, the process-wide
// pointers into a mapped table, the check of a header found in a file, the setting up of an
// empty table and the file's size.
#include "lock_table_int.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "ct/dt.h"
#include "error_int.h"
#include "file_os_int.h"

// These globals are one process's view of the table. set_shm_globals derives them from a mapped
// header, and shm_header_sane checks a header found in a file before its capacities are relied on.
// For a new table, shm_wanted_layout gives the layout, adjust_file_size makes the file that long,
// and initialize_memory fills the mapping and marks it ready as its last step. The pointers hold
// for one mapping and must be set again after another is made.
shm_header *shm_hdr = nullptr;
shm_user *usertab = nullptr;
shm_taf *taftab = nullptr;
shm_file *filetab = nullptr;
shm_entry *req_queue = nullptr;
unsigned char *btmap = nullptr;
int32_t lm_userbytes = 0, lm_filebytes = 0, lm_bitmaplen = 0;
int32_t chkpoint_inv = SHM_CHKPOINT_INTERVAL;
int32_t DEADUSER_FACTOR = 4;
int32_t INIT_TIME = 2;

namespace {

// Used for the layout of new tables; an existing table's capacities come from its own header.
int32_t want_users = SHM_DEFAULT_CAP, want_files = SHM_DEFAULT_CAP, want_queue = SHM_DEFAULT_CAP;

long round8(long n)
{
    return (n + 7) / 8 * 8;
}

}  // namespace

// Sections follow one another without gaps except the rounding to 8. With 128 of each, the user
// rows start at 248, TAF rows at 147704, file rows at 153848, the queue at 159992 and the bitmaps
// at 161528, and the size is 171768.
shm_layout shm_layout_for(int32_t users, int32_t files, int32_t queue)
{
    shm_layout l;
    l.users = users;
    l.files = files;
    l.queue = queue;
    // Rounds up to whole bytes: 8 files need 1 byte, 9 need 2.
    l.file_bytes = (files - 1) / 8 + 1;
    l.user_bytes = (users - 1) / 8 + 1;
    l.bitmap_len = 3 * users * l.file_bytes + 2 * files * l.user_bytes;
    l.user_rows = SHM_HEADER;
    l.taf_rows = l.user_rows + static_cast<long>(SHM_USER_ROW) * users;
    l.file_rows = l.taf_rows + static_cast<long>(SHM_TAF_ROW) * users;
    l.queue_at = l.file_rows + static_cast<long>(SHM_FILE_ROW) * files;
    l.bitmap_at = l.queue_at + round8(static_cast<long>(SHM_QUEUE_ENTRY) * queue);
    l.size = l.bitmap_at + round8(l.bitmap_len);
    return l;
}

void shm_set_capacities(int32_t users, int32_t files, int32_t queue)
{
    if (users > 0)
        want_users = users;
    if (files > 0)
        want_files = files;
    if (queue > 0)
        want_queue = queue;
}

shm_layout shm_wanted_layout()
{
    return shm_layout_for(want_users, want_files, want_queue);
}

// Reads the capacities from the header, so they must be written, or checked by shm_header_sane,
// before this call.
void set_shm_globals(void *table)
{
    char *base = static_cast<char *>(table);
    shm_hdr = static_cast<shm_header *>(table);
    shm_layout l = shm_layout_for(shm_hdr->users, shm_hdr->files, shm_hdr->queue_cap);
    usertab = reinterpret_cast<shm_user *>(base + l.user_rows);
    taftab = reinterpret_cast<shm_taf *>(base + l.taf_rows);
    filetab = reinterpret_cast<shm_file *>(base + l.file_rows);
    req_queue = reinterpret_cast<shm_entry *>(base + l.queue_at);
    btmap = reinterpret_cast<unsigned char *>(base + l.bitmap_at);
    lm_userbytes = l.user_bytes;
    lm_filebytes = l.file_bytes;
    lm_bitmaplen = l.bitmap_len;
    chkpoint_inv = shm_hdr->chkpoint_inv;
}

// Recomputes the layout from the three capacities and requires the stored sizes to agree. A file
// longer than the layout passes. The ready state and the version are not looked at.
bool shm_header_sane(const void *table, long file_size)
{
    if (file_size < SHM_HEADER)
        return false;
    const shm_header *h = static_cast<const shm_header *>(table);
    auto cap_ok = [](int32_t n) { return n >= 1 && n <= SHM_MAX_CAP; };
    // Must come before the layout is computed: the bounds keep its 32-bit bitmap length from
    // overflowing (10485760 bytes at 4096 users and files).
    if (!cap_ok(h->users) || !cap_ok(h->files) || !cap_ok(h->queue_cap))
        return false;
    shm_layout l = shm_layout_for(h->users, h->files, h->queue_cap);
    return file_size >= l.size && h->user_bytes == l.user_bytes &&
           h->file_bytes == l.file_bytes && h->bitmap_len == l.bitmap_len &&
           h->taf_cap == h->users && h->users_in_use >= 0 && h->users_in_use <= h->users &&
           h->tafs_in_use >= 0 && h->tafs_in_use <= h->taf_cap && h->files_in_use >= 0 &&
           h->files_in_use <= h->files && h->free_head >= -1 && h->free_head < h->queue_cap &&
           h->chkpoint_inv > 0;
}

// The mapping must hold at least l.size bytes. State is 0 from the first write on, so a failure
// return leaves a table that is not marked ready.
int initialize_memory(void *table, const shm_layout &l, int64_t version)
{
    shm_header *h = static_cast<shm_header *>(table);
    h->state = 0;
    h->chkpoint_inv = SHM_CHKPOINT_INTERVAL;
    h->users = l.users;
    h->taf_cap = l.users;
    h->queue_cap = l.queue;
    h->user_bytes = l.user_bytes;
    h->file_bytes = l.file_bytes;
    h->bitmap_len = l.bitmap_len;
    h->files = l.files;
    h->change_counter = 1;
    h->users_in_use = 0;
    // TAF rows are made by the logins, one per activity file.
    h->tafs_in_use = 0;
    h->free_head = 0;
    h->files_in_use = 0;
    h->holder = 0;
    // Needs the capacities written above; the loops below reach the rows through these globals.
    set_shm_globals(h);

    pthread_mutexattr_t ma;
    int err = pthread_mutexattr_init(&ma);
    if (err != 0) {
        dberr_code(DT_E_SHARED_LOCKS, 564, "pthread_mutexattr_init: %s", std::strerror(err));
        return DT_E_SYSTEM;
    }
    pthread_mutexattr_setpshared(&ma, PTHREAD_PROCESS_SHARED);
    // With a robust mutex, the next taker is told that the holder died instead of blocking
    // forever.
    pthread_mutexattr_setrobust(&ma, PTHREAD_MUTEX_ROBUST);
    std::memset(&h->mutex, 0, sizeof h->mutex);
    err = pthread_mutex_init(&h->mutex, &ma);
    // Destroyed before err is tested, so both outcomes release the attributes.
    pthread_mutexattr_destroy(&ma);
    if (err != 0) {
        dberr_code(DT_E_SHARED_LOCKS, 565, "pthread_mutex_init: %s", std::strerror(err));
        return DT_E_SYSTEM;
    }
    std::memset(h->mutex2, 0, sizeof h->mutex2);
    std::memset(h->cond, 0, sizeof h->cond);

    pthread_condattr_t ca;
    err = pthread_condattr_init(&ca);
    if (err != 0) {
        dberr_code(DT_E_SHARED_LOCKS, 566, "pthread_condattr_init: %s", std::strerror(err));
        return DT_E_SYSTEM;
    }
    pthread_condattr_setpshared(&ca, PTHREAD_PROCESS_SHARED);
    // The same clock as shm_now_ms, so wait deadlines do not move when the wall clock is set.
    pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
    for (int k = 0; k < l.users; k++) {
        shm_user *u = &usertab[k];
        std::memset(u, 0, sizeof *u);
        // Offsets count from the start of the bitmap area. With 16-byte file maps, user 2 gets 96,
        // 112 and 128.
        u->open_map = 3 * l.file_bytes * k;
        u->held_map = u->open_map + l.file_bytes;
        u->req_map = u->open_map + 2 * l.file_bytes;
        // Row links use -1 for none because 0 is a valid row index.
        u->pid = -1;
        u->taf = -1;
        u->next = -1;
        u->timeout = SHM_TIMEOUT;
        u->recovering = -1;
        u->state = LU_FREE;
        err = pthread_cond_init(&u->cond, &ca);
        if (err != 0) {
            pthread_condattr_destroy(&ca);
            dberr_code(DT_E_SHARED_LOCKS, 567, "pthread_cond_init: %s", std::strerror(err));
            return DT_E_SYSTEM;
        }
    }
    pthread_condattr_destroy(&ca);
    for (int k = 0; k < l.users; k++) {
        std::memset(&taftab[k], 0, sizeof taftab[k]);
        taftab[k].first_user = -1;
    }
    for (int k = 0; k < l.files; k++) {
        shm_file *f = &filetab[k];
        std::memset(f, 0, sizeof *f);
        f->state = 'f';
        // File maps follow all the user maps. With 128 of each, file 2 gets 6144 + 64 = 6208, and
        // its held map is at 6224.
        f->open_map = 3 * l.file_bytes * l.users + 2 * l.user_bytes * k;
        f->held_map = f->open_map + l.user_bytes;
        f->queue = f->held_queue = -1;
        f->intent = -1;
    }
    // Chains the whole queue into the free list that free_head starts at 0: with three entries,
    // the links are 1, 2, -1.
    for (int k = 0; k < l.queue; k++)
        req_queue[k] = {'f', -1, k + 1 < l.queue ? k + 1 : -1};
    zeromem(btmap, static_cast<size_t>(l.bitmap_len));
    // Last: the table becomes valid.
    h->version = version;
    h->boot_time = lmc_boot_time;
    // The release order makes every write above visible to a process that reads the ready state
    // with acquire order.
    __atomic_store_n(&h->state, SHM_STATE_READY, __ATOMIC_RELEASE);
    return 0;
}

int adjust_file_size(long size, int fd)
{
    fos_info st;
    if (fos_stat(fd, &st) != 0) {
        dberr_code(DT_E_SHARED_LOCKS, 635, "Unable to extend lockmap file: %s",
                   std::strerror(errno));
        return DT_E_SYSTEM;
    }
    if (st.size == size)
        return 0;
    if (st.size < size) {
        char zero = 0;
        // One byte written at the last offset extends the file; the gap reads as zeros and
        // existing contents stay.
        if (fos_pwrite(fd, &zero, 1, size - 1) != 1) {
            dberr_code(DT_E_SHARED_LOCKS, 635, "Unable to extend lockmap file: %s",
                       std::strerror(errno));
            return DT_E_SYSTEM;
        }
        if (fos_seek(fd, 0) != 0) {
            dberr_code(DT_E_SHARED_LOCKS, 636, "Unable to extend lockmap file: %s",
                       std::strerror(errno));
            return DT_E_SYSTEM;
        }
        return 0;
    }
    if (fos_truncate(fd, size) != 0) {
        dberr_code(DT_E_SHARED_LOCKS, 637, "Unable to truncate lockmap file: %s",
                   std::strerror(errno));
        return DT_E_SYSTEM;
    }
    return 0;
}

int64_t shm_now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}

// Part milliseconds are dropped: 2 s and 999999999 ns give 2999.
int64_t shm_now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void shm_pause(int seconds)
{
    // Zero or a negative count sleeps 10 ms.
    struct timespec ts = {seconds > 0 ? seconds : 0, seconds > 0 ? 0 : 10000000L};
    // An interrupted nanosleep stores the time left in ts, so the loop sleeps just the remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
