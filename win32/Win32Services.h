// The platform services on Windows: the clipboard, files, the notes file's INI functions,
// the clock, the executable's path and the error box, each straight on the Win32 API.
// Kavirel is an 8-bit program: data goes through the A functions in the ANSI code page;
// only what the program itself says (captions, hints) goes through the W functions.
#pragma once

#include "Win32Api.h"

#include <string>
#include <vector>

#include "ClipboardReader.h"
#include "ClipboardWriter.h"
#include "Services.h"

namespace kavirel {

// The program's own UTF-8 texts for the W functions.
std::wstring WideFromUtf8(const std::string& utf8);
// 8-bit data in the ANSI code page for the W functions, and back.
std::wstring WideFromAnsi(const std::string& ansi);
std::string AnsiFromWide(const std::wstring& wide);

class Win32Clipboard : public IClipboard {
 public:
  Win32Clipboard();
  ~Win32Clipboard() override;
  Win32Clipboard(const Win32Clipboard&) = delete;
  Win32Clipboard& operator=(const Win32Clipboard&) = delete;

  std::string ReadText() override;
  void SetText(const TSharedText& text) override;
  void Clear() override;
  std::uint64_t ChangeToken() override;

 private:
  std::uint64_t FUnknownSequence = 0;
  // Reads and writes run on threads of their own; the program's own writes are remembered.
  ClipboardReader FReader;
  ClipboardWriter FWriter;
};

class Win32FileSystem : public IFileSystem {
 public:
  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  bool CreateDirectory(const std::string& path) override;
  bool DeleteFile(const std::string& path) override;
  std::string ReadFile(const std::string& path) override;
  void WriteFile(const std::string& path, const std::string& bytes) override;
  void RemoveLeftoverTemporaryFiles(const std::vector<std::string>& paths) override;
};

// The notes file through the system's own INI functions.
class Win32Profile : public IProfile {
 public:
  // Writes replace the notes file through these files' save.
  explicit Win32Profile(IFileSystem& files) : FFiles(files) {}
  std::vector<std::string> ReadStrings(const std::string& fileName, const std::string& section,
                                       const std::vector<std::string>& keys, const std::string& defaultValue,
                                       std::size_t bufferSize) override;
  bool WriteStrings(const std::string& fileName, const std::vector<TProfileEntry>& entries) override;

 private:
  IFileSystem& FFiles;
};

class Win32Clock : public IClock {
 public:
  TDateTime Now() override;
  std::string ShortDate(const TDateTime& when) override;
};

class Win32Environment : public IEnvironment {
 public:
  std::string ExecutablePath() override;
  char PathDelimiter() override { return '\\'; }
  std::string SystemText(const std::string& utf8) override;
  std::string LowerCase(const std::string& text) override;
  std::size_t CharLength(const std::string& text, std::size_t at) override;
};

class Win32ErrorBox : public IErrorBox {
 public:
  // The window the box belongs to while that window is on the screen; before it is shown
  // and after it is hidden the box stands on its own, so that it is not hidden with it.
  void SetOwner(HWND owner) { FOwner = owner; }
  void Show(const std::string& caption, const std::string& text) override;

 private:
  HWND FOwner = nullptr;
};

}  // namespace kavirel
