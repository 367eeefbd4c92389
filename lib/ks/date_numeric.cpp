// Reading the numeric date tokens (yymmdd.hhmmss and its relatives, or plain seconds in
// decimal or hexadecimal) back into times.
#include <stdint.h>
#include <string.h>
#include <time.h>

#include "date_int.h"
#include "ks/strutl.h"

// Turns a numeric date token into a time_t. date_numeric_str_to_time picks the route by type:
// plain seconds go through strutl_strtol, while dates are read left to right through one moving
// pointer, two digits at a time, and handed to mktime as local time. get_digits gives -1 at a
// non-digit, the terminator included, so the pointer does not move past the end of the text. The
// result is 1 on success and 0 on failure, and *t is written only on success.
int get_digits(int n, const char *text)
{
    if (n < 0 || n >= 4)
        return -1;
    int v = 0;
    for (int i = 0; i < n; i++) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        v = v * 10 + (text[i] - '0');
    }
    return v;
}

namespace {

// Reads a two-digit field; at the end of the text the field (a time field) counts as 0.
bool time_field(const char **p, int *v)
{
    if (**p == '\0') {
        *v = 0;
        return true;
    }
    *v = get_digits(2, *p);
    if (*v < 0)
        return false;
    *p += 2;
    return true;
}

// Steps over sep; true also at the end of the text (the remaining time fields are missing).
bool separator(const char **p, const char *sep)
{
    if (**p == '\0')
        return true;
    size_t n = strlen(sep);
    if (strncmp(*p, sep, n) != 0)
        return false;
    *p += n;
    return true;
}

}  // namespace

int date_numeric_str_to_time(int type, const char *text, time_t *t)
{
    if (text == nullptr)
        return 0;
    if (type == DATE_NUMERIC_SECONDS || type == DATE_NUMERIC_SECONDS_HEX) {
        int64_t v = 0;
        if (strutl_strtol(text, type == DATE_NUMERIC_SECONDS ? 10 : 16, &v) != 0)
            return 0;
        *t = (time_t)v;
        return 1;
    }
    if (type < DATE_NUMERIC_YYMMDD_HHMMSS || type > DATE_NUMERIC_YYMMDD_HH_MM)
        return 0;
    date_init();

    const char *p = text;
    bool four_digit_year = type == DATE_NUMERIC_YYYYMMDD_HHMMSS ||
                           type == DATE_NUMERIC_YYYYMMDD_HHMM || type == DATE_NUMERIC_YYYYMMDD;
    int year = 0;
    if (four_digit_year) {
        int hi = get_digits(2, p);
        // The second pair is read only when the first held two digits; otherwise p + 2 could lie
        // beyond the terminator.
        int lo = hi < 0 ? -1 : get_digits(2, p + 2);
        if (lo < 0)
            return 0;
        year = hi * 100 + lo;
        p += 4;
    } else {
        year = get_digits(2, p);
        if (year < 0)
            return 0;
        p += 2;
    }
    // Two-digit years split at 70: 69 becomes 2069 and 70 becomes 1970, while a value of 100 or
    // more stays as it is.
    if (year < 70)
        year += 2000;
    else if (year < 100)
        year += 1900;
    int month = get_digits(2, p);
    if (month < 0)
        return 0;
    p += 2;
    int day = get_digits(2, p);
    if (day < 0)
        return 0;
    p += 2;

    int hour = 0, minute = 0, second = 0;
    switch (type) {
    case DATE_NUMERIC_YYMMDD_HHMMSS:
    case DATE_NUMERIC_YYYYMMDD_HHMMSS:
        // A missing tail reads as zeros: with "." as the separator, 240131.14 gives 14:00:00 and
        // 240131 gives midnight.
        if (!separator(&p, date_fieldsep) || !time_field(&p, &hour) ||
            !time_field(&p, &minute) || !time_field(&p, &second))
            return 0;
        break;
    case DATE_NUMERIC_YYMMDD_HHMM:
    case DATE_NUMERIC_YYYYMMDD_HHMM:
        if (!separator(&p, date_fieldsep) || !time_field(&p, &hour) || !time_field(&p, &minute))
            return 0;
        break;
    case DATE_NUMERIC_YYMMDD_HH_MM:
        if (!separator(&p, date_fieldsep) || !time_field(&p, &hour) ||
            !separator(&p, date_timesep) || !time_field(&p, &minute))
            return 0;
        break;
    default:
        break;
    }

    struct tm r;
    memset(&r, 0, sizeof r);
    r.tm_year = year - 1900;
    r.tm_mon = month - 1;
    r.tm_mday = day;
    r.tm_hour = hour;
    r.tm_min = minute;
    r.tm_sec = second;
    // -1 leaves it to mktime to work out whether summer time applies on that date.
    r.tm_isdst = -1;
    time_t result = mktime(&r);
    if (result == (time_t)-1)
        return 0;
    *t = result;
    return 1;
}
