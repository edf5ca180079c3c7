#pragma once

#include <string>

// The file a name finally stands for: symbolic links followed (relative ones
// from their own directory). Writing there instead of at the name keeps the
// links; a name that is no link stands for itself.
std::string FinalTarget(std::string path);

// What SaveFile did: `Done`, or the step that failed with the system's error
// number.
struct TReplaceResult {
    enum Step { Done, Create, Write };
    Step step = Done;
    int error = 0;
    explicit operator bool() const { return step == Done; }
};

// Saves data as the file a name finally stands for, honouring the file's own
// permissions and its links:
// - only a regular file is written, or a missing one created; anything else
//   at the name (a directory, device, pipe, socket, a link loop) is refused
//   with `Create` and EISDIR, EINVAL or ELOOP, and left as it is;
// - a file that grants no write permission to anybody was made read-only on
//   purpose and is never written, by root neither; otherwise the system's
//   check for the effective user decides. Refused: `Create` with the reason;
// - the file is replaced atomically: the data goes to an unnamed file beside
//   it, reaches the disk, and only then is named and renamed onto it, so that
//   a crash or a full disk leaves either the earlier file or the new one,
//   and no temporary file. The new file keeps the earlier one's owner, group,
//   mode, access lists and extended attributes;
// - it is written in place instead where a replacement would do harm or
//   cannot be made: the file has other hard links (they keep sharing it),
//   the writer could not give the new file the earlier one's owner, group or
//   attributes (a user saving another user's file), or the folder refuses
//   the new file or its rename (its permissions, a sticky or immutable
//   folder, a name too long). Never for a full disk or quota or a read-only
//   file system: the save then fails and the earlier file stays whole.
// A write in place first makes sure of the room the new text needs, and
// fails with the earlier text whole when there is none; only then are the
// old bytes overwritten and the file cut to the new length (`Write` for any
// failure from the open on; `Create` when the file cannot be opened).
TReplaceResult SaveFile(const std::string& fileName, const std::string& data);
