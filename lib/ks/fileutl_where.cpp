// Where: the host:path text of a local path (libmount first, then the mount-table way), its
// result forms, and the host of a path.
#include <errno.h>
#include <string.h>

#include "fileutl_mnt_int.h"
#include "ks/fileutl_name.h"
#include "ks/strutl.h"
#include "ks/sysutl.h"

namespace {

// A loopback or bind mount: the file-system name is a directory shown again at the mount.
bool is_bind_like(const struct mntent *e)
{
    // The answer is true for a directory re-shown by type or by the "bind" option; mtab_where then
    // rewrites the path in terms of the source directory.
    return strcmp(e->mnt_type, "lofs") == 0 || strcmp(e->mnt_type, "namefs") == 0 ||
           fileutl_hasmntopt(e, "bind") != NULL;
}

// The mount-table way: the entry that covers the path decides.
int mtab_where(const char *abs, char *buffer, size_t size, int host_only)
{
    fileutl_mnt_hdl_t *handle;
    struct mntent *winner;
    if (fileutl_mnt_cover(abs, &handle, &winner) != 0)
        return -1;
    int rc;
    // A source name this long could not be copied into a path buffer, so it is refused before
    // either form is built, even when just the host is wanted.
    if (winner != NULL && strlen(winner->mnt_fsname) >= FILEUTL_MNT_PATH_SIZE - 1) {
        errno = ENAMETOOLONG;
        rc = -1;
    } else if (winner != NULL && strchr(winner->mnt_fsname, ':') != NULL) {
        // A colon in the source name marks a host:path source, so the host comes from the entry
        // and not from this machine.
        rc = fileutl_where_source_form(winner->mnt_fsname, winner->mnt_dir, abs, buffer, size,
                                       host_only);
    } else if (winner != NULL && !host_only && is_bind_like(winner)) {
        // The path as it is known below the directory shown at the mount.
        char path[FILEUTL_MNT_PATH_SIZE];
        // With /export/home shown at /home, /home/ann leaves the rest /ann and becomes
        // /export/home/ann. This relies on mnt_dir being a leading part of abs.
        const char *rest = abs + strlen(winner->mnt_dir);
        // A source of "/" already supplies the slash, so the one that starts the rest is dropped:
        // /mnt/a becomes /a and not //a.
        if (strcmp(winner->mnt_fsname, "/") == 0)
            rc = fileutl_hp_join(path, sizeof path, "/", rest[0] == '/' ? rest + 1 : rest,
                                 NULL, NULL);
        else
            rc = fileutl_hp_join(path, sizeof path, winner->mnt_fsname, rest, NULL, NULL);
        if (rc == 0)
            rc = fileutl_where_local_form(path, buffer, size, host_only);
    } else {
        rc = fileutl_where_local_form(abs, buffer, size, host_only);
    }
    // Closing the table may change errno, so the value that explains rc is kept across the call.
    int err = errno;
    fileutl_endmntent(handle);
    errno = err;
    return rc;
}

}  // namespace

int fileutl_has_lead_name(const char *abs)
{
    for (const char *lead : fileutl_lead_names) {
        size_t n = strlen(lead);
        // The slash test keeps a longer name that merely starts with a lead name from matching;
        // the lead name alone does not match either.
        if (strncmp(abs, lead, n) == 0 && abs[n] == '/')
            return TRUE;
    }
    return FALSE;
}

int fileutl_where_local_form(const char *abs, char *buffer, size_t size, int host_only)
{
    char host[FILEUTL_MNT_HOST_SIZE];
    if (fileutl_mnt_hostname(host) != 0)
        return -1;
    return host_only ? fileutl_hp_join(buffer, size, host, NULL, NULL, NULL)
                     : fileutl_hp_join(buffer, size, host, ":", abs, NULL);
}

