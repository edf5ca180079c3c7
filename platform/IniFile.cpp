#include "IniFile.h"

#include "FileReplace.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// The lines of the file as they were read (a trailing CR of a file edited
// elsewhere included), so that lines the program does not know are written
// back unchanged.
using Lines = std::vector<std::string>;

bool EndsInCR(const std::string& line) {
    return !line.empty() && line.back() == '\r';
}

// The line as it goes into the file: with the CR of a CR LF line end where
// the lines around it have one, so that a file edited elsewhere keeps its
// line ends.
std::string WithLineEnd(const std::string& entry, bool cr) {
    return cr ? entry + '\r' : entry;
}

// The UTF-8 byte-order mark that editors elsewhere put at the start of a
// file. It is no part of the first line: hidden there, it would keep the
// first section's header from being known.
constexpr char ByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t ByteOrderMarkSize = sizeof ByteOrderMark - 1;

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

// The section name of a "[Name]" line. Looks at the first character before
// copying anything: nearly every line of a large file is no header.
std::optional<std::string> SectionOf(const std::string& line) {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] != '[') {
        return std::nullopt;
    }
    const std::string text = Trimmed(WithoutCR(line));
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        return text.substr(1, text.size() - 2);
    }
    return std::nullopt;
}

// A line of blanks only (a trailing CR included) ends no run of keys.
bool IsBlankLine(const std::string& line) {
    std::size_t n = line.size();
    if (n > 0 && line[n - 1] == '\r') {
        --n;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!IsBlank(line[i])) {
            return false;
        }
    }
    return true;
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

// A section header and the lines up to the next one; the lines ahead of the
// first header form a block of their own without a header. A block stays the
// text it was read as until the program first looks into it; then it is split
// into lines and its keys are indexed. So a read or a write does not go
// through the whole file, and the sections the program never reads (a
// profile may have grown large by hand) cost no more than their bytes.
struct Block {
    // The block looked into: its lines and where its keys are.
    struct Opened {
        Lines lines;              // the header first, where there is one
        std::size_t insertAt = 1; // behind the last line that is not blank: where a new key goes
        std::unordered_map<std::string, std::size_t> keys; // each key's first line
    };

    // Until looked into, the block is its piece of the text as read: every
    // line with its "\n".
    const std::string* text = nullptr;
    std::size_t offset = 0;
    std::size_t length = 0;
    std::unique_ptr<Opened> split;
    std::size_t next = std::string::npos; // the next block of the same section

    Opened& Split() {
        if (split) {
            return *split;
        }
        split = std::make_unique<Opened>();
        std::size_t start = offset;
        while (start < offset + length) {
            const std::size_t end = text->find('\n', start);
            split->lines.push_back(text->substr(start, end - start));
            start = end + 1;
        }
        for (std::size_t i = 1; i < split->lines.size(); ++i) {
            if (!IsBlankLine(split->lines[i])) {
                split->insertAt = i + 1;
            }
            if (auto kv = KeyOf(split->lines[i])) {
                split->keys.emplace(std::move(kv->key), i);
            }
        }
        return *split;
    }

    // The line of a key, or npos.
    std::size_t LineOf(const std::string& key) {
        const Opened& l = Split();
        const auto found = l.keys.find(key);
        return found == l.keys.end() ? std::string::npos : found->second;
    }

