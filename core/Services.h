// The narrow interfaces through which the platform reaches the core. Each front end
// provides one implementation of each; the tests provide fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "SharedText.h"

namespace kavirel {

// Every failure travels as an exception; its message is what the error box shows.
class Exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raised by every clipboard operation when the clipboard cannot be had right now
// (on Windows: another program holds it open; on X11: the owner does not answer).
class EClipboardError : public Exception {
 public:
  EClipboardError() : Exception("Cannot open clipboard") {}
  // Had, but the text could not be put on it (no memory for it, the system refused it).
  explicit EClipboardError(const std::string& what) : Exception(what) {}
};

// Raised by a read while the clipboard's text is still on its way from its owner (the
// transfer runs in the background): held right now, as above, but likely free in a moment.
class EClipboardBusy : public EClipboardError {};

// Raised by the file operations; callers in this program catch these silently.
class EFileError : public Exception {
 public:
  using Exception::Exception;
};

// Raised by a read when there is nothing at the path (or a folder on the way is missing):
// unlike any other EFileError, no text stands there that a later write could destroy.
class EFileNotFound : public EFileError {
 public:
  using EFileError::EFileError;
};

// The system clipboard, plain text only. Texts are bytes in the system's 8-bit code page.
class IClipboard {
 public:
  virtual ~IClipboard() = default;
  // The clipboard's plain text; empty when it holds no text form. The core cuts it at the
  // first zero byte, so implementations may return the raw bytes.
  virtual std::string ReadText() = 0;
  // Empties the clipboard and places the text as its only (plain-text) content. The text is
  // shared, so that a front end that hands it to the system later may keep it without a copy.
  virtual void SetText(const TSharedText& text) = 0;
  // Empties the clipboard of every format.
  virtual void Clear() = 0;
  // A cheap value that moves whenever the clipboard may have changed (Windows' sequence
  // number, X11 owner-change notifications). Equal tokens promise an unchanged text;
  // unequal ones promise nothing.
  virtual std::uint64_t ChangeToken() = 0;
};

// Whole-file operations on 8-bit paths.
class IFileSystem {
 public:
  virtual ~IFileSystem() = default;
  virtual bool FileExists(const std::string& path) = 0;
  virtual bool DirectoryExists(const std::string& path) = 0;
  // Creates one folder level; false when it cannot.
  virtual bool CreateDirectory(const std::string& path) = 0;
  // False when the file could not be deleted.
  virtual bool DeleteFile(const std::string& path) = 0;
  // The whole file. Only a regular file is opened, and never in a way that waits: a FIFO,
  // a device, a socket or a folder at the path is a file that cannot be read. Throws
  // EFileNotFound when nothing is at the path, EFileError when what is there cannot be read.
  virtual std::string ReadFile(const std::string& path) = 0;
  // Replaces the file with exactly these bytes. The new content goes to a temporary file
  // beside the file first and is renamed over it once it is on disk, so a failed write
  // throws EFileError and leaves any earlier file whole. A symbolic link stays a link: its
  // target is replaced. The replaced file's permissions (and, where the process may, its
  // owner and group) are kept. What is not a regular file is never replaced.
  virtual void WriteFile(const std::string& path, const std::string& bytes) = 0;
  // Removes what saves of these files (WriteFile) that were killed midway left behind: the
  // temporary files beside each file, or beside its link's target, last written before this
  // program started and not being written now. Nothing else is touched; errors are ignored.
  virtual void RemoveLeftoverTemporaryFiles(const std::vector<std::string>& paths) = 0;
};

// One WritePrivateProfileString call.
struct TProfileEntry {
  std::string Section;
  std::string Key;
  std::string Value;
};

// The notes file's INI functions (the system's own on Windows).
class IProfile {
 public:
  virtual ~IProfile() = default;
  // GetPrivateProfileString for each of these keys of one section, in their order. A
  // missing file gives the defaults; a file that exists but cannot be read raises EFileError.
  virtual std::vector<std::string> ReadStrings(const std::string& fileName, const std::string& section,
                                               const std::vector<std::string>& keys, const std::string& defaultValue,
                                               std::size_t bufferSize) = 0;
  // WritePrivateProfileString for each entry, one after the other; false when the file
  // cannot be written.
  virtual bool WriteStrings(const std::string& fileName, const std::vector<TProfileEntry>& entries) = 0;
};

struct TDateTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
};

// The local clock and the user's regional settings.
class IClock {
 public:
  virtual ~IClock() = default;
  virtual TDateTime Now() = 0;
  // The date in the user's short date format.
  virtual std::string ShortDate(const TDateTime& when) = 0;
};

// The process and its executable.
class IEnvironment {
 public:
  virtual ~IEnvironment() = default;
  // Full path of the running executable, 8-bit.
  virtual std::string ExecutablePath() = 0;
  // The system's path separator.
  virtual char PathDelimiter() = 0;
  // The program's own UTF-8 text in the system's 8-bit code page, for messages that
  // join it with 8-bit data such as paths.
  virtual std::string SystemText(const std::string& utf8) = 0;
  // An 8-bit text with every letter in lower case, by the system's rules for its code page.
  virtual std::string LowerCase(const std::string& text) = 0;
  // The bytes of the 8-bit text's character that starts at `at` (at least one).
  virtual std::size_t CharLength(const std::string& text, std::size_t at) = 0;
};

// The modal message box with an OK button and the error icon.
class IErrorBox {
 public:
  virtual ~IErrorBox() = default;
  virtual void Show(const std::string& caption, const std::string& text) = 0;
};

// A window message as the hot-key window receives it.
struct TMessage {
  unsigned Msg = 0;
  std::uintptr_t WParam = 0;
  std::intptr_t LParam = 0;
  std::intptr_t Result = 0;
};
using TWndMethod = std::function<void(TMessage&)>;

constexpr unsigned WM_HOTKEY_MESSAGE = 0x0312;
constexpr unsigned MOD_ALT_FLAG = 1;
constexpr unsigned MOD_CONTROL_FLAG = 2;
constexpr unsigned MOD_SHIFT_FLAG = 4;

// The hidden window that receives the system's hot-key message. Its window procedure can
// be replaced; every message it receives goes through the current one.
class IHotKeyWindow {
 public:
  virtual ~IHotKeyWindow() = default;
  virtual TWndMethod WindowProc() const = 0;
  virtual void SetWindowProc(TWndMethod proc) = 0;
  // False when the system refuses the combination (another program holds it).
  virtual bool RegisterHotKey(int id, unsigned modifiers, unsigned virtualKey) = 0;
  virtual bool UnregisterHotKey(int id) = 0;
};
using THotKeyWindowFactory = std::function<std::unique_ptr<IHotKeyWindow>()>;

// Everything the window needs from the platform.
struct TServices {
  IClipboard& Clipboard;
  IFileSystem& FileSystem;
  IProfile& Profile;
  IClock& Clock;
  IEnvironment& Environment;
  IErrorBox& ErrorBox;
  THotKeyWindowFactory HotKeyWindowFactory;
};

}  // namespace kavirel
