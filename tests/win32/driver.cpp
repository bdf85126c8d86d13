// Drives the real Kavirel.exe from outside, as another program on the desktop would: it
// copies the exe into a fresh folder, starts it, finds the window by its caption and the
// controls by their names, uses the clipboard, clicks, types, presses Ctrl+T, reads the
// error boxes and checks the files on disk byte for byte.
//
// Usage: kavirel_win32_driver.exe PATH\Kavirel.exe [--acp N] [--only GROUP] [--keep] [--full-disk FOLDER]
//   --acp N       the ANSI code page this run must have (the run script sets the locale)
//   --only GROUP  run one group of cases: exe, window, clipboard, held, persistence, start-up,
//                 typing, files, view, editor, keyboard, application, one-copy, closing
//   --keep        leave the work folders behind for a closer look
//   --full-disk FOLDER  a folder whose "Clipboard Text Files" is a small file system of its
//                 own, for the cases of a full disk
// Prints PASS/FAIL per case and "N passed, M failed"; exits 1 when a case failed.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <commctrl.h>

#undef CreateDirectory
#undef DeleteFile

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "main.h"

namespace {

using kavirel::TControl;
using kavirel::TControlKind;

// ---- Checks -------------------------------------------------------------------------------

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void Expect(bool ok, const std::string& what) {
  if (!ok) throw Failure(what);
}

// Non-printable bytes as \xNN, so that a failure shows what differs.
std::string Show(const std::string& bytes) {
  std::string shown = "\"";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    }
  }
  if (shown.size() > 200) shown = shown.substr(0, 200) + "...";
  return shown + "\"";
}

void ExpectBytes(const std::string& actual, const std::string& expected, const std::string& what) {
  Expect(actual == expected, what + ": got " + Show(actual) + ", expected " + Show(expected));
}

int gPassed = 0;
int gFailed = 0;

void RunCase(const std::string& name, const std::function<void()>& body) {
  try {
    body();
    std::printf("PASS %s\n", name.c_str());
    ++gPassed;
  } catch (const std::exception& error) {
    std::printf("FAIL %s: %s\n", name.c_str(), error.what());
    ++gFailed;
  }
  std::fflush(stdout);
}

// ---- Text ---------------------------------------------------------------------------------

std::wstring Wide(UINT codePage, const std::string& bytes) {
  if (bytes.empty()) return {};
  const int length = ::MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), length);
  return wide;
}

std::wstring FromUtf8(const std::string& utf8) { return Wide(CP_UTF8, utf8); }
std::wstring FromAnsi(const std::string& ansi) { return Wide(CP_ACP, ansi); }

std::string Narrow(UINT codePage, const std::wstring& wide) {
  if (wide.empty()) return {};
  const int length =
      ::WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(codePage, 0, wide.data(), static_cast<int>(wide.size()), bytes.data(), length, nullptr,
                        nullptr);
  return bytes;
}

std::string Utf8(const std::wstring& wide) { return Narrow(CP_UTF8, wide); }

// ---- Waiting ------------------------------------------------------------------------------

// The driver's own windows (the clipboard owner) keep answering while it waits.
void Pump() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = 8000) {
  const ULONGLONG end = ::GetTickCount64() + timeoutMs;
  for (;;) {
    if (condition()) return true;
    if (::GetTickCount64() >= end) return false;
    Pump();
    ::Sleep(20);
  }
}

void Pause(DWORD ms) {
  WaitUntil([] { return false; }, ms);
}

// ---- Files --------------------------------------------------------------------------------

std::optional<std::string> ReadBytes(const std::wstring& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  DWORD got = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  ::CloseHandle(file);
  return bytes;
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
  const HANDLE file =
      ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  Expect(file != INVALID_HANDLE_VALUE, "cannot create the fixture file");
  DWORD put = 0;
  ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  ::CloseHandle(file);
}

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void RemoveTree(const std::wstring& path) {
  WIN32_FIND_DATAW entry;
  const HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        ::DeleteFileW(child.c_str());
      }
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
  }
  ::RemoveDirectoryW(path.c_str());
}

// The value of one key as the notes file holds it; nullopt when it is not there.
std::optional<std::string> IniValue(const std::string& file, const std::string& section, const std::string& key) {
  std::string current;
  std::size_t start = 0;
  while (start < file.size()) {
    std::size_t end = file.find('\n', start);
    if (end == std::string::npos) end = file.size();
    std::string line = file.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.front() == '[') {
      current = line.substr(1, line.find(']') - 1);
    } else if (current == section && line.compare(0, key.size() + 1, key + "=") == 0) {
      return line.substr(key.size() + 1);
    }
  }
  return std::nullopt;
}

// ---- The clipboard, as another program uses it ---------------------------------------------

HWND gDriverWindow = nullptr;

class Clipboard {
 public:
  // Kavirel opens the clipboard ten times a second: opening it here may need a few tries.
  Clipboard() {
    Expect(WaitUntil([] { return ::OpenClipboard(gDriverWindow) != FALSE; }), "cannot open the clipboard");
  }
  ~Clipboard() { ::CloseClipboard(); }
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  void Put(UINT format, const void* data, std::size_t size) {
    HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, size);
    std::memcpy(::GlobalLock(block), data, size);
    ::GlobalUnlock(block);
    Expect(::SetClipboardData(format, block) != nullptr, "SetClipboardData failed");
  }
  std::optional<std::string> Get(UINT format) {
    HANDLE data = ::GetClipboardData(format);
    if (!data) return std::nullopt;
    const char* bytes = static_cast<const char*>(::GlobalLock(data));
    std::string copy(bytes, ::GlobalSize(data));
    ::GlobalUnlock(data);
    return copy;
  }
};

const UINT kHtmlFormat = ::RegisterClipboardFormatW(L"HTML Format");

void SetClipboardText(const std::string& text, const std::string& html = {}) {
  Clipboard clipboard;
  ::EmptyClipboard();
  clipboard.Put(CF_TEXT, text.c_str(), text.size() + 1);
  if (!html.empty()) clipboard.Put(kHtmlFormat, html.c_str(), html.size() + 1);
}

std::optional<std::string> ClipboardText() {
  Clipboard clipboard;
  auto text = clipboard.Get(CF_TEXT);
  if (text) text->resize(std::strlen(text->c_str()));
  return text;
}

std::wstring ClipboardUnicode() {
  Clipboard clipboard;
  auto data = clipboard.Get(CF_UNICODETEXT);
  if (!data) return {};
  return std::wstring(reinterpret_cast<const wchar_t*>(data->data()));
}

std::vector<UINT> ClipboardFormats() {
  Clipboard clipboard;
  std::vector<UINT> formats;
  for (UINT format = ::EnumClipboardFormats(0); format; format = ::EnumClipboardFormats(format)) {
    formats.push_back(format);
  }
  return formats;
}

// ---- Windows of another process -------------------------------------------------------------

// A message whose answer is a number, sent to another process's window.
LRESULT Ask(HWND hwnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) {
  DWORD_PTR answer = 0;
  Expect(::SendMessageTimeoutW(hwnd, msg, wParam, lParam, SMTO_NORMAL, 10000, &answer) != 0,
         "the window does not answer message " + std::to_string(msg));
  return static_cast<LRESULT>(answer);
}

// What the keyboard goes to and which modifiers are down, to explain a key that did nothing.
std::string KeyboardState() {
  wchar_t title[128] = {};
  ::GetWindowTextW(::GetForegroundWindow(), title, 128);
  std::string state = " (foreground: \"" + Utf8(title) + "\"";
  for (const auto& [key, name] :
       {std::pair<int, const char*>{VK_SHIFT, "Shift"}, {VK_CONTROL, "Ctrl"}, {VK_MENU, "Alt"}}) {
    if (::GetAsyncKeyState(key) & 0x8000) state += std::string(", ") + name + " down";
  }
  return state + ")";
}

// The window that has the keyboard focus in the thread of the given window.
HWND FocusIn(HWND hwnd) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  ::GetGUIThreadInfo(::GetWindowThreadProcessId(hwnd, nullptr), &info);
  return info.hwndFocus;
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[256] = {};
  ::GetClassNameW(hwnd, name, 256);
  return name;
}

std::wstring TextW(HWND hwnd) {
  DWORD_PTR length = 0;
  ::SendMessageTimeoutW(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 5000, &length);
  std::wstring text(length + 1, L'\0');
  DWORD_PTR got = 0;
  ::SendMessageTimeoutW(hwnd, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(text.data()), SMTO_NORMAL, 5000, &got);
  text.resize(got);
  return text;
}

// An edit's text as the 8-bit program sees it.
std::string TextA(HWND hwnd) {
  DWORD_PTR length = 0;
  ::SendMessageTimeoutA(hwnd, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 5000, &length);
  std::string text(length * 2 + 1, '\0');
  DWORD_PTR got = 0;
  ::SendMessageTimeoutA(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_NORMAL, 5000, &got);
  text.resize(got);
  return text;
}

