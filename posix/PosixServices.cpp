#include "PosixServices.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <ctime>
#include <utility>

#include "IniFile.h"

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

[[noreturn]] void Fail(const std::string& what, const std::string& path) {
  throw EFileError(what + " " + path + ": " + std::strerror(errno));
}

std::string FolderOfPath(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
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
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) Fail("Cannot open", path);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) Fail("Cannot read", path);
  if (S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    Fail("Cannot read", path);
  }
  std::string bytes;
  if (info.st_size > 0) bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      Fail("Cannot read", path);
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

void PosixFileSystem::WriteFile(const std::string& path, const std::string& bytes) {
  // The new content goes to a temporary file beside the old one and replaces it only when
  // every byte is on disk, so a full disk or a read-only folder never costs the old text.
  static std::atomic<unsigned> counter{0};
  const std::string folder = FolderOfPath(path);
  const std::string temp = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  FileDescriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (fd.get() < 0) Fail("Cannot create", path);
  auto discard = [&](const char* what) {
    const int saved = errno;
    ::close(fd.release());
    ::unlink(temp.c_str());
    errno = saved;
    Fail(what, path);
  };
  // Keep the permissions a user gave the old file.
  struct stat old {};
  if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ::fchmod(fd.get(), old.st_mode & 07777);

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
  if (::close(fd.release()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    Fail("Cannot write", path);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    Fail("Cannot replace", path);
  }
  // Make the rename itself durable.
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

TDateTime PosixClock::Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return TDateTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                   local.tm_hour,        local.tm_min,     local.tm_sec};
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

std::string IniFileProfile::ReadString(const std::string& fileName, const std::string& section,
                                       const std::string& key, const std::string& defaultValue,
                                       std::size_t bufferSize) {
  return IniReadString(fileName, section, key, defaultValue, bufferSize);
}

bool IniFileProfile::WriteString(const std::string& fileName, const std::string& section,
                                 const std::string& key, const std::string& value) {
  return IniWriteString(fileName, section, key, value);
}

}  // namespace kavirel
