// Bounded strings, numbers and flags: copying, joining and formatting into caller buffers of a
// fixed size with a result that tells whether the text was cut, joining into storage-area or heap
// memory, naming flag bits from a table, number/text conversions with a strict error result,
// sizes with K/M/G suffixes, white-space-blind comparison and printing a list of strings.
//
// Contract of this layer:
// - Strings are NUL-terminated byte strings. A size is the full size of a destination buffer,
//   its terminating NUL included.
// - Bounded operations return TRUE (1) when the result was cut to fit and FALSE (0) when it is
//   complete; a cut result is still NUL-terminated inside the buffer (except where size is 0).
// - Conversions and checks that can fail return 0 for success and 1 for an error.
// - Operations that allocate take a storage area; STG_AREA_HEAP makes them allocate heap blocks
//   that the caller releases with stg_free.
// - Results kept in per-thread slots (strutl_u32tostr, strutl_flags_to_str) stay valid until
//   the same thread calls the same operation again. No state is shared between threads.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include "ks/list.h"
#include "ks/stg.h"

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#ifdef __cplusplus
extern "C" {
#endif

// One entry of a flag-name table (the caller's array, passed with its entry count). The
// operations use the low 32 bits of value as the flag's bit mask.
typedef struct strutl_flag_name {
    const char *name;
    uint64_t value;
} strutl_flag_name_t;

// Sizes of the per-thread result slots of this unit.
#define STRUTL_NUM_BUF_SIZE 33
#define STRUTL_FLAG_BUF_SIZE 1024
// Most strings strutl_concat_area/strutl_concat_heap join in one call.
#define STRUTL_CONCAT_MAX 32

// Bounded copying and editing in place.
int strutl_cpy_buf(char *dst, const char *src, size_t size);
int strutl_ncpy_buf(char *dst, const char *src, size_t n, size_t size);
char *strutl_ncpy(char *dst, const char *src, size_t n);
void strutl_cpy_and_advance(char **cursor, const char *src, size_t n);
long strutl_prepend(char *buf, long end, const char *s);
int strutl_concat(char *buf, size_t size, int count, ...);
int strutl_vsnprintf(char *buf, size_t size, const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));
int strutl_snprintf(char *buf, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void strutl_slide_tail(char *s, size_t pos, long delta);
void strutl_strip_whitespace(char *s, int leading, int trailing);
int strutl_replace_substr(char *s, size_t pos, size_t size, size_t n, const char *text);
int strutl_find_replace_substr(char *s, size_t size, const char *find, const char *text);

// Joining into allocated memory (at most STRUTL_CONCAT_MAX strings; null on more or when the
// block cannot be had). area is a storage-area handle; STG_AREA_HEAP gives a heap block.
char *strutl_concat_area(stg_area_t *area, int count, ...);
char *strutl_concat_heap(int count, ...);

// Flag names.
const char *strutl_flags_to_str(uint32_t flags, const char *separator,
                                const strutl_flag_name_t *table, int count);
// Heap array of heap copies of the names (caller frees every element, then the array with
// stg_free). Returns 0, or 1 when memory ran out (then *array is null and *n is 0).
int strutl_flags_to_str_list(uint32_t flags, const strutl_flag_name_t *table, int count,
                             char ***array, int *n);

// Numbers as text.
const char *strutl_u32tostr(uint32_t value, int base, int width);
int strutl_strtol_extended(const char *text, int base, int64_t *value, char **end);
int strutl_strtol(const char *text, int base, int64_t *value);
int strutl_strtoul_extended(const char *text, int base, uint64_t *value, char **end);
int strutl_strtoul(const char *text, int base, uint64_t *value);
int strutl_strtod_extended(const char *text, double *value, char **end);
int strutl_strtod(const char *text, double *value);
long strutl_process_long_param(const char *text, long dflt, long min, long max);
int strutl_kstr_or_str_to_long(const char *text, int64_t *value);
int strutl_kstr_to_long(const char *text, int64_t *value);

// Comparison, lists, locale.
int strutl_cmp_ignore_whitespace(const char *a, const char *b);
int strutl_str_in_list(ks_list_t *list, const char *s);
void strutl_list_print(ks_list_t *list);
void strutl_list_trace_print(ks_list_t *list);
int strutl_get_sys_char_type(void);

#ifdef __cplusplus
}
#endif
