// Process and fault management: inhibit and suspend-inhibit counts, the pending check,
// raises and the interruptible select. A raise is taken only here (and in the cleanup-record
// operations), only when the thread's inhibit count is 0.
#include <errno.h>
#include <sys/select.h>

#include "pfm_int.h"

// Decides when a thread may be interrupted. Each thread counts its inhibit and suspend-inhibit
// levels, and pfm_global_inh_susp sums both kinds over the threads under pfm_inh_susp_crit.
// Entering or leaving a level runs pfm_pending_check, which at inhibit count 0 exits or calls
// pfm_raise, and that jumps to the innermost cleanup record. These calls may therefore not return,
// so no lock is held across the check.
#define PFM_SOURCE "lib/ks/pfm"

int pfm_is_dispatch_thread(void)
{
    kvthread_t self = kvthread_self();
    kvthread_t sig_tid = __atomic_load_n(&pfm_signal_handler_tid, __ATOMIC_ACQUIRE);
    if (sig_tid != KVTHREAD_INVALID_TID && kvthread_equal(self, sig_tid))
        return 1;
    if (pfm_get_flag(&pfm_proc_type_value) == PFM_PROCESS_THREAD_PER_SIGNAL &&
        !kvthread_equal(self, kvthread_attached_tid()))
        return 1;
    return 0;
}

void pfm_pending_check(pfm_tls_t *record)
{
    if (record == nullptr)
        record = pfm_tls_get();
    int32_t status = kvthread_pending_raise(record);
    if (record->inh_count != 0)
        return;
    // An exit goes before a raise. pfm_exit can return, in a foreign or safe process whose exit
    // routine is still exit, and a pending raise is then taken.
    if (pfm_get_flag(&pfm_exiting))
        pfm_exit(pfm_get_flag(&pfm_exit_status));
    if (status != 0) {
        // Drops the wake-up that came with the raise, or the next pfm_select_inhibited would
        // report an interruption already dealt with.
        pfm_flush_notify_channel();
        pfm_raise(status);
    }
}

void pfm_inhibit(void)
{
    pfm_ensure_init();
    if (pfm_is_dispatch_thread())
        return;
    pfm_tls_t *record = pfm_tls_get();
    // The last chance to take a raise before the count holds it back.
    pfm_pending_check(record);
    record->inh_count++;
    kvthread_mutex_lock(&pfm_inh_susp_crit);
    pfm_global_inh_susp++;
    kvthread_mutex_unlock(&pfm_inh_susp_crit);
}

// Leaves one global level; a stop that waited for it is delivered, and a thread that is now
// fully uninhibited waits until a stop still pending has been delivered.
static void pfm_leave_global_level(pfm_tls_t *record)
{
    kvthread_mutex_lock(&pfm_inh_susp_crit);
    // Tested before the decrement, so the stop is handled by the last thread to leave. With a stop
    // waiting and the sum at 2, the first leaver makes it 1 and, if it has no levels left, waits
    // below; the second sees 1, runs the handler, clears the signal and wakes the first.
    if (pfm_global_inh_susp == 1)
        pfm_trigger_suspend();
    pfm_global_inh_susp--;
    while (pfm_last_inh_signal != 0 && record->inh_count == 0 && record->inh_susp == 0)
        kvthread_cond_wait(&pfm_susp_cond, &pfm_inh_susp_crit);
    kvthread_mutex_unlock(&pfm_inh_susp_crit);
}

void pfm_enable(void)
{
    if (pfm_is_dispatch_thread())
        return;
    pfm_tls_t *record = pfm_tls_get();
    record->inh_count--;
    if (record->inh_count < 0)
        pfm_assert_fail("inh_count >=0", PFM_SOURCE, __LINE__);
    pfm_leave_global_level(record);
    pfm_pending_check(record);
}

