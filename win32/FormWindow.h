// The Win32 window that shows a TForm1: one native control per TControl at the control's
// place, scaled with the screen's DPI, kept in step with the control, its events fed back.
#pragma once

#include "Win32Api.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "main.h"

namespace kavirel {

class ClipboardViewWindow;

// Every control window (and the form's own) carries its control's name in this window
// property, as a global atom, so that other programs can find Button_M1 by name.
constexpr wchar_t kControlNameProperty[] = L"KavirelName";
// The child window id of control i of TForm1::Controls(); clear of IDOK and IDCANCEL,
// which the dialog manager sends for Enter and Esc.
constexpr int kFirstControlId = 1000;

class FormWindow {
 public:
  // The owner, when given, stands for the application on the task bar (ApplicationWindow).
  FormWindow(TForm1& form, HINSTANCE instance, HWND owner = nullptr);
  ~FormWindow();
  FormWindow(const FormWindow&) = delete;
  FormWindow& operator=(const FormWindow&) = delete;

  HWND Handle() const { return FHandle; }
  // Runs Timer1 through a system timer of this window, so that its ticks are also handled
  // inside a message box's loop.
  void StartTimer();
  // Shows the window, centred on the desktop (only this first time).
  void ShowFirstTime(int showCommand);
  // Keyboard navigation between the controls (Tab, arrows, Space); true when handled.
  bool TranslateDialogMessage(MSG& message);
  // Tab and Shift+Tab: the focus to the next or the previous control in the table's order.
  void MoveFocus(bool backwards);
  // Ends the window and its controls, after the controls' texts are safe in the core.
  void Destroy();

  // The Windows session ends: the program has to do its shut-down now.
  std::function<void()> OnSessionEnd;

 private:
  struct Widget {
    TControl* Control;
    HWND Handle;
    ATOM Name;
    // A label is as wide as its text when the text needs more than its place: Win32's
    // static control would wrap it instead, and the line below is cut off.
    int ExtraWidth = 0;
  };

  static LRESULT CALLBACK StaticWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK NoteEditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR data);
  void PasteIntoNote(HWND edit);
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam);

  void CreateControls();
  // The core's timers that run only now and then, each with its system timer's identifier.
  std::array<std::pair<TTimer*, UINT_PTR>, 3> OccasionalTimers() const;
  HWND CreateControlWindow(TControl& control, int index);
  void CreateTooltips();
  void Sync(TControl& control, TProperty property);
  void ShowText(TTextBox& box);
  void DetachFromCore();

  int Scale(int value) const { return ::MulDiv(value, static_cast<int>(FDpi), 96); }
  int SystemMetric(int index) const;
  RECT ControlRect(const TControl& control) const;
  RECT WidgetRect(const Widget& widget) const;
  void FitLabels();
  HFONT FontFor(const TFontSpec& wanted);
  void ApplyFonts();
  void DeleteFonts();
  HBRUSH BrushFor(TColor color);
  Widget* WidgetOf(HWND hwnd);

  void Layout();
  void UpdateScrollBars();
  void OnScroll(int bar, WPARAM request);
  void OnCommand(WPARAM wParam, LPARAM lParam);
  void OnContextMenu(HWND target, LPARAM at);
  LRESULT OnControlColor(HDC dc, HWND control, UINT msg, WPARAM wParam, LPARAM lParam);
  void OnDpiChanged(UINT dpi, const RECT& suggested);
  void OnEnable(bool enabled);

  TForm1& FForm;
  HINSTANCE FInstance;
  HWND FHandle = nullptr;
  HWND FTooltip = nullptr;
  HWND FFocus = nullptr;
  ATOM FFormName = 0;
  UINT FDpi = 96;
  std::vector<Widget> FWidgets;
  // The read-only clipboard view and the scratch editor are windows of our own; the notes are
  // edit controls.
  std::unique_ptr<ClipboardViewWindow> FClipboardView;
  std::unique_ptr<ClipboardViewWindow> FEditor;
  std::map<std::tuple<std::string, int, bool>, HFONT> FFonts;
  std::map<TColor, HBRUSH> FBrushes;
  int FContentWidth = 0;  // at 96 dpi: what the controls need
  int FContentHeight = 0;
  int FScrollX = 0;  // in pixels of the current DPI
  int FScrollY = 0;
  bool FUpdatingScrollBars = false;
  // Our own SetWindowTextA makes the edit report a change like the user's typing does.
  int FShowingText = 0;
};

}  // namespace kavirel
