// libFuzzer target for the text boxes' byte rules: line-break normalisation, the cut at the
// first zero byte, the error box's full stop, a text box saved and loaded again, and the
// one-line box that holds no break.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "Controls.h"
#include "TextRules.h"

namespace {

using kavirel::IFileSystem;

class MemoryFileSystem : public IFileSystem {
 public:
  std::map<std::string, std::string> Files;
  bool FileExists(const std::string& path) override { return Files.count(path) != 0; }
  bool DirectoryExists(const std::string&) override { return true; }
  bool CreateDirectory(const std::string&) override { return true; }
  bool DeleteFile(const std::string& path) override { return Files.erase(path) != 0; }
  std::string ReadFile(const std::string& path) override { return Files.at(path); }
  void WriteFile(const std::string& path, const std::string& bytes) override { Files[path] = bytes; }
  void RemoveLeftoverTemporaryFiles(const std::vector<std::string>&) override {}
};

void Check(bool condition) {
  if (!condition) std::abort();
}

std::string WithoutBreaks(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '\r' && c != '\n') out += c;
  }
  return out;
}

std::string WithoutSpaces(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != ' ') out += c;
  }
  return out;
}

std::size_t BreakCount(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' || (s[i] == '\n' && (i == 0 || s[i - 1] != '\r'))) ++count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::string normal = kavirel::NormalizeLineBreaks(bytes);
  for (std::size_t i = 0; i < normal.size(); ++i) {
    if (normal[i] == '\r') Check(i + 1 < normal.size() && normal[i + 1] == '\n');
    if (normal[i] == '\n') Check(i > 0 && normal[i - 1] == '\r');
  }
  Check(kavirel::NormalizeLineBreaks(normal) == normal);
  Check(WithoutBreaks(normal) == WithoutBreaks(bytes));  // no other byte touched
  Check(BreakCount(normal) == BreakCount(bytes));        // LF CR is two breaks, CR LF one

  const std::string_view cut = kavirel::UpToFirstZero(bytes);
  Check(cut.find('\0') == std::string_view::npos && bytes.substr(0, cut.size()) == cut);
  Check(cut.size() == bytes.size() || bytes[cut.size()] == '\0');

  const std::string message(bytes);
  const std::string shown = kavirel::ErrorBoxText(message);
  const bool stop = !message.empty() && static_cast<unsigned char>(message.back()) > '.';
  Check(shown == (stop ? message + "." : message));

  // A text box: what it saves is what it holds, and a text loaded once is stable.
  MemoryFileSystem fs;
  kavirel::TTextBox box(nullptr, kavirel::TControlKind::Memo, "Memo", kavirel::TBounds{0, 0, 1, 1});
  int changes = 0;
  box.OnChange = [&](kavirel::TObject*) { ++changes; };
  box.SetText(message);
  Check(changes == (message.empty() ? 0 : 1));
  box.SaveToFile(fs, "a");
  Check(fs.Files["a"] == message);
  box.LoadFromFile(fs, "a");
  Check(box.Text() == normal);
  Check(changes == (message.empty() ? 0 : 1) + (normal != message ? 1 : 0));
  box.SaveToFile(fs, "b");
  box.LoadFromFile(fs, "b");
  Check(box.Text() == normal && fs.Files["b"] == normal);
  box.Clear();
  box.AppendLine(message);
  Check(box.Text() == message + "\r\n");

  // A one-line box: no break is left, nothing but breaks goes, only spaces come in, and a
  // cursor keeps the same text before it.
  kavirel::TTextBox note(nullptr, kavirel::TControlKind::Edit, "Edit", kavirel::TBounds{0, 0, 1, 1});
  note.SetText(message);
  const std::string line = note.Text();
  Check(WithoutBreaks(line) == line);
  Check(WithoutSpaces(line) == WithoutSpaces(WithoutBreaks(message)));
  Check(line.size() <= WithoutBreaks(message).size() + BreakCount(message));
  Check(kavirel::OneLineText<char>(line) == line);
  std::size_t cursor = message.empty() ? 0 : data[0] % (message.size() + 1);
  const std::string before = WithoutSpaces(WithoutBreaks(message.substr(0, cursor)));
  Check(kavirel::OneLineText<char>(message, &cursor) == line);
  Check(cursor <= line.size());
  Check(WithoutSpaces(line.substr(0, cursor)) == before);
  return 0;
}
