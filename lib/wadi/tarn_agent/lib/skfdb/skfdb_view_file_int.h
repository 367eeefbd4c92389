// Files of the view directory opened without following symbolic links, so that a link planted
// where one of the view's files should be can never lead a write, or a file's creation, outside
// the view directory.
#pragma once

#include <sys/types.h>

// Opens path, relative to the working directory (the view directory), from the directory's
// descriptor down: every directory along it and the file itself are opened without following a
// symbolic link (flags get O_NOFOLLOW and O_CLOEXEC). The descriptor, or -1 with errno set:
// ELOOP when one of them is a symbolic link.
int skf_db_view_open(const char *path, int flags, mode_t mode);

// Creates path afresh for writing, as skf_db_view_open does: a file already there is removed
// first, so that writing never goes through a link of any kind; a symbolic link there is
// refused with ELOOP and left as it is.
int skf_db_view_create(const char *path, mode_t mode);

// Prints the failure of opening or creating path: that a symbolic link stands where it leads
// (ELOOP), else "Unable to open file ..." with the system's text.
void skf_db_view_open_failed(const char *path, int error);
