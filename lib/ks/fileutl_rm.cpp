// Recursive removal of a file or a tree through the tree walk: directories after their
// contents, everything else once. Entries are removed relative to the descriptor of the
// directory the walk opened, so a directory swapped for a link meanwhile is never entered.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "fileutl_int.h"

int fileutl_rm_callback(void *user_data, const char *path, const char *top,
                        const char *relative, const char *leaf, const struct stat *status,
                        int visit, int depth)
{
    (void)top;
    (void)relative;
    (void)visit;
    (void)depth;
    uint32_t flags = (uint32_t)(uintptr_t)user_data;
    if (flags & FILEUTL_VERBOSE) {
        fprintf(stdout, "unlink( %s )\n", path);
        fflush(stdout);
    }
    int is_dir = status->st_nlink != 0 && S_ISDIR(status->st_mode);
    int pfd = fileutl_walk_parent_fd();
    int rc;
    if (pfd != -1 && leaf != NULL)
        rc = unlinkat(pfd, leaf, is_dir ? AT_REMOVEDIR : 0);
    else
        rc = is_dir ? rmdir(path) : unlink(path);
    if (rc != 0) {
        fileutl_report(flags, path, errno);
        return FILEUTL_WALK_ERROR;
    }
    return 0;
}

int fileutl_rm(const char *path, uint32_t flags)
{
    fileutl_walk_cb_t node;
    node.next = NULL;
    node.flags = FILEUTL_WALK_CB_POST;
    node.callback = fileutl_rm_callback;
    node.user_data = (void *)(uintptr_t)flags;
    return fileutl_walk_tree(path, &node, flags);
}
