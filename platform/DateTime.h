#pragma once

#include <string>

// Date-times are day counts since 1899-12-30 00:00, the fraction being the
// time of day.
using TDateTime = double;

TDateTime Now();
TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int msec = 0);

// Formats after rounding to the nearest second. Tokens: yyyy, yy, mm (month;
// minutes only right after hh:), dd, hh, nn, ss; ":" becomes the time
// separator; every other character stands as it is. A negative value is a
// duration set back: "-" and its size. Sizes past the last second of the year
// 9999 (infinities too) are that second; NaN is 0.
std::string FormatDateTime(const std::string& pattern, TDateTime value);

// The one character that stands between the hour and the minutes of a time
// format (strftime's conversions), and between the minutes and the seconds
// alike where the format has seconds; 0 when there is no such character of
// one byte ("%H時%M分%S秒" has none: its bytes are pieces of characters).
char TimeSeparatorOf(const std::string& format);

// The time separator of the user's locale (LC_TIME), ':' when its time
// format has none.
char TimeSeparator();
// Tests pin the separator; 0 returns to the locale's.
void SetTimeSeparatorOverride(char separator);
// Tests pin the time format the separator is taken from, whatever locales
// the machine has; an empty format returns to the locale's.
void SetTimeFormatOverride(const std::string& format);
