// The message catalog of the date unit (catalog "ks_lib", set 12, component "ks/date"): names
// of months and weekdays, the special words, the separators and the usage text of a date.
#include "date_int.h"

namespace {
// Holds the date unit's English words, separators and usage text, addressed by position.
// date_names.cpp computes positions instead of naming them: months are pairs of full name and
// abbreviation from 3, weekdays are pairs from 27 with Sunday last. Moving an entry therefore
// silently changes which name is loaded. Callers pass these texts through the message formatter
// without arguments, so they contain no '%'.
const char *const date_texts[] = {
    /* 0 */ "TODAY",
    /* 1 */ "YESTERDAY",
    /* 2 */ "TODAY",
    /* 3 */ "JANUARY",
    /* 4 */ "JAN",
    /* 5 */ "FEBRUARY",
    /* 6 */ "FEB",
    /* 7 */ "MARCH",
    /* 8 */ "MAR",
    /* 9 */ "APRIL",
    /* 10 */ "APR",
    /* 11 */ "MAY",
    /* 12 */ "MAY",
    /* 13 */ "JUNE",
    /* 14 */ "JUN",
    /* 15 */ "JULY",
    /* 16 */ "JUL",
    /* 17 */ "AUGUST",
    /* 18 */ "AUG",
    /* 19 */ "SEPTEMBER",
    /* 20 */ "SEP",
    /* 21 */ "OCTOBER",
    /* 22 */ "OCT",
    /* 23 */ "NOVEMBER",
    /* 24 */ "NOV",
    /* 25 */ "DECEMBER",
    /* 26 */ "DEC",
    /* 27 */ "MONDAY",
    /* 28 */ "MON",
    /* 29 */ "TUESDAY",
    /* 30 */ "TUE",
    /* 31 */ "WEDNESDAY",
    /* 32 */ "WED",
    /* 33 */ "THURSDAY",
    /* 34 */ "THU",
    /* 35 */ "FRIDAY",
    /* 36 */ "FRI",
    /* 37 */ "SATURDAY",
    /* 38 */ "SAT",
    /* 39 */ "SUNDAY",
    /* 40 */ "SUN",
    /* 41 */ "-",
    /* 42 */ ":",
    /* 43 */ ".",
    /* 44 */ "<date-time> = <date>.<time> | <date> | <time> | \"now\" | \"none\"\n"
             "<date>      = d[d]-<month>[-[yy]yy] | <day-of-week> | \"today\" | \"yesterday\"\n"
             "<time>      = h[h]:m[m][:s[s]][UTC[+|-][h[h][:mm]]] (24-hour time)\n",
    /* 45 */ "YESTERDAY",
    /* 46 */ "NOW",
    /* 47 */ "NONE",
    /* 48 */ "UTC",
};
constexpr int kCount = sizeof date_texts / sizeof date_texts[0];
// Index 48 is the highest one used, so an entry added or dropped by mistake fails the build.
static_assert(kCount == 49);

struct numbers_t {
    int16_t v[kCount];
};
// Runs at compile time and gives each text its index plus one, so index 0 gets 1 and index 48 gets
// 49.
constexpr numbers_t make_numbers()
{
    numbers_t n{};
    for (int i = 0; i < kCount; i++)
        n.v[i] = (int16_t)(i + 1);
    return n;
}
constexpr numbers_t date_numbers = make_numbers();
}  // namespace

extern "C" const imsg_msg_table_t _date_ks_msg_table = {
    "ks_lib", "ks/date", 12, kCount, date_texts, date_numbers.v,
};
