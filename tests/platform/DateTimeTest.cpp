#include "DateTime.h"
#include "PinnedSeparator.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>

namespace fs = std::filesystem;

namespace {

// Sets or clears an environment variable for the life of the object.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~EnvVar() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

} // namespace

TEST(DateTime, DayCountsStartAt1899December30) {
    EXPECT_EQ(EncodeDateTime(1899, 12, 30, 0, 0, 0), 0.0);
    EXPECT_EQ(EncodeDateTime(1970, 1, 1, 0, 0, 0), 25569.0);
    EXPECT_EQ(EncodeDateTime(2000, 3, 1, 0, 0, 0) - EncodeDateTime(2000, 2, 28, 0, 0, 0), 2.0);
    EXPECT_NEAR(EncodeDateTime(2024, 3, 5, 12, 0, 0, 0), 45356.5, 1e-9);
    EXPECT_NEAR(EncodeDateTime(2024, 3, 5, 0, 0, 0, 500), 45356 + 0.5 * Second, 1e-12);
}

TEST(DateTime, NowIsTheLocalTime) {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&t, &local);
    const TDateTime expected = EncodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                                              local.tm_hour, local.tm_min, local.tm_sec);
    // Generous: only a wrong epoch, time zone or unit would miss this.
    EXPECT_NEAR(Now(), expected, 60 * Second);
}

TEST(DateTime, FormatsThePatternsAfterRoundingToTheSecond) {
    struct Case {
        const char* pattern;
        TDateTime value;
        const char* expected;
    };
    const TDateTime start = EncodeDateTime(2024, 3, 5, 14, 7, 9);
    const TDateTime lateStart = EncodeDateTime(2024, 3, 5, 23, 59, 59, 600);
    const Case cases[] = {
        {"yymmdd", start, "240305"},
        {"yyyy-mm-dd hh:nn:ss | ", start, "2024-03-05 14:07:09 | "},
        {"hh:nn:ss | ", EncodeDateTime(2024, 3, 5, 14, 9, 44) - start, "00:02:35 | "},
        {"nn:ss", 155 * Second, "02:35"},
        {"hh:mm:ss", start, "14:07:09"}, // mm behind the hour is minutes
        {"mm hh", start, "03 14"},
        // Half a second before midnight is already the next day.
        {"yymmdd", lateStart, "240306"},
        {"yyyy-mm-dd hh:nn:ss | ", lateStart, "2024-03-06 00:00:00 | "},
        {"yyyy-mm-dd hh:nn:ss | ", EncodeDateTime(2024, 3, 5, 23, 59, 59, 400),
         "2024-03-05 23:59:59 | "},
        {"yyyy-mm-dd hh:nn:ss | ", EncodeDateTime(2023, 12, 31, 23, 59, 59, 700),
         "2024-01-01 00:00:00 | "},
        {"yymmdd", EncodeDateTime(2000, 2, 29, 10, 0, 0), "000229"},
        {"yymmdd", EncodeDateTime(1999, 12, 31, 10, 0, 0), "991231"},
        // Whole days of a duration are not shown.
        {"hh:nn:ss | ", (25 * 3600 + 10 * 60) * Second, "01:10:00 | "},
        {"hh:nn:ss | ", 0.4 * Second, "00:00:00 | "},
        {"hh:nn:ss | ", 0.6 * Second, "00:00:01 | "},
        // The clock was set back during the call.
        {"hh:nn:ss | ", -155 * Second, "-00:02:35 | "},
        {"hh:nn:ss | ", -0.4 * Second, "00:00:00 | "},
    };
    PinnedSeparator colon(':');
    for (const Case& c : cases) {
        EXPECT_EQ(FormatDateTime(c.pattern, c.value), c.expected) << "pattern " << c.pattern;
    }
}

