// The identity directory of a storage directory: reading the identity from the ownership of
// its entries, writing a new one beside the old one and swapping them, undoing a swap that was
// interrupted, adding and removing group files, opening it to others and removing it. Entries
// are read, made and removed relative to the identity directory's own descriptor, opened
// without following a symbolic link.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ks/fileutl.h"
#include "ks/strutl.h"
#include "ks/sysutl_user.h"
#include "server_id_int.h"

namespace {

constexpr size_t kPathSize = FILEUTL_WALK_PATH_MAX;
// Shared by the code that writes the group files and the code that finds them. Changing it would
// make the reader pass over the files in existing identity directories.
constexpr const char *kGroupPrefix = "group.";

// The identity in force, and the place where the previous one waits during a replacement. An
// existing old directory means that a replacement did not finish.
struct id_paths {
    char identity[kPathSize];
    char old[kPathSize];
};

// Returns EINVAL or ENAMETOOLONG without a message, so a caller that wants one has to print it.
int make_paths(const char *directory, id_paths *p)
{
    if (directory == nullptr)
        return EINVAL;
    if (strutl_concat(p->identity, sizeof p->identity, 3, directory, "/", SERVER_IDENTITY_DIR) ||
        strutl_concat(p->old, sizeof p->old, 3, directory, "/", SERVER_IDENTITY_OLD_DIR))
        return ENAMETOOLONG;
    return 0;
}

// The path of an entry, for messages.
void entry_path(const char *identity, const char *name, char out[kPathSize])
{
    strutl_concat(out, kPathSize, 3, identity, "/", name);
}

// Gid 100 gives "group.100". The number makes the name unique and easy to find; read_identity
// takes the group from the file's ownership, not from its name.
void group_file_name(gid_t gid, char out[32])
{
    strutl_snprintf(out, 32, "%s%u", kGroupPrefix, (unsigned)gid);
}

// Opens the identity directory without following a link: the descriptor, or -1 with errno.
int open_identity(const char *identity)
{
    return open(identity, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Applies the reader rules to one entry: 0 with its status, EACCES silently when asked, or 1
// after the message.
int read_entry(int dfd, const char *identity, const char *name, mode_t set_bit,
               bool silent_eacces, struct stat *st)
{
    // The result mixes two kinds of value: EACCES means "not reported, the caller may try
    // otherwise", while 1 means that the message is already out. Callers should test for nonzero
    // and not take 1 for an errno value.
    char path[kPathSize];
    entry_path(identity, name, path);
    // A symbolic link is examined as itself and so fails the test for a regular file, instead of
    // lending the ownership of its target.
    if (fstatat(dfd, name, st, AT_SYMLINK_NOFOLLOW) != 0) {
        int err = errno;
        if (err == EACCES && silent_eacces)
            return EACCES;
        imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_ACCESS_FILE, path,
                   imsg_strerror(err));
        return 1;
    }
    // The first rule broken picks the message; -1 means that the entry passes. A second hard link
    // could be a file of someone else's brought in from elsewhere. The set-id bit can be set just
    // by the file's owner or a privileged process, so it ties the entry to the id that it stands
    // for.
    int index = !S_ISREG(st->st_mode)       ? SERVER_MSG_NOT_REGULAR
                : st->st_nlink != 1          ? SERVER_MSG_LINKS
                : !(st->st_mode & set_bit)   ? SERVER_MSG_NOT_SETID
                                             : -1;
    if (index >= 0) {
        imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, index, path);
        return 1;
    }
    return 0;
}

// The uid of the identity: the owner of "uid", which must also own the identity directory.
int read_uid(int dfd, const char *identity, bool silent_eacces, uid_t *uid)
{
    struct stat st, dir_st;
    int rc = read_entry(dfd, identity, "uid", S_ISUID, silent_eacces, &st);
    if (rc != 0)
        return rc;
    // Comparing the two owners ties the file to the directory that holds it. A failed fstat is
    // treated like a mismatch, and both are reported as EPERM.
    if (fstat(dfd, &dir_st) != 0 || dir_st.st_uid != st.st_uid) {
        char path[kPathSize];
        entry_path(identity, "uid", path);
        imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_ACCESS_FILE, path,
                   imsg_strerror(EPERM));
        return 1;
    }
    *uid = st.st_uid;
    return 0;
}

