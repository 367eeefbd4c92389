// The date unit's name tables: month and weekday names from the locale and the catalog, the
// special days, separators and words, built once per process; and the helpers that compare
// names and compute local offsets and ISO weeks.
#include <langinfo.h>
#include <stdarg.h>
#include <string.h>

#include "date_int.h"
#include "ks/kvthread.h"
#include "ks/strutl.h"
#include "ks/strutl_mb.h"

// Builds the lookup tables for month, weekday and special-day names, plus the separators and
// special words, and offers calendar helpers that need none of them. date_init runs date_init_once
// a single time; that first records where each name comes from, then loads every name from the
// locale and the catalog in trimmed upper case. Code that reads the tables or separators must call
// date_init first, because until then the texts are empty. date_name_matches works on these
// records, while date_local_offset and date_iso_week depend only on their arguments and the time
// zone.
date_name_t date_months[DATE_NMONTHS];
date_name_t date_weekdays[DATE_NWEEKDAYS];
date_name_t date_specialdays[DATE_MAX_SPECIALDAYS];
int date_nmonths = DATE_NMONTHS;
int date_nweekdays = DATE_NWEEKDAYS;
// Counts the filled entries of date_specialdays, today and yesterday, and not the size of the
// array.
int date_nspecialdays = 2;
char date_datesep[DATE_SEP_LEN];
char date_timesep[DATE_SEP_LEN];
char date_fieldsep[DATE_SEP_LEN];
char date_tzsep[DATE_SEP_LEN];
char date_now_str[DATE_WORD_LEN];
char date_none_str[DATE_WORD_LEN];

