#include "SingleInstance.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <utility>

#include "WindowInstance.h"

namespace kavirel {

namespace {

constexpr wchar_t kWindowClass[] = L"KavirelSingleInstance";
constexpr wchar_t kRequestName[] = L"Kavirel.BringForward";
// The answers to the request; 0 is what a window that is not ours, or no answer, gives.
constexpr LRESULT kCameForward = 1;
constexpr LRESULT kEnding = 2;
// How often a later start looks again while the running copy starts up or ends.
constexpr DWORD kRetryMs = 50;

std::wstring Hex(std::uint64_t value) {
  wchar_t text[24];
  std::swprintf(text, 24, L"%llx", static_cast<unsigned long long>(value));
  return text;
}

// The folder that holds the running executable.
std::wstring ExecutableFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const auto separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
}

// What tells the folder apart from every other: its volume's serial number and its file index,
// the same whatever path reaches it (another case, a short name, a mapped drive). Where the
// system does not tell them, its full path in upper case stands in, hashed (FNV-1a) to fit a
// kernel object's name.
std::wstring FolderIdentity(const std::wstring& folder) {
  const HANDLE handle =
      ::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(handle, &info) != FALSE;
    ::CloseHandle(handle);
    if (known) {
      return Hex(info.dwVolumeSerialNumber) + L"-" +
             Hex((static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow);
    }
  }
  std::wstring full(MAX_PATH, L'\0');
  const DWORD length = ::GetFullPathNameW(folder.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length == 0 || length >= full.size()) full = folder;
  full.resize(std::wcslen(full.c_str()));
  if (!full.empty()) ::CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
  std::uint64_t hash = 14695981039346656037ull;
  for (wchar_t c : full) hash = (hash ^ static_cast<std::uint16_t>(c)) * 1099511628211ull;
  return L"path-" + Hex(hash);
}

}  // namespace

SingleInstance::SingleInstance(HINSTANCE instance) : FInstance(instance) {
  FRequest = ::RegisterWindowMessageW(kRequestName);
  const std::wstring folder = ExecutableFolder();
  if (folder.empty()) return;
  // Local\: the copies of this logon session. Another user's session has copies of its own.
  FName = L"Local\\Kavirel-" + FolderIdentity(folder);
  FMutex = ::CreateMutexW(nullptr, FALSE, FName.c_str());
  if (!FMutex) return;
  // Abandoned: the copy that owned it was killed; its files are ours now.
  const DWORD state = ::WaitForSingleObject(FMutex, 0);
  FOwned = state == WAIT_OBJECT_0 || state == WAIT_ABANDONED;
}

SingleInstance::~SingleInstance() {
  if (FWindow) ::DestroyWindow(FWindow);
  if (FMapping) ::CloseHandle(FMapping);
  if (FMutex) {
    if (FOwned) ::ReleaseMutex(FMutex);
    ::CloseHandle(FMutex);
  }
}

std::optional<int> SingleInstance::BringRunningCopyForward(DWORD patienceMs) {
  // Where the folder has no mutex, nothing tells copies apart: this one runs, as before.
  if (!FMutex || FOwned) return std::nullopt;
  const ULONGLONG deadline = ::GetTickCount64() + patienceMs;
  const auto msLeft = [deadline] {
    const ULONGLONG now = ::GetTickCount64();
    return now >= deadline ? DWORD{0} : static_cast<DWORD>(deadline - now);
  };
  bool ending = false;
  for (;;) {
    // Asked once it is ending, the running copy is not asked again: it would bring its box
    // forward at every request.
    const HWND running = ending ? nullptr : RunningCopysWindow();
    if (running) {
      // A start is the user's own action, which lets this process take the foreground; the
      // running copy gets that right for its window.
      DWORD process = 0;
      ::GetWindowThreadProcessId(running, &process);
      ::AllowSetForegroundWindow(process);
      DWORD_PTR answer = 0;
      if (::SendMessageTimeoutW(running, FRequest, 0, 0, SMTO_NORMAL, std::max<DWORD>(msLeft(), 1), &answer) != 0) {
        if (answer == static_cast<DWORD_PTR>(kCameForward)) return 0;
        if (answer == static_cast<DWORD_PTR>(kEnding)) ending = true;
      }
    }
    // Otherwise it starts up and serves nobody yet, or is ending: its end hands the mutex over.
    const DWORD state = ::WaitForSingleObject(FMutex, std::min(kRetryMs, msLeft()));
    if (state == WAIT_OBJECT_0 || state == WAIT_ABANDONED) {
      FOwned = true;
      return std::nullopt;
    }
    if (state == WAIT_FAILED || msLeft() == 0) return 1;
  }
}

HWND SingleInstance::RunningCopysWindow() const {
  const HANDLE mapping = ::OpenFileMappingW(FILE_MAP_READ, FALSE, (FName + L"-window").c_str());
  if (!mapping) return nullptr;
  HWND window = nullptr;
  if (const void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(std::uint64_t))) {
    std::uint64_t value = 0;
    std::memcpy(&value, view, sizeof value);
    ::UnmapViewOfFile(view);
    window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(value));
  }
  ::CloseHandle(mapping);
  // Only a window of ours is asked: a handle left from an ended copy may name another window.
  wchar_t className[64] = {};
  if (!window || !::GetClassNameW(window, className, 64) || std::wcscmp(className, kWindowClass) != 0) return nullptr;
  return window;
}

void SingleInstance::Serve(std::function<bool()> bringForward) {
  if (!FOwned || FWindow) return;
  FBringForward = std::move(bringForward);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = StaticWndProc;
  windowClass.hInstance = FInstance;
  windowClass.lpszClassName = kWindowClass;
  ::RegisterClassExW(&windowClass);
  ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, FInstance, this);
  if (!FWindow) return;
  // A message-only window takes messages from other programs of the session, but none that
  // are broadcast; the later start finds it through this mapping.
  FMapping = ::CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(std::uint64_t),
                                  (FName + L"-window").c_str());
  if (!FMapping) return;
  if (void* view = ::MapViewOfFile(FMapping, FILE_MAP_WRITE, 0, 0, sizeof(std::uint64_t))) {
    const auto value = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(FWindow));
    std::memcpy(view, &value, sizeof value);
    ::UnmapViewOfFile(view);
  }
}

LRESULT CALLBACK SingleInstance::StaticWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DispatchToInstance(hwnd, msg, wParam, lParam, &SingleInstance::FWindow, [&](SingleInstance& self) {
    if (msg == self.FRequest && self.FRequest != 0) {
      return self.FBringForward && self.FBringForward() ? kCameForward : kEnding;
    }
    return ::DefWindowProcW(hwnd, msg, wParam, lParam);
  });
}

}  // namespace kavirel
