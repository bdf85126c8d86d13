#include "Win32Services.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <new>
#include <vector>

#include "Storage.h"

namespace kavirel {

namespace {

// One count for every temporary file this process names, so that no two names meet.
std::atomic<unsigned long long> gTemporarySerial{0};

std::wstring WideFrom(UINT codePage, const std::string& bytes) {
  if (bytes.empty()) return {};
  const int size = static_cast<int>(bytes.size());
  const int length = ::MultiByteToWideChar(codePage, 0, bytes.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(codePage, 0, bytes.data(), size, wide.data(), length);
  return wide;
}

// The system's own words for the last error, for the messages of EFileError.
std::string LastErrorText(DWORD error) {
  char* buffer = nullptr;
  const DWORD length =
      ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = length ? std::string(buffer, length) : "error " + std::to_string(error);
  if (buffer) ::LocalFree(buffer);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

[[noreturn]] void FailFile(const std::string& what, const std::string& path, DWORD error) {
  throw EFileError(what + " " + path + ": " + LastErrorText(error));
}

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : FHandle(handle) {}
  ~FileHandle() { Close(); }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return FHandle; }
  bool valid() const { return FHandle != INVALID_HANDLE_VALUE; }
  bool Close() {
    if (!valid()) return true;
    const bool closed = ::CloseHandle(FHandle) != FALSE;
    FHandle = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE FHandle;
};

}  // namespace

std::wstring WideFromUtf8(const std::string& utf8) { return WideFrom(CP_UTF8, utf8); }

std::wstring WideFromAnsi(const std::string& ansi) { return WideFrom(CP_ACP, ansi); }

std::string AnsiFromWide(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, wide.data(), size, bytes.data(), length, nullptr, nullptr);
  return bytes;
}

// ---- Clipboard ----------------------------------------------------------------------------

Win32Clipboard::Win32Clipboard() : FWriter(FReader) {}

Win32Clipboard::~Win32Clipboard() = default;

namespace {
// How long the poll waits for a read of its own before it counts the clipboard as held: a
// short text arrives within it, a long one at a later tick.
constexpr std::chrono::milliseconds kReadWait{20};
// How long setting or clearing waits for a read still running, whose thread holds the
// clipboard open meanwhile; longer than a large text takes to arrive.
constexpr std::chrono::milliseconds kReadEndWait{1000};
// How long setting or clearing waits for an earlier write of the program's own to end before
// it follows that write instead: a short text is on the clipboard within it.
constexpr std::chrono::milliseconds kWriteEndWait{100};
}  // namespace

std::string Win32Clipboard::ReadText() { return FReader.Read(kReadWait); }

void Win32Clipboard::SetText(const TSharedText& text) {
  if (!FReader.WaitUntilIdle(kReadEndWait)) throw EClipboardError();
  FWriter.Write(text, kWriteEndWait);
}

void Win32Clipboard::Clear() {
  if (!FReader.WaitUntilIdle(kReadEndWait)) throw EClipboardError();
  FWriter.Write(std::nullopt, kWriteEndWait);
}

std::uint64_t Win32Clipboard::ChangeToken() {
  // While the clipboard holds (or is about to hold) a text of ours, the same token from the
  // moment the text is handed over: the sequence number moves more than once meanwhile, and a
  // token taken right after SetText must stay that text's.
  if (const auto own = FWriter.OwnWrite()) return (std::uint64_t{2} << 32) + *own;
  // Zero means the system cannot tell (no clipboard access for this window station): a token
  // that never repeats then makes every poll read the text again.
  if (const DWORD sequence = ::GetClipboardSequenceNumber()) return sequence;
  return (std::uint64_t{1} << 32) + ++FUnknownSequence;
}

// ---- Files --------------------------------------------------------------------------------

namespace {

bool IsNotFound(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// A failed read: nothing at the path, or something there that cannot be read.
[[noreturn]] void FailRead(const std::string& path, DWORD error) {
  const std::string message = "Cannot open " + path + ": " + LastErrorText(error);
  if (IsNotFound(error)) throw EFileNotFound(message);
  throw EFileError(message);
}

[[noreturn]] void FailNotRegular(const std::string& what, const std::string& path) {
  throw EFileError(what + " " + path + ": not a regular file");
}

// The file a path finally names, a symbolic link's target rather than the link; the path
// itself when it names nothing yet.
std::string FinalPathOf(const std::string& path) {
  FileHandle file(::CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return path;
  std::string final(MAX_PATH, '\0');
  DWORD length = ::GetFinalPathNameByHandleA(file.get(), final.data(), static_cast<DWORD>(final.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (length >= final.size()) {
    final.resize(length + 1);
    length = ::GetFinalPathNameByHandleA(file.get(), final.data(), static_cast<DWORD>(final.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  if (length == 0 || length >= final.size()) return path;
  final.resize(length);
  if (final.rfind("\\\\?\\UNC\\", 0) == 0) return "\\\\" + final.substr(8);
  if (final.rfind("\\\\?\\", 0) == 0) return final.substr(4);
  return final;
}

// What stands at the path, if anything, is a regular file that can be opened for reading;
// throws as ReadFile does otherwise, EFileNotFound included.
void CheckReadable(const std::string& path) {
  // A pipe or a device shows no attributes, a folder shows itself; neither holds a text.
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) FailRead(path, ::GetLastError());
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) FailNotRegular("Cannot open", path);
}

}  // namespace

bool Win32FileSystem::FileExists(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Win32FileSystem::DirectoryExists(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool Win32FileSystem::CreateDirectory(const std::string& path) {
  return ::CreateDirectoryA(path.c_str(), nullptr) != FALSE;
}

bool Win32FileSystem::DeleteFile(const std::string& path) { return ::DeleteFileA(path.c_str()) != FALSE; }

std::string Win32FileSystem::ReadFile(const std::string& path) {
  CheckReadable(path);
  // Others may read the file meanwhile, but not change it under our feet.
  FileHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) FailRead(path, ::GetLastError());
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) FailNotRegular("Cannot open", path);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) FailFile("Cannot read", path, ::GetLastError());
  try {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    std::vector<char> buffer(1 << 16);
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
        FailFile("Cannot read", path, ::GetLastError());
      }
      if (got == 0) break;
      bytes.append(buffer.data(), got);
    }
    return bytes;
  } catch (const std::bad_alloc&) {
    throw EFileError("Cannot read " + path + ": not enough memory");
  }
}

void Win32FileSystem::WriteFile(const std::string& path, const std::string& bytes) {
  // The new content goes to a temporary file beside the old one and replaces it only when
  // every byte is on disk, so a full disk or a read-only folder never costs the old text.
  // A symbolic link stays a link: the file it points to is replaced, beside itself.
  const std::string target = FinalPathOf(path);
  const DWORD oldAttributes = ::GetFileAttributesA(target.c_str());
  const bool replacing = oldAttributes != INVALID_FILE_ATTRIBUTES;
  if (!replacing && !IsNotFound(::GetLastError())) FailNotRegular("Cannot replace", path);
  if (replacing && (oldAttributes & FILE_ATTRIBUTE_DIRECTORY)) FailNotRegular("Cannot replace", path);
  // A hidden or system file stays so; a read-only one the system refuses to replace.
  const DWORD kept = replacing ? oldAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED)
                               : 0;

  const std::string temp =
      JoinPath(FolderOf(target, '\\'),
               TemporaryFileName(FileNameOf(target, '\\'), ::GetCurrentProcessId(), gTemporarySerial++), '\\');
  // Opened for nobody else: a copy of the program that starts meanwhile cannot delete it.
  FileHandle file(
      ::CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, kept ? kept : FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) FailFile("Cannot create", path, ::GetLastError());

  auto discard = [&](const char* what) {
    const DWORD error = ::GetLastError();
    file.Close();
    ::DeleteFileA(temp.c_str());
    FailFile(what, path, error);
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 24));
    DWORD put = 0;
    if (!::WriteFile(file.get(), bytes.data() + written, chunk, &put, nullptr) || put == 0) discard("Cannot write");
    written += put;
  }
  if (!::FlushFileBuffers(file.get())) discard("Cannot write");
  if (!file.Close()) discard("Cannot write");
  if (!::MoveFileExA(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    discard("Cannot replace");
  }
}

void Win32FileSystem::RemoveLeftoverTemporaryFiles(const std::vector<std::string>& paths) {
  // A temporary file written since this program started may belong to a save that another
  // copy is making right now; one that a save still holds open cannot be deleted anyway.
  FILETIME started{}, exited{}, kernel{}, user{};
  if (!::GetProcessTimes(::GetCurrentProcess(), &started, &exited, &kernel, &user)) return;
  for (const std::string& path : paths) {
    const std::string target = FinalPathOf(path);
    const std::string folder = FolderOf(target, '\\');
    const std::string name = FileNameOf(target, '\\');
    WIN32_FIND_DATAA found{};
    const HANDLE search = ::FindFirstFileA(JoinPath(folder, name + ".kavirel-save-*.tmp", '\\').c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) continue;
    do {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && IsTemporaryFileNameOf(found.cFileName, name) &&
          ::CompareFileTime(&found.ftLastWriteTime, &started) < 0) {
        ::DeleteFileA(JoinPath(folder, found.cFileName, '\\').c_str());
      }
    } while (::FindNextFileA(search, &found));
    ::FindClose(search);
  }
}