// Holds back stops only: pfm_pending_check ignores inh_susp, so a raise can still be taken inside
// such a section.
void pfm_inhibit_suspend(void)
{
    pfm_ensure_init();
    if (pfm_is_dispatch_thread())
        return;
    pfm_tls_t *record = pfm_tls_get();
    pfm_pending_check(record);
    record->inh_susp++;
    kvthread_mutex_lock(&pfm_inh_susp_crit);
    pfm_global_inh_susp++;
    kvthread_mutex_unlock(&pfm_inh_susp_crit);
}

void pfm_enable_suspend(void)
{
    if (pfm_is_dispatch_thread())
        return;
    pfm_tls_t *record = pfm_tls_get();
    record->inh_susp--;
    pfm_leave_global_level(record);
    pfm_pending_check(record);
}

int pfm_inhibit_count(void)
{
    pfm_tls_t *record = pfm_tls_get();
    if (!pfm_is_dispatch_thread())
        pfm_pending_check(record);
    return record->inh_count;
}

int pfm_inhibit_suspend_count(void)
{
    pfm_tls_t *record = pfm_tls_get();
    if (!pfm_is_dispatch_thread())
        pfm_pending_check(record);
    return record->inh_susp;
}

void pfm_test_raise(pfm_tls_t *record)
{
    pfm_ensure_init();
    if (pfm_is_dispatch_thread())
        return;
    pfm_pending_check(record);
}

void pfm_raise(int status)
{
    if (pfm_is_dispatch_thread()) {
        pfm_notify_kv_thread(status);
        return;
    }
    pfm_tls_t *record = pfm_tls_get();
    pfm_cleanup_rec_t *root = record->cl_rec_root;
    // With no record to land in, the raise becomes an exit with the same status.
    if (root == nullptr) {
        pfm_exit(status);
        return;
    }
    if (!kvthread_equal(kvthread_self(), root->thr_id))
        pfm_assert_fail("kvthread_equal(kvthread_self(), cl_rec_root->thr_id)", PFM_SOURCE,
                        __LINE__);
    // Cleared before the jump: pfm_cleanup_start checks for pending raises while this record is
    // still the root, and would otherwise jump here again.
    kvthread_reset_raise(record);
    // The landing code tells a landing from the first pass by a status above 0.
    siglongjmp(root->jmp, status > 0 ? status : 1);
}

int pfm_select_inhibited(int count, fd_set *read_set, fd_set *write_set, fd_set *error_set,
                         struct timeval *timeout)
{
    pfm_tls_t *record = pfm_tls_get();
    // Exactly one level, so that the raise stays pending during the wait and the caller's next
    // pfm_enable brings the count to 0 and takes it.
    if (record->inh_count != 1)
        pfm_assert_fail("pfm_inh_count == 1", PFM_SOURCE, __LINE__);
    if (!kvthread_equal(kvthread_self(), kvthread_attached_tid()))
        return select(count, read_set, write_set, error_set, timeout);
    // A stop is already waiting for inhibit levels to be left, so the call returns without
    // blocking.
    if (__atomic_load_n(&pfm_last_inh_signal, __ATOMIC_ACQUIRE) != 0) {
        pfm_flush_notify_channel();
        errno = EINTR;
        return -1;
    }
    int channel = pfm_get_notify_channel();
    if (read_set == nullptr)
        pfm_assert_fail("read_set != NULL", PFM_SOURCE, __LINE__);
    FD_SET(channel, read_set);
    errno = 0;
    // select needs the highest descriptor plus one: count 5 with channel 9 gives 10, count 20
    // stays 20.
    int width = count > channel + 1 ? count : channel + 1;
    int result = select(width, read_set, write_set, error_set, timeout);
    // A wake-up takes precedence over other ready descriptors. One written before the select began
    // is still in the pipe, so it is not missed.
    if (result > 0 && FD_ISSET(channel, read_set)) {
        pfm_flush_notify_channel();
        errno = EINTR;
        return -1;
    }
    return result;
}
