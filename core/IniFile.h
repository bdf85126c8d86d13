#pragma once

// Reading and writing single keys of an INI file the way the Windows
// profile functions do, so that the notes file looks and behaves the same
// whether Kavirel runs on Windows or on Linux. Texts are byte strings in the
// system's 8-bit code page and are passed through unchanged.

#include <cstddef>
#include <string>

namespace kavirel {

// Like GetPrivateProfileStringA(section, key, defaultValue, buf, bufferSize, fileName)
// for one key: returns the value (at most bufferSize-1 bytes, as the Windows
// function truncates it), or defaultValue (also truncated) when the file, the
// section or the key is missing. Never throws for a missing file.
std::string IniReadString(const std::string& fileName, const std::string& section,
                          const std::string& key, const std::string& defaultValue,
                          std::size_t bufferSize);

// Like WritePrivateProfileStringA(section, key, value, fileName) with non-null
// key and value: returns false when the file cannot be written (the Windows
// function's FALSE). The old file is replaced only once the new one is
// complete, so a failed write leaves it as it was.
bool IniWriteString(const std::string& fileName, const std::string& section,
                    const std::string& key, const std::string& value);

}  // namespace kavirel
