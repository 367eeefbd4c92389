// Process and fault management: the process-wide state shared by the pfm_*.cpp units.
// Locks, taken in this order when several are needed: pfm_crit, pfm_exit_crit,
// pfm_inh_susp_crit, pfm_libc_handler_crit (all kind 2, usable on the signal-handling thread).
#pragma once

#include <pthread.h>
#include <signal.h>

#include "ks/kvthread.h"
#include "ks/pfm.h"

#define PFM_NSIG 64

// Deferral types of host signals (library inside a foreign process).
#define PFM_DEFER_NONE 0
#define PFM_DEFER_NEXT 1  // deliver at the next chance
#define PFM_DEFER_EXIT 2  // deliver at exit only

extern kvthread_mutex_t pfm_crit;
extern kvthread_mutex_t pfm_exit_crit;
extern kvthread_mutex_t pfm_inh_susp_crit;
extern kvthread_mutex_t pfm_libc_handler_crit;

extern int pfm_inited;        // read with pfm_get_flag from any thread
extern int pfm_exiting;
extern int pfm_exit_status;
extern int pfm_proc_type_value;
extern int pfm_call_libc;

extern sigset_t pfm_all_async_signals;  // every signal but SIGFPE, SIGILL and SIGSEGV
extern sigset_t pfm_all_user_signals;   // SIGINT, SIGQUIT, SIGTERM, SIGTSTP
extern pfm_signal_t pfm_handler_sigvec[PFM_NSIG];
extern pfm_signal_t pfm_pre_handler_sigvec[PFM_NSIG];
extern sigset_t pfm_libc_deferred_signals;
extern int pfm_libc_deferred_sigtype;
extern int pfm_last_inh_signal;
extern int pfm_global_inh_susp;
extern int pfm_notify_pipe[2];
extern kvthread_t pfm_signal_handler_tid;
extern pthread_cond_t pfm_exiting_cond;
extern pthread_cond_t pfm_susp_cond;
extern pfm_exit_routine_t pfm_exit_routine;

static inline int pfm_get_flag(const int *flag) { return __atomic_load_n(flag, __ATOMIC_ACQUIRE); }
static inline void pfm_set_flag(int *flag, int value)
{
    __atomic_store_n(flag, value, __ATOMIC_RELEASE);
}

// pfm_init unless initialised.
void pfm_ensure_init(void);
// True on the signal-handling thread, and in process type 4 on a thread other than the
// attached one: the inhibit entry points do nothing there and raises are posted, not taken.
int pfm_is_dispatch_thread(void);
// The pending check: with the thread's inhibit count at 0, exit when the process is exiting,
// else take a pending raise.
void pfm_pending_check(pfm_tls_t *record);
// Calls the SIGTSTP handler when a stop waits; wakes the waiters of pfm_susp_cond.
// Called with pfm_inh_susp_crit held.
void pfm_trigger_suspend(void);
// Delivers sig on the calling thread with the given disposition in force for the moment
// (the signal runs the way it would without the library), then puts the library's back.
void pfm_deliver_with(int sig, pfm_signal_t disposition);
// Wakes the signal-handling thread so that it sees pfm_exiting and ends.
void pfm_wake_signal_thread(void);
// Ends the signal-handling thread (after pfm_exiting was set) and waits for it.
void pfm_stop_signal_thread(void);
// Starts the signal-handling thread (abort on failure).
void pfm_start_signal_thread(void);
// Writes one status to the notify pipe when it is open (no lock; any thread).
void pfm_write_notify(int status);
// Dispatches a signal taken by the signal-handling thread (normal context).
void pfm_dispatch_caught(int sig);
// Builds the asynchronous and user signal sets (idempotent).
void pfm_build_signal_sets(void);
