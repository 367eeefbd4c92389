// The seam between the control interface and the driver: the system's ioctl unless a stand-in
// procedure has been installed.
#include <atomic>
#include <sys/ioctl.h>

#include "lyfs/lyfs_seam.h"

namespace {

std::atomic<lyfs_ioctl_proc_t> ioctl_proc{nullptr};

}  // namespace

void lyfs_set_ioctl_proc(lyfs_ioctl_proc_t procedure)
{
    ioctl_proc.store(procedure, std::memory_order_release);
}

int lyfs_ioctl_send(int fd, unsigned long request, lyfs_mcb_t *mcb)
{
    lyfs_ioctl_proc_t procedure = ioctl_proc.load(std::memory_order_acquire);
    if (procedure != nullptr)
        return procedure(fd, request, mcb);
    return ioctl(fd, request, mcb);
}
