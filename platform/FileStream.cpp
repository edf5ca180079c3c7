/*
 * Writes through an owned descriptor until every byte is taken, and opens a file for sole writing
 * by locking it before emptying it.
 */
#include "FileStream.h"

#include "Exception.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

TFileStream::~TFileStream() {
    if (fd_ >= 0)
        ::close(fd_);
}

void TFileStream::Write(const void* data, std::size_t count) {
    const auto* p = static_cast<const char*>(data);
    while (count > 0) {
        // A write may take fewer bytes than asked; the loop then moves past what was taken and
        // writes the rest.
        const ssize_t n = ::write(fd_, p, count);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes is also a failure, since retrying it could loop forever.
        if (n <= 0)
            throw Exception("Stream write error");
        p += n;
        count -= static_cast<std::size_t>(n);
    }
}

std::unique_ptr<TFileStream> TFileStream::CreateExclusive(const std::string& fileName) {
    // No O_TRUNC: emptying before the lock would wipe a file another
    // instance is still writing.
    const int fd = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    // LOCK_NB makes a file held elsewhere fail at once instead of waiting; the truncate runs only
    // once the lock is held.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<TFileStream>(fd);
}
