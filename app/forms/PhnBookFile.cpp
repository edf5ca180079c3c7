/*
 * Reads and writes phone book files and converts between their bytes and the grid's cell texts.
 * Loading goes ReadBookFile, SplitBookLines, SplitBookEntry and DecodeCell; saving goes
 * EncodeCell, JoinBookEntry and WriteBookFile. FitCellText keeps an edited cell within MaxBookLine
 * bytes in the encoding EncodeCell will give it. SavedBookText puts file bytes into the form a
 * save writes, so that it can be compared with the grid's text.
 */
#include "PhnBookFile.h"

#include "Exception.h"
#include "FileReplace.h"
#include "Globals.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Reason(int error) {
    return std::strerror(error);
}

// The message reads "Cannot <what> file <name>. <system reason>"; being noreturn, callers need no
// return after it.
[[noreturn]] void Fail(const char* what, const std::string& fileName, int error) {
    throw Exception(std::string("Cannot ") + what + " file " + fileName + ". " + Reason(error));
}

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n' || c == '\x1a';
}

} // namespace

// An empty name is false without asking the system; a directory also counts as existing, and
// ReadBookFile then refuses it.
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
    // Only a regular file is read: a directory fails with EISDIR, any other kind with EINVAL.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        Fail("read", fileName, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    }
    std::string data;
    // The size is only a hint; the loop reads to end of file, so a file that changes size
    // meanwhile is still read whole.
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
    const TReplaceResult result = SaveFile(fileName, data);
    if (result.step == TReplaceResult::Create)
        Fail("create", fileName, result.error);
    if (!result)
        Fail("write", fileName, result.error);
}

// A line longer than MaxBookLine bytes is cut into several lines, since the cut point is not
// skipped as a line end. For example, "a\r\nb\n\nc" gives "a", "b", "" and "c", while "\n\r" gives
// two empty lines.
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

// Empty lines are dropped and each line ends in CR LF.
std::string SavedBookText(const std::string& data) {
    std::string text;
    text.reserve(data.size() + data.size() / 16);
    for (const std::string& line : SplitBookLines(data)) {
        const TBookEntry entry = SplitBookEntry(line);
        const std::string joined = JoinBookEntry(entry.phone, entry.name);
        if (joined.empty())
            continue;
        text += joined;
        text += "\r\n";
    }
    return text;
}

// "12:Ann:x" gives phone "12" and name "Ann:x"; "Ann" and ":Ann" are names with no phone.
TBookEntry SplitBookEntry(const std::string& line) {
    // A line that begins with ":" is a name, whatever colons follow.
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0)
        return {{}, line};
    return {line.substr(0, colon), line.substr(colon + 1)};
}

// Only a nonempty phone brings the colon, and the line is cut to MaxBookLine bytes.
std::string JoinBookEntry(const std::string& phone, const std::string& name) {
    std::string line = phone.empty() ? name : phone + ":" + name;
    if (line.size() > MaxBookLine)
        line.resize(MaxBookLine);
    return line;
}

// EncodeCell must give back the very bytes read. A lone byte 0xE9 is no valid UTF-8: decoded, it
// is replaced and re-encodes differently, so it is shown as Latin-1 "é" and the cell is flagged.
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

// A flagged cell is written as Latin-1 only while every character fits one byte; otherwise the
// whole cell is written as UTF-8.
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

std::size_t CellByteCount(const QString& text, bool latin1) {
    return EncodeCell(text, latin1).size();
}

QString FitCellText(const QString& before, const QString& edited, int& cursor, bool latin1) {
    // Line breaks first; where each position of the edited text went.
    const qsizetype n = edited.size();
    QString text;
    text.reserve(n);
    // moved maps each position of the edited text to its place in the result. In "a\r\nb", CR LF
    // becomes one space, so cursor 3 (before "b") becomes 2 in "a b".
    std::vector<qsizetype> moved(static_cast<std::size_t>(n) + 1, 0);
    for (qsizetype i = 0; i < n; ++i) {
        moved[std::size_t(i)] = text.size();
        const QChar c = edited.at(i);
        if (c == QLatin1Char('\r') && i + 1 < n && edited.at(i + 1) == QLatin1Char('\n')) {
            text += QLatin1Char(' ');
            moved[std::size_t(++i)] = text.size();
        } else if (c.unicode() < 0x80 && IsLineEnd(char(c.unicode()))) {
            text += QLatin1Char(' ');
        } else {
            text += c;
        }
    }
    moved[std::size_t(n)] = text.size();
    cursor = int(moved[std::size_t(std::clamp<qsizetype>(cursor, 0, n))]);
    if (CellByteCount(text, latin1) <= MaxBookLine)
        return text;

    // The edit replaced the middle of the text: what it kept of the start and
    // the end stays, never splitting a character.
    const qsizetype shorter = std::min(before.size(), text.size());
    qsizetype head = 0;
    while (head < shorter && before.at(head) == text.at(head))
        ++head;
    if (head > 0 && text.at(head - 1).isHighSurrogate())
        --head;
    qsizetype tail = 0;
    while (tail < shorter - head &&
           before.at(before.size() - 1 - tail) == text.at(text.size() - 1 - tail))
        ++tail;
    if (tail > 0 && text.at(text.size() - tail).isLowSurrogate())
        --tail;
    const QString start = text.left(head);
    const QString end = text.right(tail);
    const QString added = text.mid(head, text.size() - head - tail);

    // The longest start of the added text that fits; a longer start never
    // takes fewer bytes.
    std::vector<qsizetype> cuts{0};
    // A cut may follow any character except a high surrogate that has its partner behind it.
    for (qsizetype i = 0; i < added.size(); ++i)
        if (!(added.at(i).isHighSurrogate() && i + 1 < added.size()))
            cuts.push_back(i + 1);
    std::size_t lo = 0;
    std::size_t hi = cuts.size() - 1;
    // This is a binary search for the largest cut whose whole text still fits.
    while (lo < hi) {
        const std::size_t mid = (lo + hi + 1) / 2;
        if (CellByteCount(start + added.left(cuts[mid]) + end, latin1) <= MaxBookLine)
            lo = mid;
        else
            hi = mid - 1;
    }
    QString fitted = start + added.left(cuts[lo]) + end;
    // The cursor lands right after the part of the added text that was kept.
    cursor = int(head + cuts[lo]);
    // What the edit kept was too long already: the end goes.
    while (CellByteCount(fitted, latin1) > MaxBookLine) {
        // A trailing low surrogate goes together with its high one.
        fitted.chop(fitted.size() >= 2 && fitted.at(fitted.size() - 1).isLowSurrogate() ? 2 : 1);
        cursor = std::min(cursor, int(fitted.size()));
    }
    return fitted;
}
