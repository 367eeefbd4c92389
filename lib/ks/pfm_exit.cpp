// Process and fault management: on-exit handlers, the exit routine, the orderly exit and
// the atexit hook. Each handler runs once, newest first, under pfm_crit.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "pfm_int.h"

#define PFM_SOURCE "lib/ks/pfm"

static pfm_on_exit_entry_t *pfm_on_exit_list;  // newest first, guarded by pfm_crit

void pfm_on_exit(pfm_on_exit_fn callback, void *argument)
{
    pfm_ensure_init();
    pfm_on_exit_entry_t *entry = (pfm_on_exit_entry_t *)malloc(sizeof *entry);
    if (entry == nullptr)
        pfm_assert_fail("(new = (struct on_exit_entry *)malloc(sizeof(struct on_exit_entry))) "
                        "!= NULL",
                        PFM_SOURCE, __LINE__);
    entry->callback = callback;
    entry->argument = argument;
    kvthread_mutex_lock(&pfm_crit);
    entry->next = pfm_on_exit_list;
    pfm_on_exit_list = entry;
    kvthread_mutex_unlock(&pfm_crit);
}

pfm_exit_routine_t pfm_set_exit(pfm_exit_routine_t routine)
{
    kvthread_mutex_lock(&pfm_crit);
    pfm_exit_routine_t previous = pfm_exit_routine;
    pfm_exit_routine = routine;
    kvthread_mutex_unlock(&pfm_crit);
    return previous;
}

// Runs and releases every registered handler, newest first; a handler may register more.
// Called with pfm_crit held.
static void pfm_run_on_exit_handlers(int status)
{
    while (pfm_on_exit_list != nullptr) {
        pfm_on_exit_entry_t *entry = pfm_on_exit_list;
        pfm_on_exit_list = entry->next;
        if (entry->callback != nullptr)
            entry->callback(status, entry->argument, entry);
        free(entry);
    }
}

static void pfm_post_exiting(int status)
{
    kvthread_mutex_lock(&pfm_exit_crit);
    pfm_set_flag(&pfm_exit_status, status);
    pfm_set_flag(&pfm_exiting, 1);
    pthread_cond_broadcast(&pfm_exiting_cond);
    kvthread_mutex_unlock(&pfm_exit_crit);
}

void pfm_exit(int status)
{
    pfm_ensure_init();
    if (pfm_is_dispatch_thread()) {
        // The attached thread acts on this at its next pending check.
        pfm_post_exiting(status);
        return;
    }
    // A thread other than the attached one ends alone. With no thread attached at all the
    // caller is the process's only user and ends it.
    kvthread_t attached = kvthread_attached_tid();
    if (attached != KVTHREAD_INVALID_TID && !kvthread_equal(kvthread_self(), attached))
        kvthread_exit((void *)(intptr_t)status);

    kvthread_mutex_lock(&pfm_crit);
    pfm_run_on_exit_handlers(status);
    kvthread_mutex_unlock(&pfm_crit);

    pfm_post_exiting(status);
    pfm_wake_signal_thread();  // the signal-handling thread ends

    int type = pfm_get_flag(&pfm_proc_type_value);
    if (type == PFM_PROCESS_FOREIGN) {
        for (int sig = 1; sig <= PFM_NSIG; sig++) {
            pfm_signal_t handler = pfm_pre_handler_sigvec[sig - 1];
            if (handler == nullptr)
                continue;  // one that could not be read back is left alone
            struct sigaction action;
            memset(&action, 0, sizeof action);
            action.sa_handler = handler;
            sigemptyset(&action.sa_mask);
            sigaction(sig, &action, nullptr);
        }
    }
    pfm_test_call_pending_libc_handlers();

    kvthread_mutex_lock(&pfm_crit);
    pfm_exit_routine_t routine = pfm_exit_routine;
    kvthread_mutex_unlock(&pfm_crit);
    if ((type == PFM_PROCESS_FOREIGN || type == PFM_PROCESS_SAFE) && routine == exit)
        return;  // the library does not end a foreign process

    kvthread_release_critical_section();
    pfm_close_notify_channel();
    pfm_stop_signal_thread();
    pfm_set_flag(&pfm_proc_type_value, PFM_PROCESS_INVALID);
    pfm_set_flag(&pfm_inited, 0);
    routine(status);
}

void pfm_atexit_handler(void)
{
    kvthread_mutex_lock(&pfm_crit);
    pfm_run_on_exit_handlers(0);
    kvthread_mutex_unlock(&pfm_crit);
}
