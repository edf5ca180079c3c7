#include "CallLog.h"
#include "Globals.h"
#include "PinnedSeparator.h"
#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {} // namespace

TEST(CallLog, TheFirstCallOfADayCreatesItsFileAndLaterCallsAppend) {
    TempDir dir;
    PinnedSeparator colon(':');
    const TDateTime start = EncodeDateTime(2024, 3, 5, 14, 7, 9);
    AppendCallLogLine(dir.Dir(), start, EncodeDateTime(2024, 3, 5, 14, 9, 44), "123");
    EXPECT_EQ(Slurp(dir.File("zq240305.log")), "2024-03-05 14:07:09 | 00:02:35 | 123\r\n");

    AppendCallLogLine(dir.Dir(), EncodeDateTime(2024, 3, 5, 9, 0, 0),
                      EncodeDateTime(2024, 3, 5, 9, 0, 1), "0049 30 1234");
    AppendCallLogLine(dir.Dir(), EncodeDateTime(2024, 3, 5, 18, 30, 0),
                      EncodeDateTime(2024, 3, 5, 18, 30, 0), "");
    EXPECT_EQ(Slurp(dir.File("zq240305.log")), "2024-03-05 14:07:09 | 00:02:35 | 123\r\n"
                                               "2024-03-05 09:00:00 | 00:00:01 | 0049 30 1234\r\n"
                                               "2024-03-05 18:30:00 | 00:00:00 | \r\n");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"zq240305.log"});
}

TEST(CallLog, EachCallGoesToTheFileOfItsRoundedStartDay) {
    struct Case {
        TDateTime start;
        TDateTime end;
        const char* file;
        const char* line;
    };
    const Case cases[] = {
        // Across midnight: the start day's file, the true duration.
        {EncodeDateTime(2024, 3, 5, 23, 58, 0), EncodeDateTime(2024, 3, 6, 0, 3, 30),
         "zq240305.log", "2024-03-05 23:58:00 | 00:05:30 | 1\r\n"},
        // Whole days of the duration are not shown.
        {EncodeDateTime(2024, 4, 1, 8, 0, 0), EncodeDateTime(2024, 4, 2, 9, 10, 0), "zq240401.log",
         "2024-04-01 08:00:00 | 01:10:00 | 2\r\n"},
        // Within half a second of midnight is the next day.
        {EncodeDateTime(2024, 12, 31, 23, 59, 59, 600), EncodeDateTime(2025, 1, 1, 0, 1, 0),
         "zq250101.log", "2025-01-01 00:00:00 | 00:01:00 | 3\r\n"},
        // The clock was set back during the call.
        {EncodeDateTime(2024, 5, 1, 12, 0, 0), EncodeDateTime(2024, 5, 1, 11, 59, 0),
         "zq240501.log", "2024-05-01 12:00:00 | -00:01:00 | 4\r\n"},
    };
    PinnedSeparator colon(':');
    int number = 0;
    for (const Case& c : cases) {
        TempDir dir;
        AppendCallLogLine(dir.Dir(), c.start, c.end, std::to_string(++number));
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{c.file});
        EXPECT_EQ(Slurp(dir.File(c.file)), c.line);
    }
}

TEST(CallLog, TimesUseTheTimeSeparator) {
    TempDir dir;
    PinnedSeparator fullStop('.');
    AppendCallLogLine(dir.Dir(), EncodeDateTime(2024, 3, 5, 14, 7, 9),
                      EncodeDateTime(2024, 3, 5, 14, 9, 44), "123");
    EXPECT_EQ(Slurp(dir.File("zq240305.log")), "2024-03-05 14.07.09 | 00.02.35 | 123\r\n");
}

// A time format whose fields are set off by characters of several bytes has
// no separator to take: the line gets colons and stays whole text.
TEST(CallLog, ATimeFormatWithoutAOneByteSeparatorWritesColons) {
    TempDir dir;
    PinnedTimeFormat japanese("%H時%M分%S秒");
    AppendCallLogLine(dir.Dir(), EncodeDateTime(2024, 3, 5, 22, 23, 48),
                      EncodeDateTime(2024, 3, 5, 22, 23, 52), "123");
    EXPECT_EQ(Slurp(dir.File("zq240305.log")), "2024-03-05 22:23:48 | 00:00:04 | 123\r\n");
}

