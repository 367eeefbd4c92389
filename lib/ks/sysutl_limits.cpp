// The open-file limit (raised or lowered to 16,384 within the hard limit, the soft limit found
// recorded), the recorded limit, descriptor closing, and the unit's process-wide lock.
#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include "ks/sysutl.h"

kvthread_mutex_t sysutl_crit = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_COUNTED);

namespace {
int64_t proc_fds_limit;  // the soft limit found by sysutl_get_max_fds, under sysutl_crit
}

long sysutl_get_max_fds(void)
{
    kvthread_mutex_lock(&sysutl_crit);
    struct rlimit limits;
    if (getrlimit(RLIMIT_NOFILE, &limits) == 0) {
        proc_fds_limit = limits.rlim_cur == RLIM_INFINITY ? INT64_MAX : (int64_t)limits.rlim_cur;
        if (limits.rlim_cur != SYSUTL_FDS_TARGET) {
            limits.rlim_cur =
                limits.rlim_max < SYSUTL_FDS_TARGET ? limits.rlim_max : SYSUTL_FDS_TARGET;
            setrlimit(RLIMIT_NOFILE, &limits);
        }
    }
    kvthread_mutex_unlock(&sysutl_crit);
    return sysconf(_SC_OPEN_MAX);
}

int sysutl_get_proc_fds(int64_t *limit)
{
    kvthread_mutex_lock(&sysutl_crit);
    *limit = proc_fds_limit;
    kvthread_mutex_unlock(&sysutl_crit);
    return 0;
}

namespace {
// A whole entry name that is a decimal descriptor number; -1 otherwise.
long fd_number(const char *name)
{
    if (*name < '0' || *name > '9')
        return -1;
    char *end;
    errno = 0;
    long value = strtol(name, &end, 10);
    if (*end != '\0' || errno != 0 || value > INT32_MAX)
        return -1;
    return value;
}
}  // namespace

void sysutl_close_fds(int first)
{
    if (first < 0)
        first = 0;
    DIR *listing = opendir("/proc/self/fd");
    if (listing != nullptr) {
        int own = dirfd(listing);
        struct dirent *entry;
        for (;;) {
            errno = 0;
            entry = readdir(listing);
            if (entry == nullptr)
                break;
            long fd = fd_number(entry->d_name);
            if (fd < first || fd == own)
                continue;
            while (close((int)fd) != 0 && errno == EINTR) {
            }
        }
        int failed = errno != 0;
        closedir(listing);
        if (!failed)
            return;
    }
    long limit = sysutl_get_max_fds();
    if (limit < 4)
        limit = 20;
    for (long fd = first; fd < limit; fd++)
        close((int)fd);
}
