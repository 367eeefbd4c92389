// Mount-table queries: the entry that covers a path, whether a path is a mount point, the
// mount directory that holds a path and whether that mount is a soft network mount.
#include <errno.h>
#include <string.h>

#include "fileutl_mnt_int.h"
#include "ks/fileutl_name.h"
#include "ks/strutl.h"

namespace {

// The length of dir when it covers abs, else 0 ("/" covers only "/").
size_t cover_length(const char *dir, const char *abs)
{
    size_t n = strlen(dir);
    // An empty mount directory covers nothing. The compare also fails when abs is shorter than
    // dir, so abs[n] below stays inside the string.
    if (n == 0 || strncmp(dir, abs, n) != 0)
        return 0;
    // The match must end on a component boundary: "/ho" does not cover "/home", because abs[3] is
    // 'm'.
    if (abs[n] == '\0' || (abs[n] == '/' && !(n == 1 && dir[0] == '/')))
        return n;
    return 0;
}

}  // namespace

// The winner points into the shared table copy that the open handle keeps alive, so callers finish
// with it before they close the handle.
int fileutl_mnt_cover(const char *abs, fileutl_mnt_hdl_t **handle, struct mntent **winner)
{
    *winner = NULL;
    *handle = fileutl_setmntent();
    if (*handle == NULL) {
        fileutl_mnt_report_unreadable();
        return -1;
    }
    size_t best = 0;
    struct mntent *e;
    while ((e = fileutl_getmntent(*handle)) != NULL) {
        size_t n = cover_length(e->mnt_dir, abs);
        // The strict test keeps the earlier of two equal lengths and drops a length of 0. For
        // "/home/u/x", "/home" (5) gives way to "/home/u" (7).
        if (n > best) {
            best = n;
            *winner = e;
        }
    }
    return 0;
}

int fileutl_is_mount_point(const char *path)
{
    fileutl_mnt_hdl_t *handle = fileutl_setmntent();
    // An unreadable table counts as no mount point, and no message is printed here.
    if (handle == NULL)
        return FALSE;
    int found = FALSE;
    struct mntent *e;
    // The compare is bytewise on the path as given, so "/home/" does not match an entry "/home".
    while (!found && (e = fileutl_getmntent(handle)) != NULL)
        found = strcmp(e->mnt_dir, path) == 0;
    fileutl_endmntent(handle);
    return found;
}

int fileutl_mount_pname(const char *path, char *buffer, size_t size)
{
    char abs[FILEUTL_MNT_PATH_SIZE];
    if (fileutl_abspn(path, abs, sizeof abs) != 0)
        return -1;
    fileutl_mnt_hdl_t *handle;
    struct mntent *winner;
    if (fileutl_mnt_cover(abs, &handle, &winner) != 0)
        return -1;
    int rc = 0;
    // No winner means that only the root can hold the path, since "/" never covers a deeper one.
    if (size == 0 || strutl_cpy_buf(buffer, winner != NULL ? winner->mnt_dir : "/", size)) {
        errno = ENAMETOOLONG;
        rc = -1;
    }
    fileutl_endmntent(handle);
    return rc;
}

int fileutl_is_softmnt(const char *path)
{
    char abs[FILEUTL_MNT_PATH_SIZE];
    if (fileutl_abspn(path, abs, sizeof abs) != 0)
        return FALSE;
    fileutl_mnt_hdl_t *handle;
    struct mntent *winner;
    if (fileutl_mnt_cover(abs, &handle, &winner) != 0)
        return FALSE;
    // A ':' in the source, as in "srv:/a", marks a network mount.
    int soft = winner != NULL && strchr(winner->mnt_fsname, ':') != NULL &&
               fileutl_hasmntopt(winner, "soft") != NULL;
    fileutl_endmntent(handle);
    return soft;
}
