// Path names as text: equality and the parent test, the root split, trailing separators, the
// first separator, and the splits into directory part and leaf, base and suffix, host and
// path. Every scan steps over whole characters (fileutl_char_len), so a separator byte inside
// a multibyte character is never a separator.
#include <errno.h>
#include <string.h>

#define PFM_SOURCE_FILE "lib/ks/fileutl_name"
#include "fileutl_int.h"
#include "ks/pfm.h"
#include "ks/strutl.h"

int fileutl_pname_equal(const char *a, const char *b)
{
    return strcmp(a, b) == 0;
}

int fileutl_pname_equal_or_parent(const char *parent, const char *path)
{
    size_t n = strlen(parent);
    if (strncmp(parent, path, n) != 0)
        return FALSE;
    return path[n] == '/' || path[n] == '\0';
}

void fileutl_root_split(const char *path, char *root, size_t root_size, char *rest,
                        size_t rest_size)
{
    size_t root_path_size = root_size;
    size_t rel_path_size = rest_size;
    size_t path_len = strlen(path);
    PFM_ASSERT(root_path_size >= 1 + 1);
    PFM_ASSERT(rel_path_size >= (path_len - 1) + 1);
    strcpy(root, "/");
    if (path_len == 0)
        rest[0] = '\0';
    else
        memcpy(rest, path + 1, path_len);  // the rest and its NUL
}

// Offsets of the last character of the first n bytes of path (*last) and of the one before it
// (*before); -1 where there is none.
static void last_two_chars(const char *path, size_t n, long *last, long *before)
{
    *last = -1;
    *before = -1;
    size_t i = 0;
    while (i < n && path[i] != '\0') {
        *before = *last;
        *last = (long)i;
        i += fileutl_char_len(path + i);
    }
}

int fileutl_ends_with_slash_dot(const char *path, long length)
{
    size_t n = length < 0 ? strlen(path) : (size_t)length;
    if (n <= 2)
        return FALSE;
    long last, before;
    last_two_chars(path, n, &last, &before);
    return last == (long)n - 1 && path[last] == '.' && before >= 0 && path[before] == '/';
}

char *fileutl_match_trailing_sep(const char *path)
{
    long last, before;
    last_two_chars(path, strlen(path), &last, &before);
    return last >= 0 && path[last] == '/' ? (char *)path + last : NULL;
}

char *fileutl_find_pname_sep_left(const char *path)
{
    for (size_t i = 0; path[i] != '\0'; i += fileutl_char_len(path + i))
        if (path[i] == '/')
            return (char *)path + i;
    return NULL;
}

// The shape of a path: end of the name without its trailing separator run (0 when the path
// is empty or only separators), and the separator run before the last component (run_start
// -1 when there is none).
typedef struct name_shape {
    size_t end;
    long run_start;
    size_t run_end;
} name_shape_t;

static void name_shape(const char *path, name_shape_t *shape)
{
    shape->end = 0;
    shape->run_start = -1;
    shape->run_end = 0;
    long run = -1;  // start of the separator run being read
    for (size_t i = 0; path[i] != '\0';) {
        size_t len = fileutl_char_len(path + i);
        if (path[i] == '/') {
            if (run < 0)
                run = (long)i;
        } else {
            if (run >= 0) {
                shape->run_start = run;
                shape->run_end = i;
                run = -1;
            }
            shape->end = i + len;
        }
        i += len;
    }
}

void fileutl_strip_pname_sep(char *path)
{
    name_shape_t shape;
    name_shape(path, &shape);
    if (shape.end > 0)
        path[shape.end] = '\0';
}

int fileutl_strip_leaf(const char *path, size_t dir_size, char *dir, size_t leaf_size,
                       char *leaf)
{
    name_shape_t shape;
    name_shape(path, &shape);
    const char *d;
    size_t dn;
    size_t leaf_start;
    if (shape.end == 0) {
        // Empty, or only separators.
        d = path[0] != '\0' ? "/" : "";
        dn = strlen(d);
        leaf_start = 0;
    } else if (shape.run_start < 0) {
        d = "";
        dn = 0;
        leaf_start = 0;
    } else {
        leaf_start = shape.run_end;
        if (shape.run_start == 0) {
            d = "/";
            dn = 1;
        } else {
            d = path;
            dn = (size_t)shape.run_start;
        }
    }
    if (strutl_ncpy_buf(dir, d, dn, dir_size)) {
        errno = ENAMETOOLONG;
        return 1;
    }
    if (strutl_ncpy_buf(leaf, path + leaf_start, shape.end - leaf_start, leaf_size)) {
        errno = ENAMETOOLONG;
        return 1;
    }
    return 0;
}

int fileutl_strip_suffix(const char *path, size_t base_size, char *base, size_t suffix_size,
                         char *suffix)
{
    name_shape_t shape;
    name_shape(path, &shape);
    size_t end = shape.end;
    if (end == 0 && path[0] != '\0')
        end = 1;  // only separators: the base keeps one "/"
    long dot = -1;
    for (size_t i = 0; i < end;) {
        if (path[i] == '.')
            dot = (long)i;
        else if (path[i] == '/')
            dot = -1;
        i += fileutl_char_len(path + i);
    }
    size_t base_len = dot >= 0 ? (size_t)dot : end;
    int cut = strutl_ncpy_buf(base, path, base_len, base_size);
    cut |= strutl_ncpy_buf(suffix, path + base_len, end - base_len, suffix_size);
    if (cut) {
        errno = ENAMETOOLONG;
        return 1;
    }
    return 0;
}

int fileutl_strip_hostname(const char *name, size_t host_size, char *host, size_t path_size,
                           char *path)
{
    long colon = -1;
    for (size_t i = 0; name[i] != '\0' && name[i] != '/'; i += fileutl_char_len(name + i)) {
        if (name[i] == ':') {
            colon = (long)i;
            break;
        }
    }
    int cut;
    if (colon > 0) {
        cut = strutl_ncpy_buf(host, name, (size_t)colon, host_size);
        cut |= strutl_cpy_buf(path, name + colon + 1, path_size);
    } else {
        cut = strutl_cpy_buf(host, "", host_size);
        cut |= strutl_cpy_buf(path, name, path_size);
    }
    if (cut) {
        errno = ENAMETOOLONG;
        return 1;
    }
    return 0;
}