// ---- Notes file ---------------------------------------------------------------------------

std::vector<std::string> Win32Profile::ReadStrings(const std::string& fileName, const std::string& section,
                                                   const std::vector<std::string>& keys,
                                                   const std::string& defaultValue, std::size_t bufferSize) {
  // The system's functions read a file they cannot open as an empty one. Tell that apart
  // from a missing file, so that the notes of a file that exists are never replaced unread.
  try {
    CheckReadable(fileName);
    FileHandle file(::CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) FailRead(fileName, ::GetLastError());
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) FailNotRegular("Cannot open", fileName);
  } catch (const EFileNotFound&) {
    // No notes file yet: the system's functions give the defaults.
  }
  std::vector<std::string> values;
  std::string buffer(std::max<std::size_t>(bufferSize, 1), '\0');
  for (const std::string& key : keys) {
    if (bufferSize == 0) {
      values.emplace_back();
      continue;
    }
    const DWORD length = ::GetPrivateProfileStringA(section.c_str(), key.c_str(), defaultValue.c_str(), buffer.data(),
                                                    static_cast<DWORD>(bufferSize), fileName.c_str());
    values.emplace_back(buffer.data(), length);
  }
  return values;
}

bool Win32Profile::WriteStrings(const std::string& fileName, const std::vector<TProfileEntry>& entries) {
  // The system's INI functions rewrite the file in place: a disk that fills up midway leaves
  // it cut short, and every note after the cut is gone. They work on a copy beside the file
  // instead (a name that the start-up's clean-up knows), and the copy's bytes then replace
  // the file with the same save as any other file's.
  std::string bytes;
  try {
    bytes = FFiles.ReadFile(fileName);
  } catch (const EFileNotFound&) {
    // A first save: the copy starts empty.
  } catch (const EFileError&) {
    return false;
  }
  const std::string work = TemporaryFileName(fileName, ::GetCurrentProcessId(), gTemporarySerial++);
  {
    FileHandle file(::CreateFileA(work.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return false;
    DWORD written = 0;
    const bool copied =
        bytes.empty() || (::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                          written == bytes.size());
    file.Close();
    if (!copied) {
      ::DeleteFileA(work.c_str());
      return false;
    }
  }
  bool done = true;
  for (const TProfileEntry& entry : entries) {
    if (!::WritePrivateProfileStringA(entry.Section.c_str(), entry.Key.c_str(), entry.Value.c_str(), work.c_str())) {
      done = false;
      break;
    }
  }
  ::WritePrivateProfileStringA(nullptr, nullptr, nullptr, work.c_str());  // nothing left in the system's cache
  try {
    if (done) FFiles.WriteFile(fileName, FFiles.ReadFile(work));
  } catch (const EFileError&) {
    done = false;
  }
  ::DeleteFileA(work.c_str());
  return done;
}

// ---- Clock --------------------------------------------------------------------------------

TDateTime Win32Clock::Now() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  return TDateTime{now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
}

std::string Win32Clock::ShortDate(const TDateTime& when) {
  SYSTEMTIME date{};
  date.wYear = static_cast<WORD>(when.Year);
  date.wMonth = static_cast<WORD>(when.Month);
  date.wDay = static_cast<WORD>(when.Day);
  char buffer[128];
  const int length = ::GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &date, nullptr, buffer, sizeof buffer);
  // The length counts the terminating zero.
  return length > 0 ? std::string(buffer, static_cast<std::size_t>(length - 1)) : std::string();
}

// ---- Environment --------------------------------------------------------------------------

std::string Win32Environment::ExecutablePath() {
  // A path longer than the buffer comes back cut to the buffer's size: grow it and ask again.
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::string Win32Environment::SystemText(const std::string& utf8) { return AnsiFromWide(WideFromUtf8(utf8)); }

std::string Win32Environment::LowerCase(const std::string& text) {
  std::string lower = text;
  if (!lower.empty()) ::CharLowerBuffA(lower.data(), static_cast<DWORD>(lower.size()));
  return lower;
}

std::size_t Win32Environment::CharLength(const std::string& text, std::size_t at) {
  return at + 1 < text.size() && ::IsDBCSLeadByte(static_cast<BYTE>(text[at])) ? 2 : 1;
}

// ---- Error box ----------------------------------------------------------------------------

void Win32ErrorBox::Show(const std::string& caption, const std::string& text) {
  const HWND owner = FOwner && ::IsWindowVisible(FOwner) ? FOwner : nullptr;
  // Both texts are 8-bit (an error's message may hold a path); the W box shows them
  // with the ANSI code page's letters. MessageBox runs its own message loop, so the
  // timer and the hot key keep working while it is open.
  ::MessageBoxW(owner, WideFromAnsi(text).c_str(), WideFromAnsi(caption).c_str(), MB_OK | MB_ICONERROR);
}

}  // namespace kavirel
