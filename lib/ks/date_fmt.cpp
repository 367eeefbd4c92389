// Date formatting: the locale's long and short forms, the directory-listing form, numeric
// tokens, the usage text, and date tokens in the legacy and the ISO 8601 style. Results lie in
// the calling thread's slots (ks_tls_block_t.date) or in heap texts owned by the caller.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "date_int.h"
#include "ks/ks_tls.h"
#include "ks/stg.h"
#include "ks/strutl.h"

namespace {

// strftime with a format built at run time (from fixed conversions and catalog separators
// whose '%' are doubled); 0 also when the result did not fit.
size_t fmt_time(char *buf, size_t size, const char *format, const struct tm *tm)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // When this returns 0 the buffer's contents are unspecified, so callers write the terminator
    // themselves before using the buffer.
    return strftime(buf, size, format, tm);
#pragma GCC diagnostic pop
}

constexpr size_t kFmtBuf = 128;
constexpr size_t kTokenBuf = 256;
constexpr size_t kShortDateBuf = 32;
constexpr size_t kUsageBuf = 1024;

// The calling thread's buffer in *slot, allocated from the block's area on first use; null
// when it cannot be had.
char *slot_buffer(char **slot, size_t size)
{
    // The size counts only on the thread's first call for a slot, so each slot has to be used with
    // one constant size.
    if (*slot == nullptr) {
        ks_tls_block_t *block = ks_tls_get();
        *slot = (char *)stg_alloc(block->area, size);
        if (*slot != nullptr)
            (*slot)[0] = '\0';
    }
    // After a failed allocation the slot stays null, so the next call tries again instead of
    // remembering the failure.
    return *slot;
}

date_tls_t *date_slots(void)
{
    return &ks_tls_get()->date;
}

// strftime of local time t into the thread's buffer of the given slot.
const char *format_local(char **slot, size_t size, const char *format, time_t t)
{
    // The same buffer serves the next call for this slot, so a returned text lasts only until this
    // thread formats into the slot again.
    char *buf = slot_buffer(slot, size);
    if (buf == nullptr)
        return "";
    struct tm tm;
    if (localtime_r(&t, &tm) == nullptr || fmt_time(buf, size, format, &tm) == 0)
        buf[0] = '\0';
    return buf;
}

// True when t lies within the last year (later than a year ago, not later than now).
bool within_last_year(time_t t)
{
    time_t now = time(nullptr);
    // Both bounds matter: a time exactly one year old and a time in the future count as not
    // recent, and the callers then print a form with the year.
    return t > date_one_year_ago(now) && t <= now;
}

// Appends text to a strftime format with every '%' doubled so it stays literal.
void append_literal(char *format, size_t size, const char *text)
{
    size_t n = strlen(format);
    // Reserving two bytes beyond n leaves room for a doubled '%' and the terminator. With a size
    // of 64 the last pass starts at n = 61, fills at most 61 and 62, and leaves 63 for the
    // terminator.
    for (const char *p = text; *p != '\0' && n + 2 < size; p++) {
        if (*p == '%')
            format[n++] = '%';
        format[n++] = *p;
    }
    format[n] = '\0';
}

// Unlike append_literal this copies '%' unchanged, so strftime expands the conversions. Use it for
// fixed conversion text and append_literal for separators.
void append_format(char *format, size_t size, const char *conversions)
{
    size_t n = strlen(format);
    strutl_cpy_buf(format + n, conversions, size - n);
}

// Builds a strftime format for the type, expands it, squeezes out blanks and returns a heap copy;
// an unknown type gives null. The utc flag only adds the suffix here, since tm was already broken
// down in the right zone by the caller.
char *legacy_token(const struct tm *tm, time_t t, int type, int utc)
{
    char format[64];
    switch (type) {
    case DATE_TOKEN_DATE_TIME:
    case DATE_TOKEN_DATE_TIME_USEC:
        // snprintf turns each "%%" into one '%', which leaves a format for strftime. With utc set
        // it becomes "%d-%b-%y.%H:%M:%SUTC", giving for example 05-Mar-24.14:07:09UTC in an
        // English locale. Both types share this form, so no microseconds are printed in the legacy
        // style.
        snprintf(format, sizeof format, "%%d-%%b-%%y.%%H%s%%M%s%%S%s", ":", ":",
                 utc ? "UTC" : "");
        break;
    case DATE_TOKEN_DATE:
        strutl_cpy_buf(format, "%d-%b-%y", sizeof format);
        break;
    case DATE_TOKEN_SHORT_DATE_TIME:
        // A recent time drops the year and shows hours and minutes; any other drops the time of
        // day and shows a four-digit year.
        if (within_last_year(t))
            snprintf(format, sizeof format, "%%d-%%b.%%H%s%%M%s", ":", utc ? "UTC" : "");
        else
            strutl_cpy_buf(format, "%d-%b-%Y", sizeof format);
        break;
    default:
        return nullptr;
    }
    char buf[kFmtBuf];
    if (fmt_time(buf, sizeof buf, format, tm) == 0)
        buf[0] = '\0';
    // Blanks (a locale's padded month names) never appear in a token.
    char *w = buf;
    // Compacts in place: w never gets ahead of r, so no character is overwritten before it is
    // read.
    for (const char *r = buf; *r != '\0'; r++)
        if (*r != ' ')
            *w++ = *r;
    *w = '\0';
    return stg_strdup(buf);
}

