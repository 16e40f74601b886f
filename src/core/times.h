// Spans of time, ordinals and local dates.
#pragma once

#include <string>

struct Span {
    long days;
    int hours, minutes, seconds;
};
Span splitSeconds(double seconds);
std::string timeSpan(long days, int hours, int minutes, bool ago);
std::string timeSpanOf(double seconds, bool ago);
const char* ordinalSuffix(int number);

// Broken-down local time of "local seconds" (see Clock).
struct LocalTime {
    int year, month, day, hour, minute, second, weekday; // month 1..12, weekday 0 = Sunday
};
LocalTime breakDown(double localSeconds);
double localSecondsOf(int year, int month, int day, int hour, int minute, int second);
// "mm-dd-yyyy hh:nnam  " as logbook and history lines begin.
std::string logStamp(double localSeconds);
// "Sunday 19th December 1999 at 14:05".
std::string dateLine(double localSeconds);
extern const char* const weekdayNames[7];
extern const char* const monthNames[12];
