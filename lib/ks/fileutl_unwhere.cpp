// Unwhere: the local path of a host:path text, through this host's names and the mount table
// first, then through the automounter directories and the login user's home directory.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "fileutl_mnt_int.h"
#include "ks/strutl.h"
#include "ks/sysutl_user.h"

namespace {

// TRUE when the host part (hl bytes of text) is this host's name or one of its alternates.
bool names_this_host(const char *text, long hl, const char *myhost)
{
    if (hl >= FILEUTL_MNT_HOST_SIZE)
        return false;
    char host[FILEUTL_MNT_HOST_SIZE];
    memcpy(host, text, (size_t)hl);
    host[hl] = '\0';
    return fileutl_hosts_equal(host, myhost) || fileutl_is_alt_hostname(host);
}

// The length of the entry's path part that leads the argument's path part (ending at a "/" or
// at its end; a trailing "/" of the entry's part is the boundary itself), or -1. The hosts
// must agree: both absent, or both present and equal.
long match_length(const struct mntent *e, const char *arg)
{
    const char *fs = e->mnt_fsname;
    bool host_fs = fileutl_hp_host_len(fs) >= 0, host_arg = fileutl_hp_host_len(arg) >= 0;
    if (host_fs != host_arg)
        return -1;
    const char *p = fileutl_hp_path(fs), *q = fileutl_hp_path(arg);
    size_t n = strlen(p);
    while (n > 0 && p[n - 1] == '/')
        n--;
    if (strncmp(p, q, n) != 0 || (q[n] != '/' && q[n] != '\0'))
        return -1;
    if (host_fs && !fileutl_hp_hosts_equal(fs, arg))
        return -1;
    return (long)n;
}

// The heuristic way: the remote path itself when it names the same file here, or a path
// under an automounter directory, or one under the login user's home directory.
int heuristic_unwhere(const char *hp, char *buffer, size_t size)
{
    long hl = fileutl_hp_host_len(hp);
    if (hl < 0) {
        errno = EINVAL;
        return -1;
    }
    if (hl >= FILEUTL_MNT_HOST_SIZE) {
        errno = ENAMETOOLONG;
        return -1;
    }
    char host[FILEUTL_MNT_HOST_SIZE];
    memcpy(host, hp, (size_t)hl);
    host[hl] = '\0';
    const char *remote = hp + hl + 1;
    char w[FILEUTL_MNT_PATH_SIZE];
    if (fileutl_where(remote, w, sizeof w) == 0 &&
        strcmp(fileutl_hp_path(w), fileutl_hp_path(hp)) == 0 && fileutl_hp_hosts_equal(w, hp))
        return fileutl_hp_join(buffer, size, remote, NULL, NULL, NULL);
    const char *tail = strcmp(remote, "/") == 0 ? "" : remote;
    for (const char *lead : fileutl_lead_names) {
        if (access(lead, X_OK) != 0)
            continue;
        if (fileutl_hp_join(buffer, size, lead, "/", host, tail) != 0)
            continue;
        if (fileutl_where(buffer, w, sizeof w) == 0 &&
            strcmp(fileutl_hp_path(w), fileutl_hp_path(hp)) == 0 && fileutl_hp_hosts_equal(w, hp))
            return 0;
    }
    return fileutl_home_unwhere(hp, buffer, size);
}

}  // namespace

int fileutl_mtab_unwhere(const char *hp, char *buffer, size_t size)
{
    fileutl_automount_prefix();
    char myhost[FILEUTL_MNT_HOST_SIZE];
    if (fileutl_mnt_hostname(myhost) != 0)
        return -1;
    long hl = fileutl_hp_host_len(hp);
    if (hl >= 0 && names_this_host(hp, hl, myhost))
        return fileutl_hp_join(buffer, size, hp + hl + 1, NULL, NULL, NULL);

    fileutl_mnt_hdl_t *handle = fileutl_setmntent();
    if (handle == NULL) {
        fileutl_mnt_report_unreadable();
        return -1;
    }
    const char *prefix = fileutl_automount_prefix();
    size_t pl = strlen(prefix);
    const struct mntent *best = NULL;
    long best_len = -1;
    struct mntent *e;
    while ((e = fileutl_getmntent(handle)) != NULL) {
        if (pl > 0 && strncmp(e->mnt_dir, prefix, pl) == 0)
            continue;
        long n = match_length(e, hp);
        if (n > best_len) {
            best_len = n;
            best = e;
        }
    }
    int rc = -1;
    errno = ENOENT;
    if (best != NULL) {
        const char *rest = fileutl_hp_path(hp) + best_len;
        const char *dir = strcmp(best->mnt_dir, "/") == 0 && rest[0] == '/' ? "" : best->mnt_dir;
        rc = fileutl_hp_join(buffer, size, dir, rest, NULL, NULL);
    }
    int err = errno;
    fileutl_endmntent(handle);
    errno = err;
    return rc;
}

int fileutl_home_unwhere(const char *hp, char *buffer, size_t size)
{
    const char *login = sysutl_myloginname();
    char home[FILEUTL_MNT_PATH_SIZE];
    if (login == NULL || !sysutl_get_homedir(login, sizeof home, home)) {
        errno = ENOENT;
        return -1;
    }
    char w[FILEUTL_MNT_PATH_SIZE];
    const char *rest;
    if (fileutl_where(home, w, sizeof w) != 0 || (rest = fileutl_hp_path_prefix(hp, w)) == NULL) {
        errno = ENOENT;
        return -1;
    }
    return fileutl_hp_join(buffer, size, home, rest, NULL, NULL);
}

int fileutl_unwhere(const char *host_path, char *buffer, size_t size)
{
    if (fileutl_mtab_unwhere(host_path, buffer, size) == 0)
        return 0;
    return heuristic_unwhere(host_path, buffer, size);
}
