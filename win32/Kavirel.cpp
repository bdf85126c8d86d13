// Kavirel on Windows: the program's entry.
#include "Win32Api.h"

#include <commctrl.h>

#include <memory>
#include <optional>

#include "ApplicationWindow.h"
#include "FormWindow.h"
#include "SingleInstance.h"
#include "Win32HotKeyWindow.h"
#include "Win32Services.h"
#include "main.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int showCommand) {
  using namespace kavirel;

  // One copy runs from a folder: a later start brings it forward and ends, before it reads or
  // writes a file. The folder stays this copy's until the process ends.
  SingleInstance singleInstance(instance);
  if (const std::optional<int> exitCode = singleInstance.BringRunningCopyForward()) return *exitCode;

  // The tooltip control and the version 6 look of the standard controls.
  INITCOMMONCONTROLSEX commonControls{sizeof commonControls, ICC_STANDARD_CLASSES | ICC_BAR_CLASSES};
  ::InitCommonControlsEx(&commonControls);

  Win32Clipboard clipboard;
  Win32FileSystem fileSystem;
  Win32Profile profile(fileSystem);
  Win32Clock clock;
  Win32Environment environment;
  Win32ErrorBox errorBox;
  const TServices services{clipboard,
                           fileSystem,
                           profile,
                           clock,
                           environment,
                           errorBox,
                           [] { return std::make_unique<Win32HotKeyWindow>(); }};

  auto form = std::make_unique<TForm1>(services);
  // The task bar and Alt+Tab show the application's title; the window keeps its caption.
  ApplicationWindow application(form->ApplicationTitle(), instance);
  FormWindow window(*form, instance, application.Handle());
  application.SetMainWindow(window.Handle());
  errorBox.SetOwner(window.Handle());

  // The shut-down runs once, whether the window was closed or the Windows session ends.
  bool shutDown = false;
  auto shutDownOnce = [&] {
    if (shutDown) return;
    shutDown = true;
    ::ShowWindow(window.Handle(), SW_HIDE);
    application.Hide();
    form->Destroy();
  };
  window.OnSessionEnd = shutDownOnce;
  // A later start from this folder: the window comes forward (or the box that waits for an
  // answer), and while the program ends that start waits for it and then runs itself.
  singleInstance.Serve([&] {
    application.BringForward();
    return !shutDown;
  });

  // The timer runs before the start-up sequence: an error box of a failing start-up step
  // already handles its ticks.
  window.StartTimer();
  form->Create();
  // Started minimised (from a shortcut's settings): the window is minimised with the task-bar
  // button, which hides it.
  const bool minimized = showCommand == SW_MINIMIZE || showCommand == SW_SHOWMINIMIZED ||
                         showCommand == SW_SHOWMINNOACTIVE || showCommand == SW_FORCEMINIMIZE;
  window.ShowFirstTime(minimized ? SW_SHOWNOACTIVATE : showCommand);
  application.Show(minimized);

  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (window.TranslateDialogMessage(message)) continue;
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }

  shutDownOnce();
  window.Destroy();
  form.reset();
  return 0;
}
