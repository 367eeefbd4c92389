// The lock table file: the whole state of the lock manager, in one file that every process
// using the lock manager maps shared, under a process-shared mutex that lives in the file.
//
// Layout (host byte order): header (248 bytes); U user rows of 1152 bytes; U TAF rows of 48;
// F file rows of 48; Q request queue entries of 12 (rounded up to a multiple of 8); the bitmap
// area of BL = 3 U FB + 2 F UB bytes (rounded up to a multiple of 8), FB = (F - 1) / 8 + 1
// and UB = (U - 1) / 8 + 1. User row k's bitmaps (open files, held locks, current request)
// lie at 3 FB k, + FB, + 2 FB of the area; file row k's (users that have it open, that hold
// a lock on it) at 3 FB U + 2 UB k and + UB. Bit n of a bitmap is in byte n / 8, mask
// 0x80 >> (n mod 8). With 128 of each the file is 171768 bytes.
//
// Contract:
// - Every access to the tables is made between shm_lock and shm_unlock (or inside
//   shm_sleep, which gives the mutex up while it waits). The globals below point into the
//   mapping of the active task; shm_lock points them again.
// - The mutexes are robust: a holder that dies leaves the mutex to the next taker, which
//   repairs what the dead holder may have left half done (shm_repair) before it goes on.
// - A row is bound to the process that logged in with it (its process id, the process's
//   start time, its user id): a process is taken for dead only when no process of that id
//   and start time runs.
// - The table file and its ".lck" file are made 0600 (0660 with a group configured), never
//   through a symbolic link, and a table owned by another user (or open to others) is
//   refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <pthread.h>
#include <sys/types.h>

// Capacities and sizes.
enum {
    SHM_DEFAULT_CAP = 128,       // users, files and queue entries by default
    SHM_MAX_CAP = 4096,          // largest capacity a table may claim
    SHM_HEADER = 248,
    SHM_USER_ROW = 1152,
    SHM_TAF_ROW = 48,
    SHM_FILE_ROW = 48,
    SHM_QUEUE_ENTRY = 12,
    SHM_STATE_READY = 2,         // header state once initialised
    SHM_USERID_CAP = 16,         // user id of a row, with its NUL
    SHM_LOGNAME_CAP = 1028,      // recovery log name of a row, with its NUL
    SHM_CHKPOINT_INTERVAL = 300, // seconds
    SHM_TIMEOUT = 10,            // lock wait time-out of a new row, seconds
    SHM_LOCK_TRIES = 60,         // attempts of 2 seconds to take the mutex
};

// User states.
enum {
    LU_FREE = 0,
    LU_ACTIVE = 1,
    LU_DIED_IN_COMMIT = 2,       // its locks kept until its log is replayed
    LU_BEING_REPLAYED = 3,
    LU_RECOVERING = 4,           // replaying another user's log
    LU_OWN_REPLAY = 5,           // must replay its own earlier log first
    LU_CLOSED_EXCL = 6,          // closed while holding exclusive locks
    LU_OPEN_RECOVERY = 7,        // running the open-time recovery of its TAF
    LU_CHECKPOINT = 8,           // taking a journal checkpoint
    LU_HELD = 9,                 // waiting for a checkpoint to end
};

// TAF recovery states and checkpoint states.
enum { TR_NONE = 0, TR_OPEN_DUE = 1, TR_OPEN_RUNNING = 2, TR_DEAD_COMMIT = 3 };
enum { TC_ROLL = 0, TC_NORMAL = 1, TC_DUE = 2, TC_RUNNING = 3, TC_NEVER = 4 };

struct shm_header {
    int32_t state;               // SHM_STATE_READY once initialised (written last)
    int32_t pad0;
    int64_t boot_time;           // boot identity of the initialising process
    int64_t version;             // the initialiser's clock at its login; -1 while reset
    pthread_mutex_t mutex;       // the table mutex
    char mutex_pad[80 - sizeof(pthread_mutex_t)];
    char mutex2[40];             // reserved (a second mutex for a timed-lock emulation)
    char cond[48];               // reserved (its condition variable)
    int32_t holder;              // pid of the holder; minus the last holder's after release
    uint32_t change_counter;     // raised by each write or exclusive grant
    int32_t chkpoint_inv;        // checkpoint interval, seconds
    int32_t users;               // U
    int32_t users_in_use;        // one past the highest row in use
    int32_t taf_cap;
    int32_t tafs_in_use;
    int32_t queue_cap;           // Q
    int32_t free_head;           // first free queue entry, -1 none
    int32_t user_bytes;          // UB
    int32_t file_bytes;          // FB
    int32_t bitmap_len;          // BL
    int32_t files;               // F
    int32_t files_in_use;        // one past the highest row in use
};

