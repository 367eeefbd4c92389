// Reading a date in ISO 8601 basic and extended formats, truncated forms included: calendar,
// ordinal and week dates, times with optional fraction and zone. Omitted high-order parts are
// taken from now (in the text's zone) and resolved toward the past or the future.
#include <string.h>
#include <time.h>

#include "date_int.h"

namespace {

// Turns ISO 8601 text into a time_t in three stages that share one iso_fields record, where -1
// means that the text did not give the part. parse splits the text into fields by counting digits
// and hyphens, in_ranges checks the values, and date_parse_iso_date fills the gaps from the
// current time and converts the result. The small readers advance the caller's pointer, and a
// false from one of them ends the whole parse. The result is 0 on success and 1 on failure, with
// *t written only on success.
struct iso_fields {
    int cc = -1, yy = -1, mm = -1, dd = -1, ddd = -1, ww = -1, wd = -1;
    int hour = -1, minute = -1, second = -1;
    // Set for "Z" as well as for a numeric offset; it decides between UTC and local conversion,
    // since an offset of 0 alone could not tell them apart.
    bool zone = false;
    long offset = 0;  // seconds east of UTC
};

inline bool digit(char c)
{
    return c >= '0' && c <= '9';
}

int count_digits(const char *p)
{
    int n = 0;
    while (digit(p[n]))
        n++;
    return n;
}

// Expects that the caller has already counted at least n digits at p; nothing is checked here.
int value_of(const char *p, int n)
{
    int v = 0;
    for (int i = 0; i < n; i++)
        v = v * 10 + (p[i] - '0');
    return v;
}

// Takes exactly n digits (no more follow) at *p.
bool take(const char **p, int n, int *v)
{
    if (count_digits(*p) != n)
        return false;
    *v = value_of(*p, n);
    *p += n;
    return true;
}

// Takes n digits at *p, more may follow (basic formats packed together).
bool take_some(const char **p, int n, int *v)
{
    if (count_digits(*p) < n)
        return false;
    *v = value_of(*p, n);
    *p += n;
    return true;
}

inline bool is_w(char c)
{
    return c == 'W' || c == 'w';
}

inline bool is_t(char c)
{
    return c == 'T' || c == 't';
}

// Www, optionally followed by [-]D (hyphen required when hyphenated).
bool week(const char **p, bool hyphenated, iso_fields *f)
{
    if (!take_some(p, 2, &f->ww))
        return false;
    if (hyphenated) {
        if (**p == '-') {
            (*p)++;
            return take(p, 1, &f->wd);
        }
        // Mixed styles are refused: in 2024-W057 the 7 follows without its hyphen, so the count is
        // 1 and the parse fails.
        return count_digits(*p) == 0;
    }
    if (digit(**p))
        return take(p, 1, &f->wd);
    return true;
}

// What may follow CCYY or YY: -MM, -MM-DD, -DDD, -Www, -Www-D, Www, WwwD.
bool after_year(const char **p, iso_fields *f)
{
    if (**p == '-') {
        // Looks one character ahead before moving, because "-W" starts a week while "-" and digits
        // start a month or a day of the year.
        if (is_w((*p)[1])) {
            *p += 2;
            return week(p, true, f);
        }
        (*p)++;
        int n = count_digits(*p);
        // The digit count alone separates the forms: 2024-060 is day 60 of the year, 2024-06 is
        // June.
        if (n == 3)
            return take(p, 3, &f->ddd);
        if (!take(p, 2, &f->mm))
            return false;
        if (**p == '-') {
            (*p)++;
            return take(p, 2, &f->dd);
        }
        return true;
    }
    if (is_w(**p)) {
        (*p)++;
        return week(p, false, f);
    }
    return true;
}

// Succeeds without moving when no zone starts here; parse then rejects whatever is left over.
bool parse_zone(const char **p, iso_fields *f)
{
    char c = **p;
    if (c == 'Z' || c == 'z') {
        (*p)++;
        f->zone = true;
        return true;
    }
    if (c != '+' && c != '-')
        return true;
    (*p)++;
    int h = 0, m = 0;
    int n = count_digits(*p);
    if (n == 4) {
        take_some(p, 2, &h);
        take(p, 2, &m);
    } else if (n == 2) {
        take(p, 2, &h);
        if (**p == ':') {
            (*p)++;
            if (!take(p, 2, &m))
                return false;
        }
    } else {
        return false;
    }
    if (h > 23 || m > 59)
        return false;
    f->zone = true;
    // The sign covers hours and minutes together: -0330 gives -(10800 + 1800) = -12600.
    f->offset = (c == '-' ? -1 : 1) * (h * 3600L + m * 60L);
    return true;
}

bool parse_time(const char **p, iso_fields *f)
{
    // Each leading hyphen stands for an omitted larger unit: "--SS" has only seconds, "-MM",
    // "-MMSS" and "-MM:SS" lack the hour. A "-" that starts a zone is met only later, in
    // parse_zone.
    if (**p == '-') {
        if ((*p)[1] == '-') {
            *p += 2;
            if (!take(p, 2, &f->second))
                return false;
        } else {
            (*p)++;
            int n = count_digits(*p);
            if (n == 4) {
                take_some(p, 2, &f->minute);
                take(p, 2, &f->second);
            } else {
                if (!take(p, 2, &f->minute))
                    return false;
                if (**p == ':') {
                    (*p)++;
                    if (!take(p, 2, &f->second))
                        return false;
                }
            }
        }
    } else {
        // The length of the digit run picks the form: six is hhmmss, four is hhmm, and two is an
        // hour that may go on with ":".
        int n = count_digits(*p);
        if (n == 6) {
            take_some(p, 2, &f->hour);
            take_some(p, 2, &f->minute);
            take(p, 2, &f->second);
        } else if (n == 4) {
            take_some(p, 2, &f->hour);
            take(p, 2, &f->minute);
        } else if (n == 2) {
            take(p, 2, &f->hour);
            if (**p == ':') {
                (*p)++;
                if (!take(p, 2, &f->minute))
                    return false;
                if (**p == ':') {
                    (*p)++;
                    if (!take(p, 2, &f->second))
                        return false;
                    if (**p == '.') {
                        (*p)++;
                        int fraction = 0;
                        // The fraction must have exactly six digits; it is checked but not kept,
                        // so 12:30:45.123456 gives 12:30:45.
                        if (!take(p, 6, &fraction))
                            return false;
                    }
                }
            }
        } else {
            return false;
        }
    }
    return parse_zone(p, f);
}

bool parse_date(const char **p, iso_fields *f)
{
    int hyphens = 0;
    // Leading hyphens stand for omitted high-order parts, so their number selects which group of
    // truncated forms applies.
    while ((*p)[hyphens] == '-')
        hyphens++;
    switch (hyphens) {
    case 0: {
        int n = count_digits(*p);
        switch (n) {
        case 2:
            // Two digits are a year only if a hyphen or a week follows, as in 24-05; otherwise
            // they are a century, so 20 alone means 2000.
            if ((*p)[2] == '-' || is_w((*p)[2])) {
                take_some(p, 2, &f->yy);
                return after_year(p, f);
            }
            return take(p, 2, &f->cc);
        case 4:
            take_some(p, 2, &f->cc);
            take(p, 2, &f->yy);
            return after_year(p, f);
        case 5:
            take_some(p, 2, &f->yy);
            return take(p, 3, &f->ddd);
        // Six digits are read as yymmdd and not as a century, year and month: 200512 is 12 May
        // 2020.
        case 6:
            take_some(p, 2, &f->yy);
            take_some(p, 2, &f->mm);
            return take(p, 2, &f->dd);
        case 7:
            take_some(p, 2, &f->cc);
            take_some(p, 2, &f->yy);
            return take(p, 3, &f->ddd);
        case 8:
            take_some(p, 2, &f->cc);
            take_some(p, 2, &f->yy);
            take_some(p, 2, &f->mm);
            return take(p, 2, &f->dd);
        default:
            return false;
        }
    }
    case 1:
        (*p)++;
        if (is_w(**p)) {
            (*p)++;
            // "-W-3" is a weekday without a week number, which later resolves around today.
            if (**p == '-') {
                (*p)++;
                return take(p, 1, &f->wd);
            }
            return week(p, true, f);
        }
        switch (count_digits(*p)) {
        // After one hyphen, two digits are a year: -05-12 is December of year 05. A month and day
        // without a year need two hyphens, as in --05-12.
        case 2:
            take(p, 2, &f->yy);
            return after_year(p, f);
        case 3:
            return take(p, 3, &f->ddd);
        case 4:
            take_some(p, 2, &f->yy);
            return take(p, 2, &f->mm);
        default:
            return false;
        }
    case 2:
        *p += 2;
        if (count_digits(*p) == 4) {
            take_some(p, 2, &f->mm);
            return take(p, 2, &f->dd);
        }
        if (!take(p, 2, &f->mm))
            return false;
        if (**p == '-') {
            (*p)++;
            return take(p, 2, &f->dd);
        }
        return true;
    case 3:
        *p += 3;
        return take(p, 2, &f->dd);
    default:
        return false;
    }
}

bool parse(const char *text, iso_fields *f)
{
    const char *p = text;
    if (is_t(*p)) {
        p++;
        if (!parse_time(&p, f))
            return false;
    } else {
        int n = count_digits(p);
        // A time may come without "T" when its first digit run ends in ":" or "Z": 1230Z is a
        // time, whereas 1230 alone goes to parse_date.
        if (n > 0 && (p[n] == ':' || p[n] == 'Z' || p[n] == 'z')) {
            if (!parse_time(&p, f))
                return false;
        } else {
            if (!parse_date(&p, f))
                return false;
            if (is_t(*p)) {
                p++;
                if (!parse_time(&p, f))
                    return false;
            }
        }
    }
    // Text left over after the last field makes the whole parse fail.
    return *p == '\0';
}

bool in_ranges(const iso_fields &f)
{
    // Absent fields hold -1 and pass. The century limit keeps full years within 1900 to 2099; hour
    // 24 and second 60 are let through for the conversion to carry over.
    auto out = [](int v, int lo, int hi) { return v >= 0 && (v < lo || v > hi); };
    return !(out(f.cc, 19, 20) || out(f.mm, 1, 12) || out(f.dd, 1, 31) || out(f.ww, 1, 53) ||
             out(f.wd, 1, 7) || out(f.ddd, 1, 366) || out(f.hour, 0, 24) ||
             out(f.minute, 0, 59) || out(f.second, 0, 60));
}

// Orders two pairs, the first member deciding and the second breaking ties; the result is -1, 0 or
// 1.
int compare(int a1, int a2, int b1, int b2)
{
    if (a1 != b1)
        return a1 < b1 ? -1 : 1;
    if (a2 != b2)
        return a2 < b2 ? -1 : 1;
    return 0;
}

// Weekday of 3 January of a year, Sunday = 0.
int jan3_weekday(int year)
{
    struct tm j;
    memset(&j, 0, sizeof j);
    j.tm_year = year - 1900;
    j.tm_mday = 3;
    // Noon in UTC, converted and read back with the UTC functions, so the process's local zone has
    // no influence on the weekday.
    j.tm_hour = 12;
    time_t t = timegm(&j);
    struct tm out;
    gmtime_r(&t, &out);
    return out.tm_wday;
}

}  // namespace

