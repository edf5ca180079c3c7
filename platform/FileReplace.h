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
