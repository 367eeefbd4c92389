// Process and fault management: signals, inhibit counts and raises, cleanup records,
// on-exit handlers, the orderly exit, assertion and panic.
//
// Contract of this layer:
// - Signals. pfm_init blocks nothing by itself unless process type 1 was chosen first with
//   pfm_proc_init. Start-up code blocks the asynchronous set in the main thread before any
//   other thread exists, with pfm_proc_asignals(SIG_BLOCK) (usable before pfm_init) or by
//   calling pfm_proc_init(PFM_PROCESS_PROGRAM) instead of pfm_init; threads created after
//   that inherit the blocked set. The signal-handling thread
//   keeps every asynchronous signal blocked in itself and takes them with sigwaitinfo, so all
//   dispatch (library handlers, the handlers that were installed before the library, the
//   stop deferral) runs on that thread in normal context, never inside a signal handler. The
//   disposition installed for a signal with a library handler only forwards the signal to the
//   signal-handling thread when it lands in a thread that has it unblocked.
// - Raises. An interrupt, hang-up or terminate signal becomes a pending raise of status 4 in
//   every thread. A thread takes a pending raise only inside pfm_inhibit, pfm_enable,
//   pfm_inhibit_suspend, pfm_enable_suspend, pfm_inhibit_count, pfm_inhibit_suspend_count,
//   pfm_test_raise, pfm_cleanup_start, and (process types 2 and 3) pfm_cleanup_rls and
//   pfm_cleanup_reset, and only when its inhibit count is 0. Holding a counted (kind 1)
//   kvthread mutex counts as an inhibited level. Nothing else ever takes a raise: a raise
//   never interrupts code at an arbitrary point.
// - Taking a raise long-jumps (siglongjmp) to the thread's innermost armed cleanup record, or,
//   when the thread has none, ends the process through pfm_exit with the raised status. The
//   jump skips every frame between the raise point and the record's frame without running
//   destructors. What callers may rely on, and must ensure:
//     * a raise leaves through none of your frames while you hold an inhibited level
//       (pfm_inhibit, pfm_cleanup_start(.., 1), a counted mutex) across them;
//     * with no cleanup record armed on the thread, a raise never jumps: it ends the process
//       through pfm_exit (like exit(), which runs no destructors of live frames either);
//     * so a frame with live destructors (std::string, std::vector) must never be between an
//       armed record and a raise point taken at inhibit count 0: C++ code called while some
//       outer frame has a record armed either holds an inhibited level across its raise
//       points or has no live objects at them. C++ layers that run with no record armed on
//       their thread (the view-database layer and the programs above it) see a raise only as
//       an orderly process exit at their raise points (transaction boundaries, message
//       printing), never as a jump.
// - Cleanup records live in their user's frame; see pfm_cleanup_start for the protocol.
// - On-exit handlers run once each, newest first, with the exit status: from pfm_exit on the
//   attached thread, or (status 0) from the atexit hook after main returns.
// - pfm_assert_fail and pfm_panic print one error message and abort the process.
#pragma once

#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <sys/select.h>
#include <sys/time.h>

#include "ks/llist.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Process types ----
typedef int pfm_proc_type;
#define PFM_PROCESS_INVALID 0          // not chosen yet
#define PFM_PROCESS_PROGRAM 1          // a program of the product (the default)
#define PFM_PROCESS_FOREIGN 2          // the library inside a foreign process
#define PFM_PROCESS_SAFE 3             // only signals 10, 12, 13, 14 and 22 may get handlers
#define PFM_PROCESS_THREAD_PER_SIGNAL 4  // each caught signal is handled on a new thread

// Raise status of an interrupt, hang-up or terminate signal.
#define PFM_RAISE_QUIT 4

// A closed end of the notify pipe.
#define PFM_INVALID_CHANNEL (-1)

typedef void (*pfm_signal_t)(int);

// ---- Cleanup records ----
#define PFM_MAGIC_SET ((uint64_t)0xFA01BEEFu)      // armed (on the thread's stack of records)
#define PFM_MAGIC_TRIPPED ((uint64_t)0x05FE4110u)  // released or tripped

typedef struct pfm_cleanup_rec {
    uint64_t magic;
    struct pfm_cleanup_rec *next;  // the record that was innermost before this one
    sigjmp_buf jmp;                // saved with the signal mask
    int32_t inh;                   // the thread's inhibit count when armed
    int32_t inh_susp;              // the thread's suspend-inhibit count when armed
    pthread_t thr_id;              // the thread that armed it
    int32_t status;                // result of saving jmp, stored before pfm_cleanup_start
} pfm_cleanup_rec_t;

// ---- The per-thread record ----
// One per thread, under the key pfm_tls_key, zero at first. The thread library reads and
// writes the first two fields (kvthread_pending_raise, the held-lock list of the lock-order
// checks) and the inhibit count (counted mutexes and reader-writer locks).
typedef struct pfm_tls {
    void *thread_entry;             // the thread's state-list entry, cached by the thread library
    llist_d_node_t held_locks;      // head of the held-lock list
    pfm_cleanup_rec_t *cl_rec_root; // innermost armed cleanup record, null when none
    int32_t inh_count;              // inhibited levels (pfm_inhibit and counted locks)
    int32_t inh_susp;               // suspend-inhibited levels
} pfm_tls_t;

