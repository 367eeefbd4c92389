// The tree walk: calls a chain of callback nodes for every object of a tree, for directories
// before and/or after their contents.
//
// Walks are serialised by fileutl_crit (a counted mutex, so raises of the walking thread wait
// until the walk ends). Each directory level takes three path buffers from Path_list, a free
// list kept between levels and emptied when a top walk has walked its contents.
//
// With the standard directory operations every directory below the top is opened relative to
// its parent's descriptor, without following a symbolic link (unless FILEUTL_WALK_FOLLOW_ALL),
// and must still be the object whose status was taken; entries are looked at relative to the
// descriptor too. So a directory swapped for a link while the walk runs is never followed.
// Callbacks learn that descriptor through fileutl_walk_parent_fd.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "fileutl_int.h"
#include "ks/sysutl.h"

#define FILEUTL_PATH_BUF (FILEUTL_WALK_PATH_MAX + 1)

kvthread_mutex_t fileutl_crit = KVTHREAD_MUTEX_STATIC_INITIALIZER(KVTHREAD_MUTEX_COUNTED);

const fileutl_dir_ops_t fileutl_std_dir_ops = {
    fileutl_stat,
    fileutl_opendir,
    fileutl_readdir_r,
    fileutl_closedir,
};

// ---- State, under fileutl_crit ----

// Free path buffers; each one's first word links to the next.
static void *Path_list;
// Descriptor of the directory holding the object being visited (see fileutl_walk_parent_fd).
static int walk_parent_fd = -1;

static char *path_buf_get(void)
{
    if (Path_list != NULL) {
        void *b = Path_list;
        Path_list = *(void **)b;
        return (char *)b;
    }
    return (char *)stg_malloc(FILEUTL_PATH_BUF);
}

static void path_buf_put(char *b)
{
    if (b == NULL)
        return;
    *(void **)(void *)b = Path_list;
    Path_list = b;
}

static void path_list_release(void)
{
    while (Path_list != NULL) {
        void *b = Path_list;
        Path_list = *(void **)b;
        stg_free(b);
    }
}

int fileutl_walk_parent_fd(void)
{
    return walk_parent_fd;
}

// ---- Helpers ----

// Joins a and b with one "/" (not doubled after an a that ends in "/") into out
// (FILEUTL_PATH_BUF bytes); a null or empty a gives b. 0, or 1 when it does not fit.
static int path_join(char *out, const char *a, const char *b)
{
    size_t la = a != NULL ? strlen(a) : 0;
    size_t lb = strlen(b);
    int sep = la > 0 && a[la - 1] != '/';
    if (la + (size_t)sep + lb > FILEUTL_WALK_PATH_MAX)
        return 1;
    if (la > 0)
        memcpy(out, a, la);
    if (sep)
        out[la] = '/';
    memcpy(out + la + sep, b, lb + 1);
    return 0;
}

// Whether a result ends what is being done: the stop bit, or an error when the walk stops on
// errors.
static int walk_ends(int r, uint32_t flags)
{
    return (r & FILEUTL_WALK_STOP) || ((flags & FILEUTL_WALK_STOP_ON_ERROR) && r >= -4 && r < 0);
}

// Calls the nodes for one object. For a directory only the nodes with want (PRE or POST) are
// called; for other objects every node. Results, low bits cleared, are OR-ed into *acc.
// Returns 0 to go on, FILEUTL_WALK_SKIP when a node asked to skip the object, or
// FILEUTL_WALK_STOP when the walk must end.
static int call_nodes(fileutl_walk_cb_t *nodes, int is_dir, int want, const char *path,
                      const char *top, const char *relative, const char *leaf,
                      const struct stat *status, int visit, int depth, uint32_t flags,
                      int parent_fd, int *acc)
{
    int saved_fd = walk_parent_fd;
    int control = 0;
    for (fileutl_walk_cb_t *n = nodes; n != NULL; n = n->next) {
        if (is_dir && !(n->flags & want))
            continue;
        walk_parent_fd = parent_fd;
        int r = n->callback(n->user_data, path, top, relative, leaf, status, visit, depth);
        *acc |= r & ~3;
        if (walk_ends(r, flags)) {
            control = FILEUTL_WALK_STOP;
            break;
        }
        if (r & FILEUTL_WALK_SKIP) {
            control = FILEUTL_WALK_SKIP;
            break;
        }
    }
    walk_parent_fd = saved_fd;
    return control;
}

