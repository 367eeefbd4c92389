// Sizes of the descriptor table: the system's open-file maximum and the hard limit.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>

#include "rpc/ks_rpc_com.h"

// Keeps both sizes once they are known, so a limit changed later goes unnoticed; a hard limit that
// is infinite or too big for an int is replaced by the system's maximum.
int ks_rpc_dtablesize(void)
{
    static const int size = (int)sysconf(_SC_OPEN_MAX);
    return size;
}

int __ks_rpc_dtbsize(void)
{
    static std::atomic<int> kept{0};
    int size = kept.load(std::memory_order_relaxed);
    if (size != 0)
        return size;
    struct rlimit rl;
    // The 32 is not stored, so the next call asks again.
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0)
        return 32;
    size = rl.rlim_max == RLIM_INFINITY || rl.rlim_max > INT32_MAX ? ks_rpc_dtablesize()
                                                                    : (int)rl.rlim_max;
    kept.store(size, std::memory_order_relaxed);
    return size;
}
