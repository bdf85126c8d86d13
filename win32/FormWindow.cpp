#include "FormWindow.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>

#include "AppIcon.h"
#include "ClipboardViewWindow.h"
#include "TextRules.h"
#include "Win32Services.h"
#include "WindowInstance.h"

namespace kavirel {

namespace {

constexpr wchar_t kFormClass[] = L"KavirelForm";
constexpr wchar_t kIndicatorClass[] = L"KavirelIndicator";
constexpr UINT_PTR kTimerId = 1;
constexpr UINT_PTR kAutoSaveTimerId = 2;
constexpr UINT_PTR kConvertTimerId = 3;
constexpr UINT_PTR kSlotJobTimerId = 4;
constexpr int kScrollLine = 16;  // at 96 dpi

COLORREF ToColorRef(TColor color) { return RGB((color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF); }

// The DPI the window is shown at. GetDpiForWindow comes with Windows 10; before it the whole
// desktop had one DPI.
UINT DpiOf(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpiForWindow && hwnd) {
    if (const UINT dpi = getDpiForWindow(hwnd)) return dpi;
  }
  const HDC screen = ::GetDC(nullptr);
  const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
  ::ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// A system metric at the window's DPI (GetSystemMetricsForDpi comes with Windows 10).
int SystemMetricForDpi(int index, UINT dpi) {
  using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);
  static const auto getSystemMetricsForDpi = reinterpret_cast<GetSystemMetricsForDpiFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetSystemMetricsForDpi")));
  if (getSystemMetricsForDpi) return getSystemMetricsForDpi(index, dpi);
  return ::GetSystemMetrics(index);
}

// The round change indicator: a circle in the control's fill colour with a black outline,
// drawn the way the VCL's TShape draws one.
LRESULT CALLBACK IndicatorWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_NCCREATE:
      ::SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
      break;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      const auto* shape = reinterpret_cast<const TShape*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
      PAINTSTRUCT paint;
      const HDC dc = ::BeginPaint(hwnd, &paint);
      RECT client;
      ::GetClientRect(hwnd, &client);
      ::FillRect(dc, &client, ::GetSysColorBrush(COLOR_BTNFACE));
      if (shape) {
        const int penWidth = std::max(1, ::MulDiv(1, static_cast<int>(DpiOf(hwnd)), 96));
        int x = penWidth / 2;
        int y = x;
        const int w = client.right - penWidth + 1;
        const int h = client.bottom - penWidth + 1;
        const int side = std::min(w, h);
        x += (w - side) / 2;
        y += (h - side) / 2;
        const HPEN pen = ::CreatePen(PS_SOLID, penWidth, RGB(0, 0, 0));
        const HBRUSH brush = ::CreateSolidBrush(ToColorRef(shape->FillColor()));
        const HGDIOBJ oldPen = ::SelectObject(dc, pen);
        const HGDIOBJ oldBrush = ::SelectObject(dc, brush);
        ::Ellipse(dc, x, y, x + side, y + side);
        ::SelectObject(dc, oldBrush);
        ::SelectObject(dc, oldPen);
        ::DeleteObject(brush);
        ::DeleteObject(pen);
      }
      ::EndPaint(hwnd, &paint);
      return 0;
    }
  }
  return ::DefWindowProcW(hwnd, msg, wParam, lParam);
}

void RegisterWindowClasses(HINSTANCE instance, WNDPROC formProc) {
  WNDCLASSEXW form{};
  form.cbSize = sizeof form;
  form.lpfnWndProc = formProc;
  form.hInstance = instance;
  form.hIcon = LoadAppIcon(instance, false);
  form.hIconSm = LoadAppIcon(instance, true);
  form.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  form.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  form.lpszClassName = kFormClass;
  ::RegisterClassExW(&form);

  WNDCLASSEXW indicator{};
  indicator.cbSize = sizeof indicator;
  indicator.style = CS_HREDRAW | CS_VREDRAW;
  indicator.lpfnWndProc = IndicatorWndProc;
  indicator.hInstance = instance;
  indicator.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  indicator.lpszClassName = kIndicatorClass;
  ::RegisterClassExW(&indicator);
}

std::wstring WindowTextW(HWND hwnd) {
  const int length = ::GetWindowTextLengthW(hwnd);
  if (length <= 0) return {};
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  const int got = ::GetWindowTextW(hwnd, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(got, 0)));
  return text;
}

