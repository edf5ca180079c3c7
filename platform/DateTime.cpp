#include "DateTime.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <langinfo.h>
#include <locale.h>
#include <mutex>

namespace {

constexpr std::int64_t SecondsPerDay = 86400;
// 1970-01-01 counted from 1899-12-30.
constexpr std::int64_t UnixEpochDay = 25569;

std::atomic<char> separatorOverride{0};

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

Civil CivilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// One conversion of a time format: p stands on its '%'; on return p stands
// on its letter, past the flags, the width and an E or O modifier.
char Conversion(const char*& p) {
    ++p;
    while (*p == '-' || *p == '_' || *p == '0' || *p == '^' || *p == '#' ||
           std::isdigit(static_cast<unsigned char>(*p))) {
        ++p;
    }
    if (*p == 'E' || *p == 'O') {
        ++p;
    }
    return *p;
}

// The literal text from p up to the next conversion, where p is left; a
// "%%" is a literal "%".
std::string Literal(const char*& p) {
    std::string text;
    while (*p != '\0') {
        if (*p == '%' && p[1] == '%') {
            text += '%';
            p += 2;
        } else if (*p == '%') {
            break;
        } else {
            text += *p++;
        }
    }
    return text;
}

// Only a byte below 0x80 is sure to be a character of its own: in UTF-8
// every other byte is a piece of one. A letter or a digit would read as part
// of the time.
bool WholeSeparator(const std::string& text) {
    if (text.size() != 1) {
        return false;
    }
    const auto c = static_cast<unsigned char>(text[0]);
    return c < 0x80 && (std::ispunct(c) || c == ' ');
}

std::mutex formatOverrideLock;
std::string formatOverride;

// The locale named by the environment for the time category.
const char* TimeLocaleName() {
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return "C";
}

std::string TwoDigits(std::int64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(value));
    return text;
}

bool StartsWith(const std::string& pattern, std::size_t at, const char* token) {
    for (std::size_t i = 0; token[i] != '\0'; ++i) {
        if (at + i >= pattern.size() ||
            std::tolower(static_cast<unsigned char>(pattern[at + i])) != token[i]) {
            return false;
        }
    }
    return true;
}

// The seconds of a value, rounded: half a second added, the fraction
// dropped. What lies beyond the last second of the year 9999 (infinities
// included) is that second, with its sign: the fixed-width fields of the call
// log never see a fifth year digit, and the conversion to an integer stays in
// range. NaN, no time at all, counts as 0, the start of the count.
std::int64_t RoundedSeconds(TDateTime value) {
    constexpr double lastSecond =
        static_cast<double>((DaysFromCivil(10000, 1, 1) + UnixEpochDay) * SecondsPerDay - 1);
    if (std::isnan(value)) {
        return 0;
    }
    const double seconds = std::floor(value * SecondsPerDay + 0.5);
    return static_cast<std::int64_t>(std::clamp(seconds, -lastSecond, lastSecond));
}

} // namespace

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
    const std::int64_t days =
        DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
        UnixEpochDay;
    const double time = ((hour * 60.0 + minute) * 60.0 + second + msec / 1000.0) / SecondsPerDay;
    return static_cast<double>(days) + time;
}

TDateTime Now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    ::localtime_r(&ts.tv_sec, &local);
    return EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
}

// A negative value can only be a duration whose clock was set back meanwhile;
// it is written as its size behind a "-" ("-00:02:35 | ").
std::string FormatDateTime(const std::string& pattern, TDateTime value) {
    std::int64_t seconds = RoundedSeconds(value);
    std::string out;
    if (seconds < 0) {
        out += '-';
        seconds = -seconds;
    }
    const std::int64_t days = seconds / SecondsPerDay;
    const std::int64_t secondOfDay = seconds % SecondsPerDay;
    const Civil date = CivilFromDays(days - UnixEpochDay);
    const std::int64_t hour = secondOfDay / 3600;
    const std::int64_t minute = secondOfDay / 60 % 60;
    const std::int64_t second = secondOfDay % 60;

    // "mm" right behind the hour is minutes, anywhere else the month.
    bool afterHour = false;
    std::size_t i = 0;
    while (i < pattern.size()) {
        if (StartsWith(pattern, i, "yyyy")) {
            char text[24];
            std::snprintf(text, sizeof text, "%04lld", static_cast<long long>(date.year));
            out += text;
            i += 4;
            afterHour = false;
        } else if (StartsWith(pattern, i, "yy")) {
            out += TwoDigits((date.year % 100 + 100) % 100);
            i += 2;
            afterHour = false;
        } else if (StartsWith(pattern, i, "mm")) {
            out += TwoDigits(afterHour ? minute : date.month);
            i += 2;
            afterHour = false;
        } else if (StartsWith(pattern, i, "dd")) {
            out += TwoDigits(date.day);
            i += 2;
            afterHour = false;
        } else if (StartsWith(pattern, i, "hh")) {
            out += TwoDigits(hour);
            i += 2;
            afterHour = true;
        } else if (StartsWith(pattern, i, "nn")) {
            out += TwoDigits(minute);
            i += 2;
            afterHour = false;
        } else if (StartsWith(pattern, i, "ss")) {
            out += TwoDigits(second);
            i += 2;
            afterHour = false;
        } else if (pattern[i] == ':') {
            out += TimeSeparator();
            ++i;
        } else {
            out += pattern[i];
            ++i;
            afterHour = false;
        }
    }
    return out;
}

char TimeSeparatorOf(const std::string& format) {
    const char* p = format.c_str();
    Literal(p);
    while (*p == '%') {
        const char letter = Conversion(p);
        if (letter == '\0') {
            return 0;
        }
        ++p;
        if (letter == 'T' || letter == 'R' || letter == 'r') {
            return ':';
        }
        if (letter != 'H' && letter != 'I' && letter != 'k' && letter != 'l') {
            Literal(p);
            continue;
        }
        const std::string beforeMinutes = Literal(p);
        if (*p != '%' || Conversion(p) != 'M' || !WholeSeparator(beforeMinutes)) {
            return 0;
        }
        ++p;
        // The seconds, where the format has them, must be set off alike.
        const std::string beforeSeconds = Literal(p);
        if (*p == '%' && Conversion(p) == 'S' && beforeSeconds != beforeMinutes) {
            return 0;
        }
        return beforeMinutes[0];
    }
    return 0;
}

char TimeSeparator() {
    if (const char pinned = separatorOverride.load(); pinned != 0) {
        return pinned;
    }
    std::string format;
    {
        const std::lock_guard<std::mutex> lock(formatOverrideLock);
        format = formatOverride;
    }
    if (!format.empty()) {
        const char separator = TimeSeparatorOf(format);
        return separator != 0 ? separator : ':';
    }
    const locale_t locale = ::newlocale(LC_TIME_MASK, TimeLocaleName(), locale_t{});
    if (locale == locale_t{}) {
        return ':';
    }
    const char separator = TimeSeparatorOf(::nl_langinfo_l(T_FMT, locale));
    ::freelocale(locale);
    return separator != 0 ? separator : ':';
}

void SetTimeSeparatorOverride(char separator) {
    separatorOverride.store(separator);
}

void SetTimeFormatOverride(const std::string& format) {
    const std::lock_guard<std::mutex> lock(formatOverrideLock);
    formatOverride = format;
}
