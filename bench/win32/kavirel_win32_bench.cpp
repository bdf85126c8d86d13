// Times Kavirel.exe from outside, as another Windows program: run under Wine by
// bench/win32.sh, which also reads the CPU figures from Linux.
//
// Usage: kavirel_win32_bench.exe PATH\Kavirel.exe [--starts N] [--idle-seconds S] [--timeout S]
//
// It copies the exe into a fresh folder, starts it and finds the main window by its caption
// and the controls by their names (the window property KavirelName). Meanwhile a second thread
// sends WM_NULL to the main window with SendMessageTimeout again and again, one at a time, and
// times each round trip: a window that does not answer for N ms is a pause of N ms for the
// user. What the program is asked to show it gets on the clipboard as CF_TEXT, set by this
// program; "shown" is when the clipboard view holds the text (WM_GETTEXTLENGTH) and has
// painted it (RedrawWindow with RDW_UPDATENOW returns after its WM_PAINT).
//
// Prints one line per figure, "<key> <value>..."; values in milliseconds unless named:
//   startup_ms <each start after the first>
//   idle-begin / idle-end     10 MB on the clipboard and shown; between the two lines nothing
//                             happens (the caller reads the CPU time meanwhile)
//   show <name> <bytes> <ms or timeout> worst_pause <ms> pings <n>
//   m1 <ms> worst_pause <ms>  /  r1 <ms> worst_pause <ms>
//   editor load <bytes> <ms or timeout> worst_pause <ms>
//   editor <edit> <ms or timeout> worst_pause <ms> pings <n>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

double NowMs() {
  static const double frequency = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart) / 1000.0;
  }();
  LARGE_INTEGER now;
  ::QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / frequency;
}

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string Ms(double ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", ms);
  return text;
}

// Waiting answers the messages sent to this program's window: Wine's OpenClipboard in
// Kavirel asks the clipboard's owner (this program) before it opens.
void Pump() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
}

// Checks every `everyMs`; waking up costs the wineserver a request each time.
bool WaitUntil(const std::function<bool()>& condition, double timeoutMs, DWORD everyMs = 2) {
  const double end = NowMs() + timeoutMs;
  for (;;) {
    if (condition()) return true;
    const double left = end - NowMs();
    if (left <= 0) return false;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, std::min<DWORD>(everyMs, static_cast<DWORD>(left) + 1), QS_ALLINPUT);
    Pump();
  }
}

// Answers what is sent meanwhile, and otherwise sleeps.
void Rest(double ms) {
  WaitUntil([] { return false; }, ms, 100);
}

HWND gOwner = nullptr;

void SetClipboardText(const std::string& text) {
  while (!::OpenClipboard(gOwner)) {
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    Pump();
  }
  ::EmptyClipboard();
  HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  auto* bytes = static_cast<char*>(::GlobalLock(block));
  std::memcpy(bytes, text.c_str(), text.size() + 1);
  ::GlobalUnlock(block);
  ::SetClipboardData(CF_TEXT, block);
  ::CloseClipboard();
}

// ---- Texts (bytes in the ANSI code page) ----------------------------------------------------

std::string Prose(std::size_t size, int seed) {
  static const char* const words[] = {"alma",    "k\xF6rte", "sz\xF5l\xF5", "clipboard", "text",
                                      "kavirel", "12345",    "lorem",       "ipsum",     "dolor"};
  std::string out;
  out.reserve(size + 128);
  for (int i = seed; out.size() < size; ++i) {
    for (int k = 0; k < 12; ++k) {
      out += words[(i * 7 + k * 3) % 10];
      out += k < 11 ? " " : "\r\n";
    }
  }
  out.resize(size);
  return out;
}

std::string Repeat(const std::string& unit, std::size_t size) {
  std::string out;
  out.reserve(size + unit.size());
  while (out.size() < size) out += unit;
  out.resize(size);
  return out;
}

