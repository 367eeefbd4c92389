// Path names made from two paths, or from a path and a list: an absolute name from a path and
// a directory, a path written relative to a base, the removal of "." and ".." components, the
// directory of a list that holds a path, and the matching of a path's trailing components
// against a list of patterns with a "%" wildcard.
//
// Contract of this layer:
// - The operations work on text only: they touch no file and keep no state, so any number of
//   threads may call them at once on different buffers. They print nothing.
// - Component scans step over whole characters (ks/fileutl_name.h), so a "/" byte inside a
//   multibyte character is never a separator.
// - Buffer sizes count the terminating NUL. A result that does not fit is never handed back
//   as if it were whole: the call returns null (errno ENAMETOOLONG).
#pragma once

#include <stddef.h>

#include "ks/list.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Scopes and patterns ----
// The index of the first of the count names in array that is path or one of its parents, else
// -1.
int fileutl_pname_scoped_by_list(const char *const *array, int count, const char *path);
// TRUE when a pattern of list (a list of strings) matches the trailing components of name: as
// many components as the pattern has, equal byte for byte (*exact = 1), or, for a pattern
// with "%", beginning with the text before the "%" and ending with the text after it, at least
// as long as both together (*exact = 0; the text after the "%" holds no "/"). The first
// matching pattern wins; *match_cursor_p is its cell, or null when none matched. A null list
// gives FALSE.
int fileutl_patt_list_matched_cell(ks_list_t *list, const char *name,
                                   ks_list_node_t **match_cursor_p, int *exact);
int fileutl_patt_list_match(ks_list_t *list, const char *name, int *exact);

// ---- Path names made from paths ----
// path made absolute against directory (a path beginning with "/" is copied as it is; "." and
// empty components are dropped and ".." removes the last component, never above the root).
// Returns buffer, or null when the result does not fit or a ".." cannot be applied.
char *fileutl_make_abs_pn(char *buffer, size_t size, const char *path, const char *directory);
// path without "." components and with each ".." removed together with the component before
// it (a leading ".." of a relative path, one after the root and one after another ".." stay).
// Returns out, or null when the result does not fit size bytes.
char *fileutl_remove_embedded_dots(const char *path, char *out, size_t size);
// path written relative to base: the rest after base when base holds path, else up to max_up
// "..", one per component dropped from base; "." for the same place when dot_if_same is set.
// Otherwise out gets path itself (without its trailing "/" when strip_trailing is set).
// Returns out; null (errno ENAMETOOLONG) when that path had to be cut to fit size bytes.
char *fileutl_make_rel_pn(char *out, size_t size, const char *path, const char *base,
                          int dot_if_same, int strip_trailing, int max_up);

#ifdef __cplusplus
}
#endif
