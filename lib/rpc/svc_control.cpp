// The runtime settings of the server: the maximum record size and the record deadline of
// connections made from now on (under ks_svc_fd_lock), multithread mode and the number of
// workers (fixed once the pool is set up).
#include "svc_int.h"

int __ks_svc_maxrec = KS_SVC_MAXREC_DEFAULT;
int __ks_svc_record_deadline = KS_SVC_RECORD_DEADLINE_DEFAULT;

namespace {

kvthread_mutex_t pool_settings_lock = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_NORAISE);
bool_t ks_svc_threads_running;
int ks_svc_mt_mode;
int ks_svc_mt_max_threads = KS_SVC_THREADS_DEFAULT;
// Published once the pool serves, read without a lock by the entry points.
bool ks_svc_mt_on;

bool_t set_fd_setting(int *setting, const int *value)
{
    if (*value <= 0)
        return FALSE;
    kvthread_rwlock_wrlock(&ks_svc_fd_lock);
    *setting = *value;
    kvthread_rwlock_unlock(&ks_svc_fd_lock);
    return TRUE;
}

bool_t get_fd_setting(const int *setting, int *value)
{
    kvthread_rwlock_rdlock(&ks_svc_fd_lock);
    *value = *setting;
    kvthread_rwlock_unlock(&ks_svc_fd_lock);
    return TRUE;
}

// Changes a pool setting while the pool is not set up.
bool_t set_pool_setting(int *setting, int value, bool valid)
{
    if (!valid)
        return FALSE;
    kvthread_mutex_lock(&pool_settings_lock);
    bool_t ok = ks_svc_threads_running ? FALSE : TRUE;
    if (ok)
        *setting = value;
    kvthread_mutex_unlock(&pool_settings_lock);
    return ok;
}

bool_t get_pool_setting(const int *setting, int *value)
{
    kvthread_mutex_lock(&pool_settings_lock);
    *value = *setting;
    kvthread_mutex_unlock(&pool_settings_lock);
    return TRUE;
}

}  // namespace

bool_t ks_rpc_control(int request, void *info)
{
    int *value = static_cast<int *>(info);
    if (value == nullptr)
        return FALSE;
    switch (request) {
    case KS_RPC_SVC_SET_CONNMAXREC:
        return set_fd_setting(&__ks_svc_maxrec, value);
    case KS_RPC_SVC_GET_CONNMAXREC:
        return get_fd_setting(&__ks_svc_maxrec, value);
    case KS_RPC_SVC_SET_RECDEADLINE:
        return set_fd_setting(&__ks_svc_record_deadline, value);
    case KS_RPC_SVC_GET_RECDEADLINE:
        return get_fd_setting(&__ks_svc_record_deadline, value);
    case KS_RPC_SVC_SET_MTMODE:
        return set_pool_setting(&ks_svc_mt_mode, *value, *value == 0 || *value == 1);
    case KS_RPC_SVC_GET_MTMODE:
        return get_pool_setting(&ks_svc_mt_mode, value);
    case KS_RPC_SVC_SET_THRMAX:
        return set_pool_setting(&ks_svc_mt_max_threads, *value, *value > 0);
    case KS_RPC_SVC_GET_THRMAX:
        return get_pool_setting(&ks_svc_mt_max_threads, value);
    default:
        return FALSE;
    }
}

bool_t ks_svc_pool_claim(int *mode, int *threads)
{
    kvthread_mutex_lock(&pool_settings_lock);
    bool_t ok = ks_svc_threads_running ? FALSE : TRUE;
    ks_svc_threads_running = TRUE;
    *mode = ks_svc_mt_mode;
    *threads = ks_svc_mt_max_threads;
    kvthread_mutex_unlock(&pool_settings_lock);
    return ok;
}

void ks_svc_pool_publish(void) { __atomic_store_n(&ks_svc_mt_on, true, __ATOMIC_RELEASE); }

bool_t ks_svc_mt_serving(void) { return __atomic_load_n(&ks_svc_mt_on, __ATOMIC_ACQUIRE); }
