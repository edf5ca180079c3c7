#pragma once

#include "DateTime.h"

#include <string>

// Appends one line for a finished call to the call log of the call's start day,
// zq<yymmdd>.log in `dir` (which ends in "/"). Never raises. A line is written
// whole or not at all; one that cannot be written is dropped. The result says
// why where a full disk kept the line out (of the file, or the new file from
// the disk), else it is empty: a file that cannot be opened otherwise, or
// that another program keeps to itself, loses the line silently.
std::string AppendCallLogLine(const std::string& dir, TDateTime startTime, TDateTime endTime,
                              const std::string& text);

// The same in the program's directory; a line that could not go in is
// reported on standard error and in the Log window.
void WriteCallLog(TDateTime startTime, TDateTime endTime, const std::string& text);
