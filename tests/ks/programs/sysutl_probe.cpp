// Child programs for the system-utility tests: each mode does one thing a test observes from
// outside (descriptors it was given, output it writes, a gate it waits for, umask calls in a
// fresh process).
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ks/sysutl.h"

namespace {
// Exit status: the number of open descriptors from 3 up (the listing's own excepted); their
// numbers are written to standard output.
int count_fds(void)
{
    DIR *listing = opendir("/proc/self/fd");
    if (listing == nullptr)
        return 200;
    int own = dirfd(listing);
    int count = 0;
    while (struct dirent *entry = readdir(listing)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
            continue;
        int fd = atoi(entry->d_name);
        if (fd >= 3 && fd != own) {
            printf("%d\n", fd);
            count++;
        }
    }
    closedir(listing);
    return count > 199 ? 199 : count;
}

void put(int fd, const char *text)
{
    size_t length = strlen(text);
    while (length > 0) {
        ssize_t n = write(fd, text, length);
        if (n <= 0)
            return;
        text += n;
        length -= (size_t)n;
    }
}

// Lines on both streams, a line longer than the relay's buffer, a line written in two pieces,
// and a last line without its newline.
int write_lines(void)
{
    put(1, "one\n");
    put(2, "two\n");
    static char longline[6002];
    memset(longline, 'x', 6000);
    longline[6000] = '\n';
    put(1, longline);
    put(1, "par");
    usleep(20000);
    put(1, "tial\n");
    put(2, "last without newline");
    return 0;
}

int wait_gate(const char *path)
{
    struct stat status;
    while (stat(path, &status) != 0)
        usleep(2000);
    return 0;
}

// 0 when the umask calls behave in a fresh process: no value before the snapshot, then the
// process umask.
int umask_fresh(void)
{
    uint32_t mask = 0;
    if (sysutl_get_umask(&mask) != 1)
        return 1;
    umask(023);
    sysutl_umask_init();
    if (sysutl_get_umask(&mask) != 0 || mask != 023)
        return 2;
    return 0;
}
}  // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && strcmp(argv[1], "fds") == 0)
        return count_fds();
    if (argc >= 2 && strcmp(argv[1], "lines") == 0)
        return write_lines();
    if (argc >= 3 && strcmp(argv[1], "gate") == 0)
        return wait_gate(argv[2]);
    if (argc >= 2 && strcmp(argv[1], "umask-fresh") == 0)
        return umask_fresh();
    if (argc >= 3 && strcmp(argv[1], "exit") == 0)
        return atoi(argv[2]);
    fprintf(stderr, "usage: sysutl_probe fds|lines|gate PATH|umask-fresh|exit N\n");
    return 100;
}