// What is hard for a box that measures and draws characters of an 8-bit code page: no place
// to break in a megabyte, characters without width (the control bytes), spaces that hang
// past the edge, bytes the code page does not define, and UTF-8 bytes of the texts that are
// hard in UTF-8 (combining marks, emoji joined with zero-width joiners, invalid sequences),
// which a program may well find on the clipboard as 8-bit text.
std::vector<std::pair<std::string, std::string>> HardTexts() {
  const std::size_t mb = 1 << 20;
  std::string controls;
  for (int c = 1; c < 32; ++c) {
    if (c != '\t' && c != '\n' && c != '\r') controls += static_cast<char>(c);
  }
  std::string high;
  for (int c = 0x80; c < 0x100; ++c) high += static_cast<char>(c);
  std::string random(mb, '\0');
  unsigned state = 12345;
  for (char& c : random) {
    state = state * 1103515245 + 12345;
    c = static_cast<char>(0x80 | ((state >> 16) & 0x7F));
  }
  return {
      {"long-word-1mb", Repeat("abcdefghijklmnopqrstuvwxyz0123456789", mb)},
      {"spaces-1mb", Repeat(" ", mb)},
      {"control-bytes-1mb", Repeat(controls, mb)},
      {"high-bytes-1mb", Repeat(high, mb)},
      {"random-high-bytes-1mb", random},
      {"utf8-combining-marks-1mb", Repeat("a", 1) + Repeat("\xCC\x81", mb)},
      {"utf8-zwj-emoji-1mb",
       Repeat("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D", mb)},
      {"utf8-invalid-1mb", Repeat("\xC3\x28\xA0\xA1\xE2\x28\xA1\xF0\x28\x8C\xBC\xFF", mb)},
  };
}

// ---- The pinger -------------------------------------------------------------------------------

class Pinger {
 public:
  explicit Pinger(HWND target) : FState(std::make_shared<State>()) {
    // The thread may be waiting for a window that does not answer when we are done with it:
    // it goes on alone and ends at its next answer.
    std::thread([state = FState, target] {
      while (!state->Stop) {
        {
          std::lock_guard<std::mutex> lock(state->Mutex);
          state->SentAt = NowMs();
        }
        DWORD_PTR result = 0;
        ::SendMessageTimeoutW(target, WM_NULL, 0, 0, SMTO_NORMAL, 300000, &result);
        {
          std::lock_guard<std::mutex> lock(state->Mutex);
          state->Worst = std::max(state->Worst, NowMs() - state->SentAt);
          state->SentAt = 0;
          ++state->Count;
        }
        ::Sleep(10);
      }
    }).detach();
  }
  ~Pinger() { FState->Stop = true; }
  Pinger(const Pinger&) = delete;
  Pinger& operator=(const Pinger&) = delete;

  // Starts a new span; Worst() is the longest round trip since, a ping still unanswered
  // counting for as long as it has waited.
  void Reset() {
    std::lock_guard<std::mutex> lock(FState->Mutex);
    FState->Worst = 0;
    FState->Count = 0;
  }
  double Worst() {
    std::lock_guard<std::mutex> lock(FState->Mutex);
    const double pending = FState->SentAt > 0 ? NowMs() - FState->SentAt : 0;
    return std::max(FState->Worst, pending);
  }
  int Count() {
    std::lock_guard<std::mutex> lock(FState->Mutex);
    return FState->Count;
  }

 private:
  struct State {
    std::mutex Mutex;
    double Worst = 0;
    double SentAt = 0;
    int Count = 0;
    std::atomic<bool> Stop{false};
  };
  std::shared_ptr<State> FState;
};

// ---- One running Kavirel -----------------------------------------------------------------------

const wchar_t kCaption[] = L"Kavirel v2015-06-06";