// Status of an entry of the directory dfd (by name) or, without a descriptor, by full path.
static int entry_stat(const fileutl_dir_ops_t *ops, int dfd, const char *name,
                      const char *path, int follow, struct stat *st)
{
    if (dfd < 0)
        return ops->stat(path, follow, st);
    if (fstatat(dfd, name, st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        st->st_nlink = 0;
        return -1;
    }
    return 0;
}

// Opens the directory of a level. With the standard operations: name relative to parent_fd
// (or the path from the current directory), not following a link unless follow, and checked
// to be the object expect describes (when given). Otherwise through the open operation.
static fileutl_dir_t *level_open(const fileutl_dir_ops_t *ops, int parent_fd, const char *name,
                                 const char *path, int follow, const struct stat *expect)
{
    if (ops != &fileutl_std_dir_ops)
        return ops->open(path);
    fileutl_dir_t *h =
        parent_fd >= 0 ? fileutl_opendir_at(parent_fd, name, follow)
                       : fileutl_opendir_at(AT_FDCWD, path, follow);
    if (h == NULL)
        return NULL;
    if (expect != NULL) {
        struct stat now;
        if (fstat(dirfd(h->dir), &now) != 0 || now.st_dev != expect->st_dev ||
            now.st_ino != expect->st_ino) {
            // Replaced since its status was taken: not the directory the walk was shown.
            fileutl_closedir(h);
            errno = ENOENT;
            return NULL;
        }
    }
    return h;
}

// One level below a directory. parent_fd and name locate the directory for the standard
// operations (parent_fd -1: by path); expect is its status. Returns the OR of the results with
// their low bits cleared, with FILEUTL_WALK_STOP added when the walk must end.
static int walk_level(const char *top, const char *relative, fileutl_walk_cb_t *nodes,
                      const fileutl_dir_ops_t *ops, uint32_t flags, int depth, int parent_fd,
                      const char *name, const struct stat *expect)
{
    int follow = (flags & FILEUTL_WALK_FOLLOW_ALL) != 0;
    if (depth == 1)
        follow = (flags & (FILEUTL_WALK_FOLLOW_TOP | FILEUTL_WALK_FOLLOW_ALL)) != 0;
    char *dir = path_buf_get();
    char *rel = path_buf_get();
    char *full = path_buf_get();
    int acc = 0;
    int stopped = 0;
    fileutl_dir_t *h = NULL;
    if (dir == NULL || rel == NULL || full == NULL) {
        fileutl_report(flags, top, ENOMEM);
        acc = FILEUTL_WALK_ERROR;
        goto out;
    }
    if (relative == NULL ? strlen(top) > FILEUTL_WALK_PATH_MAX : path_join(dir, top, relative)) {
        errno = ENAMETOOLONG;
        fileutl_report(flags, top, ENAMETOOLONG);
        acc = FILEUTL_WALK_ERROR;
        goto out;
    }
    if (relative == NULL)
        strcpy(dir, top);
    h = level_open(ops, parent_fd, name, dir, follow, expect);
    if (h == NULL) {
        fileutl_report(flags, dir, errno);
        acc = FILEUTL_WALK_ERROR;
        goto out;
    }
    {
        int dfd = ops == &fileutl_std_dir_ops ? dirfd(h->dir) : -1;
        int follow_entries = (flags & FILEUTL_WALK_FOLLOW_ALL) != 0;
        fileutl_dirent_t entry, *got;
        while (ops->read(h, 1, &entry, &got) == 0 && got != NULL) {
            const char *e = got->name;
            if (strcmp(e, ".") == 0 || strcmp(e, "..") == 0)
                continue;
            if (path_join(full, dir, e) ||
                (relative != NULL ? path_join(rel, relative, e) : path_join(rel, NULL, e))) {
                errno = ENAMETOOLONG;
                fileutl_report(flags, dir, ENAMETOOLONG);
                acc |= FILEUTL_WALK_ERROR;
                if (walk_ends(FILEUTL_WALK_ERROR, flags)) {
                    stopped = 1;
                    break;
                }
                continue;
            }
            struct stat st;
            if (entry_stat(ops, dfd, e, full, follow_entries, &st) != 0) {
                fileutl_report(flags, full, errno);
                acc |= FILEUTL_WALK_ERROR;
                if (walk_ends(FILEUTL_WALK_ERROR, flags)) {
                    stopped = 1;
                    break;
                }
                continue;
            }
            int is_dir = S_ISDIR(st.st_mode);
            int pfd = dfd >= 0 ? dfd : -1;
            int c = call_nodes(nodes, is_dir, FILEUTL_WALK_CB_PRE, full, top, relative, e, &st,
                               FILEUTL_VISIT_PRE, depth, flags, pfd, &acc);
            if (c == FILEUTL_WALK_STOP) {
                stopped = 1;
                break;
            }
            if (c == FILEUTL_WALK_SKIP || !is_dir)
                continue;
            int r = walk_level(top, rel, nodes, ops, flags, depth + 1, pfd, e, &st);
            acc |= r & ~3;
            if (walk_ends(r, flags)) {
                stopped = 1;
                break;
            }
            // The level below used the buffers of its own; full still names this entry.
            c = call_nodes(nodes, 1, FILEUTL_WALK_CB_POST, full, top, relative, e, &st,
                           FILEUTL_VISIT_POST, depth, flags, pfd, &acc);
            if (c == FILEUTL_WALK_STOP) {
                stopped = 1;
                break;
            }
        }
    }
    fileutl_closedir(h);
out:
    path_buf_put(full);
    path_buf_put(rel);
    path_buf_put(dir);
    return acc | (stopped ? FILEUTL_WALK_STOP : 0);
}

int fileutl_walk_recurse(const char *top, const char *relative, fileutl_walk_cb_t *nodes,
                         const fileutl_dir_ops_t *ops, uint32_t flags, int depth)
{
    kvthread_mutex_lock(&fileutl_crit);
    int r = walk_level(top, relative, nodes, ops, flags, depth, -1, NULL, NULL);
    kvthread_mutex_unlock(&fileutl_crit);
    return r;
}

int fileutl_walk_tree_any(const char *path, fileutl_walk_cb_t *nodes,
                          const fileutl_dir_ops_t *ops, uint32_t flags)
{
    kvthread_mutex_lock(&fileutl_crit);
    int acc = 0;
    char *top = path_buf_get();
    int follow = (flags & (FILEUTL_WALK_FOLLOW_TOP | FILEUTL_WALK_FOLLOW_ALL)) != 0;
    int is_dir, c;
    struct stat st;
    if (top == NULL) {
        fileutl_report(flags, path, ENOMEM);
        acc = FILEUTL_WALK_ERROR;
        goto out;
    }
    if (strlen(path) > FILEUTL_WALK_PATH_MAX) {
        errno = ENAMETOOLONG;
        fileutl_report(flags, path, ENAMETOOLONG);
        acc = FILEUTL_WALK_ERROR;
        goto out;
    }
    strcpy(top, path);
    sysutl_nfs_flush(top);
    if (ops->stat(top, follow, &st) != 0) {
        fileutl_report(flags, top, errno);
        acc = FILEUTL_WALK_ERROR;
        goto out;
    }
    is_dir = S_ISDIR(st.st_mode);
    c = call_nodes(nodes, is_dir, FILEUTL_WALK_CB_PRE, top, top, NULL, NULL, &st,
                   FILEUTL_VISIT_PRE, 0, flags, ops == &fileutl_std_dir_ops ? AT_FDCWD : -1,
                   &acc);
    if (c != 0 || !is_dir)
        goto out;
    if (flags & FILEUTL_WALK_DESCEND) {
        int r = walk_level(top, NULL, nodes, ops, flags, 1, -1, NULL,
                           ops == &fileutl_std_dir_ops ? &st : NULL);
        acc |= r & ~3;
        path_list_release();
        if (walk_ends(r, flags))
            goto out;
    }
    call_nodes(nodes, 1, FILEUTL_WALK_CB_POST, top, top, NULL, NULL, &st, FILEUTL_VISIT_POST,
               0, flags, ops == &fileutl_std_dir_ops ? AT_FDCWD : -1, &acc);
out:
    path_buf_put(top);
    path_list_release();
    kvthread_mutex_unlock(&fileutl_crit);
    return acc;
}

int fileutl_walk_tree(const char *path, fileutl_walk_cb_t *nodes, uint32_t flags)
{
    return fileutl_walk_tree_any(path, nodes, &fileutl_std_dir_ops, flags);
}
