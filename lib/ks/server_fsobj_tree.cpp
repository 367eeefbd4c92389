// Whole trees: protecting every object of a tree and removing a tree, each directory after its
// contents. The walk never follows a symbolic link, and every object is changed relative to
// the descriptor of the directory the walk opened, so a link planted in the tree (or swapped
// in for a directory meanwhile) never redirects a change outside it.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include "fileutl_int.h"
#include "ks/sysutl.h"
#include "server_id_int.h"

namespace {

// The arguments of server_protect_tree, carried through the walk's user_data pointer to each
// visit. Its initializer there is positional, so a change in the order of the fields has to be
// made in both places.
struct protect_job {
    const credutl_sid_credentials_t *dir_credentials;
    const credutl_sid_credentials_t *file_credentials;
    // Same meaning as in protect_fd: a clear of -1 drops all bits, a set of -1 adds none.
    int32_t dir_clear, dir_set, file_clear, file_set;
    int quiet;
    // Stays 0 until a visit fails; later failures do not replace it.
    int first_error;
};

struct remove_job {
    uint32_t flags;
    int first_error;
};

// The directory descriptor and name through which the walk's current object is reached.
void locate(const char *path, const char *leaf, int *dirfd, const char **name)
{
    // Without a parent descriptor or a leaf name, the object is reached by its whole path from the
    // current directory.
    int parent = fileutl_walk_parent_fd();
    if (parent != -1 && leaf != nullptr) {
        *dirfd = parent;
        *name = leaf;
    } else {
        *dirfd = AT_FDCWD;
        *name = path;
    }
}

int protect_visit(void *user_data, const char *path, const char *top, const char *relative,
                  const char *leaf, const struct stat *status, int visit, int depth)
{
    (void)top;
    (void)relative;
    (void)visit;
    (void)depth;
    protect_job *job = (protect_job *)user_data;
    // Used for messages alone, yet an object whose path cannot be made absolute in this buffer is
    // not protected and counts as failed.
    char absolute[1024];
    if (fileutl_abspn(path, absolute, sizeof absolute) != 0) {
        imsg_print(IMSG_ERROR, &_ks_ks_msg_table, SERVER_KS_MSG_ABSPN, path);
        if (job->first_error == 0)
            job->first_error = errno != 0 ? errno : ENAMETOOLONG;
        return FILEUTL_WALK_ERROR;
    }
    int dirfd;
    const char *name;
    locate(path, leaf, &dirfd, &name);
    int rc;
    // The kind comes from the status handed over by the walk. An object with a link count of 0
    // takes the file branch whatever its type.
    if (status->st_nlink != 0 && S_ISDIR(status->st_mode)) {
        if (!job->quiet)
            imsg_print(IMSG_INFO, &_ks_ks_msg_table, SERVER_KS_MSG_PROTECTING, absolute);
        rc = server_protect_fsobj_at(dirfd, name, job->dir_credentials, job->dir_clear,
                                     job->dir_set, 0, nullptr);
    } else if (status->st_nlink != 0 && S_ISLNK(status->st_mode)) {
        // Clear 0 with set -1 makes protect_fd stop after the ownership. The file's own bits would
        // end in ELOOP on a link.
        rc = server_protect_fsobj_at(dirfd, name, job->file_credentials, 0, -1, 0, nullptr);
    } else {
        rc = server_protect_fsobj_at(dirfd, name, job->file_credentials, job->file_clear,
                                     job->file_set, 0, nullptr);
    }
    if (rc == 0)
        return 0;
    if (job->first_error == 0)
        job->first_error = rc;
    return FILEUTL_WALK_ERROR;
}

// Depends on being called after a directory's contents, since server_remove_fsobj_at can remove a
// directory just when it is empty.
int remove_visit(void *user_data, const char *path, const char *top, const char *relative,
                 const char *leaf, const struct stat *status, int visit, int depth)
{
    (void)top;
    (void)relative;
    (void)status;
    (void)visit;
    (void)depth;
    remove_job *job = (remove_job *)user_data;
    if (job->flags & FILEUTL_VERBOSE) {
        printf("server_remove_fsobj(%s)\n", path);
        fflush(stdout);
    }
    int dirfd;
    const char *name;
    locate(path, leaf, &dirfd, &name);
    int rc = server_remove_fsobj_at(dirfd, name);
    if (rc == 0)
        return 0;
    // For an object that has vanished this is the one message printed, because
    // server_remove_fsobj_at returns ENOENT silently.
    if (!(job->flags & FILEUTL_QUIET))
        imsg_print(IMSG_ERROR, &_ks_ks_msg_table, SERVER_KS_MSG_PATH_ERROR, path,
                   imsg_strerror(rc));
    if (job->first_error == 0)
        job->first_error = rc;
    return FILEUTL_WALK_ERROR;
}

}  // namespace

// Returns 1 for success and 0 for failure with errno set, the reverse of the functions that return
// an error number.
int server_protect_tree(const char *path, const credutl_sid_credentials_t *dir_credentials,
                        const credutl_sid_credentials_t *file_credentials, int32_t dir_clear,
                        int32_t dir_set, int32_t file_clear, int32_t file_set, int quiet)
{
    protect_job job = {dir_credentials, file_credentials, dir_clear, dir_set,
                       file_clear,      file_set,         quiet,     0};
    fileutl_walk_cb_t node;
    node.next = nullptr;
    // The callback runs after the contents, so a new directory mode that shuts the caller out does
    // not keep the walk from what lies inside.
    node.flags = FILEUTL_WALK_CB_POST;
    node.callback = protect_visit;
    node.user_data = &job;
    int rc = fileutl_walk_tree(path, &node, FILEUTL_WALK_DESCEND);
    // Both must be clear: the walk can fail without a visit having failed, and a failure noted by
    // a visit counts whatever the walk returns.
    if (rc == 0 && job.first_error == 0)
        return 1;
    // The messages printed meanwhile leave errno at anything: the first failure wins.
    if (job.first_error != 0)
        errno = job.first_error;
    else if (errno == 0)
        errno = EIO;
    return 0;
}

// Returns the walk's result with the cause in errno. The flags go to the walk and also to
// remove_visit, which looks at the verbose and quiet ones.
int server_remove_tree(const char *path, uint32_t flags)
{
    sysutl_nfs_flush(path);
    remove_job job = {flags, 0};
    fileutl_walk_cb_t node;
    node.next = nullptr;
    node.flags = FILEUTL_WALK_CB_POST;
    node.callback = remove_visit;
    node.user_data = &job;
    int rc = fileutl_walk_tree(path, &node, flags);
    // The first visit's error explains the failure better than whatever errno holds after later
    // calls; EIO ensures that a failure does not leave errno at 0.
    if (rc != 0 && job.first_error != 0)
        errno = job.first_error;
    else if (rc != 0 && errno == 0)
        errno = EIO;
    return rc;
}
