// The lock manager: the operations that decide lock requests and keep track of users, files,
// recovery and checkpoints on the tables of the lock table file (lock_table_int.h), and the
// request and reply records that pass between a task and them.
//
// Contract: the manager runs inside the calling process. Every l_ operation takes the table
// mutex, works on the tables, wakes the users whose state changed and releases the mutex;
// it returns 0 when it could work on the table (the outcome of a request is the status in
// its reply), or the failure of shm_lock. A user row is the caller's own (shm_own_row).
#pragma once

#include <cstddef>
#include <cstdint>

#include "lock_table_int.h"

// Reply statuses.
enum {
    LM_GRANTED = 0,
    LM_FAILED = -1,
    LM_DENIED = -2,
    LM_TIMED_OUT = -3,
    LM_BUSY = -4,
    LM_RECOVER = -5,             // replay the dead user's log named in the reply first
    LM_CHECKPOINT = -7,          // take a journal checkpoint first
};

// Recovery action of an open reply.
enum { LM_ACT_ROLL_FORWARD = 0, LM_ACT_CHECK_TAF = 1, LM_ACT_NONE = 2 };

enum { LM_NAME_CAP = 1026 };     // name area of an open reply

// Lock request: count entries {file, type}; free and close requests: count file numbers.
// Each record is a header followed by room for its entries.
struct lm_lock_entry {
    int16_t file;
    int16_t type;
};
struct lm_packet {
    int32_t count;
    int32_t capacity;            // entries there is room for
};
inline lm_lock_entry *lm_lock_entries(lm_packet *p)
{
    return reinterpret_cast<lm_lock_entry *>(p + 1);
}
inline int16_t *lm_free_entries(lm_packet *p)
{
    return reinterpret_cast<int16_t *>(p + 1);
}

// Lock reply: status, change counter, entries {file, stamp}; for -5 the dead user's log
// name stands where the entries would be.
struct lm_reply_entry {
    int16_t file;
    int16_t pad;
    uint32_t stamp;
};
struct lm_lock_reply {
    int16_t status;
    int16_t count;
    uint32_t counter;
};
inline lm_reply_entry *lm_reply_entries(lm_lock_reply *r)
{
    return reinterpret_cast<lm_reply_entry *>(r + 1);
}
inline char *lm_reply_name(lm_lock_reply *r)
{
    return reinterpret_cast<char *>(r + 1);
}
enum {
    LM_REPLY_BASE = 1032,        // reply bytes besides its entries
    LM_REPLY_STATIC = 1040,      // the first reply buffer
};

// Open request: count, mode (s or x), per file {inode, device}; open reply: status, the log
// name for -5, the recovery action, count, per file its lock-manager file number.
struct lm_open_file {
    uint64_t inode;
    uint64_t device;
};
struct lm_open_request {
    int32_t count;
    char mode;
};
inline lm_open_file *lm_open_files(lm_open_request *r)
{
    return reinterpret_cast<lm_open_file *>(r + 1);
}
struct lm_open_reply {
    int16_t status;
    char name[LM_NAME_CAP];
    int16_t action;
    int16_t count;
};
inline int16_t *lm_open_ids(lm_open_reply *r)
{
    return reinterpret_cast<int16_t *>(r + 1);
}

// Login by request record.
struct lm_login_request {
    int32_t pid;
    char userid[SHM_USERID_CAP];
    uint64_t inode;
    uint64_t device;
    uint32_t taf_time;
};
struct lm_login_reply {
    int16_t status;              // 0 or -2
    int16_t user;                // -1 on failure
};

// Takes the mutex for an operation on the caller's own row: 0, or the failure (the mutex
// not held).
int lm_enter(int user);

// --- requests (lock_request.cpp) ---
int l_lock(int user, lm_packet *request, lm_lock_reply *reply);
int l_freelock(int user, lm_packet *request);
int l_settime(int user, int seconds);
int l_trcommit(int user, const char *logname);
int l_trend(int user);
int l_force_chkpoint(int user);
// Steps of l_lock before the wait, with the mutex held: the recovery check, room, the
// checkpoint gate, the conflict checks and the queueing. The reply's status is set and true
// returned when the request ends there.
bool lm_enqueue(int user, lm_packet *request, lm_lock_reply *reply);
void free_partial(int user);
void free_pending(int user);
void fill_lock_reply(int user, lm_lock_reply *reply);

// --- granting (lock_grant.cpp) ---
void grant_lock(int user, int file, int type);
void lock_all();
int reply();
// Repeats reply until nothing more changes.
void reply_all();
// The grant pass, then the waking of the users it served.
void grant_and_wake();
void freelock(int user, int file);

// --- queues (lock_queue.cpp) ---
int get_q();
void free_q(int entry);
int room_q(int n);
void ins_head(int32_t *queue, int entry);
void ins_tail(int32_t *queue, int entry);
void ins_Record(int32_t *queue, int entry);
void remove_q(int32_t *queue, int user);
// Unlinks an entry whose predecessor is prev (-1: the head) and frees it.
void unlink_q(int32_t *queue, int prev, int entry);
// Appends a whole list to the end of a queue.
void append_q(int32_t *queue, int32_t list);

// --- users and files (lock_users.cpp) ---
int l_dbopen(int user, lm_open_request *request, lm_open_reply *reply);
int l_dbclose(int user, lm_packet *request);
int l_closeuser(int user);
void close_file(int user, int file);
void adj_files();
int clear_locks_cond(int user, int keep);
int usercount(int taf);
// Closes a user row; dead: its exclusive locks go too.
void close_user(int user, bool dead = false);
void logout_user(int user, bool dead = false);
void dead_user(pid_t pid);
void poke_eye();
int tim();

// --- recovery and checkpoints (lock_recovery.cpp) ---
int chk_recover(int command, int user, char *name_out, int16_t *status_out);
int l_recovered(int user);
int l_recfail(int user);
void recfail(int user);
int l_login(const lm_login_request *request, lm_login_reply *reply);

// Copies at most cap - 1 characters of src into dst and ends it with a NUL.
inline void lm_copy(char *dst, size_t cap, const char *src)
{
    size_t n = 0;
    while (n + 1 < cap && src[n] != '\0')
        n++;
    for (size_t i = 0; i < n; i++)
        dst[i] = src[i];
    dst[n] = '\0';
}

// The source that the manager's diagnostics name.
inline constexpr const char *LM_SOURCE = "runtime/ct/rec";
