// The notes file's INI functions, written to behave like the Windows profile functions
// (GetPrivateProfileStringA, WritePrivateProfileStringA; checked against Wine by
// tests/ini-oracle) so that the notes file looks and behaves the same on Linux as on
// Windows. The functions below are pure: they take a file's bytes and give values or the
// file's new bytes. TIniProfile does the file's I/O through IFileSystem, so the notes file is
// replaced the same careful way as every other stored file. Used where the system's 8-bit
// text is UTF-8 (Linux); Windows uses its own functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Services.h"

namespace kavirel {

// GetPrivateProfileStringA(section, key, defaultValue, buffer, bufferSize) for each key, on a
// file of these bytes: the value (at most bufferSize - 1 bytes, truncated as Windows does),
// or defaultValue (also truncated) when the section or the key is missing. One pass over the
// file, however many keys are asked for. A file that starts with a UTF-16 byte-order mark is
// read as UTF-16 and its values come back as UTF-8.
std::vector<std::string> IniReadStrings(std::string_view file, const std::string& section,
                                        const std::vector<std::string>& keys, const std::string& defaultValue,
                                        std::size_t bufferSize);
std::string IniReadString(std::string_view file, const std::string& section, const std::string& key,
                          const std::string& defaultValue, std::size_t bufferSize);

// The file's bytes after WritePrivateProfileStringA(section, key, value) for each entry, one
// after the other, with non-null key and value; nullopt when none of them changes anything
// (Windows then leaves the file alone, line ends included). A UTF-16 file stays UTF-16 with
// its byte-order mark. Linear in the file's size for any number of entries.
std::optional<std::string> IniWriteStrings(std::string_view file, const std::vector<TProfileEntry>& entries);
std::optional<std::string> IniWriteString(std::string_view file, const std::string& section, const std::string& key,
                                          const std::string& value);

// The notes file through the functions above: each call reads the file once, and a write
// replaces it once, through IFileSystem (temporary file, flush, rename, mode kept). A file
// that exists but cannot be read is never replaced: the write fails instead.
class TIniProfile : public IProfile {
 public:
  explicit TIniProfile(IFileSystem& files) : FFiles(files) {}
  std::vector<std::string> ReadStrings(const std::string& fileName, const std::string& section,
                                       const std::vector<std::string>& keys, const std::string& defaultValue,
                                       std::size_t bufferSize) override;
  bool WriteStrings(const std::string& fileName, const std::vector<TProfileEntry>& entries) override;

 private:
  IFileSystem& FFiles;
};

}  // namespace kavirel