// The clipboard's text as a Unicode edit control pastes it; empty when there is none or
// another program holds the clipboard.
std::wstring ClipboardTextW(HWND owner) {
  std::wstring text;
  if (!::OpenClipboard(owner)) return text;
  if (const HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* chars = static_cast<const wchar_t*>(::GlobalLock(data))) {
      text.assign(chars, ::wcsnlen(chars, ::GlobalSize(data) / sizeof(wchar_t)));
      ::GlobalUnlock(data);
    }
  }
  ::CloseClipboard();
  return text;
}

std::string WindowTextA(HWND hwnd) {
  const int length = ::GetWindowTextLengthA(hwnd);
  if (length <= 0) return {};
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  const int got = ::GetWindowTextA(hwnd, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(std::max(got, 0)));
  return text;
}

}  // namespace

FormWindow::FormWindow(TForm1& form, HINSTANCE instance, HWND owner) : FForm(form), FInstance(instance) {
  RegisterWindowClasses(instance, StaticWndProc);
  for (const TControl* control : form.Controls()) {
    FContentWidth = std::max(FContentWidth, control->Bounds.Left + control->Bounds.Width);
    FContentHeight = std::max(FContentHeight, control->Bounds.Top + control->Bounds.Height);
  }

  // Created on the primary monitor, where it will be centred, so that it starts with
  // that monitor's DPI.
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  ::CreateWindowExW(0, kFormClass, WideFromUtf8(TForm1::Caption).c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
                    work.left, work.top, 0, 0, owner, nullptr, instance, this);
  FDpi = DpiOf(FHandle);
  ::SetWindowPos(FHandle, nullptr, 0, 0, Scale(TForm1::Width), Scale(TForm1::Height),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  FFormName = ::GlobalAddAtomW(WideFromUtf8(form.Name()).c_str());
  ::SetPropW(FHandle, kControlNameProperty, reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(FFormName)));

  CreateControls();
  CreateTooltips();
  UpdateScrollBars();
}

FormWindow::~FormWindow() {
  Destroy();
  FClipboardView.reset();
  FEditor.reset();
  DeleteFonts();
  for (auto& [color, brush] : FBrushes) ::DeleteObject(brush);
}

void FormWindow::Destroy() {
  if (FHandle) ::DestroyWindow(FHandle);
}

// ---- Controls -----------------------------------------------------------------------------

void FormWindow::CreateControls() {
  const auto& controls = FForm.Controls();
  FWidgets.reserve(controls.size());
  for (std::size_t i = 0; i < controls.size(); ++i) {
    TControl& control = *controls[i];
    const HWND hwnd = CreateControlWindow(control, static_cast<int>(i));
    const ATOM name = ::GlobalAddAtomW(WideFromUtf8(control.Name()).c_str());
    ::SetPropW(hwnd, kControlNameProperty, reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(name)));
    ::EnableWindow(hwnd, control.Enabled());
    FWidgets.push_back(Widget{&control, hwnd, name});

    if (control.Kind == TControlKind::Edit || control.Kind == TControlKind::Memo) {
      auto& box = static_cast<TTextBox&>(control);
      // No limit of our own: the edit control's default one is far too small for a clipboard.
      if (!control.ReadOnly) ::SendMessageW(hwnd, EM_SETLIMITTEXT, 0, 0);
      ShowText(box);
      if (FEditor && hwnd == FEditor->Handle()) {
        box.FetchUserText = [editor = FEditor.get()] { return std::string(editor->Text()); };
      } else if (!control.ReadOnly) {
        box.FetchUserText = [hwnd] { return WindowTextA(hwnd); };
      }
      if (control.Kind == TControlKind::Edit)
        ::SetWindowSubclass(hwnd, NoteEditProc, 0, reinterpret_cast<DWORD_PTR>(this));
    }
    control.OnPropertyChanged = [this](TControl& changed, TProperty property) { Sync(changed, property); };
  }
  ApplyFonts();

  // The timers that run only now and then: the autosave's while something typed is not yet
  // saved, the conversion's while Ctrl+T waits for a text still on its way, the slot files'
  // while a save, restore or delete is on its way.
  for (const auto& [timer, id] : OccasionalTimers()) {
    timer->OnEnabledChanged = [this, id = id](TTimer& changed) {
      if (changed.Enabled()) {
        ::SetTimer(FHandle, id, static_cast<UINT>(changed.Interval), nullptr);
      } else {
        ::KillTimer(FHandle, id);
      }
    };
  }
}

