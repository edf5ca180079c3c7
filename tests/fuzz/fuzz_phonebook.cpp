// The phone-book file's reader and writer with arbitrary bytes as the file:
// what the format promises must hold for every input.
// - Lines end at CR, LF, CR LF or 0x1A; none holds a line end or more than
//   255 bytes; a longer line goes on in the next; no byte but the line ends
//   is lost, added or moved.
// - A line splits at its first ":" when that is not its first byte; joining
//   the entry again gives the line back.
// - A cell's bytes come back unchanged through the text shown in the grid.
// - Saving (CR LF after every non-empty line) and reading again gives the
//   same lines, empty ones dropped.
// - A joined entry of any two texts is at most 255 bytes and reads back as
//   far as it was kept.
//
// Input: the file's bytes.

#include "PhnBookFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void Check(bool condition, const char* what, const std::string& text = {}) {
    if (!condition) {
        std::fprintf(stderr, "phonebook: %s \"%s\"\n", what, text.c_str());
        std::abort();
    }
}

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n' || c == '\x1a';
}

// How many lines the bytes make: a line per line end (CR LF being one), a
// long one in pieces of 255, and the last one unless it is empty.
std::size_t LineCount(const std::string& data) {
    std::size_t count = 0;
    std::size_t length = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (!IsLineEnd(data[i])) {
            ++length;
            continue;
        }
        count += length == 0 ? 1 : (length + MaxBookLine - 1) / MaxBookLine;
        length = 0;
        if (data[i] == '\r' && i + 1 < data.size() && data[i + 1] == '\n') {
            ++i;
        }
    }
    return count + (length + MaxBookLine - 1) / MaxBookLine;
}

void CheckCell(const std::string& bytes) {
    const TCellText cell = DecodeCell(bytes);
    Check(EncodeCell(cell.text, cell.latin1) == bytes, "a cell's bytes change", bytes);
}

void CheckEntry(const std::string& line) {
    const TBookEntry entry = SplitBookEntry(line);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) {
        Check(entry.phone.empty() && entry.name == line, "a line without a phone is split",
              line);
    } else {
        Check(entry.phone == line.substr(0, colon) && entry.name == line.substr(colon + 1),
              "a line is not split at its first colon", line);
    }
    Check(JoinBookEntry(entry.phone, entry.name) == line, "an entry is not saved as its line",
          line);
    CheckCell(entry.phone);
    CheckCell(entry.name);
}

// Any two texts, e.g. a phone number and a name typed into the grid.
void CheckJoin(const std::string& phone, const std::string& name) {
    const std::string line = JoinBookEntry(phone, name);
    const std::string whole = phone.empty() ? name : phone + ":" + name;
    Check(line.size() <= MaxBookLine && whole.compare(0, line.size(), line) == 0 &&
              line.size() == std::min(whole.size(), MaxBookLine),
          "a joined entry is not its texts cut at 255", line);
    if (!phone.empty() && phone.find(':') == std::string::npos && phone.size() < MaxBookLine) {
        const TBookEntry back = SplitBookEntry(line);
        Check(back.phone == phone && name.compare(0, back.name.size(), back.name) == 0,
              "a joined entry reads back otherwise", line);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string data(reinterpret_cast<const char*>(bytes), size);
    const std::vector<std::string> lines = SplitBookLines(data);

    std::string text;
    for (const char c : data) {
        if (!IsLineEnd(c)) {
            text += c;
        }
    }
    std::string joined;
    for (const std::string& line : lines) {
        Check(line.size() <= MaxBookLine, "a line longer than 255 bytes", line);
        for (const char c : line) {
            Check(!IsLineEnd(c), "a line end inside a line", line);
        }
        joined += line;
    }
    Check(joined == text, "bytes lost, added or moved between the lines");
    Check(lines.size() == LineCount(data), "a wrong number of lines");

    std::string saved;
    std::vector<std::string> kept;
    for (const std::string& line : lines) {
        CheckEntry(line);
        const TBookEntry entry = SplitBookEntry(line);
        const std::string again = JoinBookEntry(entry.phone, entry.name);
        if (!again.empty()) {
            saved += again + "\r\n";
            kept.push_back(again);
        }
    }
    Check(SplitBookLines(saved) == kept, "a saved book reads back otherwise");

    if (lines.size() >= 2) {
        CheckJoin(lines[0], lines[1]);
        CheckJoin(lines[0] + lines[1], lines[0]);
    }
    return 0;
}
