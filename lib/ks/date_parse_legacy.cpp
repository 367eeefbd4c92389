// Reading a user's date in the legacy grammar: day-month[-year] with month names of the locale
// or the catalog, weekday names, "today", "yesterday", "now", "none", and a 24-hour time with
// an optional "UTC" zone; and the entry points that try the legacy grammar, then ISO 8601.
#include <ctype.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

#include "date_int.h"
#include "ks/strutl.h"
#include "ks/strutl_mb.h"

namespace {

// Reads a typed date by cutting a case-converted copy of the text in place.
// date_str_to_time_legacy handles the whole-text words, splits the rest into a date and a time,
// lets read_date and read_time fill their records, and combines these with today's local date. The
// cuts overwrite separators with terminators, which is why the caller's text stays whole for the
// ISO reader that date_str_to_time2 tries next. Results are 0 on success and 1 on failure, with *t
// written only on success.
constexpr size_t kMaxText = 1023;

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// A whole decimal number within lo..hi.
bool read_number(const char *text, long lo, long hi, long *value)
{
    int64_t v = 0;
    // Empty text is refused before the conversion, so a missing field such as the minutes of "10:"
    // fails instead of counting as 0.
    if (text[0] == '\0' || strutl_strtol(text, 10, &v) != 0 || v < lo || v > hi)
        return false;
    *value = (long)v;
    return true;
}

// Finds sep in text from offset start; false for an empty separator.
bool find_sep(const char *text, size_t start, const char *sep, size_t *pos)
{
    // An empty separator would otherwise match at the start of any text.
    return sep[0] != '\0' && strutl_find_str(text, start, sep, pos);
}

// Zone after "UTC": empty, or hours with an optional sign and optionally ":" and minutes (the
// minutes take the sign of a leading "-").
bool read_zone(char *zone, long *offset)
{
    *offset = 0;
    if (zone[0] == '\0')
        return true;
    // The sign is noted from the text because the number loses it when the hours are 0: -0:30
    // gives hours 0 and minutes -30, an offset of -1800.
    bool negative = zone[0] == '-';
    long hours = 0, minutes = 0;
    size_t c = 0;
    if (find_sep(zone, 0, date_timesep, &c)) {
        zone[c] = '\0';
        if (!read_number(zone + c + strlen(date_timesep), 0, 59, &minutes))
            return false;
    }
    // Cutting at the separator can leave no hours, as in ":30"; such a zone is refused.
    if (zone[0] == '\0' || !read_number(zone, -23, 23, &hours))
        return false;
    if (negative)
        minutes = -minutes;
    *offset = hours * 3600 + minutes * 60;
    return true;
}

// The defaults stand for local midnight, the result when no time is written.
struct legacy_time {
    long hour = 0, minute = 0, second = 0;
    bool utc = false;
    long offset = 0;
};

bool read_time(char *text, legacy_time *lt)
{
    size_t tlen = strlen(date_timesep), zlen = strlen(date_tzsep);
    size_t c1 = 0;
    // At least hours and minutes are required; a bare hour is not a time.
    if (!find_sep(text, 0, date_timesep, &c1))
        return false;
    text[c1] = '\0';
    if (!read_number(text, 0, 23, &lt->hour))
        return false;
    char *rest = text + c1 + tlen;
    size_t tz = 0, c2 = 0;
    // Both separators are located before either cut, since a terminator written for one would hide
    // the other.
    bool has_tz = find_sep(rest, 0, date_tzsep, &tz);
    bool has_c2 = find_sep(rest, 0, date_timesep, &c2);
    char *minutes = rest, *seconds = nullptr, *zone = nullptr;
    // A zone that starts before the next time separator owns that separator: in 10:15UTC+5:30 the
    // second ":" belongs to the zone, not to seconds.
    if (has_tz && (!has_c2 || tz < c2)) {
        rest[tz] = '\0';
        zone = rest + tz + zlen;
    } else if (has_c2) {
        rest[c2] = '\0';
        seconds = rest + c2 + tlen;
        size_t tz2 = 0;
        if (find_sep(seconds, 0, date_tzsep, &tz2)) {
            seconds[tz2] = '\0';
            zone = seconds + tz2 + zlen;
        }
    }
    if (!read_number(minutes, 0, 59, &lt->minute))
        return false;
    if (seconds != nullptr && !read_number(seconds, 0, 59, &lt->second))
        return false;
    if (zone != nullptr) {
        // The presence of the separator is enough: 10:15UTC has an empty zone and means offset 0.
        lt->utc = true;
        if (!read_zone(zone, &lt->offset))
            return false;
    }
    return true;
}

// Index of the name matching word, locale names of every entry first, then catalog names.
int match_name(const date_name_t *names, int count, const char *word)
{
    // Finishing the locale pass over every entry first keeps a catalog name from hiding a locale
    // name further down the table.
    for (int pass = 0; pass < 2; pass++)
        for (int i = 0; i < count; i++)
            if (date_name_matches(&names[i], word, pass == 0, pass == 1))
                return i;
    return -1;
}

// Untouched, the record means today: no written day and an offset of 0.
struct legacy_date {
    bool explicit_day = false;  // day and month were written
    bool has_year = false;
    long year = 0, month = 0, day = 0;  // month 0..11
    long day_offset = 0;                // special day or weekday, from today
};

bool read_date(char *text, int direction, const struct tm *today, legacy_date *ld)
{
    size_t dlen = strlen(date_datesep);
    size_t p1 = 0;
    // Without a date separator the text must be a single word, tried as a special day before a
    // weekday.
    if (!find_sep(text, 0, date_datesep, &p1)) {
        for (int i = 0; i < date_nspecialdays; i++) {
            if (date_name_matches(&date_specialdays[i], text, false, true)) {
                ld->day_offset = date_specialdays[i].value;
                return true;
            }
        }
        int wd = match_name(date_weekdays, date_nweekdays, text);
        if (wd < 0)
            return false;
        int now = today->tm_wday;
        // The index found is compared with tm_wday, so date_weekdays has to start with Sunday. On
        // a Wednesday (3), Friday (5) gives (5 - 3 + 7) % 7 = 2 for the future and -((3 - 5 + 7) %
        // 7) = -5 otherwise; today's own weekday stays at 0.
        if (wd != now)
            ld->day_offset = direction == DATE_DIRECTION_FUTURE ? (wd - now + 7) % 7
                                                                : -((now - wd + 7) % 7);
        return true;
    }
    text[p1] = '\0';
    char *day = text;
    char *month = text + p1 + dlen;
    char *year = nullptr;
    size_t p2 = 0;
    if (find_sep(month, 0, date_datesep, &p2)) {
        month[p2] = '\0';
        year = month + p2 + dlen;
    }
    int m = match_name(date_months, date_nmonths, month);
    if (m < 0)
        return false;
    // The month is matched first because its table entry's value is the highest day accepted here.
    if (!read_number(day, 1, date_months[m].value, &ld->day))
        return false;
    ld->month = m;
    ld->explicit_day = true;
    if (year != nullptr) {
        long y = 0;
        if (!read_number(year, 0, 999999, &y))
            return false;
        // 0 to 68 become 2000 to 2068 and 69 to 99 become 1969 to 1999; 100 to 1968 are refused,
        // and later years stand as written.
        if (y <= 68)
            y += 2000;
        else if (y <= 99)
            y += 1900;
        else if (y < 1969)
            return false;
        ld->year = y;
        ld->has_year = true;
    }
    return true;
}

}  // namespace

