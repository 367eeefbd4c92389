// The dump lock: one dumper per view. The dumper locks the lock file of the view directory for
// its whole run, so that a second dumper of the same view is told who holds it and leaves every
// file of the view as it found it.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "ks/imsg.h"
#include "skfdb/skfdb_dump.h"
#include "skfdb_msg.h"
#include "skfdb_view_file_int.h"

namespace {

struct flock whole_file(short type)
{
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    return lock;
}

// The view as messages name it.
const char *view()
{
    return view_home != nullptr ? view_home : ".";
}

}  // namespace

tbs_status_t skf_db_dump_lock(pid_t *holder)
{
    *holder = 0;
    int fd = skf_db_view_open(SKF_DB_DUMP_LOCK_FILE, O_RDWR | O_CREAT, 0666);
    if (fd < 0) {
        skf_db_view_open_failed(SKF_DB_DUMP_LOCK_FILE, errno);
        return TBS_ST_VIEW_UNKNOWN_ERR;
    }
    // The holder may let go between the two calls: then the lock is tried again.
    int error = 0;
    for (int tries = 0; tries < 3; tries++) {
        struct flock lock = whole_file(F_WRLCK);
        if (fcntl(fd, F_SETLK, &lock) == 0)
            return 0;   // the descriptor stays open: the lock lasts as long as the process
        error = errno;
        if (error != EAGAIN && error != EACCES)
            break;
        struct flock held = whole_file(F_WRLCK);
        if (fcntl(fd, F_GETLK, &held) != 0) {
            error = errno;
            break;
        }
        if (held.l_type != F_UNLCK) {
            *holder = held.l_pid;
            close(fd);
            skf_db_msg(IMSG_ERROR, SKF_MSG_BEING_DUMPED, view(), (int)held.l_pid);
            return TBS_ST_EEXIST;
        }
    }
    close(fd);
    if (error == EAGAIN || error == EACCES) {
        skf_db_msg(IMSG_ERROR, SKF_MSG_BEING_DUMPED_BY, view());
        return TBS_ST_EEXIST;
    }
    skf_db_msg(IMSG_ERROR, SKF_MSG_ACCESS, SKF_DB_DUMP_LOCK_FILE, imsg_strerror(error));
    return TBS_ST_VIEW_UNKNOWN_ERR;
}
