// The locale-aware half of the text unit: searches and walks that step over whole multibyte
// characters, the tokenizer, character-class tests, case conversion and case-insensitive
// collation, flag words from names, a printf directive parser, name validation and a 32-bit
// string hash.
//
// Contract:
// - Every operation reads the locale's longest character length (MB_CUR_MAX) at each call. When
//   it is 1 text is handled byte by byte; otherwise it is stepped one character at a time (mblen),
//   a byte sequence that is not a valid character counting as a one-byte character.
// - A wanted single byte (separator, delimiter, set member) is compared only with the first byte
//   of each character, so it never matches a trail byte; a wanted multibyte character matches a
//   character of the same length byte for byte. A single byte to look for is an int holding a
//   signed char value (a byte of 0x80 or above is passed as its negative value).
// - Offsets and positions are byte offsets from the start of the text.
// - Truth results are 1 (TRUE) and 0 (FALSE). Nothing here prints; only strutl_stricoll
//   (and strutl_flags_from_str through it) allocates.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "ks/strutl.h"

#ifdef __cplusplus
extern "C" {
#endif

// Character classes of strutl_test_char (a character must be in every class given).
#define STRUTL_CHAR_ALPHA 0x1
#define STRUTL_CHAR_UPPER 0x2
#define STRUTL_CHAR_LOWER 0x4
#define STRUTL_CHAR_DIGIT 0x8
#define STRUTL_CHAR_XDIGIT 0x10
#define STRUTL_CHAR_ALNUM 0x20
#define STRUTL_CHAR_SPACE 0x40
#define STRUTL_CHAR_PUNCT 0x80
#define STRUTL_CHAR_PRINT 0x100
#define STRUTL_CHAR_GRAPH 0x200

// Kinds of printf conversion directives reported by strutl_find_printf_directive.
typedef enum strutl_printf_kind {
    strutl_printf_kind_null = 1,       // none
    strutl_printf_kind_percent = 2,    // a literal percent sign
    strutl_printf_kind_pointer = 3,
    strutl_printf_kind_string = 4,
    strutl_printf_kind_double = 5,
    strutl_printf_kind_int = 6,
    strutl_printf_kind_uint = 7,
    strutl_printf_kind_long = 8,
    strutl_printf_kind_ulong = 9,
    strutl_printf_kind_longlong = 10,
    strutl_printf_kind_ulonglong = 11,
    strutl_printf_kind_end_marker = 12
} strutl_printf_kind_t;

// Character length: the system's mblen over at most n bytes; when that fails, 1 for a non-NUL
// byte and 0 for a NUL.
int strutl_mblen(const char *s, size_t n);

// Searches and walks.
// First character at or after start whose first byte is c: TRUE and its offset, else FALSE
// and the offset of the NUL.
int strutl_find_char(const char *text, size_t start, int c, size_t *pos);
// First character at or after start that is in set: TRUE, its offset and the offset of the
// matching character within set; else FALSE and the offset of the NUL.
int strutl_find_char_from(const char *text, size_t start, const char *set, size_t *pos,
                          size_t *index);
// Last character of text that is in set, or null.
char *strutl_strrpbrk(const char *text, const char *set);
// Last character whose first byte is c among those that begin within the first n bytes:
// TRUE and its offset; FALSE (pos untouched) when absent, n is 0 or text is empty.
int strutl_right_char(const char *text, size_t n, int c, size_t *pos);
// The last character from start on; with end >= 0 the last that begins at or before end.
// *pos is set to 0 first.
int strutl_find_last_char(const char *text, size_t start, long end, size_t *pos);
// Whether the first byte of the text's last character is c.
int strutl_match_last_char(const char *text, int c);
// First occurrence of find beginning at a character start at or after start and, when limit
// is not 0, before offset limit: TRUE and its offset; else FALSE and where the search stopped.
int strutl_find_str_range(const char *text, size_t start, size_t limit, const char *find,
                          size_t *pos);
int strutl_find_str(const char *text, size_t start, const char *find, size_t *pos);
// The close character matching the nesting level at start (close tested before open).
int strutl_find_end_delim(const char *text, size_t start, int open, int close, size_t *pos);
// *pos = byte length of the common prefix (whole characters) in a; FALSE when a and b are
// equal, TRUE otherwise.
int strutl_match_prefix(const char *a, const char *b, size_t *pos);

// Copying and replacing by characters.
// Copies src into dst (size bytes, NUL included) up to the first character whose first byte
// is in stop. FALSE when the copy ended at a stop character or the end of src, TRUE when cut
// for room (size 0: TRUE, nothing written). *end (when end is not null) = where copying stopped.
int strutl_ccpy_buf(char *dst, const char *src, size_t size, const char *stop,
                    const char **end);
// Replaces every character of src that is in seps by the byte sep. dst == src works in place;
// otherwise dst (size bytes) is written only when some character changes. *changed = 1 when
// something changed, else 0. Returns 0, or 1 when the copy into dst was cut (changed unset).
int strutl_xlate_pname_sep(char *src, const char *seps, int sep, char *dst, size_t size,
                           int *changed);
// Writes into dst (size bytes, at least 1) a copy of src in which every character found in set
// is replaced by replacements[i], i being that character's byte offset in set. The result is
// cut to fit and always NUL-terminated. Returns the length the whole result has (as snprintf
// counts it): a value of size or more means it was cut.
size_t strutl_xlate_chars_to_strings(char *dst, size_t size, const char *src, const char *set,
                                     const char *const *replacements);

// Tokens and classes.
// Tokenizer over the calling thread's cursor: a non-null text starts a new scan, null goes on.
// The text is modified (each token's ending delimiter is overwritten with NUL).
char *strutl_tokenize(char *text, const char *delims);
// TRUE when the character at s (at most n bytes) is in all the classes given (0: always TRUE).
// *len (when len is not null) = the character's length (1 when invalid, 0 for a NUL).
int strutl_test_char(const char *s, size_t n, unsigned classes, int *len);
// Finds the next printf directive at or after start; copies it into dst (size bytes).
int strutl_find_printf_directive(const char *text, size_t start, size_t size, char *dst,
                                 size_t *end, int *type, int *star_width, int *star_precision);

// Case.
// Converts the one character of n bytes at s; out has room for MB_LEN_MAX bytes. Returns the
// number of bytes written (0 when n is 0).
int strutl_cvt_case_char(const char *s, size_t n, int upper, char *out);
// Converts s into out (size >= 1 bytes): TRUE when complete, FALSE when cut; always terminated.
int strutl_cvt_case_string(const char *s, int upper, size_t size, char *out);
// Case-insensitive comparison in the locale's collation order (strcoll's result).
int strutl_stricoll(const char *a, const char *b);

// Flag words from names: the OR of the 64-bit values of the table entries named in text,
// separated by separator (null or empty: " "); exact nonzero matches with strcmp, otherwise
// case-insensitively (strutl_stricoll). On success *bad = null; a name that matches nothing
// gives 0 with *bad pointing at that name in text. At most the first 1,022 bytes are read.
uint64_t strutl_flags_from_str(const char *text, int exact, const char *separator,
                               const strutl_flag_name_t *table, int count, const char **bad);

// Names.
// TRUE when name is acceptable: not empty, valid characters, no control, white-space or
// unprintable character and no 7-bit punctuation, except characters in allowed; the first
// character never in bad_first.
int strutl_is_ok_name(const char *name, const char *bad_first, const char *allowed);

// Hash: h = low 32 bits of seed; for each byte b, h = rotl(h, 5) + b (mod 2^32).
uint32_t strutl_str_to_hash32(uint64_t seed, const char *s);

#ifdef __cplusplus
}
#endif
