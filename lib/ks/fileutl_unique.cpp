// New names in the file system from old ones: one level of symbolic link resolved, and unique
// path names made by number or by date.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "ks/date.h"
#include "ks/fileutl.h"
#include "ks/imsg.h"
#include "ks/strutl.h"

// Builds names in local buffers of fixed size and copies them to the caller's result only once
// complete, so a name that is too long fails with ENAMETOOLONG instead of being cut. Links are
// read one level deep, and no file is created or changed. Functions return 0 on success and 1 on
// failure.
#define UNIQUE_BUF 1024
#define UNIQUE_LAST_SUFFIX 998  // the last numbered name tried

int fileutl_resolve_symlink(const char *path, size_t size, char *result)
{
    struct stat st;
    if (lstat(path, &st) != 0)
        return 1;
    // Not a link is no failure: the result is 0 with an empty string, which tells the caller to
    // keep using path.
    if (!S_ISLNK(st.st_mode) || st.st_nlink == 0) {
        if (size > 0)
            result[0] = '\0';
        return 0;
    }
    char target[UNIQUE_BUF];
    if (fileutl_readlink(path, target, sizeof target) < 0)
        return 1;
    char joined[2 * UNIQUE_BUF + 1];
    const char *answer = target;
    // A relative target counts from the link's own directory: "/a/b/link" to "../c" gives
    // "/a/b/../c", with the ".." left in. A path without a directory part gives the target alone.
    if (target[0] != '/') {
        char dir[UNIQUE_BUF], leaf[UNIQUE_BUF];
        if (fileutl_strip_leaf(path, sizeof dir, dir, sizeof leaf, leaf) != 0)
            return 1;
        if (dir[0] != '\0') {
            size_t dl = strlen(dir);
            snprintf(joined, sizeof joined, "%s%s%s", dir, dir[dl - 1] == '/' ? "" : "/",
                     target);
            answer = joined;
        }
    }
    if (size == 0 || strutl_cpy_buf(result, answer, size)) {
        errno = ENAMETOOLONG;
        return 1;
    }
    return 0;
}

// prefix, name and the numbered suffix (0: none) into out; 0, or 1 with ENAMETOOLONG.
static int unique_candidate(char *out, const char *prefix, const char *name, int number)
{
    int n = number > 0 ? snprintf(out, UNIQUE_BUF, "%s%s.%d", prefix, name, number)
                       : snprintf(out, UNIQUE_BUF, "%s%s", prefix, name);
    // snprintf returns the length it needed, so 1023 still fits with its null and 1024 means the
    // name was cut.
    if (n < 0 || n >= UNIQUE_BUF) {
        errno = ENAMETOOLONG;
        return 1;
    }
    return 0;
}

int fileutl_make_unique_pn(const char *prefix, const char *name, int control, size_t size,
                           char *result)
{
    if (prefix == NULL)
        prefix = "";
    if (name == NULL)
        name = "";
    char candidate[UNIQUE_BUF];
    if (unique_candidate(candidate, prefix, name, 0) != 0)
        return 1;
    if (control == FILEUTL_UNIQUE_DATE) {
        const char *token = date_fmt_token_date_time_pname(time(NULL));
        size_t cl = strlen(candidate);
        if (token == NULL ||
            (size_t)snprintf(candidate + cl, UNIQUE_BUF - cl, ".%s", token) >= UNIQUE_BUF - cl) {
            errno = ENAMETOOLONG;
            return 1;
        }
    } else if (control == FILEUTL_UNIQUE_NUMBER) {
        // The plain name is looked at first, then ".1", ".2" and so on. When ".998" exists too,
        // number has reached 999 and the search ends with EEXIST.
        for (int number = 1; access(candidate, F_OK) == 0; number++) {
            if (number > UNIQUE_LAST_SUFFIX) {
                errno = EEXIST;
                return 1;
            }
            if (unique_candidate(candidate, prefix, name, number) != 0)
                return 1;
        }
    } else {
        imsg_print(IMSG_ERROR, &_ks_ks_msg_table, 26, control);
        return 1;
    }
    if (size == 0 || strutl_cpy_buf(result, candidate, size)) {
        errno = ENAMETOOLONG;
        return 1;
    }
    return 0;
}
