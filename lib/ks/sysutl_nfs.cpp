// NFS attribute revalidation of a path: creating, locking and removing a uniquely named file in
// the path's directory (or the nearest existing one above it) makes an NFS client revalidate
// what it has cached for that directory.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ks/strutl.h"
#include "ks/sysutl.h"

extern "C" const imsg_msg_table_t _server_id_ks_msg_table;

namespace {
#define NFS_PATH_SIZE 4097          // an absolute path and its NUL
#define SERVER_ID_MSG_NO_DIRECTORY 25  // "unable to access directory %s: %s\n"

// Revalidates the directory path[0, length) (terminated in place): its parent first when the
// path does not exist, then the path itself when it is an existing directory.
int flush_absolute(char *path, size_t length)
{
    int result = 1;
    if (access(path, F_OK) != 0) {
        char *slash = nullptr;
        for (size_t i = length; i-- > 0;)
            if (path[i] == '/') {
                slash = path + i;
                break;
            }
        if (slash == nullptr)
            return 1;
        if (slash == path) {
            if (length > 1) {
                char saved = path[1];
                path[1] = '\0';
                result = flush_absolute(path, 1);
                path[1] = saved;
            }
        } else {
            *slash = '\0';
            result = flush_absolute(path, (size_t)(slash - path));
            *slash = '/';
        }
    }
    struct stat status;
    if (stat(path, &status) == 0 && status.st_nlink != 0 && S_ISDIR(status.st_mode))
        result = sysutl_nfs_lock(path) == 0 ? 0 : result;
    return result;
}
}  // namespace

int sysutl_nfs_lock(const char *directory)
{
    char name[NFS_PATH_SIZE + 64];
    char pid[24];
    strutl_snprintf(pid, sizeof pid, "%d", (int)getpid());
    if (strutl_concat(name, sizeof name, 6, directory, "/.nfs_lock_file", ".",
                      sysutl_myhostname(), ".", pid) != 0)
        return 1;
    int fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return 1;
    if (lockf(fd, F_TLOCK, 0) == 0)
        lockf(fd, F_ULOCK, 0);
    close(fd);
    unlink(name);
    return 0;
}

int sysutl_nfs_flush(const char *path)
{
    char absolute[NFS_PATH_SIZE];
    if (path != nullptr && path[0] == '/') {
        if (strlen(path) >= PATH_MAX)
            return 1;
        strutl_cpy_buf(absolute, path, sizeof absolute);
    } else {
        if (getcwd(absolute, sizeof absolute) == nullptr) {
            int error = errno;
            imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_ID_MSG_NO_DIRECTORY, ".",
                       imsg_strerror(error));
            return 1;
        }
        if (path != nullptr &&
            strutl_concat(absolute, sizeof absolute, 3, absolute, "/", path) != 0)
            return 1;
    }
    return flush_absolute(absolute, strlen(absolute));
}