void iso_zone(time_t t, int utc, char *zone, size_t size)
{
    if (utc) {
        strutl_cpy_buf(zone, "Z", size);
        return;
    }
    long offset = date_local_offset(t);
    // Local time that coincides with UTC is written as "Z" too, so the suffix alone does not tell
    // whether utc was requested.
    if (offset == 0) {
        strutl_cpy_buf(zone, "Z", size);
        return;
    }
    char sign = offset > 0 ? '+' : '-';
    // The sign is split off first so that hours and minutes are both computed from a non-negative
    // number. An offset of -12600 gives a = 12600, then 3 hours and 1800 / 60 = 30 minutes,
    // printed as -03:30.
    long a = offset > 0 ? offset : -offset;
    snprintf(zone, size, "%c%02ld%s%02ld", sign, a / 3600, ":", (a % 3600) / 60);
}

char *iso_token(const struct tm *tm, time_t t, int type, long usec, int utc)
{
    char zone[64];
    char buf[kTokenBuf];
    int year = tm->tm_year + 1900, mon = tm->tm_mon + 1, day = tm->tm_mday;
    switch (type) {
    case DATE_TOKEN_DATE_TIME:
        iso_zone(t, utc, zone, sizeof zone);
        snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d%s%02d%s%02d%s", year, mon, day,
                 tm->tm_hour, ":", tm->tm_min, ":", tm->tm_sec, zone);
        break;
    case DATE_TOKEN_SHORT_DATE_TIME:
        // A recent time gets "--" in place of the year and carries no zone, as in --03-05T14:07.
        // Any other time falls through to the plain date form.
        if (within_last_year(t)) {
            snprintf(buf, sizeof buf, "--%02d-%02dT%02d%s%02d", mon, day, tm->tm_hour, ":",
                     tm->tm_min);
            break;
        }
        [[fallthrough]];
    case DATE_TOKEN_DATE:
        snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, mon, day);
        break;
    case DATE_TOKEN_DATE_TIME_USEC:
        iso_zone(t, utc, zone, sizeof zone);
        // The fraction is padded to six digits, so 42 microseconds print as .000042 and not as
        // .42.
        snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d%s%02d%s%02d.%06d%s", year, mon, day,
                 tm->tm_hour, ":", tm->tm_min, ":", tm->tm_sec, (int)usec, zone);
        break;
    default:
        return nullptr;
    }
    return stg_strdup(buf);
}

// Keeps a wrapper's new heap result in its slot, releasing the previous one.
const char *keep(char **slot, char *text)
{
    // The new text was made before this call, as an argument, so the old one can go now. The
    // pointer returned by the previous call of the same wrapper becomes invalid here. A null text
    // is stored and returned as null, whereas the slot buffer formatters return an empty string.
    stg_free(*slot);
    *slot = text;
    return text;
}

}  // namespace

const char *date_fmt_long_date_time(time_t t)
{
    return format_local(&date_slots()->long_date_time, kFmtBuf, "%c", t);
}

const char *date_fmt_short_date_time(time_t t)
{
    return format_local(&date_slots()->short_date_time, kFmtBuf, "%x %X", t);
}

const char *date_fmt_short_date(time_t t)
{
    return format_local(&date_slots()->short_date, kShortDateBuf, "%x", t);
}

const char *date_fmt_short_time(time_t t)
{
    return format_local(&date_slots()->short_time, kFmtBuf, "%H:%M:%S", t);
}

const char *date_fmt_ls_date_time(time_t t)
{
    // The two blanks before %Y make up for the year being one character shorter than hh:mm, so
    // both forms line up in a listing.
    const char *format = within_last_year(t) ? "%b %d %H:%M" : "%b %d  %Y";
    return format_local(&date_slots()->ls_date_time, kFmtBuf, format, t);
}

