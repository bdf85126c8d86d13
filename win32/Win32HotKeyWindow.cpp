#include "Win32HotKeyWindow.h"

#include "WindowInstance.h"

namespace kavirel {

namespace {
constexpr wchar_t kHotKeyWindowClass[] = L"KavirelHotKeyWindow";
}

Win32HotKeyWindow::Win32HotKeyWindow() {
  // Until someone hooks it, the window behaves like any window without a procedure of
  // its own.
  FWindowProc = [this](TMessage& message) {
    message.Result = ::DefWindowProcW(FHandle, message.Msg, message.WParam, message.LParam);
  };
  const HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = StaticWndProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kHotKeyWindowClass;
  ::RegisterClassExW(&windowClass);
  // The system posts WM_HOTKEY to the window; a message-only window is enough for that
  // and never shows up anywhere.
  ::CreateWindowExW(0, kHotKeyWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
}

Win32HotKeyWindow::~Win32HotKeyWindow() {
  if (FHandle) ::DestroyWindow(FHandle);
}

LRESULT CALLBACK Win32HotKeyWindow::StaticWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DispatchToInstance(hwnd, msg, wParam, lParam, &Win32HotKeyWindow::FHandle, [&](Win32HotKeyWindow& self) {
    if (!self.FWindowProc) return ::DefWindowProcW(hwnd, msg, wParam, lParam);
    TMessage message;
    message.Msg = msg;
    message.WParam = wParam;
    message.LParam = lParam;
    // The procedure may be replaced while it runs: call a copy.
    const TWndMethod proc = self.FWindowProc;
    proc(message);
    return message.Result;
  });
}

static_assert(MOD_ALT == MOD_ALT_FLAG && MOD_CONTROL == MOD_CONTROL_FLAG && MOD_SHIFT == MOD_SHIFT_FLAG &&
              WM_HOTKEY == WM_HOTKEY_MESSAGE);

bool Win32HotKeyWindow::RegisterHotKey(int id, unsigned modifiers, unsigned virtualKey) {
  // The core's modifier flags are the system's own MOD_ALT, MOD_CONTROL and MOD_SHIFT. A
  // refusal (another program holds the combination) is an answer, not an error.
  return FHandle && ::RegisterHotKey(FHandle, id, modifiers, virtualKey) != FALSE;
}

bool Win32HotKeyWindow::UnregisterHotKey(int id) { return FHandle && ::UnregisterHotKey(FHandle, id) != FALSE; }

}  // namespace kavirel
