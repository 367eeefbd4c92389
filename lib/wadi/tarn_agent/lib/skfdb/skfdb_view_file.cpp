// Files of the view directory opened without following symbolic links: each directory along a
// path is opened from the one before it with O_NOFOLLOW, and so is the file itself.
#include "skfdb_view_file_int.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ks/imsg.h"
#include "skfdb_msg.h"

namespace {

// ELOOP for a component that turns out to be a symbolic link, whatever the open said of it
// (with O_DIRECTORY a link may be told apart as "not a directory").
int link_error(int dir, const char *name, int error)
{
    struct stat st;
    if (error != ELOOP && fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        return ELOOP;
    return error;
}

// Opens the directories of path down to its last component: the descriptor of the one that
// holds it (AT_FDCWD for none) and the component's offset in path; -1 with errno set.
int open_parent(const char *path, size_t *last)
{
    int dir = AT_FDCWD;
    size_t start = 0;
    for (const char *slash = strchr(path, '/'); slash != nullptr;
         slash = strchr(path + start, '/')) {
        std::string name(path + start, (size_t)(slash - (path + start)));
        start = (size_t)(slash - path) + 1;
        if (name.empty() || name == ".")
            continue;
        int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int error = next < 0 ? link_error(dir, name.c_str(), errno) : 0;
        if (dir != AT_FDCWD)
            close(dir);
        if (next < 0) {
            errno = error;
            return -1;
        }
        dir = next;
    }
    *last = start;
    return dir;
}

}  // namespace

int skf_db_view_open(const char *path, int flags, mode_t mode)
{
    size_t last = 0;
    int dir = open_parent(path, &last);
    if (dir == -1)
        return -1;
    int fd = openat(dir, path + last, flags | O_NOFOLLOW | O_CLOEXEC, mode);
    int error = fd < 0 ? link_error(dir, path + last, errno) : 0;
    if (dir != AT_FDCWD)
        close(dir);
    errno = error;
    return fd;
}

int skf_db_view_create(const char *path, mode_t mode)
{
    size_t last = 0;
    int dir = open_parent(path, &last);
    if (dir == -1)
        return -1;
    const char *name = path + last;
    int fd = -1, error = 0;
    struct stat st;
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        error = ELOOP;
    else if (unlinkat(dir, name, 0) != 0 && errno != ENOENT)
        error = errno;
    else if ((fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          mode)) < 0)
        error = link_error(dir, name, errno);
    if (dir != AT_FDCWD)
        close(dir);
    errno = error;
    return fd;
}

void skf_db_view_open_failed(const char *path, int error)
{
    if (error == ELOOP)
        skf_db_msg(IMSG_ERROR, SKF_MSG_LINK_REFUSED, path);
    else
        skf_db_msg(IMSG_ERROR, SKF_MSG_OPEN_FILE, path, imsg_strerror(error));
}