std::array<std::pair<TTimer*, UINT_PTR>, 3> FormWindow::OccasionalTimers() const {
  return {{{FForm.Timer_AutoMentes, kAutoSaveTimerId},
           {FForm.Timer_Konvertalas, kConvertTimerId},
           {FForm.Timer_Fajlmuveletek, kSlotJobTimerId}}};
}

// A single-line edit pastes only the first line of a text and drops the rest (or pastes a
// lone CR into the note). A note takes the whole text instead, each line break as the
// one-line box's rule has it, so it looks as on Linux and shows what the notes file gets.
LRESULT CALLBACK FormWindow::NoteEditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
  const bool paste = msg == WM_PASTE ||
                     // Shift+Insert pastes without a WM_PASTE in some edit controls.
                     (msg == WM_KEYDOWN && wParam == VK_INSERT && (::GetKeyState(VK_SHIFT) & 0x8000) &&
                      !(::GetKeyState(VK_CONTROL) & 0x8000));
  if (paste && !(::GetWindowLongW(hwnd, GWL_STYLE) & ES_READONLY)) {
    reinterpret_cast<FormWindow*>(data)->PasteIntoNote(hwnd);
    return 0;
  }
  if (msg == WM_NCDESTROY) ::RemoveWindowSubclass(hwnd, NoteEditProc, 0);
  return ::DefSubclassProc(hwnd, msg, wParam, lParam);
}

void FormWindow::PasteIntoNote(HWND edit) {
  const std::wstring pasted = ClipboardTextW(edit);
  DWORD start = 0, end = 0;
  ::SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  if (!HasLineBreak<wchar_t>(pasted)) {
    // What the edit itself would do.
    if (!pasted.empty() || start != end) {
      ::SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(pasted.c_str()));
    }
    return;
  }
  // The rule is the whole note's: a break at the start of the pasted text is a space after
  // the text before it.
  std::wstring note = WindowTextW(edit);
  start = std::min<DWORD>(start, static_cast<DWORD>(note.size()));
  end = std::clamp<DWORD>(end, start, static_cast<DWORD>(note.size()));
  note.replace(start, end - start, pasted);
  std::size_t cursor = start + pasted.size();
  const std::wstring line = OneLineText<wchar_t>(note, &cursor);
  // One step that the edit's Undo takes back, as its own paste is.
  ::SendMessageW(edit, EM_SETSEL, 0, -1);
  ::SendMessageW(edit, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(line.c_str()));
  ::SendMessageW(edit, EM_SETSEL, cursor, cursor);
}

