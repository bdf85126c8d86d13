#include "IniFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

// The rules below follow what the Windows profile functions do (checked
// against Wine): names are compared without regard to ASCII case, the line
// is trimmed, a value loses one pair of enclosing quotes when read, only the
// first section of a name counts, and lines before the first header form a
// section whose name is "". Unlike Windows we keep every line we do not
// touch exactly as it was, blank lines included, and we write through a
// temporary file so that a failed write cannot leave half a notes file.

namespace kavirel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

bool IsIniSpace(char c)
{
    // Ctrl-Z counts as blank too: old editors ended text files with it.
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' ||
           c == '\x1a';
}

std::string_view TrimLeft(std::string_view s)
{
    while (!s.empty() && IsIniSpace(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view Trim(std::string_view s)
{
    s = TrimLeft(s);
    while (!s.empty() && IsIniSpace(s.back())) s.remove_suffix(1);
    return s;
}

// The Windows functions take C strings, so an embedded NUL ends the text.
std::string_view AsCString(const std::string& s)
{
    return std::string_view(s.c_str());
}

char AsciiLower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameName(std::string_view a, std::string_view b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

enum class LineKind { Blank, Section, Entry };

struct Line {
    std::string_view raw;     // as in the file, without its line break
    LineKind kind = LineKind::Blank;
    std::string_view name;    // section name or key name, trimmed
    bool hasValue = false;    // a line without "=" is a key with no value
    std::string_view value;   // trimmed
};

Line ParseLine(std::string_view raw)
{
    Line line;
    line.raw = raw;
    const std::string_view text = Trim(raw);
    if (text.empty()) return line;

    // A header runs to the LAST "]" on the line; anything after it is ignored.
    // "[abc" without any "]" is not a header but an ordinary line.
    if (text.front() == '[') {
        const std::size_t close = text.rfind(']');
        if (close != std::string_view::npos && close > 0) {
            line.kind = LineKind::Section;
            line.name = Trim(text.substr(1, close - 1));
            return line;
        }
    }

    // Comments get no special treatment: ";x=1" is a key named ";x", which
    // can never clash with a real key name and is kept like any other line.
    line.kind = LineKind::Entry;
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) {
        line.name = text;
    } else {
        line.name = Trim(text.substr(0, eq));
        line.hasValue = true;
        line.value = TrimLeft(text.substr(eq + 1));
    }
    return line;
}

// Accepts CR LF, LF and lone CR line ends, mixed in any way, because the
// notes file may have passed through any editor.
std::vector<Line> ParseLines(std::string_view text)
{
    std::vector<Line> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') continue;
        lines.push_back(ParseLine(text.substr(start, i - start)));
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(ParseLine(text.substr(start)));
    return lines;
}

struct KeyPlace {
    bool sectionFound = false;
    std::size_t keyLine = kNone;  // first line of the key in the section
    std::size_t insertAt = 0;     // a new key goes here: after the section's
                                  // last non-blank line, so the blank lines
                                  // separating it from the next one stay put
};

KeyPlace FindKey(const std::vector<Line>& lines, std::string_view section, std::string_view key)
{
    KeyPlace place;
    std::size_t begin = 0;
    if (section.empty()) {
        // The lines before the first header: this section always exists.
        place.sectionFound = true;
    } else {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].kind == LineKind::Section && SameName(lines[i].name, section)) {
                place.sectionFound = true;
                begin = i + 1;
                break;
            }
        }
    }
    if (!place.sectionFound) return place;

    // Only the first section of that name is searched, even if the name comes
    // again later; a later copy is dead weight that Windows never looks at.
    place.insertAt = begin;
    for (std::size_t i = begin; i < lines.size() && lines[i].kind != LineKind::Section; ++i) {
        if (lines[i].kind == LineKind::Blank) continue;
        place.insertAt = i + 1;
        if (place.keyLine == kNone && SameName(lines[i].name, key)) place.keyLine = i;
    }
    return place;
}

// Copies a value into a buffer of bufferSize bytes the way the profile
// functions do, quirks included: one pair of matching enclosing quotes is
// dropped, and a quoted value that exactly fills the buffer loses its last
// character too, since the closing quote is removed after the truncation.
std::string CopyEntry(std::string_view value, std::size_t bufferSize)
{
    if (bufferSize == 0) return {};
    value = value.substr(0, value.find('\0'));
    bool quoted = false;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        quoted = true;
        value.remove_prefix(1);  // the closing quote goes after the copy
    }
    std::string out(value.substr(0, std::min(value.size(), bufferSize - 1)));
    if (quoted && bufferSize >= value.size() && !out.empty()) out.pop_back();
    return out;
}

// Windows drops trailing spaces (spaces only) from the default, but always
// keeps its first character.
std::string_view TrimDefault(std::string_view def)
{
    while (def.size() > 1 && def.back() == ' ') def.remove_suffix(1);
    return def;
}

enum class FileState { Missing, Read, Unreadable };

