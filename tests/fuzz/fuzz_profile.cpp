// The settings profile with arbitrary bytes as its file: one key is written
// (section, key and value come from the input), then everything is read
// again, through the same object and through a fresh one. The written value
// must read back exactly and no other key may change; a refused write
// ("Write Error.") must change nothing at all, the file included.
//
// Half of the writes go through an update, written twice inside it: the
// same holds at its end.
//
// Input: section, key and value as FuzzedDataProvider strings (a backslash
// followed by any other byte ends one), whether to use an update (the last
// byte), then the file's bytes.

#include "IniFile.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// No stored value can hold a line feed, so no key reads as this.
const std::string Absent = "\n";

std::string profileName;

void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "profile: %s\n", what);
        std::abort();
    }
}

std::string Slurp(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void Spit(const std::string& name, const std::string& data) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << data;
    Check(static_cast<bool>(out), "cannot write the scratch profile");
}

std::string Trimmed(const std::string& text) {
    const std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return {};
    }
    return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// Names that may occur in the file, found roughly: whatever the reader makes
// of them, a name it does not know reads as absent before and after alike.
using Names = std::pair<std::set<std::string>, std::set<std::string>>;

Names NamesIn(const std::string& data) {
    Names names;
    std::istringstream in(data);
    std::string line;
    while (std::getline(in, line) && names.first.size() < 16 && names.second.size() < 32) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::string text = Trimmed(line);
        if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
            names.first.insert(text.substr(1, text.size() - 2));
        } else if (const std::size_t eq = line.find('='); eq != std::string::npos) {
            names.second.insert(Trimmed(line.substr(0, eq)));
        }
    }
    return names;
}

struct Entry {
    std::string value;
    std::int32_t integer;
    bool boolean;
    bool operator==(const Entry&) const = default;
};

using Snapshot = std::vector<std::pair<std::pair<std::string, std::string>, Entry>>;

Snapshot Read(const TIniFile& ini, const Names& names) {
    Snapshot out;
    for (const std::string& section : names.first) {
        for (const std::string& key : names.second) {
            out.push_back({{section, key},
                           {ini.ReadString(section, key, Absent),
                            ini.ReadInteger(section, key, -7), ini.ReadBool(section, key, true)}});
        }
    }
    return out;
}

// The reasons a write may be refused. Anything else refused is a fault too.
bool MayBeRefused(const std::string& section, const std::string& key, const std::string& value) {
    const auto breaks = [](const std::string& s) {
        return s.find_first_of("\r\n") != std::string::npos;
    };
    const std::string entry = Trimmed(key + "=" + value);
    return breaks(section) || breaks(key) || breaks(value) ||
           section.find(']') != std::string::npos || key.find('=') != std::string::npos ||
           key.empty() || Trimmed(key) != key ||
           (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']');
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string pattern = (fs::temp_directory_path() / "fuzz_profile.XXXXXX").string();
    Check(::mkdtemp(pattern.data()) != nullptr, "no scratch directory");
    profileName = pattern + "/p.INI";
    static const std::string dir = pattern;
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(dir, ec);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string section = input.ConsumeRandomLengthString(64);
    const std::string key = input.ConsumeRandomLengthString(64);
    const std::string value = input.ConsumeRandomLengthString(256);
    const bool inUpdate = input.ConsumeBool();
    const std::string content = input.ConsumeRemainingBytesAsString();
    Spit(profileName, content);

    Names names = NamesIn(content);
    names.first.insert(section);
    names.second.insert(key);
    TIniFile ini(profileName);
    const Snapshot before = Read(ini, names);

    bool refused = false;
    try {
        if (inUpdate) {
            TIniFileUpdate update(ini);
            ini.WriteString(section, key, value);
            ini.WriteString(section, key, value);
            update.Commit();
        } else {
            ini.WriteString(section, key, value);
        }
    } catch (const EIniFileError& e) {
        Check(e.Message() == "Write Error.", "a refused write says something else");
        refused = true;
    }

    const TIniFile again(profileName);
    if (refused) {
        Check(MayBeRefused(section, key, value), "a write that fits the file was refused");
        Check(Slurp(profileName) == content, "a refused write changed the file");
        Check(Read(ini, names) == before, "a refused write changed a key");
        Check(Read(again, names) == before, "a refused write changed a key in the file");
        return 0;
    }
    const TIniFile& written = ini;
    for (const TIniFile* reader : {&written, &again}) {
        Check(reader->ReadString(section, key, Absent) == value,
              "the written value does not read back");
        const Snapshot after = Read(*reader, names);
        Check(after.size() == before.size(), "the names changed");
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (after[i].first != std::make_pair(section, key)) {
                Check(after[i] == before[i], "a write changed another key");
            }
        }
    }
    return 0;
}
