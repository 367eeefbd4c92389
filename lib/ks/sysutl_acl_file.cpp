// The ACLs of files and descriptors: straight through the system's ACL library on local file
// systems, through the NFSv4 list of the extended attribute (converted each way) on NFS.
#include <errno.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include "sysutl_acl_int.h"

namespace {

// Reads and writes the ACL of a path or an open descriptor. The public get and set calls pack
// their argument into a target and hand it to get_acl or set_acl, which ask statfs which file
// system holds the object and then take the NFSv4 or the library route. Reading ends in the same
// kind of handle on both routes, and failures come back as errno values. The one shared setting is
// extra_nfs_type, which has to be in place before the calls that depend on it.
long extra_nfs_type = 0;

int errno_or(int fallback)
{
    return errno != 0 ? errno : fallback;
}

// Converts a list just read into *out; the list is released when the conversion fails.
int adopt(nfs4_acl_rec_t *nfs4, bool is_directory, sysutl_acl_t **out)
{
    if (nfs4 == nullptr)
        return errno_or(EINVAL);
    int rc = sysutl_acl_from_nfs4acl(nfs4, is_directory ? 1 : 0, out);
    // A successful conversion hands the list to the new ACL, which frees it later, so releasing it
    // here then would free it twice.
    if (rc != 0)
        nfs4_free_acl(nfs4);
    return rc;
}

}  // namespace

void sysutl_acl_set_nfs_fs_type(long fs_type)
{
    extra_nfs_type = fs_type;
}

int sysutl_acl_fs_is_nfs(long fs_type)
{
    return fs_type == SYSUTL_NFS_SUPER_MAGIC || (extra_nfs_type != 0 && fs_type == extra_nfs_type);
}

int sysutl_is_nfs_file_type(const char *path, int *yes_out)
{
    if (yes_out == nullptr)
        return EINVAL;
    struct statfs fs;
    if (path == nullptr || statfs(path, &fs) != 0)
        return -1;
    *yes_out = sysutl_acl_fs_is_nfs((long)fs.f_type);
    return 0;
}

int sysutl_is_nfs_fd_type(int fd, int *yes_out)
{
    if (yes_out == nullptr)
        return EINVAL;
    *yes_out = 0;
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0)
        return -1;
    *yes_out = sysutl_acl_fs_is_nfs((long)fs.f_type);
    return 0;
}

namespace {

// The object a call works on: a path (fd -1) or a descriptor.
struct target {
    const char *path;
    int fd;
};

// A failed statfs counts as not NFS. The call then goes on to the library route, where the ACL
// function reports the error, for example EBADF when reading from a closed descriptor.
bool on_nfs(const target &t)
{
    int nfs = 0;
    int rc = t.path != nullptr ? sysutl_is_nfs_file_type(t.path, &nfs)
                               : sysutl_is_nfs_fd_type(t.fd, &nfs);
    return rc == 0 && nfs;
}

// The directory flag of the object: 0 or 1, or -1 with errno.
int directory_flag(const target &t)
{
    struct stat status;
    if ((t.path != nullptr ? stat(t.path, &status) : fstat(t.fd, &status)) != 0)
        return -1;
    return S_ISDIR(status.st_mode) ? 1 : 0;
}

int get_acl(const target &t, int type, sysutl_acl_t **out)
{
    if (out == nullptr)
        return 0;
    *out = nullptr;
    if (on_nfs(t)) {
        int dir = directory_flag(t);
        if (dir < 0)
            return errno;
        // Cleared so that adopt, given a null list, returns the error of this read and not one
        // left by an earlier call.
        errno = 0;
        return adopt(t.path != nullptr ? nfs4_acl_for_path(t.path) : nfs4_acl_for_fd(t.fd),
                     dir == 1, out);
    }
    errno = 0;
    acl_t acl = t.path != nullptr ? acl_get_file(t.path, (acl_type_t)type) : acl_get_fd(t.fd);
    if (acl == nullptr)
        return errno_or(EINVAL);
    return sysutl_acl_wrap(acl, out);
}

int set_acl(const target &t, int type, sysutl_acl_t *acl)
{
    if (acl == nullptr)
        return 0;
    // Null for entry and permission-set handles, so only the handle of a whole ACL can be written.
    sysutl_acl_body_t *body = sysutl_acl_body(acl);
    if (body == nullptr)
        return EINVAL;
    int rc;
    errno = 0;
    if (on_nfs(t)) {
        int dir = directory_flag(t);
        if (dir < 0)
            return errno;
        nfs4_acl_rec_t *list = nullptr;
        // The list stays in the ACL's cache: it must not be freed here, and a later set on the
        // same kind of object reuses it. A default ACL stops here with ENOSYS.
        rc = nfs4_convert_and_cache(acl, type, dir, &list);
        if (rc != 0)
            return rc;
        errno = 0;
        rc = t.path != nullptr ? nfs4_set_acl(list, t.path) : nfs4_set_acl_fd(list, t.fd);
    } else {
        rc = t.path != nullptr ? acl_set_file(t.path, (acl_type_t)type, body->acl)
                               : acl_set_fd(t.fd, body->acl);
    }
    return rc == 0 ? 0 : errno_or(EINVAL);
}

}  // namespace

int sysutl_acl_get_file(const char *path, int type, sysutl_acl_t **out)
{
    if (path == nullptr)
        return out == nullptr ? 0 : EINVAL;
    return get_acl(target{path, -1}, type, out);
}

int sysutl_acl_get_fd(int fd, sysutl_acl_t **out)
{
    return get_acl(target{nullptr, fd}, SYSUTL_ACL_TYPE_ACCESS, out);
}

int sysutl_acl_set_file(const char *path, int type, sysutl_acl_t *acl)
{
    if (path == nullptr)
        return acl == nullptr ? 0 : EINVAL;
    return set_acl(target{path, -1}, type, acl);
}

int sysutl_acl_set_fd(int fd, sysutl_acl_t *acl)
{
    return set_acl(target{nullptr, fd}, SYSUTL_ACL_TYPE_ACCESS, acl);
}
