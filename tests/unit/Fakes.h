// Fake platform services for the core's tests, and a fixture that builds a TForm1 over a
// temporary folder with the real POSIX file system and INI functions.
#pragma once

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "IniFile.h"
#include "PosixServices.h"
#include "main.h"

namespace kavirel::testing {

class FakeClipboard : public IClipboard {
 public:
  std::string Text;
  bool HasOtherFormats = false;     // e.g. formatted text beside the plain text
  bool Locked = false;              // another program holds the clipboard
  bool LockedForWriting = false;    // reads work; setting or clearing finds it held
  bool Busy = false;                // the text is still on its way from its owner
  std::function<void()> AfterRead;  // runs once, right after the next read
  int Reads = 0;
  std::uint64_t Token = 1;

  // Another program puts a text on the clipboard.
  void CopyFromOtherProgram(const std::string& text, bool formatted = false) {
    Text = text;
    HasOtherFormats = formatted;
    ++Token;
  }

  std::string ReadText() override {
    if (Locked) throw EClipboardError();
    if (Busy) throw EClipboardBusy();
    ++Reads;
    std::string text = Text;
    if (AfterRead) std::exchange(AfterRead, nullptr)();
    return text;
  }
  void SetText(const TSharedText& text) override {
    if (Locked || LockedForWriting) throw EClipboardError();
    Text = text.Str();
    HasOtherFormats = false;
    ++Token;
  }
  void Clear() override {
    if (Locked || LockedForWriting) throw EClipboardError();
    Text.clear();
    HasOtherFormats = false;
    ++Token;
  }
  std::uint64_t ChangeToken() override { return Token; }
};

class FakeErrorBox : public IErrorBox {
 public:
  struct Shown {
    std::string Caption, Text;
  };
  std::vector<Shown> Boxes;
  void Show(const std::string& caption, const std::string& text) override { Boxes.push_back({caption, text}); }
};

class FakeClock : public IClock {
 public:
  TDateTime Time{2015, 6, 6, 14, 5, 59};
  int Readings = 0;
  TDateTime Now() override {
    ++Readings;
    return Time;
  }
  std::string ShortDate(const TDateTime& when) override {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d.%02d.%02d.", when.Year, when.Month, when.Day);
    return buffer;
  }
};

class FakeHotKeyWindow : public IHotKeyWindow {
 public:
  struct State {
    int Registrations = 0;    // successful RegisterHotKey calls
    int Attempts = 0;         // every RegisterHotKey call, refused or not
    int Unregistrations = 0;  // UnregisterHotKey calls
    bool Refuse = false;      // another program holds the combination
    bool Registered = false;
    unsigned Modifiers = 0, VirtualKey = 0;
    bool Alive = false;
    IHotKeyWindow* Window = nullptr;
    std::vector<unsigned> DefaultProcMessages;  // what reached the window's own procedure
  };
  explicit FakeHotKeyWindow(std::shared_ptr<State> state) : FState(std::move(state)) {
    FState->Alive = true;
    FState->Window = this;
    FProc = [s = FState](TMessage& m) { s->DefaultProcMessages.push_back(m.Msg); };
  }
  ~FakeHotKeyWindow() override {
    FState->Alive = false;
    FState->Window = nullptr;
  }
  TWndMethod WindowProc() const override { return FProc; }
  void SetWindowProc(TWndMethod proc) override { FProc = std::move(proc); }
  bool RegisterHotKey(int, unsigned modifiers, unsigned virtualKey) override {
    ++FState->Attempts;
    if (FState->Refuse || FState->Registered) return false;
    ++FState->Registrations;
    FState->Registered = true;
    FState->Modifiers = modifiers;
    FState->VirtualKey = virtualKey;
    return true;
  }
  bool UnregisterHotKey(int) override {
    ++FState->Unregistrations;
    const bool was = FState->Registered;
    FState->Registered = false;
    return was;
  }
  // The system delivers a message to the window.
  void Deliver(unsigned msg, std::uintptr_t wParam = 0) {
    TMessage message;
    message.Msg = msg;
    message.WParam = wParam;
    FProc(message);
  }