int date_str_to_time_legacy(const char *text, int direction, time_t *t)
{
    // The length limit also bounds the local buffer below.
    if (text == nullptr || text[0] == '\0' || strlen(text) > kMaxText)
        return 1;
    date_init();
    // Four bytes for each input byte leave room for letters whose converted form takes more bytes.
    char up[4 * kMaxText + 1];
    if (!strutl_cvt_case_string(text, 1, sizeof up, up))
        return 1;
    char *s = up;
    while (is_blank(*s))
        s++;
    size_t n = strlen(s);
    while (n > 0 && is_blank(s[n - 1]))
        s[--n] = '\0';
    if (n == 0)
        return 1;
    // Outer blanks were trimmed above; one inside the text rules out this grammar.
    for (size_t i = 0; i < n; i++)
        if (is_blank(s[i]))
            return 1;

    if (strcmp(s, date_none_str) == 0) {
        *t = 0;
        return 0;
    }
    time_t now = time(nullptr);
    struct tm today;
    if (localtime_r(&now, &today) == nullptr)
        return 1;
    if (strcmp(s, date_now_str) == 0) {
        *t = now;
        return 0;
    }

    // Split into date and time at the field separator (at a second "." when there is one).
    char *date_part = nullptr, *time_part = nullptr;
    size_t pos = 0;
    if (find_sep(s, 0, date_fieldsep, &pos)) {
        size_t split = pos;
        size_t second = 0;
        // A "." inside the date, as in 1-MAR.-2024.10:15, would otherwise be taken for the split;
        // the second one leaves 1-MAR.-2024 as the date.
        if (strcmp(date_fieldsep, ".") == 0 && strutl_find_str(s, pos + 1, ".", &second))
            split = second;
        s[split] = '\0';
        date_part = s;
        time_part = s + split + strlen(date_fieldsep);
    } else if (find_sep(s, 0, date_timesep, &pos)) {
        // A time alone leaves date_part null, so the date stays today.
        time_part = s;
    } else {
        date_part = s;
    }

    legacy_time lt;
    // A part left empty by the split is skipped, so a date with a trailing separator means
    // midnight.
    if (time_part != nullptr && time_part[0] != '\0' && !read_time(time_part, &lt))
        return 1;
    legacy_date ld;
    if (date_part != nullptr && date_part[0] != '\0' &&
        !read_date(date_part, direction, &today, &ld))
        return 1;

    long year = today.tm_year + 1900L, month = today.tm_mon, day = today.tm_mday;
    if (ld.explicit_day) {
        month = ld.month;
        day = ld.day;
        if (ld.has_year) {
            year = ld.year;
        } else if (direction == DATE_DIRECTION_PAST &&
                   (month > today.tm_mon || (month == today.tm_mon && day > today.tm_mday))) {
            // On 10 May, 20 December without a year means last December when looking back; 10 May
            // itself stays in this year.
            year--;
        } else if (direction == DATE_DIRECTION_FUTURE &&
                   (month < today.tm_mon || (month == today.tm_mon && day < today.tm_mday))) {
            year++;
        }
        // This has to wait until the year is settled: 29 February resolved to 2023 is refused,
        // since mktime would turn it into 1 March.
        if (month == 1 && day == 29 && year % 4 != 0)
            return 1;
    }

    struct tm r;
    memset(&r, 0, sizeof r);
    r.tm_year = (int)(year - 1900);
    r.tm_mon = (int)month;
    // The offset may leave the month: on 1 May, yesterday gives day 0, which the conversion
    // carries to 30 April.
    r.tm_mday = (int)(day + ld.day_offset);
    r.tm_hour = (int)lt.hour;
    r.tm_min = (int)lt.minute;
    r.tm_sec = (int)lt.second;
    r.tm_isdst = -1;
    // A "UTC" time is converted as UTC at that instant, then shifted by the zone's offset.
    time_t result = lt.utc ? timegm(&r) : mktime(&r);
    if (result == (time_t)-1 || result < 0)
        return 1;
    if (lt.utc)
        result -= lt.offset;
    // The shift can bring a time just after the epoch below zero, so the sign is tested again.
    if (result < 0)
        return 1;
    *t = result;
    return 0;
}

// Text that both grammars accept takes its legacy reading. ISO 8601 is tried only after a failure,
// which has left *t untouched.
int date_str_to_time2(const char *text, int direction, time_t *t)
{
    if (date_str_to_time_legacy(text, direction, t) == 0)
        return 0;
    return date_parse_iso_date(text, direction, t);
}

// Without a stated direction, an incomplete date resolves to the past.
int date_str_to_time(const char *text, time_t *t)
{
    return date_str_to_time2(text, DATE_DIRECTION_PAST, t);
}
