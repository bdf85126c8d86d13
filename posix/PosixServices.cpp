#include "PosixServices.h"

#include <dirent.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <ctime>
#include <map>
#include <memory>
#include <new>
#include <utility>
#include <wctype.h>

#include "LineWrap.h"
#include "Storage.h"
#include "TextRules.h"

namespace kavirel {

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : FFd(fd) {}
  ~FileDescriptor() {
    if (FFd >= 0) ::close(FFd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return FFd; }
  int release() { return std::exchange(FFd, -1); }

 private:
  int FFd;
};

std::string Reason(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + std::strerror(errno);
}

[[noreturn]] void Fail(const std::string& what, const std::string& path) { throw EFileError(Reason(what, path)); }

[[noreturn]] void FailNotRegular(const std::string& what, const std::string& path) {
  throw EFileError(what + " " + path + ": not a regular file");
}

// The moment this program started, on the clock that file times are taken from: a temporary
// file written since then may belong to a save that another copy is making right now.
const timespec kProgramStart = [] {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}();

bool Before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// The file that a path finally names, symbolic links followed (a relative link is relative
// to the link's folder). A dangling link names the file a write creates.
std::string LinkTarget(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (::lstat(current.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return current;
    std::string target(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0) + 256, '\0');
    const ssize_t length = ::readlink(current.c_str(), target.data(), target.size());
    if (length <= 0) Fail("Cannot follow", path);
    target.resize(static_cast<std::size_t>(length));
    current = target.front() == '/' ? target : JoinPath(FolderOf(current, '/'), target, '/');
  }
  errno = ELOOP;
  Fail("Cannot follow", path);
}

std::string FolderOrCurrent(const std::string& path) {
  const std::string folder = FolderOf(path, '/');
  return folder.empty() ? "." : folder;
}

// Removes a temporary file of ours when no save can still be writing it.
void RemoveIfLeftover(const std::string& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (fd.get() < 0 || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  if (!Before(info.st_mtim, kProgramStart)) return;
  // A save holds this lock from the file's creation to its rename.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return;
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0 || named.st_dev != info.st_dev || named.st_ino != info.st_ino) return;
  ::unlink(path.c_str());
}

}  // namespace

bool PosixFileSystem::FileExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool PosixFileSystem::DirectoryExists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool PosixFileSystem::CreateDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0; }

bool PosixFileSystem::DeleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::string PosixFileSystem::ReadFile(const std::string& path) {
  // Only a regular file is opened: opening a FIFO waits for a writer, a device such as
  // /dev/zero never ends, and neither holds a stored text.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw EFileNotFound(Reason("Cannot open", path));
    Fail("Cannot open", path);
  }
  if (!S_ISREG(info.st_mode)) FailNotRegular("Cannot open", path);
  // Should the path name a FIFO by the time it is opened, O_NONBLOCK returns at once, and
  // the check below refuses it.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw EFileNotFound(Reason("Cannot open", path));
    Fail("Cannot open", path);
  }
  if (::fstat(fd.get(), &info) != 0) Fail("Cannot read", path);
  if (!S_ISREG(info.st_mode)) FailNotRegular("Cannot open", path);
  try {
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t filled = 0;
    for (;;) {
      // A file that grew since fstat is read to its new end.
      if (filled == bytes.size()) bytes.resize(bytes.size() + (1 << 16));
      const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        Fail("Cannot read", path);
      }
      filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
  } catch (const std::bad_alloc&) {
    throw EFileError("Cannot read " + path + ": not enough memory");
  }
}

namespace {

// Overwrites a regular file's bytes. Room for a longer text is taken before the first byte
// changes, so a full disk fails the write with the old text still whole.
void WriteInPlace(const std::string& target, const std::string& path, const std::string& bytes, std::size_t oldSize) {
  FileDescriptor fd(::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) Fail("Cannot write", path);
  struct stat now {};
  if (::fstat(fd.get(), &now) != 0 || !S_ISREG(now.st_mode)) FailNotRegular("Cannot replace", path);
  if (bytes.size() > oldSize) {
    const int error = ::posix_fallocate(fd.get(), 0, static_cast<off_t>(bytes.size()));
    if (error != 0 && error != EOPNOTSUPP && error != EINVAL) {
      errno = error;
      Fail("Cannot write", path);
    }
  }
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = ::pwrite(fd.get(), bytes.data() + written, bytes.size() - written, static_cast<off_t>(written));
    if (put < 0) {
      if (errno == EINTR) continue;
      Fail("Cannot write", path);
    }
    written += static_cast<std::size_t>(put);
  }
  if (::ftruncate(fd.get(), static_cast<off_t>(bytes.size())) != 0 || ::fsync(fd.get()) != 0) {
    Fail("Cannot write", path);
  }
}

}  // namespace