    void AppendTo(std::string& data) const {
        if (!split) {
            data.append(*text, offset, length);
            return;
        }
        for (const std::string& line : split->lines) {
            data += line;
            data += '\n';
        }
    }
    std::size_t Size() const {
        if (!split) {
            return length;
        }
        std::size_t size = 0;
        for (const std::string& line : split->lines) {
            size += line.size() + 1;
        }
        return size;
    }
};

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
    // A deque: a large file has many blocks, and growing never moves them.
    std::deque<Block> blocks{1}; // the first one holds the lines ahead of any header
    // The first and last block of each section; a key is looked up in all of
    // them in file order, a new key goes into the first.
    struct Chain {
        std::size_t first;
        std::size_t last;
    };
    std::unordered_map<std::string, Chain> sections;
    std::string text;     // the file as read, which unsplit blocks are pieces of
    std::string mark;     // the byte-order mark ahead of the text, kept as it was
    int updates = 0;      // open updates
    bool pending = false; // memory holds what the file does not

    // What one write did, so that a write whose file cannot be written can
    // be taken back.
    struct Change {
        enum Kind { None, Replaced, Inserted, Appended } kind = None;
        std::size_t block = 0;
        std::size_t line = 0;
        std::string old; // the line replaced, the key inserted, or the section appended
    };

    // Cuts the text into blocks at the section headers; looks at no more of
    // a line than its first character that is not blank.
    void Parse() {
        // Every line is written with its line end, the last one too; a last
        // line that has none takes that of the line before it, so that a CR
        // LF file saved without a final line end stays CR LF.
        if (!text.empty() && text.back() != '\n') {
            const std::size_t lastEnd = text.rfind('\n');
            if (text.back() != '\r' && lastEnd != std::string::npos && lastEnd > 0 &&
                text[lastEnd - 1] == '\r') {
                text += '\r';
            }
            text += '\n';
        }
        blocks.back().text = &text;
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            std::size_t first = start;
            while (first < end && IsBlank(text[first])) {
                ++first;
            }
            if (first < end && text[first] == '[') {
                if (auto name = SectionOf(text.substr(start, end - start))) {
                    Block& before = blocks.back();
                    before.length = start - before.offset;
                    Link(name.value());
                    Block& block = blocks.emplace_back();
                    block.text = &text;
                    block.offset = start;
                }
            }
            start = end + 1;
        }
        blocks.back().length = text.size() - blocks.back().offset;
    }

    // Links the block about to be added to the end into its section.
    void Link(const std::string& name) {
        const std::size_t b = blocks.size();
        const auto [found, added] = sections.try_emplace(name, Chain{b, b});
        if (!added) {
            blocks[found->second.last].next = b;
            found->second.last = b;
        }
    }

    // Indexes blocks on the way, hence not const.
    const std::string* Find(const std::string& section, const std::string& key) {
        const auto found = sections.find(section);
        if (found == sections.end()) {
            return nullptr;
        }
        for (std::size_t b = found->second.first; b != std::string::npos; b = blocks[b].next) {
            if (const std::size_t at = blocks[b].LineOf(key); at != std::string::npos) {
                return &blocks[b].split->lines[at];
            }
        }
        return nullptr;
    }

    // Whether the file's last line ends in CR LF; an empty file counts as LF.
    bool LastLineHasCR() const {
        for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) {
            if (b->split) {
                if (!b->split->lines.empty()) {
                    return EndsInCR(b->split->lines.back());
                }
            } else if (b->length > 0) {
                // Each line of an unsplit block ends in "\n".
                return b->length >= 2 && (*b->text)[b->offset + b->length - 2] == '\r';
            }
        }
        return false;
    }

    // True when the file has gone (removed while the program runs): a save
    // then writes it back, though nothing changed.
    bool Missing() const {
        struct stat st {};
        return ::stat(fileName.c_str(), &st) != 0 && errno == ENOENT;
    }

    // Sets the entry in memory: in place of the key where it is, behind the
    // section's last entry when the key is new, or in a new section at the end.
    // A replaced line keeps its line end, a new one takes that of the line
    // before it.
    Change Put(const std::string& section, const std::string& key, const std::string& entry) {
        const auto found = sections.find(section);
        if (found == sections.end()) {
            const bool cr = LastLineHasCR();
            Link(section);
            Block::Opened& l = *(blocks.emplace_back().split = std::make_unique<Block::Opened>());
            l.lines = {WithLineEnd("[" + section + "]", cr), WithLineEnd(entry, cr)};
            l.keys.emplace(key, 1);
            l.insertAt = 2;
            return {Change::Appended, blocks.size() - 1, 0, section};
        }
        for (std::size_t b = found->second.first; b != std::string::npos; b = blocks[b].next) {
            if (const std::size_t at = blocks[b].LineOf(key); at != std::string::npos) {
                std::string& line = blocks[b].split->lines[at];
                std::string replacement = WithLineEnd(entry, EndsInCR(line));
                if (line == replacement) {
                    return {};
                }
                Change change{Change::Replaced, b, at, std::move(line)};
                line = std::move(replacement);
                return change;
            }
        }
        // Only blank lines follow insertAt, so no key's line moves.
        const std::size_t b = found->second.first;
        Block::Opened& l = blocks[b].Split();
        const std::size_t at = l.insertAt++;
        l.lines.insert(l.lines.begin() + static_cast<std::ptrdiff_t>(at),
                       WithLineEnd(entry, EndsInCR(l.lines[at - 1])));
        l.keys.emplace(key, at);
        return {Change::Inserted, b, at, key};
    }

    void Revert(const Change& change) {
        switch (change.kind) {
        case Change::None:
            break;
        case Change::Replaced:
            blocks[change.block].split->lines[change.line] = change.old;
            break;
        case Change::Inserted: {
            Block::Opened& l = *blocks[change.block].split;
            l.lines.erase(l.lines.begin() + static_cast<std::ptrdiff_t>(change.line));
            l.keys.erase(change.old);
            --l.insertAt;
            break;
        }
        case Change::Appended:
            // The section was new, so its block is its only one.
            sections.erase(change.old);
            blocks.pop_back();
            break;
        }
    }

    // Replaces the file by one holding the profile in memory.
    void Store() {
        std::size_t size = 0;
        for (const Block& block : blocks) {
            size += block.Size();
        }
        std::string data;
        data.reserve(mark.size() + size);
        data += mark;
        for (const Block& block : blocks) {
            block.AppendTo(data);
        }
        if (!SaveFile(fileName, data)) {
            ThrowWriteError();
        }
        pending = false;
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
    std::string& data = impl_->text;
    data.reserve(static_cast<std::size_t>(st.st_size) + 1);
    std::vector<char> buffer(65536);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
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
        data.append(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (data.compare(0, ByteOrderMarkSize, ByteOrderMark) == 0) {
        impl_->mark = ByteOrderMark;
        data.erase(0, ByteOrderMarkSize);
    }
    impl_->Parse();
}

TIniFile::~TIniFile() {
    delete impl_;
}

const std::string& TIniFile::FileName() const {
    return impl_->fileName;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
    const std::string* line = impl_->Find(section, key);
    if (line == nullptr) {
        return def;
    }
    return KeyOf(*line)->value;
}

std::int32_t TIniFile::ReadInteger(const std::string& section, const std::string& key,
                                   std::int32_t def) const {
    const std::string* line = impl_->Find(section, key);
    if (line == nullptr) {
        return def;
    }
    return ParseInt32(KeyOf(*line)->value).value_or(def);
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
    const bool wasPending = impl_->pending;
    const Impl::Change change = impl_->Put(section, key, entry);
    if (change.kind != Impl::Change::None) {
        impl_->pending = true;
    }
    if (impl_->updates > 0 || (!impl_->pending && !impl_->Missing())) {
        return;
    }
    try {
        impl_->Store();
    } catch (...) {
        // A single write that does not reach the file leaves no trace.
        impl_->Revert(change);
        impl_->pending = wasPending;
        throw;
    }
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key,
                            std::int32_t value) {
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void TIniFile::BeginUpdate() {
    ++impl_->updates;
}

void TIniFile::EndUpdate() {
    if (impl_->updates == 0 || --impl_->updates > 0) {
        return;
    }
    if (impl_->pending || impl_->Missing()) {
        impl_->Store();
    }
}

TIniFileUpdate::TIniFileUpdate(TIniFile& ini) : ini_(ini) {
    ini_.BeginUpdate();
}

TIniFileUpdate::~TIniFileUpdate() {
    if (!open_) {
        return;
    }
    open_ = false;
    try {
        ini_.EndUpdate();
    } catch (...) {
        // Unwinding already: the failure that cut the save short is the one
        // to report.
    }
}

void TIniFileUpdate::Commit() {
    if (!open_) {
        return;
    }
    open_ = false;
    ini_.EndUpdate();
}
