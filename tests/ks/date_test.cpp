// Dates: tokens in both styles and time zones, the legacy and the ISO 8601 parsers (fixed
// dates, dates relative to today and refusals), numeric tokens, the default style from the
// environment and the year-ago rule.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "ks/date.h"
#include "ks/stg.h"
#include "child_run.h"

namespace {

// Central European time with summer time, written as a rule so that no zone files are needed.
const char *const kCET = "CET-1CEST,M3.5.0,M10.5.0/3";

// Runs each date test under a known TZ, so that local times have fixed expected values, and puts
// the caller's zone back afterwards. A test may switch zones several times through set_zone; the
// value kept for TearDown stays the one found before the first switch.
class DateTest : public ::testing::Test {
protected:
    void SetUp() override { set_zone(kCET); }
    void TearDown() override
    {
        // An empty saved value leads to removing TZ instead of setting it to an empty text.
        if (saved_.empty())
            unsetenv("TZ");
        else
            setenv("TZ", saved_.c_str(), 1);
        // Changing the variable alone is not enough: tzset makes the C library take up the
        // restored zone before the next test runs.
        tzset();
    }
    void set_zone(const char *tz)
    {
        // Only the first call saves. SetUp makes that call, so a later set_zone inside a test
        // cannot replace the saved value with kCET or another test zone.
        if (!saved_set_) {
            const char *old = getenv("TZ");
            // The text is copied into a string because the pointer from getenv may no longer be
            // valid once setenv changes the variable.
            saved_ = old != nullptr ? old : "";
            saved_set_ = true;
        }
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    std::string saved_;
    bool saved_set_ = false;
};

// Builds the expected value for texts without a zone: the fields are read in the current TZ. Days
// outside the month are allowed, since mktime normalises them; today_plus depends on that.
time_t local(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // With -1, mktime works out itself whether summer time applies. A fixed 0 would put May dates
    // one hour off in the zone set by SetUp.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// Gives an instant that does not depend on TZ, because timegm reads the fields as UTC. Tests use
// it as the fixed point against which zone offsets are checked.
time_t utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return timegm(&tm);
}

struct tm today_tm()
{
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    return tm;
}

// Local midnight (plus a time) of today shifted by days.
time_t today_plus(int days, int h = 0, int mi = 0)
{
    struct tm tm = today_tm();
    // Shifting the day of the month instead of adding 86400 seconds keeps the wall clock time when
    // a day has 23 or 25 hours. On 31 May a shift of 1 asks for day 32, which mktime turns into 1
    // June.
    return local(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday + days, h, mi);
}

// Turns the heap result into a std::string and releases it with stg_free, so tests can compare
// tokens without owning them. A null result becomes the text "<null>", which matches no expected
// token.
std::string token(time_t t, int type, int style, long usec = 0, int as_utc = 0)
{
    char *s = date_fmt_token_general(t, type, style, usec, as_utc, 0);
    if (s == nullptr)
        return "<null>";
    std::string r = s;
    stg_free(s);
    return r;
}

time_t parse_legacy(const char *text, int direction = 0)
{
    // The value -77 stands for a refusal and is no expected time in these tests. Because t also
    // starts at -77, a parser that reports success without storing a time shows up as a refusal
    // too.
    time_t t = -77;
    return date_str_to_time_legacy(text, direction, &t) == 0 ? t : -77;
}

time_t parse_iso(const char *text, int direction = 0)
{
    time_t t = -77;
    return date_parse_iso_date(text, direction, &t) == 0 ? t : -77;
}

TEST_F(DateTest, IsoTokensCarryTheZone)
{
    // One instant is formatted throughout, so the expected texts differ only by offset: 05:08:09
    // UTC is 07:08:09 at +02:00, and the same clock time in January is 06:08:09 at +01:00.
    time_t t = utc(2024, 5, 6, 5, 8, 9);  // 07:08:09 summer time in Central Europe
    EXPECT_EQ(token(t, DATE_TOKEN_DATE_TIME, 2), "2024-05-06T07:08:09+02:00");
    EXPECT_EQ(token(t, DATE_TOKEN_DATE_TIME, 2, 0, 1), "2024-05-06T05:08:09Z");
    EXPECT_EQ(token(t, DATE_TOKEN_DATE, 2), "2024-05-06");
    EXPECT_EQ(token(t, DATE_TOKEN_DATE_TIME_USEC, 2, 123456), "2024-05-06T07:08:09.123456+02:00");
    EXPECT_EQ(token(utc(2024, 1, 6, 5, 8, 9), DATE_TOKEN_DATE_TIME, 2), "2024-01-06T06:08:09+01:00");

    struct Zone {
        const char *tz;
        const char *expected;
    };
    // The sign in a TZ rule is the reverse of the one in the token: "IST-5:30" lies east of
    // Greenwich and gives +05:30, so 05:08:09 UTC reads 10:38:09. The half and quarter hour zones
    // check that offset minutes are kept, and UTC0 must give "Z" without the as_utc flag.
    const Zone zones[] = {
        {"EST5EDT,M3.2.0,M11.1.0", "2024-05-06T01:08:09-04:00"},
        {"IST-5:30", "2024-05-06T10:38:09+05:30"},
        {"UTC0", "2024-05-06T05:08:09Z"},
        {"NPT-5:45", "2024-05-06T10:53:09+05:45"},
    };
    for (const Zone &z : zones) {
        set_zone(z.tz);
        EXPECT_EQ(token(t, DATE_TOKEN_DATE_TIME, 2), z.expected) << z.tz;
        // The token reads back to the same instant, in any zone.
        time_t back = 0;
        // The expected text is parsed instead of the produced one, so a formatting error cannot
        // hide a parsing error.
        EXPECT_EQ(date_str_to_time(z.expected, &back), 0);
        EXPECT_EQ(back, t) << z.tz;
    }
}

TEST_F(DateTest, LegacyTokens)
{
    time_t t = utc(2024, 5, 6, 5, 8, 9);
    EXPECT_EQ(token(t, DATE_TOKEN_DATE_TIME, 1), "06-May-24.07:08:09");
    EXPECT_EQ(token(t, DATE_TOKEN_DATE_TIME, 1, 0, 1), "06-May-24.05:08:09UTC");
    EXPECT_EQ(token(t, DATE_TOKEN_DATE, 1), "06-May-24");
    // The short type gives only the date here, with a four-digit year, because the instant lies
    // more than a year back. Recent times take another form, tested separately.
    EXPECT_EQ(token(t, DATE_TOKEN_SHORT_DATE_TIME, 1), "06-May-2024");
    // Tokens read back to the instant they show.
    for (int as_utc : {0, 1}) {
        // The local token has no zone and is read in the current TZ, while the UTC token ends in
        // "UTC". Both must lead back to the same instant.
        std::string s = token(t, DATE_TOKEN_DATE_TIME, 1, 0, as_utc);
        EXPECT_EQ(parse_legacy(s.c_str()), t) << s;
    }
}

TEST_F(DateTest, ShortTokensWithinTheLastYear)
{
    time_t now = time(nullptr);
    // Three days back is well inside the last year, so the short token drops the year and shows
    // hours and minutes.
    time_t recent = now - 3 * 86400;
    struct tm tm;
    localtime_r(&recent, &tm);
    char iso[64], legacy[64];
    // The leading "--" takes the place of the omitted year. The expected text is built from
    // localtime_r fields because the date moves with the clock.
    snprintf(iso, sizeof iso, "--%02d-%02dT%02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min);
    strftime(legacy, sizeof legacy, "%d-%b.%H:%M", &tm);
    EXPECT_EQ(token(recent, DATE_TOKEN_SHORT_DATE_TIME, 2), iso);
    EXPECT_EQ(token(recent, DATE_TOKEN_SHORT_DATE_TIME, 1), legacy);

    // Going back 732 days is more than one year whether or not a leap day lies between, so the
    // token must fall back to the plain date.
    time_t old = now - 2 * 366 * 86400;
    localtime_r(&old, &tm);
    char plain[64];
    snprintf(plain, sizeof plain, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    EXPECT_EQ(token(old, DATE_TOKEN_SHORT_DATE_TIME, 2), plain);
    // A time in the future is not "within the last year" either.
    EXPECT_EQ(token(now + 86400 * 10, DATE_TOKEN_SHORT_DATE_TIME, 2).substr(0, 2), "20");
}

TEST_F(DateTest, NegativeTimeGivesNoToken)
{
    // A negative time is refused for both styles and also by the wrapper; each returns null and
    // leaves nothing to release.
    EXPECT_EQ(date_fmt_token_general(-1, 0, 2, 0, 0, 0), nullptr);
    EXPECT_EQ(date_fmt_token_general(-1, 1, 1, 0, 0, 0), nullptr);
    EXPECT_EQ(date_fmt_token_date_time(-5), nullptr);
}

TEST_F(DateTest, LegacyParsesFixedDates)
{
    struct Case {
        const char *text;
        time_t expected;  // -77: refused
    };
    // Two-digit years split between 68, read as 2068, and 70, read as 1970, while a written-out
    // 1968 is refused. An offset is subtracted to reach UTC: 10:00 at utc+1 is 09:00, and 10:00:30
    // at UTC-1:30 is 11:30:30. "UTC-0:30" checks that the minus sign still counts when the hour is
    // zero, giving 10:30. "none" is a successful parse with time 0, unlike the empty text.
    const Case cases[] = {
        {"6-may-24.7:08", local(2024, 5, 6, 7, 8)},
        {"6-MAY-2024.07:08:09", local(2024, 5, 6, 7, 8, 9)},
        {"  06-May-24  ", local(2024, 5, 6)},
        {"6-may-24.", local(2024, 5, 6)},
        {"6-May-68", local(2068, 5, 6)},
        {"6-May-70", local(1970, 5, 6)},
        {"6-May-1968", -77},
        {"6-May-100", -77},
        {"29-feb-2024", local(2024, 2, 29)},
        {"29-feb-2023", -77},
        {"30-feb-2024", -77},
        {"31-apr-2024", -77},
        {"0-jan-24", -77},
        {"6-xyz-24", -77},
        {"6-january-24.23:59:59", local(2024, 1, 6, 23, 59, 59)},
        {"6-may-24.24:00", -77},
        {"6-may-24.7:60", -77},
        {"6-may-24.7:08:60", -77},
        {"6-may-24.7", -77},
        {"6-may-24.x:08", -77},
        {"6 may 24", -77},
        {"6-may-24.10:00UTC", utc(2024, 5, 6, 10)},
        {"6-may-24.10:00utc+1", utc(2024, 5, 6, 9)},
        {"6-may-24.10:00:30UTC-1:30", utc(2024, 5, 6, 11, 30, 30)},
        {"6-may-24.10:00UTC-0:30", utc(2024, 5, 6, 10, 30)},
        {"6-may-24.10:00UTC+x", -77},
        {"none", 0},
        {"NONE", 0},
        {"", -77},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse_legacy(c.text), c.expected) << c.text;

    // A text of 1024 digits must be refused as a whole.
    std::string longtext(1024, '1');
    EXPECT_EQ(parse_legacy(longtext.c_str()), -77);
    // The start value 5 shows that a null text returns 1 and leaves the caller's time as it was.
    time_t t = 5;
    EXPECT_EQ(date_str_to_time_legacy(nullptr, 0, &t), 1);
    EXPECT_EQ(t, 5);
}

TEST_F(DateTest, LegacyUtcUsesTheOffsetOfThatInstant)
{
    // A winter date read in summer (or the other way round) still gives its own UTC time.
    EXPECT_EQ(parse_legacy("6-jan-24.10:00UTC"), utc(2024, 1, 6, 10));
    // The zone is at +01:00 in January and +02:00 in July, so applying a single offset to both
    // dates would move one of the results by 3600 seconds.
    EXPECT_EQ(parse_legacy("6-jul-24.10:00UTC"), utc(2024, 7, 6, 10));
}

TEST_F(DateTest, LegacyParsesDatesRelativeToToday)
{
    // The clock is read on both sides of the call, so the parsed "now" is checked against a range
    // and a second passing in between does no harm.
    time_t before = time(nullptr);
    time_t now_parsed = parse_legacy("now");
    time_t after = time(nullptr);
    EXPECT_GE(now_parsed, before);
    EXPECT_LE(now_parsed, after);

    EXPECT_EQ(parse_legacy("today"), today_plus(0));
    EXPECT_EQ(parse_legacy("yesterday.10:00"), today_plus(-1, 10));
    EXPECT_EQ(parse_legacy("10:30"), today_plus(0, 10, 30));

    struct tm tm = today_tm();
    // The index is the tm_wday value, with Sunday as 0. The names mix short and full forms and
    // upper and lower case, so all of these must be accepted.
    const char *names[] = {"sunday", "monday", "tue", "Wednesday", "thu", "FRIDAY", "sat"};
    for (int wd = 0; wd < 7; wd++) {
        // Adding 7 before the remainder keeps it from going negative. If today is Wednesday (3)
        // and the name is Friday (5), back is -((3-5+7)%7) = -5 and ahead is (5-3+7)%7 = 2.
        // Today's own weekday gives 0 both ways.
        int back = -((tm.tm_wday - wd + 7) % 7);
        int ahead = (wd - tm.tm_wday + 7) % 7;
        EXPECT_EQ(parse_legacy(names[wd], 0), today_plus(back)) << names[wd];
        EXPECT_EQ(parse_legacy(names[wd], 1), today_plus(ahead)) << names[wd];
    }

    // "10:00UTC+1": today's date, 09:00 UTC.
    EXPECT_EQ(parse_legacy("10:00UTC+1"),
              utc(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, 9));
}

TEST_F(DateTest, LegacyDayAndMonthWithoutYear)
{
    static const char *const mon[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                      "jul", "aug", "sep", "oct", "nov", "dec"};
    // The days next to today are used because they lie on either side of the point where the
    // parser must pick another year.
    for (int days : {-1, 1}) {
        time_t then = today_plus(days);
        struct tm d;
        localtime_r(&then, &d);
        // 29 February is skipped because the years before and after a leap year lack that day, so
        // the expected dates one year away would not exist.
        if (d.tm_mon == 1 && d.tm_mday == 29)
            continue;
        char text[32];
        snprintf(text, sizeof text, "%d-%s", d.tm_mday, mon[d.tm_mon]);
        time_t last_year = local(d.tm_year + 1900 - 1, d.tm_mon + 1, d.tm_mday);
        time_t next_year = local(d.tm_year + 1900 + 1, d.tm_mon + 1, d.tm_mday);
        if (days < 0) {
            // Yesterday lies before today: toward the past it is yesterday itself, toward the
            // future the same date next year.
            EXPECT_EQ(parse_legacy(text, 0), then) << text;
            EXPECT_EQ(parse_legacy(text, 1), next_year) << text;
        } else {
            // Tomorrow's date has not come yet this year, so toward the past it means last year's;
            // toward the future it is tomorrow itself.
            EXPECT_EQ(parse_legacy(text, 0), last_year) << text;
            EXPECT_EQ(parse_legacy(text, 1), then) << text;
        }
    }
}

TEST_F(DateTest, IsoParsesFixedDates)
{
    struct Case {
        const char *text;
        time_t expected;  // -77: refused
    };
    // Several notations lead to the same day: 2024-127 is 6 May because January to April have 121
    // days in a leap year, and 2024-W19-1 is that week's Monday. Week years can differ from
    // calendar years: 2020-W53-7 is 3 January 2021 and 2025-W01-1 is 30 December 2024. "20" alone
    // is a century, and 24:00 is midnight of the next day. Six fraction digits are accepted and
    // dropped, five are refused. Two-digit year 50 means 2050, while 51 means 1951 and is refused.
    const Case cases[] = {
        {"2024-05-06T07:08:09Z", utc(2024, 5, 6, 7, 8, 9)},
        {"2024-05-06t07:08:09z", utc(2024, 5, 6, 7, 8, 9)},
        {"20240506T070809+0200", utc(2024, 5, 6, 5, 8, 9)},
        {"2024-05-06T07:08:09.123456-05:30", utc(2024, 5, 6, 12, 38, 9)},
        {"2024-05-06T07:08+02", utc(2024, 5, 6, 5, 8)},
        {"2024-05-06T0708", local(2024, 5, 6, 7, 8)},
        {"2024-05-06T07", local(2024, 5, 6, 7)},
        {"2024-05-06T24:00", local(2024, 5, 7)},
        {"2024-05-06", local(2024, 5, 6)},
        {"20240506", local(2024, 5, 6)},
        {"240506", local(2024, 5, 6)},
        {"2024-127", local(2024, 5, 6)},
        {"2024127", local(2024, 5, 6)},
        {"24127", local(2024, 5, 6)},
        {"2024-05", local(2024, 5, 1)},
        {"2024", local(2024, 1, 1)},
        {"20", local(2000, 1, 1)},
        {"24-05-06", local(2024, 5, 6)},
        {"50-05-06", local(2050, 5, 6)},
        {"99-05-06", local(1999, 5, 6)},
        {"51-05-06", -77},  // 1951: before 1970
        {"2024-W19-1", local(2024, 5, 6)},
        {"2024-W19", local(2024, 5, 6)},
        {"2024W191", local(2024, 5, 6)},
        {"2024w19", local(2024, 5, 6)},
        {"2024-W19-7", local(2024, 5, 12)},
        {"2021-W01-1", local(2021, 1, 4)},
        {"2020-W53-7", local(2021, 1, 3)},
        {"2025-W01-1", local(2024, 12, 30)},
        {"2024-13-01", -77},
        {"2024-00-01", -77},
        {"2024-05-32", -77},
        {"2024-W54", -77},
        {"2024-W19-8", -77},
        {"2024-W19-0", -77},
        {"2024-367", -77},
        {"2024-000", -77},
        {"1805", -77},
        {"2024-05-06T25:00", -77},
        {"2024-05-06T10:60", -77},
        {"2024-05-06T10:00:61", -77},
        {"2024-05-06T10:00+24", -77},
        {"2024-05-06T10:00+05:60", -77},
        {"2024-05-06T10:00:00.12345", -77},
        {"2024-05-06X", -77},
        {"2024-05-06T", -77},
        {"2024-05-06 10:00", -77},
        {"2024-5-6", -77},
        {"123", -77},
        {"", -77},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse_iso(c.text), c.expected) << c.text;
}

TEST_F(DateTest, IsoFillsOmittedPartsFromNow)
{
    struct tm tm = today_tm();
    EXPECT_EQ(parse_iso("T10:30"), today_plus(0, 10, 30));
    EXPECT_EQ(parse_iso("10:30"), today_plus(0, 10, 30));
    EXPECT_EQ(parse_iso("t1030"), today_plus(0, 10, 30));

    // Minutes alone take the current hour, seconds alone the current hour and minute (read
    // before and after, so that a change of the hour during the call is accepted).
    for (const char *text : {"T-30", "T-3015", "T-30:15", "T--15"}) {
        time_t before = time(nullptr);
        time_t got = parse_iso(text);
        time_t after = time(nullptr);
        bool matched = false;
        // The result must equal the value worked out from either clock reading. If the hour turns
        // from 10 to 11 during the call, both 10:30 and 11:30 are acceptable for "T-30".
        for (time_t when : {before, after}) {
            struct tm w;
            localtime_r(&when, &w);
            // Only "T--15" leaves the minute open and takes it from the clock; the other texts all
            // name minute 30.
            int minute = strcmp(text, "T--15") == 0 ? w.tm_min : 30;
            // "T-30" ends at the minutes, so its seconds count as 0 and are not filled from the
            // clock. The other three texts give 15.
            int second = strcmp(text, "T-30") == 0 ? 0 : 15;
            if (got == local(w.tm_year + 1900, w.tm_mon + 1, w.tm_mday, w.tm_hour, minute, second))
                matched = true;
        }
        EXPECT_TRUE(matched) << text;
    }

    // Day of month and weekday equal to today's give today in both directions.
    char text[32];
    snprintf(text, sizeof text, "---%02d", tm.tm_mday);
    EXPECT_EQ(parse_iso(text, 0), today_plus(0));
    EXPECT_EQ(parse_iso(text, 1), today_plus(0));
    // ISO weekdays run from 1 for Monday to 7 for Sunday, while tm_wday has Sunday as 0, so only
    // Sunday needs converting.
    int u = tm.tm_wday == 0 ? 7 : tm.tm_wday;
    snprintf(text, sizeof text, "-W-%d", u);
    EXPECT_EQ(parse_iso(text, 0), today_plus(0));
    EXPECT_EQ(parse_iso(text, 1), today_plus(0));

    // Another weekday: the most recent one toward the past, the next toward the future.
    int other = u == 7 ? 1 : u + 1;  // tomorrow's weekday
    snprintf(text, sizeof text, "-W-%d", other);
    // Tomorrow's weekday last occurred six days ago: on a Monday, "-W-2" toward the past is the
    // Tuesday of the week before, and toward the future it is the next day.
    EXPECT_EQ(parse_iso(text, 0), today_plus(-6));
    EXPECT_EQ(parse_iso(text, 1), today_plus(1));

    // Month and day without a year, one day ahead and one day back.
    for (int days : {-1, 1}) {
        time_t then = today_plus(days);
        struct tm d;
        localtime_r(&then, &d);
        // As in the legacy test, 29 February has no counterpart in the years on either side.
        if (d.tm_mon == 1 && d.tm_mday == 29)
            continue;
        snprintf(text, sizeof text, "--%02d-%02d", d.tm_mon + 1, d.tm_mday);
        time_t last_year = local(d.tm_year + 1900 - 1, d.tm_mon + 1, d.tm_mday);
        time_t next_year = local(d.tm_year + 1900 + 1, d.tm_mon + 1, d.tm_mday);
        if (days < 0) {
            EXPECT_EQ(parse_iso(text, 0), then) << text;
            EXPECT_EQ(parse_iso(text, 1), next_year) << text;
        } else {
            EXPECT_EQ(parse_iso(text, 0), last_year) << text;
            EXPECT_EQ(parse_iso(text, 1), then) << text;
        }
    }
}

TEST_F(DateTest, IsoCurrentWeekIsTheIsoWeek)
{
    // Reading this week's Monday as a week without a year gives the Monday of today's ISO week.
    struct tm tm = today_tm();
    char week[8];
    // %V is the ISO week number with two digits, which is the form the parser expects after "-W".
    strftime(week, sizeof week, "%V", &tm);
    int u = tm.tm_wday == 0 ? 7 : tm.tm_wday;
    // Week and weekday together name today itself, so both directions must stay on today instead
    // of moving a year away.
    std::string text = std::string("-W") + week + "-" + std::to_string(u);
    EXPECT_EQ(parse_iso(text.c_str(), 0), today_plus(0)) << text;
    EXPECT_EQ(parse_iso(text.c_str(), 1), today_plus(0)) << text;
}

TEST_F(DateTest, StrToTimeTriesLegacyThenIso)
{
    time_t t = 0;
    EXPECT_EQ(date_str_to_time("6-may-24.7:08", &t), 0);
    EXPECT_EQ(t, local(2024, 5, 6, 7, 8));
    EXPECT_EQ(date_str_to_time("2024-05-06T07:08:09Z", &t), 0);
    EXPECT_EQ(t, utc(2024, 5, 6, 7, 8, 9));
    t = 123;
    // A text refused by both parsers returns 1, and the 123 set before the call must still be
    // there.
    EXPECT_EQ(date_str_to_time("not a date", &t), 1);
    EXPECT_EQ(t, 123);
}

TEST_F(DateTest, NumericTokens)
{
    time_t t = local(2024, 5, 6, 7, 8, 9);
    struct Case {
        int type;
        const char *text;
        time_t parsed;
    };
    // Types 0 to 5 pair up: the even one writes a two-digit year and the odd one four digits.
    // Types 2, 3 and 8 drop the seconds, and 4 and 5 the whole time, so the parsed value is
    // earlier than t: type 2 gives back 07:08:00 and type 4 midnight.
    const Case cases[] = {
        {0, "240506.070809", t},
        {1, "20240506.070809", t},
        {2, "240506.0708", local(2024, 5, 6, 7, 8)},
        {3, "20240506.0708", local(2024, 5, 6, 7, 8)},
        {4, "240506", local(2024, 5, 6)},
        {5, "20240506", local(2024, 5, 6)},
        {8, "240506.07:08", local(2024, 5, 6, 7, 8)},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(date_fmt_token_numeric(c.type, t), c.text) << c.type;
        time_t back = -1;
        EXPECT_TRUE(date_numeric_str_to_time(c.type, c.text, &back)) << c.type;
        EXPECT_EQ(back, c.parsed) << c.type;
    }
    // Types 6 and 7 write the time as a plain number, decimal and hexadecimal, so 255 becomes
    // "ff".
    EXPECT_STREQ(date_fmt_token_numeric(6, 1715000000), "1715000000");
    EXPECT_STREQ(date_fmt_token_numeric(7, 255), "ff");

    struct Parse {
        int type;
        const char *text;
        time_t expected;  // -77: refused
    };
    // The type fixes the layout: "991231" is 1999 for type 4 but too short for the eight date
    // digits of type 5, and type 8 insists on the colon that type 2 does without. Type 9 is
    // refused even with a text that type 4 accepts.
    const Parse parses[] = {
        {6, "1715000000", 1715000000},
        {7, "ff", 255},
        {6, "12x", -77},
        {2, "240506", local(2024, 5, 6)},           // missing time fields count as 0
        {0, "240506.07", local(2024, 5, 6, 7)},
        {2, "240506.0708junk", local(2024, 5, 6, 7, 8)},  // trailing characters ignored
        {2, "240506-0708", -77},
        {8, "240506.0708", -77},
        {5, "991231", -77},
        {4, "991231", local(1999, 12, 31)},
        {4, "2405", -77},
        {4, "", -77},
        {9, "240506", -77},
    };
    for (const Parse &p : parses) {
        time_t back = -77;
        // The return value is checked before the time is used, so whatever a refused parse may
        // leave in back does not affect the comparison.
        bool ok = date_numeric_str_to_time(p.type, p.text, &back);
        EXPECT_EQ(ok ? back : -77, p.expected) << p.type << " " << p.text;
    }
}

TEST_F(DateTest, GetDigits)
{
    // The first argument is the exact number of digits wanted. Characters after them are ignored,
    // while too few digits or a letter give -1. A width of 4 is refused even though four digits
    // are there.
    EXPECT_EQ(get_digits(2, "07x"), 7);
    EXPECT_EQ(get_digits(3, "123"), 123);
    EXPECT_EQ(get_digits(2, "7"), -1);
    EXPECT_EQ(get_digits(2, "a1"), -1);
    EXPECT_EQ(get_digits(4, "2024"), -1);
}

TEST_F(DateTest, OneYearAgoIsTheSameCalendarDate)
{
    // Subtracting a fixed 365 days would give 1 March 2023 here and 2 March 2023 for the next
    // case. The calendar rule keeps month and day, and moves 29 February to the 28th.
    EXPECT_EQ(date_one_year_ago(local(2024, 2, 29, 12)), local(2023, 2, 28, 12));
    EXPECT_EQ(date_one_year_ago(local(2024, 3, 1, 12)), local(2023, 3, 1, 12));
    EXPECT_EQ(date_one_year_ago(local(2025, 3, 1, 12)), local(2024, 3, 1, 12));
    EXPECT_EQ(date_one_year_ago(local(2024, 12, 31, 23, 59)), local(2023, 12, 31, 23, 59));
}

TEST_F(DateTest, LocaleFormatters)
{
    // The expected texts use the English names and the month/day/year order of the C locale.
    time_t t = local(2024, 5, 6, 7, 8, 9);
    EXPECT_STREQ(date_fmt_short_time(t), "07:08:09");
    EXPECT_STREQ(date_fmt_short_date(t), "05/06/24");
    EXPECT_STREQ(date_fmt_short_date_time(t), "05/06/24 07:08:09");
    EXPECT_STREQ(date_fmt_long_date_time(t), "Mon May  6 07:08:09 2024");
    EXPECT_STREQ(date_fmt_ls_date_time(t), "May 06  2024");
    // An hour ago counts as recent, so the ls form shows the clock time in place of the year that
    // the 2024 date above gets.
    time_t recent = time(nullptr) - 3600;
    struct tm tm;
    localtime_r(&recent, &tm);
    char expected[64];
    strftime(expected, sizeof expected, "%b %d %H:%M", &tm);
    EXPECT_STREQ(date_fmt_ls_date_time(recent), expected);
    EXPECT_NE(strstr(date_usage_date_time(), "<date-time> = <date>.<time>"), nullptr);
}

TEST_F(DateTest, TokenWrappersKeepOneResultPerThread)
{
    time_t t = utc(2024, 5, 6, 5, 8, 9);
    // The result is copied at once, because the next call of the same wrapper on this thread may
    // replace it.
    std::string first = date_fmt_token_utc(t);
    EXPECT_EQ(first, "2024-05-06T05:08:09Z");
    EXPECT_STREQ(date_fmt_token_utc(t + 1), "2024-05-06T05:08:10Z");
    // Another thread has its own results; its heap results go when it ends (the leak check
    // of the sanitizer build sees any that stay).
    std::string other;
    // Each wrapper is called here so that the new thread comes to hold results of its own; only
    // the last is kept, as a std::string that outlives the thread.
    std::thread th([&] {
        date_fmt_token_date_time(t);
        date_fmt_token_date(t);
        date_fmt_token_short_date_time(t);
        date_fmt_token_date_time_pname(t);
        other = date_fmt_token_utc(t + 2);
    });
    // Joining first makes the read of other below safe from a data race and lets the thread's
    // cleanup run.
    th.join();
    EXPECT_EQ(other, "2024-05-06T05:08:11Z");
    EXPECT_STREQ(date_fmt_token_utc(t + 1), "2024-05-06T05:08:10Z");
}

TEST_F(DateTest, ParsersSurviveArbitraryText)
{
    // Texts made of the grammar's own characters in random order: every parser either refuses
    // or gives a time; the sanitizer build catches any read outside the text.
    const char alphabet[] = "0123456789-:.+TtWwZzUTCnowNOW mayMAY\xC3\xA9";
    // The fixed seed makes each run try the same texts, so a failing one can be reproduced.
    unsigned seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        // The upper bits are used because the low bits of this kind of generator repeat after
        // short cycles. The result lies between 0 and 32767.
        return (seed >> 16) & 0x7FFF;
    };
    for (int round = 0; round < 20000; round++) {
        std::string text;
        // Lengths run from 0 to 23, so empty texts are tried too.
        int n = (int)(next() % 24);
        // One is taken off sizeof to leave out the terminating null, which would otherwise cut a
        // text short inside c_str().
        for (int i = 0; i < n; i++)
            text += alphabet[next() % (sizeof alphabet - 1)];
        time_t t = 0;
        // Direction 2 is neither of the values used for past and future in the other tests, so
        // this covers an unexpected argument as well.
        for (int direction : {0, 1, 2}) {
            date_str_to_time2(text.c_str(), direction, &t);
            date_parse_iso_date(text.c_str(), direction, &t);
        }
        for (int type = 0; type <= 9; type++)
            date_numeric_str_to_time(type, text.c_str(), &t);
    }
}

TEST(DateTime, TimevalIsNormalised)
{
    time_t before = time(nullptr);
    struct timeval tv;
    date_get_timeval(&tv);
    time_t after = time(nullptr);
    EXPECT_GE(tv.tv_sec, before);
    EXPECT_LE(tv.tv_sec, after);
    // The microseconds must be below one full second; any excess belongs in tv_sec.
    EXPECT_GE(tv.tv_usec, 0);
    EXPECT_LT(tv.tv_usec, 1000000);
}

// The default style is read from the environment once per process: each value is read by a
// probe program of its own (a forked child would inherit a style this process already read).
// With set_to, that style is set after the first read and the result is the style read then;
// -1 when setting it did not hand back the style read first, -2 when the probe failed.
int style_in_fresh_process(const char *value, int set_to)
{
    tarn_test::ChildSetup setup;
    // A null value removes the variable for the probe, whereas an empty text sets it to nothing.
    // The two are separate cases in the test below.
    if (value != nullptr)
        setup.env = {{"KVNE_ISO_DATE_FMT", value}};
    else
        setup.unset = {"KVNE_ISO_DATE_FMT"};
    std::vector<std::string> args = {"date-style"};
    if (set_to != 0)
        args.push_back(std::to_string(set_to));
    tarn_test::ChildRun run = tarn_test::run_program(SYSTEM_PROBE_PATH, args, setup);
    int first = 0, previous = 0, after = 0;
    if (!run.exited(0))
        return -2;
    // Without set_to the probe prints one number, the style it read first.
    if (set_to == 0)
        return sscanf(run.out.c_str(), "%d", &first) == 1 ? first : -2;
    // With set_to it prints three: the style read first, the one handed back by setting the new
    // style, and the style read afterwards.
    if (sscanf(run.out.c_str(), "%d %d %d", &first, &previous, &after) != 3)
        return -2;
    return previous == first ? after : -1;
}

TEST(DateStyle, DefaultFromEnvironment)
{
    EXPECT_EQ(style_in_fresh_process(nullptr, 0), 2);
    // Only the exact text "0" selects style 1 among the values tried; "00" has the same numeric
    // value but gives 2, so the text must not be compared as a number.
    EXPECT_EQ(style_in_fresh_process("0", 0), 1);
    EXPECT_EQ(style_in_fresh_process("00", 0), 2);
    EXPECT_EQ(style_in_fresh_process("1", 0), 2);
    EXPECT_EQ(style_in_fresh_process("", 0), 2);
    // The last two cases start from one style and switch to the other, so a set that has no effect
    // would be noticed.
    EXPECT_EQ(style_in_fresh_process("0", 2), 2);
    EXPECT_EQ(style_in_fresh_process(nullptr, 1), 1);
}

}  // namespace
