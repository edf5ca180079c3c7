#pragma once

#include "Exception.h"

#include <cstdint>
#include <string>

DECLARE_EXCEPTION_CLASS(EIniFileError, Exception)

// The settings profile: a text file of sections and keys, every value text.
// A write outside an update reaches the file at once; the writes of an update
// reach it together at its end; a write that changes nothing leaves the file
// alone, unless the file has gone, which a save writes back. Either way the
// file is replaced atomically (an unnamed new file, then rename), so that it
// holds either the earlier text or the new one; it is written in place, room
// first, where a replacement would take it from its owner or its other hard
// links or the folder refuses it, and not at all when it grants nobody write
// permission or is no regular file (see SaveFile). A symbolic link in
// the profile's place is written through and stays a link. Unknown sections,
// keys and lines are kept as they stand, and so are a UTF-8 byte-order mark
// at the start and CR LF line ends: a rewritten line keeps its line end, a
// new one, and a last line saved without one, takes that of the line before
// it. Names are case-sensitive.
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

    // EIniFileError "Write Error." for an entry that would not read back as
    // written: a line break in a name or the value, "=" or outer blanks in the
    // key, "]" in the section name, or a key and value that together look like
    // a "[section]" line; and outside an update when the file cannot be
    // written, the profile in memory then staying as it was.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, std::int32_t value);
    void WriteBool(const std::string& section, const std::string& key, bool value);

    // Collects the writes of one save: while an update is open, writes change
    // the profile held in memory only, and reads see them; the outermost
    // EndUpdate writes the file once (one atomic replacement), and not at all
    // when nothing changed. Updates nest. EndUpdate throws EIniFileError
    // "Write Error." when the file cannot be written; the earlier file then
    // stays whole, and the memory keeps the new values so that a later save
    // tries again.
    void BeginUpdate();
    void EndUpdate();

private:
    struct Impl;
    Impl* impl_;
};

// One save: an update from construction on. Commit() ends it and reports a
// write failure by throwing. An update left without Commit (an exception cut
// the save short) is still written at destruction, silently: what was saved
// up to there is not lost, and a destructor must not throw.
class TIniFileUpdate {
public:
    explicit TIniFileUpdate(TIniFile& ini);
    ~TIniFileUpdate();
    TIniFileUpdate(const TIniFileUpdate&) = delete;
    TIniFileUpdate& operator=(const TIniFileUpdate&) = delete;

    void Commit();

private:
    TIniFile& ini_;
    bool open_ = true;
};