int fileutl_where_network_form(const char *abs, char *buffer, size_t size, int host_only)
{
    for (const char *lead : fileutl_lead_names) {
        size_t n = strlen(lead);
        if (strncmp(abs, lead, n) != 0 || abs[n] != '/')
            continue;
        // For a lead name L, L/srv/a/b splits into the host srv and the path /a/b, giving
        // srv:/a/b.
        const char *host = abs + n + 1;
        const char *slash = strchr(host, '/');
        size_t hl = slash != NULL ? (size_t)(slash - host) : strlen(host);
        // An empty or overlong host ends the search with EINVAL; the remaining lead names are not
        // tried.
        if (hl == 0 || hl >= FILEUTL_MNT_HOST_SIZE)
            break;
        char name[FILEUTL_MNT_HOST_SIZE];
        memcpy(name, host, hl);
        name[hl] = '\0';
        return host_only ? fileutl_hp_join(buffer, size, name, NULL, NULL, NULL)
                         : fileutl_hp_join(buffer, size, name, ":", slash, NULL);
    }
    errno = EINVAL;
    return -1;
}

int fileutl_where_source_form(const char *source, const char *target, const char *abs,
                              char *buffer, size_t size, int host_only)
{
    long hl = fileutl_hp_host_len(source);
    if (hl < 0) {
        errno = EINVAL;
        return -1;
    }
    if (host_only) {
        // The host needs hl bytes plus the terminator, so hl equal to size is already too long,
        // and the buffer is left untouched.
        if (size == 0 || (size_t)hl >= size) {
            errno = ENAMETOOLONG;
            return -1;
        }
        memcpy(buffer, source, (size_t)hl);
        buffer[hl] = '\0';
        return 0;
    }
    size_t tl = strlen(target);
    // For srv:/export/home mounted at /home, /home/ann leaves /ann. A root mount keeps abs whole,
    // since cutting one character would lose the slash that the join needs.
    const char *rest = strcmp(target, "/") == 0 ? abs : abs + tl;
    // The root itself adds nothing, so the source name is returned without an extra slash at its
    // end.
    if (strcmp(rest, "/") == 0)
        rest = "";
    // Appending the rest to a source that ends in the root slash would double it, so the host is
    // taken out and joined with the rest alone.
    if (strcmp(fileutl_hp_path(source), "/") == 0 && rest[0] == '/') {
        // srv:/ and /a make srv:/a.
        char host[FILEUTL_MNT_HOST_SIZE];
        if (hl >= FILEUTL_MNT_HOST_SIZE) {
            errno = ENAMETOOLONG;
            return -1;
        }
        memcpy(host, source, (size_t)hl);
        host[hl] = '\0';
        return fileutl_hp_join(buffer, size, host, ":", rest, NULL);
    }
    return fileutl_hp_join(buffer, size, source, rest, NULL, NULL);
}

int fileutl_where_int(const char *path, char *buffer, size_t size, int host_only)
{
    if (size == 0) {
        errno = EINVAL;
        return -1;
    }
    char abs[FILEUTL_MNT_PATH_SIZE];
    if (fileutl_abspn(path, abs, sizeof abs) != 0)
        return -1;
    int rc;
    // A nonzero return means libmount has settled the question, with success or failure in rc;
    // zero hands the path to the mount table.
    if (fileutl_libmount_where(abs, buffer, size, host_only, &rc))
        return rc;
    return mtab_where(abs, buffer, size, host_only);
}

int fileutl_where(const char *path, char *buffer, size_t size)
{
    return fileutl_where_int(path, buffer, size, 0);
}

int fileutl_path_host(const char *path, char *buffer, size_t size)
{
    // The buffer is emptied before path is read, so early failures leave an empty string, and path
    // must not lie in the buffer.
    if (size > 0)
        buffer[0] = '\0';
    return fileutl_where_int(path, buffer, size, 1);
}

int fileutl_path_host_cmp(const char *path, const char *host, int *equal)
{
    // A host that does not fit here is a failure, and on failure *equal keeps its old value. A
    // null host means comparing with this machine's own name.
    char found[FILEUTL_MNT_HOST_SIZE];
    if (fileutl_path_host(path, found, sizeof found) != 0)
        return -1;
    *equal = fileutl_hosts_equal(found, host != NULL ? host : sysutl_myhostname());
    return 0;
}
