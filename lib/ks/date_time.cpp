// Time of day for every unit: the current time as seconds and microseconds, broken-down local
// and UTC times, and the date one year before a given time.
#include <errno.h>
#include <sys/time.h>
#include <time.h>

#include "ks/date.h"

void date_get_timeval(struct timeval *tv)
{
    struct timeval now;
    if (gettimeofday(&now, nullptr) != 0) {
        tv->tv_sec = time(nullptr);
        tv->tv_usec = 0;
        return;
    }
    if (now.tv_usec >= 1000000 && now.tv_usec <= 1999999) {
        now.tv_sec += 1;
        now.tv_usec -= 1000000;
    } else if (now.tv_usec < 0 || now.tv_usec > 1999999) {
        now.tv_sec = time(nullptr);
        now.tv_usec = 0;
    }
    *tv = now;
}

struct tm *date_get_localtime(const time_t *t, struct tm *tm)
{
    time_t when = t != nullptr ? *t : time(nullptr);
    return localtime_r(&when, tm);
}

struct tm *date_get_gmtime(const time_t *t, struct tm *tm)
{
    time_t when = t != nullptr ? *t : time(nullptr);
    return gmtime_r(&when, tm);
}

// The same local calendar date and time of day a year earlier; 29 February becomes
// 28 February. A leap-year count of days would be off by one on about half the dates.
time_t date_one_year_ago(time_t now)
{
    struct tm tm;
    if (localtime_r(&now, &tm) == nullptr)
        return now - 365 * 86400;
    tm.tm_year -= 1;
    if (tm.tm_mon == 1 && tm.tm_mday == 29)
        tm.tm_mday = 28;
    tm.tm_isdst = -1;
    time_t r = mktime(&tm);
    if (r == (time_t)-1)
        return now - 365 * 86400;
    return r;
}