// Reads uid, gid and the group files with the current ids.
int read_identity(const char *identity, credutl_credentials_t *out)
{
    // Returns 0 with *out filled, EACCES without a message, or 1 after one. On failure *out is not
    // written.
    int dfd = open_identity(identity);
    if (dfd < 0) {
        int err = errno;
        if (err == EACCES)
            return EACCES;
        char path[kPathSize];
        entry_path(identity, "uid", path);
        imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_ACCESS_FILE, path,
                   imsg_strerror(err));
        return 1;
    }
    uid_t uid = 0;
    struct stat st;
    // Keeps the gid taken from it below defined even when read_uid fails and the "gid" entry is
    // not read.
    memset(&st, 0, sizeof st);
    int rc = read_uid(dfd, identity, true, &uid);
    if (rc == 0)
        rc = read_entry(dfd, identity, "gid", S_ISGID, true, &st);
    // Has to be copied now, because the loop over the group files reuses st.
    gid_t gid = st.st_gid;
    credutl_gid_t groups[CREDUTL_MAX_GROUPS];
    int count = 0;
    DIR *d = nullptr;
    if (rc == 0) {
        // closedir also closes the descriptor behind the stream. The duplicate leaves dfd usable
        // for the lookups in the loop and for its own close afterwards.
        int copy = dup(dfd);
        d = copy >= 0 ? fdopendir(copy) : nullptr;
        if (d == nullptr) {
            int err = errno;
            if (copy >= 0)
                close(copy);
            imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_OPEN_DIR, identity,
                       imsg_strerror(err));
            rc = 1;
        }
    }
    while (rc == 0) {
        errno = 0;
        struct dirent *e = readdir(d);
        if (e == nullptr)
            break;
        // Passes over "uid", "gid", "." and "..", and any other name without the prefix, so
        // unrelated entries do no harm.
        if (e->d_ino == 0 || strncmp(e->d_name, kGroupPrefix, strlen(kGroupPrefix)) != 0)
            continue;
        // Unlike uid and gid, a group file gets no silent EACCES: any failure here is printed and
        // ends the reading, so a partial group list is not returned.
        rc = read_entry(dfd, identity, e->d_name, S_ISGID, false, &st);
        if (rc != 0)
            break;
        // Tested before storing, since groups has exactly this many places. A full list is still
        // fine; one file more is an error.
        if (count == CREDUTL_MAX_GROUPS) {
            imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_TOO_MANY_GROUPS);
            rc = 1;
            break;
        }
        groups[count++] = st.st_gid;
    }
    if (d != nullptr)
        closedir(d);
    close(dfd);
    if (rc == 0)
        credutl_init_credentials(uid, gid, count, groups, out);
    return rc;
}

// Creates one entry file: 0, or the error after its message (a file made is removed again).
int create_entry(int dfd, const char *identity, const char *name, uid_t owner, gid_t group,
                 mode_t mode)
{
    // The file starts as 0600 and gets its set-id bit last, so an unfinished entry does not pass
    // read_entry.
    char path[kPathSize];
    entry_path(identity, name, path);
    int fd = openat(dfd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        int err = errno;
        imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_CREATE, path,
                   imsg_strerror(err));
        return err;
    }
    int err = 0;
    struct stat st;
    // The owner is set before the mode because a change of owner may clear the set-id bits.
    if (fchown(fd, owner, group) != 0) {
        err = errno;
        imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_CHOWN, path,
                   imsg_strerror(err));
    } else if (fchmod(fd, mode) != 0) {
        err = errno;
        imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_SETID, path,
                   imsg_strerror(err));
    } else if (fstat(fd, &st) != 0) {
        // The mode is read back because a successful fchmod does not prove that the bit was kept:
        // for an unprivileged caller outside the file's group, the system drops the set-gid bit
        // without an error.
        err = errno;
        imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_ACCESS_FILE, path,
                   imsg_strerror(err));
    } else if ((st.st_mode & 07777) != mode) {  // the file system dropped the set-id bit
        err = EPERM;
        imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_SETID, path,
                   imsg_strerror(err));
    }
    close(fd);
    if (err != 0)
        unlinkat(dfd, name, 0);
    return err;
}

