// Resolution of a name: the name itself or with one of a list of extensions, and the name
// looked for in the directories of a ":"-separated search path.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "fileutl_int.h"
#include "ks/strutl.h"

#define RESOLVE_NAME_MAX 4095       // longest name tried
#define RESOLVE_EXT_BUF 4104        // a name with an extension
#define RESOLVE_CANDIDATE_MAX 4095  // element, separator and name

// Offset of the end of the ":"-separated element that starts at s (whole characters).
static size_t element_end(const char *s)
{
    size_t i = 0;
    while (s[i] != '\0' && s[i] != ':')
        i += fileutl_char_len(s + i);
    return i;
}

int fileutl_resolve_pathname_by_ext(const char *name, int mode, const char *extensions,
                                    size_t size, char *result)
{
    size_t n = strlen(name);
    if (n > RESOLVE_NAME_MAX) {
        errno = ENAMETOOLONG;
        return 1;
    }
    char candidate[RESOLVE_EXT_BUF];
    memcpy(candidate, name, n + 1);
    const char *ext = extensions;
    for (;;) {
        if (access(candidate, mode) == 0) {
            if (strutl_cpy_buf(result, candidate, size)) {
                errno = ENAMETOOLONG;
                return 1;
            }
            return 0;
        }
        // The next extension replaces the previous one.
        for (;;) {
            if (ext == NULL || *ext == '\0')
                return 2;
            size_t e = element_end(ext);
            const char *this_ext = ext;
            ext += e;
            if (*ext == ':')
                ext++;
            if (n + e < sizeof candidate) {
                memcpy(candidate + n, this_ext, e);
                candidate[n + e] = '\0';
                break;
            }
        }
    }
}

int fileutl_resolve_pathname_index_with_ext(const char *search, const char *name, int start,
                                            int mode, const char *extensions, size_t size,
                                            char *result, int *index)
{
    if (search == NULL || name == NULL)
        return 2;
    size_t nl = strlen(name);
    const char *s = search;
    int position = 0;
    int too_long = 0;
    char candidate[RESOLVE_EXT_BUF];
    while (*s != '\0') {
        size_t e = element_end(s);
        const char *element = s;
        s += e;
        if (*s == ':')
            s++;  // a trailing ":" adds no element
        int here = position++;
        if (here < start)
            continue;
        int sep = e == 0 || element[e - 1] != '/';
        if (e + (size_t)sep + nl > RESOLVE_CANDIDATE_MAX)
            continue;
        memcpy(candidate, element, e);
        if (sep)
            candidate[e] = '/';
        memcpy(candidate + e + sep, name, nl + 1);
        int r = fileutl_resolve_pathname_by_ext(candidate, mode, extensions, size, result);
        if (r == 0) {
            if (index != NULL)
                *index = here;
            return 0;
        }
        if (r == 1)
            too_long = 1;
    }
    if (too_long) {
        errno = ENAMETOOLONG;
        return 1;
    }
    return 2;
}

int fileutl_resolve_pathname_index(const char *search, const char *name, int start, int mode,
                                   size_t size, char *result, int *index)
{
    return fileutl_resolve_pathname_index_with_ext(search, name, start, mode, NULL, size,
                                                   result, index);
}

int fileutl_resolve_pathname(const char *search, const char *name, int mode, size_t size,
                             char *result)
{
    return fileutl_resolve_pathname_index_with_ext(search, name, 0, mode, NULL, size, result,
                                                   NULL);
}
