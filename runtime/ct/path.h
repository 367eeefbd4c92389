// Path routines of the engine: path-list elements, dictionary and file paths, and the
// working directory put in front of (or taken off) a path. All results are bounded.
#pragma once

#include <cstddef>

enum { DT_PATH_MAX = 1024 };  // characters of a built path

// Element i of a ';'-separated list with '/' appended, or null when there is none. The
// text lives in a buffer that the next call overwrites.
const char *get_element(const char *list, int index);

// Dictionary path of the database with task index db into out (DT_PATH_MAX + 1 bytes);
// pass is 1 or 2 and selects the message numbers. Returns 0 or the status (reported).
int con_dbd(char *out, int db, int pass);

// File path of a file named in the dictionary of database db (task index) into out.
int con_dbf(char *out, const char *file_name, const char *base, int db);

// Puts the working directory in front of path (in place, DT_PATH_MAX + 1 bytes).
int prefix_dbwdir(char *path);
// path without the working directory at its front; buffer overwritten by the next call.
const char *strip_dbwdir(const char *path);

// Copies at most size - 1 characters and ends with NUL.
void vpathcpy(char *dst, const char *src, size_t size);
