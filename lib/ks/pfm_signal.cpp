// Process and fault management: installing handlers, the signal-handling thread and the
// dispatch of caught signals.
//
// Every asynchronous signal stays blocked in the signal-handling thread, which takes them
// with sigwaitinfo and dispatches them in normal context: the library's handlers, the
// handlers that were installed before the library, and the deferral of stops all run there,
// never inside a signal handler. The disposition the library installs (pfm_signal_handler)
// only forwards a signal that lands in a thread that has it unblocked to that thread.
#include <errno.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include "pfm_int.h"

#define PFM_SOURCE "lib/ks/pfm"

kvthread_t pfm_signal_handler_tid = KVTHREAD_INVALID_TID;
pfm_signal_t pfm_handler_sigvec[PFM_NSIG];
pfm_signal_t pfm_pre_handler_sigvec[PFM_NSIG];
sigset_t pfm_libc_deferred_signals;
int pfm_libc_deferred_sigtype;
int pfm_last_inh_signal;
int pfm_global_inh_susp;

static int pfm_is_real_handler(pfm_signal_t handler)
{
    return handler != nullptr && handler != (pfm_signal_t)SIG_DFL &&
           handler != (pfm_signal_t)SIG_IGN && handler != (pfm_signal_t)SIG_ERR;
}

int pfm_in_safe_mode(void) { return pfm_get_flag(&pfm_proc_type_value) == PFM_PROCESS_SAFE; }

int pfm_is_safemode_signal(int sig)
{
    return sig == SIGUSR1 || sig == SIGUSR2 || sig == SIGPIPE || sig == SIGALRM || sig == SIGTTOU;
}

static void pfm_check_safe_signal(int sig)
{
    if (pfm_in_safe_mode() && !pfm_is_safemode_signal(sig))
        pfm_assert_fail("!pfm_in_safe_mode() || pfm_is_safemode_signal(sig)", PFM_SOURCE,
                        __LINE__);
}

void pfm_proc_asignals(int how)
{
    if (how != SIG_BLOCK && how != SIG_UNBLOCK)
        pfm_assert_fail("(how == SIG_BLOCK) || (how == SIG_UNBLOCK)", PFM_SOURCE, __LINE__);
    if (!pfm_get_flag(&pfm_inited))
        pfm_build_signal_sets();  // usable before pfm_init, by the start-up code
    pthread_sigmask(how, &pfm_all_async_signals, nullptr);
}

pfm_signal_t pfm_signal(int sig, pfm_signal_t handler)
{
    pfm_ensure_init();
    if (sig < 1 || sig > PFM_NSIG) {
        errno = EINVAL;
        return (pfm_signal_t)SIG_ERR;
    }
    pfm_check_safe_signal(sig);
    pfm_signal_t disposition = handler;
    if (handler != (pfm_signal_t)SIG_DFL && handler != (pfm_signal_t)SIG_IGN &&
        handler != pfm_pre_handler_sigvec[sig - 1])
        disposition = pfm_signal_handler;

    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = disposition;
    action.sa_mask = pfm_all_async_signals;
    action.sa_flags = 0;

    sigset_t one, old_mask;
    sigemptyset(&one);
    sigaddset(&one, sig);
    kvthread_mutex_lock(&pfm_crit);
    pthread_sigmask(SIG_BLOCK, &one, &old_mask);
    sigaction(sig, &action, nullptr);
    pfm_signal_t previous = pfm_handler_sigvec[sig - 1];
    pfm_handler_sigvec[sig - 1] = handler;
    // The signal stays as blocked as it was: the signal-handling thread takes it.
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    kvthread_mutex_unlock(&pfm_crit);
    return previous;
}

// The installed disposition. Async-signal-safe: it only forwards the signal to the
// signal-handling thread, which keeps it blocked and takes it with sigwaitinfo.
void pfm_signal_handler(int sig)
{
    int saved_errno = errno;
    kvthread_t tid = __atomic_load_n(&pfm_signal_handler_tid, __ATOMIC_ACQUIRE);
    if (tid != KVTHREAD_INVALID_TID && !pthread_equal(tid, pthread_self()))
        pthread_kill(tid, sig);
    errno = saved_errno;
}