// No date-time the program makes comes near these, but a broken clock or a
// difference of garbage must still give a text, never undefined behaviour.
// Sizes beyond the last second of the year 9999 stop there, keeping their
// sign, so that a year never takes more than four digits; NaN counts as 0.
// A negative value stays a duration set back, "-" and its size, so the year
// 1 is no limit: its day count only reads as a long negative duration.
TEST(DateTime, ValuesBeyondTheFourDigitYearsAreClampedAndNaNIsZero) {
    struct Case {
        const char* what;
        TDateTime value;
        const char* dateTime; // "yyyy-mm-dd hh:nn:ss"
        const char* duration; // "hh:nn:ss | "
    };
    const TDateTime lastSecond = EncodeDateTime(9999, 12, 31, 23, 59, 59);
    const TDateTime yearOne = EncodeDateTime(1, 1, 1, 0, 0, 0);
    const Case cases[] = {
        {"NaN", std::nan(""), "1899-12-30 00:00:00", "00:00:00 | "},
        {"-NaN", -std::nan(""), "1899-12-30 00:00:00", "00:00:00 | "},
        {"+inf", HUGE_VAL, "9999-12-31 23:59:59", "23:59:59 | "},
        {"-inf", -HUGE_VAL, "-9999-12-31 23:59:59", "-23:59:59 | "},
        {"1e300", 1e300, "9999-12-31 23:59:59", "23:59:59 | "},
        {"-1e300", -1e300, "-9999-12-31 23:59:59", "-23:59:59 | "},
        {"DBL_MAX", DBL_MAX, "9999-12-31 23:59:59", "23:59:59 | "},
        {"-DBL_MAX", -DBL_MAX, "-9999-12-31 23:59:59", "-23:59:59 | "},
        // Past the 64-bit seconds, where the old conversion broke.
        {"2^63 seconds", std::ldexp(1.0, 63) * Second, "9999-12-31 23:59:59", "23:59:59 | "},
        {"-2^63 seconds", -std::ldexp(1.0, 63) * Second, "-9999-12-31 23:59:59",
         "-23:59:59 | "},
        {"smallest denormal", std::numeric_limits<double>::denorm_min(), "1899-12-30 00:00:00",
         "00:00:00 | "},
        {"-smallest denormal", -std::numeric_limits<double>::denorm_min(),
         "1899-12-30 00:00:00", "00:00:00 | "},
        {"DBL_MIN", DBL_MIN, "1899-12-30 00:00:00", "00:00:00 | "},
        {"last second of 9999", lastSecond, "9999-12-31 23:59:59", "23:59:59 | "},
        {"rounded down to it", lastSecond + 0.49 * Second, "9999-12-31 23:59:59",
         "23:59:59 | "},
        {"rounded up past it", lastSecond + 0.5 * Second, "9999-12-31 23:59:59", "23:59:59 | "},
        {"year 10000", EncodeDateTime(10000, 1, 1, 0, 0, 0), "9999-12-31 23:59:59",
         "23:59:59 | "},
        {"-last second of 9999", -lastSecond, "-9999-12-31 23:59:59", "-23:59:59 | "},
        {"-year 10000", -EncodeDateTime(10000, 1, 1, 0, 0, 1), "-9999-12-31 23:59:59",
         "-23:59:59 | "},
        {"first second of year 1", yearOne, "-3798-12-27 00:00:00", "-00:00:00 | "},
        {"before year 1", yearOne - Second, "-3798-12-27 00:00:01", "-00:00:01 | "},
        {"first day of the count", 0.0, "1899-12-30 00:00:00", "00:00:00 | "},
    };
    PinnedSeparator colon(':');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", c.value), c.dateTime);
        EXPECT_EQ(FormatDateTime("hh:nn:ss | ", c.value), c.duration);
    }
}

TEST(DateTime, TheColonBecomesTheTimeSeparator) {
    const TDateTime start = EncodeDateTime(2024, 3, 5, 14, 7, 9);
    PinnedSeparator fullStop('.');
    EXPECT_EQ(TimeSeparator(), '.');
    EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss | ", start), "2024-03-05 14.07.09 | ");
    EXPECT_EQ(FormatDateTime("hh:nn:ss | ", 155 * Second), "00.02.35 | ");
    EXPECT_EQ(FormatDateTime("hh:mm:ss", start), "14.07.09");
    EXPECT_EQ(FormatDateTime("nn:ss", 155 * Second), "02.35");
}

