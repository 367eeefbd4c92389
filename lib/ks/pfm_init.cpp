// Process and fault management: process-wide state, initialisation, process types, the
// four locks and the fork handlers.
#include <stdlib.h>
#include <string.h>

#include "pfm_int.h"

// Brings the process-wide state up once and rebuilds parts of it in a forked child. Entry points
// call pfm_ensure_init, which leads to pfm_init; that opens the notify pipe, starts the
// signal-handling thread, notes the existing handlers and then, except in a safe process, installs
// the library's own. pfm_proc_init fixes the process type first and then initialises, while a
// process that never chose a type becomes PFM_PROCESS_PROGRAM on the way. pfm_exit lowers
// pfm_inited again, so initialisation can run more than once.
#define PFM_SOURCE "lib/ks/pfm"

// Must be lockable again by its owner: pfm_init holds it while pfm_get_notify_channel and
// pfm_signal lock it too.
kvthread_mutex_t pfm_crit = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_NORAISE);
kvthread_mutex_t pfm_exit_crit = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_NORAISE);
kvthread_mutex_t pfm_inh_susp_crit = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_NORAISE);
kvthread_mutex_t pfm_libc_handler_crit =
    KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_NORAISE);

int pfm_inited;
int pfm_exiting;
// Stored before pfm_exiting is set, so a thread that sees the flag also reads the matching status.
int pfm_exit_status;
int pfm_proc_type_value = PFM_PROCESS_INVALID;
// Raised for a foreign process; while it is 0, pfm_test_call_pending_libc_handlers returns at
// once.
int pfm_call_libc;

sigset_t pfm_all_async_signals;
sigset_t pfm_all_user_signals;
pthread_cond_t pfm_exiting_cond = PTHREAD_COND_INITIALIZER;
pthread_cond_t pfm_susp_cond = PTHREAD_COND_INITIALIZER;
// In a foreign or safe process the value exit makes pfm_exit return to its caller instead of
// ending the process.
pfm_exit_routine_t pfm_exit_routine = exit;

// Whether the forking thread had cleanup records of its own.
static int pfm_cleanup_thread;
// Registrations with the system and the thread library are made once per process.
static int pfm_atexit_registered;
static int pfm_atfork_registered;

void pfm_ensure_init(void)
{
    if (!pfm_get_flag(&pfm_inited))
        pfm_init();
}

int pfm_is_initialized(void) { return pfm_get_flag(&pfm_inited) != 0; }

void pfm_build_signal_sets(void)
{
    // The three signals removed are normally raised by the faulting thread's own instruction, so a
    // thread waiting in sigwaitinfo could not take them for it.
    sigfillset(&pfm_all_async_signals);
    sigdelset(&pfm_all_async_signals, SIGFPE);
    sigdelset(&pfm_all_async_signals, SIGILL);
    sigdelset(&pfm_all_async_signals, SIGSEGV);
    sigemptyset(&pfm_all_user_signals);
    sigaddset(&pfm_all_user_signals, SIGINT);
    sigaddset(&pfm_all_user_signals, SIGQUIT);
    sigaddset(&pfm_all_user_signals, SIGTERM);
    sigaddset(&pfm_all_user_signals, SIGTSTP);
}

static void pfm_record_installed_handlers(void)
{
    for (int sig = 1; sig <= PFM_NSIG; sig++) {
        struct sigaction old_action;
        pfm_signal_t handler = nullptr;
        // With SA_SIGINFO set, sa_handler is not the member in use, so such a handler is recorded
        // as null, as is one that cannot be read.
        if (sigaction(sig, nullptr, &old_action) == 0 && (old_action.sa_flags & SA_SIGINFO) == 0)
            handler = old_action.sa_handler;
        pfm_pre_handler_sigvec[sig - 1] = handler;
        pfm_handler_sigvec[sig - 1] = handler;
    }
}

