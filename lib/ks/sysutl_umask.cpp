// The process umask as the library manages it: a snapshot taken at start-up, a one-time
// initialisation, reading the believed value, and a scoped temporary umask held across the
// caller's work by the umask mutex.
#define PFM_SOURCE_FILE "lib/ks/sysutl"
#include <sys/stat.h>

#include <atomic>

#include "ks/pfm.h"
#include "ks/sysutl.h"

namespace {
kvthread_mutex_t umask_mutex = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_COUNTED);
uint32_t process_umask;                 // the umask the library believes in force
uint32_t saved_umask;                   // the umask to restore
std::atomic<int> umask_booted;          // a snapshot was taken
std::atomic<int> umask_initialized;     // sysutl_initialize_umask set one
int something_saved;                    // a temporary umask is in force

// Holds umask_mutex for a scope; keep() hands the hold to the caller on success, so no error
// path can leave the mutex held.
struct umask_guard {
    bool held;
    umask_guard() : held(true) { kvthread_mutex_lock(&umask_mutex); }
    ~umask_guard()
    {
        if (held)
            kvthread_mutex_unlock(&umask_mutex);
    }
    void keep() { held = false; }
    umask_guard(const umask_guard &) = delete;
    umask_guard &operator=(const umask_guard &) = delete;
};

bool umask_known(void)
{
    return umask_booted.load() || umask_initialized.load();
}
}  // namespace

void sysutl_umask_init(void)
{
    if (umask_known())
        return;
    umask_guard guard;
    if (umask_known())
        return;
    mode_t old = umask(0777);
    umask(old);
    process_umask = (uint32_t)old;
    umask_booted.store(1);
}

int sysutl_get_umask(uint32_t *mask)
{
    {
        umask_guard guard;
        if (umask_known()) {
            *mask = process_umask;
            return 0;
        }
    }
    imsg_print(IMSG_ERROR, &_sysutl_ks_msg_table, SYSUTL_MSG_GET_UMASK);
    return 1;
}

int sysutl_initialize_umask(int add_current, uint32_t mask)
{
    umask_guard guard;
    if (umask_initialized.load())
        return 1;
    uint32_t value = add_current ? (mask | process_umask) : mask;
    umask((mode_t)value);
    process_umask = value;
    umask_initialized.store(1);
    return 0;
}

int sysutl_set_umask(uint32_t mask)
{
    {
        umask_guard guard;
        if (umask_known() && !something_saved) {
            saved_umask = (uint32_t)umask((mode_t)mask);
            process_umask = mask;
            something_saved = 1;
            guard.keep();
            return 0;
        }
    }
    imsg_print(IMSG_ERROR, &_sysutl_ks_msg_table, SYSUTL_MSG_SET_UMASK);
    return 1;
}

void sysutl_restore_umask(void)
{
    // The caller holds the mutex since its sysutl_set_umask; this lock is a second level (or,
    // for a thread without a temporary umask, a wait until the holder restores).
    kvthread_mutex_lock(&umask_mutex);
    if (!something_saved) {
        kvthread_mutex_unlock(&umask_mutex);
        PFM_ASSERT(something_saved);
    }
    something_saved = 0;
    umask((mode_t)saved_umask);
    process_umask = saved_umask;
    kvthread_mutex_unlock(&umask_mutex);
    kvthread_mutex_unlock(&umask_mutex);
    pfm_test_raise(nullptr);
}