// Owner and mode of gid and group files.
void group_file_owner(uid_t uid, uid_t *owner, mode_t *mode)
{
    // Both modes carry the set-gid bit that read_identity demands. 02050 gives the group r-x and a
    // root owner nothing; 02410 gives the identity's user read and the group execute. Changing the
    // bits here affects the gid file and the group files alike.
    bool root_owned = server_root_owns_group_files() != 0;
    *owner = root_owned ? 0 : uid;
    *mode = root_owned ? 02050 : 02410;
}

// Creates the file of one supplementary group; one that exists already is reported and kept.
int create_group_file(int dfd, const char *identity, uid_t uid, gid_t gid)
{
    char name[32], path[kPathSize];
    group_file_name(gid, name);
    struct stat st;
    // Success for an existing file makes adding a group twice harmless, and lets a list with a
    // duplicate gid pass through write_identity.
    if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        credutl_sid_t sid;
        credutl_gid_to_sid(&sid, (uint32_t)gid);
        imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_GROUP_ADDED,
                   sysutl_gsid_to_group(&sid, 1, nullptr), (int)gid);
        return 0;
    }
    // errno still comes from the fstatat above. ENOENT is the expected case; any other error
    // leaves open whether the file exists, so nothing is created.
    if (errno != ENOENT) {
        int err = errno;
        entry_path(identity, name, path);
        imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_ACCESS_FILE, path,
                   imsg_strerror(err));
        return err;
    }
    uid_t owner;
    mode_t mode;
    group_file_owner(uid, &owner, &mode);
    return create_entry(dfd, identity, name, owner, gid, mode);
}

// Removes a tree, reporting a failure: 0 or the error.
int remove_dir(const char *path)
{
    if (fileutl_rm(path, FILEUTL_WALK_DESCEND) == 0)
        return 0;
    // Falls back to EIO so that a failed removal cannot come back as 0, which callers read as
    // success.
    int err = errno != 0 ? errno : EIO;
    imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_REMOVE, path,
               imsg_strerror(err));
    return err;
}

// Makes a new identity directory for the ids (steps of creation; on a failure after the
// directory is owned right, the new directory is removed again).
int write_identity(const id_paths *p, const credutl_credentials_t *ids)
{
    uid_t uid = (uid_t)ids->uid;
    gid_t gid = (gid_t)ids->gid;
    // mkdir fails if the name exists, so an identity is not overwritten here. server_set_ids moves
    // the old one away first; server_save_ids does not, and gets EEXIST.
    if (mkdir(p->identity, 0700) != 0) {
        int err = errno;
        imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_MKDIR, p->identity,
                   imsg_strerror(err));
        return err;
    }
    int dfd = open_identity(p->identity);
    // The descriptor ties the ownership and the mode to the directory just opened, and fchmod
    // makes it exactly 0700 whatever the umask was.
    if (dfd < 0 || fchown(dfd, uid, gid) != 0 || fchmod(dfd, 0700) != 0) {
        int err = errno;
        imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_CHOWN, p->identity,
                   imsg_strerror(err));
        if (dfd >= 0)
            close(dfd);
        return err;
    }
    uid_t owner;
    mode_t mode;
    group_file_owner(uid, &owner, &mode);
    // The owner of this file has to equal the directory's owner set above, or read_uid rejects the
    // identity. 04400 is the set-uid bit that it looks for plus read for the owner.
    int rc = create_entry(dfd, p->identity, "uid", uid, gid, 04400);
    if (rc == 0)
        rc = create_entry(dfd, p->identity, "gid", owner, gid, mode);
    // Stops at the first failure, and the directory is then removed as a whole, so a partial group
    // list does not stay behind.
    for (int i = 0; rc == 0 && i < ids->count; i++)
        rc = create_group_file(dfd, p->identity, uid, (gid_t)ids->gids[i]);
    close(dfd);
    if (rc != 0)
        remove_dir(p->identity);
    return rc;
}

}  // namespace

