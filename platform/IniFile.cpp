#include "IniFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// One line of the file as it was read (a trailing CR of a file edited
// elsewhere included), so that lines the program does not know are written
// back unchanged.
using Lines = std::vector<std::string>;

std::string WithoutCR(const std::string& line) {
    if (!line.empty() && line.back() == '\r') {
        return line.substr(0, line.size() - 1);
    }
    return line;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string Trimmed(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(text[end - 1])) {
        --end;
    }
    return text.substr(begin, end - begin);
}

// The section name of a "[Name]" line.
std::optional<std::string> SectionOf(const std::string& line) {
    const std::string text = Trimmed(WithoutCR(line));
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        return text.substr(1, text.size() - 2);
    }
    return std::nullopt;
}

struct KeyLine {
    std::string key;
    std::string value;
};

// A "key=value" line; blanks around the key are not part of it, the value is
// kept as it stands.
std::optional<KeyLine> KeyOf(const std::string& line) {
    const std::string text = WithoutCR(line);
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos) {
        return std::nullopt;
    }
    return KeyLine{Trimmed(text.substr(0, eq)), text.substr(eq + 1)};
}

// Where a key lives: the line of the key (npos when absent), the line of its
// section header (npos when the section is absent), and the line behind the
// section's last non-empty line, where a new key goes.
struct Place {
    std::size_t keyLine = std::string::npos;
    std::size_t sectionLine = std::string::npos;
    std::size_t insertAt = std::string::npos;
};

Place Find(const Lines& lines, const std::string& section, const std::string& key) {
    Place place;
    bool inSection = false;
    bool firstOccurrence = false; // only the section's first occurrence takes new keys
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (auto name = SectionOf(lines[i])) {
            inSection = *name == section;
            firstOccurrence = inSection && place.sectionLine == std::string::npos;
            if (firstOccurrence) {
                place.sectionLine = i;
                place.insertAt = i + 1;
            }
            continue;
        }
        if (!inSection) {
            continue;
        }
        if (firstOccurrence && !Trimmed(WithoutCR(lines[i])).empty()) {
            place.insertAt = i + 1;
        }
        if (place.keyLine == std::string::npos) {
            if (auto kv = KeyOf(lines[i]); kv && kv->key == key) {
                place.keyLine = i;
            }
        }
    }
    return place;
}

// Decimal text with an optional sign and blanks around it; anything else, or
// a number beyond 32 bits, is no number.
std::optional<std::int32_t> ParseInt32(const std::string& text) {
    const std::string t = Trimmed(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        negative = t[i] == '-';
        ++i;
    }
    if (i == t.size()) {
        return std::nullopt;
    }
    long long value = 0;
    for (; i < t.size(); ++i) {
        if (t[i] < '0' || t[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (t[i] - '0');
        if (value > static_cast<long long>(INT32_MAX) + 1) {
            return std::nullopt;
        }
    }
    if (negative) {
        value = -value;
    }
    if (value < INT32_MIN || value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

bool WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string DirectoryOf(const std::string& fileName) {
    const std::size_t slash = fileName.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : fileName.substr(0, slash);
}

[[noreturn]] void ThrowWriteError() {
    throw EIniFileError("Write Error.");
}

// Names and values are single lines of the file: a line break in one of them
// would break the entry into pieces and let a value forge other keys.
bool FitsOnOneLine(const std::string& text) {
    return text.find_first_of("\r\n") == std::string::npos;
}

} // namespace

struct TIniFile::Impl {
    std::string fileName;
    Lines lines;

    // Replaces the file by one holding `content`: a crash or a full disk
    // leaves either the old file or the new one, never a mix.
    void Store(const Lines& content) const {
        std::string data;
        for (const std::string& line : content) {
            data += line;
            data += '\n';
        }
        std::string tempName = fileName + ".XXXXXX";
        const int fd = ::mkstemp(tempName.data());
        if (fd < 0) {
            ThrowWriteError();
        }
        struct stat st {};
        bool ok = true;
        if (::stat(fileName.c_str(), &st) == 0) {
            ok = ::fchmod(fd, st.st_mode & 07777) == 0;
        }
        ok = ok && WriteAll(fd, data) && ::fsync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
        ok = ok && ::rename(tempName.c_str(), fileName.c_str()) == 0;
        if (!ok) {
            ::unlink(tempName.c_str());
            ThrowWriteError();
        }
        // The rename itself reaches the disk with the directory.
        const int dirFd = ::open(DirectoryOf(fileName).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            ::fsync(dirFd);
            ::close(dirFd);
        }
    }
};

TIniFile::TIniFile(std::string fileName) : impl_(new Impl) {
    impl_->fileName = std::move(fileName);
    // Non-blocking, so that a pipe in the profile's place cannot hold the
    // start-up in the open; the type is then taken from what was opened, so
    // that nothing can be swapped in between a look and the open.
    const int fd =
        ::open(impl_->fileName.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        delete impl_;
        throw EIniFileError("Cannot open ini-file.");
    }
    // Only a regular file can be replaced by a rewritten one; a device or a
    // pipe would be renamed over at the first write.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        delete impl_;
        throw EIniFileError("Cannot open ini-file.");
    }
    std::string data;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ::close(fd);
            delete impl_;
            throw EIniFileError("Cannot open ini-file.");
        }
        if (n == 0) {
            break;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::size_t start = 0;
    while (start < data.size()) {
        std::size_t end = data.find('\n', start);
        if (end == std::string::npos) {
            end = data.size();
        }
        impl_->lines.push_back(data.substr(start, end - start));
        start = end + 1;
    }
}

TIniFile::~TIniFile() {
    delete impl_;
}

const std::string& TIniFile::FileName() const {
    return impl_->fileName;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
    const Place place = Find(impl_->lines, section, key);
    if (place.keyLine == std::string::npos) {
        return def;
    }
    return KeyOf(impl_->lines[place.keyLine])->value;
}

std::int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                                   std::int32_t def) const {
    const Place place = Find(impl_->lines, section, key);
    if (place.keyLine == std::string::npos) {
        return def;
    }
    return ParseInt32(KeyOf(impl_->lines[place.keyLine])->value).value_or(def);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& section, const std::string& key,
                           const std::string& value) {
    if (!FitsOnOneLine(section) || section.find(']') != std::string::npos || !FitsOnOneLine(key) ||
        key.find('=') != std::string::npos || Trimmed(key) != key || key.empty() ||
        !FitsOnOneLine(value)) {
        ThrowWriteError();
    }
    const std::string entry = key + "=" + value;
    // "[key=value]" would read back as a section header and carry the
    // section's later keys away with it.
    if (SectionOf(entry)) {
        ThrowWriteError();
    }
    Lines lines = impl_->lines;
    const Place place = Find(lines, section, key);
    if (place.keyLine != std::string::npos) {
        lines[place.keyLine] = entry;
    } else if (place.sectionLine != std::string::npos) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(place.insertAt), entry);
    } else {
        lines.push_back("[" + section + "]");
        lines.push_back(entry);
    }
    impl_->Store(lines);
    impl_->lines = std::move(lines);
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key,
                            std::int32_t value) {
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}
