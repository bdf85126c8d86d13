// libFuzzer target for the notes file's INI functions: any file content, any section, key,
// value and buffer size. Besides "no crash, no memory error" it checks what the notes depend
// on: a value written is read back, a read never exceeds its buffer, and a write leaves
// every other key's value as it was.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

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
  // A name that starts with a UTF-8 byte-order mark loses it at the start of a file.
  return !t.empty() && t == name && !HasAny(t, std::string_view("\r\n=\0", 4)) && t.front() != '[' &&
         !t.starts_with("\xEF\xBB\xBF");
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

const std::string& ScratchFile() {
  static const std::string path = [] {
    char name[] = "/tmp/kavirel-ini-fuzz-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd >= 0) ::close(fd);
    std::atexit([] { std::remove(ScratchFile().c_str()); });
    return std::string(name);
  }();
  return path;
}

void Put(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

constexpr std::size_t kLarge = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string section = in.ConsumeRandomLengthString(48);
  const std::string key = in.ConsumeRandomLengthString(48);
  const std::string value = in.ConsumeRandomLengthString(3000);
  const std::string otherSection = in.ConsumeRandomLengthString(48);
  const std::string otherKey = in.ConsumeRandomLengthString(48);
  const std::size_t bufferSize = in.ConsumeIntegralInRange<std::size_t>(0, 4096);
  const std::string content = in.ConsumeRemainingBytesAsString();

  const std::string& path = ScratchFile();
  Put(path, content);

  const std::string read = kavirel::IniReadString(path, section, key, "default", bufferSize);
  if (read.size() > (bufferSize ? bufferSize - 1 : 0)) std::abort();

  const std::string otherBefore = kavirel::IniReadString(path, otherSection, otherKey, "-", kLarge);
  if (!kavirel::IniWriteString(path, section, key, value)) std::abort();  // a writable file

  if (PlainName(key) && PlainValue(value) && Trimmed(section) == section &&
      !HasAny(section, std::string_view("\r\n]\0", 4))) {
    const std::string back = kavirel::IniReadString(path, section, key, "-", kLarge);
    if (back != Trimmed(value)) std::abort();
  }
  const bool sameKey = SameName(AsName(otherSection), AsName(section)) && SameName(AsName(otherKey), AsName(key));
  // A line break inside a written name or value splits its line, as with the Windows
  // functions; the program's own names have none and a one-line note cannot hold one.
  if (!sameKey && PlainName(key) && !HasAny(value, std::string_view("\r\n", 2)) &&
      !HasAny(std::string_view(section.c_str()), std::string_view("\r\n", 2))) {
    const std::string otherAfter = kavirel::IniReadString(path, otherSection, otherKey, "-", kLarge);
    if (otherAfter != otherBefore) std::abort();
  }
  return 0;
}
