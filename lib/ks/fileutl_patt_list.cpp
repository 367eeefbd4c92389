// Which directory of a list holds a path, and which pattern of a list matches a path's
// trailing components (exactly, or around one "%" wildcard).
#include <string.h>

#define PFM_SOURCE_FILE "lib/ks/fileutl"
#include "fileutl_int.h"
#include "ks/fileutl_pn.h"
#include "ks/pfm.h"
#include "ks/strutl.h"
#include "ks/strutl_mb.h"

namespace {

int count_seps(const char *s)
{
    int n = 0;
    // A separator is one byte, so p + 1 starts the next character. Runs count singly: "a//b" has
    // 2.
    for (const char *p = fileutl_find_pname_sep_left(s); p != NULL;
         p = fileutl_find_pname_sep_left(p + 1))
        n++;
    return n;
}

// The part of name after its skip-th separator (the whole name for 0).
const char *after_seps(const char *name, int skip)
{
    // The name must hold at least skip separators, or the search returns null. Skipping 2 in
    // "/a/b/c" leaves "b/c".
    const char *p = name;
    for (int i = 0; i < skip; i++)
        p = fileutl_find_pname_sep_left(p) + 1;
    return p;
}

// Whether pattern matches candidate; *exact tells how.
bool pattern_matches(const char *pattern, const char *candidate, int *exact)
{
    size_t percent = 0;
    if (!strutl_find_char(pattern, 0, '%', &percent)) {
        *exact = 1;
        return fileutl_pname_equal(pattern, candidate);
    }
    const char *suffix = pattern + percent + 1;
    // The wildcard must stand in the last component, so "a/%/b" matches nothing. A second '%' is
    // compared literally as part of the suffix.
    if (fileutl_find_pname_sep_left(suffix) != NULL)
        return false;
    size_t prefix_len = percent, suffix_len = strlen(suffix), len = strlen(candidate);
    // Keeps prefix and suffix from sharing bytes: "ab%bc" needs 4, so "abc" fails. The wildcard
    // may stand for no text at all.
    if (len < prefix_len + suffix_len)
        return false;
    if (strncmp(candidate, pattern, prefix_len) != 0 ||
        memcmp(candidate + len - suffix_len, suffix, suffix_len) != 0)
        return false;
    *exact = 0;
    return true;
}

}  // namespace

int fileutl_pname_scoped_by_list(const char *const *array, int count, const char *path)
{
    // The first directory in list order wins, not the longest: "/a" before "/a/b" gives 0 for
    // "/a/b/c".
    for (int i = 0; i < count; i++)
        if (fileutl_pname_equal_or_parent(array[i], path))
            return i;
    return -1;
}

// Tries the patterns in list order and stops at the first match, even if a later one would match
// exactly. Without a match the cursor is null and *exact is left untouched.
int fileutl_patt_list_matched_cell(ks_list_t *list, const char *name,
                                   ks_list_node_t **match_cursor_p, int *exact)
{
    PFM_ASSERT(name != NULL);
    PFM_ASSERT(match_cursor_p != NULL);
    PFM_ASSERT(exact != NULL);
    *match_cursor_p = NULL;
    if (list == NULL)
        return FALSE;
    int name_seps = count_seps(name);
    void *data = NULL;
    for (ks_list_node_t *node = list_next(list, NULL, &data); node != NULL;
         node = list_next(list, node, &data)) {
        const char *pattern = (const char *)data;
        if (pattern == NULL)
            continue;
        int pattern_seps = count_seps(pattern);
        // A pattern with more separators than the name cannot match, and skipping it keeps the
        // count passed to after_seps from going negative.
        if (pattern_seps > name_seps)
            continue;
        int how = 0;
        // The name is cut to as many separators as the pattern has, so '%' never spans one. With
        // "/usr/lib/libx.so" (3) and "lib/lib%.so" (1), 2 are skipped, "lib/libx.so" is compared
        // and '%' takes "x".
        if (pattern_matches(pattern, after_seps(name, name_seps - pattern_seps), &how)) {
            *match_cursor_p = node;
            *exact = how;
            return TRUE;
        }
    }
    return FALSE;
}

int fileutl_patt_list_match(ks_list_t *list, const char *name, int *exact)
{
    ks_list_node_t *cursor = NULL;
    return fileutl_patt_list_matched_cell(list, name, &cursor, exact);
}
