// kvthread attached thread and the library's process-wide recursive critical section.
#include "kvthread_int.h"
#include "ks/kvthread.h"
#include "ks/pfm.h"

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Provides one recursive critical section for the whole library and records which thread is
// attached to it. Entering takes the mutex and then attaches the caller; the outermost leave
// detaches it before the mutex is given up. A thread can also attach without entering, through the
// try or force call.
kvthread_mutex_t kvthread_critical_section_mutex =
    KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_NORAISE);

std::atomic<kvthread_t> kvthread_lib_attached_tid;

// The critical section's nesting depth as the calling thread holds it (0 when it holds none).
#define CRITICAL_SECTION_RECUR_COUNT                                                               \
    (kvthread_critical_section_mutex.owner.load() == kvthread_self()                               \
         ? kvthread_critical_section_mutex.recursion_count                                         \
         : 0)

kvthread_t kvthread_attached_tid(void)
{
    return kvthread_lib_attached_tid.load();
}

int kvthread_force_attach_lib(void)
{
    // Replaces whichever thread was attached, without checking or waiting.
    kvthread_lib_attached_tid.store(kvthread_self());
    return 0;
}

int kvthread_try_attach_lib(void)
{
    kvthread_t self = kvthread_self();
    kvthread_t none = KVTHREAD_INVALID_TID;
    // On failure the exchange writes the currently attached id into none, so the comparison below
    // reports success when the caller was already attached and 1 when another thread is.
    if (kvthread_lib_attached_tid.compare_exchange_strong(none, self))
        return 0;
    return kvthread_equal(none, self) ? 0 : 1;
}

// The steps after the section's mutex is taken.
static void entered(void)
{
    pfm_flush_notify_channel();
    kvthread_lib_attached_tid.store(kvthread_self());
    kvthread_add_thread_to_proc(kvthread_self());
    KVT_TRACE("Has entered Kelmane critical section\n");
}

void kvthread_enter_critical_section(void)
{
    kvthread_init();
    KVT_TRACE("Will enter Kelmane critical section\n");
    kvthread_mutex_lock(&kvthread_critical_section_mutex);
    entered();
}

int kvthread_try_enter_critical_section(void)
{
    kvthread_init();
    KVT_TRACE("Will enter Kelmane critical section\n");
    if (kvthread_mutex_trylock(&kvthread_critical_section_mutex) != 0)
        return FALSE;
    entered();
    return TRUE;
}

void kvthread_leave_critical_section(void)
{
    // The nesting count compares the mutex owner with the calling thread, so the owner is passed
    // to this call before the count is read.
    kvthread_fork_rewrite_owner(&kvthread_critical_section_mutex.owner);
    KVTHREAD_ASSERT(CRITICAL_SECTION_RECUR_COUNT > 0);
    KVTHREAD_ASSERT(kvthread_equal(kvthread_lib_attached_tid, kvthread_self()));
    // Must precede the unlock: afterwards another thread could enter and store its own id, which
    // this would wipe out. It also drops an attachment made before entering, so ks_system_init
    // attaches after leaving.
    if (CRITICAL_SECTION_RECUR_COUNT == 1)
        kvthread_lib_attached_tid.store(KVTHREAD_INVALID_TID);
    kvthread_mutex_unlock(&kvthread_critical_section_mutex);
    KVT_TRACE("Has left Kelmane critical section\n");
}

void kvthread_release_critical_section(void)
{
    kvthread_fork_rewrite_owner(&kvthread_critical_section_mutex.owner);
    // At depth 3 this leaves three times, the last one detaching the thread; a caller that does
    // not hold the section has depth 0 and nothing happens.
    while (CRITICAL_SECTION_RECUR_COUNT > 0)
        kvthread_leave_critical_section();
}
