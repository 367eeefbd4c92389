// Creation of a chain of directories, from the top down.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "ks/fileutl.h"

int fileutl_mkpath(const char *path, int mode, int make_leaf)
{
    char dir[1024];
    char leaf[256];
    if (fileutl_strip_leaf(path, sizeof dir, dir, sizeof leaf, leaf) != 0)
        return 1;
    if (dir[0] == '\0')
        strcpy(dir, ".");
    struct stat st;
    if (stat(dir, &st) != 0) {
        if (errno != ENOENT)
            return 1;
        if (strcmp(dir, "/") == 0) {
            errno = ENOENT;
            return 1;
        }
        if (fileutl_mkpath(dir, mode, 1) != 0) {
            // Made meanwhile by someone else: good as long as it is a directory now.
            if (errno != EEXIST || stat(dir, &st) != 0 || !S_ISDIR(st.st_mode))
                return 1;
        }
    }
    if (make_leaf && mkdir(path, (mode_t)mode) != 0)
        return 1;
    return 0;
}