void pfm_deliver_with(int sig, pfm_signal_t disposition)
{
    struct sigaction action, old_action;
    memset(&action, 0, sizeof action);
    action.sa_handler = disposition != nullptr ? disposition : (pfm_signal_t)SIG_DFL;
    sigemptyset(&action.sa_mask);
    int swapped = sigaction(sig, &action, &old_action) == 0;
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_kill(pthread_self(), sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);  // delivered here, as without the library
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
    if (swapped)
        sigaction(sig, &old_action, nullptr);
}

// Delivers sig on this thread under whatever disposition is in force.
static void pfm_redeliver(int sig)
{
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_kill(pthread_self(), sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
}

void pfm_quit_signal_catcher(int sig)
{
    (void)sig;
    if (!pfm_get_flag(&pfm_inited))
        return;
    pfm_notify_kv_thread(PFM_RAISE_QUIT);
}

void pfm_suspend_signal_catcher(int sig)
{
    pfm_deliver_with(sig, pfm_pre_handler_sigvec[sig - 1]);
}

// Called with pfm_inh_susp_crit held.
void pfm_trigger_suspend(void)
{
    if (pfm_last_inh_signal != SIGTSTP)
        return;
    pfm_signal_t handler = pfm_handler_sigvec[SIGTSTP - 1];
    if (pfm_is_real_handler(handler))
        handler(SIGTSTP);
    __atomic_store_n(&pfm_last_inh_signal, 0, __ATOMIC_RELEASE);
    pthread_cond_broadcast(&pfm_susp_cond);
}

void pfm_test_call_pending_libc_handlers(void)
{
    if (!pfm_get_flag(&pfm_call_libc))
        return;
    kvthread_mutex_lock(&pfm_libc_handler_crit);
    if (!pfm_in_safe_mode() &&
        (pfm_get_flag(&pfm_exiting) || pfm_libc_deferred_sigtype == PFM_DEFER_NEXT)) {
        pfm_libc_deferred_sigtype = PFM_DEFER_NONE;
        for (int sig = 1; sig <= PFM_NSIG; sig++) {
            if (sigismember(&pfm_libc_deferred_signals, sig) != 1)
                continue;
            sigdelset(&pfm_libc_deferred_signals, sig);
            kvthread_mutex_unlock(&pfm_libc_handler_crit);
            pfm_deliver_with(sig, pfm_pre_handler_sigvec[sig - 1]);
            kvthread_mutex_lock(&pfm_libc_handler_crit);
        }
    }
    kvthread_mutex_unlock(&pfm_libc_handler_crit);
}

// The dispatch body, in normal context on the signal-handling thread (or, in process type 4,
// on a thread of its own).
static void pfm_signal_handler_int(int sig)
{
    pfm_check_safe_signal(sig);
    pfm_signal_t handler = pfm_handler_sigvec[sig - 1];
    if (handler == (pfm_signal_t)SIG_DFL)
        pfm_assert_fail("handler_sigvec[sig-1] != (pfm_signal_t)SIG_DFL", PFM_SOURCE, __LINE__);
    if (handler == (pfm_signal_t)SIG_IGN)
        pfm_assert_fail("handler_sigvec[sig-1] != (pfm_signal_t)SIG_IGN", PFM_SOURCE, __LINE__);

    if (kvthread_attached_tid() == KVTHREAD_INVALID_TID) {
        // The library is not in use: the signal goes to the handler that was there before.
        pfm_deliver_with(sig, pfm_pre_handler_sigvec[sig - 1]);
        return;
    }

    if (!pfm_in_safe_mode()) {
        kvthread_mutex_lock(&pfm_libc_handler_crit);
        if (sigismember(&pfm_libc_deferred_signals, sig) != 1) {
            if (sig == SIGINT || sig == SIGQUIT || sig == SIGTERM) {
                sigaddset(&pfm_libc_deferred_signals, sig);
                pfm_libc_deferred_sigtype = PFM_DEFER_EXIT;
            } else if (pfm_is_real_handler(pfm_pre_handler_sigvec[sig - 1])) {
                sigaddset(&pfm_libc_deferred_signals, sig);
                if (pfm_libc_deferred_sigtype != PFM_DEFER_EXIT)
                    pfm_libc_deferred_sigtype = PFM_DEFER_NEXT;
            }
        }
        kvthread_mutex_unlock(&pfm_libc_handler_crit);
    }

    if (sig == SIGTSTP) {
        kvthread_mutex_lock(&pfm_inh_susp_crit);
        if (pfm_global_inh_susp == 0) {
            handler(sig);
        } else {
            if (pfm_last_inh_signal != 0) {
                static const char text[] = "pfm_signal_handler: got signal 20, inhibited\n";
                (void)!write(2, text, sizeof text - 1);
            }
            __atomic_store_n(&pfm_last_inh_signal, SIGTSTP, __ATOMIC_RELEASE);
        }
        kvthread_mutex_unlock(&pfm_inh_susp_crit);
    } else {
        handler(sig);
        pfm_test_call_pending_libc_handlers();
    }
    pfm_write_notify(PFM_RAISE_QUIT);
}

static void *pfm_dispatch_thread(void *argument)
{
    pfm_signal_handler_int((int)(intptr_t)argument);
    kvthread_exit(nullptr);
}

void pfm_dispatch_caught(int sig)
{
    struct sigaction current;
    if (sigaction(sig, nullptr, &current) != 0)
        return;
    if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == pfm_signal_handler) {
        if (pfm_get_flag(&pfm_proc_type_value) == PFM_PROCESS_THREAD_PER_SIGNAL) {
            kvthread_t thread;
            if (kvthread_create(&thread, nullptr, pfm_dispatch_thread, (void *)(intptr_t)sig) != 0)
                abort();
            pthread_detach(thread);
            return;
        }
        pfm_signal_handler_int(sig);
        return;
    }
    // Not the library's: the signal acts as it would without the library (its default
    // action, ignored, or a handler installed around the library).
    pfm_redeliver(sig);
}

