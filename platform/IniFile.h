#pragma once

#include "Exception.h"

#include <cstdint>
#include <string>

DECLARE_EXCEPTION_CLASS(EIniFileError, Exception)

// The settings profile: a text file of sections and keys, every value text.
// Every write reaches the file at once and atomically (temporary file, then
// rename). Unknown sections and keys are kept. Names are case-sensitive.
class TIniFile {
public:
    // Opens or creates the file; EIniFileError "Cannot open ini-file." on failure
    // and for anything that is not a regular file (a directory, pipe or device).
    explicit TIniFile(std::string fileName);
    ~TIniFile();
    TIniFile(const TIniFile&) = delete;
    TIniFile& operator=(const TIniFile&) = delete;

    const std::string& FileName() const;

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& def) const;
    // Text that is not a number reads as the default.
    std::int32_t ReadInteger(const std::string& section, const std::string& key,
                             std::int32_t def) const;
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;

    // EIniFileError "Write Error." when the file cannot be written, and for an
    // entry that would not read back as written: a line break in a name or
    // the value, "=" or outer blanks in the key, "]" in the section name, or
    // a key and value that together look like a "[section]" line.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, std::int32_t value);
    void WriteBool(const std::string& section, const std::string& key, bool value);

private:
    struct Impl;
    Impl* impl_;
};