namespace {

kvthread_once_t date_init_once_control = KVTHREAD_ONCE_INIT;

// February has 29 because no year is known here; the number is an upper limit that ends up as the
// month record's value.
const int kMonthDays[DATE_NMONTHS] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

date_name_id_t date_id_months[DATE_NMONTHS];
date_name_id_t date_id_days[DATE_NWEEKDAYS];

void fill_name_sources(void)
{
    static const int mon[DATE_NMONTHS] = {MON_1, MON_2, MON_3, MON_4,  MON_5,  MON_6,
                                          MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
    static const int abmon[DATE_NMONTHS] = {ABMON_1, ABMON_2, ABMON_3, ABMON_4,
                                            ABMON_5, ABMON_6, ABMON_7, ABMON_8,
                                            ABMON_9, ABMON_10, ABMON_11, ABMON_12};
    static const int day[DATE_NWEEKDAYS] = {DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7};
    static const int abday[DATE_NWEEKDAYS] = {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4,
                                              ABDAY_5, ABDAY_6, ABDAY_7};
    // Full names sit at odd message indexes with the abbreviation right after: January (i = 0)
    // takes 3 and 4, December (i = 11) takes 25 and 26.
    for (int i = 0; i < DATE_NMONTHS; i++)
        date_id_months[i] = {mon[i],   &_date_ks_msg_table, 3 + 2 * i,    abmon[i],
                             &_date_ks_msg_table, 4 + 2 * i, kMonthDays[i]};
    for (int i = 0; i < DATE_NWEEKDAYS; i++) {
        // Index 0 is Sunday (messages 39/40); Monday..Saturday are messages 27/28..37/38.
        int full = i == 0 ? 39 : 27 + 2 * (i - 1);
        // The array runs from Sunday but the stored value counts from Monday: (i + 6) % 7 turns
        // Sunday 0 into 6, Monday 1 into 0 and Saturday 6 into 5.
        date_id_days[i] = {day[i], &_date_ks_msg_table, full,         abday[i],
                           &_date_ks_msg_table, full + 1, (i + 6) % 7};
    }
}

// The text of a catalog message, formatted into buf.
void cat_text(char *buf, size_t size, const imsg_msg_table_t *table, int index, ...)
{
    va_list ap;
    va_start(ap, index);
    int n = imsg_vsnprintf(buf, size, table, index, ap);
    va_end(ap);
    // Callers reuse one buffer for several messages, so a failure has to empty it or the previous
    // name would be taken again.
    if (n < 0)
        buf[0] = '\0';
}

// Upper-cases text into a field of the given size and strips surrounding white space.
void upper_trimmed(const char *text, char *field, size_t size)
{
    char upper[256];
    // A missing text becomes an empty field, which date_name_matches skips.
    if (text == nullptr) {
        field[0] = '\0';
        return;
    }
    // text may be field itself: it is read whole before field is written.
    strutl_cvt_case_string(text, 1, sizeof upper, upper);
    const char *b = upper;
    while (*b == ' ' || *b == '\t' || *b == '\n' || *b == '\r' || *b == '\f' || *b == '\v')
        b++;
    size_t n = strlen(b);
    while (n > 0 && (b[n - 1] == ' ' || b[n - 1] == '\t' || b[n - 1] == '\n' ||
                     b[n - 1] == '\r' || b[n - 1] == '\f' || b[n - 1] == '\v'))
        n--;
    // A text too long for the field is cut to leave room for the terminator.
    if (n >= size)
        n = size - 1;
    memcpy(field, b, n);
    field[n] = '\0';
}

// Fills count records from their source descriptors. The locale is consulted only during this one
// load, so a later change of locale does not alter the stored names.
void date_load_names(date_name_t *names, const date_name_id_t *ids, int count)
{
    char buf[256];
    for (int i = 0; i < count; i++) {
        date_name_t *n = &names[i];
        n->value = ids[i].value;
        // The text is copied at once, since a later nl_langinfo call may overwrite the string it
        // returned.
        upper_trimmed(nl_langinfo(ids[i].name_item), n->locale_name, sizeof n->locale_name);
        upper_trimmed(nl_langinfo(ids[i].abbrev_item), n->locale_abbrev,
                      sizeof n->locale_abbrev);
        cat_text(buf, sizeof buf, ids[i].name_table, ids[i].name_index);
        upper_trimmed(buf, n->cat_name, sizeof n->cat_name);
        cat_text(buf, sizeof buf, ids[i].abbrev_table, ids[i].abbrev_index);
        upper_trimmed(buf, n->cat_abbrev, sizeof n->cat_abbrev);
    }
}

// The locale fields stay empty because nl_langinfo has no items for such words, so special days
// match only when catalog names are allowed.
void load_special(date_name_t *n, int value, int name_index, int abbrev_index)
{
    char buf[256];
    n->value = value;
    n->locale_name[0] = '\0';
    n->locale_abbrev[0] = '\0';
    cat_text(buf, sizeof buf, &_date_ks_msg_table, name_index);
    upper_trimmed(buf, n->cat_name, sizeof n->cat_name);
    cat_text(buf, sizeof buf, &_date_ks_msg_table, abbrev_index);
    upper_trimmed(buf, n->cat_abbrev, sizeof n->cat_abbrev);
}

void load_word(char *dst, size_t size, int index)
{
    char buf[256];
    cat_text(buf, sizeof buf, &_date_ks_msg_table, index);
    // Copied without trimming or case change, so a separator that is or contains a blank survives;
    // words that need normalizing go through upper_trimmed afterwards.
    strutl_cpy_buf(dst, buf, size);
}

void date_init_once(void)
{
    // Has to come before date_load_names below, which reads the descriptors filled here.
    fill_name_sources();
    load_word(date_datesep, sizeof date_datesep, DATE_MSG_DATESEP);
    load_word(date_timesep, sizeof date_timesep, DATE_MSG_TIMESEP);
    load_word(date_fieldsep, sizeof date_fieldsep, DATE_MSG_FIELDSEP);
    load_word(date_tzsep, sizeof date_tzsep, DATE_MSG_TZSEP);
    upper_trimmed(date_tzsep, date_tzsep, sizeof date_tzsep);
    load_word(date_now_str, sizeof date_now_str, DATE_MSG_NOW);
    upper_trimmed(date_now_str, date_now_str, sizeof date_now_str);
    load_word(date_none_str, sizeof date_none_str, DATE_MSG_NONE);
    upper_trimmed(date_none_str, date_none_str, sizeof date_none_str);
    // The values 0 and -1 are day offsets relative to today.
    load_special(&date_specialdays[0], 0, DATE_MSG_TODAY, DATE_MSG_TODAY_SHORT);
    load_special(&date_specialdays[1], -1, DATE_MSG_YESTERDAY, DATE_MSG_YESTERDAY_SHORT);
    date_nspecialdays = 2;
    date_load_names(date_months, date_id_months, DATE_NMONTHS);
    date_load_names(date_weekdays, date_id_days, DATE_NWEEKDAYS);
}

}  // namespace

void date_init(void)
{
    // Repeated calls leave the tables alone, so date_fmt_token_numeric can call this every time.
    kvthread_once(&date_init_once_control, date_init_once);
}

bool date_name_matches(const date_name_t *name, const char *word, bool use_locale,
                       bool use_catalog)
{
    // The comparison is exact and the stored names are upper case, so word must already be upper
    // case and trimmed. The empty checks keep an empty word from matching a name that was not
    // available.
    if (use_locale && ((name->locale_name[0] != '\0' && strcmp(name->locale_name, word) == 0) ||
                       (name->locale_abbrev[0] != '\0' && strcmp(name->locale_abbrev, word) == 0)))
        return true;
    if (use_catalog && ((name->cat_name[0] != '\0' && strcmp(name->cat_name, word) == 0) ||
                        (name->cat_abbrev[0] != '\0' && strcmp(name->cat_abbrev, word) == 0)))
        return true;
    return false;
}

long date_local_offset(time_t t)
{
    struct tm lt, gt;
    if (localtime_r(&t, &lt) == nullptr || gmtime_r(&t, &gt) == nullptr)
        return 0;
    // This is only the difference between the two clock readings and ignores that the dates may
    // differ.
    long d = (lt.tm_hour - gt.tm_hour) * 3600L + (lt.tm_min - gt.tm_min) * 60L +
             (lt.tm_sec - gt.tm_sec);
    // Weekdays reveal a date difference even across the end of a month or year. If UTC is Monday
    // 23:30 and local time Tuesday 01:30, the sum above is -79200, and adding 86400 gives the true
    // 7200.
    if (lt.tm_wday == (gt.tm_wday + 1) % 7)
        d += 86400;
    else if (gt.tm_wday == (lt.tm_wday + 1) % 7)
        d -= 86400;
    return d;
}

void date_iso_week(const struct tm *tm, int *week, int *week_year)
{
    // ISO weekday 1..7 (Monday first) and the Thursday of the same week decide the week-year.
    int wday = tm->tm_wday == 0 ? 7 : tm->tm_wday;
    int year = tm->tm_year + 1900;
    int thursday_yday = tm->tm_yday - wday + 4;  // 0-based day of year of that Thursday
    auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    // A Thursday before 1 January puts the week in the previous year. Friday 1 January 2021 gives
    // 0 - 5 + 4 = -1; 2020 has 366 days, so the Thursday is day 365 and the week is 365 / 7 + 1 =
    // 53 of 2020.
    if (thursday_yday < 0) {
        year -= 1;
        thursday_yday += leap(year) ? 366 : 365;
    } else if (thursday_yday >= (leap(year) ? 366 : 365)) {
        // The length of the old year is subtracted before year moves on. Tuesday 31 December 2024
        // gives 365 - 2 + 4 = 367, less 366 is 1, so it falls in week 1 of 2025.
        thursday_yday -= leap(year) ? 366 : 365;
        year += 1;
    }
    *week = thursday_yday / 7 + 1;
    *week_year = year;
}
