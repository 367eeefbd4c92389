// Absolute path names: the resolved name of an existing file, or the name made absolute by
// the current directory when it cannot be resolved.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ks/fileutl_name.h"
#include "ks/strutl.h"

int fileutl_abspn(const char *path, char *buffer, size_t size)
{
    char resolved[PATH_MAX + 1];
    char joined[1024];
    const char *result = resolved;
    if (realpath(path, resolved) == NULL) {
        if (errno == EINVAL || errno == ENAMETOOLONG)
            return -1;
        if (path[0] == '/') {
            result = path;
        } else {
            char cwd[1024];
            if (getcwd(cwd, sizeof cwd) == NULL)
                return -1;
            size_t cl = strlen(cwd);
            const char *sep = cl > 0 && cwd[cl - 1] == '/' ? "" : "/";
            int n = snprintf(joined, sizeof joined, "%s%s%s", cwd, sep, path);
            if (n < 0 || (size_t)n >= sizeof joined) {
                errno = ENAMETOOLONG;
                return -1;
            }
            result = joined;
        }
    }
    if (size == 0 || strutl_cpy_buf(buffer, result, size)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}
