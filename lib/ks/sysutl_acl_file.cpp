// The ACLs of files and descriptors: straight through the system's ACL library on local file
// systems, through the NFSv4 list of the extended attribute (converted each way) on NFS.
#include <errno.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include "sysutl_acl_int.h"

namespace {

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

int sysutl_acl_get_file(const char *path, int type, sysutl_acl_t **out)
{
    if (out == nullptr)
        return 0;
    *out = nullptr;
    int nfs = 0;
    if (sysutl_is_nfs_file_type(path, &nfs) == 0 && nfs) {
        struct stat status;
        if (stat(path, &status) != 0)
            return errno;
        errno = 0;
        return adopt(nfs4_acl_for_path(path), S_ISDIR(status.st_mode), out);
    }
    errno = 0;
    acl_t acl = acl_get_file(path, (acl_type_t)type);
    if (acl == nullptr)
        return errno_or(EINVAL);
    return sysutl_acl_wrap(acl, out);
}

int sysutl_acl_get_fd(int fd, sysutl_acl_t **out)
{
    if (out == nullptr)
        return 0;
    *out = nullptr;
    int nfs = 0;
    if (sysutl_is_nfs_fd_type(fd, &nfs) == 0 && nfs) {
        struct stat status;
        if (fstat(fd, &status) != 0)
            return errno;
        errno = 0;
        return adopt(nfs4_acl_for_fd(fd), S_ISDIR(status.st_mode), out);
    }
    errno = 0;
    acl_t acl = acl_get_fd(fd);
    if (acl == nullptr)
        return errno_or(EINVAL);
    return sysutl_acl_wrap(acl, out);
}

int sysutl_acl_set_file(const char *path, int type, sysutl_acl_t *acl)
{
    if (acl == nullptr)
        return 0;
    sysutl_acl_body_t *body = sysutl_acl_body(acl);
    if (body == nullptr)
        return EINVAL;
    int nfs = 0;
    if (sysutl_is_nfs_file_type(path, &nfs) == 0 && nfs) {
        struct stat status;
        if (stat(path, &status) != 0)
            return errno;
        nfs4_acl_rec_t *list = nullptr;
        int rc = nfs4_convert_and_cache(acl, type, S_ISDIR(status.st_mode) ? 1 : 0, &list);
        if (rc != 0)
            return rc;
        errno = 0;
        return nfs4_set_acl(list, path) == 0 ? 0 : errno_or(EINVAL);
    }
    errno = 0;
    return acl_set_file(path, (acl_type_t)type, body->acl) == 0 ? 0 : errno_or(EINVAL);
}

int sysutl_acl_set_fd(int fd, sysutl_acl_t *acl)
{
    if (acl == nullptr)
        return 0;
    sysutl_acl_body_t *body = sysutl_acl_body(acl);
    if (body == nullptr)
        return EINVAL;
    int nfs = 0;
    if (sysutl_is_nfs_fd_type(fd, &nfs) == 0 && nfs) {
        struct stat status;
        if (fstat(fd, &status) != 0)
            return errno;
        nfs4_acl_rec_t *list = nullptr;
        int rc = nfs4_convert_and_cache(acl, SYSUTL_ACL_TYPE_ACCESS,
                                        S_ISDIR(status.st_mode) ? 1 : 0, &list);
        if (rc != 0)
            return rc;
        errno = 0;
        return nfs4_set_acl_fd(list, fd) == 0 ? 0 : errno_or(EINVAL);
    }
    errno = 0;
    return acl_set_fd(fd, body->acl) == 0 ? 0 : errno_or(EINVAL);
}