int date_parse_iso_date(const char *text, int direction, time_t *t)
{
    if (text == nullptr || text[0] == '\0')
        return 1;
    iso_fields f;
    if (!parse(text, &f) || !in_ranges(f))
        return 1;

    // Now, in the text's zone.
    time_t now = time(nullptr);
    struct tm nt;
    if (f.zone) {
        // Shifting the clock by the offset makes gmtime_r show the wall time of that zone: at
        // 23:00 UTC with +02:00 its date is already tomorrow's.
        time_t shifted = now + f.offset;
        if (gmtime_r(&shifted, &nt) == nullptr)
            return 1;
    } else if (localtime_r(&now, &nt) == nullptr) {
        return 1;
    }
    int cur_year = nt.tm_year + 1900, cur_mon = nt.tm_mon + 1, cur_day = nt.tm_mday;
    int cur_yday = nt.tm_yday + 1;
    // ISO weekdays run from Monday = 1 to Sunday = 7, while tm_wday has Sunday = 0.
    int u = nt.tm_wday == 0 ? 7 : nt.tm_wday;
    int cur_week = 0, cur_week_year = 0;
    date_iso_week(&nt, &cur_week, &cur_week_year);

    // Omitted larger time units come from now, but smaller ones stay at -1 and become 0 below: an
    // hour alone means that hour exactly.
    if (f.second >= 0 && f.minute < 0 && f.hour < 0) {
        f.minute = nt.tm_min;
        f.hour = nt.tm_hour;
    } else if (f.minute >= 0 && f.hour < 0) {
        f.hour = nt.tm_hour;
    }

    bool has_date = f.cc >= 0 || f.yy >= 0 || f.mm >= 0 || f.dd >= 0 || f.ddd >= 0 ||
                    f.ww >= 0 || f.wd >= 0;
    int year = cur_year, mon = cur_mon, day = cur_day;
    bool past = direction == DATE_DIRECTION_PAST, future = direction == DATE_DIRECTION_FUTURE;
    if (!has_date) {
        // A time alone is today.
    } else if (f.wd >= 0 && f.ww < 0) {
        // A weekday alone: this week, or the previous or next one.
        int delta = f.wd - u;
        // On a Wednesday (3), Friday (5) gives a delta of 2; for the past it becomes -5, last
        // Friday. The same weekday gives 0, today, in both directions.
        if (past && f.wd > u)
            delta -= 7;
        else if (future && f.wd < u)
            delta += 7;
        day = cur_day + delta;
    } else if (f.dd >= 0 && f.mm < 0) {
        // A day of month alone: this month, or the previous or next one.
        day = f.dd;
        // In January this leaves month 0; the conversion at the end carries it to December of the
        // year before.
        if (past && f.dd > cur_day)
            mon--;
        else if (future && f.dd < cur_day)
            mon++;
    } else {
        if (f.cc >= 0 && f.yy >= 0) {
            year = f.cc * 100 + f.yy;
        } else if (f.cc >= 0) {
            year = f.cc * 100;
        } else if (f.yy >= 0) {
            // Two-digit years split after 50: 50 is 2050 and 51 is 1951. The numeric and legacy
            // readers split elsewhere.
            year = (f.yy <= 50 ? 2000 : 1900) + f.yy;
        } else {
            int cmp = 0;
            if (f.ww >= 0) {
                // Near New Year the year that owns the current week can differ from the calendar
                // year, so week dates start from the week's own year.
                year = cur_week_year;
                cmp = compare(f.ww, f.wd >= 0 ? f.wd : 1, cur_week, u);
            } else if (f.ddd >= 0) {
                cmp = compare(f.ddd, 0, cur_yday, 0);
            } else if (f.mm >= 0) {
                // A missing day counts as the first: on 10 May, --05 compares as earlier than
                // today, so a future search moves it to next year.
                cmp = compare(f.mm, f.dd >= 0 ? f.dd : 1, cur_mon, cur_day);
            }
            if (past && cmp > 0)
                year--;
            else if (future && cmp < 0)
                year++;
        }
        if (f.ww >= 0) {
            int wd = f.wd >= 0 ? f.wd : 1;
            mon = 1;
            // Week 1 is the one holding 4 January, so its Monday is day 4 - jan3_weekday. For
            // 2024, where 3 January is a Wednesday (3), W01-1 gives 7 + 1 - 3 - 4 = 1 and W10-1
            // gives 64, which the conversion carries over to 4 March.
            day = f.ww * 7 + wd - jan3_weekday(year) - 4;
        } else if (f.ddd >= 0) {
            mon = 1;
            // A day of the year is passed as a day of January; 60 becomes 29 February in a leap
            // year and 1 March otherwise.
            day = f.ddd;
        } else if (f.mm >= 0) {
            mon = f.mm;
            day = f.dd >= 0 ? f.dd : 1;
        } else {
            mon = 1;
            day = 1;
        }
    }

    struct tm r;
    memset(&r, 0, sizeof r);
    r.tm_year = year - 1900;
    r.tm_mon = mon - 1;
    r.tm_mday = day;
    r.tm_hour = f.hour >= 0 ? f.hour : 0;
    r.tm_min = f.minute >= 0 ? f.minute : 0;
    r.tm_sec = f.second >= 0 ? f.second : 0;
    r.tm_isdst = -1;
    // With a zone the fields are first converted as if they were UTC, then the offset is taken
    // off: 12:00+02:00 becomes 10:00 UTC.
    time_t result = f.zone ? timegm(&r) : mktime(&r);
    if (result == (time_t)-1 || result < 0)
        return 1;
    if (f.zone)
        result -= f.offset;
    // Checked again because subtracting an eastern offset can take a time near the epoch below
    // zero.
    if (result < 0)
        return 1;
    *t = result;
    return 0;
}
