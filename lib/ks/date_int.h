// Shared state of the date unit's files: the name tables and words built once by date_init,
// and small helpers of the formatters and parsers.
#pragma once

#include <time.h>

#include "ks/date.h"
#include "ks/imsg.h"

extern "C" const imsg_msg_table_t _date_ks_msg_table;

// Indexes of _date_ks_msg_table used by code (the names are addressed through date_id_*).
#define DATE_MSG_TODAY 0
#define DATE_MSG_YESTERDAY 1
#define DATE_MSG_TODAY_SHORT 2
#define DATE_MSG_DATESEP 41
#define DATE_MSG_TIMESEP 42
#define DATE_MSG_FIELDSEP 43
#define DATE_MSG_USAGE 44
#define DATE_MSG_YESTERDAY_SHORT 45
#define DATE_MSG_NOW 46
#define DATE_MSG_NONE 47
#define DATE_MSG_TZSEP 48

// Where the names of one month or weekday come from.
typedef struct date_name_id {
    int name_item;                       // nl_langinfo item of the full name
    const imsg_msg_table_t *name_table;  // catalog table and index of the full name
    int name_index;
    int abbrev_item;                       // nl_langinfo item of the abbreviation
    const imsg_msg_table_t *abbrev_table;  // catalog table and index of the abbreviation
    int abbrev_index;
    int value;
} date_name_id_t;

// Built by date_init; read-only afterwards.
extern date_name_t date_months[DATE_NMONTHS];     // January first
extern date_name_t date_weekdays[DATE_NWEEKDAYS]; // Sunday first, as tm_wday
extern date_name_t date_specialdays[DATE_MAX_SPECIALDAYS];
extern int date_nmonths;
extern int date_nweekdays;
extern int date_nspecialdays;
extern char date_datesep[DATE_SEP_LEN];
extern char date_timesep[DATE_SEP_LEN];
extern char date_fieldsep[DATE_SEP_LEN];
extern char date_tzsep[DATE_SEP_LEN];
extern char date_now_str[DATE_WORD_LEN];
extern char date_none_str[DATE_WORD_LEN];

// True when the name record has text equal to word in any of its four names (empty names never
// match); locale names only when use_locale, catalog names only when use_catalog.
bool date_name_matches(const date_name_t *name, const char *word, bool use_locale,
                       bool use_catalog);

// Offset of local time from UTC at t in seconds (east positive), from the broken-down times.
long date_local_offset(time_t t);

// The ISO 8601 week number (1..53) and week-based year of a broken-down date.
void date_iso_week(const struct tm *tm, int *week, int *week_year);