int server_id_undo_replacement(const char *directory)
{
    id_paths p;
    int rc = make_paths(directory, &p);
    if (rc != 0)
        return rc;
    struct stat st;
    // No old directory means that no replacement is pending, which is the usual case and a
    // success.
    if (lstat(p.old, &st) != 0)
        return 0;
    // While the old directory exists the new one may be incomplete, so it is dropped without being
    // examined, even if all its files were written. It must go first, because a rename cannot
    // replace a directory that has entries.
    if (lstat(p.identity, &st) == 0 && (rc = remove_dir(p.identity)) != 0)
        return rc;
    if (rename(p.old, p.identity) != 0) {
        int err = errno;
        imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_RENAME, p.old, p.identity,
                   imsg_strerror(err));
        return err;
    }
    return 0;
}

// A pure read: a pending replacement is not undone. *credentials_out is written just on success.
int server_get_ids(const char *directory, credutl_sid_credentials_t *credentials_out)
{
    id_paths p;
    int rc = make_paths(directory, &p);
    if (rc != 0 || credentials_out == nullptr)
        return rc != 0 ? rc : EINVAL;
    bool switched = false;
    uid_t old_uid = 0;
    gid_t old_gid = 0;
    // Root reads with the ids of the storage directory's owner, so the files are opened under that
    // user's rights and not under root's own.
    if (credutl_is_root()) {
        struct stat st;
        if (stat(directory, &st) != 0) {
            int err = errno;
            imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_ACCESS_DIR, directory,
                       imsg_strerror(err));
            return err;
        }
        if (!S_ISDIR(st.st_mode)) {
            imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_NOT_DIR, directory);
            return ENOTDIR;
        }
        rc = server_set_effective_ids(st.st_uid, st.st_gid, &old_uid, &old_gid);
        if (rc != 0)
            return rc;
        switched = true;
    }
    credutl_credentials_t ids;
    rc = read_identity(p.identity, &ids);
    if (switched) {
        // Restored whether or not the reading succeeded, so no return may be added between the
        // switch and this point. A failure to switch back is returned just when there is no
        // earlier error to report.
        int back = server_set_effective_ids(old_uid, old_gid, nullptr, nullptr);
        if (rc == 0)
            rc = back;
    }
    if (rc == 0)
        credutl_credentials_to_sid_credentials(&ids, credentials_out);
    return rc;
}

// The order carries the recovery: undo what is pending, move the present identity aside, write the
// new one, delete the old one, then hand over the storage directory. At any stop in between, the
// old directory still shows what has to be put back.
int server_set_ids(const char *directory, const credutl_sid_credentials_t *credentials)
{
    id_paths p;
    int rc = make_paths(directory, &p);
    if (rc != 0 || credentials == nullptr)
        return rc != 0 ? rc : EINVAL;
    // Also frees the old name, since the rename below would fail on a directory left there with
    // entries.
    rc = server_id_undo_replacement(directory);
    if (rc != 0)
        return rc;
    bool moved = true;
    if (rename(p.identity, p.old) != 0) {
        int err = errno;
        if (err != ENOENT) {
            imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_RENAME, p.identity,
                       p.old, imsg_strerror(err));
            return err;
        }
        // No identity yet, so this is the first one and there is nothing to delete afterwards.
        moved = false;
    }
    credutl_credentials_t ids;
    credutl_sid_credentials_to_credentials(credentials, &ids);
    rc = write_identity(&p, &ids);
    if (rc != 0)
        return rc;  // the old identity waits aside; the next operation puts it back
    // The replacement takes effect for good when the old directory is gone. Until then the next
    // server_id_undo_replacement throws the new identity away, which is why a failure here is
    // returned and not ignored.
    if (moved) {
        struct stat st;
        if (lstat(p.old, &st) == 0 && (rc = remove_dir(p.old)) != 0)
            return rc;
    }
    // Clear 0 with set -1 changes the ownership of the storage directory and leaves its mode
    // alone. A failure at this point comes after the identity has been replaced.
    return server_protect_fsobj(directory, credentials, 0, -1);
}

int server_set_ids_flag(const char *directory, const credutl_sid_credentials_t *credentials)
{
    return server_set_ids(directory, credentials);
}

// Stores the ids of the running process. It neither undoes a pending replacement nor moves an
// identity aside, so it is meant for a directory that has none.
int server_save_ids(const char *directory)
{
    id_paths p;
    int rc = make_paths(directory, &p);
    if (rc != 0)
        return rc;
    credutl_credentials_t ids;
    if (credutl_get_credentials(&ids) != 0)
        return errno != 0 ? errno : EIO;
    return write_identity(&p, &ids);
}

