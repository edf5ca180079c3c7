#pragma once

// The phone-book file: one entry per line, "phone:name" or the name alone,
// CR LF after every line written; CR, LF, CR LF and 0x1A accepted as line
// ends on reading; at most 255 bytes a line. Bytes go in and out unchanged.

#include <QString>

#include <string>
#include <vector>

constexpr std::size_t MaxBookLine = 255;

// True when anything of that name exists (a directory or a pipe included):
// such a name is the book, readable or not.
bool BookFileExists(const std::string& fileName);

// The whole file; Exception with the system's reason when it cannot be
// opened or read, or is no regular file.
std::string ReadBookFile(const std::string& fileName);

// Replaces the file by one holding data. The data goes to a temporary file
// beside it first and is renamed over it only when complete, so a failed
// write leaves the earlier file whole. The file's permissions are kept; a
// symbolic link is followed and stays a link. A book with other hard links,
// or in a folder that refuses a temporary file beside it (its permissions,
// an immutable folder), is truncated and written in place instead; a full
// disk is no reason for that, the save fails and the book stays whole. A
// book the user may not write (one without any write permission counts so
// for root too) is left alone: "Cannot create file". Exception on failure.
void WriteBookFile(const std::string& fileName, const std::string& data);

// What a save writes for the book read from data: each line that holds an
// entry as the grid gives it back, with CR LF.
std::string SavedBookText(const std::string& data);

// The lines of a file's bytes. A line longer than 255 bytes is cut, and the
// byte after the cut begins the next line.
std::vector<std::string> SplitBookLines(const std::string& data);

struct TBookEntry {
    std::string phone;
    std::string name;
};

// The entry of one line: split at its first ":"; a line without one, or
// beginning with one, is a name alone.
TBookEntry SplitBookEntry(const std::string& line);

// The line of an entry, without its line end; empty when the entry gives no
// line (both texts empty).
std::string JoinBookEntry(const std::string& phone, const std::string& name);

// Cell texts and the bytes they came from. Valid UTF-8 is shown as such;
// other bytes are shown as Latin-1 and marked so, and go back as the same
// bytes as long as the text stays within Latin-1.
struct TCellText {
    QString text;
    bool latin1 = false;
};
TCellText DecodeCell(const std::string& bytes);
std::string EncodeCell(const QString& text, bool latin1);

// The bytes a cell's text takes in the book.
std::size_t CellByteCount(const QString& text, bool latin1);

// What an edit of a cell leaves in it, made fit for the book: each line
// break (CR LF, CR, LF or 0x1A) becomes one blank, since it would split the
// entry in the file; and the text the edit added is cut, at a whole
// character, where the cell would pass the 255 bytes a line holds. before is
// the cell's text before the edit; cursor, the edit's cursor, moves along.
QString FitCellText(const QString& before, const QString& edited, int& cursor, bool latin1);