std::vector<HWND> TopLevelWindowsOf(DWORD processId) {
  struct Search {
    DWORD ProcessId;
    std::vector<HWND> Found;
  } search{processId, {}};
  ::EnumWindows(
      [](HWND hwnd, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        ::GetWindowThreadProcessId(hwnd, &owner);
        if (owner == s->ProcessId) s->Found.push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.Found;
}

std::vector<HWND> ChildrenOf(HWND parent) {
  std::vector<HWND> children;
  ::EnumChildWindows(
      parent,
      [](HWND hwnd, LPARAM param) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  return children;
}

RECT ClientRectOf(HWND child, HWND parent) {
  RECT rect;
  ::GetWindowRect(child, &rect);
  ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// ---- Input --------------------------------------------------------------------------------

void MoveMouseTo(POINT at) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = ::MulDiv(at.x, 65535, ::GetSystemMetrics(SM_CXSCREEN) - 1);
  input.mi.dy = ::MulDiv(at.y, 65535, ::GetSystemMetrics(SM_CYSCREEN) - 1);
  input.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  ::SendInput(1, &input, sizeof input);
}

POINT CentreOf(HWND hwnd) {
  RECT rect;
  ::GetWindowRect(hwnd, &rect);
  return POINT{(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

void LeftClick(HWND hwnd) {
  MoveMouseTo(CentreOf(hwnd));
  INPUT inputs[2] = {};
  inputs[0].type = inputs[1].type = INPUT_MOUSE;
  inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  ::SendInput(2, inputs, sizeof inputs[0]);
}

void MouseButton(DWORD flags, DWORD data = 0) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dwFlags = flags;
  input.mi.mouseData = data;
  ::SendInput(1, &input, sizeof input);
}

// A button pressed or let go at a place: the event carries the place itself. (Under Wine a
// button event without one may land where an older pointer motion reported by the X server
// put the pointer back.)
void MouseButtonAt(POINT at, DWORD flags) {
  INPUT input{};
  input.type = INPUT_MOUSE;
  input.mi.dx = ::MulDiv(at.x, 65535, ::GetSystemMetrics(SM_CXSCREEN) - 1);
  input.mi.dy = ::MulDiv(at.y, 65535, ::GetSystemMetrics(SM_CYSCREEN) - 1);
  input.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  ::SendInput(1, &input, sizeof input);
}

// A click in the middle of a window whose button events carry the place: one that follows
// clicks elsewhere lands where it is meant to.
void ClickOn(HWND hwnd, bool right = false) {
  const POINT at = CentreOf(hwnd);
  MouseButtonAt(at, right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN);
  MouseButtonAt(at, right ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP);
}

// A point in a window's client area, on the screen.
POINT OnScreen(HWND hwnd, POINT client) {
  ::ClientToScreen(hwnd, &client);
  return client;
}

void RightClick(HWND hwnd) {
  MoveMouseTo(CentreOf(hwnd));
  INPUT inputs[2] = {};
  inputs[0].type = inputs[1].type = INPUT_MOUSE;
  inputs[0].mi.dwFlags = MOUSEEVENTF_RIGHTDOWN;
  inputs[1].mi.dwFlags = MOUSEEVENTF_RIGHTUP;
  ::SendInput(2, inputs, sizeof inputs[0]);
}

void PressKeys(const std::vector<WORD>& keys) {
  std::vector<INPUT> inputs;
  for (WORD key : keys) {
    INPUT down{};
    down.type = INPUT_KEYBOARD;
    down.ki.wVk = key;
    down.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(key, MAPVK_VK_TO_VSC));
    inputs.push_back(down);
  }
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) {
    INPUT up{};
    up.type = INPUT_KEYBOARD;
    up.ki.wVk = *key;
    up.ki.wScan = static_cast<WORD>(::MapVirtualKeyW(*key, MAPVK_VK_TO_VSC));
    up.ki.dwFlags = KEYEVENTF_KEYUP;
    inputs.push_back(up);
  }
  ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// Types 8-bit text into an edit as keyboard characters, a CR as the Enter key.
void Type(HWND edit, const std::string& ansi) {
  for (wchar_t c : FromAnsi(ansi)) {
    if (c == L'\n') continue;
    ::PostMessageW(edit, WM_CHAR, c, 1);
  }
}

// ---- The program's own table of controls ---------------------------------------------------

// The driver builds the same TForm1 as the program, over services that do nothing, only to
// read its controls: names, places, captions, hints.
class NoServices : public kavirel::IClipboard,
                   public kavirel::IFileSystem,
                   public kavirel::IProfile,
                   public kavirel::IClock,
                   public kavirel::IEnvironment,
                   public kavirel::IErrorBox {
 public:
  std::string ReadText() override { return {}; }
  void SetText(const kavirel::TSharedText&) override {}
  void Clear() override {}
  std::uint64_t ChangeToken() override { return 0; }
  bool FileExists(const std::string&) override { return false; }
  bool DirectoryExists(const std::string&) override { return true; }
  bool CreateDirectory(const std::string&) override { return true; }
  bool DeleteFile(const std::string&) override { return true; }
  std::string ReadFile(const std::string&) override { return {}; }
  void WriteFile(const std::string&, const std::string&) override {}
  void RemoveLeftoverTemporaryFiles(const std::vector<std::string>&) override {}
  std::vector<std::string> ReadStrings(const std::string&, const std::string&, const std::vector<std::string>& keys,
                                       const std::string& value, std::size_t) override {
    return std::vector<std::string>(keys.size(), value);
  }
  bool WriteStrings(const std::string&, const std::vector<kavirel::TProfileEntry>&) override { return true; }
  kavirel::TDateTime Now() override { return {}; }
  std::string ShortDate(const kavirel::TDateTime&) override { return {}; }
  std::string ExecutablePath() override { return "C:\\Kavirel.exe"; }
  char PathDelimiter() override { return '\\'; }
  std::string SystemText(const std::string& utf8) override { return utf8; }
  std::string LowerCase(const std::string& text) override { return text; }
  std::size_t CharLength(const std::string&, std::size_t) override { return 1; }
  void Show(const std::string&, const std::string&) override {}
};

class NoHotKeyWindow : public kavirel::IHotKeyWindow {
 public:
  kavirel::TWndMethod WindowProc() const override { return FProc; }
  void SetWindowProc(kavirel::TWndMethod proc) override { FProc = std::move(proc); }
  bool RegisterHotKey(int, unsigned, unsigned) override { return true; }
  bool UnregisterHotKey(int) override { return true; }

 private:
  kavirel::TWndMethod FProc;
};

NoServices gNoServices;
const kavirel::TServices kNoServices{gNoServices, gNoServices, gNoServices, gNoServices, gNoServices, gNoServices, [] {
                                       return std::make_unique<NoHotKeyWindow>();
                                     }};

kavirel::TForm1& Model() {
  static kavirel::TForm1 form(kNoServices);
  return form;
}

// ---- One running Kavirel -----------------------------------------------------------------

const std::wstring kCaption = FromUtf8(kavirel::TForm1::Caption);
std::wstring gExe;
bool gKeep = false;

class Kavirel {
 public:
  // A fresh folder (or the one given) with a copy of the exe, under the given name: the
  // program keeps its files beside itself and takes its title from its name.
  explicit Kavirel(std::wstring exeName = L"Kavirel.exe", std::wstring folder = {})
      : FExeName(std::move(exeName)), FFolder(std::move(folder)) {
    static int count = 0;
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    if (FFolder.empty()) {
      FFolder = std::wstring(temp) + L"kavirel-e2e-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                std::to_wstring(++count);
    }
    ::CreateDirectoryW(FFolder.c_str(), nullptr);
    Expect(::CopyFileW(gExe.c_str(), ExePath().c_str(), FALSE) != FALSE, "cannot copy Kavirel.exe");
  }
  ~Kavirel() {
    if (FProcess.hProcess) {
      if (::WaitForSingleObject(FProcess.hProcess, 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(FProcess.hProcess, 99);
        ::WaitForSingleObject(FProcess.hProcess, 5000);
      }
      ::CloseHandle(FProcess.hProcess);
      ::CloseHandle(FProcess.hThread);
    }
    if (!gKeep) RemoveTree(FFolder);
  }
  Kavirel(const Kavirel&) = delete;
  Kavirel& operator=(const Kavirel&) = delete;

  const std::wstring& Folder() const { return FFolder; }
  std::wstring ExePath() const { return FFolder + L"\\" + FExeName; }
  std::wstring Storage() const { return FFolder + L"\\Clipboard Text Files"; }
  std::wstring SlotFile(int n) const {
    wchar_t name[32];
    std::swprintf(name, 32, L"\\ClipboardText%02d.txt", n);
    return Storage() + name;
  }
  std::wstring EditorFile() const { return Storage() + L"\\ClipboardTextEditor.txt"; }
  std::wstring NotesFile() const { return FFolder + L"\\Kavirel.ini"; }

  // Starts the program; waitVisible: until its window is on the screen.
  void Start(bool waitVisible = true) {
    if (FProcess.hProcess) {
      ::CloseHandle(FProcess.hProcess);
      ::CloseHandle(FProcess.hThread);
      FProcess = {};
    }
    FMain = nullptr;
    FControls.clear();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring commandLine = L"\"" + ExePath() + L"\"";
    Expect(::CreateProcessW(ExePath().c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, FFolder.c_str(),
                            &startup, &FProcess) != FALSE,
           "cannot start Kavirel.exe");
    Expect(WaitUntil([&] { return (FMain = FindMain()) != nullptr; }, 20000), "the main window did not appear");
    if (waitVisible) Expect(WaitUntil([&] { return ::IsWindowVisible(FMain) != FALSE; }, 20000), "not shown");
  }

  DWORD ProcessId() const { return FProcess.dwProcessId; }
  HWND Main() const { return FMain; }

  HWND Control(const std::string& name) {
    if (FControls.empty()) {
      for (HWND child : ChildrenOf(FMain)) {
        const auto atom = static_cast<ATOM>(reinterpret_cast<UINT_PTR>(::GetPropW(child, L"KavirelName")));
        wchar_t text[256] = {};
        if (atom && ::GlobalGetAtomNameW(atom, text, 256)) FControls[Utf8(text)] = child;
      }
    }
    const auto found = FControls.find(name);
    Expect(found != FControls.end(), "no control named " + name);
    return found->second;
  }

  std::string Text(const std::string& name) { return TextA(Control(name)); }
  bool Enabled(const std::string& name) { return ::IsWindowEnabled(Control(name)) != FALSE; }

  // A click that returns once the program has handled it.
  void Click(const std::string& name) {
    DWORD_PTR ignored = 0;
    Expect(::SendMessageTimeoutW(Control(name), BM_CLICK, 0, 0, SMTO_NORMAL, 10000, &ignored) != 0,
           "clicking " + name + " did not return");
  }
  // A click whose handler may open a modal box.
  void ClickLater(const std::string& name) { ::PostMessageW(Control(name), BM_CLICK, 0, 0); }

  void WaitForView(const std::string& expected) {
    Expect(WaitUntil([&] { return Text("Memo_Vagolap") == expected; }),
           "the clipboard view shows " + Show(Text("Memo_Vagolap")) + ", expected " + Show(expected));
  }

  // The visible error box of this process, or nullptr.
  HWND ErrorBox() const {
    for (HWND hwnd : TopLevelWindowsOf(FProcess.dwProcessId)) {
      if (ClassOf(hwnd) == L"#32770" && ::IsWindowVisible(hwnd)) return hwnd;
    }
    return nullptr;
  }
  HWND WaitForErrorBox() const {
    HWND box = nullptr;
    Expect(WaitUntil([&] { return (box = ErrorBox()) != nullptr; }), "no error box appeared");
    return box;
  }
  HWND PopupMenu() const {
    for (HWND hwnd : TopLevelWindowsOf(FProcess.dwProcessId)) {
      if (ClassOf(hwnd) == L"#32768" && ::IsWindowVisible(hwnd)) return hwnd;
    }
    return nullptr;
  }

  // Ends the program at once, as the task manager's "End task" or a crash does.
  void Kill() {
    ::TerminateProcess(FProcess.hProcess, 99);
    Expect(::WaitForSingleObject(FProcess.hProcess, 20000) == WAIT_OBJECT_0, "the program did not end");
  }

  // Asks the window to close and returns the exit code.
  DWORD Close() {
    ::PostMessageW(FMain, WM_CLOSE, 0, 0);
    return WaitForExit();
  }
  DWORD WaitForExit() {
    Expect(::WaitForSingleObject(FProcess.hProcess, 20000) == WAIT_OBJECT_0, "the program did not end");
    DWORD code = 0;
    ::GetExitCodeProcess(FProcess.hProcess, &code);
    return code;
  }

 private:
  HWND FindMain() const {
    for (HWND hwnd : TopLevelWindowsOf(FProcess.dwProcessId)) {
      wchar_t caption[128] = {};
      ::GetWindowTextW(hwnd, caption, 128);
      if (caption == kCaption) return hwnd;
    }
    return nullptr;
  }

  std::wstring FExeName;
  std::wstring FFolder;
  PROCESS_INFORMATION FProcess{};
  HWND FMain = nullptr;
  std::map<std::string, HWND> FControls;
};

// The static texts of a message box (its message), and OK pressed.
std::wstring BoxMessage(HWND box) {
  std::wstring message;
  for (HWND child : ChildrenOf(box)) {
    if (ClassOf(child) == L"Static") message += TextW(child);
  }
  return message;
}

void PressOk(HWND box) {
  ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(::GetDlgItem(box, IDOK)));
  Expect(WaitUntil([&] { return !::IsWindow(box) || !::IsWindowVisible(box); }), "the error box did not close");
}

int Dpi(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpiForWindow && hwnd) return static_cast<int>(getDpiForWindow(hwnd));
  const HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi;
}

std::string Today(const char* format) {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  char text[64];
  std::snprintf(text, sizeof text, format, now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute);
  return text;
}

bool HotKeyFree() {
  // Ctrl+T is free when this program may have it; Kavirel holding it makes this fail.
  const bool free = ::RegisterHotKey(gDriverWindow, 1, MOD_CONTROL, 'T') != FALSE;
  if (free) ::UnregisterHotKey(gDriverWindow, 1);
  return free;
}

// ---- Cases --------------------------------------------------------------------------------

void ExeCases() {
  RunCase("exe carries its version and its manifest", [] {
    DWORD handle = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(gExe.c_str(), &handle);
    Expect(size > 0, "no version resource");
    std::vector<char> info(size);
    Expect(::GetFileVersionInfoW(gExe.c_str(), 0, size, info.data()) != FALSE, "unreadable version resource");
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    Expect(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) && fixed,
           "no fixed file info");
    Expect(fixed->dwFileVersionMS == MAKELONG(6, 2015) && HIWORD(fixed->dwFileVersionLS) == 6,
           "file version is not 2015.6.6");

    const HMODULE module = ::LoadLibraryExW(gExe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    Expect(module != nullptr, "cannot load the exe as data");
    const HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    std::string manifest;
    if (resource) {
      manifest.assign(static_cast<const char*>(::LockResource(::LoadResource(module, resource))),
                      ::SizeofResource(module, resource));
    }
    ::FreeLibrary(module);
    for (const char* needed : {"Microsoft.Windows.Common-Controls", "6.0.0.0", "PerMonitorV2", "true/pm"}) {
      Expect(manifest.find(needed) != std::string::npos, std::string("the manifest lacks ") + needed);
    }
  });

  RunCase("exe carries Kavirel's icon at every size, the first icon Explorer shows", [] {
    const HMODULE module = ::LoadLibraryExW(gExe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    Expect(module != nullptr, "cannot load the exe as data");
    std::vector<int> sizes;
    if (const HRSRC group = ::FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON)) {
      // GRPICONDIR: three WORDs, then 14-byte entries whose first byte is the width (0 for 256).
      const auto* directory = static_cast<const BYTE*>(::LockResource(::LoadResource(module, group)));
      WORD count = 0;
      std::memcpy(&count, directory + 4, sizeof count);
      for (WORD i = 0; i < count; ++i) sizes.push_back(directory[6 + 14 * i] == 0 ? 256 : directory[6 + 14 * i]);
    }
    // Each size as the system picks and draws it: Kavirel's picture, whose green dot is
    // about a tenth of it.
    std::string wrong;
    for (int size : {16, 32, 48, 256}) {
      const auto icon = static_cast<HICON>(::LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
      BITMAPINFO info{};
      info.bmiHeader = {sizeof(BITMAPINFOHEADER), size, -size, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
      void* bits = nullptr;
      const HDC dc = ::CreateCompatibleDC(nullptr);
      const HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
      const HGDIOBJ old = ::SelectObject(dc, bitmap);
      RECT all{0, 0, size, size};
      ::FillRect(dc, &all, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
      int green = 0;
      if (icon && ::DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL)) {
        for (int i = 0; i < size * size; ++i) {
          const DWORD pixel = static_cast<const DWORD*>(bits)[i];
          const int r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
          if (g > 140 && g > r + 60 && g > b + 60) ++green;
        }
      }
      ::SelectObject(dc, old);
      ::DeleteObject(bitmap);
      ::DeleteDC(dc);
      if (icon) ::DestroyIcon(icon);
      if (green * 20 < size * size) wrong += " " + std::to_string(size) + " px (green: " + std::to_string(green) + ")";
    }
    ::FreeLibrary(module);
    Expect(sizes == std::vector<int>{16, 24, 32, 48, 64, 128, 256},
           "icon 1 has " + std::to_string(sizes.size()) + " sizes, not 16, 24, 32, 48, 64, 128, 256");
    Expect(wrong.empty(), "not Kavirel's picture at" + wrong);
  });

  RunCase("exe is stripped: no symbol table, no debug sections", [] {
    const std::string exe = ReadBytes(gExe).value_or("");
    Expect(exe.size() > 0x1000, "cannot read the exe");
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(exe.data());
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(exe.data() + dos->e_lfanew);
    Expect(nt->FileHeader.PointerToSymbolTable == 0 && nt->FileHeader.NumberOfSymbols == 0,
           std::to_string(nt->FileHeader.NumberOfSymbols) + " symbols");
    const auto* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
      const std::string name(reinterpret_cast<const char*>(section->Name),
                             strnlen(reinterpret_cast<const char*>(section->Name), IMAGE_SIZEOF_SHORT_NAME));
      // Long names ("/4") live in the symbols' string table: the linker gives them to the
      // DWARF sections (.debug_info, ...).
      Expect(name.rfind(".debug", 0) != 0 && name.rfind("/", 0) != 0, "a section " + name);
    }
  });
}

void WindowCases() {
  Kavirel app;
  // The controls' states at start are those of an empty clipboard.
  {
    Clipboard clipboard;
    ::EmptyClipboard();
  }
  app.Start();
  const HWND main = app.Main();
  const int dpi = Dpi(main);
  auto scale = [dpi](int value) { return ::MulDiv(value, dpi, 96); };

  RunCase("window: caption, size, centred, sizeable, no menu", [&] {
    RECT rect;
    ::GetWindowRect(main, &rect);
    Expect(rect.right - rect.left == scale(kavirel::TForm1::Width) &&
               rect.bottom - rect.top == scale(kavirel::TForm1::Height),
           "outer size " + std::to_string(rect.right - rect.left) + "x" + std::to_string(rect.bottom - rect.top));
    RECT work;
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    Expect(std::abs((rect.left + rect.right) - (work.left + work.right)) <= 1 &&
               std::abs((rect.top + rect.bottom) - (work.top + work.bottom)) <= 1,
           "not centred on the work area");
    const LONG style = ::GetWindowLongW(main, GWL_STYLE);
    Expect((style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_SYSMENU)) ==
               (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_SYSMENU),
           "not a sizeable window with minimise and maximise boxes");
    Expect(::GetMenu(main) == nullptr, "has a menu bar");
    Expect(!(style & (WS_HSCROLL | WS_VSCROLL)), "scroll bars at the designed size");
  });

  RunCase("window: every control of the table, by name, at its place, with its caption", [&] {
    for (const TControl* control : Model().Controls()) {
      const std::string& name = control->Name();
      const HWND hwnd = app.Control(name);
      const RECT at = ClientRectOf(hwnd, main);
      const auto& b = control->Bounds;
      const bool label = control->Kind == TControlKind::Label;
      // A label may grow to show its text on one line: it keeps its aligned edge.
      const bool leftOk = label && control->Alignment == kavirel::TAlignment::Right ? true : at.left == scale(b.Left);
      const bool rightOk = label && control->Alignment == kavirel::TAlignment::Left
                               ? at.right >= scale(b.Left + b.Width)
                               : at.right == scale(b.Left) + scale(b.Width);
      Expect(leftOk && rightOk && at.top == scale(b.Top) && at.bottom - at.top == scale(b.Height),
             name + " is not at its place");
      Expect(::IsWindowVisible(hwnd) != FALSE, name + " is hidden");
      Expect((::IsWindowEnabled(hwnd) != FALSE) == control->Enabled(), name + " has the wrong enabled state");
      const std::wstring className = ClassOf(hwnd);
      switch (control->Kind) {
        case TControlKind::Button:
        case TControlKind::CheckBox:
        case TControlKind::Label:
          Expect(TextW(hwnd) == FromUtf8(control->Caption), name + " shows " + Utf8(TextW(hwnd)));
          Expect(className == (label ? L"Static" : L"Button"), name + " is a " + Utf8(className));
          break;
        case TControlKind::Memo: {
          // The clipboard view and the editor are windows of our own (ViewCases, EditorCases).
          Expect(className == (control->ReadOnly ? L"KavirelClipboardView" : L"KavirelEditor"),
                 name + " is a " + Utf8(className));
          DWORD_PTR limit = 0;
          ::SendMessageTimeoutW(hwnd, EM_GETLIMITTEXT, 0, 0, SMTO_NORMAL, 5000, &limit);
          Expect(limit >= 0x7FFFFFFE, name + " has a length limit of " + std::to_string(limit));
          break;
        }
        case TControlKind::Edit: {
          Expect(className == L"Edit", name + " is a " + Utf8(className));
          DWORD_PTR limit = 0;
          ::SendMessageTimeoutW(hwnd, EM_GETLIMITTEXT, 0, 0, SMTO_NORMAL, 5000, &limit);
          Expect(limit >= 0x7FFFFFFE, name + " has a length limit of " + std::to_string(limit));
          const bool readOnly = (::GetWindowLongW(hwnd, GWL_STYLE) & ES_READONLY) != 0;
          Expect(readOnly == control->ReadOnly, name + " read-only state differs");
          break;
        }
        case TControlKind::Shape: break;
      }
    }
    Expect(::SendMessageW(app.Control("cbHKEnabled"), BM_GETCHECK, 0, 0) == BST_CHECKED, "cbHKEnabled unchecked");
  });

  RunCase("window: one tooltip control, 500 ms to show, 2500 ms shown", [&] {
    std::vector<HWND> tips;
    for (HWND hwnd : TopLevelWindowsOf(app.ProcessId())) {
      if (ClassOf(hwnd) == TOOLTIPS_CLASSW) tips.push_back(hwnd);
    }
    Expect(tips.size() == 1, std::to_string(tips.size()) + " tooltip controls");
    Expect(::SendMessageW(tips[0], TTM_GETDELAYTIME, TTDT_INITIAL, 0) == 500, "initial delay");
    Expect(::SendMessageW(tips[0], TTM_GETDELAYTIME, TTDT_AUTOPOP, 0) == 2500, "auto-pop delay");
  });

  // Hints on the push buttons and the indicator only, disabled buttons included.
  HWND tip = nullptr;
  for (HWND hwnd : TopLevelWindowsOf(app.ProcessId())) {
    if (ClassOf(hwnd) == TOOLTIPS_CLASSW) tip = hwnd;
  }
  for (const char* name : {"Edit_M1", "Button_M1", "Shape_ValtozottAVagolap", "Memo_Vagolap", "Button_Torles"}) {
    RunCase(std::string("tooltip over ") + name, [&] {
      const TControl* control = Model().FindControl(name);
      MoveMouseTo(CentreOf(app.Control(name)));
      if (control->Hint.empty()) {
        Pause(1200);
        Expect(!::IsWindowVisible(tip), "a tooltip shows: " + Utf8(TextW(tip)));
      } else {
        Expect(WaitUntil([&] { return ::IsWindowVisible(tip) && TextW(tip) == FromUtf8(control->Hint); }, 4000),
               "no tooltip with the hint (shows " + Utf8(TextW(tip)) + ")");
      }
    });
  }
  MoveMouseTo(POINT{0, 0});

  RunCase("window: scroll bars when smaller than the controls need, controls keep their places", [&] {
    const HWND editor = app.Control("Memo_SzovegSzerkeszto");
    const RECT before = ClientRectOf(editor, main);
    ::SetWindowPos(main, nullptr, 0, 0, scale(300), scale(250), SWP_NOMOVE | SWP_NOZORDER);
    const LONG style = ::GetWindowLongW(main, GWL_STYLE);
    Expect((style & WS_HSCROLL) && (style & WS_VSCROLL), "no scroll bars");
    RECT now = ClientRectOf(editor, main);
    Expect(::EqualRect(&before, &now) != FALSE, "the editor moved");
    ::SendMessageW(main, WM_VSCROLL, SB_BOTTOM, 0);
    RECT client;
    ::GetClientRect(main, &client);
    const RECT scrolled = ClientRectOf(app.Control("Button_SzovegSzerkToVagolap"), main);
    Expect(scrolled.bottom == client.bottom, "scrolling to the bottom does not show the lowest control");
    ::SetWindowPos(main, nullptr, 0, 0, scale(kavirel::TForm1::Width), scale(kavirel::TForm1::Height),
                   SWP_NOMOVE | SWP_NOZORDER);
    Expect(!(::GetWindowLongW(main, GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL)), "scroll bars stay");
    now = ClientRectOf(editor, main);
    Expect(::EqualRect(&before, &now) != FALSE, "the editor is not back at its place");
  });

  Expect(app.Close() == 0, "exit code");
}

// Whether all of M1 ... M20 are enabled (or, with false, all disabled): they follow the
// change indicator.
bool SaveButtonsAre(Kavirel& app, bool enabled) {
  for (int n = 1; n <= kavirel::kSlotCount; ++n) {
    if (app.Enabled("Button_M" + std::to_string(n)) != enabled) return false;
  }
  return true;
}

void ClipboardCases() {
  Kavirel app;
  app.Start();
  auto saveButtonsEnabled = [&] { return SaveButtonsAre(app, true); };
  auto saveButtonsDisabled = [&] { return SaveButtonsAre(app, false); };

  RunCase("a copied text shows with CR LF appended and lights the indicator", [&] {
    SetClipboardText("abc");
    app.WaitForView("abc\r\n");
    Expect(WaitUntil(saveButtonsEnabled), "M1 ... M20 are not enabled");
  });

  RunCase("Vágólap törlése empties the clipboard, then the view holds a lone CR LF", [&] {
    app.Click("Button_Torles");
    Expect(ClipboardFormats().empty(), "the clipboard still holds something");
    app.WaitForView("\r\n");
    Expect(WaitUntil(saveButtonsDisabled), "the save buttons are still enabled");
  });

  RunCase("a lone LF or CR shows as a line break, the slot file keeps the bytes", [&] {
    const std::string text = "one\ntwo\rthree";
    SetClipboardText(text);
    app.WaitForView(text + "\r\n");
    const HWND view = app.Control("Memo_Vagolap");
    Expect(Ask(view, EM_GETLINECOUNT) == 4, "the view shows " + std::to_string(Ask(view, EM_GETLINECOUNT)) + " lines");
    Expect(Ask(view, EM_LINEINDEX, 1) == 4 && Ask(view, EM_LINEINDEX, 2) == 8 && Ask(view, EM_LINEINDEX, 3) == 15,
           "the lines do not start after the breaks");
    app.Click("Button_M2");
    ExpectBytes(ReadBytes(app.SlotFile(2)).value_or("<none>"), text + "\r\n", "slot file 2");
  });

  RunCase("a long line wraps in the view, a long text shows whole", [&] {
    std::string line;
    while (line.size() < 600) line += "szöveg ";
    SetClipboardText(line);
    app.WaitForView(line + "\r\n");
    const auto lines = ::SendMessageW(app.Control("Memo_Vagolap"), EM_GETLINECOUNT, 0, 0);
    Expect(lines > 3, "the long line shows as " + std::to_string(lines) + " lines");
    std::string big;
    for (int i = 0; big.size() < 200000; ++i) big += "line " + std::to_string(i) + "\r\n";
    SetClipboardText(big);
    app.WaitForView(big + "\r\n");
  });

  RunCase("M3 saves the view, R3 brings it back to the clipboard", [&] {
    const std::string text = "slot three\r\nsecond line";
    SetClipboardText(text);
    app.WaitForView(text + "\r\n");
    app.Click("Button_M3");
    ExpectBytes(ReadBytes(app.SlotFile(3)).value_or("<none>"), text + "\r\n", "slot file 3");
    Expect(saveButtonsDisabled(), "the save buttons are still enabled after saving");
    Expect(app.Enabled("Button_R3") && !app.Enabled("Button_R4"), "R3 is not the one enabled");

    SetClipboardText("something else");
    app.WaitForView("something else\r\n");
    app.Click("Button_R3");
    ExpectBytes(ClipboardText().value_or("<none>"), text + "\r\n", "clipboard after R3");
    app.WaitForView(text + "\r\n");
    Expect(saveButtonsDisabled(), "the restored text counts as changed");
  });

  RunCase("right-click on R3, Fájl törlése: the slot file goes, R3 is disabled", [&] {
    RightClick(app.Control("Button_R3"));
    HWND menu = nullptr;
    Expect(WaitUntil([&] { return (menu = app.PopupMenu()) != nullptr; }), "no pop-up menu");
    ::PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
    ::PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
    Expect(WaitUntil([&] { return !app.Enabled("Button_R3"); }), "R3 is still enabled");
    Expect(!Exists(app.SlotFile(3)), "slot file 3 is still there");
  });

  RunCase("right-click on a disabled R button shows no menu", [&] {
    RightClick(app.Control("Button_R5"));
    Pause(800);
    Expect(app.PopupMenu() == nullptr, "a pop-up menu shows");
  });

  RunCase("a disabled R button is shown disabled, offers no menu and restores nothing (R3 deleted, R5)", [&] {
    SetClipboardText("kept");
    app.WaitForView("kept\r\n");
    // Files that come behind the program's back leave the buttons disabled; a restore that
    // ran would find them.
    WriteBytes(app.SlotFile(3), "slot three again");
    WriteBytes(app.SlotFile(5), "slot five");
    const HWND editor = app.Control("Memo_SzovegSzerkeszto");
    for (const char* name : {"Button_R3", "Button_R5"}) {
      Expect(!app.Enabled(name), std::string(name) + " is not shown disabled");
      for (const bool right : {true, false}) {
        const std::string click = std::string(right ? "a right" : "a left") + " click on " + name;
        ::SendMessageW(editor, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"to be cleared"));
        ClickOn(app.Control(name), right);
        // Input is handled in order: once a later click on an enabled control has acted, this
        // one has been handled too (and a menu it opened would have taken that later click).
        ClickOn(app.Control("Button_SovegSzerkTorles"));
        Expect(WaitUntil([&] { return app.Text("Memo_SzovegSzerkeszto").empty(); }),
               "the click after " + click + " did not act");
        Expect(app.PopupMenu() == nullptr, "a pop-up menu shows after " + click);
        ExpectBytes(ClipboardText().value_or("<none>"), "kept", "the clipboard after " + click);
      }
    }
    ::DeleteFileW(app.SlotFile(3).c_str());
    ::DeleteFileW(app.SlotFile(5).c_str());
  });

  RunCase("the date-stamp buttons put today's date on the clipboard", [&] {
    struct Stamp {
      const char* Button;
      const char* Format;
    };
    for (const Stamp& stamp : {Stamp{"Button_DatumotAVagolapra", "%04d-%02d-%02d "},
                               Stamp{"Button_DatumotIdotAVagolapra", "%04d-%02d-%02d %02d_%02d "},
                               Stamp{"Button_DatumotZarojelbenAVagolapra", "[%04d-%02d-%02d]\r\n"}}) {
      const std::string before = Today(stamp.Format);
      app.Click(stamp.Button);
      const std::string got = ClipboardText().value_or("<none>");
      Expect(got == before || got == Today(stamp.Format), std::string(stamp.Button) + " gave " + Show(got));
    }
  });

  RunCase("Vágólap ---> Szöveg szerkesztő copies the view into the editor", [&] {
    SetClipboardText("to the editor");
    app.WaitForView("to the editor\r\n");
    app.Click("Button_VagolapToSzovegSzerk");
    ExpectBytes(app.Text("Memo_SzovegSzerkeszto"), "to the editor\r\n", "the editor");
  });

  RunCase("a held clipboard: Cannot open clipboard in the error box; the timer runs meanwhile", [&] {
    SetClipboardText("abc");
    app.WaitForView("abc\r\n");
    Expect(WaitUntil([] { return ::OpenClipboard(gDriverWindow) != FALSE; }), "cannot hold the clipboard");
    app.ClickLater("Button_Torles");
    const HWND box = app.WaitForErrorBox();
    ::CloseClipboard();
    Expect(TextW(box) == L"Kavirel", "the box's caption is " + Utf8(TextW(box)));
    Expect(BoxMessage(box) == L"Cannot open clipboard.", "the box says " + Utf8(BoxMessage(box)));
    Expect(!::IsWindowEnabled(app.Main()), "the window can be used while the box is open");
    ExpectBytes(app.Text("Memo_Vagolap"), "abc\r\n", "the view after the failed clear");
    SetClipboardText("while the box is open");
    app.WaitForView("while the box is open\r\n");
    PressOk(box);
    Expect(::IsWindowEnabled(app.Main()) != FALSE, "the window stays disabled");
  });

  RunCase("while the error box is open, the check box takes no click and R2 offers no menu", [&] {
    Expect(WaitUntil([] { return ::OpenClipboard(gDriverWindow) != FALSE; }), "cannot hold the clipboard");
    app.ClickLater("Button_Torles");
    const HWND box = app.WaitForErrorBox();
    ::CloseClipboard();
    Expect(app.Enabled("Button_R2"), "R2 has no slot file to offer a menu for");
    ClickOn(app.Control("cbHKEnabled"));
    ClickOn(app.Control("Button_R2"), /*right=*/true);
    // Input is handled in order: once the box's OK button has taken its click, so have these.
    ClickOn(::GetDlgItem(box, IDOK));
    Expect(WaitUntil([&] { return !::IsWindow(box) || !::IsWindowVisible(box); }), "the OK button took no click");
    Expect(app.PopupMenu() == nullptr, "R2 offered its menu while the window was disabled");
    Expect(::SendMessageW(app.Control("cbHKEnabled"), BM_GETCHECK, 0, 0) == BST_CHECKED,
           "the check box took the click");
    Expect(!HotKeyFree(), "Ctrl+T was withdrawn");
  });

  RunCase("Ctrl+T leaves only the text on the clipboard, with CR LF appended", [&] {
    const std::string text = "Formatted\r\nparagraph";
    SetClipboardText(text, "<html><body><b>Formatted</b><br>paragraph</body></html>");
    app.WaitForView(text + "\r\n");
    Expect(!HotKeyFree(), "Ctrl+T is not registered");
    // Under Wine a hot key fires only while one of Wine's windows has the focus.
    ::SetForegroundWindow(app.Main());
    Expect(WaitUntil([&] { return ::GetForegroundWindow() == app.Main(); }), "cannot focus Kavirel's window");
    PressKeys({VK_CONTROL, 'T'});
    // The next poll shows the converted text, CR LF and all. Waiting on the view, not on
    // the clipboard: holding the clipboard here could make the conversion itself fail.
    app.WaitForView(text + "\r\n\r\n");
    if (const HWND box = app.ErrorBox()) throw Failure("an error box: " + Utf8(BoxMessage(box)));
    ExpectBytes(ClipboardText().value_or("<none>"), text + "\r\n", "the clipboard");
    for (UINT format : ClipboardFormats()) {
      Expect(format == CF_TEXT || format == CF_UNICODETEXT || format == CF_OEMTEXT || format == CF_LOCALE,
             "the clipboard still holds format " + std::to_string(format));
    }
  });

  RunCase("cbHKEnabled withdraws and registers Ctrl+T", [&] {
    app.Click("cbHKEnabled");
    Expect(HotKeyFree(), "Ctrl+T is still held after unchecking");
    app.Click("cbHKEnabled");
    Expect(!HotKeyFree(), "Ctrl+T is not held after checking again");
  });

  // The system takes a text of megabytes for a second or more after the click that put it on
  // the clipboard; what the user clicks meanwhile, and the program's end, come after it.
  RunCase("a restored text of megabytes reaches the clipboard; a clear and the program's end follow it", [&] {
    std::string big;
    for (int i = 0; big.size() < 32'000'000; ++i) big += "restored line " + std::to_string(i) + "\r\n";
    const std::string restored = big + "\r\n";
    SetClipboardText(big);
    Expect(WaitUntil([&] { return app.Text("Memo_Vagolap") == restored; }, 60000), "the large text is not shown");
    app.Click("Button_M4");
    Expect(WaitUntil([&] { return ReadBytes(app.SlotFile(4)) == restored; }, 60000), "slot file 4 is not written");

    SetClipboardText("small");
    app.WaitForView("small\r\n");
    app.Click("Button_R4");
    Expect(WaitUntil([&] { return app.Text("Memo_Vagolap") == restored; }, 60000), "R4 is not shown");
    app.Click("Button_Torles");
    if (const HWND box = app.ErrorBox()) throw Failure("an error box: " + Utf8(BoxMessage(box)));
    Expect(WaitUntil([] { return ClipboardFormats().empty(); }, 60000), "the clipboard is not emptied");
    app.WaitForView("\r\n");

    // Closed as soon as the view has the text's length: the system is still taking the text.
    app.Click("Button_R4");
    const HWND view = app.Control("Memo_Vagolap");
    Expect(WaitUntil([&] { return Ask(view, WM_GETTEXTLENGTH) == static_cast<LRESULT>(restored.size()); }, 60000),
           "R4 is not shown again");
    Expect(app.Close() == 0, "exit code");
    ExpectBytes(ClipboardText().value_or("<none>"), restored, "the clipboard after the program ended");
  });
}

// The colour the screen shows at the middle of a control (the change indicator's fill).
COLORREF ScreenColourAt(HWND hwnd) {
  const POINT at = CentreOf(hwnd);
  const HDC screen = ::GetDC(nullptr);
  const COLORREF colour = ::GetPixel(screen, at.x, at.y);
  ::ReleaseDC(nullptr, screen);
  return colour;
}

// The window still takes input: a character typed into the scratch editor shows up. Typed as
// a posted message, not a sent one: a program stuck in a call that waits for the clipboard may
// still answer sent messages (Wine handles them inside OpenClipboard) while its queue, and so
// every click and key, waits. A key normally shows within some milliseconds; the wait is far
// longer, but shorter than the five seconds for which Wine lets OpenClipboard wait on a
// clipboard owner that does not answer.
void ExpectTakesInput(Kavirel& app, const std::string& when) {
  const std::size_t before = app.Text("Memo_SzovegSzerkeszto").size();
  Type(app.Control("Memo_SzovegSzerkeszto"), "x");
  Expect(WaitUntil([&] { return app.Text("Memo_SzovegSzerkeszto").size() == before + 1; }, 2000),
         "a key typed " + when + " does not show in the editor");
}

// Waits ms and fails when an error box of the program shows meanwhile; the box is closed so
// that it does not spoil the next case.
void ExpectNoErrorBoxFor(const Kavirel& app, DWORD ms, const std::string& when) {
  HWND box = nullptr;
  if (WaitUntil([&] { return (box = app.ErrorBox()) != nullptr; }, ms)) {
    const std::wstring message = BoxMessage(box);
    PressOk(box);
    throw Failure("an error box " + when + ": " + Utf8(message));
  }
}

// Another program that opens the clipboard and keeps it open until told to let go, answering
// no messages meanwhile, as a busy or stuck program does. It runs on a thread of its own with
// a window of its own; when it puts a text there as it opens the clipboard, that window is
// also the clipboard's owner.
class ClipboardHolder {
 public:
  explicit ClipboardHolder(const char* text) : FText(text) {
    FOpened = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    FRelease = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    FThread = ::CreateThread(nullptr, 0, Run, this, 0, nullptr);
    // Waiting with the driver's own window answering: Wine's OpenClipboard asks the
    // clipboard's owner, which may be that window, before it opens.
    Expect(WaitUntil([&] { return ::WaitForSingleObject(FOpened, 0) == WAIT_OBJECT_0; }) && FHolding,
           "cannot hold the clipboard");
  }
  ~ClipboardHolder() {
    Release();
    ::CloseHandle(FOpened);
    ::CloseHandle(FRelease);
  }
  ClipboardHolder(const ClipboardHolder&) = delete;
  ClipboardHolder& operator=(const ClipboardHolder&) = delete;

  void Release() {
    if (!FThread) return;
    ::SetEvent(FRelease);
    WaitUntil([&] { return ::WaitForSingleObject(FThread, 0) == WAIT_OBJECT_0; }, 20000);
    ::CloseHandle(FThread);
    FThread = nullptr;
  }

 private:
  static DWORD WINAPI Run(void* param) {
    auto* self = static_cast<ClipboardHolder*>(param);
    const HWND window = ::CreateWindowExW(0, L"KavirelDriver", L"holder", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                          ::GetModuleHandleW(nullptr), nullptr);
    // Kavirel opens the clipboard ten times a second: opening it here may need a few tries.
    for (int tries = 0; tries < 400 && !self->FHolding; ++tries) {
      if (::OpenClipboard(window)) {
        self->FHolding = true;
      } else {
        ::Sleep(20);
      }
    }
    if (self->FHolding && self->FText) {
      ::EmptyClipboard();
      const std::size_t size = std::strlen(self->FText) + 1;
      HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, size);
      std::memcpy(::GlobalLock(block), self->FText, size);
      ::GlobalUnlock(block);
      ::SetClipboardData(CF_TEXT, block);
    }
    ::SetEvent(self->FOpened);
    ::WaitForSingleObject(self->FRelease, INFINITE);
    if (self->FHolding) ::CloseClipboard();
    ::DestroyWindow(window);
    return 0;
  }

  const char* FText;
  HANDLE FOpened = nullptr;
  HANDLE FRelease = nullptr;
  HANDLE FThread = nullptr;
  std::atomic<bool> FHolding{false};
};

// Another program keeps the clipboard open for seconds. Meanwhile every clipboard action of
// Kavirel finds the clipboard taken, and so does the poll whenever the clipboard changed.
void HeldClipboardCases() {
  constexpr DWORD kHoldMs = 3500;
  Kavirel app;
  app.Start();
  MoveMouseTo(POINT{0, 0});  // no tooltip over the indicator
  const HWND indicator = app.Control("Shape_ValtozottAVagolap");

  // What the holder does as it opens the clipboard. Putting the same text back changes the
  // clipboard, so that the poll tries to read it, while its text stays.
  enum class Puts { Nothing, SameText, NewText };
  struct HeldCase {
    const char* Name;
    Puts Holder;
    std::function<void(Kavirel&)> Act;  // what the user does during the hold
    bool Refused;                       // the action ends in the error box
    int Slot;                           // the slot file the action writes, 0 for none
  };
  const auto pressCtrlT = [](Kavirel& program) {
    // Under Wine a hot key fires only while one of Wine's windows has the focus.
    ::SetForegroundWindow(program.Main());
    Expect(WaitUntil([&] { return ::GetForegroundWindow() == program.Main(); }), "cannot focus Kavirel's window");
    PressKeys({VK_CONTROL, 'T'});
  };
  const auto clickLater = [](const char* name) { return [name](Kavirel& program) { program.ClickLater(name); }; };
  const HeldCase cases[] = {
      {"the poll keeps the view and shows no error box", Puts::Nothing, nullptr, false, 0},
      {"the same text put there again: the poll keeps the view", Puts::SameText, nullptr, false, 0},
      {"a new text put there by the holder shows once the hold ends", Puts::NewText, nullptr, false, 0},
      {"M1 saves the view's text", Puts::SameText, clickLater("Button_M1"), false, 1},
      {"Vágólap törlése: Cannot open clipboard., nothing cleared", Puts::SameText, clickLater("Button_Torles"), true,
       0},
      {"Ctrl+T: Cannot open clipboard., the clipboard and the view keep their text", Puts::SameText, pressCtrlT, true,
       0},
  };

  int round = 0;
  for (const HeldCase& c : cases) {
    RunCase(std::string("held clipboard: ") + c.Name, [&] {
      ++round;
      const std::string before = "before hold " + std::to_string(round);
      SetClipboardText(before);
      app.WaitForView(before + "\r\n");
      Expect(WaitUntil([&] { return SaveButtonsAre(app, true); }), "M1 ... M20 are not enabled");
      Expect(WaitUntil([&] { return ScreenColourAt(indicator) == RGB(0, 255, 0); }),
             "the indicator is not green before the hold");
      const std::string view = before + "\r\n";
      const std::string clipboard = c.Holder == Puts::NewText ? "written by the holder" : before;

      ClipboardHolder holder(c.Holder == Puts::Nothing ? nullptr : clipboard.c_str());
      const ULONGLONG since = ::GetTickCount64();
      // Ten ticks of the poll and more; after a text put there by the holder each of them
      // tries to read it and finds the clipboard taken.
      ExpectNoErrorBoxFor(app, 1200, "from the poll during the hold");
      ExpectBytes(app.Text("Memo_Vagolap"), view, "the view during the hold");
      ExpectTakesInput(app, "during the hold");

      if (c.Act) {
        c.Act(app);
        if (c.Refused) {
          const HWND box = app.WaitForErrorBox();
          const std::wstring caption = TextW(box);
          const std::wstring message = BoxMessage(box);
          PressOk(box);
          Expect(caption == L"Kavirel", "the box's caption is " + Utf8(caption));
          Expect(message == L"Cannot open clipboard.", "the box says " + Utf8(message));
        }
        if (c.Slot) {
          Expect(WaitUntil([&] { return ReadBytes(app.SlotFile(c.Slot)) == view; }),
                 "slot file " + std::to_string(c.Slot) + " holds " +
                     Show(ReadBytes(app.SlotFile(c.Slot)).value_or("<none>")) + ", expected " + Show(view));
          Expect(WaitUntil([&] { return app.Enabled("Button_R" + std::to_string(c.Slot)); }),
                 "the R button of the saved slot stays disabled");
        }
      }
      // For the rest of the hold the window keeps taking keys and the poll stays silent.
      do {
        ExpectTakesInput(app, "during the hold");
        ExpectNoErrorBoxFor(app, 400, "during the hold");
      } while (::GetTickCount64() - since < kHoldMs);
      ExpectBytes(app.Text("Memo_Vagolap"), view, "the view at the end of the hold");
      // A save or a conversion that could not read the clipboard leaves the text counted
      // as new.
      Expect(SaveButtonsAre(app, true), "the save buttons changed during the hold");
      Expect(ScreenColourAt(indicator) == RGB(0, 255, 0), "the indicator changed during the hold");
      holder.Release();

      ExpectBytes(ClipboardText().value_or("<none>"), clipboard, "the clipboard after the hold");
      if (clipboard != before) {
        app.WaitForView(clipboard + "\r\n");
      } else {
        // No new text on the clipboard: the view stays as the hold left it.
        ExpectNoErrorBoxFor(app, 600, "after the hold");
        ExpectBytes(app.Text("Memo_Vagolap"), view, "the view after the hold");
      }
      const std::string after = "after hold " + std::to_string(round);
      SetClipboardText(after);
      app.WaitForView(after + "\r\n");
      Expect(WaitUntil([&] { return SaveButtonsAre(app, true); }), "M1 ... M20 are not enabled after the hold");
    });
  }

  // A program may open the clipboard without a window and take its time before it puts its
  // text there; the poll's reads meanwhile must not end that program's hold.
  RunCase("held clipboard: a program that opens it without a window keeps what it puts there", [&] {
    for (int copy = 0; copy < 5; ++copy) {
      const std::string text = "copied without a window " + std::to_string(copy);
      Expect(::OpenClipboard(nullptr) != FALSE, "OpenClipboard(NULL)");
      ::EmptyClipboard();
      ::Sleep(150);  // more than a tick of the poll
      HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
      std::memcpy(::GlobalLock(block), text.c_str(), text.size() + 1);
      ::GlobalUnlock(block);
      const bool set = ::SetClipboardData(CF_TEXT, block) != nullptr;
      const DWORD error = ::GetLastError();
      ::CloseClipboard();
      if (!set) ::GlobalFree(block);
      Expect(set, "SetClipboardData failed with error " + std::to_string(error));
      ExpectBytes(ClipboardText().value_or("<none>"), text, "the clipboard");
      app.WaitForView(text + "\r\n");
    }
  });

  Expect(app.Close() == 0, "exit code");
}

// The notes and the scratch editor survive a restart; 8-bit letters go through unchanged.
void PersistenceCases(bool hungarian) {
  Kavirel app;
  // In code page 1250 these bytes are ő and ű; in 1252 they are õ and û.
  const std::string letters = "\xF5\xFB";
  const std::string note = "jegyzet " + letters;
  const std::string editorTyped = "els\xF5 sor\rm\xE1sodik \xFB";
  const std::string editorText = "els\xF5 sor\r\nm\xE1sodik \xFB";

  RunCase("8-bit letters: a slot saves and restores them byte for byte", [&] {
    app.Start();
    const std::string text = "\xE1rv\xEDzt\xFBr\xF5 t\xFCk\xF6rf\xFAr\xF3g\xE9p " + letters;
    SetClipboardText(text);
    app.WaitForView(text + "\r\n");
    app.Click("Button_M1");
    ExpectBytes(ReadBytes(app.SlotFile(1)).value_or("<none>"), text + "\r\n", "slot file 1");
    SetClipboardText("x");
    app.WaitForView("x\r\n");
    app.Click("Button_R1");
    ExpectBytes(ClipboardText().value_or("<none>"), text + "\r\n", "the clipboard after R1");
    if (hungarian) {
      Expect(
          ClipboardUnicode() == L"\x00E1rv\x00EDzt\x0171r\x0151 t\x00FCk\x00F6rf\x00FAr\x00F3g\x00E9p \x0151\x0171\r\n",
          "the clipboard's Unicode text is not Hungarian");
    }
  });

  RunCase("typed notes and editor text are saved at closing, exit code 0", [&] {
    Type(app.Control("Edit_M2"), note);
    Type(app.Control("Memo_SzovegSzerkeszto"), editorTyped);
    Expect(WaitUntil([&] { return app.Text("Memo_SzovegSzerkeszto") == editorText; }), "typing went wrong");
    Expect(app.Close() == 0, "exit code");
    const std::string notes = ReadBytes(app.NotesFile()).value_or("");
    ExpectBytes(IniValue(notes, "Megjegyzes", "Edit_M2").value_or("<none>"), note, "Edit_M2 in the notes file");
    ExpectBytes(IniValue(notes, "Megjegyzes", "Edit_M20").value_or("<none>"), "", "Edit_M20 in the notes file");
    Expect(notes.find("[Date]") < notes.find("[Megjegyzes]"), "the Date section is not first");
    char date[64] = {};
    ::GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, date, sizeof date);
    ExpectBytes(IniValue(notes, "Date", "Date").value_or("<none>"), date, "the date in the notes file");
    ExpectBytes(ReadBytes(app.EditorFile()).value_or("<none>"), editorText, "the editor file");
  });

  RunCase("at the next start the notes, the editor and the R buttons are back", [&] {
    WriteBytes(app.SlotFile(7), "seven");
    app.Start();
    ExpectBytes(app.Text("Edit_M2"), note, "Edit_M2");
    ExpectBytes(app.Text("Memo_SzovegSzerkeszto"), editorText, "the editor");
    Expect(app.Enabled("Button_R1") && app.Enabled("Button_R7") && !app.Enabled("Button_R2"),
           "the R buttons do not follow the slot files");
    Expect(app.Close() == 0, "exit code");
  });
}

