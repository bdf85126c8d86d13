#include "IniFile.h"

#include <algorithm>
#include <new>

#include "TextRules.h"

// The rules below follow what the Windows profile functions do (checked against Wine): names
// are compared without regard to ASCII case, the line is trimmed, a value loses one pair of
// enclosing quotes when read, only the first section of a name counts, and lines before the
// first header form a section whose name is "". A file that starts with a UTF-16 byte-order
// mark is UTF-16 (little or big endian) and stays so when written; one that starts with the
// UTF-8 mark keeps it. Unlike Windows we keep every line we do not touch exactly as it was,
// blank lines included.
//
// Nothing here keeps a structure per line: a notes file of a hundred megabytes of blank lines
// is read in one pass at the cost of its own size, and written in two passes.

namespace kavirel {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";
constexpr std::string_view kUtf16BeBom = "\xFE\xFF";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

bool IsIniSpace(char c) {
  // Ctrl-Z counts as blank too: old editors ended text files with it.
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\x1a';
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsIniSpace(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsIniSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

// The Windows functions take C strings, so an embedded NUL ends the text.
std::string_view AsCString(const std::string& s) { return std::string_view(s.c_str()); }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

// ---- The file's encoding ------------------------------------------------------------------

enum class TEncoding { Bytes, Utf8Bom, Utf16Le, Utf16Be };

// UTF-16 to UTF-8. A surrogate without its partner becomes the three bytes UTF-8 would give
// its number, so a line we do not touch goes back into the file as it came.
std::string Utf8FromUtf16(std::string_view bytes, bool bigEndian) {
  std::string out;
  out.reserve(bytes.size() / 2 * 3 / 2);
  const std::size_t units = bytes.size() / 2;  // an odd last byte is no character
  auto unit = [&](std::size_t i) -> char32_t {
    const auto a = static_cast<unsigned char>(bytes[2 * i]);
    const auto b = static_cast<unsigned char>(bytes[2 * i + 1]);
    return bigEndian ? static_cast<char32_t>(a << 8 | b) : static_cast<char32_t>(b << 8 | a);
  };
  for (std::size_t i = 0; i < units; ++i) {
    const char32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
      const char32_t low = unit(i + 1);
      if (low >= 0xDC00 && low < 0xE000) {
        AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    AppendUtf8(out, c);
  }
  return out;
}

void AppendUnit(std::string& out, char32_t unit, bool bigEndian) {
  const auto high = static_cast<char>(unit >> 8);
  const auto low = static_cast<char>(unit & 0xFF);
  if (bigEndian) {
    out += high;
    out += low;
  } else {
    out += low;
    out += high;
  }
}

// UTF-8 to UTF-16. Each byte that starts no valid sequence becomes U+FFFD, as the system's
// conversion gives it; the three-byte form of a lone surrogate gives that surrogate back.
std::string Utf16FromUtf8(std::string_view text, bool bigEndian) {
  std::string out;
  out.reserve(text.size() * 2);
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto continuation = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = byte(i);
    char32_t c = 0xFFFD;
    std::size_t length = 1;
    if (b < 0x80) {
      c = b;
    } else if (b >= 0xC2 && b < 0xE0 && continuation(i + 1)) {
      c = static_cast<char32_t>((b & 0x1F) << 6 | (byte(i + 1) & 0x3F));
      length = 2;
    } else if (b >= 0xE0 && b < 0xF0 && continuation(i + 1) && continuation(i + 2)) {
      const char32_t v = static_cast<char32_t>((b & 0x0F) << 12 | (byte(i + 1) & 0x3F) << 6 | (byte(i + 2) & 0x3F));
      if (v >= 0x800) {
        c = v;
        length = 3;
      }
    } else if (b >= 0xF0 && b < 0xF5 && continuation(i + 1) && continuation(i + 2) && continuation(i + 3)) {
      const char32_t v = static_cast<char32_t>((b & 0x07) << 18 | (byte(i + 1) & 0x3F) << 12 |
                                               (byte(i + 2) & 0x3F) << 6 | (byte(i + 3) & 0x3F));
      if (v >= 0x10000 && v < 0x110000) {
        c = v;
        length = 4;
      }
    }
    if (c >= 0x10000) {
      AppendUnit(out, 0xD800 + ((c - 0x10000) >> 10), bigEndian);
      AppendUnit(out, 0xDC00 + ((c - 0x10000) & 0x3FF), bigEndian);
    } else {
      AppendUnit(out, c, bigEndian);
    }
    i += length;
  }
  return out;
}

// The text as it comes back from a UTF-16 file: what it is made of there. Windows converts
// the names and values it is given to UTF-16 before it looks at the file, so a name with
// bytes that are no UTF-8 finds the line that an earlier call wrote for it.
std::string AsInUtf16(const std::string& text) { return Utf8FromUtf16(Utf16FromUtf8(text, false), false); }

bool IsUtf16(TEncoding encoding) { return encoding == TEncoding::Utf16Le || encoding == TEncoding::Utf16Be; }

// A notes file's text as the functions work on it: 8-bit (here UTF-8) lines.
struct TIniText {
  TEncoding Encoding = TEncoding::Bytes;
  std::string Decoded;    // the text, when it had to be converted
  std::string_view Text;  // the text, without its byte-order mark
};

TIniText Decode(std::string_view file) {
  TIniText ini;
  if (file.starts_with(kUtf16LeBom) || file.starts_with(kUtf16BeBom)) {
    const bool bigEndian = file.starts_with(kUtf16BeBom);
    ini.Encoding = bigEndian ? TEncoding::Utf16Be : TEncoding::Utf16Le;
    ini.Decoded = Utf8FromUtf16(file.substr(2), bigEndian);
    ini.Text = ini.Decoded;
  } else if (file.starts_with(kUtf8Bom)) {
    // Windows reads such a file as UTF-8 and hands out values in the ANSI code page; here
    // that code page is UTF-8, so the bytes are the values.
    ini.Encoding = TEncoding::Utf8Bom;
    ini.Text = file.substr(kUtf8Bom.size());
  } else {
    ini.Text = file;
  }
  return ini;
}

std::string Encode(TEncoding encoding, std::string text) {
  switch (encoding) {
    case TEncoding::Bytes: return text;
    case TEncoding::Utf8Bom: return std::string(kUtf8Bom) + text;
    case TEncoding::Utf16Le: return std::string(kUtf16LeBom) + Utf16FromUtf8(text, false);
    case TEncoding::Utf16Be: return std::string(kUtf16BeBom) + Utf16FromUtf8(text, true);
  }
  return text;
}

// ---- Lines ----------------------------------------------------------------------------------

// Accepts CR LF, LF and lone CR line ends, mixed in any way, because the notes file may have
// passed through any editor. A final line break ends the last line; it starts no new one.
class TLineReader {
 public:
  explicit TLineReader(std::string_view text) : FText(text) {}
  bool Next(std::string_view& line) {
    if (FPos >= FText.size()) return false;
    std::size_t end = FPos;
    while (end < FText.size() && FText[end] != '\r' && FText[end] != '\n') ++end;
    line = FText.substr(FPos, end - FPos);
    if (end < FText.size()) end += (FText[end] == '\r' && end + 1 < FText.size() && FText[end + 1] == '\n') ? 2 : 1;
    FPos = end;
    return true;
  }

 private:
  std::string_view FText;
  std::size_t FPos = 0;
};

enum class TLineKind { Blank, Section, Entry };

struct TLine {
  TLineKind Kind = TLineKind::Blank;
  std::string_view Name;   // section name or key name, trimmed
  bool HasValue = false;   // a line without "=" is a key with no value
  std::string_view Value;  // trimmed
};

TLine ParseLine(std::string_view raw) {
  TLine line;
  const std::string_view text = Trim(raw);
  if (text.empty()) return line;

  // A header runs to the LAST "]" on the line; anything after it is ignored.
  // "[abc" without any "]" is not a header but an ordinary line.
  if (text.front() == '[') {
    const std::size_t close = text.rfind(']');
    if (close != std::string_view::npos && close > 0) {
      line.Kind = TLineKind::Section;
      line.Name = Trim(text.substr(1, close - 1));
      return line;
    }
  }

  // Comments get no special treatment: ";x=1" is a key named ";x", which can never clash
  // with a real key name and is kept like any other line.
  line.Kind = TLineKind::Entry;
  const std::size_t eq = text.find('=');
  if (eq == std::string_view::npos) {
    line.Name = text;
  } else {
    line.Name = Trim(text.substr(0, eq));
    line.HasValue = true;
    line.Value = TrimLeft(text.substr(eq + 1));
  }
  return line;
}

// ---- Reading --------------------------------------------------------------------------------

// Copies a value into a buffer of bufferSize bytes the way the profile functions do, quirks
// included: one pair of matching enclosing quotes is dropped, and a quoted value that
// exactly fills the buffer loses its last character too, since the closing quote is removed
// after the truncation.
std::string CopyEntry(std::string_view value, std::size_t bufferSize) {
  if (bufferSize == 0) return {};
  value = value.substr(0, value.find('\0'));
  bool quoted = false;
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    quoted = true;
    value.remove_prefix(1);  // the closing quote goes after the copy
  }
  std::string out(value.substr(0, std::min(value.size(), bufferSize - 1)));
  if (quoted && bufferSize >= value.size() && !out.empty()) out.pop_back();
  return out;
}

// Windows drops trailing spaces (spaces only) from the default, but always keeps its first
// character.
std::string_view TrimDefault(std::string_view def) {
  while (def.size() > 1 && def.back() == ' ') def.remove_suffix(1);
  return def;
}

// ---- Writing --------------------------------------------------------------------------------

struct TKeyWrite {
  std::size_t Section = 0;      // index into the sections
  std::string_view Name;        // as the first write spelt it, trimmed
  bool Rewritten = false;       // some write changes it: its line is written anew
  std::string_view FinalValue;  // what the last write that changes it gives it
  // What the file holds: the first line of the key in the first section of its name.
  std::size_t Line = kNone;
  std::string_view Spelling;  // the name as the file spells it
  bool HasValue = false;
  std::string_view Value;
};

struct TSectionWrite {
  std::string_view Name;  // as the first write spelt it, trimmed
  bool Found = false;
  // New keys go here: after the section's last non-blank line, so the blank lines
  // separating it from the next one stay put.
  std::size_t InsertAt = 0;
  std::vector<std::size_t> Keys;  // in the order of their first write
};

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Whether the entries can be made in one pass with the result of making them one after the
// other: none of them writes a line that a later one could read differently from what it
// meant (a line break inside, a key that reads as a header or holds "=", or one that, at the
// top of the file, would make it start as if with a byte-order mark).
bool WritableInOnePass(const std::vector<TProfileEntry>& entries) {
  for (const TProfileEntry& entry : entries) {
    const std::string_view key = Trim(AsCString(entry.Key));
    if (HasLineBreak(AsCString(entry.Section)) || HasLineBreak(key) || HasLineBreak(AsCString(entry.Value)) ||
        key.find('=') != std::string_view::npos || key.starts_with('[') || key.starts_with(kUtf8Bom) ||
        key.starts_with(kUtf16LeBom) || key.starts_with(kUtf16BeBom)) {
      return false;
    }
  }
  return true;
}

void AppendKeyLine(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += '=';
  out += value;
  out += kLineEnd;
}

// The entries made in one pass over the text (see WritableInOnePass); nullopt when nothing
// changes. Every line of the result ends with CR LF, as Windows writes it.
std::optional<std::string> WriteInOnePass(std::string_view text, const std::vector<TProfileEntry>& entries) {
  std::vector<TSectionWrite> sections;
  std::vector<TKeyWrite> keys;
  std::vector<std::size_t> keyOfEntry;
  for (const TProfileEntry& entry : entries) {
    const std::string_view sectionName = Trim(AsCString(entry.Section));
    const std::string_view keyName = Trim(AsCString(entry.Key));
    std::size_t s = 0;
    while (s < sections.size() && !SameName(sections[s].Name, sectionName)) ++s;
    if (s == sections.size()) sections.push_back(TSectionWrite{sectionName, false, 0, {}});
    std::size_t k = 0;
    for (; k < sections[s].Keys.size(); ++k) {
      if (SameName(keys[sections[s].Keys[k]].Name, keyName)) break;
    }
    if (k == sections[s].Keys.size()) {
      sections[s].Keys.push_back(keys.size());
      TKeyWrite key;
      key.Section = s;
      key.Name = keyName;
      keys.push_back(key);
    }
    keyOfEntry.push_back(sections[s].Keys[k]);
  }

  // First pass: where each section and key stands. The section "" is the lines before the
  // first header and always exists.
  std::size_t active = kNone;
  for (std::size_t s = 0; s < sections.size(); ++s) {
    if (sections[s].Name.empty()) {
      sections[s].Found = true;
      active = s;
    }
  }
  std::size_t lineCount = 0;
  std::size_t lineBytes = 0;
  {
    TLineReader reader(text);
    std::string_view raw;
    for (; reader.Next(raw); ++lineCount) {
      lineBytes += raw.size();
      const TLine line = ParseLine(raw);
      if (line.Kind == TLineKind::Section) {
        // Only the first section of a name counts; a later copy is dead weight that
        // Windows never looks at.
        active = kNone;
        for (std::size_t s = 0; s < sections.size(); ++s) {
          if (!sections[s].Found && !sections[s].Name.empty() && SameName(sections[s].Name, line.Name)) {
            sections[s].Found = true;
            sections[s].InsertAt = lineCount + 1;
            active = s;
            break;
          }
        }
        continue;
      }
      if (active == kNone || line.Kind == TLineKind::Blank) continue;
      sections[active].InsertAt = lineCount + 1;
      for (const std::size_t k : sections[active].Keys) {
        if (keys[k].Line == kNone && SameName(keys[k].Name, line.Name)) {
          keys[k].Line = lineCount;
          keys[k].Spelling = line.Name;
          keys[k].HasValue = line.HasValue;
          keys[k].Value = line.Value;
        }
      }
    }
  }

  // Windows leaves the file untouched when every value is already there. Made one after the
  // other, a write changes the file when its key has no value equal to the new one yet.
  bool changes = false;
  {
    std::vector<bool> hasValue(keys.size());
    std::vector<std::string_view> value(keys.size());
    for (std::size_t k = 0; k < keys.size(); ++k) {
      hasValue[k] = keys[k].HasValue;
      value[k] = keys[k].Value;
    }
    for (std::size_t e = 0; e < entries.size(); ++e) {
      const std::size_t k = keyOfEntry[e];
      // Leading blanks are dropped as Windows does; trailing ones are written but, like the
      // line's, ignored on reading.
      const std::string_view newValue = TrimLeft(AsCString(entries[e].Value));
      if (hasValue[k] && value[k] == newValue) continue;
      changes = true;
      hasValue[k] = true;
      value[k] = TrimRight(newValue);  // as the line written reads back
      keys[k].Rewritten = true;
      keys[k].FinalValue = newValue;
    }
  }
  if (!changes) return std::nullopt;

  // Second pass: the new text.
  std::size_t extra = 0;
  for (const TSectionWrite& section : sections) extra += section.Name.size() + 4;
  for (const TKeyWrite& key : keys) extra += key.Name.size() + key.FinalValue.size() + 3;
  std::string out;
  out.reserve(lineBytes + 2 * lineCount + extra);
  std::vector<std::size_t> lineOfKey;  // key lines to replace, in file order
  for (std::size_t k = 0; k < keys.size(); ++k) {
    // A key that no write changes keeps its line as it was, spacing and all.
    if (keys[k].Line != kNone && keys[k].Rewritten) lineOfKey.push_back(k);
  }
  std::sort(lineOfKey.begin(), lineOfKey.end(),
            [&](std::size_t a, std::size_t b) { return keys[a].Line < keys[b].Line; });
  std::vector<std::size_t> insertions;  // found sections with new keys, by where they go
  for (std::size_t s = 0; s < sections.size(); ++s) {
    if (sections[s].Found) insertions.push_back(s);
  }
  std::sort(insertions.begin(), insertions.end(),
            [&](std::size_t a, std::size_t b) { return sections[a].InsertAt < sections[b].InsertAt; });
  auto nextKey = lineOfKey.begin();
  auto nextInsertion = insertions.begin();
  const auto insertNewKeys = [&](std::size_t lineIndex) {
    for (; nextInsertion != insertions.end() && sections[*nextInsertion].InsertAt == lineIndex; ++nextInsertion) {
      for (const std::size_t k : sections[*nextInsertion].Keys) {
        if (keys[k].Line == kNone) AppendKeyLine(out, keys[k].Name, keys[k].FinalValue);
      }
    }
  };
  {
    TLineReader reader(text);
    std::string_view raw;
    for (std::size_t i = 0; reader.Next(raw); ++i) {
      insertNewKeys(i);
      if (nextKey != lineOfKey.end() && keys[*nextKey].Line == i) {
        // The replaced key keeps the spelling of its name in the file.
        AppendKeyLine(out, keys[*nextKey].Spelling, keys[*nextKey].FinalValue);
        ++nextKey;
      } else {
        out += raw;
        out += kLineEnd;
      }
    }
    insertNewKeys(lineCount);
  }
  for (const TSectionWrite& section : sections) {
    if (section.Found) continue;
    out += '[';
    out += section.Name;
    out += ']';
    out += kLineEnd;
    for (const std::size_t k : section.Keys) AppendKeyLine(out, keys[k].Name, keys[k].FinalValue);
  }
  return out;
}

}  // namespace

namespace {

std::vector<std::string> ReadFromText(std::string_view text, const std::string& section,
                                      const std::vector<std::string>& keys, const std::string& defaultValue,
                                      std::size_t bufferSize) {
  const std::string_view sectionName = Trim(AsCString(section));
  std::vector<std::string_view> names;
  for (const std::string& key : keys) names.push_back(Trim(AsCString(key)));
  // The first line of each key in the first section of that name decides; a key line
  // without "=" has no value, which reads as the default.
  std::vector<bool> decided(keys.size(), false);
  std::vector<std::optional<std::string_view>> values(keys.size());
  std::size_t undecided = keys.size();

  bool inSection = sectionName.empty();  // the section "": the lines before the first header
  TLineReader reader(text);
  std::string_view raw;
  while (undecided > 0 && reader.Next(raw)) {
    const TLine line = ParseLine(raw);
    if (line.Kind == TLineKind::Section) {
      if (inSection) break;
      inSection = !sectionName.empty() && SameName(line.Name, sectionName);
      continue;
    }
    if (!inSection || line.Kind == TLineKind::Blank) continue;
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (!decided[k] && SameName(line.Name, names[k])) {
        decided[k] = true;
        --undecided;
        if (line.HasValue) values[k] = line.Value;
      }
    }
  }

