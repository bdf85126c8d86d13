// Where the stored files are, found from the executable's full path at each use.
#pragma once

#include <string>

namespace kavirel {

// The folder that holds the file: everything before the path's last separator.
std::string FolderOf(const std::string& path, char delimiter);

// The folder joined with a name inside it, with exactly one separator between them.
std::string JoinPath(const std::string& folder, const std::string& name, char delimiter);

// The executable's path with its file name's extension (from its last dot) replaced by
// ".ini", or ".ini" appended when the file name has no dot.
std::string NotesFileNameFor(const std::string& executablePath, char delimiter);

// The executable's file name up to its first dot, every letter after the first in lower case.
std::string ApplicationTitleFor(const std::string& executablePath, char delimiter);

// Two digits, "01" ... "20".
std::string SlotNumberText(int slot);

}  // namespace kavirel