void *pfm_signal_handler_thread(void *argument)
{
    (void)argument;
    sigset_t wait_set = pfm_all_async_signals;
    pthread_sigmask(SIG_BLOCK, &wait_set, nullptr);
    for (;;) {
        siginfo_t info;
        int sig = sigwaitinfo(&wait_set, &info);
        if (sig < 0)
            continue;
        if (pfm_get_flag(&pfm_exiting) && sig == SIGCONT && info.si_code == SI_TKILL &&
            info.si_pid == getpid())
            break;  // the wake-up of pfm_stop_signal_thread
        pfm_dispatch_caught(sig);
        if (pfm_get_flag(&pfm_exiting))
            break;
    }
    kvthread_exit((void *)(intptr_t)pfm_get_flag(&pfm_exit_status));
}

// The process that started the signal-handling thread: a child made with a plain fork (not
// through kvthread_fork) has no such thread, whatever the inherited id says.
static pid_t pfm_signal_thread_pid;

void pfm_start_signal_thread(void)
{
    sigset_t old_mask;
    pthread_sigmask(SIG_BLOCK, &pfm_all_async_signals, &old_mask);  // the thread starts blocked
    kvthread_t thread;
    int rc = kvthread_create(&thread, nullptr, pfm_signal_handler_thread, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    if (rc != 0)
        abort();
    pfm_signal_thread_pid = getpid();
    __atomic_store_n(&pfm_signal_handler_tid, thread, __ATOMIC_RELEASE);
}

void pfm_wake_signal_thread(void)
{
    kvthread_t thread = __atomic_load_n(&pfm_signal_handler_tid, __ATOMIC_ACQUIRE);
    if (thread != KVTHREAD_INVALID_TID && pfm_signal_thread_pid == getpid() &&
        !kvthread_equal(thread, kvthread_self()))
        pthread_kill(thread, SIGCONT);
}

void pfm_stop_signal_thread(void)
{
    kvthread_t thread = __atomic_load_n(&pfm_signal_handler_tid, __ATOMIC_ACQUIRE);
    if (thread == KVTHREAD_INVALID_TID || kvthread_equal(thread, kvthread_self()))
        return;
    if (pfm_signal_thread_pid != getpid()) {
        // Inherited through a plain fork: there is nothing to wake or wait for.
        __atomic_store_n(&pfm_signal_handler_tid, KVTHREAD_INVALID_TID, __ATOMIC_RELEASE);
        return;
    }
    pthread_kill(thread, SIGCONT);
    kvthread_join(thread, nullptr);
    __atomic_store_n(&pfm_signal_handler_tid, KVTHREAD_INVALID_TID, __ATOMIC_RELEASE);
}
