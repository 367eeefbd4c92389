// Path names as text, and new names in the file system: comparisons and splits (parent test,
// root split, leaf, suffix, host prefix, trailing separators), absolute names, the temporary
// directory and uniquely named temporary directories and files, resolution of a name along a
// search path (with extensions or a wildcard pattern), one level of symbolic link, unique path
// names by number or date, and recursive removal.
//
// Contract of this layer:
// - "/" is the only separator. Every scan for "/", "." or ":" steps over whole characters in a
//   multibyte locale, so a separator byte inside a multibyte character is never a separator.
// - Buffer sizes count the terminating NUL. Most functions return 0 for success and 1 for a
//   failure with errno set (ENAMETOOLONG when a result does not fit its buffer); the search
//   functions return 2 when nothing was found.
// - The only shared state is the cached default temporary directory and the two counters of
//   temporary names, under the counted mutex fileutl_name_crit. Everything else is safe to call
//   from any thread.
// - Temporary files are created with mode 0600 unless the caller gives a mode.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "ks/kvthread.h"
#include "ks/stg.h"

#ifdef __cplusplus
extern "C" {
#endif

// The lock of the temporary directory and the name counters.
extern kvthread_mutex_t fileutl_name_crit;

// ---- Comparisons and splits -----------------------------------------------------------------

// TRUE when the two texts are byte for byte equal.
int fileutl_pname_equal(const char *a, const char *b);
// TRUE when path names parent or something below it (path begins with parent and goes on
// with "/" or ends there).
int fileutl_pname_equal_or_parent(const char *parent, const char *path);
// Writes "/" to root and the absolute path without its first byte to rest. The sizes must
// hold them (root_size >= 2, rest_size >= strlen(path)); a breach ends the process.
void fileutl_root_split(const char *path, char *root, size_t root_size, char *rest,
                        size_t rest_size);
// TRUE when length (-1: strlen) is above 2 and the path ends in "/.".
int fileutl_ends_with_slash_dot(const char *path, long length);
// The last character when it is "/", else null.
char *fileutl_match_trailing_sep(const char *path);
// Removes the trailing run of "/" in place (a name of separators only stays as it is).
void fileutl_strip_pname_sep(char *path);
// The first "/", or null.
char *fileutl_find_pname_sep_left(const char *path);
// Directory part and leaf; 0, or 1 with ENAMETOOLONG.
int fileutl_strip_leaf(const char *path, size_t dir_size, char *dir, size_t leaf_size,
                       char *leaf);
// Base and suffix (from the last "." of the leaf); 0, or 1 with ENAMETOOLONG.
int fileutl_strip_suffix(const char *path, size_t base_size, char *base, size_t suffix_size,
                         char *suffix);
// Splits "host:path" (a ":" that is not the first byte and has no "/" before it); otherwise
// an empty host and the whole name. 0, or 1 with ENAMETOOLONG.
int fileutl_strip_hostname(const char *name, size_t host_size, char *host, size_t path_size,
                           char *path);

// The absolute path name: the resolved name when the file exists; otherwise the name itself,
// after the current directory and "/" for a relative one (no "." or ".." resolved). 0, or -1
// with errno (ENAMETOOLONG when the result does not fit).
int fileutl_abspn(const char *path, char *buffer, size_t size);

// ---- Temporary names ------------------------------------------------------------------------

// Bytes kept free after the temporary directory for what callers append.
#define FILEUTL_TMPDIR_RESERVE 15

// The directory in which temporary names are made: the preferred one when it is given, fits
// and is writable, else the process default (TMPDIR, /tmp or "."). 0 with its length in
// *length, or 2 with ENAMETOOLONG.
int fileutl_get_tmpdir(const char *preferred, char *buffer, size_t size, size_t *length);
// Creates directory/prefix + five digits with mode (-1: 0777; the umask applies) and copies
// its name to result. 0, or 1 with errno.
int fileutl_tmpdir(const char *preferred, const char *prefix, char *result, size_t size,
                   int mode);
// Creates and opens (read and write) a new file named like a temporary directory with "." and
// the extension when one is given, with mode (-1: 0600). With a result buffer the name is
// copied there and the file stays; without one it is unlinked at once. Null on failure.
FILE *fileutl_tmpfile_ext_opt(const char *preferred, const char *prefix,
                              const char *extension, char *result, size_t size, int binary,
                              int mode);
FILE *fileutl_tmpfile_ext(const char *preferred, const char *prefix, const char *extension,
                          char *result, size_t size);
FILE *fileutl_tmpfile_ext_binary(const char *preferred, const char *prefix,
                                 const char *extension, char *result, size_t size);

// ---- Search and resolution ------------------------------------------------------------------

// Access mode of the pattern search that skips the access check of directory entries.
#define FILEUTL_ACCESS_NONE (-8)

// The name, else the name with each ":"-separated extension in turn, that passes access(mode).
// 0 found (copied to result), 2 none, 1 with ENAMETOOLONG.
int fileutl_resolve_pathname_by_ext(const char *name, int mode, const char *extensions,
                                    size_t size, char *result);
// The name in the directories of a ":"-separated search path from element start on. 0 found
// (*index, when not null, gets the element's 0-based position), 2 none, 1 with ENAMETOOLONG.
int fileutl_resolve_pathname_index_with_ext(const char *search, const char *name, int start,
                                            int mode, const char *extensions, size_t size,
                                            char *result, int *index);
int fileutl_resolve_pathname_index(const char *search, const char *name, int start, int mode,
                                   size_t size, char *result, int *index);
int fileutl_resolve_pathname(const char *search, const char *name, int mode, size_t size,
                             char *result);
// All names along the search path that match a wildcard pattern, as a null-terminated vector
// in area (sorted in the locale's collation order when sort is set). 0 found, 2 none, 1 failure
// (EINVAL for a pattern that does not compile). *vector is null first.
int fileutl_resolve_pattern_index(const char *search, const char *pattern, int start,
                                  int mode, stg_area_t *area, int sort, char ***vector,
                                  int *index);
// Frees a heap result vector of fileutl_resolve_pattern_index.
void fileutl_resolve_pattern_free(char **vector);

// ---- Other ----------------------------------------------------------------------------------

// One level of symbolic link: the target (joined to the link's directory when relative), or
// an empty string for a path that is not a link. 0, or 1 with errno.
int fileutl_resolve_symlink(const char *path, size_t size, char *result);

// Controls of fileutl_make_unique_pn.
#define FILEUTL_UNIQUE_DATE 0    // append "." and the current time's path-name token
#define FILEUTL_UNIQUE_NUMBER 1  // append ".1", ".2", ... while the name exists
// A new path name from prefix and name. 0, or 1.
int fileutl_make_unique_pn(const char *prefix, const char *name, int control, size_t size,
                           char *result);

// Removes a file or a whole tree (walk flags, see ks/fileutl.h); the walk result.
int fileutl_rm(const char *path, uint32_t flags);
// Its visitor (a post node): removes one object; the user data is the flags as a
// pointer-sized word. -4 after the report when the removal fails.
struct stat;
int fileutl_rm_callback(void *user_data, const char *path, const char *top,
                        const char *relative, const char *leaf, const struct stat *status,
                        int visit, int depth);

#ifdef __cplusplus
}
#endif