const char *date_fmt_token_numeric(int type, time_t t)
{
    // The separators appended below are filled in by date_init; without it they could still be
    // empty.
    date_init();
    char *buf = slot_buffer(&date_slots()->numeric, kFmtBuf);
    if (buf == nullptr)
        return "";
    if (type == DATE_NUMERIC_SECONDS || type == DATE_NUMERIC_SECONDS_HEX) {
        // Only the low 32 bits of the time are printed, in base 10 or 16. No separators or local
        // time are involved, so this path returns before a format is built.
        const char *digits =
            strutl_u32tostr((uint32_t)t, type == DATE_NUMERIC_SECONDS ? 10 : 16, -1);
        strutl_cpy_buf(buf, digits != nullptr ? digits : "", kFmtBuf);
        return buf;
    }
    char format[64] = "";
    // The format is put together in two steps: this switch chooses the date part and the next one
    // adds the time part. With the separators "." and ":" the type YYMMDD_HH_MM becomes
    // "%y%m%d.%H:%M", for example 240305.14:07.
    switch (type) {
    case DATE_NUMERIC_YYMMDD_HHMMSS:
    case DATE_NUMERIC_YYMMDD_HHMM:
    case DATE_NUMERIC_YYMMDD:
    case DATE_NUMERIC_YYMMDD_HH_MM:
        append_format(format, sizeof format, "%y%m%d");
        break;
    case DATE_NUMERIC_YYYYMMDD_HHMMSS:
    case DATE_NUMERIC_YYYYMMDD_HHMM:
    case DATE_NUMERIC_YYYYMMDD:
        append_format(format, sizeof format, "%Y%m%d");
        break;
    default:
        // An unknown type gives an empty text, not null, and also clears what the previous call
        // left in the buffer.
        buf[0] = '\0';
        return buf;
    }
    switch (type) {
    case DATE_NUMERIC_YYMMDD_HHMMSS:
    case DATE_NUMERIC_YYYYMMDD_HHMMSS:
        append_literal(format, sizeof format, date_fieldsep);
        append_format(format, sizeof format, "%H%M%S");
        break;
    case DATE_NUMERIC_YYMMDD_HHMM:
    case DATE_NUMERIC_YYYYMMDD_HHMM:
        append_literal(format, sizeof format, date_fieldsep);
        append_format(format, sizeof format, "%H%M");
        break;
    case DATE_NUMERIC_YYMMDD_HH_MM:
        append_literal(format, sizeof format, date_fieldsep);
        append_format(format, sizeof format, "%H");
        append_literal(format, sizeof format, date_timesep);
        append_format(format, sizeof format, "%M");
        break;
    // The date-only types end up here and keep the format without a time part.
    default:
        break;
    }
    struct tm tm;
    if (localtime_r(&t, &tm) == nullptr || fmt_time(buf, kFmtBuf, format, &tm) == 0)
        buf[0] = '\0';
    return buf;
}

const char *date_usage_date_time(void)
{
    char *buf = slot_buffer(&date_slots()->usage, kUsageBuf);
    if (buf == nullptr)
        return "";
    if (imsg_snprintf_taggable(IMSG_MODE_PLAIN, buf, kUsageBuf, &_date_ks_msg_table,
                               DATE_MSG_USAGE) < 0)
        buf[0] = '\0';
    return buf;
}

// Checks the time, settles the style, breaks the time down in UTC or local time and passes it to
// the builder for that style. The result is a new heap text owned by the caller, or null for a
// negative time, an unknown style or an unknown type.
char *date_fmt_token_general(time_t t, int type, int style, long microseconds, int utc,
                             int ignored)
{
    (void)ignored;
    if (t < 0)
        return nullptr;
    // Style 0 stands for the configured default, so it has to be replaced before the comparisons
    // below.
    if (style == 0)
        style = date_fmt_get_default_date_style();
    struct tm tm;
    if ((utc ? gmtime_r(&t, &tm) : localtime_r(&t, &tm)) == nullptr)
        return nullptr;
    if (style == DATE_FMT_STYLE_LEGACY)
        return legacy_token(&tm, t, type, utc);
    if (style == DATE_FMT_STYLE_ISO8601)
        return iso_token(&tm, t, type, microseconds, utc);
    return nullptr;
}

const char *date_fmt_token_date_time(time_t t)
{
    // Style 0 and utc 0 select the default style in local time; the wrappers below differ from
    // this one in type, utc flag or slot.
    return keep(&date_slots()->token_date_time,
                date_fmt_token_general(t, DATE_TOKEN_DATE_TIME, 0, 0, 0, 0));
}

const char *date_fmt_token_date(time_t t)
{
    return keep(&date_slots()->token_date, date_fmt_token_general(t, DATE_TOKEN_DATE, 0, 0, 0, 0));
}

const char *date_fmt_token_short_date_time(time_t t)
{
    return keep(&date_slots()->token_short,
                date_fmt_token_general(t, DATE_TOKEN_SHORT_DATE_TIME, 0, 0, 0, 0));
}

const char *date_fmt_token_utc(time_t t)
{
    return keep(&date_slots()->token_utc,
                date_fmt_token_general(t, DATE_TOKEN_DATE_TIME, 0, 0, 1, 0));
}

const char *date_fmt_token_date_time_pname(time_t t)
{
    // The text is the same as that of date_fmt_token_date_time, but the separate slot lets a
    // caller hold both results at once.
    return keep(&date_slots()->token_pname,
                date_fmt_token_general(t, DATE_TOKEN_DATE_TIME, 0, 0, 0, 0));
}

void date_token_tls_destructor(void *ks_tls_block)
{
    if (ks_tls_block == nullptr)
        return;
    date_tls_t *d = &((ks_tls_block_t *)ks_tls_block)->date;
    // Only these five slots hold texts from stg_strdup. The others point to buffers allocated from
    // the block's area and must not be added here. A new wrapper that uses keep needs its slot in
    // this list, or its last text leaks when the thread ends.
    char **heap[] = {&d->token_date_time, &d->token_date, &d->token_pname, &d->token_utc,
                     &d->token_short};
    for (char **p : heap) {
        stg_free(*p);
        *p = nullptr;
    }
}