// A pasted line break in a note, the autosave, and the bytes the editor keeps.
void TypingCases(bool hungarian) {
  Kavirel app;
  app.Start();
  // In code page 1250 this byte is ő, in 1252 õ.
  const std::string pasted = "line2 \xF5";
  const std::string note = "line1 " + pasted;

  struct Paste {
    const char* Name;
    std::string Break;
    std::function<void(HWND)> Into;
  };
  const auto byMessage = [](HWND edit) {
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(edit, WM_PASTE, 0, 0, SMTO_NORMAL, 10000, &ignored);
  };
  const auto byKeys = [&](std::vector<WORD> keys) {
    return [&app, keys](HWND edit) {
      ::SetForegroundWindow(app.Main());
      Expect(WaitUntil([&] { return ::GetForegroundWindow() == app.Main(); }), "cannot focus Kavirel's window");
      LeftClick(edit);
      PressKeys(keys);
    };
  };
  for (const Paste& paste :
       {Paste{"CR LF", "\r\n", byMessage}, Paste{"LF", "\n", byMessage}, Paste{"CR", "\r", byMessage},
        Paste{"CR LF with Ctrl+V", "\r\n", byKeys({VK_CONTROL, 'V'})},
        Paste{"LF with Shift+Insert", "\n", byKeys({VK_SHIFT, VK_INSERT})}}) {
    RunCase(std::string("a pasted ") + paste.Name + " is one space in the note, the whole text kept", [&] {
      const HWND edit = app.Control("Edit_M3");
      ::SendMessageTimeoutW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""), SMTO_NORMAL, 5000, nullptr);
      SetClipboardText("line1" + paste.Break + pasted);
      paste.Into(edit);
      Expect(WaitUntil([&] { return app.Text("Edit_M3") == note; }),
             "the note shows " + Show(app.Text("Edit_M3")) + ", expected " + Show(note));
    });
  }

  RunCase("the pasted note is in the notes file as the box shows it, and after a restart", [&] {
    Expect(app.Close() == 0, "exit code");
    const std::string notes = ReadBytes(app.NotesFile()).value_or("");
    ExpectBytes(IniValue(notes, "Megjegyzes", "Edit_M3").value_or("<none>"), note, "Edit_M3 in the notes file");
    Expect(notes.find("\r\n" + pasted) == std::string::npos, "a stray line in the notes file");
    app.Start();
    ExpectBytes(app.Text("Edit_M3"), note, "Edit_M3 after a restart");
  });

  RunCase("typed text is saved a moment after the typing stops; a killed program loses none", [&] {
    Type(app.Control("Edit_M2"), "autosaved \xF5");
    Type(app.Control("Memo_SzovegSzerkeszto"), "first\rsecond \xF5");
    const DWORD typed = ::GetTickCount();
    Expect(WaitUntil(
               [&] {
                 const std::string notes = ReadBytes(app.NotesFile()).value_or("");
                 return IniValue(notes, "Megjegyzes", "Edit_M2") == std::optional<std::string>("autosaved \xF5") &&
                        ReadBytes(app.EditorFile()) == std::optional<std::string>("first\r\nsecond \xF5");
               },
               20000),
           "the notes file and the editor file do not hold the typed text");
    std::printf("  autosaved %.2f s after the last key\n", (::GetTickCount() - typed) / 1000.0);
    app.Kill();
    app.Start();
    ExpectBytes(app.Text("Edit_M2"), "autosaved \xF5", "Edit_M2 after the kill");
    ExpectBytes(app.Text("Memo_SzovegSzerkeszto"), "first\r\nsecond \xF5", "the editor after the kill");
    ExpectBytes(app.Text("Edit_M3"), note, "Edit_M3 after the kill");
  });

  // The edit control holds Unicode and converts through the ANSI code page: a byte that the
  // code page leaves undefined (81, 8D, 8F, 90, 9D in 1252) must still come back.
  RunCase(std::string("every byte but zero survives typing in the editor (code page ") + (hungarian ? "1250" : "1252") +
              ")",
          [&] {
            std::string bytes;
            for (int b = 1; b < 256; ++b) {
              if (b != '\r' && b != '\n') bytes += static_cast<char>(b);
            }
            Expect(app.Close() == 0, "exit code");
            WriteBytes(app.EditorFile(), bytes);
            app.Start();
            const HWND editor = app.Control("Memo_SzovegSzerkeszto");
            ::SendMessageTimeoutW(editor, EM_SETSEL, 0, 0, SMTO_NORMAL, 5000, nullptr);
            Type(editor, "Z");
            Expect(WaitUntil([&] { return app.Text("Memo_SzovegSzerkeszto").size() == bytes.size() + 1; }),
                   "the key does not show in the editor");
            Expect(app.Close() == 0, "exit code");
            ExpectBytes(ReadBytes(app.EditorFile()).value_or("<none>"), "Z" + bytes, "the editor file");
          });
}

