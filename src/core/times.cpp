/*
 * Converts between seconds counted from 1970-01-01 and calendar fields, and puts spans and dates
 * into words. Spans are split into days, hours, minutes and seconds before being worded. Dates go
 * through a day count in both directions, using integer arithmetic on 400-year blocks of 146097
 * days, and the log and date lines format the fields that come out of it. Input seconds are
 * limited before they are cast to integers, so absurd values cannot overflow.
 */
#include "core/times.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// About 300 000 years: far beyond any real time, well inside the integer types.
constexpr double maxSeconds = 1e13;

std::string twoDigits(int n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", n);
    return buf;
}

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
long daysFromCivil(long y, int m, int d) {
    // January and February count as the end of the previous year, which puts the leap day last in
    // the counted year.
    y -= m <= 2;
    // Integer division rounds towards zero, so negative years are shifted first: year -1 lands in
    // block -1 as its year 399.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    // Days since 1 March; the 153 days of each five-month group spread the 30 and 31 day months
    // without a table.
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // The subtracted constant moves day 0 to 1970-01-01. That date gives year 1969, block 4, year
    // 369 and day 306, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

} // namespace

Span splitSeconds(double seconds) {
    // A clock set back can give a negative span; it reads as no time at all.
    seconds = !(seconds > 0) ? 0 : std::min(seconds, maxSeconds);
    Span span{};
    span.days = static_cast<long>(std::floor(seconds / 86400));
    double rest = seconds - static_cast<double>(span.days) * 86400;
    span.hours = static_cast<int>(std::floor(rest / 3600));
    rest -= span.hours * 3600.0;
    span.minutes = static_cast<int>(std::floor(rest / 60));
    rest -= span.minutes * 60.0;
    span.seconds = static_cast<int>(std::floor(rest));
    return span;
}

// Zero units are left out and seconds are not passed in: 1 day, 0 hours, 5 minutes reads "1 day
// and 5 minutes", and anything under a minute gets the fixed phrase.
std::string timeSpan(long days, int hours, int minutes, bool ago) {
    std::vector<std::string> parts;
    auto part = [&](long n, const char* unit) {
        parts.push_back(std::to_string(n) + " " + unit + (n == 1 ? "" : "s"));
    };
    if (days > 0) part(days, "day");
    if (hours != 0) part(hours, "hour");
    if (minutes != 0) part(minutes, "minute");
    std::string text;
    if (parts.empty())
        text = "Just a few seconds";
    else if (parts.size() == 1)
        text = parts[0];
    else if (parts.size() == 2)
        text = parts[0] + " and " + parts[1];
    else
        text = parts[0] + ", " + parts[1] + ", and " + parts[2];
    if (ago) text += " ago";
    return text;
}

std::string timeSpanOf(double seconds, bool ago) {
    Span span = splitSeconds(seconds);
    return timeSpan(span.days, span.hours, span.minutes, ago);
}

const char* ordinalSuffix(int number) {
    const int n = number < 0 ? -(number % 100) : number % 100;
    // The teens are settled before the last digit is looked at, so 112 gets "th" while 122 gets
    // "nd".
    if (n >= 10 && n <= 19) return "th";
    switch (n % 10) {
    case 1:
        return "st";
    case 2:
        return "nd";
    case 3:
        return "rd";
    default:
        return "th";
    }
}

const char* const weekdayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
const char* const monthNames[12] = {"January",   "February", "March",    "April",
                                    "May",       "June",     "July",     "August",
                                    "September", "October",  "November", "December"};

LocalTime breakDown(double localSeconds) {
    // Times read from hand-edited files may be absurd; keep the arithmetic sane.
    if (std::isnan(localSeconds)) localSeconds = 0;
    const double whole = std::floor(std::clamp(localSeconds, -maxSeconds, maxSeconds));
    // Rounding down keeps the rest of the day positive: -1 second is day -1 with 86399 seconds
    // left, 23:59:59.
    long days = static_cast<long>(std::floor(whole / 86400));
    long secs = static_cast<long>(whole - static_cast<double>(days) * 86400);
    LocalTime t{};
    t.hour = static_cast<int>(secs / 3600);
    t.minute = static_cast<int>(secs % 3600 / 60);
    t.second = static_cast<int>(secs % 60);
    // The remainder may be as low as -6; adding 11 makes it positive and puts day 0 on 4,
    // Thursday.
    t.weekday = static_cast<int>(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
    // Civil date of a day count (the inverse of daysFromCivil).
    const long z = days + 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    // Takes the leap days out before dividing by 365; without this the last day of a block,
    // 146096, would give year 400 instead of 399.
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    // The count starts at March, so 10 and 11 are January and February, and the next line moves
    // them into the following year.
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2 ? 1 : 0));
    return t;
}

// The inverse of breakDown for normal fields. The month must be 1 to 12; the others are simply
// added, so minute 90 carries into the next hour.
double localSecondsOf(int year, int month, int day, int hour, int minute, int second) {
    return static_cast<double>(daysFromCivil(year, month, day)) * 86400 + hour * 3600.0 +
           minute * 60.0 + second;
}

std::string logStamp(double localSeconds) {
    LocalTime t = breakDown(localSeconds);
    int hour12 = t.hour % 12;
    // Hours 0 and 12 both leave remainder 0 and read as 12, as in 12:05am and 12:05pm.
    if (hour12 == 0) hour12 = 12;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%02d-%02d-%04d %02d:%02d%s  ", t.month, t.day, t.year, hour12,
                  t.minute, t.hour < 12 ? "am" : "pm");
    return buf;
}

std::string dateLine(double localSeconds) {
    LocalTime t = breakDown(localSeconds);
    return std::string(weekdayNames[t.weekday]) + " " + std::to_string(t.day) +
           ordinalSuffix(t.day) + " " + monthNames[t.month - 1] + " " + std::to_string(t.year) +
           " at " + twoDigits(t.hour) + ":" + twoDigits(t.minute);
}
