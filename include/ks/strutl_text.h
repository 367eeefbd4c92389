// Text turned into other text, or moved between files and memory: backslash escapes of quoted
// string literals, expansion of environment-variable references, reading and writing whole
// text files, and a reversible scrambler of bytes into printable characters.
//
// Contract:
// - Strings are NUL-terminated; 0 is success and 1 an error unless said otherwise. Operations
//   that take a storage area allocate there; STG_AREA_HEAP gives heap blocks that the caller
//   releases with stg_free.
// - The expansion reads the environment only under the environment lock; file operations and
//   the expansion's look-ups run with raises inhibited, so a raise never leaves a stream open
//   or a half-built string behind.
// - Where an operation takes quiet, setting it suppresses that operation's messages (errors of
//   _strutl_ks_msg_table and _ks_ks_msg_table).
// - THE SCRAMBLER PROTECTS NOTHING. strutl_extract_head only makes bytes unreadable at a
//   glance; anyone with this library (or a few minutes) reverses it. Never use it for a
//   password, a key or any other secret; nothing in this project does.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include "ks/stg.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- Escape sequences ----
// The bytes a C-style literal stands for, in a new heap block of strlen(text) + 1 bytes (the
// converted bytes, which may hold NULs from "\0", then a NUL) stored in *result. With quoted
// nonzero, text must begin and end with a double quote (at least 2 bytes). 0, or 1 on any error
// (*result is not written).
int strutl_cstr_to_str(const char *text, int quoted, char **result);

// ---- Environment-variable references ----
// One pass: $NAME and ${NAME} are replaced by the variable's value (nothing when unset), a
// backslash makes the next character literal. A heap string, or null when memory runs out.
char *strutl_expand_evs(const char *text);
// The same; *expanded = 1 when at least one reference was found, else 0.
char *strutl_expand_evs_status(const char *text, int *expanded);
// Passes until one finds no reference, at most rounds + 1 (rounds 0 means 8): the heap result,
// or null with errno EINVAL (negative rounds, or still references after the last pass) or
// ENOMEM.
char *strutl_expand_evs_iterate(const char *text, int rounds);
// Appends the first n bytes of src to *s in a new block of area (strlen(*s) + n + 1 bytes; a
// null *s starts a new string; with STG_AREA_HEAP the old heap block is released). n 0 only
// makes sure that *s is a string. Returns *s, or null when the area cannot give the memory
// (*s is then unchanged).
char *strutl_ev_strncat(char **s, const char *src, size_t n, stg_area_t *area);

// ---- Whole files ----
// The whole text file at path in one block of area (reserved is not used; pass 0); null after a
// message (unless quiet). A missing file with missing_ok gives an empty string. Files of 2 GiB
// or more are refused; a file that grew while it was read gives null with errno EFBIG.
char *strutl_read(stg_area_t *area, const char *path, int reserved, int quiet, int missing_ok);
// The stream to its end in one block of area: size 0 grows the block as needed; a size given
// is the block's size, and when the text fills it before the end *full is set to 1 and what
// was read is returned. Reads count bytes, so NUL bytes in the text are kept. Null after a
// message (unless quiet).
char *strutl_read_fp(stg_area_t *area, size_t size, FILE *stream, int quiet, int *full);
// Writes text to path (created or truncated; the umask applies). FALSE on success (also for a
// null text, which writes nothing), TRUE on failure after a message (unless quiet).
int strutl_write(const char *text, const char *path, int reserved, int quiet);

// ---- The scrambler (protects nothing; see above) ----
// text as printable characters in out (size bytes): 4 per 3 bytes, (n mod 3) + 1 for a last
// incomplete group, and a check character. 0, or 1 when out is too small.
int strutl_extract_head(const char *text, char *out, size_t size);
// The inverse: 0, or 1 when out is too small, a character is not one the scrambler writes, or
// text is empty.
int strutl_extract_tail(const char *text, char *out, size_t size);

#ifdef __cplusplus
}
#endif