// Another program that keeps the file to itself holds an exclusive lock on it.
TEST(CallLog, AFileHeldWithoutSharingIsLeftUnchanged) {
    TempDir dir;
    PinnedSeparator colon(':');
    const std::string name = dir.File("zq240305.log");
    const std::string earlier = "2024-03-05 08:00:00 | 00:00:10 | 9\r\n";
    std::ofstream(name, std::ios::binary) << earlier;

    const int holder = ::open(name.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    AppendCallLogLine(dir.Dir(), EncodeDateTime(2024, 3, 5, 14, 7, 9),
                      EncodeDateTime(2024, 3, 5, 14, 9, 44), "123");
    EXPECT_EQ(Slurp(name), earlier);
    ::close(holder);

    AppendCallLogLine(dir.Dir(), EncodeDateTime(2024, 3, 5, 14, 7, 9),
                      EncodeDateTime(2024, 3, 5, 14, 9, 44), "123");
    EXPECT_EQ(Slurp(name), earlier + "2024-03-05 14:07:09 | 00:02:35 | 123\r\n");
}

TEST(CallLog, AnUnwritableDirectoryLosesTheLineSilently) {
    TempDir dir;
    EXPECT_NO_THROW(AppendCallLogLine(dir.File("missing") + "/",
                                      EncodeDateTime(2024, 3, 5, 14, 7, 9),
                                      EncodeDateTime(2024, 3, 5, 14, 9, 44), "123"));
    EXPECT_TRUE(dir.Entries().empty());
}

// A full disk: the day's file has room for the start of a line only (its
// last page is partly used, the disk has no page left). The line goes in
// whole or not at all, the failure is told once, and once there is room
// again the next call's line starts on a line of its own.
TEST(CallLog, OnAFullDiskALineIsWrittenWholeOrNotAtAll) {
    TempDir dir;
    TSmallTmpfs disk(dir.File("disk"));
    if (!disk.Reason().empty())
        GTEST_SKIP() << disk.Reason();
    PinnedSeparator colon(':');
    const std::string logDir = dir.File("disk") + "/";
    const std::string name = logDir + "zq261217.log";
    // Earlier calls that leave 10 bytes of the file's first page unused.
    std::string earlier;
    for (int i = 0; i < 112; ++i)
        earlier += "2026-12-17 08:00:00 | 00:00:10 | 9\r\n";
    earlier += "2026-12-17 09:00:00 | 00:00:10 | " + std::string(19, '7') + "\r\n";
    ASSERT_EQ(earlier.size(), 4086u);
    Spit(name, earlier);
    ASSERT_TRUE(disk.Fill());

    const std::string lost = "Cannot write file " + name + ". " + std::strerror(ENOSPC);
    EXPECT_EQ(AppendCallLogLine(logDir, EncodeDateTime(2026, 12, 17, 1, 39, 33),
                                EncodeDateTime(2026, 12, 17, 1, 39, 37), "123"),
              lost);
    EXPECT_EQ(Slurp(name), earlier);

    // The program's own call: one line on standard error.
    const std::string appDir = AppDir;
    AppDir = logDir;
    testing::internal::CaptureStderr();
    WriteCallLog(EncodeDateTime(2026, 12, 17, 1, 39, 40), EncodeDateTime(2026, 12, 17, 1, 39, 44),
                 "234");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "qarnith2: " + lost + "\n");
    EXPECT_EQ(Slurp(name), earlier);

    // The next day's file finds no room on the disk at all.
    EXPECT_EQ(AppendCallLogLine(logDir, EncodeDateTime(2026, 12, 18, 0, 0, 5),
                                EncodeDateTime(2026, 12, 18, 0, 0, 9), "345"),
              "Cannot create file " + logDir + "zq261218.log. " + std::strerror(ENOSPC));

    disk.Empty();
    EXPECT_EQ(EntriesOf(logDir), (std::vector<std::string>{"zq261217.log"}));
    WriteCallLog(EncodeDateTime(2026, 12, 17, 1, 39, 46), EncodeDateTime(2026, 12, 17, 1, 39, 50),
                 "456");
    AppDir = appDir;
    EXPECT_EQ(Slurp(name), earlier + "2026-12-17 01:39:46 | 00:00:04 | 456\r\n");
}
