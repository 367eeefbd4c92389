// Log files: imsg_start_log and imsg_end_log, the header line, the whole-file lock, and the
// safe open that the daemon log shares.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// Keeps one process-wide log in log_info, under the message-system lock. A start opens and locks
// the file, and when either step fails it falls back to the error stream, so callers get a stream
// and not an error. An end drains the daemon pipes, flushes, unlocks and closes. The daemon log
// shares the open routine but not the locking.
#define PFM_SOURCE_FILE "lib/ks/imsg_log"
#include "imsg_log_int.h"
#include "ks/date.h"
#include "ks/pfm.h"
#include "ks/sysutl.h"
#include "ks/sysutl_user.h"

imsg_log_info_t log_info = {0, 0, NULL, 0};

static char *hdrfmt = NULL;  // the header message as fetched once

static const int kLockAttempts = 20;

int imsg_log_open_path(const char *path, int read_write)
{
    // O_APPEND puts each write at the current end of the file, so the daemon's separate output and
    // error streams on one path do not overwrite each other.
    int flags = (read_write ? O_RDWR : O_WRONLY) | O_APPEND | O_CREAT | O_NOFOLLOW;
    int fd = open(path, flags, 0644);
    if (fd < 0) {
        int saved = errno;
        if (saved == ELOOP && path[0] != '\0') {
            // A first daemon open runs with both real streams NULL, hence stderr. imsg_open_daemon
            // leaves out its own perror for ELOOP because this message has been written.
            FILE *err = real_stdout != NULL && real_stderr != NULL ? real_stderr : stderr;
            fprintf(err, "Unable to open log file \"%s\": pathname must not be a symbolic link.\n",
                    path);
            fflush(err);
        }
        errno = saved;
        return -1;
    }
    (void)fchmod(fd, 0644);  // whatever the umask; refused on another user's file
    return fd;
}

static int imsg_log_lock(FILE *stream, short type)
{
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // the whole file, however long it grows
    // F_SETLK does not wait: a lock held by another process gives -1 at once.
    return fcntl(fileno(stream), F_SETLK, &lock);
}

static void imsg_log_write_header(FILE *stream)
{
    if (hdrfmt == NULL) {
        const char *text = cat_extractmsg(&_imsg_ks_msg_table, 71);
        hdrfmt = text != NULL ? strdup(text) : NULL;
    }
    PFM_ASSERT(hdrfmt != NULL);
    // One newline, 67 stars, one newline and the NUL fill the 70 bytes exactly.
    char stars[70];
    stars[0] = '\n';
    memset(stars + 1, '*', 67);
    stars[68] = '\n';
    stars[69] = '\0';
    fputs(stars, stream);
    const char *user = sysutl_myloginname();
    // The catalog text has been checked to carry exactly the conversions of the built-in one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    fprintf(stream, hdrfmt, date_fmt_long_date_time(time(NULL)), sysutl_myhostname(),
            (int)getpid(), user != NULL ? user : "");
#pragma GCC diagnostic pop
    fflush(stream);
}

FILE *imsg_start_log_file_int(const char *path, int header)
{
    // Must come before the log opens: drained lines go to an open log, and these were written
    // before it started.
    imsg_drain_pipes();
    imsg_ensure_init();
    imsg_lock();
    // A start while a log is open ignores path, keeps that stream and can only add another header.
    if (!imsg_log_open()) {
        log_info.dated = header == 0;
        FILE *fallback = real_stderr != NULL ? real_stderr : stderr;
        FILE *stream = NULL;
        int fd = path != NULL ? imsg_log_open_path(path, 1) : -1;
        if (fd >= 0) {
            stream = fdopen(fd, "a+");
            if (stream == NULL)
                close(fd);
        }
        if (stream == NULL)
            stream = fallback;
        log_info.terminal = isatty(fileno(stream)) ? 1 : 0;
        if (!log_info.terminal) {
            int locked = 0;
            for (int attempt = 0; attempt < kLockAttempts && !locked; attempt++)
                locked = imsg_log_lock(stream, F_WRLCK) == 0;
            if (!locked) {
                // The fallback is the process's own error stream and must stay open.
                if (stream != fallback)
                    fclose(stream);
                stream = fallback;
                log_info.terminal = isatty(fileno(stream)) ? 1 : 0;
            }
        }
        log_info.stream = stream;
        log_info.open_count = 1;
    }
    if (header)
        imsg_log_write_header(log_info.stream);
    FILE *result = log_info.stream;
    imsg_unlock();
    return result;
}

FILE *imsg_start_log(const char *path, int ignored, int header)
{
    (void)ignored;
    return imsg_start_log_file_int(path, header);
}

FILE *imsg_start_log_file(const char *path)
{
    return imsg_start_log_file_int(path, 1);
}

void imsg_end_log(void)
{
    imsg_ensure_init();
    imsg_lock();
    if (!imsg_log_open()) {
        log_info.open_count = 0;
        imsg_unlock();
        return;
    }
    // Pipe lines reach this log only while imsg_log_open() holds, so the drain comes before the
    // count drops.
    imsg_drain_pipes();
    if (--log_info.open_count <= 0) {
        log_info.open_count = 0;
        FILE *stream = log_info.stream;
        // Buffered text has to reach the file while the lock is still held.
        fflush(stream);
        if (!log_info.terminal)
            imsg_log_lock(stream, F_UNLCK);
        if (stream != real_stderr && stream != stderr)
            fclose(stream);
        log_info.stream = NULL;
        log_info.terminal = 0;
        log_info.dated = 0;
    }
    imsg_unlock();
}

void imsg_end_log_file(void)
{
    imsg_end_log();
}