  const std::string_view fallback = TrimDefault(AsCString(defaultValue));
  std::vector<std::string> result;
  result.reserve(keys.size());
  for (const auto& value : values) result.push_back(CopyEntry(value ? *value : fallback, bufferSize));
  return result;
}

}  // namespace

std::vector<std::string> IniReadStrings(std::string_view file, const std::string& section,
                                        const std::vector<std::string>& keys, const std::string& defaultValue,
                                        std::size_t bufferSize) {
  const TIniText ini = Decode(file);
  if (!IsUtf16(ini.Encoding)) return ReadFromText(ini.Text, section, keys, defaultValue, bufferSize);
  std::vector<std::string> converted;
  for (const std::string& key : keys) converted.push_back(AsInUtf16(key));
  return ReadFromText(ini.Text, AsInUtf16(section), converted, AsInUtf16(defaultValue), bufferSize);
}

std::string IniReadString(std::string_view file, const std::string& section, const std::string& key,
                          const std::string& defaultValue, std::size_t bufferSize) {
  return IniReadStrings(file, section, {key}, defaultValue, bufferSize).front();
}

namespace {

// The entries made together on the file's bytes: decoded, written in one pass, encoded.
std::optional<std::string> WriteTogether(std::string_view file, const std::vector<TProfileEntry>& given) {
  const TIniText ini = Decode(file);
  std::vector<TProfileEntry> converted;
  if (IsUtf16(ini.Encoding)) {
    for (const TProfileEntry& entry : given) {
      converted.push_back({AsInUtf16(entry.Section), AsInUtf16(entry.Key), AsInUtf16(entry.Value)});
    }
  }
  std::optional<std::string> text = WriteInOnePass(ini.Text, IsUtf16(ini.Encoding) ? converted : given);
  if (!text) return std::nullopt;
  return Encode(ini.Encoding, std::move(*text));
}

}  // namespace