FileState ReadWholeFile(const fs::path& path, std::string& content)
{
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (status.type() == fs::file_type::not_found) return FileState::Missing;
    if (ec || fs::is_directory(status)) return FileState::Unreadable;

    std::ifstream in(path, std::ios::binary);
    if (!in) return FileState::Unreadable;
    char buffer[4096];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
        content.append(buffer, static_cast<std::size_t>(in.gcount()));
    return in.bad() ? FileState::Unreadable : FileState::Read;
}

// A name next to the target, so the final rename stays within one folder
// (and one file system) and therefore replaces the file in a single step.
fs::path TempPathBeside(const fs::path& target)
{
    static std::atomic<unsigned> counter{0};
    const auto seed = static_cast<std::uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::uint64_t tag = seed ^ (static_cast<std::uint64_t>(++counter) * 0x9E3779B97F4A7C15ull);
        fs::path candidate = target;
        candidate += ".tmp" + std::to_string(tag % 1000000007u);
        std::error_code ec;
        if (!fs::exists(candidate, ec) && !ec) return candidate;
    }
    return {};
}

bool ReplaceFile(const fs::path& target, std::string_view content, bool existed)
{
    const fs::path temp = TempPathBeside(target);
    if (temp.empty()) return false;
    std::error_code ec;
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            fs::remove(temp, ec);
            return false;
        }
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        out.flush();
        out.close();
        if (out.fail()) {
            fs::remove(temp, ec);
            return false;
        }
    }
    // The user may have restricted who can read the notes; keep that.
    if (existed) {
        const fs::file_status old = fs::status(target, ec);
        if (!ec) fs::permissions(temp, old.permissions(), ec);
    }
    fs::rename(temp, target, ec);
    if (ec) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace

std::string IniReadString(const std::string& fileName, const std::string& section,
                          const std::string& key, const std::string& defaultValue,
                          std::size_t bufferSize)
{
    const std::string_view fallback = TrimDefault(AsCString(defaultValue));
    std::string content;
    if (ReadWholeFile(fs::path(std::string(AsCString(fileName))), content) != FileState::Read)
        return CopyEntry(fallback, bufferSize);

    std::string_view text = content;
    if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
    const std::vector<Line> lines = ParseLines(text);
    const KeyPlace place = FindKey(lines, Trim(AsCString(section)), Trim(AsCString(key)));
    // A key line without "=" has no value, which reads as the default.
    if (place.keyLine != kNone && lines[place.keyLine].hasValue)
        return CopyEntry(lines[place.keyLine].value, bufferSize);
    return CopyEntry(fallback, bufferSize);
}

bool IniWriteString(const std::string& fileName, const std::string& section,
                    const std::string& key, const std::string& value)
{
    try {
        const std::string_view sectionName = Trim(AsCString(section));
        const std::string_view keyName = Trim(AsCString(key));
        // Leading blanks are dropped as Windows does; trailing ones are
        // written but, like the line's, ignored on reading.
        const std::string_view newValue = TrimLeft(AsCString(value));

        fs::path target(std::string(AsCString(fileName)));
        if (target.empty()) return false;
        std::error_code ec;
        // Write through a link to the real file instead of replacing the link.
        if (fs::is_symlink(target, ec)) {
            fs::path resolved = fs::weakly_canonical(target, ec);
            if (!ec) target = std::move(resolved);
        }

        std::string old;
        const FileState state = ReadWholeFile(target, old);
        // Never replace a file we could not read: we would lose its content.
        if (state == FileState::Unreadable) return false;

        std::string_view text = old;
        const bool hasBom = text.starts_with(kUtf8Bom);
        if (hasBom) text.remove_prefix(kUtf8Bom.size());
        const std::vector<Line> lines = ParseLines(text);
        const KeyPlace place = FindKey(lines, sectionName, keyName);

        // Windows leaves the file untouched when the value is already there.
        if (place.keyLine != kNone && lines[place.keyLine].hasValue &&
            lines[place.keyLine].value == newValue)
            return true;

        const auto keyLine = [&](std::string_view name) {
            std::string s(name);
            s += '=';
            s += newValue;
            return s;
        };

        std::string out;
        out.reserve(old.size() + keyName.size() + newValue.size() + sectionName.size() + 16);
        if (hasBom) out += kUtf8Bom;
        for (std::size_t i = 0; i <= lines.size(); ++i) {
            if (place.sectionFound && place.keyLine == kNone && i == place.insertAt)
                (out += keyLine(keyName)) += kLineEnd;
            if (i == lines.size()) break;
            // The replaced key keeps the spelling of its name in the file.
            if (i == place.keyLine)
                out += keyLine(lines[i].name);
            else
                out += lines[i].raw;
            out += kLineEnd;
        }
        if (!place.sectionFound) {
            ((out += '[') += sectionName) += ']';
            out += kLineEnd;
            (out += keyLine(keyName)) += kLineEnd;
        }

        return ReplaceFile(target, out, state == FileState::Read);
    } catch (const std::exception&) {
        // Out of memory or a path the system cannot represent: the file is
        // untouched, because it is only ever replaced by the final rename.
        return false;
    }
}

}  // namespace kavirel
