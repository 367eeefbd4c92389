// Resolution of a wildcard pattern along a search path: the first element that gives names
// (a regular file whose leaf matches, or a directory with matching entries) gives them all.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "fileutl_int.h"
#include "ks/wild.h"

// Cuts the search path at each ":" and tries the elements in order until one yields a name. An
// element that is a regular file is tested by its leaf; anything else is opened as a directory and
// its entries are tested. Paths found gather in a growing pointer array and then move to a
// null-terminated vector of exact size, which fileutl_resolve_pattern_free releases when it came
// from the heap. The result is 0 with a vector, 2 when nothing matched, or 1 with errno set for a
// bad pattern or lack of memory.
#define PATTERN_COMPILED_SIZE 512
#define PATTERN_ELEMENT_MAX 4095  // an element, and an element with an entry name

static size_t element_end(const char *s)
{
    size_t i = 0;
    while (s[i] != '\0' && s[i] != ':')
        i += fileutl_char_len(s + i);
    return i;
}

// qsort passes pointers to the array's elements, which are themselves char pointers, hence the
// extra level; the order follows the locale's LC_COLLATE.
static int collate(const void *a, const void *b)
{
    return strcoll(*(char *const *)a, *(char *const *)b);
}

typedef struct pattern_test {
    char compiled[PATTERN_COMPILED_SIZE];
    const char *plain;  // the pattern itself when it has no wildcard
} pattern_test_t;

static int name_matches(const pattern_test_t *t, const char *name)
{
    return t->plain != NULL ? strcmp(t->plain, name) == 0 : wild_match(t->compiled, name, 1);
}

static int access_ok(const char *path, int mode)
{
    return mode == FILEUTL_ACCESS_NONE || access(path, mode) == 0;
}

// Releases what a failed search made (only heap memory; an area goes with its area).
static void drop_names(stg_area_t *area, char **array, size_t count)
{
    if (array == NULL || area != STG_AREA_HEAP)
        return;
    for (size_t i = 0; i < count; i++)
        stg_free(array[i]);
    fileutl_ptr_array_free(array);
}

// *vector is null on every return but 0, and *index is written only on 0. The pattern is checked
// before search, so a bad one gives 1 even when search is null.
int fileutl_resolve_pattern_index(const char *search, const char *pattern, int start,
                                  int mode, stg_area_t *area, int sort, char ***vector,
                                  int *index)
{
    *vector = NULL;
    pattern_test_t test;
    int has_wild = 0;
    if (pattern == NULL ||
        wild_compile_pattern(pattern, sizeof test.compiled, test.compiled, &has_wild) < 0) {
        errno = EINVAL;
        return 1;
    }
    test.plain = has_wild ? NULL : pattern;
    if (search == NULL)
        return 2;

    char element[PATTERN_ELEMENT_MAX + 1];
    char entry_path[PATTERN_ELEMENT_MAX + 1];
    const char *s = search;
    int position = 0;
    while (*s != '\0') {
        size_t e = element_end(s);
        const char *from = s;
        s += e;
        if (*s == ':')
            s++;
        // Each element uses up a number, even one passed over, so *index counts from the front of
        // search whatever start is. With "/a:/b:/c" and start 1, "/a" is 0 and skipped, and a
        // match in "/b" gives 1; a start of 2 then goes on from "/c".
        int here = position++;
        if (here < start || e > PATTERN_ELEMENT_MAX)
            continue;
        memcpy(element, from, e);
        element[e] = '\0';

        struct stat st;
        // Links are followed here, so a link to a regular file counts as that file, while the path
        // returned stays the element as written.
        if (fileutl_stat(element, 1, &st) == 0 && st.st_nlink != 0 && S_ISREG(st.st_mode)) {
            char dir[PATTERN_ELEMENT_MAX + 1], leaf[256];
            if (fileutl_strip_leaf(element, sizeof dir, dir, sizeof leaf, leaf) != 0 ||
                !name_matches(&test, leaf) || !access_ok(element, mode))
                continue;
            char **one = (char **)stg_alloc(area, 2 * sizeof(char *));
            char *copy = one != NULL ? stg_area_strdup(area, element) : NULL;
            if (copy == NULL) {
                if (area == STG_AREA_HEAP)
                    stg_free(one);
                errno = ENOMEM;
                return 1;
            }
            one[0] = copy;
            one[1] = NULL;
            *vector = one;
            if (index != NULL)
                *index = here;
            return 0;
        }

        fileutl_dir_t *h = fileutl_opendir(element);
        if (h == NULL)
            continue;  // passed over
        char **array = NULL;
        size_t count = 0;
        int failed = 0;
        int sep = e == 0 || element[e - 1] != '/';
        fileutl_dirent_t entry, *got;
        while (fileutl_readdir_r(h, 0, &entry, &got) == 0 && got != NULL) {
            if (strcmp(got->name, ".") == 0 || strcmp(got->name, "..") == 0)
                continue;
            if (!name_matches(&test, got->name))
                continue;
            // The sum may reach 4095, which leaves the last byte of entry_path for the null copied
            // along with the name.
            if (e + (size_t)sep + got->namlen > PATTERN_ELEMENT_MAX)
                continue;
            memcpy(entry_path, element, e);
            if (sep)
                entry_path[e] = '/';
            memcpy(entry_path + e + sep, got->name, (size_t)got->namlen + 1);
            if (!access_ok(entry_path, mode))
                continue;
            if (array == NULL && (array = fileutl_ptr_array_new(area, 8)) == NULL) {
                failed = 1;
                break;
            }
            char **room = fileutl_ptr_array_room(array, count + 1);  // and the closing null
            char *copy = room != NULL ? stg_area_strdup(area, entry_path) : NULL;
            // array changes only when room was given, so after a failure drop_names still gets the
            // array that holds the count strings stored so far.
            if (room != NULL)
                array = room;
            if (copy == NULL) {
                failed = 1;
                break;
            }
            array[count++] = copy;
        }
        fileutl_closedir(h);
        if (failed) {
            drop_names(area, array, count);
            // Set after the close and the release, so that neither can leave another errno for the
            // caller.
            errno = ENOMEM;
            return 1;
        }
        if (count == 0) {
            drop_names(area, array, count);
            continue;
        }
        // The closing null lies outside the count elements sorted, so it stays last.
        array[count] = NULL;
        if (sort)
            qsort(array, count, sizeof array[0], collate);
        char **exact = (char **)stg_alloc(area, (count + 1) * sizeof(char *));
        if (exact == NULL) {
            drop_names(area, array, count);
            errno = ENOMEM;
            return 1;
        }
        // Only the pointers are copied: the strings now belong to exact, and the working array
        // alone is released.
        memcpy(exact, array, (count + 1) * sizeof(char *));
        fileutl_ptr_array_free(array);
        *vector = exact;
        if (index != NULL)
            *index = here;
        return 0;
    }
    return 2;
}

void fileutl_resolve_pattern_free(char **vector)
{
    if (vector == NULL)
        return;
    for (char **p = vector; *p != NULL; p++)
        stg_free(*p);
    stg_free(vector);
}
