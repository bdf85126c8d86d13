// The application's own window: it never shows itself, but it owns the main window and the
// task-bar button, which therefore carries the application's title ("Kavirel", from the
// executable's name) while the main window keeps its caption. Alt+Tab lists it by that title
// too. Minimising the main window minimises this one, which hides the main window with it;
// restoring it from the task bar brings the main window back. Closing it from the task bar
// closes the main window.
#pragma once

#include "Win32Api.h"

#include <string>

namespace kavirel {

class ApplicationWindow {
 public:
  // The title is 8-bit text in the ANSI code page.
  ApplicationWindow(const std::string& title, HINSTANCE instance);
  ~ApplicationWindow();
  ApplicationWindow(const ApplicationWindow&) = delete;
  ApplicationWindow& operator=(const ApplicationWindow&) = delete;

  HWND Handle() const { return FHandle; }
  // The window it owns and stands for.
  void SetMainWindow(HWND main) { FMain = main; }
  // Puts the button on the task bar once the main window is shown; minimised, the main
  // window goes with it.
  void Show(bool minimized);
  // Takes the button off when the main window is hidden at the end.
  void Hide();
  // Brings the program to the front, as a click on its button does: a minimised program is
  // restored; the box that waits for an answer, or else the main window, becomes the active
  // window. A window that is not shown (before the start-up shows it, or at the end) stays so.
  void BringForward();

 private:
  static LRESULT CALLBACK StaticWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam);
  void ActivateMain();

  HWND FHandle = nullptr;
  HWND FMain = nullptr;
  bool FShown = false;
};

}  // namespace kavirel
