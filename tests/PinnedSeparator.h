#pragma once

#include "DateTime.h"

#include <string>

// One second as a day fraction.
constexpr double Second = 1.0 / 86400;

// Pins the time separator for one test, whatever the machine's locale says.
class PinnedSeparator {
public:
    explicit PinnedSeparator(char separator) { SetTimeSeparatorOverride(separator); }
    ~PinnedSeparator() { SetTimeSeparatorOverride(0); }
    PinnedSeparator(const PinnedSeparator&) = delete;
    PinnedSeparator& operator=(const PinnedSeparator&) = delete;
};

// Pins the locale's time format for one test, whatever locales the machine
// has; the separator is then the one taken from this format.
class PinnedTimeFormat {
public:
    explicit PinnedTimeFormat(const std::string& format) { SetTimeFormatOverride(format); }
    ~PinnedTimeFormat() { SetTimeFormatOverride(""); }
    PinnedTimeFormat(const PinnedTimeFormat&) = delete;
    PinnedTimeFormat& operator=(const PinnedTimeFormat&) = delete;
};
