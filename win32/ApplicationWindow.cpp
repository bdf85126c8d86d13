#include "ApplicationWindow.h"

#include <cwchar>

#include "AppIcon.h"
#include "Win32Services.h"
#include "WindowInstance.h"

namespace kavirel {

namespace {
constexpr wchar_t kApplicationClass[] = L"KavirelApplication";
// Posted to itself: the main window is activated once the system has finished activating
// this one.
constexpr UINT kActivateMain = WM_APP + 1;
}  // namespace

ApplicationWindow::ApplicationWindow(const std::string& title, HINSTANCE instance) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = StaticWndProc;
  windowClass.hInstance = instance;
  // The task bar and Alt+Tab show this window's icon.
  windowClass.hIcon = LoadAppIcon(instance, false);
  windowClass.hIconSm = LoadAppIcon(instance, true);
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  windowClass.lpszClassName = kApplicationClass;
  ::RegisterClassExW(&windowClass);

  // A window with a caption gets a task-bar button when it is visible and owned by nobody;
  // with no size it is never seen. It stands at the middle of the desktop, where the main
  // window is, so that minimising and restoring animate from there.
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  ::CreateWindowExW(0, kApplicationClass, WideFromAnsi(title).c_str(),
                    WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPSIBLINGS, (work.left + work.right) / 2,
                    (work.top + work.bottom) / 2, 0, 0, nullptr, nullptr, instance, this);
  // The button's menu offers Restore, Minimise and Close: there is nothing to move or size.
  if (const HMENU menu = ::GetSystemMenu(FHandle, FALSE)) {
    for (UINT command : {SC_MAXIMIZE, SC_SIZE, SC_MOVE}) ::DeleteMenu(menu, command, MF_BYCOMMAND);
  }
}

ApplicationWindow::~ApplicationWindow() {
  if (FHandle) ::DestroyWindow(FHandle);
}

void ApplicationWindow::Show(bool minimized) {
  FShown = true;
  ::ShowWindow(FHandle, minimized ? SW_SHOWMINNOACTIVE : SW_SHOWNA);
}

void ApplicationWindow::Hide() {
  FShown = false;
  ::ShowWindow(FHandle, SW_HIDE);
}

void ApplicationWindow::BringForward() {
  if (FShown && ::IsIconic(FHandle)) {
    // Restored, it shows the main window again and activates it (WM_SIZE).
    ::ShowWindow(FHandle, SW_RESTORE);
    return;
  }
  // A box of ours that waits for an answer (owned by the main window, or by nobody while the
  // main window is hidden at the start or at the end), else the main window.
  HWND target = FMain;
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND hwnd, LPARAM found) -> BOOL {
        wchar_t className[16] = {};
        if (!::IsWindowVisible(hwnd) || !::IsWindowEnabled(hwnd) || !::GetClassNameW(hwnd, className, 16) ||
            std::wcscmp(className, L"#32770") != 0) {
          return TRUE;
        }
        *reinterpret_cast<HWND*>(found) = hwnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&target));
  if (target && ::IsWindowVisible(target)) ::SetForegroundWindow(target);
}

void ApplicationWindow::ActivateMain() {
  if (!FMain || !::IsWindowVisible(FMain) || ::IsIconic(FHandle)) return;
  // While a box of ours is open the main window takes no input: the box comes forward.
  HWND target = ::GetLastActivePopup(FHandle);
  if (!target || target == FHandle || !::IsWindowVisible(target) || !::IsWindowEnabled(target)) target = FMain;
  if (!::IsWindowEnabled(target)) {
    if (const HWND popup = ::GetWindow(target, GW_ENABLEDPOPUP)) target = popup;
  }
  ::SetForegroundWindow(target);
}

LRESULT CALLBACK ApplicationWindow::StaticWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DispatchToInstance(hwnd, msg, wParam, lParam, &ApplicationWindow::FHandle,
                            [&](ApplicationWindow& self) { return self.WndProc(msg, wParam, lParam); });
}

LRESULT ApplicationWindow::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_ACTIVATE:
      // Clicking the task-bar button or choosing it with Alt+Tab activates this window; the
      // user meant the main window.
      if (LOWORD(wParam) != WA_INACTIVE) ::PostMessageW(FHandle, kActivateMain, 0, 0);
      return 0;
    case kActivateMain:
      if (::GetActiveWindow() == FHandle) ActivateMain();
      return 0;
    case WM_SIZE:
      if (FMain && FShown) {
        if (wParam == SIZE_MINIMIZED) {
          ::ShowWindow(FMain, SW_HIDE);
        } else if (!::IsWindowVisible(FMain)) {
          ::ShowWindow(FMain, SW_SHOW);
          ActivateMain();
        }
      }
      return 0;
    case WM_CLOSE:
      // The button's Close: the main window closes the way its own close box closes it.
      if (FMain) ::PostMessageW(FMain, WM_CLOSE, 0, 0);
      return 0;
  }
  return ::DefWindowProcW(FHandle, msg, wParam, lParam);
}

}  // namespace kavirel
