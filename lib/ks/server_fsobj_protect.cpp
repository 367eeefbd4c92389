// Single file-system objects: their protections read, set (ownership, mode and ACL), and the
// objects created and removed. Every change goes through a descriptor of the object opened
// without following a symbolic link, or through a no-follow system call.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ks/strutl.h"
#include "server_id_int.h"
#include "sysutl_acl_int.h"

namespace {

// As a uid_t or gid_t this is the value that chown takes as "leave this id alone";
// server_create_fsobj_at relies on that when it hands the ids straight to fchown.
constexpr uint32_t kDontCare = 0xFFFFFFFFu;
constexpr mode_t kModeBits = 07777;

// The numeric owner and group of credentials (kDontCare keeps).
void ids_of(const credutl_sid_credentials_t *c, uint32_t *uid, uint32_t *gid)
{
    credutl_credentials_t ids;
    credutl_sid_credentials_to_credentials(c, &ids);
    *uid = (uint32_t)ids.uid;
    *gid = (uint32_t)ids.gid;
}

// Sets the MASK entry of the ACL to the permission digit.
int set_mask(sysutl_acl_t *acl, int digit)
{
    // An ACL without a MASK entry is left as it is and counts as success; no entry is added.
    sysutl_acl_t *entry = nullptr;
    int rc = sysutl_acl_find_tag(acl, SYSUTL_ACL_MASK, &entry);
    if (rc == 0 && entry != nullptr)
        rc = sysutl_acl_entry_set_perms(entry, digit);
    sysutl_acl_free(&entry);
    return rc;
}

// The ACL step of a protection without a given ACL: the named entries follow the class
// changes, the mask is the new mode's group digit.
int follow_mode(const char *name, const char *fd_path, int32_t clear, int32_t set, mode_t mode)
{
    // Runs after protect_fd has set the mode. A failed read therefore ends in a warning and
    // success: the mode change stands and there is no ACL to adjust. Missing ACL support is passed
    // over in silence.
    sysutl_acl_t *acl = nullptr;
    int rc = sysutl_acl_get_file(fd_path, SYSUTL_ACL_TYPE_ACCESS, &acl);
    if (rc != 0) {
        if (!server_no_acl_support(rc))
            imsg_print(IMSG_WARNING, &_server_id_ks_msg_table, SERVER_MSG_GET_ACL, name,
                       imsg_strerror(rc));
        return 0;
    }
    // Here -1 means "all" for clear and "nothing" for set, as in protect_fd. Only the nine class
    // bits are passed on, since ACL entries have no place for the set-id and sticky bits.
    uint32_t remove = clear == -1 ? 0777u : (uint32_t)clear & 0777u;
    uint32_t add = set == -1 ? 0u : (uint32_t)set & 0777u;
    rc = sysutl_acl_modify_perms(&acl, remove, add);
    // The mask comes after the entries are changed and is taken from the finished mode: 0750 >> 3,
    // masked with 7, gives 5, so named users and groups get at most r-x.
    if (rc == 0)
        rc = set_mask(acl, (int)((mode >> 3) & 7));
    if (rc != 0) {
        imsg_print(IMSG_ERROR, &_ks_ks_msg_table, SERVER_KS_MSG_OPERATION, "sysutl_acl_trim_bits",
                   name, imsg_strerror(rc));
    } else {
        // A file system that gives an ACL but refuses to store one for lack of support still
        // counts as success; other errors are reported and returned.
        rc = sysutl_acl_set_file(fd_path, SYSUTL_ACL_TYPE_ACCESS, acl);
        if (server_no_acl_support(rc))
            rc = 0;
        else if (rc != 0)
            imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_SET_ACL, name,
                       imsg_strerror(rc));
    }
    sysutl_acl_free(&acl);
    return rc;
}

