#pragma once

#include <string>

// The file a name finally stands for: symbolic links followed (relative ones
// from their own directory). Writing there instead of at the name keeps the
// links; a name that is no link stands for itself.
std::string FinalTarget(std::string path);

// Writes all of data to fd, going on after interruptions; false with errno
// set when a write fails.
bool WriteAll(int fd, const std::string& data);

// What ReplaceFile did: `Done`, or the step that failed with the system's
// error number.
struct TReplaceResult {
    enum Step { Done, Create, Write };
    Step step = Done;
    int error = 0;
    explicit operator bool() const { return step == Done; }
};

// Replaces the file a name finally stands for by one holding `data`: the data
// goes to a temporary file beside that target, reaches the disk, and only
// then is renamed onto it, so that a crash or a full disk leaves either the
// earlier file or the new one, never a mix and never a stray temporary file.
// Owner (as far as the writer may give it) and permissions of the earlier
// file are kept; a new file gets 0666 less the umask. Symbolic links on the
// way stay links.
TReplaceResult ReplaceFile(const std::string& fileName, const std::string& data);

// Saves data as the file a name finally stands for, honouring the file's own
// permissions and its links:
// - a file that grants no write permission to anybody was made read-only on
//   purpose and is never written, by root neither; otherwise the system's
//   check for the effective user decides. Refused: `Create` with the reason;
// - a file with other hard links is written in place, so that they keep
//   sharing it;
// - otherwise it is replaced atomically (ReplaceFile). Where the folder
//   refuses the temporary file beside it (its permissions, an immutable
//   folder, a name too long) the file is written in place instead; never
//   for a full disk or quota, where an in-place write could stop half-way:
//   the save then fails and the earlier file stays whole.
// A write in place opens the file (`Create` when that fails), truncates and
// writes it (`Write`); failing midway it leaves a shortened file.
TReplaceResult SaveFile(const std::string& fileName, const std::string& data);