HWND FormWindow::CreateControlWindow(TControl& control, int index) {
  const wchar_t* className = WC_BUTTONW;
  DWORD style = WS_CHILD | WS_VISIBLE;
  DWORD exStyle = 0;
  void* createParam = nullptr;
  switch (control.Kind) {
    case TControlKind::Button: style |= WS_TABSTOP | BS_PUSHBUTTON; break;
    case TControlKind::CheckBox: style |= WS_TABSTOP | BS_AUTOCHECKBOX; break;
    case TControlKind::Label:
      className = WC_STATICW;
      style |= SS_NOPREFIX | (control.Alignment == TAlignment::Right ? SS_RIGHT : SS_LEFT);
      break;
    case TControlKind::Shape:
      className = kIndicatorClass;
      createParam = &control;
      break;
    case TControlKind::Edit:
      className = WC_EDITW;
      exStyle = WS_EX_CLIENTEDGE;
      style |= WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL;
      break;
    case TControlKind::Memo: {
      // Both boxes are word-wrapped windows of our own, with a vertical scroll bar: the
      // system's multi-line edit control stalls the window for minutes on a large text.
      const RECT at = ControlRect(control);
      auto& box = control.ReadOnly ? FClipboardView : FEditor;
      box = std::make_unique<ClipboardViewWindow>(
          FHandle, kFirstControlId + index, at, FInstance,
          control.ReadOnly ? ClipboardViewWindow::Mode::View : ClipboardViewWindow::Mode::Editor);
      // The form's colours; without any (the editor), an edit control's own.
      const bool own = control.Color != clBtnFace;
      box->SetColors(own ? ToColorRef(control.FontColor) : ::GetSysColor(COLOR_WINDOWTEXT),
                     own ? ToColorRef(control.Color) : ::GetSysColor(COLOR_WINDOW));
      return box->Handle();
    }
  }
  const RECT at = ControlRect(control);
  const HWND hwnd =
      ::CreateWindowExW(exStyle, className, WideFromUtf8(control.Caption).c_str(), style, at.left, at.top,
                        at.right - at.left, at.bottom - at.top, FHandle,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + index)), FInstance, createParam);
  if (control.Kind == TControlKind::CheckBox) {
    ::SendMessageW(hwnd, BM_SETCHECK, static_cast<TCheckBox&>(control).Checked() ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  return hwnd;
}

void FormWindow::CreateTooltips() {
  FTooltip =
      ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, FHandle, nullptr, FInstance, nullptr);
  ::SendMessageW(FTooltip, TTM_SETDELAYTIME, TTDT_INITIAL, MAKELPARAM(TForm1::HintPauseMs, 0));
  ::SendMessageW(FTooltip, TTM_SETDELAYTIME, TTDT_AUTOPOP, MAKELPARAM(TForm1::HintHidePauseMs, 0));
  // From one hinted control to the next the tip changes at once.
  ::SendMessageW(FTooltip, TTM_SETDELAYTIME, TTDT_RESHOW, MAKELPARAM(0, 0));

  for (std::size_t i = 0; i < FWidgets.size(); ++i) {
    const Widget& widget = FWidgets[i];
    if (widget.Control->Hint.empty()) continue;
    std::wstring hint = WideFromUtf8(widget.Control->Hint);
    // Two tools for one hint: the control's own window while it takes the mouse, and its
    // rectangle on the form while it is disabled, when the form gets its mouse messages.
    TTTOOLINFOW tool{};
    tool.cbSize = TTTOOLINFOW_V2_SIZE;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = FHandle;
    tool.uId = reinterpret_cast<UINT_PTR>(widget.Handle);
    tool.lpszText = hint.data();
    ::SendMessageW(FTooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));

    tool.uFlags = TTF_SUBCLASS;
    tool.uId = kFirstControlId + i;
    tool.rect = ControlRect(*widget.Control);
    ::SendMessageW(FTooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

FormWindow::Widget* FormWindow::WidgetOf(HWND hwnd) {
  if (!hwnd || ::GetParent(hwnd) != FHandle) return nullptr;
  const int index = ::GetDlgCtrlID(hwnd) - kFirstControlId;
  if (index < 0 || index >= static_cast<int>(FWidgets.size())) return nullptr;
  return &FWidgets[static_cast<std::size_t>(index)];
}

void FormWindow::Sync(TControl& control, TProperty property) {
  const auto found = std::find_if(FWidgets.begin(), FWidgets.end(),
                                  [&control](const Widget& widget) { return widget.Control == &control; });
  if (found == FWidgets.end()) return;
  const HWND hwnd = found->Handle;
  switch (property) {
    case TProperty::Enabled:
      // A control that loses the focus by being disabled hands it to the next one, so the
      // keyboard keeps working (clicking M1 disables every M button, itself included).
      if (!control.Enabled() && ::GetFocus() == hwnd) {
        if (const HWND next = ::GetNextDlgTabItem(FHandle, hwnd, FALSE); next && next != hwnd) ::SetFocus(next);
      }
      ::EnableWindow(hwnd, control.Enabled());
      break;
    case TProperty::Checked:
      ::SendMessageW(hwnd, BM_SETCHECK, static_cast<TCheckBox&>(control).Checked() ? BST_CHECKED : BST_UNCHECKED, 0);
      break;
    case TProperty::FillColor: ::InvalidateRect(hwnd, nullptr, FALSE); break;
    case TProperty::Text: ShowText(static_cast<TTextBox&>(control)); break;
  }
}

void FormWindow::ShowText(TTextBox& box) {
  const auto found =
      std::find_if(FWidgets.begin(), FWidgets.end(), [&box](const Widget& widget) { return widget.Control == &box; });
  if (found == FWidgets.end()) return;
  // The boxes of our own show a lone LF or CR as a line break themselves, and keep the bytes.
  for (ClipboardViewWindow* own : {FClipboardView.get(), FEditor.get()}) {
    if (own && found->Handle == own->Handle()) {
      own->SetText(box.Text());
      return;
    }
  }
  ++FShowingText;
  ::SetWindowTextA(found->Handle, box.Text().c_str());
  --FShowingText;
}

// The core outlives the windows: before they go, every text the user typed is taken into
// its box, and nothing calls back into a window any more.
void FormWindow::DetachFromCore() {
  if (FClipboardView) FClipboardView->SetText({});
  for (Widget& widget : FWidgets) {
    if (widget.Control->Kind == TControlKind::Edit || widget.Control->Kind == TControlKind::Memo) {
      auto& box = static_cast<TTextBox&>(*widget.Control);
      box.Text();
      box.FetchUserText = nullptr;
    }
    widget.Control->OnPropertyChanged = nullptr;
    ::RemovePropW(widget.Handle, kControlNameProperty);
    ::GlobalDeleteAtom(widget.Name);
  }
  FWidgets.clear();
  FForm.Timer_AutoMentes->OnEnabledChanged = nullptr;
  FForm.Timer_Konvertalas->OnEnabledChanged = nullptr;
  ::RemovePropW(FHandle, kControlNameProperty);
  ::GlobalDeleteAtom(FFormName);
}

// ---- Fonts and colours --------------------------------------------------------------------

RECT FormWindow::ControlRect(const TControl& control) const {
  const TBounds& b = control.Bounds;
  const int left = Scale(b.Left) - FScrollX;
  const int top = Scale(b.Top) - FScrollY;
  return RECT{left, top, left + Scale(b.Width), top + Scale(b.Height)};
}

RECT FormWindow::WidgetRect(const Widget& widget) const {
  RECT rect = ControlRect(*widget.Control);
  // A right-aligned label keeps its right edge and grows to the left.
  if (widget.Control->Alignment == TAlignment::Right) {
    rect.left -= widget.ExtraWidth;
  } else {
    rect.right += widget.ExtraWidth;
  }
  return rect;
}

void FormWindow::FitLabels() {
  const HDC dc = ::GetDC(FHandle);
  for (Widget& widget : FWidgets) {
    if (widget.Control->Kind != TControlKind::Label) continue;
    const std::wstring caption = WideFromUtf8(widget.Control->Caption);
    const HGDIOBJ oldFont = ::SelectObject(dc, FontFor(widget.Control->Font));
    SIZE extent{};
    ::GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &extent);
    ::SelectObject(dc, oldFont);
    widget.ExtraWidth = std::max(0, static_cast<int>(extent.cx) - Scale(widget.Control->Bounds.Width));
  }
  ::ReleaseDC(FHandle, dc);
}

HFONT FormWindow::FontFor(const TFontSpec& wanted) {
  const auto key = std::make_tuple(wanted.Name, wanted.Height, wanted.Bold);
  if (auto found = FFonts.find(key); found != FFonts.end()) return found->second;
  // A negative height is the characters' height in pixels at 96 dpi.
  const HFONT font = ::CreateFontW(Scale(wanted.Height), 0, 0, 0, wanted.Bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE,
                                   FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                   DEFAULT_PITCH | FF_SWISS, WideFromUtf8(wanted.Name).c_str());
  FFonts.emplace(key, font);
  return font;
}

void FormWindow::ApplyFonts() {
  for (const Widget& widget : FWidgets) {
    ::SendMessageW(widget.Handle, WM_SETFONT, reinterpret_cast<WPARAM>(FontFor(widget.Control->Font)), TRUE);
  }
  FitLabels();
}

void FormWindow::DeleteFonts() {
  for (auto& [key, font] : FFonts) ::DeleteObject(font);
  FFonts.clear();
}

int FormWindow::SystemMetric(int index) const { return SystemMetricForDpi(index, FDpi); }

HBRUSH FormWindow::BrushFor(TColor color) {
  if (auto found = FBrushes.find(color); found != FBrushes.end()) return found->second;
  const HBRUSH brush = ::CreateSolidBrush(ToColorRef(color));
  FBrushes.emplace(color, brush);
  return brush;
}

LRESULT FormWindow::OnControlColor(HDC dc, HWND control, UINT msg, WPARAM wParam, LPARAM lParam) {
  const Widget* widget = WidgetOf(control);
  if (!widget || widget->Control->Color == clBtnFace) return ::DefWindowProcW(FHandle, msg, wParam, lParam);
  // The clipboard view: a read-only edit asks with WM_CTLCOLORSTATIC, an editable one with
  // WM_CTLCOLOREDIT.
  ::SetTextColor(dc, ToColorRef(widget->Control->FontColor));
  ::SetBkColor(dc, ToColorRef(widget->Control->Color));
  return reinterpret_cast<LRESULT>(BrushFor(widget->Control->Color));
}

// ---- Placing and scrolling ----------------------------------------------------------------

void FormWindow::Layout() {
  HDWP positions = ::BeginDeferWindowPos(static_cast<int>(FWidgets.size()));
  for (std::size_t i = 0; i < FWidgets.size(); ++i) {
    const RECT at = WidgetRect(FWidgets[i]);
    if (positions) {
      positions = ::DeferWindowPos(positions, FWidgets[i].Handle, nullptr, at.left, at.top, at.right - at.left,
                                   at.bottom - at.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (FTooltip && !FWidgets[i].Control->Hint.empty()) {
      TTTOOLINFOW tool{};
      tool.cbSize = TTTOOLINFOW_V2_SIZE;
      tool.hwnd = FHandle;
      tool.uId = kFirstControlId + i;
      tool.rect = at;
      ::SendMessageW(FTooltip, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tool));
    }
  }
  if (positions) ::EndDeferWindowPos(positions);
}

// The controls keep their places; a window smaller than they need gets scroll bars.
void FormWindow::UpdateScrollBars() {
  if (FUpdatingScrollBars) return;
  FUpdatingScrollBars = true;
  // The room there would be without any scroll bar: a bar shown now takes some of it.
  RECT client;
  ::GetClientRect(FHandle, &client);
  const LONG style = ::GetWindowLongW(FHandle, GWL_STYLE);
  const int barWidth = SystemMetric(SM_CXVSCROLL);
  const int barHeight = SystemMetric(SM_CYHSCROLL);
  const int fullWidth = client.right + ((style & WS_VSCROLL) ? barWidth : 0);
  const int fullHeight = client.bottom + ((style & WS_HSCROLL) ? barHeight : 0);
  const int contentWidth = Scale(FContentWidth);
  const int contentHeight = Scale(FContentHeight);
  // One bar narrows the room for the other, which may then be needed too.
  bool horizontal = contentWidth > fullWidth;
  bool vertical = contentHeight > fullHeight;
  horizontal = contentWidth > fullWidth - (vertical ? barWidth : 0);
  vertical = contentHeight > fullHeight - (horizontal ? barHeight : 0);
  const int width = fullWidth - (vertical ? barWidth : 0);
  const int height = fullHeight - (horizontal ? barHeight : 0);

  auto setBar = [this](int bar, int content, int page, int& position) {
    position = std::clamp(position, 0, std::max(0, content - page));
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = 0;
    info.nMax = content - 1;
    info.nPage = static_cast<UINT>(std::max(page, 0));
    info.nPos = position;
    ::SetScrollInfo(FHandle, bar, &info, TRUE);
  };
  setBar(SB_HORZ, contentWidth, width, FScrollX);
  setBar(SB_VERT, contentHeight, height, FScrollY);
  FUpdatingScrollBars = false;
  Layout();
}

void FormWindow::OnScroll(int bar, WPARAM request) {
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_ALL;
  ::GetScrollInfo(FHandle, bar, &info);
  int position = info.nPos;
  switch (LOWORD(request)) {
    case SB_LINEUP: position -= Scale(kScrollLine); break;
    case SB_LINEDOWN: position += Scale(kScrollLine); break;
    case SB_PAGEUP: position -= static_cast<int>(info.nPage); break;
    case SB_PAGEDOWN: position += static_cast<int>(info.nPage); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: position = info.nTrackPos; break;
    case SB_TOP: position = info.nMin; break;
    case SB_BOTTOM: position = info.nMax; break;
    default: return;
  }
  position = std::clamp(position, 0, std::max(0, info.nMax - static_cast<int>(info.nPage) + 1));
  info.fMask = SIF_POS;
  info.nPos = position;
  ::SetScrollInfo(FHandle, bar, &info, TRUE);
  (bar == SB_HORZ ? FScrollX : FScrollY) = position;
  Layout();
}

void FormWindow::OnDpiChanged(UINT dpi, const RECT& suggested) {
  FScrollX = ::MulDiv(FScrollX, static_cast<int>(dpi), static_cast<int>(FDpi));
  FScrollY = ::MulDiv(FScrollY, static_cast<int>(dpi), static_cast<int>(FDpi));
  FDpi = dpi;
  // The controls still hold the old fonts until ApplyFonts gives them the new ones.
  std::map<std::tuple<std::string, int, bool>, HFONT> oldFonts;
  oldFonts.swap(FFonts);
  ApplyFonts();
  for (auto& [key, font] : oldFonts) ::DeleteObject(font);
  ::SetWindowPos(FHandle, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                 suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  UpdateScrollBars();
}

// ---- Events -------------------------------------------------------------------------------

void FormWindow::OnCommand(WPARAM wParam, LPARAM lParam) {
  Widget* widget = WidgetOf(reinterpret_cast<HWND>(lParam));
  if (!widget) return;
  TControl& control = *widget->Control;
  const UINT code = HIWORD(wParam);
  switch (control.Kind) {
    case TControlKind::Button:
      if (code == BN_CLICKED) control.Click();
      break;
    case TControlKind::CheckBox:
      if (code == BN_CLICKED) {
        const bool checked = ::SendMessageW(widget->Handle, BM_GETCHECK, 0, 0) == BST_CHECKED;
        static_cast<TCheckBox&>(control).UserToggled(checked);
      }
      break;
    case TControlKind::Edit:
    case TControlKind::Memo:
      if (code == EN_CHANGE && FShowingText == 0 && !control.ReadOnly) {
        static_cast<TTextBox&>(control).MarkEditedByUser();
      }
      break;
    default: break;
  }
}

void FormWindow::OnContextMenu(HWND target, LPARAM at) {
  Widget* widget = WidgetOf(target);
  const TPopupMenu* active = widget ? widget->Control->ActivePopupMenu() : nullptr;
  if (!active) return;
  const TPopupMenu& popup = *active;
  POINT point{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
  if (at == -1) {
    // Asked for from the keyboard: the menu opens under the control.
    RECT rect;
    ::GetWindowRect(widget->Handle, &rect);
    point = POINT{rect.left, rect.bottom};
  }
  const HMENU menu = ::CreatePopupMenu();
  for (std::size_t i = 0; i < popup.Items.size(); ++i) {
    ::AppendMenuW(menu, MF_STRING, i + 1, WideFromUtf8(popup.Items[i]->Caption).c_str());
  }
  const int chosen = static_cast<int>(
      ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN, point.x, point.y, 0, FHandle, nullptr));
  ::DestroyMenu(menu);
  if (chosen > 0 && chosen <= static_cast<int>(popup.Items.size())) popup.Items[chosen - 1]->Click();
}

LRESULT CALLBACK FormWindow::StaticWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DispatchToInstance(hwnd, msg, wParam, lParam, &FormWindow::FHandle,
                            [&](FormWindow& self) { return self.WndProc(msg, wParam, lParam); });
}

LRESULT FormWindow::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND: OnCommand(wParam, lParam); return 0;
    case WM_CONTEXTMENU: OnContextMenu(reinterpret_cast<HWND>(wParam), lParam); return 0;
    case WM_TIMER:
      if (wParam == kTimerId) {
        FForm.Timer1->Tick();
        return 0;
      }
      for (const auto& [timer, id] : OccasionalTimers()) {
        if (wParam == id) {
          timer->Tick();
          return 0;
        }
      }
      break;
    case WM_ENABLE: OnEnable(wParam != FALSE); return 0;
    case WM_SYSCOMMAND:
      // The application window stands for the program on the task bar: minimising goes
      // through it, and this window is hidden with it.
      if ((wParam & 0xFFF0) == SC_MINIMIZE) {
        if (const HWND owner = ::GetWindow(FHandle, GW_OWNER)) {
          ::ShowWindow(owner, SW_MINIMIZE);
          return 0;
        }
      }
      break;
    case WM_MOUSEWHEEL: {
      // The wheel turns the clipboard view under the pointer whichever control has the focus
      // (the buttons hand it on to here).
      const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      if (FClipboardView && ::WindowFromPoint(at) == FClipboardView->Handle()) {
        return ::SendMessageW(FClipboardView->Handle(), msg, wParam, lParam);
      }
      break;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
      return OnControlColor(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam), msg, wParam, lParam);
    case WM_SIZE: UpdateScrollBars(); return 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
      if (lParam == 0) OnScroll(msg == WM_HSCROLL ? SB_HORZ : SB_VERT, wParam);
      return 0;
    case WM_DPICHANGED: OnDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam)); return 0;
    case WM_ACTIVATE:
      // Coming back to the window brings the focus back to the control that had it.
      if (LOWORD(wParam) == WA_INACTIVE) {
        const HWND focus = ::GetFocus();
        if (focus && ::GetParent(focus) == FHandle) FFocus = focus;
      } else {
        if (!FFocus || !::IsWindow(FFocus) || !::IsWindowEnabled(FFocus)) {
          FFocus = ::GetNextDlgTabItem(FHandle, nullptr, FALSE);
        }
        if (FFocus) {
          ::SetFocus(FFocus);
          return 0;
        }
      }
      break;
    case WM_CLOSE:
      // Closing ends the event loop; the program then hides the window and runs its
      // shut-down while every control still holds its text.
      ::PostQuitMessage(0);
      return 0;
    case WM_QUERYENDSESSION: return TRUE;
    case WM_ENDSESSION:
      // The system may end the process as soon as this returns.
      if (wParam && OnSessionEnd) OnSessionEnd();
      if (wParam) ::PostQuitMessage(0);
      return 0;
    case WM_DESTROY:
      ::KillTimer(FHandle, kTimerId);
      for (const auto& [timer, id] : OccasionalTimers()) ::KillTimer(FHandle, id);
      DetachFromCore();
      ::PostQuitMessage(0);
      return 0;
  }
  return ::DefWindowProcW(FHandle, msg, wParam, lParam);
}