// Works in the order ownership, mode, ACL, and stops at the first failure without undoing the
// earlier steps. The name serves the messages alone; changes go through fd, which
// server_protect_fsobj_at opens with O_PATH, and that decides which calls can be used here.
int protect_fd(int fd, const char *name, const credutl_sid_credentials_t *credentials,
               int32_t clear, int32_t set, int use_acl, sysutl_acl_t *acl)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int err = errno;
        imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_ACCESS_FILE, name,
                   imsg_strerror(err));
        return err;
    }
    uint32_t uid, gid;
    ids_of(credentials, &uid, &gid);
    if (uid != kDontCare || gid != kDontCare) {
        uid_t new_uid = uid != kDontCare ? (uid_t)uid : st.st_uid;
        gid_t new_gid = gid != kDontCare ? (gid_t)gid : st.st_gid;
        // Ids that already match are not set again. That spares a caller without the right to
        // change ownership a needless refusal, and keeps the set-id bits from being dropped for
        // nothing.
        if (new_uid != st.st_uid || new_gid != st.st_gid) {
            // fchown refuses an O_PATH descriptor, so fchownat is told with AT_EMPTY_PATH to act
            // on the descriptor itself. This also changes the owner of a symbolic link rather than
            // that of its target.
            if (fchownat(fd, "", new_uid, new_gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0 ||
                fstat(fd, &st) != 0) {  // a change of owner may drop the set-id bits
                int err = errno;
                imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_CHOWN, name,
                           imsg_strerror(err));
                return err;
            }
        }
    }
    // Nothing to clear and nothing to set means that just the ownership was wanted. The return
    // must come before the link test below, or changing the owner of a symbolic link would end in
    // ELOOP.
    if (clear == 0 && (set == 0 || set == -1))
        return 0;

    // Taken from the second fstat if the owner changed. If the change turned 04755 into 0755 and
    // 04755 is asked for, the two differ and the chmod below restores the bit.
    mode_t current = st.st_mode & kModeBits;
    // Clearing comes first, so a bit in both arguments ends up set. Mode 0644 with clear 077 and
    // set 0100 gives 0600, then 0700. A clear of -1 drops all the old bits, which makes set the
    // exact new mode.
    mode_t mode = (current & ~(clear == -1 ? kModeBits : (mode_t)clear)) |
                  (set == -1 ? 0 : (mode_t)set);
    mode &= kModeBits;
    if (S_ISLNK(st.st_mode)) {
        imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_CHMOD, name, (unsigned)mode,
                   imsg_strerror(ELOOP));
        return ELOOP;
    }
    // fchmod and the descriptor-based ACL calls do not work on O_PATH descriptors. The path under
    // /proc/self/fd leads to the opened object itself, even if its name has since been given to
    // something else.
    char fd_path[SERVER_FD_PATH_SIZE];
    server_fd_path(fd, fd_path);
    if (mode != current && chmod(fd_path, mode) != 0) {
        int err = errno;
        imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_CHMOD, name, (unsigned)mode,
                   imsg_strerror(err));
        return err;
    }
    if (!use_acl)
        return 0;
    if (acl == nullptr && (clear == 0 || clear == -1) && (set == 0 || set == -1))
        return 0;  // no change by class for the ACL to follow
    // The given ACL is stored after the chmod because a chmod on a file with an extended ACL
    // rewrites its mask. Storing an access ACL in turn updates the class bits of the mode, so the
    // ACL has the last word on them. Without ACL support the mode set above is the result.
    if (acl != nullptr) {
        int rc = sysutl_acl_set_file(fd_path, SYSUTL_ACL_TYPE_ACCESS, acl);
        if (rc == 0 || server_no_acl_support(rc))
            return 0;
        imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_SET_ACL, name,
                   imsg_strerror(rc));
        return rc;
    }
    return follow_mode(name, fd_path, clear, set, mode);
}

// Removes a half-made object again (its errors are the caller's to report, not these).
void undo_create(int dirfd, const char *name, int directory)
{
    // unlinkat may change errno, so the value from the failed step is put back. Its own result is
    // ignored.
    int saved = errno;
    unlinkat(dirfd, name, directory ? AT_REMOVEDIR : 0);
    errno = saved;
}

}  // namespace

// The path is good just inside this process and while fd stays open, and it needs a mounted /proc.
void server_fd_path(int fd, char out[SERVER_FD_PATH_SIZE])
{
    strutl_snprintf(out, SERVER_FD_PATH_SIZE, "/proc/self/fd/%d", fd);
}

// Follows symbolic links. The message is printed here, so callers pass the error on without
// reporting it again.
int server_stat_reported(const char *path, struct stat *st)
{
    if (stat(path, st) == 0)
        return 0;
    int err = errno;
    imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_ACCESS_FILE, path,
               imsg_strerror(err));
    return err;
}

// Follows symbolic links. Either output may be null, and on an error neither is written. quiet
// suppresses the message but not the returned error.
int server_get_fsobj_protections(const char *path, int quiet,
                                 credutl_sid_credentials_t *credentials_out, mode_t *mode_out)
{
    struct stat st;
    if (path == nullptr)
        return EINVAL;
    if (stat(path, &st) != 0) {
        int err = errno;
        if (!quiet)
            imsg_print(IMSG_ERROR, &_ks_ks_msg_table, SERVER_KS_MSG_OPEN, path,
                       imsg_strerror(err));
        return err;
    }
    if (credentials_out != nullptr) {
        // Only the owner and group are known from the file; the rest of the structure is zeroed so
        // that the caller does not read stale data.
        memset(credentials_out, 0, sizeof *credentials_out);
        credutl_uid_to_sid(&credentials_out->usid, (uint32_t)st.st_uid);
        credutl_gid_to_sid(&credentials_out->gsid, (uint32_t)st.st_gid);
    }
    // The whole st_mode, file type included; callers that want the permissions mask it.
    if (mode_out != nullptr)
        *mode_out = st.st_mode;
    return 0;
}

int server_protect_fsobj(const char *path, const credutl_sid_credentials_t *credentials,
                         int32_t clear, int32_t set)
{
    return server_protect_fsobj_at(AT_FDCWD, path, credentials, clear, set, 0, nullptr);
}