class Kavirel {
 public:
  Kavirel(const std::wstring& exe, int number) {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    FFolder = std::wstring(temp) + L"kavirel-bench-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
              std::to_wstring(number);
    ::CreateDirectoryW(FFolder.c_str(), nullptr);
    ::CopyFileW(exe.c_str(), (FFolder + L"\\Kavirel.exe").c_str(), FALSE);
  }
  ~Kavirel() {
    if (FProcess.hProcess) {
      if (FMain) ::PostMessageW(FMain, WM_CLOSE, 0, 0);
      if (::WaitForSingleObject(FProcess.hProcess, 20000) != WAIT_OBJECT_0) ::TerminateProcess(FProcess.hProcess, 1);
      ::CloseHandle(FProcess.hProcess);
      ::CloseHandle(FProcess.hThread);
    }
    RemoveTree(FFolder);
  }

  // Starts it; the milliseconds until the window is shown and painted.
  double Start() {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    const std::wstring exe = FFolder + L"\\Kavirel.exe";
    std::wstring commandLine = L"\"" + exe + L"\"";
    const double t0 = NowMs();
    if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, FFolder.c_str(),
                          &startup, &FProcess)) {
      return -1;
    }
    if (!WaitUntil([&] { return (FMain = FindMain()) != nullptr && ::IsWindowVisible(FMain); }, 60000)) return -1;
    ::RedrawWindow(FMain, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    const double shown = NowMs() - t0;
    FindControls();
    return shown;
  }

  HWND Main() const { return FMain; }
  HWND Control(const std::string& name) { return FControls[name]; }
  std::wstring File(const wchar_t* name) const { return FFolder + L"\\" + name; }

  std::size_t ViewLength() { return Length("Memo_Vagolap"); }
  std::size_t Length(const std::string& box) {
    DWORD_PTR length = 0;
    if (!::SendMessageTimeoutW(FControls[box], WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 120000, &length)) {
      return static_cast<std::size_t>(-1);
    }
    return length;
  }
  // Until the view holds this many bytes and has painted them; false after the timeout.
  bool WaitShown(std::size_t length, double timeoutMs) {
    if (!WaitUntil([&] { return ViewLength() == length; }, timeoutMs, 5)) return false;
    ::RedrawWindow(FControls["Memo_Vagolap"], nullptr, nullptr, RDW_UPDATENOW);
    return true;
  }
  bool Click(const std::string& name) {
    DWORD_PTR ignored = 0;
    return ::SendMessageTimeoutW(FControls[name], BM_CLICK, 0, 0, SMTO_NORMAL, 120000, &ignored) != 0;
  }

 private:
  HWND FindMain() const {
    struct Search {
      DWORD ProcessId;
      HWND Found;
    } search{FProcess.dwProcessId, nullptr};
    ::EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
          auto* s = reinterpret_cast<Search*>(param);
          DWORD owner = 0;
          ::GetWindowThreadProcessId(hwnd, &owner);
          wchar_t caption[64] = {};
          ::GetWindowTextW(hwnd, caption, 64);
          if (owner == s->ProcessId && std::wcscmp(caption, kCaption) == 0) {
            s->Found = hwnd;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.Found;
  }
  void FindControls() {
    ::EnumChildWindows(
        FMain,
        [](HWND hwnd, LPARAM param) -> BOOL {
          const auto atom = static_cast<ATOM>(reinterpret_cast<UINT_PTR>(::GetPropW(hwnd, L"KavirelName")));
          char name[256] = {};
          if (atom && ::GlobalGetAtomNameA(atom, name, 256)) {
            (*reinterpret_cast<std::map<std::string, HWND>*>(param))[name] = hwnd;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&FControls));
  }
  static void RemoveTree(const std::wstring& path) {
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

  std::wstring FFolder;
  PROCESS_INFORMATION FProcess{};
  HWND FMain = nullptr;
  std::map<std::string, HWND> FControls;
};

std::uint64_t FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring exe;
  int starts = 5;
  double idleSeconds = 30;
  double timeoutMs = 120000;
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"--starts" && i + 1 < argc) {
      starts = std::stoi(argv[++i]);
    } else if (arg == L"--idle-seconds" && i + 1 < argc) {
      idleSeconds = std::stod(argv[++i]);
    } else if (arg == L"--timeout" && i + 1 < argc) {
      timeoutMs = std::stod(argv[++i]) * 1000;
    } else {
      exe = arg;
    }
  }
  if (exe.empty()) {
    std::fprintf(stderr,
                 "usage: kavirel_win32_bench PATH\\Kavirel.exe [--starts N] [--idle-seconds S] [--timeout S]\n");
    return 2;
  }
  wchar_t full[MAX_PATH];
  ::GetFullPathNameW(exe.c_str(), MAX_PATH, full, nullptr);
  exe = full;

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = ::DefWindowProcW;
  windowClass.hInstance = ::GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"KavirelBench";
  ::RegisterClassExW(&windowClass);
  gOwner = ::CreateWindowExW(0, L"KavirelBench", L"Kavirel bench", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             windowClass.hInstance, nullptr);
  Say("ANSI code page " + std::to_string(::GetACP()));
  int number = 0;

  // Start-up: the first start warms the caches and is not counted.
  SetClipboardText("");
  std::string startup = "startup_ms";
  for (int run = 0; run <= starts; ++run) {
    Kavirel app(exe, ++number);
    const double ms = app.Start();
    if (run > 0) {
      startup += ' ';
      startup += ms < 0 ? std::string("failed") : Ms(ms);
    }
    Rest(1000);
  }
  Say(startup);

  auto app = std::make_unique<Kavirel>(exe, ++number);
  if (app->Start() < 0) {
    Say("error the program did not start");
    return 1;
  }

  // Idle with 10 MB shown, nothing asking the window anything.
  {
    const std::string text = Prose(10 << 20, 10);
    SetClipboardText(text);
    if (!app->WaitShown(text.size() + 2, timeoutMs)) Say("error 10 MB not shown");
    Rest(2000);
    Say("idle-begin");
    Rest(idleSeconds * 1000);
    Say("idle-end");
  }

  auto pinger = std::make_unique<Pinger>(app->Main());
  // A program that did not show a text in time is still busy with it: the next text goes to
  // a fresh one.
  auto restart = [&] {
    pinger.reset();
    app = std::make_unique<Kavirel>(exe, ++number);
    if (app->Start() < 0) return false;
    pinger = std::make_unique<Pinger>(app->Main());
    return true;
  };
  auto show = [&](const std::string& name, const std::string& text) {
    // From an empty view (a lone CR LF), so that a text as long as the one before is not
    // taken for shown before it is.
    app->Click("Button_Torles");
    app->WaitShown(2, timeoutMs);
    Rest(300);
    pinger->Reset();
    const double t0 = NowMs();
    SetClipboardText(text);
    const bool shown = app->WaitShown(text.size() + 2, timeoutMs);
    const double ms = NowMs() - t0;
    // A moment more for whatever the program does after painting.
    Rest(500);
    Say("show " + name + " " + std::to_string(text.size()) + " " + (shown ? Ms(ms) : "timeout") + " worst_pause " +
        Ms(pinger->Worst()) + " pings " + std::to_string(pinger->Count()));
    return shown || restart();
  };

  // 20 MB: shown, saved with M1, restored with R1.
  const std::string big = Prose(20 << 20, 20);
  if (show("prose-20mb", big) && ::IsWindowEnabled(app->Control("Button_M1"))) {
    pinger->Reset();
    double t0 = NowMs();
    app->Click("Button_M1");
    const std::wstring slot = app->File(L"Clipboard Text Files\\ClipboardText01.txt");
    WaitUntil([&] { return FileSize(slot) == big.size() + 2; }, timeoutMs);
    Say("m1 " + Ms(NowMs() - t0) + " worst_pause " + Ms(pinger->Worst()));

    app->Click("Button_Torles");
    app->WaitShown(2, timeoutMs);
    Rest(500);
    pinger->Reset();
    t0 = NowMs();
    app->Click("Button_R1");
    const bool restored = app->WaitShown(big.size() + 2, timeoutMs);
    const double ms = NowMs() - t0;
    Rest(500);
    Say("r1 " + (restored ? Ms(ms) : std::string("timeout")) + " worst_pause " + Ms(pinger->Worst()));
    if (!restored) restart();
  }

  // The scratch editor with the text that once stalled it: 200 000 short lines and lines of
  // words of 500 KB among them, moved in from the view, then edits at the start, in a long
  // line and in a short one, each key as a typist presses them.
  {
    std::string text;
    std::string longLine;
    while (longLine.size() < 500 * 1024) longLine += "lorem ipsum dolor sit amet ";
    longLine += "\r\n";
    std::size_t longAt = 0;
    std::size_t shortAt = 0;
    for (int n = 0; n < 200000; ++n) {
      if (n == 100001) shortAt = text.size() + 5;
      text += "line " + std::to_string(n) + " of the scratch editor, short\r\n";
      if (n % 7500 == 0) {
        if (n == 75000) longAt = text.size() + 250 * 1024;
        text += longLine;
      }
    }
    const HWND editor = app->Control("Memo_SzovegSzerkeszto");
    app->Click("Button_Torles");
    app->WaitShown(2, timeoutMs);
    SetClipboardText(text);
    app->WaitShown(text.size() + 2, timeoutMs);
    Rest(1000);
    pinger->Reset();
    double t0 = NowMs();
    app->Click("Button_VagolapToSzovegSzerk");
    const bool loaded = WaitUntil([&] { return app->Length("Memo_SzovegSzerkeszto") == text.size() + 2; }, timeoutMs);
    ::RedrawWindow(editor, nullptr, nullptr, RDW_UPDATENOW);
    Say("editor load " + std::to_string(text.size()) + " " + (loaded ? Ms(NowMs() - t0) : "timeout") + " worst_pause " +
        Ms(pinger->Worst()));
    if (loaded) {
      SetClipboardText("pasted words ");
      std::size_t length = text.size() + 2;
      const auto edit = [&](const std::string& name, std::size_t at, const std::function<void()>& keys,
                            std::ptrdiff_t change) {
        DWORD_PTR ignored = 0;
        ::SendMessageTimeoutW(editor, EM_SETSEL, at, at, SMTO_NORMAL, 120000, &ignored);
        Rest(500);
        pinger->Reset();
        const double start = NowMs();
        keys();
        length = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(length) + change);
        const bool done = WaitUntil([&] { return app->Length("Memo_SzovegSzerkeszto") == length; }, timeoutMs);
        Rest(300);
        Say("editor " + name + " " + (done ? Ms(NowMs() - start) : "timeout") + " worst_pause " + Ms(pinger->Worst()) +
            " pings " + std::to_string(pinger->Count()));
      };
      const auto type = [&](wchar_t c, int count) {
        return [editor, c, count] {
          for (int k = 0; k < count; ++k) {
            ::PostMessageW(editor, WM_CHAR, c, 1);
            Rest(30);
          }
        };
      };
      const auto message = [editor](UINT msg) { return [editor, msg] { ::PostMessageW(editor, msg, 0, 0); }; };
      for (const auto& [where, at] :
           {std::pair<const char*, std::size_t>{"start", 0}, {"long-line", longAt}, {"short-line", shortAt}}) {
        const std::string place = std::string("-") + where;
        edit("type-50" + place, at, type(L'x', 50), 50);
        edit("backspace-50" + place, at + 50, type(L'\b', 50), -50);
        edit("paste" + place, at, message(WM_PASTE), 13);
        edit("undo" + place, at, message(WM_UNDO), -13);
      }
    }
  }

  for (const auto& [name, text] : HardTexts()) {
    if (!show(name, text)) break;
  }
  return 0;
}