// ---- Initialisation and process type ----
void pfm_init(void);
// 1 once pfm_init has run in this process (a thread may then arm cleanup records), else 0.
int pfm_is_initialized(void);
// Chooses the process type (asserts it is valid); nothing when one is set; then pfm_init.
int pfm_proc_init(pfm_proc_type type);
int pfm_in_safe_mode(void);
int pfm_is_safemode_signal(int sig);

// ---- Signals ----
// Installs the library's handler for sig; returns the previous one.
pfm_signal_t pfm_signal(int sig, pfm_signal_t handler);
// 0 (SIG_BLOCK) blocks, 1 (SIG_UNBLOCK) unblocks the asynchronous set in the calling thread.
void pfm_proc_asignals(int how);
// The installed disposition of caught signals and the library's own handlers.
void pfm_signal_handler(int sig);
void pfm_quit_signal_catcher(int sig);
void pfm_suspend_signal_catcher(int sig);
void *pfm_signal_handler_thread(void *argument);
void pfm_test_call_pending_libc_handlers(void);

// ---- Notify channel ----
int pfm_get_notify_channel(void);  // read end, created when needed
void pfm_flush_notify_channel(void);
void pfm_close_notify_channel(void);
// Posts raise `status` to every thread and writes it to the notify pipe.
void pfm_notify_kv_thread(int status);

// ---- Inhibit counts and raises ----
void pfm_inhibit(void);
void pfm_enable(void);
void pfm_inhibit_suspend(void);
void pfm_enable_suspend(void);
int pfm_inhibit_count(void);
int pfm_inhibit_suspend_count(void);
// Takes a pending raise when the thread is not inhibited; record may be null.
void pfm_test_raise(pfm_tls_t *record);
void pfm_raise(int status);
// A select that a raise interrupts (-1, EINTR); the caller holds exactly one inhibited level.
int pfm_select_inhibited(int count, fd_set *read_set, fd_set *write_set, fd_set *error_set,
                         struct timeval *timeout);

// ---- Locks and fork ----
void pfm_collect_all_locks(void);
void pfm_release_all_locks(void);
void pfm_thread_fork_prepare(void);
void pfm_thread_fork_child(void);

// ---- The per-thread record ----
void pfm_tls_init(void);
pfm_tls_t *pfm_tls_get(void);
void pfm_tls_free(void *record);

// ---- Cleanup records ----
// Protocol: store sigsetjmp(rec.jmp, 1) in rec.status, then call pfm_cleanup_start(&rec, 0)
// (PFM_CLEANUP_START does both). 0: armed, go on. Nonzero: a raise landed here; undo, then
// pfm_raise(result) to pass it on, or pfm_cleanup_reset(&rec) to carry on. On every normal
// way out call pfm_cleanup_rls(&rec). The work in between must not leave the frame.
int pfm_cleanup_start(pfm_cleanup_rec_t *record, int inhibit);
int pfm_cleanup_rls(pfm_cleanup_rec_t *record);
void pfm_cleanup_reset(pfm_cleanup_rec_t *record);

#define PFM_CLEANUP_START(rec, inhibit) \
    ((rec)->status = sigsetjmp((rec)->jmp, 1), pfm_cleanup_start((rec), (inhibit)))

// ---- Exit ----
typedef struct on_exit_entry pfm_on_exit_entry_t;
typedef void (*pfm_on_exit_fn)(int status, void *argument, pfm_on_exit_entry_t *entry);
struct on_exit_entry {
    pfm_on_exit_fn callback;
    void *argument;
    struct on_exit_entry *next;
};
typedef void (*pfm_exit_routine_t)(int status);

void pfm_on_exit(pfm_on_exit_fn callback, void *argument);
pfm_exit_routine_t pfm_set_exit(pfm_exit_routine_t routine);
// The orderly exit (returns only on the signal-handling thread, and in process types 2 and 3
// with the system exit routine).
void pfm_exit(int status);
void pfm_atexit_handler(void);

// ---- Assertion and panic ----
[[noreturn]] void pfm_assert_fail(const char *expression, const char *file, int line);
[[noreturn]] void pfm_panic(const char *file, int line);

// The message table of this unit (component "pfm", set 19): 0 the panic text, 1 the assertion.
struct imsg_msg_table;
extern const struct imsg_msg_table _pfm_ks_msg_table;

// A unit may define PFM_SOURCE_FILE before including this header to name itself.
#ifndef PFM_SOURCE_FILE
#define PFM_SOURCE_FILE __FILE__
#endif
#define PFM_ASSERT(expr) \
    ((expr) ? (void)0 : pfm_assert_fail(#expr, PFM_SOURCE_FILE, __LINE__))
#define PFM_PANIC() pfm_panic(PFM_SOURCE_FILE, __LINE__)

#ifdef __cplusplus
}
#endif
