// Date-time formatting with any double and with the patterns the program
// passes (call log, log window, talk time), and with patterns made of the
// input's bytes. The program's patterns must give their fixed shapes, agree
// with each other, and name a second within half a second of the value.
//
// Input: the first byte chooses the form, the next 8 bytes are the double
// (or, for the calendar form, seven 32-bit numbers follow); the rest is a
// pattern of its own.

#include "DateTime.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Check(bool condition, const char* what, const std::string& text = {}) {
    if (!condition) {
        std::fprintf(stderr, "datetime: %s \"%s\"\n", what, text.c_str());
        std::abort();
    }
}

bool Digits(const std::string& text, std::size_t at, std::size_t count) {
    for (std::size_t i = at; i < at + count; ++i) {
        if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

int Number(const std::string& text, std::size_t at, std::size_t count) {
    return std::stoi(text.substr(at, count));
}

int DaysIn(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

// Every program pattern for one value, checked against the call log's full
// date and time "yyyy-mm-dd hh:nn:ss | " (22 characters, a "-" before a
// negative value).
void CheckProgramPatterns(TDateTime value) {
    const std::string full = FormatDateTime("yyyy-mm-dd hh:nn:ss | ", value);
    const std::size_t sign = !full.empty() && full[0] == '-' ? 1 : 0;
    const std::string s = full.substr(sign);
    Check(s.size() == 22 && Digits(s, 0, 4) && s[4] == '-' && Digits(s, 5, 2) && s[7] == '-' &&
              Digits(s, 8, 2) && s[10] == ' ' && Digits(s, 11, 2) && s[13] == ':' &&
              Digits(s, 14, 2) && s[16] == ':' && Digits(s, 17, 2) && s.substr(19) == " | ",
          "the call log's start has another shape", full);
    const int year = Number(s, 0, 4);
    const int month = Number(s, 5, 2);
    const int day = Number(s, 8, 2);
    const int hour = Number(s, 11, 2);
    const int minute = Number(s, 14, 2);
    const int second = Number(s, 17, 2);
    Check(year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= DaysIn(year, month) &&
              hour <= 23 && minute <= 59 && second <= 59,
          "a field out of its range", full);

    const std::string minus = sign ? "-" : "";
    Check(FormatDateTime("yymmdd", value) == minus + s.substr(2, 2) + s.substr(5, 2) +
                                                 s.substr(8, 2),
          "the log file's date disagrees", FormatDateTime("yymmdd", value));
    const std::string time = s.substr(11, 8);
    Check(FormatDateTime("hh:nn:ss | ", value) == minus + time + " | ",
          "the call's duration disagrees", FormatDateTime("hh:nn:ss | ", value));
    Check(FormatDateTime("hh:mm:ss", value) == minus + time, "the log window's time disagrees",
          FormatDateTime("hh:mm:ss", value));
    Check(FormatDateTime("nn:ss", value) == minus + time.substr(3), "the talk time disagrees",
          FormatDateTime("nn:ss", value));

    // The text names the second the value rounds to; beyond the year 9999 the
    // last second of it.
    if (std::isfinite(value)) {
        const TDateTime shown = EncodeDateTime(year, month, day, hour, minute, second);
        const double size = std::fabs(value);
        if (size < EncodeDateTime(9999, 12, 31, 23, 59, 59)) {
            // The double's own grain at this size comes on top of the half second.
            const double slack = 0.5 / 86400 + size * 1e-15;
            Check(std::fabs(shown - size) <= slack, "the text is not the value's second", full);
        } else {
            Check(full.substr(sign) == "9999-12-31 23:59:59 | ", "not clamped to 9999", full);
        }
    } else if (std::isnan(value)) {
        Check(full == "1899-12-30 00:00:00 | ", "NaN is not 0", full);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    SetTimeSeparatorOverride(':');
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::uint8_t form = input.ConsumeIntegral<std::uint8_t>();
    if (form % 2 == 0) {
        double value = 0;
        const std::string raw = input.ConsumeBytesAsString(sizeof value);
        std::memcpy(&value, raw.data(), raw.size());
        CheckProgramPatterns(value);
        (void)FormatDateTime(input.ConsumeRemainingBytesAsString(), value);
        return 0;
    }
    // A date and time of the calendar, in range or not: encoding must not
    // break either, and a valid one from 1899-12-30 on reads back as itself.
    const int year = input.ConsumeIntegralInRange(-20000, 20000);
    const int month = input.ConsumeIntegralInRange(0, 13);
    const int day = input.ConsumeIntegralInRange(0, 32);
    const int hour = input.ConsumeIntegralInRange(-1, 24);
    const int minute = input.ConsumeIntegralInRange(-1, 60);
    const int second = input.ConsumeIntegralInRange(-1, 60);
    const int msec = input.ConsumeIntegralInRange(0, 499);
    const TDateTime value = EncodeDateTime(year, month, day, hour, minute, second, msec);
    CheckProgramPatterns(value);
    (void)FormatDateTime(input.ConsumeRemainingBytesAsString(), value);
    const bool valid = year >= 1900 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
                       day <= DaysIn(year, month) && hour >= 0 && hour <= 23 && minute >= 0 &&
                       minute <= 59 && second >= 0 && second <= 59;
    if (valid) {
        char expected[40];
        std::snprintf(expected, sizeof expected, "%04d-%02d-%02d %02d:%02d:%02d", year, month,
                      day, hour, minute, second);
        Check(FormatDateTime("yyyy-mm-dd hh:nn:ss", value) == expected,
              "a calendar date does not read back", expected);
    }
    return 0;
}