struct shm_user {
    char userid[SHM_USERID_CAP]; // empty: the row is free
    int32_t pid;                 // -1 when none
    int32_t open_map;            // bitmap offsets: files open, locks held, current request
    int32_t held_map;
    int32_t req_map;
    int32_t pending;             // requests of the current call not yet granted
    int32_t waiting;             // 1 while the user sleeps on its condition
    int32_t timeout;             // lock wait time-out, seconds
    uint32_t start_time;         // low 32 bits of the process's start time (clock ticks)
    int64_t deadline;            // of the current wait (milliseconds, shm_now_ms), 0 = none
    int32_t taf;                 // its TAF row, -1
    int32_t next;                // next user of the same TAF row, -1
    int32_t state;               // LU_*
    int32_t recovering;          // the user whose log this one replays, -1
    pthread_cond_t cond;
    char cond_pad[48 - sizeof(pthread_cond_t)];
    char logname[SHM_LOGNAME_CAP];   // recovery log of its commit in progress, "" none
    uint32_t uid;                // the user that logged in with the row
};

struct shm_taf {
    uint64_t inode;              // 0: row unused
    uint64_t device;
    uint32_t taf_time;
    int32_t pad0;
    int64_t due;                 // checkpoint due time, 0 = none
    int32_t first_user;          // -1
    int32_t holdings;            // (user, file) locks held by users of this TAF
    int32_t recovery;            // TR_*
    int32_t chkpoint;            // TC_*
};

struct shm_file {
    uint64_t inode;              // 0: row free
    uint64_t device;
    int32_t state;               // f r w x i R, X opened in mode x
    int32_t open_map;            // bitmap offsets: users that have it open, that hold a lock
    int32_t held_map;
    int32_t queue;               // request queue head, -1
    int32_t held_queue;          // requests made while a checkpoint runs, -1
    uint32_t stamp;              // change counter at the last write or exclusive grant
    uint32_t reply_stamp;        // the stamp before the latest grant
    int32_t intent;              // holder of the intent or R lock, -1
};

struct shm_entry {
    int32_t type;                // r w x i R; W X I an upgrade; f free
    int32_t user;                // -1 when free
    int32_t next;                // -1 ends the list
};

static_assert(sizeof(shm_header) == SHM_HEADER, "lock table header");
static_assert(offsetof(shm_header, mutex) == 24 && offsetof(shm_header, holder) == 192 &&
                  offsetof(shm_header, files_in_use) == 244,
              "lock table header fields");
static_assert(sizeof(shm_user) == SHM_USER_ROW, "lock table user row");
static_assert(offsetof(shm_user, deadline) == 48 && offsetof(shm_user, cond) == 72 &&
                  offsetof(shm_user, logname) == 120,
              "lock table user row fields");
static_assert(sizeof(shm_taf) == SHM_TAF_ROW && offsetof(shm_taf, chkpoint) == 44, "TAF row");
static_assert(sizeof(shm_file) == SHM_FILE_ROW && offsetof(shm_file, intent) == 44, "file row");
static_assert(sizeof(shm_entry) == SHM_QUEUE_ENTRY, "queue entry");

// Capacities and the offsets of the sections in the file.
struct shm_layout {
    int32_t users, files, queue;
    int32_t user_bytes, file_bytes, bitmap_len;
    long user_rows, taf_rows, file_rows, queue_at, bitmap_at, size;
};
// The layout for these capacities.
shm_layout shm_layout_for(int32_t users, int32_t files, int32_t queue);

// Process-wide state of the lock manager (pointers into the active task's mapping).
extern shm_header *shm_hdr;
extern shm_user *usertab;
extern shm_taf *taftab;
extern shm_file *filetab;
extern shm_entry *req_queue;
extern unsigned char *btmap;
extern int32_t lm_userbytes, lm_filebytes, lm_bitmaplen;
extern int32_t chkpoint_inv;
extern int32_t DEADUSER_FACTOR;   // SMLM_DEADUSER_FACTOR, at least 1 (4)
extern int32_t INIT_TIME;         // SMLM_LOCKMAP_INIT_TIME, seconds (2)
extern pid_t lmc_pid;
extern char lmc_userid[256];
extern int64_t lmc_boot_time;

// --- the table file (lock_table.cpp) ---

