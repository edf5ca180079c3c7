#include "CallLog.h"

#include "Globals.h"
#include "LogForm.h"
#include "TApplication.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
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

// Writes the whole line at the file's end, going on after interruptions.
// A line cut short by a full disk would have the next call's line glued onto
// it, so what went in of it is cut off again: the line is there whole or not
// at all. 0, or the error that stopped the write.
int AppendWhole(int fd, const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        // A write that takes nothing has found no room either.
        const int error = n < 0 ? errno : ENOSPC;
        // Appending leaves the offset behind the bytes written; the line
        // began that many bytes before. Only the file's end is cut, never a
        // line another writer appended meanwhile.
        const off_t end = ::lseek(fd, 0, SEEK_CUR);
        struct stat st {};
        if (done > 0 && end >= static_cast<off_t>(done) && ::fstat(fd, &st) == 0 &&
            st.st_size == end) {
            while (::ftruncate(fd, end - static_cast<off_t>(done)) != 0 && errno == EINTR) {
            }
        }
        return error;
    }
    return 0;
}

} // namespace

std::string AppendCallLogLine(const std::string& dir, TDateTime startTime, TDateTime endTime,
                              const std::string& text) {
    try {
        const std::string name = dir + "zq" + FormatDateTime("yymmdd", startTime) + ".log";
        const std::string line = FormatDateTime("yyyy-mm-dd hh:nn:ss | ", startTime) +
                                 FormatDateTime("hh:nn:ss | ", endTime - startTime) + text + "\r\n";
        const int fd = OpenLog(name);
        // A full disk that leaves no room for the day's new file loses the
        // line as one that cuts it off does, and is told alike.
        if (fd < 0 && (errno == ENOSPC || errno == EDQUOT)) {
            return "Cannot create file " + name + ". " + std::strerror(errno);
        }
        if (fd < 0) {
            return {};
        }
        // A program that keeps the file to itself (as this one does with its
        // trace) holds an exclusive lock on it; its file is then left alone.
        // Linux has no deny-all open, so the advisory lock stands in for it.
        int error = 0;
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
            error = AppendWhole(fd, line);
        }
        ::close(fd);
        if (error != 0) {
            return "Cannot write file " + name + ". " + std::strerror(error);
        }
    } catch (...) {
        // The call goes on unlogged; nothing reaches the caller.
    }
    return {};
}

void WriteCallLog(TDateTime startTime, TDateTime endTime, const std::string& text) {
    const std::string failure = AppendCallLogLine(AppDir, startTime, endTime, text);
    if (failure.empty()) {
        return;
    }
    // The call ends as ever; the user hears once that its line is missing,
    // and where the Log window runs, it shows there too, but for a program
    // ended from outside, which shows no window any more (the display may
    // be gone).
    std::fprintf(stderr, "qarnith2: %s\n", failure.c_str());
    if (TApplication* app = Application(); app != nullptr && app->Terminated()) {
        return;
    }
    try {
        AddLogLine(failure);
    } catch (...) {
    }
}
