/*
 * Checks conversions between calendar fields and local seconds, a double counted from the start of
 * 1970 with no zone applied, and the text made from them. Fixed dates pin the wording, a sweep
 * compares the breakdown with the C library, and extreme values check that fields stay in range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "core/times.h"

namespace {

TEST(LocalTimes, FixedMoments) {
    struct Case {
        int year, month, day, hour, minute;
        const char* stamp;
        const char* date;
    };
    // The rows cover both twelves (00:00 is 12:00am, 12:00 is 12:00pm), ordinals (12th but 22nd),
    // a leap day and a negative time. Each stamp is 20 characters wide, counting its two trailing
    // spaces.
    const Case cases[] = {
        {1999, 12, 19, 14, 5, "12-19-1999 02:05pm  ", "Sunday 19th December 1999 at 14:05"},
        {1999, 6, 18, 18, 16, "06-18-1999 06:16pm  ", "Friday 18th June 1999 at 18:16"},
        {2024, 3, 12, 12, 0, "03-12-2024 12:00pm  ", "Tuesday 12th March 2024 at 12:00"},
        {2024, 3, 22, 0, 0, "03-22-2024 12:00am  ", "Friday 22nd March 2024 at 00:00"},
        {2000, 2, 29, 0, 59, "02-29-2000 12:59am  ", "Tuesday 29th February 2000 at 00:59"},
        {2001, 1, 1, 11, 59, "01-01-2001 11:59am  ", "Monday 1st January 2001 at 11:59"},
        {1970, 1, 1, 23, 30, "01-01-1970 11:30pm  ", "Thursday 1st January 1970 at 23:30"},
        {1969, 12, 31, 9, 3, "12-31-1969 09:03am  ", "Wednesday 31st December 1969 at 09:03"},
    };
    for (const auto& c : cases) {
        const double t = localSecondsOf(c.year, c.month, c.day, c.hour, c.minute, 0);
        EXPECT_EQ(logStamp(t), c.stamp);
        EXPECT_EQ(dateLine(t), c.date);
    }
}

TEST(LocalTimes, SecondsOfKnownDates) {
    EXPECT_DOUBLE_EQ(localSecondsOf(1970, 1, 1, 0, 0, 0), 0);
    EXPECT_DOUBLE_EQ(localSecondsOf(2000, 1, 1, 0, 0, 0), 946684800);
    EXPECT_DOUBLE_EQ(localSecondsOf(1999, 12, 31, 23, 59, 59), 946684799);
}

TEST(LocalTimes, BreakDownAgreesWithTheCivilCalendar) {
    // gmtime does pure calendar arithmetic with no zone, which is what local
    // seconds need.
    for (long long t = -2208988800LL; t < 4102444800LL; t += 86400LL * 37 + 3671) {
        std::time_t tt = static_cast<std::time_t>(t);
        std::tm ref{};
        gmtime_r(&tt, &ref);
        // The fraction must round down, also before 1970: -1 + 0.75 is -0.25, which belongs to
        // second -1, whereas truncation would give 0.
        LocalTime lt = breakDown(static_cast<double>(t) + 0.75);
        ASSERT_EQ(lt.year, ref.tm_year + 1900) << t;
        ASSERT_EQ(lt.month, ref.tm_mon + 1) << t;
        ASSERT_EQ(lt.day, ref.tm_mday) << t;
        ASSERT_EQ(lt.hour, ref.tm_hour) << t;
        ASSERT_EQ(lt.minute, ref.tm_min) << t;
        ASSERT_EQ(lt.second, ref.tm_sec) << t;
        ASSERT_EQ(lt.weekday, ref.tm_wday) << t;
        ASSERT_DOUBLE_EQ(localSecondsOf(lt.year, lt.month, lt.day, lt.hour, lt.minute, lt.second),
                         static_cast<double>(t));
    }
}

TEST(LocalTimes, AbsurdTimesStillGiveADate) {
    // Converting such doubles straight to an integer is undefined in C++, so they need bounding
    // first. The year is left unchecked.
    for (double t : {1e300, -1e300, std::nan(""), HUGE_VAL}) {
        LocalTime lt = breakDown(t);
        EXPECT_GE(lt.weekday, 0);
        EXPECT_LE(lt.weekday, 6);
        EXPECT_GE(lt.month, 1);
        EXPECT_LE(lt.month, 12);
        EXPECT_FALSE(dateLine(t).empty());
        EXPECT_GE(logStamp(t).size(), 20u);
    }
    EXPECT_FALSE(timeSpanOf(1e300, true).empty());
}

} // namespace
