#pragma once

#include "DateTime.h"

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
