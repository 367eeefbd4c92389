// A stand-in for the versioned file system driver: the control devices are plain files in the
// host-data cache directory, and commands are answered through the control interface's seam from
// a script the test sets (the suffix, the view-root directory, interruptions, failures).
#pragma once

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "lyfs/lyfs_seam.h"

namespace lyfs_test {

struct driver_script {
    const char *suffix = "@@";         // answer to GET_VXSUFFIX
    const char *viewtag_dir = "/view";  // answer to GET_VIEWTAG_DIR
    int interrupts = 0;                // this many sends fail with EINTR first
    int fail_errno = 0;                // non-zero: every send fails with this errno
    int32_t status_word = 0;           // status the driver writes into the block
    int calls = 0;                     // sends seen (interrupted ones included)
    int fds[8] = {0};                  // descriptor of each send
    lyfs_mcb_t last{};                 // the last block as received
    unsigned long last_request = 0;
};

inline driver_script script;

inline int stub_ioctl(int fd, unsigned long request, lyfs_mcb_t *mcb)
{
    driver_script &s = script;
    if (s.calls < 8)
        s.fds[s.calls] = fd;
    s.calls++;
    s.last = *mcb;
    s.last_request = request;
    if (s.interrupts > 0) {
        s.interrupts--;
        errno = EINTR;
        return -1;
    }
    if (s.fail_errno != 0) {
        errno = s.fail_errno;
        return -1;
    }
    const char *answer = nullptr;
    if (mcb->cmd == 20)
        answer = s.suffix;
    else if (mcb->cmd == 11)
        answer = s.viewtag_dir;
    if (answer != nullptr && mcb->arg_addr != 0) {
        lyfs_bufdesc_t *desc = (lyfs_bufdesc_t *)(uintptr_t)mcb->arg_addr;
        snprintf((char *)(uintptr_t)desc->addr, desc->size, "%s", answer);
        desc->len = strlen(answer);
    }
    mcb->status = s.status_word;
    return 0;
}

// Creates the cache directory of a host-data tree and the named devices in it.
inline void make_devices(const std::string &hostdata, bool specdev, bool rspecdev)
{
    std::string cache = hostdata + "/cache";
    mkdir(cache.c_str(), 0755);
    for (int i = 0; i < 2; i++) {
        if (!(i == 0 ? specdev : rspecdev))
            continue;
        std::string path = cache + (i == 0 ? "/kelmane_specdev" : "/kelmane_rspecdev");
        FILE *f = fopen(path.c_str(), "w");
        if (f != nullptr)
            fclose(f);
    }
}

}  // namespace lyfs_test
