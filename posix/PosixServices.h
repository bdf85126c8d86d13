// The file system, clock and environment services on a POSIX system. The notes file goes
// through TIniProfile (core/IniFile.h) over PosixFileSystem.
#pragma once

#include <string>
#include <vector>

#include "Services.h"

namespace kavirel {

class PosixFileSystem : public IFileSystem {
 public:
  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  bool CreateDirectory(const std::string& path) override;
  bool DeleteFile(const std::string& path) override;
  std::string ReadFile(const std::string& path) override;
  void WriteFile(const std::string& path, const std::string& bytes) override;
  void RemoveLeftoverTemporaryFiles(const std::vector<std::string>& paths) override;
};

class PosixClock : public IClock {
 public:
  TDateTime Now() override;
  // The locale's date format (LC_TIME), as the user set it.
  std::string ShortDate(const TDateTime& when) override;
};

class PosixEnvironment : public IEnvironment {
 public:
  // executablePath: empty for the running process's own (/proc/self/exe).
  explicit PosixEnvironment(std::string executablePath = {});
  std::string ExecutablePath() override;
  char PathDelimiter() override { return '/'; }
  // The locale's encoding is UTF-8 on every system we ship for.
  std::string SystemText(const std::string& utf8) override { return utf8; }
  // By the case rules of the user's locale (C.UTF-8's when the locale is not a UTF-8 one).
  std::string LowerCase(const std::string& text) override;
  std::size_t CharLength(const std::string& text, std::size_t at) override;

 private:
  std::string FExecutablePath;
};

}  // namespace kavirel
