// Conversions of the text unit between encodings: UTF-16 code units and UTF-8, the locale's
// multibyte strings and the system's wide strings, and Shift JIS double-byte characters to
// EUC-JP; with the first character of a multibyte string and its character count.
//
// Contract:
// - UTF-16 text is held one code unit per signed 32-bit element (a surrogate pair takes two).
//   Output arrays and strings are always terminated (a 0 element or a NUL), and each output
//   buffer holds one element (byte) more than the size the caller passes for the text.
// - Only well-formed UTF-8 is read or written. The decoder takes a character only when its
//   trail bytes are 10xxxxxx and it is neither an overlong form, a surrogate (U+D800 to
//   U+DFFF) nor above U+10FFFF; any other byte becomes U+FFFD and one byte is consumed. The
//   encoder writes U+FFFD for an unpaired surrogate, a negative element and a value above
//   U+10FFFF.
// - A character that does not fit in what is left of the output is not written at all, and a
//   "consumed" count then stops before it.
// - The UTF and Shift JIS conversions allocate nothing and print nothing. The wide-string
//   conversions allocate their result in a storage area and report failures as errors of
//   _strutl_ks_msg_table.
// - strutl_mb_char_from_str hands back the calling thread's 17-byte character buffer (valid
//   until the thread's next call; read-only).
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#include "ks/stg.h"

#ifdef __cplusplus
extern "C" {
#endif

// Results of the UTF conversions.
#define STRUTL_UTF_OK 0         // everything was converted
#define STRUTL_UTF_PARTIAL 1    // the input ends inside a character
#define STRUTL_UTF_NO_ROOM 3    // the output was too small

// Bytes of the per-thread character buffer (the longest multibyte character and a NUL).
#define STRUTL_MB_CHAR_BUF_SIZE 17

// count UTF-16 units to UTF-8 in out (size bytes for the text, one more for the NUL). 0 or 3.
int strutl_utf16to8(char *out, const int32_t *in, size_t count, size_t size);
// length bytes of UTF-8 to UTF-16 units in out (size elements for the text, one more for the
// terminating 0); *consumed = the input bytes converted. 0, 1 (input ends inside a character;
// *consumed stops before it) or 3 (no room; *consumed stops before the character that did not
// fit).
int strutl_utf8to16(int32_t *out, const char *in, size_t length, size_t size, uint64_t *consumed);

// The Shift JIS character (first, second) as EUC-JP; each output byte is stored only when its
// pointer is not null.
void strutl_cvt_sjis_to_euc(unsigned char first, unsigned char second, unsigned char *out_first,
                            unsigned char *out_second);

// Wide characters before the terminating 0 (ws must not be null).
size_t strutl_wide_strlen(const wchar_t *ws);
// The first character of s with a NUL, in the thread's buffer; *tail = just after it. A null or
// empty s gives an empty string and leaves *tail alone (tail must not be null).
char *strutl_mb_char_from_str(const char *s, const char **tail);
// The first character of s as a wide character (0 for a null or empty s, and after an error
// message for a character the locale refuses); *tail as above.
wchar_t strutl_wide_char_from_str(const char *s, const char **tail);
// The characters of s (s must not be null); an invalid byte counts as one.
size_t strutl_mb_strlen(const char *s);
// The multibyte form of ws in a new block of area (area must not be STG_AREA_NULL): null for a
// null ws or when memory runs out; an empty string when ws cannot be converted.
char *strutl_cvt_wide_str_to_str(const wchar_t *ws, stg_area_t *area);
// The wide form of s, likewise (an empty wide string when s cannot be converted).
wchar_t *strutl_cvt_str_to_wide_str(const char *s, stg_area_t *area);

#ifdef __cplusplus
}
#endif
