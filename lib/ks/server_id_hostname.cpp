// The host file of a storage directory: written as the storage directory's owner (when the
// process runs as root) through a descriptor opened without following a symbolic link, and
// read back to tell whether the directory belongs to this host.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ks/fileutl.h"
#include "ks/strutl.h"
#include "server_id_int.h"

namespace {

// Writing runs from server_create_hostname_file, which as root first takes on the owner's
// effective ids, through write_host_file, and ends with the previous ids put back. A finished file
// is left at mode 0444, so a rewrite has to lift that protection before the open.
// server_validate_hostname reads the first line back and answers 1 for this host, -1 for another
// one and 0 when no name was obtained.
constexpr size_t kPathSize = 1024;
// As uid_t or gid_t this is all ones, which fchown takes as "leave this id unchanged".
constexpr uint32_t kDontCare = 0xFFFFFFFFu;

const credutl_sid_credentials_t *keep_ownership(void)
{
    static credutl_sid_credentials_t keep;
    keep.usid = CREDUTL_SID_DONTCARE;
    keep.gsid = CREDUTL_SID_DONTCARE;
    keep.count = 0;
    return &keep;
}

int write_all(int fd, const char *text, size_t length)
{
    // write may accept only part of the text: if 4 of 10 bytes go out, text moves on by 4 and the
    // loop continues with 6.
    while (length > 0) {
        ssize_t n = write(fd, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes sets no errno and would repeat forever, so it ends the loop as
        // ENOSPC.
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        text += n;
        length -= (size_t)n;
    }
    return 0;
}

// Writes the file through a descriptor: 0, or 1 after the message.
int write_host_file(const char *path, const char *host_name, const credutl_credentials_t *ids)
{
    // There is no O_TRUNC, so the old contents survive until the checks below have accepted the
    // object. O_NONBLOCK keeps the open from hanging on a FIFO without a reader.
    int fd = open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    struct stat st;
    int err = 0;
    if (fd < 0)
        err = errno;
    else if (fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = EINVAL;
    else if (st.st_nlink != 1)
        err = EMLINK;
    if (err != 0) {
        imsg_print(IMSG_ERROR, &_ks_ks_msg_table, SERVER_KS_MSG_OPEN, path, imsg_strerror(err));
        if (fd >= 0)
            close(fd);
        return 1;
    }
    if (ftruncate(fd, 0) != 0 || (err = write_all(fd, host_name, strlen(host_name))) != 0 ||
        (err = write_all(fd, "\n", 1)) != 0) {
        // A failed ftruncate leaves err at 0, so its reason is still in errno; write_all returns
        // its own.
        err = err != 0 ? err : errno;
        imsg_print(IMSG_ERROR, &_ks_ks_msg_table, SERVER_KS_MSG_PATH_ERROR, path,
                   imsg_strerror(err));
        fchmod(fd, 0444);
        close(fd);
        return 1;
    }
    int rc = 0;
    uid_t uid = (uid_t)ids->uid;
    gid_t gid = (gid_t)ids->gid;
    // A failure here does not end the function: the mode is still set and the descriptor closed,
    // and rc carries the 1.
    if ((uid != (uid_t)kDontCare || gid != (gid_t)kDontCare) && fchown(fd, uid, gid) != 0) {
        imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_CHOWN, path,
                   imsg_strerror(errno));
        rc = 1;
    }
    if (fchmod(fd, 0444) != 0) {
        imsg_print(IMSG_ERROR, &_server_id_ks_msg_table, SERVER_MSG_CHMOD, path, 0444u,
                   imsg_strerror(errno));
        rc = 1;
    }
    // Some file systems report a delayed write error only at close, so its result counts too.
    if (close(fd) != 0) {
        imsg_print(IMSG_ERROR, &_ks_ks_msg_table, SERVER_KS_MSG_PATH_ERROR, path,
                   imsg_strerror(errno));
        rc = 1;
    }
    return rc;
}

}  // namespace

int server_create_hostname_file(const char *directory, const char *host_name,
                                const credutl_sid_credentials_t *credentials)
{
    if (directory == nullptr || host_name == nullptr || credentials == nullptr)
        return 1;
    credutl_credentials_t ids;
    credutl_sid_credentials_to_credentials(credentials, &ids);
    bool switched = false;
    uid_t old_uid = 0;
    gid_t old_gid = 0;
    if (credutl_is_root() && ids.uid < CREDUTL_NOBODY_ID && ids.gid < CREDUTL_NOBODY_ID) {
        gid_t groups[CREDUTL_MAX_GROUPS + 1];
        int count = 0;
        // The owner's gid leads the list, which is why the array has one place more than
        // CREDUTL_MAX_GROUPS.
        groups[count++] = (gid_t)ids.gid;
        for (int i = 0; i < ids.count; i++)
            groups[count++] = (gid_t)ids.gids[i];
        if (server_switch_effective_ids((uid_t)ids.uid, (gid_t)ids.gid, count, groups, &old_uid,
                                        &old_gid) != 0)
            return 1;
        switched = true;
    }

    int result = 1;
    char path[kPathSize];
    if (strutl_concat(path, sizeof path, 3, directory, "/", SERVER_HOSTNAME_FILE) == 0) {
        bool existed = fileutl_exists(path, 0) != 0;
        if (!existed || server_protect_fsobj(path, keep_ownership(), 0, 0200) == 0) {
            result = write_host_file(path, host_name, &ids);
            // write_host_file can fail at its open without touching the mode, so 0444 is requested
            // again for a file that was there before.
            if (result != 0 && existed)
                server_protect_fsobj(path, keep_ownership(), -1, 0444);
        }
    }
    // Failures above arrive here as well, so a switch that succeeded is followed by the way back.
    if (switched)
        server_set_effective_ids(old_uid, old_gid, nullptr, nullptr);
    return result;
}

// The buffer must hold SERVER_HOSTNAME_BUFFER_SIZE bytes; it is an empty string after a failed
// open or read.
int server_validate_hostname(const char *directory, char *buffer)
{
    buffer[0] = '\0';
    char path[kPathSize];
    if (strutl_concat(path, sizeof path, 3, directory, "/", SERVER_HOSTNAME_FILE) != 0) {
        imsg_print(IMSG_ERROR, &_ks_ks_msg_table, SERVER_KS_MSG_OPEN, directory,
                   imsg_strerror(ENAMETOOLONG));
        return 0;
    }
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        imsg_print(IMSG_ERROR, &_ks_ks_msg_table, SERVER_KS_MSG_OPEN, path,
                   imsg_strerror(errno));
        return 0;
    }
    ssize_t n;
    do
        n = read(fd, buffer, SERVER_HOSTNAME_BUFFER_SIZE - 1);
    while (n < 0 && errno == EINTR);
    // Saved because close may change errno before the message is printed.
    int err = errno;
    close(fd);
    if (n < 0) {
        imsg_print(IMSG_ERROR, &_ks_ks_msg_table, SERVER_KS_MSG_READ, path, imsg_strerror(err));
        return 0;
    }
    // The read left one byte free for this terminator. "alpha\n" gives n = 6, and cutting at the
    // newline leaves "alpha".
    buffer[n] = '\0';
    char *newline = strchr(buffer, '\n');
    if (newline != nullptr)
        *newline = '\0';
    if (buffer[0] == '\0')
        return 0;
    return fileutl_is_localhost(buffer) ? 1 : -1;
}
