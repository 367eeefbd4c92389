// Internal interface shared by the files of the file and path-name units: the character
// stepping of the path scanners, the error report of the walk and the copy, and the
// descriptor of the directory that holds the object a walk is visiting.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "ks/fileutl.h"
#include "ks/strutl_mb.h"

// Length of the character at s for the path scanners: whole characters in a multibyte locale
// (an invalid or cut-off sequence counts as one byte), bytes otherwise; 0 at the NUL.
static inline size_t fileutl_char_len(const char *s)
{
    if (*s == '\0')
        return 0;
    size_t max = (size_t)MB_CUR_MAX;
    if (max <= 1)
        return 1;
    int l = strutl_mblen(s, max);
    return l > 0 ? (size_t)l : 1;
}

// Prints error "%s: %s\n" of the library table with the path and the text of error, unless
// flags has FILEUTL_QUIET; errno is kept.
void fileutl_report(uint32_t flags, const char *path, int error);

// The descriptor of the directory that holds the object the calling thread's innermost walk
// is visiting (for the object's leaf name), AT_FDCWD for the top, or -1 when the walk reads
// through other directory operations than the standard ones (use the full path then). Only
// meaningful inside a walk callback.
int fileutl_walk_parent_fd(void);

// The same object: device and inode equal.
static inline int fileutl_same_object(const struct stat *a, const struct stat *b)
{
    return a->st_nlink != 0 && b->st_nlink != 0 && a->st_dev == b->st_dev &&
           a->st_ino == b->st_ino;
}

// Growable arrays of pointers (ks_dynarray_t) for the directory listings.
// A new array of the given capacity in area (STG_AREA_HEAP: the heap), or null.
char **fileutl_ptr_array_new(stg_area_t *area, uint64_t capacity);
// The array with room for index (moved when it had to grow), or null when it could not grow
// (the old array is then still valid and unchanged).
char **fileutl_ptr_array_room(char **array, uint64_t index);
// Releases a heap array (nothing for an area array: it goes with its area).
void fileutl_ptr_array_free(char **array);

// Opens the directory name of the directory dirfd (AT_FDCWD: relative to the current one) as
// a plain handle, without following a symbolic link unless follow is set; the descriptor is
// checked to be a directory. Null with errno.
fileutl_dir_t *fileutl_opendir_at(int dirfd, const char *name, int follow);

// When prefix names path or one of its parents, component by component (runs of "/" count as
// one; an empty prefix holds every absolute path): the rest of path after the prefix and the
// separators that follow it (empty when both name the same place). Otherwise null.
const char *is_pn_prefix(const char *prefix, const char *path);
