// Performs what Kavirel does with its notes file, on the file named on the
// command line: read the twenty notes at start-up, write the date and the
// notes back at shut-down. Built for Linux against core/IniFile and for
// Windows against the real profile functions, so that run.sh can check that
// both leave the same file behind.
//
// Prints every note read (bytes outside printable ASCII as %XX) and every
// write's result, so the read side is compared as well.

#include <cstddef>
#include <cstdio>
#include <string>

#ifdef _WIN32
#include <windows.h>

static std::string ReadNote(const std::string& file, const std::string& section,
                            const std::string& key, std::size_t bufferSize)
{
    std::string buffer(bufferSize, '\0');
    const DWORD n = GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buffer.data(),
                                             static_cast<DWORD>(bufferSize), file.c_str());
    buffer.resize(n);
    return buffer;
}

static bool WriteNote(const std::string& file, const std::string& section,
                      const std::string& key, const std::string& value)
{
    return WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), file.c_str()) !=
           FALSE;
}
#else
#include "IniFile.h"

static std::string ReadNote(const std::string& file, const std::string& section,
                            const std::string& key, std::size_t bufferSize)
{
    return kavirel::IniReadString(file, section, key, "", bufferSize);
}

static bool WriteNote(const std::string& file, const std::string& section,
                      const std::string& key, const std::string& value)
{
    return kavirel::IniWriteString(file, section, key, value);
}
#endif

namespace {

constexpr int kNoteCount = 20;
constexpr std::size_t kNoteBufferSize = 2048;

std::string Printable(const std::string& s)
{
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

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s NOTES-FILE\n", argv[0]);
        return 2;
    }
    const std::string file = argv[1];

    // Start-up.
    std::string notes[kNoteCount + 1];
    for (int n = 1; n <= kNoteCount; ++n) {
        const std::string key = "Edit_M" + std::to_string(n);
        notes[n] = ReadNote(file, "Megjegyzes", key, kNoteBufferSize);
        std::printf("read %s=%s (%zu bytes)\n", key.c_str(), Printable(notes[n]).c_str(),
                    notes[n].size());
    }

    // The user edits a few notes: one replaced, one emptied, one with blanks
    // around it, one with 8-bit characters (Hungarian in code page 1250).
    notes[3] = "harmadik";
    notes[7] = "  hetedik  ";
    notes[12] = "tizenkett\xF5 \xE9s f\xE9l";
    notes[20] = "";

    // Shut-down.
    bool ok = WriteNote(file, "Date", "Date", "2026.12.15.");
    std::printf("write Date=%d\n", ok ? 1 : 0);
    for (int n = 1; n <= kNoteCount; ++n) {
        const std::string key = "Edit_M" + std::to_string(n);
        const bool written = WriteNote(file, "Megjegyzes", key, notes[n]);
        std::printf("write %s=%d\n", key.c_str(), written ? 1 : 0);
        ok = ok && written;
    }
    return ok ? 0 : 1;
}
