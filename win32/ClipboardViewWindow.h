// The read-only, word-wrapped box that shows the clipboard's text: a window of our own.
//
// The system's multi-line edit control lays out its whole text whenever it is set, and keeps
// a copy of it: a text of a few megabytes froze the window for seconds. This box shows the
// text box's own bytes (in the ANSI code page) without a copy. It keeps only where each
// screen line starts, found by the core's line rules from character widths measured once
// with its font, and draws the lines in sight. The lines of the first screen are found at
// once, the rest a slice at a time while the window has nothing else to do, so that the
// window answers the user meanwhile even for a text of tens of megabytes.
//
// It offers what a read-only edit control offers: a caret, selection with the mouse (a double
// click selects a word) and with the keys (Shift with the arrows, Home, End, Page Up, Page
// Down), Ctrl+A, Ctrl+C and Ctrl+Insert, a Copy / Select All menu in the system's language,
// the vertical scroll bar and the wheel. Tab moves on to the next control. It answers the edit
// control's messages that read it: WM_GETTEXT, EM_GETSEL, EM_SETSEL, EM_GETLINECOUNT,
// EM_GETFIRSTVISIBLELINE, EM_LINEFROMCHAR, EM_LINEINDEX, EM_POSFROMCHAR, EM_CHARFROMPOS,
// WM_COPY; it refuses the ones that would change its text.
#pragma once

#include "Win32Api.h"

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "LineWrap.h"

namespace kavirel {

// Its window class is "KavirelClipboardView".
class ClipboardViewWindow {
 public:
  ClipboardViewWindow(HWND parent, int id, const RECT& at, HINSTANCE instance);
  ~ClipboardViewWindow();
  ClipboardViewWindow(const ClipboardViewWindow&) = delete;
  ClipboardViewWindow& operator=(const ClipboardViewWindow&) = delete;

  HWND Handle() const { return FHandle; }
  void SetColors(COLORREF text, COLORREF background);
  // The bytes stay the caller's: they must stay as they are until the next SetText. Scrolls to
  // the top and drops the selection, as setting an edit control's text does.
  void SetText(std::string_view text);

 private:
  static LRESULT CALLBACK StaticWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT WndProc(UINT msg, WPARAM wParam, LPARAM lParam);

  // Layout.
  void LayOutIfStale();
  void Invalidate();
  void SetFont(HFONT font);
  void Rewrap();
  int TextWidth() const;
  int VisibleLines() const;
  // Screen lines found so far (all of them once the wrap is done).
  std::size_t LineCount() const { return FLineCount; }
  ScreenLine Line(std::size_t n) const;
  bool WrapStep();
  void WrapMore();
  void FinishWrap();
  void WrapLater(bool more);
  std::size_t LineOf(std::size_t offset);
  double XOf(const ScreenLine& line, std::size_t offset) const;
  std::size_t OffsetAtX(const ScreenLine& line, double x) const;
  std::size_t OffsetAt(POINT at) const;
  POINT PointOf(std::size_t offset);

  // Moving through the text.
  std::size_t NextOffset(std::size_t offset);
  std::size_t PreviousOffset(std::size_t offset);
  bool IsWordAt(std::size_t offset) const;
  std::size_t NextWordStart(std::size_t offset);
  std::size_t PreviousWordStart(std::size_t offset);

  // Selection and caret.
  void Select(std::size_t anchor, std::size_t cursor);
  void MoveCursor(std::size_t offset, bool extend);
  void SelectWordAt(std::size_t offset);
  void SelectAll();
  bool HasSelection() const { return FAnchor != FCursor; }
  void Copy();
  void PlaceCaret();

  // Scrolling.
  void ScrollTo(long long top);
  void ScrollCursorIntoView();
  void UpdateScrollBar();

  // Events.
  void OnPaint();
  void PaintLine(HDC dc, const ScreenLine& line, int top, int clipRight, COLORREF color) const;
  bool OnKeyDown(WPARAM key);
  void OnVScroll(WORD request);
  void OnMouseWheel(int delta);
  void OnContextMenu(LPARAM at);

  HWND FHandle = nullptr;
  std::string_view FText;
  // The screen lines, found a slice of the text at a time: the lines of each slice that are
  // final, over that slice's bytes.
  struct LineChunk {
    std::size_t Base;       // where the slice starts in the text
    std::size_t FirstLine;  // the number of its first line
    std::size_t Count;      // how many of its lines are final
    ScreenLines Lines;
  };
  std::vector<LineChunk> FChunks;
  std::size_t FLineCount = 0;
  std::size_t FWrappedTo = 0;  // where the first line that is not final yet starts
  bool FWrapDone = true;
  bool FWrapTimer = false;
  bool FLayoutStale = false;
  bool FPaintPending = false;
  std::size_t FSliceBytes = 0;
  SCROLLINFO FScrollShown{};  // what the scroll bar was last given
  std::unique_ptr<CharWidths> FWidths;
  HFONT FFont = nullptr;
  HDC FMeasureDc = nullptr;
  int FWrapWidth = -1;
  int FLineHeight = 1;
  int FMarginX = 2;
  int FMarginY = 1;
  COLORREF FTextColor = RGB(0, 0, 0);
  COLORREF FBackground = RGB(255, 255, 255);

  std::size_t FTop = 0;     // the first line in sight
  std::size_t FAnchor = 0;  // the selection: from the anchor to the cursor, as byte offsets
  std::size_t FCursor = 0;
  double FWantedX = -1;  // where Up and Down keep the caret; negative: from the cursor
  bool FFocused = false;
  bool FSelecting = false;
  POINT FLastMouse{};
  int FWheelRest = 0;
};

}  // namespace kavirel
