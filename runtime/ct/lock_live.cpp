// Live and dead processes of the lock table: a row's process runs when a process of its id
// runs and started when the row's did (a process id alone may have been given to another
// process since), and the logout of the rows whose process is gone.
#include "lock_mgr_int.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "ct/dt.h"
#include "error_int.h"
#include "file_os_int.h"

namespace {

enum { STAT_CAP = 1024 };

// The state letter and start time of a process from /proc/<pid>/stat: 1 read, 0 no such
// process, -1 it could not be read.
int read_proc_stat(pid_t pid, char *state, unsigned long long *start)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = fos_open(path, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0)
        return errno == ENOENT || errno == ESRCH ? 0 : -1;
    char buf[STAT_CAP];
    ssize_t n = fos_read(fd, buf, sizeof buf - 1);
    fos_close(fd);
    if (n <= 0)
        return n == 0 ? 0 : -1;
    buf[n] = '\0';
    // The command name may hold anything up to its last ')'.
    char *p = std::strrchr(buf, ')');
    if (p == nullptr || p[1] != ' ')
        return -1;
    p += 2;
    *state = *p;
    // Fields from the state on: the start time is the 20th of them.
    for (int field = 1; field < 20; field++) {
        p = std::strchr(p, ' ');
        if (p == nullptr)
            return -1;
        p++;
    }
    char *end;
    *start = std::strtoull(p, &end, 10);
    return end == p ? -1 : 1;
}

}  // namespace

uint32_t shm_start_time(pid_t pid)
{
    char state;
    unsigned long long start;
    if (read_proc_stat(pid, &state, &start) != 1)
        return 0;
    return static_cast<uint32_t>(start);
}

bool shm_is_live_process(pid_t pid, uint32_t start_time)
{
    if (pid <= 0)
        return false;
    char state;
    unsigned long long start;
    int got = read_proc_stat(pid, &state, &start);
    if (got == 0)
        return false;
    if (got == 1) {
        // A zombie has ended: it holds nothing any more.
        if (state == 'Z' || state == 'X')
            return false;
        return start_time == 0 || static_cast<uint32_t>(start) == start_time;
    }
    if (::kill(pid, 0) == 0 || errno == EPERM)
        return true;
    if (errno == ESRCH)
        return false;
    dberr_code(DT_E_SHARED_LOCKS, 641, "System error checking for live DB client: %s",
               std::strerror(errno));
    return true;
}

static bool row_dead(int u)
{
    const shm_user *r = &usertab[u];
    return user_in_use(u) && r->pid != -1 && !shm_is_live_process(r->pid, r->start_time);
}

bool find_dead_users()
{
    for (int u = 0; u < shm_hdr->users_in_use; u++)
        if (row_dead(u))
            return true;
    return false;
}

void clean_dead_users()
{
    bool any = false;
    for (int u = 0; u < shm_hdr->users_in_use; u++) {
        if (row_dead(u)) {
            logout_user(u, true);
            any = true;
        }
    }
    if (any)
        reply_all();
}

bool shm_check_for_live_users()
{
    for (int u = 0; u < shm_hdr->users_in_use; u++) {
        const shm_user *r = &usertab[u];
        if (user_in_use(u) && r->pid != -1 && r->pid != lmc_pid &&
            shm_is_live_process(r->pid, r->start_time))
            return true;
    }
    return false;
}