// Points the globals at a mapped table.
void set_shm_globals(void *table);
// Whether a mapped file of that size holds a header whose capacities, sizes and counts fit
// together and fit in the file.
bool shm_header_sane(const void *table, long file_size);
// Sets up an empty table in the mapping for the layout (the mutex and every condition made
// anew), then writes the version, the state and the boot identity last. 0 or -901.
int initialize_memory(void *table, const shm_layout &layout, int64_t version);
// Releases the mutex when this process holds it, without checks or reports (a failed wait).
void shm_drop();
// Makes the file exactly the table's size: 0 or -901.
int adjust_file_size(long size, int fd);
// Capacities of new tables made by this process (tests set smaller ones); 0 keeps a value.
void shm_set_capacities(int32_t users, int32_t files, int32_t queue);
shm_layout shm_wanted_layout();
// Seconds of the monotonic clock (checkpoint due times in the table), and milliseconds of
// it (the deadlines of waits).
int64_t shm_now();
int64_t shm_now_ms();
// Sleeps that many seconds, at least one clock tick.
void shm_pause(int seconds);

// --- login and mapping (lock_login.cpp) ---

// Logs the active task in under the user id: the user row index, or -1 with the engine
// status the login's failure gives in shm_login_failure (-921 for a user id in use, else
// -901).
int shm_login(const char *userid);
extern int shm_login_failure;
// Unmaps the table and closes its descriptor: 0 or -1 (-926, message 639).
int shm_close_lockmgr();
// The ".lck" lock: 1 taken (fd set), 0 failed.
int lock_lockmap_file(int *fd, int attempts);
int unlock_lockmap_file(int fd);
// The boot identity of this start of the system: 0, or -1 when it cannot be read.
int shm_boot_identity(int64_t *out);
// The TAF row of an identity (made when missing); -1 when the table has no room.
int shm_taf_row(uint64_t inode, uint64_t device, uint32_t taf_time);
// The identity of the active task's activity file ((uint64)-1 twice when it has none).
void shm_own_taf(uint64_t *inode, uint64_t *device, uint32_t *taf_time);
// Fills a free user row for a login and puts it at the head of its TAF's user list.
void shm_fill_user(int user, const char *userid, pid_t pid, uint32_t start, uint32_t uid,
                   int taf);

// --- the mutex, sleeping and waking (lock_mutex.cpp) ---

// Takes the table mutex: 0 or -901 (login: version checks left to the login).
int shm_lock(int login);
// Releases it: 0 or -901.
int shm_unlock();
// Whether this process holds the table mutex now.
bool shm_mutex_held();
// Waits on a user's condition with the mutex held, for that many milliseconds (at least a
// clock tick): 0 or -901. Logs out dead users when the wait runs out.
int shm_sleep(pthread_cond_t *cond, int64_t milliseconds);
// Signals a user's condition: 0 or -901.
int shm_wakeup(int user);
// The user row is in use and belongs to this process: 0, else -901 (reported).
int shm_own_row(int user);

// --- repair and checks (lock_repair.cpp, lock_check.cpp) ---

// Puts the tables right after a holder of the mutex died part way through an operation:
// queues, pending counts, bitmaps, lock states, holdings, TAF lists and row counts rebuilt
// from what each user row says; dead users logged out after.
void shm_repair();
// Debug and sanitizer builds: the tables' invariants, checked at each release of the mutex.
void shm_check_tables();
// The same as a verdict: "" when sound, else what is wrong (for tests and the repair).
const char *shm_table_fault();

// --- live and dead processes (lock_live.cpp) ---

// The process's start time (low 32 bits, clock ticks): 0 when it cannot be read.
uint32_t shm_start_time(pid_t pid);
// Whether the process of that id and start time (0: any) runs.
bool shm_is_live_process(pid_t pid, uint32_t start_time);
// Whether a row in use holds a process that no longer runs.
bool find_dead_users();
// Logs out every row in use whose process no longer runs.
void clean_dead_users();
// Whether a row in use holds a live process other than this one.
bool shm_check_for_live_users();

// --- bitmaps and texts (lock_bits.cpp) ---
void zeromem(void *address, size_t n);
int streq(const char *a, const char *b);
void bit_set(int32_t map, int n);
void bit_clr(int32_t map, int n);
int is_bit_set(int32_t map, int n);
void map_zero(int32_t map, int n);
int is_map_zero(int32_t map, int n);
void bit_or(int32_t destination, int32_t source, int n);
int cvt_int(const char *text);
char *cvt_bin(char *out, unsigned char byte);
// Set bits of a map of n bytes.
int bit_count(int32_t map, int n);

// Shorthands on the tables.
inline bool user_in_use(int u) { return usertab[u].userid[0] != '\0'; }
inline bool holds(int u, int f) { return is_bit_set(usertab[u].held_map, f) != 0; }
inline bool has_open(int u, int f) { return is_bit_set(usertab[u].open_map, f) != 0; }
inline bool file_in_use(int f) { return filetab[f].inode != 0; }