// use_acl without an acl makes the object's present ACL follow the class changes; with one, that
// ACL is stored instead. When use_acl is 0 the acl argument is ignored.
int server_protect_fsobj_acl(const char *path, const credutl_sid_credentials_t *credentials,
                             int32_t clear, int32_t set, int use_acl, sysutl_acl_t *acl)
{
    return server_protect_fsobj_at(AT_FDCWD, path, credentials, clear, set, use_acl, acl);
}

int server_protect_fsobj_at(int dirfd, const char *name,
                            const credutl_sid_credentials_t *credentials, int32_t clear,
                            int32_t set, int use_acl, sysutl_acl_t *acl)
{
    if (name == nullptr || credentials == nullptr)
        return EINVAL;
    // O_PATH needs no read permission on the object and does not really open it, so a FIFO or
    // device is not disturbed. Together with O_NOFOLLOW it yields a descriptor for a symbolic link
    // itself instead of failing. The protection covers the last component of the name; links in
    // earlier components are followed.
    int fd = openat(dirfd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_ACCESS_FILE, name,
                   imsg_strerror(err));
        return err;
    }
    int rc = protect_fd(fd, name, credentials, clear, set, use_acl, acl);
    close(fd);
    return rc;
}

int server_create_fsobj(const char *path, const credutl_sid_credentials_t *credentials,
                        mode_t mode, int directory)
{
    return server_create_fsobj_at(AT_FDCWD, path, credentials, mode, nullptr, directory);
}

int server_create_fsobj_acl(const char *path, const credutl_sid_credentials_t *credentials,
                            mode_t mode, sysutl_acl_t *acl, int directory)
{
    return server_create_fsobj_at(AT_FDCWD, path, credentials, mode, acl, directory);
}

// An object that already exists is left alone and gives EEXIST without a message, so that the
// caller can decide whether that matters. Once the object has been made here, a failure in a later
// step removes it again.
int server_create_fsobj_at(int dirfd, const char *name,
                           const credutl_sid_credentials_t *credentials, mode_t mode,
                           sysutl_acl_t *acl, int directory)
{
    if (name == nullptr || credentials == nullptr)
        return EINVAL;
    int fd;
    if (directory) {
        // The first mode carries the class bits alone and is cut further by the umask; the exact
        // mode follows through the descriptor.
        if (mkdirat(dirfd, name, mode & 0777) != 0) {
            int err = errno;
            if (err != EEXIST)
                imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_MKDIR, name,
                           imsg_strerror(err));
            return err;
        }
        // mkdirat returns no descriptor, so the name is looked up a second time. O_DIRECTORY and
        // O_NOFOLLOW refuse anything but a real directory under that name.
        fd = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_MKDIR, name,
                       imsg_strerror(err));
            undo_create(dirfd, name, directory);
            return err;
        }
    } else {
        // O_EXCL makes the call fail if the name exists in any form, a dangling symbolic link
        // included, so the later steps act on a file made here.
        fd = openat(dirfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    mode & 0777);
        if (fd < 0) {
            int err = errno;
            if (err != EEXIST)
                imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_CREATE, name,
                           imsg_strerror(err));
            return err;
        }
    }

    // Ownership before the mode, so that the change of owner drops no set-id bit asked for.
    int rc = 0;
    uint32_t uid, gid;
    ids_of(credentials, &uid, &gid);
    if ((uid != kDontCare || gid != kDontCare) && fchown(fd, (uid_t)uid, (gid_t)gid) != 0) {
        rc = errno;
        imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_CHOWN, name,
                   imsg_strerror(rc));
    }
    // fchmod is not subject to the umask. For 02775 under umask 022 the creation gives 0755, and
    // this step brings it to 02775.
    if (rc == 0 && fchmod(fd, mode & kModeBits) != 0) {
        rc = errno;
        imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_CHMOD, name,
                   (unsigned)(mode & kModeBits), imsg_strerror(rc));
    }
    if (rc == 0 && acl != nullptr) {
        // Any error here fails the creation; protect_fd, by contrast, accepts a lack of ACL
        // support.
        rc = sysutl_acl_set_fd(fd, acl);
        if (rc != 0)
            imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_SET_ACL, name,
                       imsg_strerror(rc));
    }
    close(fd);
    if (rc != 0)
        undo_create(dirfd, name, directory);
    return rc;
}

int server_remove_fsobj(const char *path)
{
    return server_remove_fsobj_at(AT_FDCWD, path);
}

// A missing object gives ENOENT without a message. A symbolic link is removed itself, not its
// target, and a directory must already be empty.
int server_remove_fsobj_at(int dirfd, const char *name)
{
    if (name == nullptr)
        return EINVAL;
    struct stat st;
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        int err = errno;
        if (err != ENOENT)
            imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_ACCESS_FILE, name,
                       imsg_strerror(err));
        return err;
    }
    // unlinkat removes a directory just when AT_REMOVEDIR is given and refuses other objects with
    // it, hence the stat beforehand.
    if (unlinkat(dirfd, name, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
        int err = errno;
        imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_REMOVE, name,
                   imsg_strerror(err));
        return err;
    }
    return 0;
}
