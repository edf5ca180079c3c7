#include "CallLog.h"

#include "Globals.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Opens the day's file for appending: an existing one shared, a missing one
// created. Never truncates, so an existing day's log can't be lost.
int OpenLog(const std::string& name) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = ::open(name.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
        if (fd >= 0 || errno != ENOENT) {
            return fd;
        }
        fd = ::open(name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
        // Another process created it in between: open that one shared.
    }
    return -1;
}

void WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return; // the rest of the line is lost
        }
        done += static_cast<std::size_t>(n);
    }
}

} // namespace

void AppendCallLogLine(const std::string& dir, TDateTime startTime, TDateTime endTime,
                       const std::string& text) {
    try {
        const std::string name = dir + "zq" + FormatDateTime("yymmdd", startTime) + ".log";
        const std::string line = FormatDateTime("yyyy-mm-dd hh:nn:ss | ", startTime) +
                                 FormatDateTime("hh:nn:ss | ", endTime - startTime) + text + "\r\n";
        const int fd = OpenLog(name);
        if (fd < 0) {
            return;
        }
        // A program that keeps the file to itself (as this one does with its
        // trace) holds an exclusive lock on it; its file is then left alone.
        // Linux has no deny-all open, so the advisory lock stands in for it.
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
            WriteAll(fd, line);
        }
        ::close(fd);
    } catch (...) {
        // The call goes on unlogged; nothing reaches the caller.
    }
}

void WriteCallLog(TDateTime startTime, TDateTime endTime, const std::string& text) {
    AppendCallLogLine(AppDir, startTime, endTime, text);
}
