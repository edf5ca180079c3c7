#pragma once

#include "DateTime.h"

#include <string>

// Appends one line for a finished call to the call log of the call's start day,
// zq<yymmdd>.log in `dir` (which ends in "/"). Never raises: a line that cannot
// be written is dropped.
void AppendCallLogLine(const std::string& dir, TDateTime startTime, TDateTime endTime,
                       const std::string& text);

// The same in the program's directory.
void WriteCallLog(TDateTime startTime, TDateTime endTime, const std::string& text);
