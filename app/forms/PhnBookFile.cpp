#include "PhnBookFile.h"

#include "Exception.h"
#include "FileReplace.h"
#include "Globals.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Reason(int error) {
    return std::strerror(error);
}

[[noreturn]] void Fail(const char* what, const std::string& fileName, int error) {
    throw Exception(std::string("Cannot ") + what + " file " + fileName + ". " + Reason(error));
}

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n' || c == '\x1a';
}

} // namespace

bool BookFileExists(const std::string& fileName) {
    struct stat st {};
    return !fileName.empty() && ::stat(fileName.c_str(), &st) == 0;
}

std::string ReadBookFile(const std::string& fileName) {
    // Non-blocking, so that a pipe in the book's place cannot hang the
    // program; it is refused below.
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        Fail("open", fileName, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        Fail("read", fileName, error);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        Fail("read", fileName, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    std::string data;
    data.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            Fail("read", fileName, error);
        }
        if (n == 0)
            break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

void WriteBookFile(const std::string& fileName, const std::string& data) {
    const TReplaceResult result = ReplaceFile(fileName, data);
    if (!result)
        Fail(result.step == TReplaceResult::Create ? "create" : "write", fileName, result.error);
}

std::vector<std::string> SplitBookLines(const std::string& data) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    const std::size_t size = data.size();
    while (pos < size) {
        std::size_t end = pos;
        while (end < size && end - pos < MaxBookLine && !IsLineEnd(data[end]))
            ++end;
        lines.emplace_back(data, pos, end - pos);
        pos = end;
        if (pos < size && IsLineEnd(data[pos])) {
            // Only CR takes an LF behind it into the same line end.
            if (data[pos] == '\r' && pos + 1 < size && data[pos + 1] == '\n')
                ++pos;
            ++pos;
        }
    }
    return lines;
}

TBookEntry SplitBookEntry(const std::string& line) {
    // A line that begins with ":" is a name, whatever colons follow.
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
        return {{}, line};
    return {line.substr(0, colon), line.substr(colon + 1)};
}

std::string JoinBookEntry(const std::string& phone, const std::string& name) {
    std::string line = phone.empty() ? name : phone + ":" + name;
    if (line.size() > MaxBookLine)
        line.resize(MaxBookLine);
    return line;
}

TCellText DecodeCell(const std::string& bytes) {
    bool ascii = true;
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii)
        return {QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())), false};
    // Only what encodes back to the very same bytes counts as UTF-8.
    QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    const QByteArray again = text.toUtf8();
    if (again.size() == static_cast<qsizetype>(bytes.size()) &&
        std::memcmp(again.constData(), bytes.data(), bytes.size()) == 0)
        return {std::move(text), false};
    return {QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size())), true};
}

std::string EncodeCell(const QString& text, bool latin1) {
    if (latin1) {
        bool fits = true;
        for (const QChar c : text) {
            if (c.unicode() > 0xFF) {
                fits = false;
                break;
            }
        }
        if (fits)
            return text.toLatin1().toStdString();
    }
    return text.toUtf8().toStdString();
}
