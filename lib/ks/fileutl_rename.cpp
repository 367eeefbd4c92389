// Renames: the plain one, and the rename to the first name not yet taken of a series (name +
// suffix, then + separator + 1, 2, ...). The rename to a new name never replaces an entry
// that exists: a name taken between the look and the rename moves on to the next number.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "ks/fileutl.h"

#define FILEUTL_RENAME_MAX 1023  // longest candidate name

int fileutl_rename(const char *from, const char *to)
{
    return rename(from, to) == 0 ? 0 : 1;
}

// Renames without replacing: 0, or -1 with errno (EEXIST when to exists).
static int fileutl_rename_noreplace(const char *from, const char *to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // The file system cannot refuse a replacement by itself. A file is linked under the new
    // name (which fails on an existing one) and then unlinked under the old; a directory
    // cannot be linked and is renamed after a last look.
    struct stat st;
    if (lstat(from, &st) != 0)
        return -1;
    if (!S_ISDIR(st.st_mode)) {
        if (link(from, to) != 0)
            return -1;
        if (unlink(from) != 0) {
            int saved = errno;
            unlink(to);
            errno = saved;
            return -1;
        }
        return 0;
    }
    if (access(to, F_OK) == 0) {
        errno = EEXIST;
        return -1;
    }
    return rename(from, to) == 0 ? 0 : -1;
}

static int rename_unique(const char *from, const char *suffix, int separator, size_t size,
                         char *result)
{
    if (suffix == NULL)
        suffix = "";
    if (separator == 0)
        separator = '.';
    char candidate[FILEUTL_RENAME_MAX + 1];
    for (long n = 0;; n++) {
        int full;
        if (n == 0)
            full = snprintf(candidate, sizeof candidate, "%s%s", from, suffix);
        else
            full = snprintf(candidate, sizeof candidate, "%s%s%c%ld", from, suffix, separator,
                            n);
        if (full < 0 || (size_t)full >= sizeof candidate) {
            errno = ENAMETOOLONG;
            return 1;
        }
        if (access(candidate, F_OK) == 0)
            continue;
        if (strlen(candidate) >= size) {
            errno = ENAMETOOLONG;
            return 1;
        }
        if (fileutl_rename_noreplace(from, candidate) == 0)
            break;
        if (errno == EEXIST || errno == ENOTEMPTY)
            continue;  // taken meanwhile: try the next name
        return 1;
    }
    strcpy(result, candidate);
    errno = 0;
    return 0;
}

int fileutl_rename_unique(const char *from, const char *suffix, size_t size, char *result)
{
    return rename_unique(from, suffix, 0, size, result);
}

int fileutl_rename_unique_ext(const char *from, const char *suffix, int separator, size_t size,
                              char *result)
{
    return rename_unique(from, suffix, separator, size, result);
}