void pfm_init(void)
{
    if (pfm_get_flag(&pfm_inited))
        return;
    kvthread_mutex_lock(&pfm_crit);
    // Another thread may have finished initialising while this one waited for the lock.
    if (pfm_get_flag(&pfm_inited)) {
        kvthread_mutex_unlock(&pfm_crit);
        return;
    }
    // Set before the work, so that the nested pfm_ensure_init and pfm_init calls below return at
    // once instead of recursing.
    pfm_set_flag(&pfm_inited, 1);
    int register_fork_handlers = 0;
    kvthread_init();
    pfm_set_flag(&pfm_exiting, 0);
    pfm_build_signal_sets();

    // Read before pfm_proc_init below fills in the default, so the caller's signal mask is changed
    // only if the program type was chosen beforehand.
    int type = pfm_get_flag(&pfm_proc_type_value);
    if (type == PFM_PROCESS_PROGRAM)
        pthread_sigmask(SIG_BLOCK, &pfm_all_async_signals, nullptr);

    pfm_get_notify_channel();
    // Also in process type 4: there the thread only waits, and each signal is handled on a
    // thread of its own.
    pfm_start_signal_thread();

    // Must precede the pfm_signal calls, or the library's own handler would be recorded as the one
    // that was there before.
    pfm_record_installed_handlers();

    kvthread_mutex_lock(&pfm_libc_handler_crit);
    sigemptyset(&pfm_libc_deferred_signals);
    pfm_libc_deferred_sigtype = PFM_DEFER_NONE;
    kvthread_mutex_unlock(&pfm_libc_handler_crit);
    pfm_exit_routine = exit;

    if (type != PFM_PROCESS_SAFE) {
        // A signal the process was started with ignored, as nohup does with SIGHUP, stays ignored.
        static const int quit_signals[] = {SIGINT, SIGHUP, SIGTERM};
        for (int sig : quit_signals)
            if (pfm_pre_handler_sigvec[sig - 1] != (pfm_signal_t)SIG_IGN)
                pfm_signal(sig, pfm_quit_signal_catcher);

        // With SIGCHLD ignored or SA_NOCLDWAIT set, the system discards the status of ended
        // children and waitpid cannot collect it; the default action with no flags keeps it.
        struct sigaction child_action;
        if (sigaction(SIGCHLD, nullptr, &child_action) == 0) {
            child_action.sa_handler = SIG_DFL;
            child_action.sa_flags = 0;
            sigaction(SIGCHLD, &child_action, nullptr);
        }
        pfm_signal(SIGTSTP, pfm_suspend_signal_catcher);
        if (!pfm_atexit_registered) {
            pfm_atexit_registered = 1;
            atexit(pfm_atexit_handler);
        }
        pfm_proc_init(PFM_PROCESS_PROGRAM);
        if (!pfm_atfork_registered) {
            pfm_atfork_registered = 1;
            register_fork_handlers = 1;
        }
        if (kvthread_try_attach_lib() != 0)
            pfm_assert_fail("kvthread_try_attach_lib() == 0", PFM_SOURCE, __LINE__);
    }
    kvthread_mutex_unlock(&pfm_crit);
    // The fork handlers are registered outside pfm_crit: kvthread_fork takes the fork mutex and
    // then pfm_crit, so taking them the other way round here could deadlock a concurrent fork.
    if (register_fork_handlers)
        kvthread_atfork(pfm_thread_fork_prepare, nullptr, pfm_thread_fork_child);
}

// The first type chosen stays: a later call returns 0 and changes nothing. The type is stored
// before pfm_init runs because pfm_init branches on it.
int pfm_proc_init(pfm_proc_type type)
{
    if (type == PFM_PROCESS_INVALID)
        pfm_assert_fail("proc_type != PFM_PROCESS_INVALID", PFM_SOURCE, __LINE__);
    if (pfm_get_flag(&pfm_proc_type_value) != PFM_PROCESS_INVALID)
        return 0;
    pfm_set_flag(&pfm_proc_type_value, type);
    if (type == PFM_PROCESS_FOREIGN)
        pfm_set_flag(&pfm_call_libc, 1);
    if (type == PFM_PROCESS_SAFE && pfm_get_flag(&pfm_inited) != 0)
        pfm_assert_fail("pfm_inited == 0", PFM_SOURCE, __LINE__);
    pfm_init();
    return 0;
}

void pfm_collect_all_locks(void)
{
    kvthread_mutex_lock(&pfm_crit);
    kvthread_mutex_lock(&pfm_exit_crit);
    kvthread_mutex_lock(&pfm_inh_susp_crit);
    kvthread_mutex_lock(&pfm_libc_handler_crit);
}

void pfm_release_all_locks(void)
{
    kvthread_mutex_unlock(&pfm_libc_handler_crit);
    kvthread_mutex_unlock(&pfm_inh_susp_crit);
    kvthread_mutex_unlock(&pfm_exit_crit);
    kvthread_mutex_unlock(&pfm_crit);
}

void pfm_thread_fork_prepare(void)
{
    pfm_cleanup_thread = pfm_tls_get()->cl_rec_root != nullptr;
}

void pfm_thread_fork_child(void)
{
    if (pfm_get_flag(&pfm_proc_type_value) == PFM_PROCESS_PROGRAM)
        pthread_sigmask(SIG_BLOCK, &pfm_all_async_signals, nullptr);
    // The inherited descriptors refer to the parent's pipe; without a new one, parent and child
    // could consume each other's wake-ups.
    pfm_close_notify_channel();
    pfm_get_notify_channel();
    pthread_cond_init(&pfm_exiting_cond, nullptr);
    pthread_cond_init(&pfm_susp_cond, nullptr);
    // The parent's signal-handling thread does not exist here.
    __atomic_store_n(&pfm_signal_handler_tid, KVTHREAD_INVALID_TID, __ATOMIC_RELEASE);
    pfm_start_signal_thread();
    if (pfm_cleanup_thread) {
        pfm_tls_t *record = pfm_tls_get();
        if (record->cl_rec_root == nullptr)
            pfm_assert_fail("cl_rec_root != NULL", PFM_SOURCE, __LINE__);
        // pfm_cleanup_start and pfm_raise assert that a record belongs to the calling thread, so
        // inherited records take the child's thread id.
        for (pfm_cleanup_rec_t *rec = record->cl_rec_root; rec != nullptr; rec = rec->next)
            rec->thr_id = kvthread_self();
    }
}