// The time formats of locales as the C library has them, and a few that
// no locale has but a format may be. Only a character of one byte that stands
// between the hour and the minutes, and the minutes and the seconds alike, is
// the separator; where there is none the colon stands.
TEST(DateTime, TheSeparatorIsTheOneCharacterBetweenTheTimeFields) {
    struct Case {
        const char* what;
        const char* format;
        char expected; // 0: none, the colon stands in
    };
    const Case cases[] = {
        {"C", "%H:%M:%S", ':'},
        {"de_DE", "%T", ':'},
        {"en_US", "%r", ':'},
        {"bg_BG", "%k:%M:%S", ':'},
        {"fa_IR", "%OH:%OM:%OS", ':'},
        {"fi_FI", "%H.%M.%S", '.'},
        {"te_IN", "%p%I.%M.%S %Z", '.'},
        {"nb_NO, no seconds", "kl. %H.%M %z", '.'},
        {"ja_JP", "%H時%M分%S秒", 0},
        {"zh_CN", "%H时%M分%S秒", 0},
        {"ko_KR", "%H시 %M분 %S초", 0},
        {"lzh_TW", "%OH時%OM分%OS秒", 0},
        {"dz_BT", "\u0f46\u0f74\u0f0b\u0f5a\u0f7c\u0f51%H\u0f40\u0f66\u0f62\u0f0b\u0f58%M"
                  "\u0f40\u0f66\u0f62\u0f0b\u0f46%S",
         0},
        {"a Latin-1 middle dot", "%H\xb7%M\xb7%S", 0},
        {"unlike separators", "%H.%M:%S", 0},
        {"a letter", "%Hh%M", 0},
        {"no separator", "%H%M%S", 0},
        {"no minutes", "%H", 0},
        {"no hour", "%M:%S", 0},
        {"empty", "", 0},
        {"a cut conversion", "%H:%", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TimeSeparatorOf(c.format), c.expected) << c.what << ": " << c.format;
    }
}

// Whatever the locale's format, the times written are whole text: a colon
// where the format has no one-byte separator.
TEST(DateTime, AFormatWithoutAOneByteSeparatorWritesColons) {
    struct Case {
        const char* format;
        const char* expected;
    };
    const Case cases[] = {
        {"%H時%M分%S秒", "14:07:09"},
        {"%H.%M.%S", "14.07.09"},
        {"%T", "14:07:09"},
    };
    for (const Case& c : cases) {
        PinnedTimeFormat format(c.format);
        EXPECT_EQ(FormatDateTime("hh:nn:ss", EncodeDateTime(2024, 3, 5, 14, 7, 9)), c.expected)
            << c.format;
    }
}

// The separator comes from the time format of the locale the environment
// names. A Finnish locale, which writes 14.07.09, is built for the test.
TEST(DateTime, TheSeparatorFollowsTheLocaleOfTheEnvironment) {
    std::string pattern = (fs::temp_directory_path() / "locales.XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    const std::string build =
        "localedef -c -i fi_FI -f UTF-8 '" + (dir / "fi_FI.UTF-8").string() + "' >/dev/null 2>&1";
    const bool built = std::system(build.c_str()) == 0 && fs::exists(dir / "fi_FI.UTF-8");
    if (!built) {
        fs::remove_all(dir);
        GTEST_SKIP() << "localedef cannot build fi_FI here";
    }
    struct Case {
        const char* lcAll;
        const char* lcTime;
        const char* lang;
        char expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, "fi_FI.UTF-8", '.'}, {nullptr, "fi_FI.UTF-8", "C", '.'},
        {"fi_FI.UTF-8", "C", "C", '.'},         {"C", "fi_FI.UTF-8", "fi_FI.UTF-8", ':'},
        {nullptr, nullptr, nullptr, ':'},       {"xx_NOWHERE.UTF-8", nullptr, nullptr, ':'},
    };
    {
        EnvVar locpath("LOCPATH", dir.c_str());
        for (const Case& c : cases) {
            EnvVar all("LC_ALL", c.lcAll);
            EnvVar time("LC_TIME", c.lcTime);
            EnvVar lang("LANG", c.lang);
            EXPECT_EQ(TimeSeparator(), c.expected)
                << "LC_ALL " << (c.lcAll ? c.lcAll : "-") << ", LC_TIME "
                << (c.lcTime ? c.lcTime : "-") << ", LANG " << (c.lang ? c.lang : "-");
        }
        EnvVar all("LC_ALL", "fi_FI.UTF-8");
        EXPECT_EQ(FormatDateTime("hh:nn:ss", EncodeDateTime(2024, 3, 5, 14, 7, 9)), "14.07.09");
        PinnedSeparator colon(':');
        EXPECT_EQ(TimeSeparator(), ':');
    }
    fs::remove_all(dir);
}
