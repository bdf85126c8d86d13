// Where the stored files are, found from the executable's full path at each use.
#pragma once

#include <string>

#include "Services.h"

namespace kavirel {

// The folder that holds the file: everything before the path's last separator.
std::string FolderOf(const std::string& path, char delimiter);

// The file's name: everything after the path's last separator.
std::string FileNameOf(const std::string& path, char delimiter);

// The folder joined with a name inside it, with exactly one separator between them.
std::string JoinPath(const std::string& folder, const std::string& name, char delimiter);

// The executable's path with its file name's extension (from its last dot) replaced by
// ".ini", or ".ini" appended when the file name has no dot.
std::string NotesFileNameFor(const std::string& executablePath, char delimiter);

// The executable's file name up to its first dot, every letter after the first in lower case
// (in the system's 8-bit code page, whose letters and characters the environment knows).
std::string ApplicationTitleFor(const std::string& executablePath, IEnvironment& environment);

// The file that stands in for a stored file that exists but could not be read, so that
// the text meant for it never replaces what was not read: " (2)" before the file name's
// extension ("ClipboardTextEditor (2).txt", "Kavirel (2).ini").
std::string SecondFileNameFor(const std::string& path, char delimiter);

// The name of the temporary file that a save of the file named fileName writes first, beside
// it: "<fileName>.kavirel-save-<process>-<serial>.tmp". No other program names a file so,
// which lets a later start remove what killed saves left behind and nothing else.
std::string TemporaryFileName(const std::string& fileName, unsigned long long process, unsigned long long serial);
// True when candidate is a name that TemporaryFileName gives for fileName.
bool IsTemporaryFileNameOf(const std::string& candidate, const std::string& fileName);

// Two digits, "01" ... "20".
std::string SlotNumberText(int slot);

}  // namespace kavirel
