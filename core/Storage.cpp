/*
 * Derives the program's file paths and names from 8-bit path strings. It splits a path at its last
 * separator and joins a folder and a name. From the executable's path it forms the notes-file
 * name, the title and the second-file name. It also writes and recognises the names of save
 * temporaries.
 */
#include "Storage.h"

#include <algorithm>
#include <string_view>

namespace kavirel {

namespace {
// Index where the file name begins: one past the last separator, or 0 when there is none, so a
// bare name is all file name.
std::string::size_type FileNameStart(const std::string& path, char delimiter) {
  const auto sep = path.rfind(delimiter);
  return sep == std::string::npos ? 0 : sep + 1;
}
}  // namespace

std::string FolderOf(const std::string& path, char delimiter) {
  const auto start = FileNameStart(path, delimiter);
  if (start == 0) return {};
  // A file in the root keeps the root's separator ("/" or "C:\").
  const auto folderEnd = start - 1;
  // "/a" gives folderEnd 0, so "/"; "C:\x" gives folderEnd 2 with ':' at 1, so "C:\"; "C:\d\x"
  // gives "C:\d".
  const bool isRoot = folderEnd == 0 || (folderEnd == 2 && path[1] == ':');
  return path.substr(0, isRoot ? start : folderEnd);
}

std::string FileNameOf(const std::string& path, char delimiter) { return path.substr(FileNameStart(path, delimiter)); }

std::string JoinPath(const std::string& folder, const std::string& name, char delimiter) {
  if (folder.empty()) return name;
  // A folder already ending in the separator, such as "C:\", gets no second one.
  if (folder.back() == delimiter) return folder + name;
  std::string joined;
  joined.reserve(folder.size() + 1 + name.size());
  joined += folder;
  joined += delimiter;
  joined += name;
  return joined;
}

std::string NotesFileNameFor(const std::string& executablePath, char delimiter) {
  const auto start = FileNameStart(executablePath, delimiter);
  // A dot before the file name's start belongs to a folder: "C:\a.b\prog" becomes
  // "C:\a.b\prog.ini".
  const auto dot = executablePath.rfind('.');
  if (dot == std::string::npos || dot < start) return executablePath + ".ini";
  return executablePath.substr(0, dot) + ".ini";
}

std::string ApplicationTitleFor(const std::string& executablePath, IEnvironment& environment) {
  std::string title = executablePath.substr(FileNameStart(executablePath, environment.PathDelimiter()));
  const auto dot = title.find('.');
  if (dot != std::string::npos) title.resize(dot);
  if (title.empty()) return title;
  // The first character is kept whole, taking at least one byte and never more than the title
  // holds.
  const std::size_t first = std::min(title.size(), std::max<std::size_t>(1, environment.CharLength(title, 0)));
  return title.substr(0, first) + environment.LowerCase(title.substr(first));
}

std::string SecondFileNameFor(const std::string& path, char delimiter) {
  const auto start = FileNameStart(path, delimiter);
  auto dot = path.rfind('.');
  // With no dot in the file name, " (2)" goes at the very end.
  if (dot == std::string::npos || dot < start) dot = path.size();
  return path.substr(0, dot) + " (2)" + path.substr(dot);
}

namespace {
constexpr std::string_view kTemporaryMark = ".kavirel-save-";
constexpr std::string_view kTemporaryExtension = ".tmp";

// One or more decimal digits.
bool IsNumber(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}
}  // namespace

std::string TemporaryFileName(const std::string& fileName, unsigned long long process, unsigned long long serial) {
  std::string name = fileName;
  name += kTemporaryMark;
  name += std::to_string(process);
  name += '-';
  name += std::to_string(serial);
  name += kTemporaryExtension;
  return name;
}

bool IsTemporaryFileNameOf(const std::string& candidate, const std::string& fileName) {
  std::string_view rest = candidate;
  // An empty fileName would match any name of the temporary shape, so it matches none.
  if (fileName.empty() || !rest.starts_with(fileName)) return false;
  rest.remove_prefix(fileName.size());
  if (!rest.starts_with(kTemporaryMark) || !rest.ends_with(kTemporaryExtension)) return false;
  rest.remove_prefix(kTemporaryMark.size());
  rest.remove_suffix(kTemporaryExtension.size());
  const auto dash = rest.find('-');
  // The split is at the first dash, so "12-3-4" fails: "3-4" is not a number.
  return dash != std::string_view::npos && IsNumber(rest.substr(0, dash)) && IsNumber(rest.substr(dash + 1));
}

std::string SlotNumberText(int slot) {
  std::string text;
  // Only the last two decimal digits are kept: 7 gives "07".
  text += static_cast<char>('0' + slot / 10 % 10);
  text += static_cast<char>('0' + slot % 10);
  return text;
}

}  // namespace kavirel