 private:
  std::shared_ptr<State> FState;
  TWndMethod FProc;
};

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kavirel-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    Path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::permissions(Path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(Path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::filesystem::path Path;
};

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The real POSIX files, with a count of the reads and writes of each path and, for a path
// in Unreadable, the failure of a file that exists but cannot be read (another user's file
// with mode 0600 is no obstacle to root, which the tests may run as).
class TestFileSystem : public IFileSystem {
 public:
  std::set<std::string> Unreadable;
  std::map<std::string, int> Reads, Writes;
  int Cleanups = 0;

  bool FileExists(const std::string& path) override { return FFiles.FileExists(path); }
  bool DirectoryExists(const std::string& path) override { return FFiles.DirectoryExists(path); }
  bool CreateDirectory(const std::string& path) override { return FFiles.CreateDirectory(path); }
  bool DeleteFile(const std::string& path) override { return FFiles.DeleteFile(path); }
  std::string ReadFile(const std::string& path) override {
    ++Reads[path];
    if (Unreadable.count(path)) throw EFileError("Cannot open " + path + ": Permission denied");
    return FFiles.ReadFile(path);
  }
  void WriteFile(const std::string& path, const std::string& bytes) override {
    {
      std::unique_lock<std::mutex> lock(FMutex);
      ++Writes[path];
      ++FStarted;
      FChanged.notify_all();
      if (!FHeld.empty() && FHeld == path &&
          !FChanged.wait_for(lock, std::chrono::seconds(20), [&] { return FHeld != path; })) {
        HeldTooLong = true;  // the caller waited for the write: a test that hoped otherwise fails
      }
      if (Unwritable.count(path)) throw EFileError("Unable to write to " + path);
    }
    FFiles.WriteFile(path, bytes);
  }

  // A disk that takes its time: writes of this path wait until Release().
  std::set<std::string> Unwritable;
  bool HeldTooLong = false;
  void Hold(const std::string& path) {
    std::lock_guard<std::mutex> lock(FMutex);
    FHeld = path;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(FMutex);
    FHeld.clear();
    FChanged.notify_all();
  }
  // Returns once `count` writes have started since the file system was made.
  bool WaitForWritesStarted(int count) {
    std::unique_lock<std::mutex> lock(FMutex);
    return FChanged.wait_for(lock, std::chrono::seconds(20), [&] { return FStarted >= count; });
  }
  int WritesStarted() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FStarted;
  }
  void RemoveLeftoverTemporaryFiles(const std::vector<std::string>& paths) override {
    ++Cleanups;
    FFiles.RemoveLeftoverTemporaryFiles(paths);
  }

 private:
  PosixFileSystem FFiles;
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::string FHeld;
  int FStarted = 0;
};

// A small tmpfs of our own over a folder, so that a save can really run out of space or
// meet a read-only file system, also as root. Needs root (CI is); Mounted() says whether it
// could be had.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(const std::filesystem::path& folder, const char* size = "size=64k") : FFolder(folder) {
    std::filesystem::create_directories(folder);
    FMounted = ::geteuid() == 0 && ::mount("tmpfs", folder.c_str(), "tmpfs", 0, size) == 0;
  }
  ~SmallTmpfs() {
    if (FMounted) ::umount2(FFolder.c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool Mounted() const { return FMounted; }
  // Writes a filler file until no block is left.
  void FillUp() const {
    std::ofstream filler(FFolder / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  void MakeReadOnly(bool readOnly) const {
    ::mount("tmpfs", FFolder.c_str(), "tmpfs", MS_REMOUNT | (readOnly ? MS_RDONLY : 0), nullptr);
  }

 private:
  std::filesystem::path FFolder;
  bool FMounted = false;
};

// The names in a folder, sorted.
inline std::vector<std::string> NamesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A TForm1 on fake services whose start-up sequence never runs: its control table as built.
struct DetachedForm {
  FakeClipboard Clipboard;
  PosixFileSystem FileSystem;
  TIniProfile Profile{FileSystem};
  FakeClock Clock;
  PosixEnvironment Environment{"/nonexistent/Kavirel"};
  FakeErrorBox ErrorBox;
  std::shared_ptr<FakeHotKeyWindow::State> HotKey = std::make_shared<FakeHotKeyWindow::State>();
  TForm1 Form{TServices{Clipboard, FileSystem, Profile, Clock, Environment, ErrorBox,
                        [state = HotKey] { return std::make_unique<FakeHotKeyWindow>(state); }}};
};

// A TForm1 whose executable lives in a temporary folder.
class FormFixture : public ::testing::Test {
 protected:
  TempFolder Folder;
  std::filesystem::path ExePath = Folder.Path / "Kavirel";
  FakeClipboard Clipboard;
  TestFileSystem FileSystem;
  TIniProfile Profile{FileSystem};
  FakeClock Clock;
  PosixEnvironment Environment{ExePath.string()};
  FakeErrorBox ErrorBox;
  std::shared_ptr<FakeHotKeyWindow::State> HotKey = std::make_shared<FakeHotKeyWindow::State>();
  std::unique_ptr<TForm1> Form;

  std::filesystem::path StorageFolder() const { return Folder.Path / "Clipboard Text Files"; }
  std::filesystem::path SlotFile(int n) const {
    return StorageFolder() / ("ClipboardText" + SlotNumberText2(n) + ".txt");
  }
  std::filesystem::path EditorFile() const { return StorageFolder() / "ClipboardTextEditor.txt"; }
  std::filesystem::path NotesFile() const { return Folder.Path / "Kavirel.ini"; }

  static std::string SlotNumberText2(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

  TServices Services() {
    return TServices{Clipboard, FileSystem, Profile, Clock, Environment, ErrorBox, [state = HotKey] {
                       return std::make_unique<FakeHotKeyWindow>(state);
                     }};
  }

  // Creates the window and runs the start-up sequence, as the program's entry does.
  // A click on a slot button waits for its file, so that a test sees the outcome at once;
  // the slot tests that are about the waiting set their own.
  void Start() {
    Form = std::make_unique<TForm1>(Services());
    Form->SetSlotJobWait(std::chrono::milliseconds(-1));
    Form->Create();
  }
  // Runs the shut-down sequence and destroys the window, as closing it does.
  void Stop() {
    Form->Destroy();
    Form.reset();
  }
  void Tick() { Form->Timer1->Tick(); }

  bool SaveButtonsEnabled() const {
    for (auto* b : Form->Button_M) {
      if (!b->Enabled()) return false;
    }
    return true;
  }
  bool SaveButtonsDisabled() const {
    for (auto* b : Form->Button_M) {
      if (b->Enabled()) return false;
    }
    return true;
  }
  bool Green() const { return Form->Shape_ValtozottAVagolap->FillColor() == clLime; }
  bool White() const { return Form->Shape_ValtozottAVagolap->FillColor() == clWhite; }
};

}  // namespace kavirel::testing
