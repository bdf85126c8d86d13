// libFuzzer target for the notes file's INI functions: any file content (8-bit or UTF-16),
// any section, key, value and buffer size. Besides "no crash, no memory error" it checks
// what the notes depend on: a value written is read back, a read never exceeds its buffer,
// a write leaves every other key's value as it was, and writes made together leave the
// bytes that the same writes leave one after the other.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "IniFile.h"

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '\x1a';
}

std::string Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

bool HasAny(std::string_view s, std::string_view chars) { return s.find_first_of(chars) != std::string_view::npos; }

// A name or value that one line of the file can carry without changing its meaning.
bool PlainName(const std::string& name) {
  const std::string t = Trimmed(name);
  // A name that starts like a byte-order mark makes a file that it starts read differently.
  return !t.empty() && t == name && !HasAny(t, std::string_view("\r\n=\0", 4)) && t.front() != '[' &&
         !t.starts_with("\xEF\xBB\xBF") && !t.starts_with("\xFF\xFE") && !t.starts_with("\xFE\xFF");
}

bool PlainValue(const std::string& value) {
  const std::string t = Trimmed(value);
  if (HasAny(value, std::string_view("\r\n\0", 3))) return false;
  // One pair of enclosing quotes is dropped on reading, as Windows does.
  return !(t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front());
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A name as the functions see it: a C string (cut at its first zero byte), trimmed.
std::string AsName(const std::string& s) { return Trimmed(std::string_view(s.c_str())); }

constexpr std::size_t kLarge = 1 << 20;

bool Ascii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) > 0x7F) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string section = in.ConsumeRandomLengthString(48);
  const std::string key = in.ConsumeRandomLengthString(48);
  const std::string value = in.ConsumeRandomLengthString(3000);
  const std::string otherSection = in.ConsumeRandomLengthString(48);
  const std::string otherKey = in.ConsumeRandomLengthString(48);
  const std::size_t bufferSize = in.ConsumeIntegralInRange<std::size_t>(0, 4096);
  std::vector<kavirel::TProfileEntry> entries{{section, key, value}};
  for (int more = in.ConsumeIntegralInRange(0, 4); more > 0; --more) {
    kavirel::TProfileEntry entry;
    entry.Section = in.ConsumeBool() ? section : in.ConsumeRandomLengthString(16);
    entry.Key = in.ConsumeBool() ? key : in.ConsumeRandomLengthString(16);
    entry.Value = in.ConsumeRandomLengthString(64);
    entries.push_back(entry);
  }
  const bool utf16 = in.ConsumeBool();
  const std::string content = (utf16 ? "\xFF\xFE" : "") + in.ConsumeRemainingBytesAsString();

  const std::string read = kavirel::IniReadString(content, section, key, "default", bufferSize);
  if (read.size() > (bufferSize ? bufferSize - 1 : 0)) std::abort();

  const std::string otherBefore = kavirel::IniReadString(content, otherSection, otherKey, "-", kLarge);
  const std::string written = kavirel::IniWriteString(content, section, key, value).value_or(content);

  // In a UTF-16 file (by its byte-order mark), bytes that are no UTF-8 cannot come back as
  // they were written.
  const bool inUtf16 = content.starts_with("\xFF\xFE") || content.starts_with("\xFE\xFF");
  const bool comesBack = !inUtf16 || (Ascii(value) && Ascii(section) && Ascii(key));
  if (comesBack && PlainName(key) && PlainValue(value) && Trimmed(section) == section &&
      !HasAny(section, std::string_view("\r\n]\0", 4))) {
    const std::string back = kavirel::IniReadString(written, section, key, "-", kLarge);
    if (back != Trimmed(value)) std::abort();
  }
  // In a UTF-16 file two names with bytes that are no UTF-8 may both become U+FFFD.
  const bool sameKey = (SameName(AsName(otherSection), AsName(section)) && SameName(AsName(otherKey), AsName(key))) ||
                       (inUtf16 && !(Ascii(key) && Ascii(otherKey) && Ascii(section) && Ascii(otherSection)));
  // A line break inside a written name or value splits its line, as with the Windows
  // functions; the program's own names have none and a one-line note cannot hold one.
  if (!sameKey && PlainName(key) && !HasAny(value, std::string_view("\r\n", 2)) &&
      !HasAny(std::string_view(section.c_str()), std::string_view("\r\n", 2))) {
    const std::string otherAfter = kavirel::IniReadString(written, otherSection, otherKey, "-", kLarge);
    if (otherAfter != otherBefore) std::abort();
  }

  std::string oneByOne = content;
  for (const kavirel::TProfileEntry& entry : entries) {
    oneByOne = kavirel::IniWriteString(oneByOne, entry.Section, entry.Key, entry.Value).value_or(oneByOne);
  }
  if (kavirel::IniWriteStrings(content, entries).value_or(content) != oneByOne) std::abort();
  return 0;
}
