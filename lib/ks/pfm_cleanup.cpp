// Process and fault management: cleanup records, the per-thread stack of landing places
// that a raise unwinds to (see the protocol in ks/pfm.h).
#include "pfm_int.h"

// Keeps a linked stack of records per thread, its head in cl_rec_root, each holding a jump buffer
// and the inhibit counts at its start. pfm_cleanup_start runs twice when a raise arrives: with
// status 0 it pushes the record, and after pfm_raise has jumped back with a positive status it
// pops it and restores the counts. A block that ends normally pops with pfm_cleanup_rls;
// pfm_cleanup_reset pushes a tripped record again.
#define PFM_SOURCE "lib/ks/pfm"

static int pfm_checks_on_release(void)
{
    int type = pfm_get_flag(&pfm_proc_type_value);
    return type == PFM_PROCESS_FOREIGN || type == PFM_PROCESS_SAFE;
}

// Records must be left innermost first: popping sets the root to cl_rec->next, so leaving an outer
// one would drop those nested in it.
static void pfm_check_innermost(pfm_tls_t *thread, pfm_cleanup_rec_t *cl_rec)
{
    if (!(cl_rec == thread->cl_rec_root && cl_rec->magic == PFM_MAGIC_SET))
        pfm_assert_fail("cl_rec == cl_rec_root && cl_rec->magic == MAGIC_SET", PFM_SOURCE,
                        __LINE__);
}

int pfm_cleanup_start(pfm_cleanup_rec_t *cl_rec, int inhibit)
{
    pfm_ensure_init();
    pfm_tls_t *thread = pfm_tls_get();
    int32_t inh_count = thread->inh_count;
    int32_t inh_susp = thread->inh_susp;
    if (!pfm_is_dispatch_thread())
        pfm_pending_check(thread);
    // The pending check may have landed a raise in an outer record; from here on the counts
    // noted above are this thread's at the call.
    int32_t status = cl_rec->status;

    if (status == 0) {
        pfm_cleanup_rec_t *root = thread->cl_rec_root;
        if (root != nullptr && !kvthread_equal(root->thr_id, kvthread_self()))
            pfm_assert_fail("kvthread_equal(cl_rec_root->thr_id, kvthread_self())", PFM_SOURCE,
                            __LINE__);
        cl_rec->thr_id = kvthread_self();
        cl_rec->inh = inh_count;
        cl_rec->inh_susp = inh_susp;
        // A leftover set mark alone is no error, but pushing a record already on the stack would
        // make the list circular.
        if (cl_rec->magic == PFM_MAGIC_SET)
            for (pfm_cleanup_rec_t *cl_tmp = root; cl_tmp != nullptr; cl_tmp = cl_tmp->next)
                if (cl_tmp == cl_rec)
                    pfm_assert_fail("cl_tmp != cl_rec", PFM_SOURCE, __LINE__);
        cl_rec->next = root;
        cl_rec->magic = PFM_MAGIC_SET;
        thread->cl_rec_root = cl_rec;
        // Comes after the push, because the pending check in pfm_inhibit may raise, and that raise
        // must land in this record.
        if (inhibit)
            pfm_inhibit();
        return 0;
    }
    if (status < 0)
        return status;

    // A raise has landed here.
    pfm_check_innermost(thread, cl_rec);
    if (!kvthread_equal(kvthread_self(), cl_rec->thr_id))
        pfm_assert_fail("kvthread_equal(kvthread_self(), cl_rec->thr_id)", PFM_SOURCE, __LINE__);
    if (!(inh_count >= cl_rec->inh))
        pfm_assert_fail("pfm_inh_count >= cl_rec->inh", PFM_SOURCE, __LINE__);
    if (!(inh_susp >= cl_rec->inh_susp))
        pfm_assert_fail("pfm_inh_susp >= cl_rec->inh_susp", PFM_SOURCE, __LINE__);
    // The landing code runs with one inhibit level more than at the start, which pfm_enable in
    // pfm_cleanup_reset takes off. The global sum moves by the same difference: saved counts 0 and
    // 0 with current counts 0 and 2 give (1 - 0) + (0 - 2) = -1.
    int32_t new_count = cl_rec->inh + 1;
    int32_t new_susp = cl_rec->inh_susp;
    kvthread_mutex_lock(&pfm_inh_susp_crit);
    pfm_global_inh_susp += (new_count - thread->inh_count) + (new_susp - thread->inh_susp);
    thread->inh_count = new_count;
    thread->inh_susp = new_susp;
    kvthread_mutex_unlock(&pfm_inh_susp_crit);
    cl_rec->magic = PFM_MAGIC_TRIPPED;
    thread->cl_rec_root = cl_rec->next;
    return status;
}

int pfm_cleanup_rls(pfm_cleanup_rec_t *cl_rec)
{
    pfm_tls_t *thread = pfm_tls_get();
    pfm_check_innermost(thread, cl_rec);
    // Checked before the pop, so a pending raise still lands in this record.
    if (pfm_checks_on_release() && !pfm_is_dispatch_thread())
        pfm_pending_check(thread);
    cl_rec->magic = PFM_MAGIC_TRIPPED;
    thread->cl_rec_root = cl_rec->next;
    return 0;
}

void pfm_cleanup_reset(pfm_cleanup_rec_t *cl_rec)
{
    pfm_tls_t *thread = pfm_tls_get();
    if (cl_rec->magic != PFM_MAGIC_TRIPPED)
        pfm_assert_fail("cl_rec->magic == MAGIC_TRIPPED", PFM_SOURCE, __LINE__);
    if (pfm_checks_on_release() && !pfm_is_dispatch_thread())
        pfm_pending_check(thread);
    // The check above raises to the outer record; once this one is linked, a raise taken by
    // pfm_enable lands here.
    cl_rec->next = thread->cl_rec_root;
    cl_rec->magic = PFM_MAGIC_SET;
    thread->cl_rec_root = cl_rec;
    pfm_enable();
}
