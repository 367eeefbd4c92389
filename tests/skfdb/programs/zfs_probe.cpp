// Child program of the open tests: which files the commit of one write transaction syncs, with
// or without KELMANE_ZFS_OPTIMIZATION (set by the caller). The file syncs are wrapped.
//   skfdb_zfs_probe <view directory>
// Prints "sync <file name>" for each file synced while the transaction commits.
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "ct/set.h"
#include "skfdb/skfdb_db.h"
#include "skfdb/skfdb_schema.h"

extern "C" int __real_fsync(int fd);
extern "C" int __real_fdatasync(int fd);

static bool committing;

static void note(int fd)
{
    if (!committing)
        return;
    char link[64], path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0)
        return;
    path[n] = '\0';
    const char *base = strrchr(path, '/');
    printf("sync %s\n", base != nullptr ? base + 1 : path);
}

extern "C" int __wrap_fsync(int fd)
{
    note(fd);
    return __real_fsync(fd);
}

extern "C" int __wrap_fdatasync(int fd)
{
    note(fd);
    return __real_fdatasync(fd);
}

int main(int argc, char **argv)
{
    if (argc != 2 || chdir(argv[1]) != 0)
        return 120;
    if (skf_db_state_file_open() != 0 || skf_db_open_db(0, SKF_DB_DEFAULT_PAGES) != 0 ||
        skf_db_init_db() != 0 || skf_db_trans_start(1) != 0)
        return 121;
    vns_db_view view;
    memset(&view, 0, sizeof view);
    if (dt_fillnew(VNS_VIEW, &view, &view_db_task, -1) != 0)
        return 122;
    committing = true;
    int status = skf_db_trans_end(1);
    committing = false;
    fflush(stdout);
    if (status != 0)
        return 123;
    return skf_db_close_db() == 0 ? 0 : 124;
}
