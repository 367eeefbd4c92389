// Dates: the time of day every unit uses, times shown in the legacy (day-month-year) and the
// ISO 8601 style, and the parsers that read a user's date back from either style.
//
// Contract:
// - Times are seconds since 1970 (time_t). Formatting works in local time unless a function
//   says otherwise; broken-down times are made with localtime_r/gmtime_r.
// - Formatters named date_fmt_* return text in the calling thread's own buffers, valid until
//   the same thread calls the same formatter again. date_fmt_token_general returns a heap text
//   the caller releases with stg_free.
// - Parsers return 0 on success and 1 on failure (date_numeric_str_to_time: true/false), leave
//   the result untouched on failure and print nothing.
// - Names of months and weekdays, the special words and the separators come from the catalog
//   _date_ks_msg_table; the tables are built once per process and never rebuilt.
#pragma once

#include <sys/time.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

// Display styles.
#define DATE_FMT_STYLE_LEGACY 1
#define DATE_FMT_STYLE_ISO8601 2

// Parser direction: resolve a date with omitted parts toward the past or the future.
#define DATE_DIRECTION_PAST 0
#define DATE_DIRECTION_FUTURE 1

// Numeric token types of date_fmt_token_numeric and date_numeric_str_to_time.
#define DATE_NUMERIC_YYMMDD_HHMMSS 0    // %y%m%d.%H%M%S
#define DATE_NUMERIC_YYYYMMDD_HHMMSS 1  // %Y%m%d.%H%M%S
#define DATE_NUMERIC_YYMMDD_HHMM 2      // %y%m%d.%H%M
#define DATE_NUMERIC_YYYYMMDD_HHMM 3    // %Y%m%d.%H%M
#define DATE_NUMERIC_YYMMDD 4           // %y%m%d
#define DATE_NUMERIC_YYYYMMDD 5         // %Y%m%d
#define DATE_NUMERIC_SECONDS 6          // decimal seconds
#define DATE_NUMERIC_SECONDS_HEX 7      // hexadecimal seconds
#define DATE_NUMERIC_YYMMDD_HH_MM 8     // %y%m%d.%H:%M

// Token types of date_fmt_token_general.
#define DATE_TOKEN_DATE_TIME 0
#define DATE_TOKEN_DATE 1
#define DATE_TOKEN_SHORT_DATE_TIME 2
#define DATE_TOKEN_DATE_TIME_USEC 3

// Field sizes of a name record.
#define DATE_NAME_LEN 41
#define DATE_ABBREV_LEN 21
#define DATE_SEP_LEN 5    // separators: at most 4 characters and a NUL
#define DATE_WORD_LEN 32  // special words: at most 31 characters and a NUL

// One month, weekday or special day.
typedef struct date_name {
    int value;                           // days of a month (February 29), weekday (Monday 0 ..
                                         // Sunday 6), or day offset of a special day
    char locale_name[DATE_NAME_LEN];     // the locale's full name, upper-cased and trimmed
    char locale_abbrev[DATE_ABBREV_LEN]; // the locale's abbreviation, the same way
    char cat_name[DATE_NAME_LEN];        // the catalog's full name
    char cat_abbrev[DATE_ABBREV_LEN];    // the catalog's short name
} date_name_t;

#define DATE_NMONTHS 12
#define DATE_NWEEKDAYS 7
#define DATE_MAX_SPECIALDAYS 10

// The foundation library's per-thread slot of this unit (in ks_tls_block_t).
typedef struct date_tls {
    char *long_date_time;     // 128 bytes, date_fmt_long_date_time
    char *short_date_time;    // 128 bytes, date_fmt_short_date_time
    char *short_date;         // 32 bytes, date_fmt_short_date
    char *short_time;         // 128 bytes, date_fmt_short_time
    char *ls_date_time;       // 128 bytes, date_fmt_ls_date_time
    char *usage;              // 1,024 bytes, date_usage_date_time
    char *numeric;            // 128 bytes, date_fmt_token_numeric
    char *token_date_time;    // heap: last date_fmt_token_date_time
    char *token_date;         // heap: last date_fmt_token_date
    char *token_pname;        // heap: last date_fmt_token_date_time_pname
    char *token_utc;          // heap: last date_fmt_token_utc
    char *token_short;        // heap: last date_fmt_token_short_date_time
} date_tls_t;

// Time of day.
// Fills tv from gettimeofday; 1,000,000..1,999,999 microseconds carry one second; on failure
// or any other out-of-range value, the current time with 0 microseconds.
void date_get_timeval(struct timeval *tv);
// The broken-down local (UTC) time of *t, or of now when t is null; returns tm.
struct tm *date_get_localtime(const time_t *t, struct tm *tm);
struct tm *date_get_gmtime(const time_t *t, struct tm *tm);
// The same local calendar date and time a year before now (29 February gives 28 February).
time_t date_one_year_ago(time_t now);

// Display style of the process (1 legacy, 2 ISO 8601). The first call reads KVNE_ISO_DATE_FMT:
// exactly "0" selects the legacy style.
int date_fmt_get_default_date_style(void);
// Sets the process default; returns the previous one.
int date_fmt_set_default_style(int style);

// Formatters with per-thread results (local time).
const char *date_fmt_long_date_time(time_t t);   // "%c"
const char *date_fmt_short_date_time(time_t t);  // "%x %X"
const char *date_fmt_short_date(time_t t);       // "%x"
const char *date_fmt_short_time(time_t t);       // "%H:%M:%S"
const char *date_fmt_ls_date_time(time_t t);     // "%b %d %H:%M" within the last year, else "%b %d  %Y"
// A numeric token of the types above (6 and 7: the low 32 bits of t); an unknown type gives "".
const char *date_fmt_token_numeric(int type, time_t t);
const char *date_usage_date_time(void);

// Token formatting: a heap text (release with stg_free), or null for a negative t. style 0
// means the default style; utc nonzero formats in UTC; the last argument is not used.
char *date_fmt_token_general(time_t t, int type, int style, long microseconds, int utc,
                             int ignored);
// Per-thread wrappers that keep their last result (the previous one is released).
const char *date_fmt_token_date_time(time_t t);
const char *date_fmt_token_date(time_t t);
const char *date_fmt_token_short_date_time(time_t t);
const char *date_fmt_token_utc(time_t t);
const char *date_fmt_token_date_time_pname(time_t t);
// Releases the heap results of the token wrappers kept in a thread's block (thread end).
void date_token_tls_destructor(void *ks_tls_block);

// Parsers: 0 on success, 1 on failure.
int date_str_to_time(const char *text, time_t *t);
int date_str_to_time2(const char *text, int direction, time_t *t);
int date_str_to_time_legacy(const char *text, int direction, time_t *t);
int date_parse_iso_date(const char *text, int direction, time_t *t);
// Reads a numeric token of types 0..8: nonzero (true) on success, 0 on failure.
int date_numeric_str_to_time(int type, const char *text, time_t *t);
// The first n characters as a decimal number; -1 when they are not all digits or n >= 4.
int get_digits(int n, const char *text);

// Builds the name tables once per process (through a once-control).
void date_init(void);

#ifdef __cplusplus
}
#endif
