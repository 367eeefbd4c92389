// Internal interface of the wildcard unit: character stepping and the home directory of a "~"
// word.
#pragma once

#include <stddef.h>
#include <stdlib.h>

#include "ks/strutl_mb.h"
#include "ks/wild.h"

// Length of the character at s: whole characters in a multibyte locale (an invalid sequence
// counts as one byte), bytes otherwise; 0 at the NUL.
static inline size_t wild_char_len(const char *s)
{
    if (*s == '\0')
        return 0;
    size_t max = (size_t)MB_CUR_MAX;
    if (max <= 1)
        return 1;
    int l = strutl_mblen(s, max);
    return l > 0 ? (size_t)l : 1;
}

// The home directory of user (null or empty: the caller's own login name) into buffer (size
// bytes). 0 found, 1 not found (or it does not fit).
int wild_home_dir(const char *user, char *buffer, size_t size);
