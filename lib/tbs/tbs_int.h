// Private declarations shared by the units of the base object services.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The two product notices: the copyright notice takes the build year as its argument.
#define TBS_NOTICE_COPYRIGHT "Copyright (c) %s. All rights reserved."
#define TBS_NOTICE_SUPPLEMENTAL                                                                    \
    "This program is licensed software; its use, copying and disclosure are subject to the "     \
    "terms of its license."

// Joins count pieces into buffer (size bytes); 0 when the whole text fits, otherwise the buffer
// is emptied, the overflow is logged as an internal error for the unit at file:line and 1 is
// returned.
int tbs_join_path(char *buffer, size_t size, const char *file, int line, int count, ...);

// Heap growable arrays in the ks_dynarray_t convention (the header stands before the first
// element; callers keep the element count).
// A new array of capacity zero-filled elements of elem_size bytes, or null (stg_malloc reports).
void *tbs_dynarray_new(uint64_t capacity, uint64_t elem_size);
// Makes room for needed elements: when the capacity is below needed, the elements move to a
// zero-filled block of max(needed, 2 x capacity) from the same area (the old block is freed when
// it came from the heap). 1, or 0 with the array unchanged when memory runs out.
int tbs_dynarray_reserve(void **elems, uint64_t needed);
uint64_t tbs_dynarray_capacity(const void *elems);
// Releases a heap array (an area array is left to its area); null does nothing.
void tbs_dynarray_free(void *elems);