void StartUpErrorCases() {
  RunCase("a storage folder that cannot be created: error box before the window shows", [] {
    Kavirel app;
    WriteBytes(app.Storage(), "a file in the way");
    app.Start(false);
    const HWND box = app.WaitForErrorBox();
    Expect(TextW(box) == L"Kavirel", "the box's caption is " + Utf8(TextW(box)));
    const std::wstring expected = L"Nem siker\x00FClt l\x00E9trehozni " + app.Storage() + L" alk\x00F6nyvt\x00E1rat.";
    Expect(BoxMessage(box) == expected, "the box says " + Utf8(BoxMessage(box)));
    Expect(!::IsWindowVisible(app.Main()), "the window shows before the start-up ended");
    // The poll and the hot key already work while the box is open.
    SetClipboardText("early");
    app.WaitForView("early\r\n");
    Expect(!HotKeyFree(), "Ctrl+T is not registered");
    PressOk(box);
    Expect(WaitUntil([&] { return ::IsWindowVisible(app.Main()) != FALSE; }), "the window does not show");
    SetClipboardText("later");
    app.WaitForView("later\r\n");
    app.Click("Button_M1");
    Expect(!Exists(app.SlotFile(1)), "a slot file appeared");
    Expect(app.Close() == 0, "exit code");
  });

  RunCase("ending the Windows session runs the shut-down once", [] {
    Kavirel app;
    app.Start();
    // A folder in the notes file's place: writing the notes fails, which the error box shows.
    // (Made after the start: a folder there at the start is a notes file that cannot be read.)
    ::CreateDirectoryW(app.NotesFile().c_str(), nullptr);
    Type(app.Control("Memo_SzovegSzerkeszto"), "session");
    Expect(WaitUntil([&] { return app.Text("Memo_SzovegSzerkeszto") == "session"; }), "typing went wrong");
    DWORD_PTR answer = 0;
    ::SendMessageTimeoutW(app.Main(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 5000, &answer);
    Expect(answer == TRUE, "the session end is refused");
    ::PostMessageW(app.Main(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    const HWND box = app.WaitForErrorBox();
    const std::wstring expected = L"Unable to write to " + app.NotesFile() + L".";
    Expect(BoxMessage(box) == expected, "the box says " + Utf8(BoxMessage(box)));
    ExpectBytes(ReadBytes(app.EditorFile()).value_or("<none>"), "session", "the editor file");
    PressOk(box);
    Expect(app.WaitForExit() == 0, "exit code");
  });
}

// ---- Stored files ---------------------------------------------------------------------------

// A file another program holds open for itself alone: it exists but cannot be read.
class HeldFile {
 public:
  explicit HeldFile(const std::wstring& path)
      : FHandle(::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
    Expect(FHandle != INVALID_HANDLE_VALUE, "cannot hold " + Utf8(path));
  }
  ~HeldFile() { Release(); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  void Release() {
    if (FHandle != INVALID_HANDLE_VALUE) ::CloseHandle(FHandle);
    FHandle = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE FHandle;
};

// Name with " (2)" before the extension: the file that stands in for an unread one.
std::wstring SecondFile(const std::wstring& path) {
  const auto dot = path.rfind(L'.');
  return path.substr(0, dot) + L" (2)" + path.substr(dot);
}

void StoredFileCases() {
  RunCase("an unreadable notes file and editor file: told once each, kept, the texts go beside them", [] {
    Kavirel app;
    ::CreateDirectoryW(app.Storage().c_str(), nullptr);
    const std::string notes = "[Megjegyzes]\r\nEdit_M1=earlier note\r\n";
    WriteBytes(app.NotesFile(), notes);
    WriteBytes(app.EditorFile(), "earlier editor text");
    HeldFile heldNotes(app.NotesFile());
    HeldFile heldEditor(app.EditorFile());
    app.Start(false);
    for (const std::wstring& path : {app.NotesFile(), app.EditorFile()}) {
      const HWND box = app.WaitForErrorBox();
      const std::wstring expected = L"Nem siker\x00FClt beolvasni " + path +
                                    L" f\x00E1jlt. A program nem \x00EDrja fel\x00FCl, helyette " + SecondFile(path) +
                                    L" f\x00E1jlba ment.";
      Expect(BoxMessage(box) == expected, "the box says " + Utf8(BoxMessage(box)));
      PressOk(box);
    }
    Expect(WaitUntil([&] { return ::IsWindowVisible(app.Main()) != FALSE; }), "the window does not show");
    // Once the other program lets go, the files could be read and replaced: they are not.
    heldNotes.Release();
    heldEditor.Release();
    Type(app.Control("Edit_M2"), "new note");
    Type(app.Control("Memo_SzovegSzerkeszto"), "typed");
    Expect(WaitUntil([&] { return app.Text("Memo_SzovegSzerkeszto") == "typed"; }), "typing went wrong");
    app.Click("Button_SzovegSzerkToVagolap");
    Expect(app.ErrorBox() == nullptr, "a transfer told it again");
    Expect(app.Close() == 0, "exit code");
    ExpectBytes(ReadBytes(app.NotesFile()).value_or("<none>"), notes, "the notes file");
    ExpectBytes(ReadBytes(app.EditorFile()).value_or("<none>"), "earlier editor text", "the editor file");
    ExpectBytes(ReadBytes(SecondFile(app.EditorFile())).value_or("<none>"), "typed", "the second editor file");
    const std::string second = ReadBytes(SecondFile(app.NotesFile())).value_or("");
    ExpectBytes(IniValue(second, "Megjegyzes", "Edit_M2").value_or("<none>"), "new note", "the second notes file");
  });

  RunCase("leftovers of killed saves go at the start, nothing else does", [] {
    Kavirel app;
    ::CreateDirectoryW(app.Storage().c_str(), nullptr);
    // Written an hour ago, as a save that was killed then left them.
    const auto old = [](const std::wstring& path) {
      WriteBytes(path, "half a save");
      const HANDLE file = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
      FILETIME now{};
      ::GetSystemTimeAsFileTime(&now);
      ULARGE_INTEGER time{{now.dwLowDateTime, now.dwHighDateTime}};
      time.QuadPart -= 3600ull * 10000000ull;
      const FILETIME then{time.LowPart, time.HighPart};
      ::SetFileTime(file, nullptr, nullptr, &then);
      ::CloseHandle(file);
      return path;
    };
    const std::vector<std::wstring> removed = {
        old(app.Storage() + L"\\ClipboardText01.txt.kavirel-save-4242-0.tmp"),
        old(app.Storage() + L"\\ClipboardTextEditor.txt.kavirel-save-17-3.tmp"),
        old(app.NotesFile() + L".kavirel-save-9-1.tmp"),
    };
    const std::vector<std::wstring> kept = {
        old(app.Storage() + L"\\ClipboardText01.txt.tmp4242-0"),
        old(app.Storage() + L"\\ClipboardText01.txt.~4242-0.tmp"),
        old(app.Storage() + L"\\ClipboardText01.txt.kavirel-save-4242-0.tmp.keep"),
        old(app.Storage() + L"\\ClipboardText21.txt.kavirel-save-4242-0.tmp"),
        old(app.Storage() + L"\\notes.txt"),
        old(app.Folder() + L"\\Other.ini.kavirel-save-9-1.tmp"),
    };
    // A save of another copy of the program that still holds its temporary file open.
    const std::wstring busy = old(app.Storage() + L"\\ClipboardText02.txt.kavirel-save-555-0.tmp");
    HeldFile held(busy);
    app.Start();
    for (const std::wstring& path : removed) Expect(!Exists(path), Utf8(path) + " is still there");
    for (const std::wstring& path : kept) Expect(Exists(path), Utf8(path) + " was removed");
    Expect(Exists(busy), "a file being written was removed");
    Expect(app.Close() == 0, "exit code");
  });
}

// ---- The clipboard view ---------------------------------------------------------------------

// Presses keys with modifiers held: modifiers down, the key down and up, modifiers up.
void PressWith(const std::vector<WORD>& modifiers, WORD key) {
  std::vector<WORD> keys = modifiers;
  keys.push_back(key);
  PressKeys(keys);
}

// The clipboard view is a window of our own: what a read-only edit control offers, checked
// with real input from outside. Texts are 8-bit, in the code page of the run.
void ViewCases() {
  Kavirel app;
  app.Start();
  const HWND main = app.Main();
  const HWND view = app.Control("Memo_Vagolap");
  // "alma körte" / "szilva árvíz tűrő" / "harmadik sor" in code page 1250 (in 1252 ű and ő
  // read û and õ: letters too).
  const std::string text = "alma k\xF6rte\r\nszilva \xE1rv\xEDz t\xFBr\xF5\r\nharmadik sor";
  const std::string shown = text + "\r\n";

  const auto show = [&](const std::string& what) {
    SetClipboardText(what);
    app.WaitForView(what + "\r\n");
  };
  const auto selection = [&] {
    const LRESULT range = Ask(view, EM_GETSEL);
    return std::make_pair(static_cast<std::size_t>(LOWORD(range)), static_cast<std::size_t>(HIWORD(range)));
  };
  const auto expectSelection = [&](std::size_t from, std::size_t to, const std::string& what) {
    Expect(WaitUntil([&] { return selection() == std::make_pair(from, to); }, 3000), [&] {
      const auto now = selection();
      return what + ": the selection is " + std::to_string(now.first) + "-" + std::to_string(now.second) +
             ", expected " + std::to_string(from) + "-" + std::to_string(to) + KeyboardState();
    }());
  };
  // Where a character of the view stands on the screen: at its left edge, half a line down.
  const auto pointOf = [&](std::size_t at) {
    const LRESULT pos = Ask(view, EM_POSFROMCHAR, at);
    const int top = static_cast<short>(HIWORD(Ask(view, EM_POSFROMCHAR, 0)));
    const int second =
        static_cast<short>(HIWORD(Ask(view, EM_POSFROMCHAR, static_cast<WPARAM>(Ask(view, EM_LINEINDEX, 1)))));
    const int lineHeight = second > top ? second - top : 12;
    return OnScreen(view, POINT{static_cast<short>(LOWORD(pos)) + 1, static_cast<short>(HIWORD(pos)) + lineHeight / 2});
  };
  const auto foreground = [&] {
    ::SetForegroundWindow(main);
    Expect(WaitUntil([&] { return ::GetForegroundWindow() == main; }), "cannot bring Kavirel's window forward");
  };
  const auto clickAt = [&](POINT at) {
    MoveMouseTo(at);
    MouseButtonAt(at, MOUSEEVENTF_LEFTDOWN);
    MouseButtonAt(at, MOUSEEVENTF_LEFTUP);
  };
  const auto expectCopied = [&](const std::string& expected) {
    // The poll shows what was copied, as it shows every new clipboard text. (Looking at the
    // clipboard meanwhile would open it under the copy's feet, which tries to open it once.)
    app.WaitForView(expected + "\r\n");
    ExpectBytes(ClipboardText().value_or("<none>"), expected, "the clipboard");
  };

  RunCase("view: read-only, WM_GETTEXT gives its bytes as they are", [&] {
    show(text);
    ::PostMessageW(view, WM_CHAR, 'x', 1);
    ::PostMessageW(view, WM_PASTE, 0, 0);
    ::PostMessageW(view, WM_CLEAR, 0, 0);
    Expect(::SendMessageTimeoutA(view, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("changed"), SMTO_NORMAL, 5000,
                                 nullptr) != 0,
           "WM_SETTEXT does not return");
    Pause(300);
    ExpectBytes(app.Text("Memo_Vagolap"), shown, "the view after typing, pasting, clearing and setting");
  });

  RunCase("view: dragging the mouse selects, Ctrl+C copies the selected bytes", [&] {
    show(text);
    foreground();
    const std::size_t to = 16;  // "alma körte", the line break, "szil"
    MoveMouseTo(pointOf(0));
    MouseButtonAt(pointOf(0), MOUSEEVENTF_LEFTDOWN);
    MoveMouseTo(pointOf(7));
    MoveMouseTo(pointOf(to));
    MouseButtonAt(pointOf(to), MOUSEEVENTF_LEFTUP);
    expectSelection(0, to, "after the drag");
    Expect(FocusIn(main) == view, "the view has not got the focus");
    PressWith({VK_CONTROL}, 'C');
    expectCopied(text.substr(0, to));
  });

  RunCase("view: Shift+click extends the selection, a double click selects a word", [&] {
    show(text);
    foreground();
    clickAt(pointOf(2));
    expectSelection(2, 2, "after a click");
    Pause(600);  // no double click with the click before
    // The pointer is at its place before Shift goes down and does not move while Shift is down:
    // Wine brings its modifiers in line with the X server's (which never saw our Shift) when a
    // pointer motion comes back from the X server, and Shift would be up before the click.
    const POINT target = pointOf(20);
    MoveMouseTo(target);
    Expect(WaitUntil(
               [&] {
                 POINT now{};
                 return ::GetCursorPos(&now) && now.x == target.x && now.y == target.y;
               },
               2000),
           "the pointer did not get to the second click's place");
    Pause(200);
    INPUT shift[2] = {};
    shift[0].type = shift[1].type = INPUT_KEYBOARD;
    shift[0].ki.wVk = shift[1].ki.wVk = VK_SHIFT;
    shift[0].ki.wScan = shift[1].ki.wScan = static_cast<WORD>(::MapVirtualKeyW(VK_SHIFT, MAPVK_VK_TO_VSC));
    shift[1].ki.dwFlags = KEYEVENTF_KEYUP;
    const auto shiftDown = [] { return (::GetAsyncKeyState(VK_SHIFT) & 0x8000) != 0; };
    ::SendInput(1, &shift[0], sizeof(INPUT));
    Expect(WaitUntil(shiftDown, 2000), "Shift is not down after pressing it");
    Pause(100);
    INPUT button[2] = {};
    button[0].type = button[1].type = INPUT_MOUSE;
    button[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    button[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    ::SendInput(2, button, sizeof(INPUT));
    // Shift cannot come down again by itself: down now, it was down for the click.
    const bool heldThrough = shiftDown();
    Pause(200);
    ::SendInput(1, &shift[1], sizeof(INPUT));
    Expect(heldThrough, "Wine let go of Shift before the click");
    expectSelection(2, 20, "after Shift+click");
    // A double click in "körte", then in "tűrő", whose letters are the code page's own.
    for (const auto& [at, from, to] : {std::tuple<std::size_t, std::size_t, std::size_t>{7, 5, 10}, {26, 25, 29}}) {
      Pause(600);  // no double click with the click before
      clickAt(pointOf(at));
      clickAt(pointOf(at));
      expectSelection(from, to, "after a double click at " + std::to_string(at));
    }
  });

  RunCase("view: keys move the caret, with Shift they select; Ctrl+A, Ctrl+C", [&] {
    show(text);
    foreground();
    clickAt(pointOf(0));
    expectSelection(0, 0, "after a click at the start");
    PressWith({VK_SHIFT}, VK_END);
    expectSelection(0, 10, "Shift+End");
    PressWith({VK_SHIFT}, VK_RIGHT);
    expectSelection(0, 12, "Shift+Right over the line break");
    PressKeys({VK_HOME});
    expectSelection(12, 12, "Home");
    PressWith({VK_CONTROL}, VK_RIGHT);
    expectSelection(19, 19, "Ctrl+Right to the next word");
    PressWith({VK_CONTROL, VK_SHIFT}, VK_END);
    expectSelection(19, shown.size(), "Ctrl+Shift+End");
    PressWith({VK_SHIFT}, VK_UP);
    Expect(WaitUntil([&] { return selection().second < text.size() && selection().second > 27; }, 3000),
           "Shift+Up does not go up one line");
    PressWith({VK_CONTROL}, VK_HOME);
    expectSelection(0, 0, "Ctrl+Home");
    PressWith({VK_CONTROL}, 'A');
    expectSelection(0, shown.size(), "Ctrl+A");
    PressWith({VK_CONTROL}, 'C');
    expectCopied(shown);
  });

  RunCase("view: the context menu copies and selects all", [&] {
    show(text);
    foreground();
    clickAt(pointOf(5));
    expectSelection(5, 5, "after a click");
    const auto choose = [&](WORD key) {
      RightClick(view);
      HWND menu = nullptr;
      Expect(WaitUntil([&] { return (menu = app.PopupMenu()) != nullptr; }), "no context menu");
      ::PostMessageW(menu, WM_KEYDOWN, key, 0);
      ::PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
      Expect(WaitUntil([&] { return app.PopupMenu() == nullptr; }), "the context menu stays");
    };
    choose(VK_UP);  // the last item: Select All
    expectSelection(0, shown.size(), "Select All");
    choose(VK_DOWN);  // the first item: Copy
    expectCopied(shown);
  });

  RunCase("view: the wheel, the scroll bar and the keys scroll", [&] {
    std::string lines;
    for (int n = 0; n < 300; ++n) lines += "line " + std::to_string(n) + "\r\n";
    show(lines);
    foreground();
    Expect(Ask(view, EM_GETFIRSTVISIBLELINE) == 0, "not at the top");
    clickAt(pointOf(0));
    MouseButton(MOUSEEVENTF_WHEEL, static_cast<DWORD>(-WHEEL_DELTA));
    Expect(WaitUntil([&] { return Ask(view, EM_GETFIRSTVISIBLELINE) > 0; }, 3000), "the wheel does not scroll");
    const LRESULT afterWheel = Ask(view, EM_GETFIRSTVISIBLELINE);
    RECT frame;
    ::GetWindowRect(view, &frame);
    const int arrow = ::GetSystemMetrics(SM_CYVSCROLL);
    clickAt(POINT{frame.right - 2 - ::GetSystemMetrics(SM_CXVSCROLL) / 2, frame.bottom - 2 - arrow / 2});
    Expect(WaitUntil([&] { return Ask(view, EM_GETFIRSTVISIBLELINE) == afterWheel + 1; }, 3000),
           "the scroll bar's arrow does not scroll one line");
    PressWith({VK_CONTROL}, VK_END);
    const LRESULT count = Ask(view, EM_GETLINECOUNT);
    Expect(count == 302, std::to_string(count) + " lines");
    Expect(WaitUntil([&] { return Ask(view, EM_LINEFROMCHAR, static_cast<WPARAM>(-1)) == count - 1; }, 3000),
           "Ctrl+End does not move the caret to the last line");
    const LRESULT bottom = Ask(view, EM_GETFIRSTVISIBLELINE);
    Expect(bottom > 250, "Ctrl+End does not scroll to the end");
    PressKeys({VK_PRIOR});
    Expect(WaitUntil([&] { return Ask(view, EM_GETFIRSTVISIBLELINE) < bottom - 5; }, 3000),
           "Page Up does not scroll a page");
    PressWith({VK_CONTROL}, VK_HOME);
    Expect(WaitUntil([&] { return Ask(view, EM_GETFIRSTVISIBLELINE) == 0; }, 3000), "Ctrl+Home does not scroll up");
  });

  RunCase("view: a large text is broken into the same lines however it is taken in", [&] {
    // 200 000 short lines, and paragraphs of words that wrap: the lines past the first screen
    // are found in slices later; none may be lost or split where it should not be.
    std::string big;
    std::vector<std::size_t> starts;
    for (int n = 0; n < 200000; ++n) {
      starts.push_back(big.size());
      big += "line " + std::to_string(n) + "\r\n";
    }
    const std::size_t prose = big.size();
    for (int n = 0; n < 3000; ++n) big += n % 500 == 499 ? "words\r\n" : "words and more ";
    show(big);
    const LRESULT count = Ask(view, EM_GETLINECOUNT);
    for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{1234}, std::size_t{99999}, std::size_t{199999}}) {
      Expect(Ask(view, EM_LINEINDEX, n) == static_cast<LRESULT>(starts[n]),
             "line " + std::to_string(n) + " starts at " + std::to_string(Ask(view, EM_LINEINDEX, n)));
    }
    const std::string all = app.Text("Memo_Vagolap");
    LRESULT previous = Ask(view, EM_LINEINDEX, 199999);
    for (LRESULT n = 200000; n < count; ++n) {
      const LRESULT start = Ask(view, EM_LINEINDEX, static_cast<WPARAM>(n));
      Expect(start > previous, "line " + std::to_string(n) + " does not start after the one before");
      // Every line starts a word: after a space, or after a line break.
      const char before = all[static_cast<std::size_t>(start) - 1];
      Expect(static_cast<std::size_t>(start) >= prose && (before == ' ' || before == '\n'),
             "line " + std::to_string(n) + " starts inside a word");
      previous = start;
    }
    Expect(count > 200000 + 30, "the paragraphs are not wrapped: " + std::to_string(count) + " lines");
  });

  Expect(app.Close() == 0, "exit code");
}

// ---- The keyboard ---------------------------------------------------------------------------

// Tab and Shift+Tab go round every control that takes the focus, in the table's order.
// ---- The scratch editor ---------------------------------------------------------------------

// The editor is a window of our own too: what a multi-line edit control takes, from outside,
// and a text of tens of megabytes edited without the window stalling. Texts are 8-bit.
void EditorCases() {
  Kavirel app;
  app.Start();
  const HWND main = app.Main();
  const std::string name = "Memo_SzovegSzerkeszto";
  HWND editor = app.Control(name);
  const auto text = [&] { return app.Text(name); };
  const auto setText = [&](const std::string& bytes) {
    DWORD_PTR ignored = 0;
    Expect(::SendMessageTimeoutA(editor, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(bytes.c_str()), SMTO_NORMAL, 10000,
                                 &ignored) != 0,
           "WM_SETTEXT did not return");
  };
  const auto select = [&](std::size_t from, std::size_t to) { Ask(editor, EM_SETSEL, from, to); };
  const auto replace = [&](const std::string& bytes) {
    DWORD_PTR ignored = 0;
    Expect(::SendMessageTimeoutA(editor, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(bytes.c_str()), SMTO_NORMAL,
                                 10000, &ignored) != 0,
           "EM_REPLACESEL did not return");
  };
  const auto expectText = [&](const std::string& expected, const std::string& when) {
    Expect(WaitUntil([&] { return text() == expected; }, 5000),
           when + ": the editor holds " + Show(text()) + ", expected " + Show(expected) + KeyboardState());
  };
  // A click into the editor (below its short text: the caret goes to the end), handled to the
  // end before anything else is sent: a message sent goes before the input still waiting.
  const auto focusEditor = [&] {
    ::SetForegroundWindow(main);
    Expect(WaitUntil([&] { return ::GetForegroundWindow() == main; }), "cannot bring Kavirel's window forward");
    const auto end = static_cast<WORD>(Ask(editor, WM_GETTEXTLENGTH));
    const auto clicked = [&] {
      GUITHREADINFO info{};
      info.cbSize = sizeof info;
      ::GetGUIThreadInfo(::GetWindowThreadProcessId(editor, nullptr), &info);
      return info.hwndFocus == editor && info.hwndCapture == nullptr && Ask(editor, EM_GETSEL) == MAKELRESULT(end, end);
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
      Ask(editor, EM_SETSEL, 0, 0);
      LeftClick(editor);
      if (WaitUntil(clicked, 3000)) return;
    }
    Expect(false, "the editor does not take the focus" + KeyboardState());
  };
  // Where each screen line starts: of a long text some 600 lines, spread over it, and its last.
  const auto lineStarts = [&] {
    const auto count = static_cast<std::size_t>(Ask(editor, EM_GETLINECOUNT));
    const std::size_t step = std::max<std::size_t>(1, count / 500);
    std::vector<LRESULT> starts{static_cast<LRESULT>(count)};
    for (std::size_t n = 0; n < count; n += n + 100 >= count ? 1 : step) starts.push_back(Ask(editor, EM_LINEINDEX, n));
    return starts;
  };

  // A double-byte code page (932, Japanese): characters of two bytes typed, and taken back by
  // one Backspace each; a character the code page lacks (a surrogate pair) is one byte.
  if (::GetACP() == 932) {
    RunCase("editor: double-byte characters typed and removed as one (code page 932)", [&] {
      setText("");
      const std::string nihon = "\x93\xFA\x96\x7B";  // two characters
      Type(editor, "a" + nihon);
      expectText("a" + nihon, "typed");
      ::PostMessageW(editor, WM_CHAR, 0xD83D, 1);
      ::PostMessageW(editor, WM_CHAR, 0xDE00, 1);
      Expect(WaitUntil([&] { return text().size() == nihon.size() + 2; }, 5000),
             "a surrogate pair gives " + Show(text()));
      ::PostMessageW(editor, WM_CHAR, 0x08, 1);
      expectText("a" + nihon, "Backspace after the pair");
      ::PostMessageW(editor, WM_CHAR, 0x08, 1);
      expectText("a\x93\xFA", "Backspace after a double-byte character");
      select(1, 1);
      ::PostMessageW(editor, WM_KEYDOWN, VK_DELETE, 1);
      expectText("a", "Delete before a double-byte character");
      const std::vector<LRESULT> starts = lineStarts();
      Expect(starts.size() == 2 && starts[0] == 1 && starts[1] == 0, "one line");
    });
    return;
  }

  RunCase("editor: typed keys, Enter gives CR LF, Backspace takes a CR LF as one, Delete, Ctrl+Z; autosaved", [&] {
    setText("");
    focusEditor();
    // Keys pressed go after characters posted: each step lands before the next.
    Type(editor, "ab");
    expectText("ab", "typed");
    PressKeys({VK_RETURN});
    expectText("ab\r\n", "Enter");
    Type(editor, "c\xF5");
    expectText("ab\r\nc\xF5", "typed");
    PressKeys({VK_HOME});
    PressKeys({VK_BACK});
    expectText("abc\xF5", "Backspace at a line's start");
    PressKeys({VK_DELETE});
    expectText("ab\xF5", "Delete");
    // Backspace and Delete one after another are one step back.
    PressWith({VK_CONTROL}, 'Z');
    expectText("ab\r\nc\xF5", "Ctrl+Z");
    PressWith({VK_MENU}, VK_BACK);
    expectText("ab\xF5", "Alt+Backspace, the undo of the undo");
    PressKeys({VK_END});
    // End comes as input, the characters below as posted messages, which go first: wait.
    Expect(WaitUntil([&] { return Ask(editor, EM_GETSEL) == MAKELRESULT(3, 3); }), "End left the caret elsewhere");
    Type(editor, " de");
    expectText("ab\xF5 de", "typed at the end");
    PressWith({VK_CONTROL}, VK_BACK);
    expectText("ab\xF5 ", "Ctrl+Backspace");
    Expect(WaitUntil([&] { return ReadBytes(app.EditorFile()) == std::optional<std::string>("ab\xF5 "); }, 20000),
           "the editor file holds " + Show(ReadBytes(app.EditorFile()).value_or("<none>")));
  });

  RunCase("editor: Ctrl+X, Shift+Insert, Ctrl+V, Shift+Delete, Ctrl+Insert and the messages", [&] {
    setText("one two three");
    focusEditor();
    select(4, 7);
    PressWith({VK_CONTROL}, 'X');
    expectText("one  three", "Ctrl+X");
    app.WaitForView("two\r\n");
    select(0, 0);
    PressWith({VK_SHIFT}, VK_INSERT);
    expectText("twoone  three", "Shift+Insert");
    PressWith({VK_CONTROL}, 'V');
    expectText("twotwoone  three", "Ctrl+V");
    Expect(Ask(editor, EM_CANUNDO) != 0, "nothing to undo");
    Ask(editor, WM_UNDO);
    expectText("twoone  three", "WM_UNDO");
    select(3, 6);
    PressWith({VK_SHIFT}, VK_DELETE);
    expectText("two  three", "Shift+Delete");
    app.WaitForView("one\r\n");
    select(5, 10);
    PressWith({VK_CONTROL}, VK_INSERT);
    app.WaitForView("three\r\n");
    ExpectBytes(ClipboardText().value_or("<none>"), "three", "the clipboard after Ctrl+Insert");
    Ask(editor, WM_CLEAR);
    expectText("two  ", "WM_CLEAR");
    Ask(editor, WM_CUT);  // nothing selected: nothing happens
    Ask(editor, WM_PASTE);
    expectText("two  three", "WM_PASTE");
    select(0, 3);
    Type(editor, "2");
    expectText("2  three", "typed over a selection");
  });

  RunCase("editor: drawn in an edit control's colours", [&] {
    setText("");
    focusEditor();
    Expect(WaitUntil([&] { return ScreenColourAt(editor) == ::GetSysColor(COLOR_WINDOW); }, 3000),
           "the editor's background is " + std::to_string(ScreenColourAt(editor)));
  });

  RunCase("editor: a lone CR and a lone LF it is given stay as they are and show as line breaks; typed Enter is CR LF",
          [&] {
            setText("a\nb\rc\r\nd");
            Expect(Ask(editor, EM_GETLINECOUNT) == 4,
                   "not four lines: " + std::to_string(Ask(editor, EM_GETLINECOUNT)));
            ExpectBytes(text(), "a\nb\rc\r\nd", "the editor");
            select(4, 4);
            Type(editor, "\r");
            expectText("a\nb\r\r\nc\r\nd", "Enter after the lone CR");
            Expect(Ask(editor, EM_GETLINECOUNT) == 5, "not five lines");
          });

  RunCase("editor: the context menu undoes, cuts, pastes, deletes and selects all", [&] {
    setText("alpha beta");
    focusEditor();
    select(0, 6);
    // The items: Undo, Cut, Copy, Paste, Delete, Select All; the arrow keys pass over the
    // separators only.
    const auto choose = [&](int downs) {
      RightClick(editor);
      HWND menu = nullptr;
      Expect(WaitUntil([&] { return (menu = app.PopupMenu()) != nullptr; }), "no context menu");
      for (int n = 0; n < downs; ++n) ::PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
      ::PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
      Expect(WaitUntil([&] { return app.PopupMenu() == nullptr; }), "the context menu stays");
    };
    choose(2);
    expectText("beta", "Cut from the menu");
    app.WaitForView("alpha \r\n");
    choose(1);
    expectText("alpha beta", "Undo from the menu");
    select(0, 0);
    choose(4);
    expectText("alpha alpha beta", "Paste from the menu");
    choose(6);
    Expect(Ask(editor, EM_GETSEL) == MAKELRESULT(0, 16), "Select All from the menu");
    choose(5);
    expectText("", "Delete from the menu");
  });

  // Edits where wrapped lines flow into each other; the screen lines after them must be those
  // of the whole text laid out anew.
  RunCase("editor: after edits the screen lines are those of the text laid out anew", [&] {
    // Some hundred kilobytes: the lines are found in slices, and an edit's lines meet the old
    // ones in another slice than their own.
    std::string model;
    for (int n = 0; n < 4000; ++n) {
      model += "word" + std::to_string(n) + (n % 7 == 0 ? "\r\n" : n % 11 == 0 ? "\n" : n % 13 == 0 ? "\r" : " ");
      if (n % 17 == 0) model += std::string(300, 'x') + " ";
      if (n % 5 == 0) model += "a b c d e f g h i j k l m n o p q r s t u v w x y z ";
    }
    setText(model);
    struct Edit {
      std::size_t From, To;
      std::string Bytes;
    };
    const std::size_t half = model.size() / 2;
    const std::vector<Edit> edits = {
        {10, 10, "inserted words that make the line longer "},
        {200, 260, ""},
        {half, half, std::string(500, 'y')},
        {half + 100, half + 101, "\r\n"},
        {5, 6, ""},
        {0, 0, "\n"},
        {model.size() - 20, model.size() - 20, " tail"},
        {300, half, "short"},
    };
    for (const Edit& edit : edits) {
      const std::size_t from = std::min(edit.From, model.size());
      const std::size_t to = std::min(std::max(edit.To, from), model.size());
      model.replace(from, to - from, edit.Bytes);
      select(from, to);
      if (edit.Bytes.empty()) {
        ::PostMessageW(editor, WM_CHAR, 0x08, 1);  // Backspace
      } else {
        replace(edit.Bytes);
      }
      expectText(model, "after an edit at " + std::to_string(from));
      const std::vector<LRESULT> edited = lineStarts();
      setText(model);
      Expect(lineStarts() == edited,
             "the lines after an edit at " + std::to_string(from) + " differ from a new layout");
    }
    // Edits one after another, while the lines of the one before may still be on their way.
    setText(model);
    for (const std::size_t at : {std::size_t{20}, model.size() / 3, model.size() - 5, std::size_t{21}}) {
      select(at, at + 2);
      replace("quick edit, ");
      model.replace(at, 2, "quick edit, ");
    }
    expectText(model, "after quick edits");
    const std::vector<LRESULT> quick = lineStarts();
    setText(model);
    Expect(lineStarts() == quick, "the lines after quick edits differ from a new layout");
    // Long paragraphs, where an edit moves the breaks of many lines after it: edits follow one
    // another before, inside and after the lines still being found. (A text of megabytes sent
    // with WM_SETTEXT from another process takes Wine many seconds to carry over.)
    std::string paragraph;
    unsigned seed = 7;
    while (paragraph.size() < 256 * 1024) {
      seed = seed * 1103515245 + 12345;
      paragraph += std::string(1 + (seed >> 16) % 12, static_cast<char>('a' + (seed >> 8) % 26)) + " ";
    }
    model = "start\r\n" + paragraph + "\r\nmiddle\r\n" + paragraph;
    setText(model);
    for (const std::size_t at :
         {std::size_t{7}, model.size() / 4, std::size_t{9}, model.size() - 1000, model.size() / 2 + 3}) {
      select(at, at + 1);
      replace("a longer word ");
      model.replace(at, 1, "a longer word ");
    }
    Expect(Ask(editor, WM_GETTEXTLENGTH) == static_cast<LRESULT>(model.size()), "the paragraphs' edits did not land");
    ExpectBytes(text(), model, "the paragraphs after edits");
    const std::vector<LRESULT> paragraphs = lineStarts();
    setText(model);
    Expect(lineStarts() == paragraphs, "the lines of the paragraphs after edits differ from a new layout");
    // A CR and the LF typed after it become one line break.
    setText("one\rtwo three four");
    const std::size_t lines = static_cast<std::size_t>(Ask(editor, EM_GETLINECOUNT));
    select(4, 4);
    replace("\n");
    Expect(static_cast<std::size_t>(Ask(editor, EM_GETLINECOUNT)) == lines, "CR then LF is not one break");
    const std::vector<LRESULT> edited = lineStarts();
    setText(text());
    Expect(lineStarts() == edited, "the lines after joining CR and LF differ from a new layout");
  });

  RunCase("editor: a large editor file is typed into, pasted into and undone, and saved byte for byte", [&] {
    // About 20 MB: short lines, and lines of words of 500 KB among them.
    std::string model;
    std::string longLine;
    while (longLine.size() < 500 * 1024) longLine += "lorem ipsum dolor sit amet ";
    longLine += "\r\n";
    std::size_t longAt = 0;
    for (int n = 0; n < 200000; ++n) {
      model += "line " + std::to_string(n) + " of the editor file, short\r\n";
      if (n % 7500 == 0) {
        if (n == 75000) longAt = model.size();
        model += longLine;
      }
    }
    Expect(app.Close() == 0, "exit code");
    WriteBytes(app.EditorFile(), model);
    app.Start();
    editor = app.Control(name);
    Expect(Ask(editor, WM_GETTEXTLENGTH) == static_cast<LRESULT>(model.size()), "the file is not in the editor");
    SetClipboardText("PASTED");
    app.WaitForView("PASTED\r\n");
    // Each edit has landed before the next selection is sent: a message sent to the window
    // goes before those posted to it.
    const auto answers = [&](const std::string& what) {
      DWORD_PTR ignored = 0;
      Expect(::SendMessageTimeoutW(editor, EM_GETFIRSTVISIBLELINE, 0, 0, SMTO_NORMAL, 10000, &ignored) != 0,
             "the window does not answer after " + what);
      Expect(WaitUntil([&] { return Ask(editor, WM_GETTEXTLENGTH) == static_cast<LRESULT>(model.size()); }, 10000),
             what + " did not land");
    };
    select(0, 0);
    Type(editor, "A");
    model.insert(0, "A");
    answers("typing at the start");
    const std::size_t middle = longAt + 1 + 250 * 1024;
    select(middle, middle);
    Type(editor, "BC");
    model.insert(middle, "BC");
    answers("typing in a long line");
    ::PostMessageW(editor, WM_CHAR, 0x08, 1);
    model.erase(middle + 1, 1);
    answers("Backspace");
    ::PostMessageW(editor, WM_PASTE, 0, 0);
    model.insert(middle + 1, "PASTED");
    answers("the paste");
    ::PostMessageW(editor, WM_UNDO, 0, 0);
    model.erase(middle + 1, 6);
    answers("the undo");
    const std::size_t end = model.size();
    select(end, end);
    Type(editor, "\r");
    model += "\r\n";
    answers("Enter at the end");
    Expect(app.Close() == 0, "exit code");
    const std::string saved = ReadBytes(app.EditorFile()).value_or("<none>");
    Expect(saved == model, "the editor file differs from what was typed, " + std::to_string(saved.size()) +
                               " bytes for " + std::to_string(model.size()));
  });
}

void KeyboardCases() {
  Kavirel app;
  app.Start();
  const HWND main = app.Main();
  SetClipboardText("tab order");
  app.WaitForView("tab order\r\n");
  Expect(WaitUntil([&] { return SaveButtonsAre(app, true); }), "M1 ... M20 are not enabled");

  std::vector<std::string> order;
  for (const TControl* control : Model().Controls()) {
    const bool focusable = control->Kind == TControlKind::Button || control->Kind == TControlKind::CheckBox ||
                           control->Kind == TControlKind::Edit || control->Kind == TControlKind::Memo;
    if (focusable && app.Enabled(control->Name())) order.push_back(control->Name());
  }
  std::map<HWND, std::string> names;
  for (const std::string& name : order) names[app.Control(name)] = name;
  const auto focused = [&] {
    const auto found = names.find(FocusIn(main));
    return found == names.end() ? std::string("<none>") : found->second;
  };
  const auto at = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(order.begin(), order.end(), name) - order.begin());
  };
  ::SetForegroundWindow(main);
  Expect(WaitUntil([&] { return ::GetForegroundWindow() == main; }), "cannot bring Kavirel's window forward");

  for (const bool backwards : {false, true}) {
    RunCase(std::string(backwards ? "Shift+Tab" : "Tab") + " visits every control in the table's order", [&] {
      Expect(WaitUntil([&] { return at(focused()) < order.size(); }), "no control has the focus");
      std::size_t expected = at(focused());
      for (std::size_t step = 0; step < order.size(); ++step) {
        expected = backwards ? (expected + order.size() - 1) % order.size() : (expected + 1) % order.size();
        PressWith(backwards ? std::vector<WORD>{VK_SHIFT} : std::vector<WORD>{}, VK_TAB);
        Expect(WaitUntil([&] { return focused() == order[expected]; }, 3000),
               "the focus went to " + focused() + ", expected " + order[expected] + KeyboardState());
      }
    });
  }

  RunCase("Ctrl+Tab leaves the editor too; the boxes take no tab characters", [&] {
    while (focused() != "Memo_SzovegSzerkeszto") {
      const std::string before = focused();
      PressKeys({VK_TAB});
      Expect(WaitUntil([&] { return focused() != before; }, 3000), "Tab does not move the focus" + KeyboardState());
    }
    PressWith({VK_CONTROL}, VK_TAB);
    const std::string next = order[(at("Memo_SzovegSzerkeszto") + 1) % order.size()];
    Expect(WaitUntil([&] { return focused() == next; }, 3000),
           "the focus went to " + focused() + ", expected " + next + KeyboardState());
    Expect(app.Text("Memo_SzovegSzerkeszto").find('\t') == std::string::npos, "a tab went into the editor");
    Expect(app.Text("Edit_M1").find('\t') == std::string::npos, "a tab went into a note");
  });

  Expect(app.Close() == 0, "exit code");
}

// ---- The application window, the title, the tooltip ----------------------------------------

void ApplicationCases() {
  RunCase("task bar: an application window titled Kavirel owns the window, which keeps its caption", [] {
    Kavirel app;
    app.Start();
    const HWND main = app.Main();
    const HWND owner = ::GetWindow(main, GW_OWNER);
    Expect(owner != nullptr, "the window has no owner");
    Expect(TextW(owner) == L"Kavirel", "the application window is titled " + Utf8(TextW(owner)));
    Expect(TextW(main) == kCaption, "the window's caption is " + Utf8(TextW(main)));
    // A task-bar button and a place in Alt+Tab go to visible windows that no window owns and
    // that are no tool windows, and to owned ones only with WS_EX_APPWINDOW.
    Expect(::GetWindow(owner, GW_OWNER) == nullptr && ::IsWindowVisible(owner),
           "the application window shows no button");
    Expect(!(::GetWindowLongW(owner, GWL_EXSTYLE) & WS_EX_TOOLWINDOW), "the application window is a tool window");
    Expect(!(::GetWindowLongW(main, GWL_EXSTYLE) & WS_EX_APPWINDOW), "the window has a button of its own");
    RECT rect;
    ::GetWindowRect(owner, &rect);
    Expect(rect.right == rect.left && rect.bottom == rect.top, "the application window can be seen");

    ::PostMessageW(main, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    Expect(WaitUntil([&] { return !::IsWindowVisible(main) && ::IsIconic(owner); }),
           "minimising does not hide the window with the button");
    ::PostMessageW(owner, WM_SYSCOMMAND, SC_RESTORE, 0);
    Expect(WaitUntil([&] { return ::IsWindowVisible(main) && !::IsIconic(owner) && !::IsIconic(main); }),
           "restoring the button does not bring the window back");
    Expect(WaitUntil([&] { return ::GetForegroundWindow() == main; }), "the restored window is not the active one");

    // Close on the button's menu closes the program the normal way: the notes are saved.
    Type(app.Control("Edit_M3"), "closed from the task bar");
    Expect(WaitUntil([&] { return app.Text("Edit_M3") == "closed from the task bar"; }),
           "typing went wrong: " + Show(app.Text("Edit_M3")));
    ::PostMessageW(owner, WM_SYSCOMMAND, SC_CLOSE, 0);
    Expect(app.WaitForExit() == 0, "exit code");
    const std::string notes = ReadBytes(app.NotesFile()).value_or("");
    ExpectBytes(IniValue(notes, "Megjegyzes", "Edit_M3").value_or("<none>"), "closed from the task bar",
                "Edit_M3 in the notes file");
  });

  // The executable's name up to its first dot, every letter after the first in lower case, in
  // the code page of the run (the letters of the other one cannot be in an 8-bit name).
  struct TitleCase {
    UINT CodePage;  // 0: any
    const wchar_t* Exe;
    const wchar_t* Title;
  };
  const TitleCase titles[] = {
      {0, L"\x00C1RV\x00CDZ.exe", L"\x00C1rv\x00EDz"},
      {0, L"\x00C9KEZET.T\x00C1RS.exe", L"\x00C9kezet"},
      {1252, L"\x00C6\x00D8\x00C5SKIFT.exe", L"\x00C6\x00F8\x00E5skift"},
      {1250, L"\x0150SZI\x0170R.exe", L"\x0150szi\x0171r"},
  };
  for (const TitleCase& c : titles) {
    if (c.CodePage != 0 && c.CodePage != ::GetACP()) continue;
    RunCase("title of " + Utf8(c.Exe) + ": " + Utf8(c.Title) + " on the task bar and the error box", [&] {
      Kavirel app(c.Exe);
      app.Start();
      const HWND owner = ::GetWindow(app.Main(), GW_OWNER);
      Expect(owner && TextW(owner) == c.Title, "the task bar shows " + Utf8(owner ? TextW(owner) : L""));
      SetClipboardText("title");
      app.WaitForView("title\r\n");
      Expect(WaitUntil([] { return ::OpenClipboard(gDriverWindow) != FALSE; }), "cannot hold the clipboard");
      app.ClickLater("Button_Torles");
      const HWND box = app.WaitForErrorBox();
      ::CloseClipboard();
      const std::wstring caption = TextW(box);
      PressOk(box);
      Expect(caption == c.Title, "the error box's caption is " + Utf8(caption));
      Expect(app.Close() == 0, "exit code");
    });
  }

  RunCase("the tooltip hides when the error box opens and stays hidden while it is open", [] {
    Kavirel app;
    app.Start();
    HWND tip = nullptr;
    for (HWND hwnd : TopLevelWindowsOf(app.ProcessId())) {
      if (ClassOf(hwnd) == TOOLTIPS_CLASSW) tip = hwnd;
    }
    Expect(tip != nullptr, "no tooltip control");
    const HWND button = app.Control("Button_Torles");
    // The hint shows for 2.5 s: the box must open well within that for the case to tell.
    for (int attempt = 0;; ++attempt) {
      MoveMouseTo(POINT{0, 0});
      Pause(300);
      MoveMouseTo(CentreOf(button));
      Expect(WaitUntil([&] { return ::IsWindowVisible(tip) != FALSE; }, 4000), "the hint does not show");
      const ULONGLONG shownAt = ::GetTickCount64();
      Expect(WaitUntil([] { return ::OpenClipboard(gDriverWindow) != FALSE; }), "cannot hold the clipboard");
      app.ClickLater("Button_Torles");
      const HWND box = app.WaitForErrorBox();
      ::CloseClipboard();
      const bool hidden = ::IsWindowVisible(tip) == FALSE;
      const bool inTime = ::GetTickCount64() - shownAt < 2000;
      if (inTime || attempt == 3) {
        Expect(inTime, "the error box took too long to open to tell");
        Expect(hidden, "the hint stays beside the error box");
        // The pointer stays on the button: still no hint while the box is open.
        MoveMouseTo(POINT{CentreOf(button).x + 2, CentreOf(button).y});
        Pause(1000);
        Expect(!::IsWindowVisible(tip), "a hint shows while the error box is open");
        PressOk(box);
        break;
      }
      PressOk(box);
    }
    MoveMouseTo(POINT{0, 0});
    Expect(app.Close() == 0, "exit code");
  });
}

// ---- One copy per folder -------------------------------------------------------------------

// Every file and folder under a folder, each file with its bytes and the time it was written.
std::map<std::wstring, std::pair<std::string, ULONGLONG>> Snapshot(const std::wstring& folder) {
  std::map<std::wstring, std::pair<std::string, ULONGLONG>> found;
  const std::function<void(const std::wstring&)> walk = [&](const std::wstring& inside) {
    WIN32_FIND_DATAW entry;
    const HANDLE find = ::FindFirstFileW((folder + inside + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
      const std::wstring name = inside + L"\\" + entry.cFileName;
      if (std::wcscmp(entry.cFileName, L".") == 0 || std::wcscmp(entry.cFileName, L"..") == 0) continue;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        found[name] = {"<folder>", 0};
        walk(name);
      } else {
        found[name] = {
            ReadBytes(folder + name).value_or("<unreadable>"),
            (static_cast<ULONGLONG>(entry.ftLastWriteTime.dwHighDateTime) << 32) | entry.ftLastWriteTime.dwLowDateTime};
      }
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
  };
  walk(L"");
  return found;
}

// The program started once more from the folder of a running copy, as the user starts it.
class LaterStart {
 public:
  explicit LaterStart(const Kavirel& app) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring commandLine = L"\"" + app.ExePath() + L"\"";
    Expect(::CreateProcessW(app.ExePath().c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            app.Folder().c_str(), &startup, &FProcess) != FALSE,
           "cannot start Kavirel.exe again");
  }
  ~LaterStart() {
    if (Running()) {
      ::TerminateProcess(FProcess.hProcess, 99);
      ::WaitForSingleObject(FProcess.hProcess, 5000);
    }
    ::CloseHandle(FProcess.hProcess);
    ::CloseHandle(FProcess.hThread);
  }
  LaterStart(const LaterStart&) = delete;
  LaterStart& operator=(const LaterStart&) = delete;

  bool Running() const { return ::WaitForSingleObject(FProcess.hProcess, 0) == WAIT_TIMEOUT; }
  DWORD ProcessId() const { return FProcess.dwProcessId; }
  DWORD WaitForExit(DWORD timeoutMs = 30000) {
    Expect(::WaitForSingleObject(FProcess.hProcess, timeoutMs) == WAIT_OBJECT_0, "the later start did not end");
    DWORD code = 0;
    ::GetExitCodeProcess(FProcess.hProcess, &code);
    return code;
  }
  // Its main window, once it runs after all.
  HWND Main() const {
    for (HWND hwnd : TopLevelWindowsOf(FProcess.dwProcessId)) {
      if (TextW(hwnd) == kCaption && ::IsWindowVisible(hwnd)) return hwnd;
    }
    return nullptr;
  }

 private:
  PROCESS_INFORMATION FProcess{};
};

void BringForward(HWND window) {
  ::SetForegroundWindow(window);
  Expect(WaitUntil([&] { return ::GetForegroundWindow() == window; }), "cannot bring a window to the front");
}

std::optional<std::string> NoteInFile(const Kavirel& app, int n) {
  return IniValue(ReadBytes(app.NotesFile()).value_or(""), "Megjegyzes", "Edit_M" + std::to_string(n));
}

void FillDisk(const std::wstring& filler) {
  const HANDLE file =
      ::CreateFileW(filler.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  Expect(file != INVALID_HANDLE_VALUE, "cannot create the filler");
  const std::string block(4096, 'f');
  DWORD put = 0;
  while (::WriteFile(file, block.data(), static_cast<DWORD>(block.size()), &put, nullptr) && put == block.size()) {
  }
  ::CloseHandle(file);
}

// The folder of a small file system (the run script mounts a tmpfs as its "Clipboard Text
// Files") for a full disk; empty when there is none.
std::wstring gFullDiskFolder;

void OneCopyCases() {
  RunCase("one copy: a second start brings the running copy forward, ends with 0 and writes nothing", [] {
    Kavirel first;
    first.Start();
    Type(first.Control("Edit_M2"), "first note");
    Type(first.Control("Memo_SzovegSzerkeszto"), "first text");
    Expect(WaitUntil(
               [&] {
                 return NoteInFile(first, 2) == std::optional<std::string>("first note") &&
                        ReadBytes(first.EditorFile()) == std::optional<std::string>("first text");
               },
               20000),
           "the autosave did not write what was typed");
    Kavirel other;  // another folder: runs beside it
    other.Start();
    const auto before = Snapshot(first.Folder());
    for (int attempt = 0; attempt < 2; ++attempt) {
      BringForward(other.Main());
      LaterStart again(first);
      Expect(again.WaitForExit() == 0, "the later start's exit code");
      Expect(WaitUntil([&] { return ::GetForegroundWindow() == first.Main(); }), "the running copy is not in front");
      Expect(Snapshot(first.Folder()) == before, "a file of the folder changed");
    }

    // Minimised with its task-bar button, it is restored.
    const HWND owner = ::GetWindow(first.Main(), GW_OWNER);
    ::PostMessageW(first.Main(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    Expect(WaitUntil([&] { return !::IsWindowVisible(first.Main()) && ::IsIconic(owner); }), "not minimised");
    {
      LaterStart again(first);
      Expect(again.WaitForExit() == 0, "the later start's exit code");
    }
    Expect(WaitUntil([&] {
             return ::IsWindowVisible(first.Main()) && !::IsIconic(owner) && ::GetForegroundWindow() == first.Main();
           }),
           "the minimised copy is not restored in front");
    Expect(Snapshot(first.Folder()) == before, "a file of the folder changed");

    // Both copies go on, each with its own files.
    Type(first.Control("Memo_SzovegSzerkeszto"), " and more");
    Expect(WaitUntil([&] { return first.Text("Memo_SzovegSzerkeszto") == "first text and more"; }), "typing failed");
    Expect(first.Close() == 0, "exit code");
    ExpectBytes(ReadBytes(first.EditorFile()).value_or("<none>"), "first text and more", "the first copy's editor");
    ExpectBytes(NoteInFile(first, 2).value_or("<none>"), "first note", "the first copy's note");
    Expect(other.Close() == 0, "exit code");
    ExpectBytes(ReadBytes(other.EditorFile()).value_or("<none>"), "", "the other copy's editor");
  });

  RunCase("one copy: a later start brings the start-up's box forward", [] {
    Kavirel app;
    WriteBytes(app.Storage(), "a file in the way");
    app.Start(false);
    const HWND box = app.WaitForErrorBox();
    Kavirel other;
    other.Start();
    BringForward(other.Main());
    {
      LaterStart again(app);
      Expect(again.WaitForExit() == 0, "the later start's exit code");
    }
    Expect(WaitUntil([&] { return ::GetForegroundWindow() == box; }), "the box is not in front");
    PressOk(box);
    Expect(WaitUntil([&] { return ::IsWindowVisible(app.Main()) != FALSE; }), "the window did not show");
    Expect(app.Close() == 0, "exit code");
    Expect(other.Close() == 0, "exit code");
  });

  RunCase("one copy: a start after the running copy was killed runs", [] {
    Kavirel app;
    app.Start();
    Type(app.Control("Edit_M5"), "kept");
    Expect(WaitUntil([&] { return NoteInFile(app, 5) == std::optional<std::string>("kept"); }, 20000),
           "the autosave did not write the note");
    app.Kill();
    app.Start();
    ExpectBytes(app.Text("Edit_M5"), "kept", "the note after the kill");
    Expect(app.Close() == 0, "exit code");
  });

  RunCase("one copy: starts at the same moment leave one copy running", [] {
    Kavirel app;
    std::vector<std::unique_ptr<LaterStart>> starts;
    for (int i = 0; i < 4; ++i) starts.push_back(std::make_unique<LaterStart>(app));
    const auto running = [&] {
      return std::count_if(starts.begin(), starts.end(), [](const auto& start) { return start->Running(); });
    };
    Expect(WaitUntil([&] { return running() == 1; }, 30000), std::to_string(running()) + " copies still run");
    for (auto& start : starts) {
      if (!start->Running()) Expect(start->WaitForExit() == 0, "a later start's exit code");
    }
    LaterStart& left = **std::find_if(starts.begin(), starts.end(), [](const auto& start) { return start->Running(); });
    HWND main = nullptr;
    Expect(WaitUntil([&] { return (main = left.Main()) != nullptr; }, 20000), "the copy that runs shows no window");
    ::PostMessageW(main, WM_CLOSE, 0, 0);
    Expect(left.WaitForExit() == 0, "exit code");
  });

  if (gFullDiskFolder.empty()) return;
  RunCase("one copy: a start while the running copy's shut-down box waits runs once that copy has ended", [] {
    Kavirel app(L"Kavirel.exe", gFullDiskFolder);
    app.Start();
    const std::wstring filler = app.Storage() + L"\\filler";
    FillDisk(filler);
    Type(app.Control("Memo_SzovegSzerkeszto"), "not saved");
    Expect(WaitUntil([&] { return app.Text("Memo_SzovegSzerkeszto") == "not saved"; }), "typing failed");
    ::PostMessageW(app.Main(), WM_CLOSE, 0, 0);
    const HWND box = app.WaitForErrorBox();
    Kavirel other;
    other.Start();
    BringForward(other.Main());
    LaterStart again(app);
    Expect(WaitUntil([&] { return ::GetForegroundWindow() == box; }), "the shut-down box is not in front");
    Pause(1000);
    Expect(again.Running() && again.Main() == nullptr, "the later start did not wait for the running copy");
    ::DeleteFileW(filler.c_str());
    PressOk(box);
    Expect(app.WaitForExit() == 0, "exit code");
    HWND main = nullptr;
    Expect(WaitUntil([&] { return (main = again.Main()) != nullptr; }, 20000), "the later start shows no window");
    ::PostMessageW(main, WM_CLOSE, 0, 0);
    Expect(again.WaitForExit() == 0, "exit code");
    Expect(other.Close() == 0, "exit code");
  });
}

// ---- One close request closes the program ----------------------------------------------------

enum class TCloseKind { Message, AltF4, SessionEnd };

const char* NameOf(TCloseKind kind) {
  switch (kind) {
    case TCloseKind::Message: return "WM_CLOSE";
    case TCloseKind::AltF4: return "Alt+F4";
    case TCloseKind::SessionEnd: return "the session's end";
  }
  return "";
}

// One close request of that kind to the window of this copy (never to another copy's).
void RequestClose(Kavirel& app, TCloseKind kind) {
  DWORD owner = 0;
  ::GetWindowThreadProcessId(app.Main(), &owner);
  Expect(owner == app.ProcessId(), "the window belongs to another process");
  switch (kind) {
    case TCloseKind::Message: ::PostMessageW(app.Main(), WM_CLOSE, 0, 0); break;
    case TCloseKind::AltF4:
      BringForward(app.Main());
      PressKeys({VK_MENU, VK_F4});
      break;
    case TCloseKind::SessionEnd: {
      // As the system ends a session: every top-level window of the program is asked, then told.
      const std::vector<HWND> windows = TopLevelWindowsOf(app.ProcessId());
      for (HWND window : windows) {
        DWORD_PTR agreed = TRUE;
        ::SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000, &agreed);
        Expect(agreed != FALSE, "a window refused to end the session");
      }
      for (HWND window : windows) {
        ::SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 20000, nullptr);
      }
      break;
    }
  }
}

void ClosingCases() {
  // What each state does before the request; what the files hold afterwards is checked by
  // the function it returns.
  struct State {
    const char* Name;
    std::function<std::function<void()>(Kavirel&, const std::string&)> Prepare;
  };
  const auto typedInto = [](const char* name, int note) {
    return [name, note](Kavirel& app, const std::string& text) -> std::function<void()> {
      Type(app.Control(name), text);
      Expect(WaitUntil([&] { return app.Text(name) == text; }),
             std::string("the typing has not reached ") + name + ": " + Show(app.Text(name)));
      Pause(200);
      if (note) {
        return [&app, note, text] { ExpectBytes(NoteInFile(app, note).value_or("<none>"), text, "the note"); };
      }
      return [&app, text] { ExpectBytes(ReadBytes(app.EditorFile()).value_or("<none>"), text, "the editor file"); };
    };
  };
  std::string large;
  for (int i = 0; large.size() < 30 * 1024 * 1024; ++i)
    large += "a line of the large text " + std::to_string(i) + "\r\n";
  const State states[] = {
      {"a fresh start closed after 1 s",
       [](Kavirel& app, const std::string&) -> std::function<void()> {
         Pause(1000);
         return [&app] {
           ExpectBytes(ReadBytes(app.EditorFile()).value_or("<none>"), "", "the editor file");
           ExpectBytes(NoteInFile(app, 1).value_or("<none>"), "", "the note");
         };
       }},
      {"typed in the editor 0.2 s before", typedInto("Memo_SzovegSzerkeszto", 0)},
      {"typed in a note 0.2 s before", typedInto("Edit_M4", 4)},
      {"30 MB moved into the editor, typed after",
       [&large](Kavirel& app, const std::string& text) -> std::function<void()> {
         const std::string moved = large + "\r\n";
         SetClipboardText(large);
         const HWND view = app.Control("Memo_Vagolap");
         const HWND editor = app.Control("Memo_SzovegSzerkeszto");
         Expect(WaitUntil([&] { return Ask(view, WM_GETTEXTLENGTH) == static_cast<LRESULT>(moved.size()); }, 60000),
                "the large text is not in the view");
         app.Click("Button_VagolapToSzovegSzerk");
         Expect(WaitUntil([&] { return Ask(editor, WM_GETTEXTLENGTH) == static_cast<LRESULT>(moved.size()); }, 60000),
                "the large text is not in the editor");
         ::SendMessageTimeoutW(editor, EM_SETSEL, moved.size(), moved.size(), SMTO_NORMAL, 10000, nullptr);
         Type(editor, text);
         Pause(200);
         Expect(WaitUntil(
                    [&] { return Ask(editor, WM_GETTEXTLENGTH) == static_cast<LRESULT>(moved.size() + text.size()); }),
                "the typing has not reached the editor");
         return [&app, expected = moved + text] {
           const std::string saved = ReadBytes(app.EditorFile()).value_or("<none>");
           Expect(saved == expected, "the editor file holds " + std::to_string(saved.size()) + " bytes, not the " +
                                         std::to_string(expected.size()) + " typed");
         };
       }},
  };
  const TCloseKind kinds[] = {TCloseKind::Message, TCloseKind::AltF4, TCloseKind::SessionEnd};
  for (const State& state : states) {
    double longest = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
      const TCloseKind kind = kinds[attempt % 3];
      RunCase(std::string("closing: one ") + NameOf(kind) + " ends the program, " + state.Name, [&] {
        Kavirel app;
        app.Start();
        const std::function<void()> check = state.Prepare(app, "typed " + std::to_string(attempt));
        const ULONGLONG asked = ::GetTickCount64();
        RequestClose(app, kind);
        // The system may end the process as soon as the session's end has been told.
        if (kind == TCloseKind::SessionEnd) check();
        Expect(app.WaitForExit() == 0, "exit code");
        longest = std::max(longest, static_cast<double>(::GetTickCount64() - asked) / 1000.0);
        check();
      });
    }
    std::printf("  %s: ended %.2f s after the request at most\n", state.Name, longest);
  }

  if (gFullDiskFolder.empty()) return;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const TCloseKind kind = kinds[attempt % 2];
    RunCase(std::string("closing: one ") + NameOf(kind) + " ends the program on a full disk after its box", [&] {
      Kavirel app(L"Kavirel.exe", gFullDiskFolder);
      WriteBytes(app.EditorFile(), "earlier text");
      app.Start();
      const std::wstring filler = app.Storage() + L"\\filler";
      FillDisk(filler);
      Type(app.Control("Edit_M6"), "note " + std::to_string(attempt));
      Type(app.Control("Memo_SzovegSzerkeszto"), "more ");
      Expect(WaitUntil([&] { return app.Text("Memo_SzovegSzerkeszto") == "more earlier text"; }), "typing failed");
      RequestClose(app, kind);
      PressOk(app.WaitForErrorBox());
      Expect(app.WaitForExit() == 0, "exit code");
      ExpectBytes(ReadBytes(app.EditorFile()).value_or("<none>"), "earlier text", "the earlier editor file");
      ExpectBytes(NoteInFile(app, 6).value_or("<none>"), "note " + std::to_string(attempt), "the note");
      ::DeleteFileW(filler.c_str());
    });
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  ::SetProcessDPIAware();
  UINT expectedCodePage = 0;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"--acp" && i + 1 < argc) {
      expectedCodePage = static_cast<UINT>(std::wcstoul(argv[++i], nullptr, 10));
    } else if (arg == L"--only" && i + 1 < argc) {
      only = Utf8(argv[++i]);
    } else if (arg == L"--keep") {
      gKeep = true;
    } else if (arg == L"--full-disk" && i + 1 < argc) {
      gFullDiskFolder = argv[++i];
    } else {
      gExe = arg;
    }
  }
  if (gExe.empty()) {
    std::fprintf(
        stderr,
        "usage: kavirel_win32_driver PATH\\Kavirel.exe [--acp N] [--only GROUP] [--keep] [--full-disk FOLDER]\n");
    return 2;
  }
  wchar_t full[MAX_PATH];
  ::GetFullPathNameW(gExe.c_str(), MAX_PATH, full, nullptr);
  gExe = full;

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = ::DefWindowProcW;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"KavirelDriver";
  ::RegisterClassExW(&windowClass);
  gDriverWindow = ::CreateWindowExW(0, L"KavirelDriver", L"Kavirel driver", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    windowClass.hInstance, nullptr);

  std::printf("ANSI code page %u, %d dpi\n", ::GetACP(), Dpi(nullptr));
  RunCase("ANSI code page is the one asked for", [&] {
    Expect(expectedCodePage == 0 || ::GetACP() == expectedCodePage,
           "got " + std::to_string(::GetACP()) + ", expected " + std::to_string(expectedCodePage));
  });

  const auto run = [&only](const char* group, const std::function<void()>& cases) {
    if (!only.empty() && only != group) return;
    try {
      cases();
    } catch (const std::exception& error) {
      RunCase(group, [&] { throw Failure(error.what()); });
    }
  };
  run("exe", ExeCases);
  run("window", WindowCases);
  run("clipboard", ClipboardCases);
  run("held", HeldClipboardCases);
  run("persistence", [&] { PersistenceCases(::GetACP() == 1250); });
  run("start-up", StartUpErrorCases);
  run("typing", [&] { TypingCases(::GetACP() == 1250); });
  run("files", StoredFileCases);
  run("view", ViewCases);
  run("editor", EditorCases);
  run("keyboard", KeyboardCases);
  run("application", ApplicationCases);
  run("one-copy", OneCopyCases);
  // Closing does not depend on the code page: its cases run in the first pass only.
  run("closing", [] {
    if (::GetACP() != 1250) ClosingCases();
  });

  std::printf("%d passed, %d failed\n", gPassed, gFailed);
  return gFailed == 0 ? 0 : 1;
}