void PosixFileSystem::WriteFile(const std::string& path, const std::string& bytes) {
  // The new content goes to a temporary file beside the old one and replaces it only when
  // every byte is on disk, so a full disk or a read-only folder never costs the old text.
  // A symbolic link stays a link: the file it points to is replaced, beside itself.
  const std::string target = LinkTarget(path);
  struct stat old {};
  const bool replacing = ::lstat(target.c_str(), &old) == 0;
  if (!replacing && errno != ENOENT) Fail("Cannot write", path);
  // A FIFO, a device or a folder in the file's place is someone's setting, not a text.
  if (replacing && !S_ISREG(old.st_mode)) FailNotRegular("Cannot replace", path);

  static std::atomic<unsigned long long> serial{0};
  const std::string folder = FolderOrCurrent(target);
  const std::string temp = JoinPath(
      folder, TemporaryFileName(FileNameOf(target, '/'), static_cast<unsigned long long>(::getpid()), serial++), '/');
  // A new file gets what the user's umask gives; a replaced one keeps its own permissions,
  // so the temporary file starts private and gets them before any byte is written.
  FileDescriptor fd(
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, replacing ? 0600 : 0666));
  if (fd.get() < 0) {
    // A folder the user may not write into while the file itself may be written, or a name
    // with no room left for the suffix: the file is written where it stands, as a plain
    // editor would, rather than not at all.
    if (replacing && (errno == EACCES || errno == EPERM || errno == ENAMETOOLONG)) {
      WriteInPlace(target, path, bytes, static_cast<std::size_t>(old.st_size));
      return;
    }
    Fail("Cannot create", path);
  }
  // Held until the rename: a copy of the program that starts meanwhile leaves the file alone.
  ::flock(fd.get(), LOCK_EX | LOCK_NB);
  auto discard = [&](const char* what) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    Fail(what, path);
  };
  if (replacing) {
    // Owner and group first (changing them clears the set-ID bits), then the mode. Only root
    // may give a file away, and only to a group it belongs to may a user move it; what the
    // process may not do it leaves, as it leaves a mode that the file system cannot keep.
    if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
      [[maybe_unused]] const int ignored = ::fchown(fd.get(), static_cast<uid_t>(-1), old.st_gid);
    }
    ::fchmod(fd.get(), old.st_mode & 07777);
  }

  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t put = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      discard("Cannot write");
    }
    written += static_cast<std::size_t>(put);
  }
  if (::fsync(fd.get()) != 0) discard("Cannot write");
  if (::rename(temp.c_str(), target.c_str()) != 0) discard("Cannot replace");
  // Make the rename itself durable.
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

void PosixFileSystem::RemoveLeftoverTemporaryFiles(const std::vector<std::string>& paths) {
  // Each folder is listed once, however many of the files live in it.
  std::map<std::string, std::vector<std::string>> namesByFolder;
  for (const std::string& path : paths) {
    try {
      const std::string target = LinkTarget(path);
      namesByFolder[FolderOrCurrent(target)].push_back(FileNameOf(target, '/'));
    } catch (const EFileError&) {
      // A link that leads nowhere leads to no leftovers either.
    }
  }
  for (const auto& [folder, names] : namesByFolder) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) continue;
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string name = entry->d_name;
      if (std::any_of(names.begin(), names.end(),
                      [&](const std::string& n) { return IsTemporaryFileNameOf(name, n); })) {
        RemoveIfLeftover(JoinPath(folder, name, '/'));
      }
    }
  }
}

TDateTime PosixClock::Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return TDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

std::string PosixClock::ShortDate(const TDateTime& when) {
  std::tm local{};
  local.tm_year = when.Year - 1900;
  local.tm_mon = when.Month - 1;
  local.tm_mday = when.Day;
  local.tm_hour = when.Hour;
  local.tm_min = when.Minute;
  local.tm_sec = when.Second;
  local.tm_isdst = -1;
  std::mktime(&local);  // fills in the weekday for formats that show it
  char buffer[128];
  const std::size_t length = std::strftime(buffer, sizeof buffer, ::nl_langinfo(D_FMT), &local);
  return std::string(buffer, length);
}

PosixEnvironment::PosixEnvironment(std::string executablePath) : FExecutablePath(std::move(executablePath)) {}

std::string PosixEnvironment::ExecutablePath() {
  if (!FExecutablePath.empty()) return FExecutablePath;
  std::string path(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0) return {};
  path.resize(static_cast<std::size_t>(length));
  // Once the executable is replaced (an update renames a new one over it) or removed while
  // the program runs, the link reads "<path> (deleted)". The program's files are still those
  // beside the path it was started from; only a file really named so keeps the suffix.
  constexpr std::string_view kDeleted = " (deleted)";
  struct stat running {};
  struct stat named {};
  const bool namedIsRunning = ::stat("/proc/self/exe", &running) == 0 && ::stat(path.c_str(), &named) == 0 &&
                              running.st_dev == named.st_dev && running.st_ino == named.st_ino;
  if (!namedIsRunning && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

namespace {

// The case rules of the user's locale when its encoding is UTF-8, as the program's 8-bit text
// is; otherwise those of C.UTF-8. Null when neither exists: then only A-Z have a lower case.
locale_t CaseLocale() {
  static const locale_t locale = [] {
    locale_t user = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (user && std::strcmp(::nl_langinfo_l(CODESET, user), "UTF-8") == 0) return user;
    if (user) ::freelocale(user);
    return ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  }();
  return locale;
}

}  // namespace

std::string PosixEnvironment::LowerCase(const std::string& text) {
  const locale_t locale = CaseLocale();
  std::string lower;
  lower.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const DecodedChar c = DecodeUtf8(text, at);
    // A byte that is no UTF-8 stays as it is.
    const bool valid = !(c.Code == 0xFFFD && c.Length == 1);
    const char32_t code = !valid   ? c.Code
                          : locale ? static_cast<char32_t>(::towlower_l(static_cast<wint_t>(c.Code), locale))
                          : c.Code >= U'A' && c.Code <= U'Z' ? c.Code - U'A' + U'a'
                                                             : c.Code;
    if (!valid || code == c.Code) {
      lower.append(text, at, c.Length);
    } else {
      AppendUtf8(lower, code);
    }
    at += c.Length;
  }
  return lower;
}

std::size_t PosixEnvironment::CharLength(const std::string& text, std::size_t at) {
  return at < text.size() ? DecodeUtf8(text, at).Length : 1;
}

}  // namespace kavirel
