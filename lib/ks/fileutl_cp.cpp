// The tree copy: walks the source and makes each object again at the target (directories,
// regular files, symbolic links, and with FILEUTL_CP_SPECIAL fifos and devices), keeping
// modes, times and owners on request, with three policies for targets that exist.
//
// Safety rules the copy keeps whatever the policy:
// - Source and target are compared by device and inode, not by their text, so a target that
//   is the source itself (another spelling, a hard link) is refused before anything is
//   removed or truncated.
// - A regular file is never written through a symbolic link: a target that is a link or not a
//   regular file is removed and the file created afresh with O_EXCL|O_NOFOLLOW; an existing
//   regular file is opened without following links and truncated only once it is known not to
//   be the source.
// - Sources are opened relative to the walk's directory descriptor without following links
//   (unless the walk follows them), and must still be the object the walk saw.
#include <errno.h>
#include <stdarg.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "fileutl_int.h"
#include "ks/sysutl.h"

#define FILEUTL_CP_PATH_BUF (FILEUTL_WALK_PATH_MAX + 1)
#define FILEUTL_CP_CHUNK 65536

static void cp_verbose(uint32_t flags, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

static void cp_verbose(uint32_t flags, const char *format, ...)
{
    if (!(flags & FILEUTL_VERBOSE))
        return;
    va_list ap;
    va_start(ap, format);
    vfprintf(stdout, format, ap);
    va_end(ap);
    fflush(stdout);
}

// target, "/" relative, "/" leaf into out; 0, or 1 (ENAMETOOLONG).
static int cp_target_path(char *out, const char *target, const char *relative,
                          const char *leaf)
{
    int n = snprintf(out, FILEUTL_CP_PATH_BUF, "%s%s%s%s%s", target, relative ? "/" : "",
                     relative ? relative : "", leaf ? "/" : "", leaf ? leaf : "");
    if (n < 0 || n >= FILEUTL_CP_PATH_BUF) {
        errno = ENAMETOOLONG;
        return 1;
    }
    return 0;
}

// Whether the walk follows a symbolic link at this depth.
static int cp_follows(uint32_t flags, int depth)
{
    if (flags & FILEUTL_WALK_FOLLOW_ALL)
        return 1;
    return depth == 0 && (flags & FILEUTL_WALK_FOLLOW_TOP);
}

// Opens the source object read-only where the walk found it and checks it is still that
// object. A descriptor, or -1 with errno.
static int cp_open_source(const char *path, const char *leaf, const struct stat *status,
                          int follow)
{
    int pfd = fileutl_walk_parent_fd();
    int oflags = O_RDONLY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    int fd;
    do
        fd = pfd != -1 && leaf != NULL ? openat(pfd, leaf, oflags) : open(path, oflags);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat now;
    if (fstat(fd, &now) != 0 || !fileutl_same_object(&now, status)) {
        close(fd);
        errno = ENOENT;  // replaced since the walk looked at it
        return -1;
    }
    return fd;
}

// Opens the target of a regular file for writing without ever following a link there. Under
// the update and replace policies an existing regular file is reused (truncated) unless it is
// the source itself; any other existing object is removed first. A descriptor, or -1 with
// errno (EEXIST for the source itself).
static int cp_open_target(const char *target, int mode, uint32_t flags, int source_fd)
{
    int create = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd;
    if (flags & (FILEUTL_CP_UPDATE | FILEUTL_CP_REPLACE)) {
        struct stat t;
        if (lstat(target, &t) == 0) {
            if (S_ISREG(t.st_mode)) {
                do
                    fd = open(target, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
                while (fd < 0 && errno == EINTR);
                if (fd >= 0) {
                    struct stat s, now;
                    if (fstat(fd, &now) != 0 || fstat(source_fd, &s) != 0) {
                        int saved = errno;
                        close(fd);
                        errno = saved;
                        return -1;
                    }
                    if (fileutl_same_object(&now, &s)) {
                        close(fd);
                        errno = EEXIST;
                        return -1;
                    }
                    if (ftruncate(fd, 0) != 0) {
                        int saved = errno;
                        close(fd);
                        errno = saved;
                        return -1;
                    }
                    return fd;
                }
                if (errno != ENOENT && errno != ELOOP)
                    return -1;
                // Gone or swapped for a link meanwhile: remove what is there and create.
            }
            if (unlink(target) != 0 && errno != ENOENT)
                return -1;
        }
    }
    do
        fd = open(target, create, (mode_t)mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Writes all n bytes; 0, or -1 with errno (ENOSPC for a write that wrote nothing).
static int cp_write_all(int fd, const char *data, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (w == 0) {
            errno = ENOSPC;
            return -1;
        }
        data += w;
        n -= (size_t)w;
    }
    return 0;
}

// Copies one regular file; 0, or FILEUTL_WALK_ERROR after the report.
static int cp_file(const char *source, const char *leaf, const struct stat *status,
                   const char *target, uint32_t flags, int depth)
{
    int mode = (int)(status->st_mode & 07777);
    if (flags & FILEUTL_CP_OWNER_WRITE)
        mode |= 0200;
    int in = cp_open_source(source, leaf, status, cp_follows(flags, depth));
    if (in < 0) {
        fileutl_report(flags, source, errno);
        return FILEUTL_WALK_ERROR;
    }
    cp_verbose(flags, "cp_file( %s, %s, %o )\n", source, target, (unsigned)mode);
    if ((flags & (FILEUTL_CP_UPDATE | FILEUTL_CP_REPLACE)) && !(flags & FILEUTL_CP_NO_SYNC)) {
        char dir[1024], base[256];
        if (fileutl_strip_leaf(target, sizeof dir, dir, sizeof base, base) == 0)
            sysutl_nfs_flush(dir[0] != '\0' ? dir : ".");
    }
    int out = cp_open_target(target, mode, flags, in);
    if (out < 0) {
        int saved = errno;
        close(in);
        fileutl_report(flags, target, saved);
        errno = saved;
        return FILEUTL_WALK_ERROR;
    }
    char chunk[FILEUTL_CP_CHUNK];
    const char *failed = NULL;
    for (;;) {
        ssize_t r = read(in, chunk, sizeof chunk);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            failed = source;
            break;
        }
        if (r == 0)
            break;
        if (cp_write_all(out, chunk, (size_t)r) != 0) {
            failed = target;
            break;
        }
    }
    if (failed == NULL) {
        close(in);
        in = -1;
        if (!(flags & FILEUTL_CP_NO_SYNC) && fsync(out) != 0)
            failed = target;
    }
    if (failed == NULL) {
        int rc = close(out);
        out = -1;
        if (rc != 0)
            failed = target;
    }
    if (failed != NULL) {
        int saved = errno;
        if (in >= 0)
            close(in);
        if (out >= 0)
            close(out);
        fileutl_report(flags, failed, saved);
        errno = saved;
        return FILEUTL_WALK_ERROR;
    }
    return 0;
}

// Removes a non-directory target before a link, fifo or device is made in its place.
static int cp_clear_target(const char *target, uint32_t flags)
{
    if (!(flags & (FILEUTL_CP_UPDATE | FILEUTL_CP_REPLACE)))
        return 0;
    struct stat t;
    if (lstat(target, &t) != 0 || S_ISDIR(t.st_mode))
        return 0;
    return unlink(target) == 0 || errno == ENOENT ? 0 : -1;
}

// Sets owner, times and mode of a copied object (not for symbolic links).
static int cp_attributes(const char *target, const struct stat *status, uint32_t flags)
{
    int result = 0;
    if (flags & FILEUTL_CP_OWNER) {
        if (fchownat(AT_FDCWD, target, status->st_uid, status->st_gid, AT_SYMLINK_NOFOLLOW) !=
            0) {
            fileutl_report(flags, target, errno);
            result = FILEUTL_WALK_ATTR_ERROR;
        }
    }
    if ((flags & FILEUTL_CP_TIMES) && !S_ISDIR(status->st_mode)) {
        struct timespec times[2] = {{status->st_atime, 0}, {status->st_mtime, 0}};
        if (utimensat(AT_FDCWD, target, times, AT_SYMLINK_NOFOLLOW) != 0) {
            fileutl_report(flags, target, errno);
            result = FILEUTL_WALK_ATTR_ERROR;
        }
    }
    if (flags & FILEUTL_CP_MODES) {
        if (chmod(target, status->st_mode & 07777) != 0) {
            fileutl_report(flags, target, errno);
            return FILEUTL_WALK_ATTR_ERROR;
        }
    }
    return result;
}

int fileutl_cp_callback(void *user_data, const char *path, const char *top,
                        const char *relative, const char *leaf, const struct stat *status,
                        int visit, int depth)
{
    (void)top;
    (void)visit;
    const fileutl_cp_info_t *info = (const fileutl_cp_info_t *)user_data;
    uint32_t flags = info->flags;
    char target[FILEUTL_CP_PATH_BUF];
    if (cp_target_path(target, info->target, relative, leaf) != 0)
        return FILEUTL_WALK_ABORT;
    int is_dir = S_ISDIR(status->st_mode);

    // Targets that exist.
    struct stat t;
    int exists = lstat(target, &t) == 0;
    if (exists && fileutl_same_object(&t, status)) {
        errno = EEXIST;
        fileutl_report(flags, target, EEXIST);
        return is_dir ? FILEUTL_WALK_ERROR | FILEUTL_WALK_SKIP : FILEUTL_WALK_ERROR;
    }
    if (flags & FILEUTL_CP_UPDATE) {
        int follow = cp_follows(flags, depth);
        if (exists && follow && stat(target, &t) != 0)
            exists = 0;
        if (exists) {
            int target_dir = S_ISDIR(t.st_mode);
            if (target_dir && is_dir)
                return 0;  // reused as it is; the walk goes on into it
            if (target_dir != is_dir &&
                fileutl_rm(target, flags & ~(FILEUTL_WALK_FOLLOW_TOP | FILEUTL_WALK_FOLLOW_ALL)) !=
                    0)
                return FILEUTL_WALK_ABORT;
        }
    } else if (flags & FILEUTL_CP_REPLACE) {
        if (depth == 0 && exists &&
            fileutl_rm(target, flags & ~(FILEUTL_WALK_FOLLOW_TOP | FILEUTL_WALK_FOLLOW_ALL)) != 0)
            return FILEUTL_WALK_ABORT;
    } else if (depth == 0 && exists) {
        errno = EEXIST;
        fileutl_report(flags, target, EEXIST);
        return FILEUTL_WALK_ABORT;
    }

    // Create the target by the source's type.
    unsigned mode = (unsigned)(status->st_mode & 07777);
    int rc = 0;
    if (is_dir) {
        cp_verbose(flags, "mkdir( %s, %o ) from %s\n", target, mode, path);
        rc = mkdir(target, (mode_t)mode);
    } else if (S_ISREG(status->st_mode)) {
        int r = cp_file(path, leaf, status, target, flags, depth);
        if (r != 0)
            return r;
    } else if (S_ISLNK(status->st_mode)) {
        char text[FILEUTL_CP_PATH_BUF + 1];
        int pfd = fileutl_walk_parent_fd();
        ssize_t n = pfd != -1 && leaf != NULL ? readlinkat(pfd, leaf, text, sizeof text - 1)
                                              : readlink(path, text, sizeof text - 1);
        if (n < 0) {
            fileutl_report(flags, path, errno);
            return FILEUTL_WALK_ERROR;
        }
        text[n] = '\0';
        cp_verbose(flags, "symlink( %s, %s ) from %s\n", text, target, path);
        rc = cp_clear_target(target, flags);
        if (rc == 0)
            rc = symlink(text, target);
        if (rc != 0) {
            fileutl_report(flags, target, errno);
            return FILEUTL_WALK_ERROR;
        }
        return 0;  // links keep their own attributes
    } else if (S_ISFIFO(status->st_mode)) {
        if (!(flags & FILEUTL_CP_SPECIAL)) {
            errno = EINVAL;
            rc = -1;
        } else {
            cp_verbose(flags, "mkfifo( %s, %o ) from %s\n", target, mode, path);
            rc = cp_clear_target(target, flags);
            if (rc == 0)
                rc = mkfifo(target, (mode_t)mode);
        }
    } else if (S_ISCHR(status->st_mode) || S_ISBLK(status->st_mode)) {
        if (!(flags & FILEUTL_CP_SPECIAL)) {
            errno = EINVAL;
            rc = -1;
        } else {
            cp_verbose(flags, "mknod( %s, %o, 0x%lx ) from %s\n", target,
                       (unsigned)status->st_mode, (unsigned long)status->st_rdev, path);
            rc = cp_clear_target(target, flags);
            if (rc == 0)
                rc = mknod(target, status->st_mode, status->st_rdev);
        }
    } else {
        return 0;  // a socket: nothing is made
    }
    if (rc != 0) {
        fileutl_report(flags, target, errno);
        return FILEUTL_WALK_ERROR;
    }
    return cp_attributes(target, status, flags);
}

int fileutl_cp_post_callback(void *user_data, const char *path, const char *top,
                             const char *relative, const char *leaf,
                             const struct stat *status, int visit, int depth)
{
    (void)path;
    (void)top;
    (void)depth;
    // Called for every non-directory too (before): only directories after their contents.
    if (visit != FILEUTL_VISIT_POST || !S_ISDIR(status->st_mode))
        return 0;
    const fileutl_cp_info_t *info = (const fileutl_cp_info_t *)user_data;
    char target[FILEUTL_CP_PATH_BUF];
    if (cp_target_path(target, info->target, relative, leaf) != 0)
        return FILEUTL_WALK_ABORT;
    if (info->flags & FILEUTL_CP_TIMES) {
        struct timespec times[2] = {{status->st_atime, 0}, {status->st_mtime, 0}};
        if (utimensat(AT_FDCWD, target, times, AT_SYMLINK_NOFOLLOW) != 0) {
            fileutl_report(info->flags, target, errno);
            return FILEUTL_WALK_ATTR_ERROR;
        }
    }
    return 0;
}

int fileutl_cp(const char *source, const char *target, uint32_t flags)
{
    struct stat s, t;
    int follow = (flags & (FILEUTL_WALK_FOLLOW_TOP | FILEUTL_WALK_FOLLOW_ALL)) != 0;
    if (strcmp(source, target) == 0 ||
        (fileutl_stat(source, follow, &s) == 0 && lstat(target, &t) == 0 &&
         fileutl_same_object(&s, &t))) {
        errno = EEXIST;
        fileutl_report(flags, target, EEXIST);
        return FILEUTL_WALK_ERROR;
    }
    fileutl_cp_info_t info;
    info.target = target;
    info.flags = flags;
    fileutl_walk_cb_t post;
    post.next = NULL;
    post.flags = FILEUTL_WALK_CB_POST;
    post.callback = fileutl_cp_post_callback;
    post.user_data = &info;
    fileutl_walk_cb_t copy;
    copy.next = &post;
    copy.flags = FILEUTL_WALK_CB_PRE;
    copy.callback = fileutl_cp_callback;
    copy.user_data = &info;
    return fileutl_walk_tree(source, &copy, flags);
}
