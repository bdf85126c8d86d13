// Performs what Kavirel does with its notes file, on the file named on the
// command line: read the twenty notes at start-up, write the date and the
// notes back at shut-down. Built for Linux against core/IniFile (through
// TIniProfile and the POSIX files, exactly as the program reads the file once
// and writes it once) and for Windows against the real profile functions
// (one GetPrivateProfileStringA per note, one WritePrivateProfileStringA per
// key), so that run.sh can check that both leave the same file behind.
//
// Prints every note read (bytes outside printable ASCII as %XX) and every
// write's result, so the read side is compared as well.

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

struct Entry {
  std::string section, key, value;
};

#ifdef _WIN32
#include <windows.h>

static std::vector<std::string> ReadNotes(const std::string& file, const std::vector<std::string>& keys,
                                          std::size_t bufferSize) {
  std::vector<std::string> notes;
  for (const std::string& key : keys) {
    std::string buffer(bufferSize, '\0');
    const DWORD n = GetPrivateProfileStringA("Megjegyzes", key.c_str(), "", buffer.data(),
                                             static_cast<DWORD>(bufferSize), file.c_str());
    buffer.resize(n);
    notes.push_back(buffer);
  }
  return notes;
}

static std::vector<bool> WriteNotes(const std::string& file, const std::vector<Entry>& entries) {
  std::vector<bool> results;
  for (const Entry& e : entries)
    results.push_back(WritePrivateProfileStringA(e.section.c_str(), e.key.c_str(), e.value.c_str(), file.c_str()) !=
                      FALSE);
  return results;
}
#else
#include "IniFile.h"
#include "PosixServices.h"

static kavirel::PosixFileSystem files;
static kavirel::TIniProfile profile(files);

static std::vector<std::string> ReadNotes(const std::string& file, const std::vector<std::string>& keys,
                                          std::size_t bufferSize) {
  return profile.ReadStrings(file, "Megjegyzes", keys, "", bufferSize);
}

// One write of the file for all entries: each entry reports the result of that write.
static std::vector<bool> WriteNotes(const std::string& file, const std::vector<Entry>& entries) {
  std::vector<kavirel::TProfileEntry> all;
  for (const Entry& e : entries) all.push_back({e.section, e.key, e.value});
  return std::vector<bool>(entries.size(), profile.WriteStrings(file, all));
}
#endif

namespace {

constexpr int kNoteCount = 20;
constexpr std::size_t kNoteBufferSize = 2048;

std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7E || c == '%') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s NOTES-FILE\n", argv[0]);
    return 2;
  }
  const std::string file = argv[1];

  // Start-up.
  std::vector<std::string> keys;
  for (int n = 1; n <= kNoteCount; ++n) keys.push_back("Edit_M" + std::to_string(n));
  std::vector<std::string> notes = ReadNotes(file, keys, kNoteBufferSize);
  for (int n = 1; n <= kNoteCount; ++n) {
    std::printf("read %s=%s (%zu bytes)\n", keys[n - 1].c_str(), Printable(notes[n - 1]).c_str(), notes[n - 1].size());
  }

  // The user edits a few notes: one replaced, one emptied, one with blanks
  // around it, one with 8-bit characters (Hungarian in code page 1250).
  notes[3 - 1] = "harmadik";
  notes[7 - 1] = "  hetedik  ";
  notes[12 - 1] = "tizenkett\xF5 \xE9s f\xE9l";
  notes[20 - 1] = "";

  // Shut-down.
  std::vector<Entry> entries{{"Date", "Date", "2026.12.15."}};
  for (int n = 1; n <= kNoteCount; ++n) entries.push_back({"Megjegyzes", keys[n - 1], notes[n - 1]});
  const std::vector<bool> written = WriteNotes(file, entries);
  bool ok = true;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::printf("write %s=%d\n", entries[i].key.c_str(), written[i] ? 1 : 0);
    ok = ok && written[i];
  }
  return ok ? 0 : 1;
}
