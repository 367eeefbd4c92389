// Path routines of the engine: path-list elements, dictionary and file paths, and the
// working directory put in front of (or taken off) a path. Every result is bounded; a text
// that would not fit is refused with -35 before anything is copied.
#pragma once

#include <cstddef>

enum {
    DT_PATH_MAX = 1024,        // characters of a built path
    DT_ELEMENT_CAP = 2051,     // buffer of get_element
};

// Element index of a ';'-separated list with '/' appended, or null when there is none
// (null or empty list, or an empty element). A list with fewer elements gives its last
// element, which is empty when the list ends in ';'. The text lives in a buffer that the
// next call overwrites.
const char *get_element(const char *list, int index);

// out := directory (may be null) + name + ".dbd" (out holds DT_PATH_MAX + 1 bytes).
// 0 or -35; nothing is reported.
int con_dbd(char *out, const char *name, const char *directory);

// File path of a dictionary file name: an absolute name stands; otherwise the directory of
// base (database directory + name) when it has one, else directory (a DBFPATH element, may
// be null), then the working directory in front. 0 or -35; nothing is reported.
int con_dbf(char *out, const char *file_name, const char *base, const char *directory);

// Puts the active task's working directory in front of path (DT_PATH_MAX + 1 bytes, in
// place). prefix_dbwdir reports -35 (message 350); dt_prefix_wdir reports nothing.
int prefix_dbwdir(char *path);
int dt_prefix_wdir(char *path);

// path without the working directory at its front (path itself when none is set), in a
// buffer that the next call overwrites. A path that does not begin with the working
// directory is an internal inconsistency: -901 (message 351) is reported and the process
// stops.
const char *strip_dbwdir(const char *path);

// Copies at most size - 1 characters and ends with NUL.
void vpathcpy(char *dst, const char *src, size_t size);