// ---- Program side -------------------------------------------------------------------------

void FormWindow::StartTimer() { ::SetTimer(FHandle, kTimerId, static_cast<UINT>(FForm.Timer1->Interval), nullptr); }

void FormWindow::ShowFirstTime(int showCommand) {
  RECT work{};
  ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT window{};
  ::GetWindowRect(FHandle, &window);
  const int width = window.right - window.left;
  const int height = window.bottom - window.top;
  ::SetWindowPos(FHandle, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ::ShowWindow(FHandle, showCommand);
  ::UpdateWindow(FHandle);
}

bool FormWindow::TranslateDialogMessage(MSG& message) {
  if (!FHandle) return false;
  // Tab, Shift+Tab and Ctrl+Tab move on from every control, as in any form: the multi-line
  // edit control would otherwise take the key as a character and keep the focus.
  if (message.message == WM_KEYDOWN && message.wParam == VK_TAB &&
      (message.hwnd == FHandle || ::IsChild(FHandle, message.hwnd))) {
    MoveFocus(::GetKeyState(VK_SHIFT) < 0);
    return true;
  }
  // The editor is an ANSI window: a character for it is taken here as the keyboard gives it,
  // in UTF-16, before the system turns it into bytes (and a surrogate pair into two).
  if (message.message == WM_CHAR && FEditor && message.hwnd == FEditor->Handle()) {
    FEditor->TypeUtf16(static_cast<wchar_t>(message.wParam));
    return true;
  }
  return ::IsDialogMessageW(FHandle, &message) != FALSE;
}

void FormWindow::MoveFocus(bool backwards) {
  const HWND from = ::GetFocus();
  const HWND next = ::GetNextDlgTabItem(FHandle, from && ::IsChild(FHandle, from) ? from : nullptr, backwards);
  if (!next) return;
  ::SetFocus(next);
  // As the dialog manager does it: a box reached with Tab has its text selected.
  if (::SendMessageW(next, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL) ::SendMessageW(next, EM_SETSEL, 0, -1);
}

// A box of ours (the error box) disables the window while it is open: no hint stays on the
// screen beside it, and none comes up until it is closed.
void FormWindow::OnEnable(bool enabled) {
  if (!FTooltip) return;
  if (!enabled) ::SendMessageW(FTooltip, TTM_POP, 0, 0);
  ::SendMessageW(FTooltip, TTM_ACTIVATE, enabled ? TRUE : FALSE, 0);
}

}  // namespace kavirel