int server_save_ids_flag(const char *directory)
{
    return server_save_ids(directory);
}

// Success also covers a group that was there already, which create_group_file reports and keeps.
int server_add_group_id(const char *directory, const credutl_sid_t *group)
{
    id_paths p;
    int rc = make_paths(directory, &p);
    if (rc != 0 || group == nullptr)
        return rc != 0 ? rc : EINVAL;
    uint32_t gid = credutl_sid_to_gid(group);
    // Neither special value stands for a real group. They are turned away before the undo, so a
    // bad argument changes nothing on disk.
    if (gid == CREDUTL_ID_NOBODY || gid == CREDUTL_ID_DONTCARE)
        return EINVAL;
    rc = server_id_undo_replacement(directory);
    if (rc != 0)
        return rc;
    int dfd = open_identity(p.identity);
    if (dfd < 0) {
        int err = errno;
        char path[kPathSize];
        entry_path(p.identity, "uid", path);
        imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_ACCESS_FILE, path,
                   imsg_strerror(err));
        return 1;
    }
    // The identity's uid is needed because a group file may have to belong to it, depending on
    // group_file_owner. Reading it also confirms that the directory holds a valid uid entry before
    // anything is added.
    uid_t uid = 0;
    rc = read_uid(dfd, p.identity, false, &uid);
    if (rc == 0)
        rc = create_group_file(dfd, p.identity, uid, (gid_t)gid);
    close(dfd);
    return rc;
}

// Removing a group that is not there prints a message but returns 0. A missing identity directory
// gives the same ENOENT and therefore the same result.
int server_remove_group_id(const char *directory, const credutl_sid_t *group)
{
    id_paths p;
    int rc = make_paths(directory, &p);
    if (rc != 0 || group == nullptr)
        return rc != 0 ? rc : EINVAL;
    uint32_t gid = credutl_sid_to_gid(group);
    rc = server_id_undo_replacement(directory);
    if (rc != 0)
        return rc;
    char name[32], path[kPathSize];
    group_file_name((gid_t)gid, name);
    entry_path(p.identity, name, path);
    int dfd = open_identity(p.identity);
    struct stat st;
    if (dfd < 0 || fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Saved before close, which may change errno.
        int err = errno;
        if (dfd >= 0)
            close(dfd);
        if (err == ENOENT) {
            imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_GROUP_MISSING,
                       sysutl_gsid_to_group(group, 1, nullptr), (int)gid);
            return 0;
        }
        imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_ACCESS_FILE, path,
                   imsg_strerror(err));
        return err;
    }
    rc = unlinkat(dfd, name, 0) == 0 ? 0 : errno;
    close(dfd);
    if (rc != 0)
        imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_REMOVE, path,
                   imsg_strerror(rc));
    return rc;
}

int server_allow_add_group_id(const char *directory, int allow)
{
    id_paths p;
    if (make_paths(directory, &p) != 0)
        return 1;
    // 0700 keeps others out. 02770 lets the directory's group add files, and the set-gid bit gives
    // new files that group. Any other value of allow means 01777: everyone may add files, and the
    // sticky bit keeps users from removing those of others.
    mode_t mode = allow == SERVER_ALLOW_ADD_NONE    ? 0700
                  : allow == SERVER_ALLOW_ADD_GROUP ? 02770
                                                    : 01777;
    // Both ids are "don't care", so protect_fd skips the ownership step, which would otherwise
    // break the owner match that read_uid demands.
    credutl_sid_credentials_t keep;
    memset(&keep, 0, sizeof keep);
    keep.usid = CREDUTL_SID_DONTCARE;
    keep.gsid = CREDUTL_SID_DONTCARE;
    // A clear of -1 makes the chosen mode exact, so changing from 01777 to 02770 leaves no sticky
    // bit behind. The error number is reduced to 1; the message has already been printed by then.
    return server_protect_fsobj(p.identity, &keep, -1, (int32_t)mode) == 0 ? 0 : 1;
}

int server_remove_id_dir(const char *directory)
{
    id_paths p;
    int rc = make_paths(directory, &p);
    if (rc != 0)
        return rc;
    return remove_dir(p.identity);
}