std::optional<std::string> IniWriteStrings(std::string_view file, const std::vector<TProfileEntry>& entries) {
  if (WritableInOnePass(entries)) return WriteTogether(file, entries);
  // One pass per entry, so that what one entry writes is read by the next exactly as the
  // Windows functions would read it.
  std::optional<std::string> current;
  for (const TProfileEntry& entry : entries) {
    auto next = WriteTogether(current ? std::string_view(*current) : file, {entry});
    if (next) current = std::move(next);
  }
  return current;
}

std::optional<std::string> IniWriteString(std::string_view file, const std::string& section, const std::string& key,
                                          const std::string& value) {
  return IniWriteStrings(file, {TProfileEntry{section, key, value}});
}

std::vector<std::string> TIniProfile::ReadStrings(const std::string& fileName, const std::string& section,
                                                  const std::vector<std::string>& keys, const std::string& defaultValue,
                                                  std::size_t bufferSize) {
  std::string file;
  try {
    file = FFiles.ReadFile(std::string(AsCString(fileName)));
  } catch (const EFileNotFound&) {
    // No file: every value is its default.
  }
  return IniReadStrings(file, section, keys, defaultValue, bufferSize);
}

bool TIniProfile::WriteStrings(const std::string& fileName, const std::vector<TProfileEntry>& entries) {
  const std::string path(AsCString(fileName));
  try {
    std::string file;
    try {
      file = FFiles.ReadFile(path);
    } catch (const EFileNotFound&) {
      // A new file.
    }
    // A file that could not be read is not replaced: what it holds would be lost.
    const std::optional<std::string> changed = IniWriteStrings(file, entries);
    if (changed) FFiles.WriteFile(path, *changed);
    return true;
  } catch (const EFileError&) {
    return false;
  } catch (const std::bad_alloc&) {
    // A file too large to hold twice: it stays as it was.
    return false;
  }
}

}  // namespace kavirel
