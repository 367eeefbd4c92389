// Private declarations shared by the units of the base object services.
#pragma once

#include <stddef.h>

// The two product notices: the copyright notice takes the build year as its argument.
#define TBS_NOTICE_COPYRIGHT "Copyright (c) %s. All rights reserved."
#define TBS_NOTICE_SUPPLEMENTAL                                                                    \
    "This program is licensed software; its use, copying and disclosure are subject to the "     \
    "terms of its license."

// Joins count pieces into buffer (size bytes); 0 when the whole text fits, otherwise the buffer
// is emptied, the overflow is logged as an internal error for the unit at file:line and 1 is
// returned.
int tbs_join_path(char *buffer, size_t size, const char *file, int line, int count, ...);
