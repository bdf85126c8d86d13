// The word-wrapped text boxes of the window: the read-only box that shows the clipboard's
// text, and the scratch editor. Windows of our own.
//
// The system's multi-line edit control lays out its whole text whenever it is set, and keeps
// a copy of it: a text of a few megabytes froze the window for seconds, and under Wine a wrapped
// line costs time that grows with the square of its length. This box keeps only where each
// screen line starts, found by the core's line rules from character widths measured once
// with its font, and draws the lines in sight. The lines of the first screen are found at
// once, the rest a slice at a time while the window has nothing else to do, so that the
// window answers the user meanwhile even for a text of tens of megabytes.
//
// The view shows the text box's own bytes (in the ANSI code page) without a copy. It offers
// what a read-only edit control offers: a caret, selection with the mouse (a double click
// selects a word) and with the keys (Shift with the arrows, Home, End, Page Up, Page Down),
// Ctrl+A, Ctrl+C and Ctrl+Insert, a Copy / Select All menu in the system's language, the
// vertical scroll bar and the wheel. Tab moves on to the next control. It answers the edit
// control's messages that read it: WM_GETTEXT, EM_GETSEL, EM_SETSEL, EM_GETLINECOUNT,
// EM_GETFIRSTVISIBLELINE, EM_LINEFROMCHAR, EM_LINEINDEX, EM_POSFROMCHAR, EM_CHARFROMPOS,
// WM_COPY; it refuses the ones that would change its text.
//
// The editor keeps its bytes itself and takes what a multi-line edit control takes: typed
// characters (Enter gives CR LF; a lone CR or LF it is given stays as it is and shows as a
// line break), Backspace and Delete (a CR LF is one character), Ctrl+Backspace, Ctrl+X, Ctrl+V,
// Ctrl+Z, Shift+Delete, Shift+Insert, Alt+Backspace, WM_CUT, WM_PASTE, WM_CLEAR, WM_UNDO,
// EM_UNDO, EM_REPLACESEL, WM_SETTEXT; one level of undo, whose undo redoes; a menu with Undo,
// Cut, Copy, Paste, Delete and Select All. It tells its parent EN_CHANGE after each edit of
// the user's (not after SetText). After an edit only the screen lines from shortly before it
// are found again, until they meet the lines found before the edit, which are kept.
#pragma once

#include "Win32Api.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ClipboardReader.h"
#include "LineWrap.h"

namespace kavirel {

// Its window class is "KavirelClipboardView", the editor's "KavirelEditor"; both are ANSI
// windows, whose WM_GETTEXT hands out the bytes as they are.
class ClipboardViewWindow {
 public:
  enum class Mode { View, Editor };
  ClipboardViewWindow(HWND parent, int id, const RECT& at, HINSTANCE instance, Mode mode = Mode::View);
  ~ClipboardViewWindow();
  ClipboardViewWindow(const ClipboardViewWindow&) = delete;
  ClipboardViewWindow& operator=(const ClipboardViewWindow&) = delete;

  HWND Handle() const { return FHandle; }
  void SetColors(COLORREF text, COLORREF background);
  // The view: the bytes stay the caller's, and must stay as they are until the next SetText.
  // The editor takes a copy and forgets its undo. Scrolls to the top and drops the selection,
  // as setting an edit control's text does; no EN_CHANGE.
  void SetText(std::string_view text);
  std::string_view Text() const { return FText; }
  // The editor: a character typed, in UTF-16 as the keyboard gives it (the message loop hands
  // it over before the system turns it into the ANSI window's bytes, which would lose a
  // surrogate pair).
  void TypeUtf16(wchar_t c);

 private:
  // The screen lines, found a slice of the text at a time: the lines of each slice that are
  // final, over that slice's bytes.
  struct LineChunk {
    std::size_t Base;       // where the slice starts in the text
    std::size_t FirstLine;  // the number of its first line in use
    std::size_t Skip;       // lines of Lines not in use before it (edited away)
    std::size_t Count;      // how many of its lines are in use and final
    std::size_t Length;     // the bytes of the slice
    ScreenLines Lines;
  };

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
  bool Copy();
  void PlaceCaret();

  // Editing (the editor only).
  enum class EditKind { Typing, Deleting, Other };
  struct UndoStep {
    bool Valid = false;
    EditKind Kind = EditKind::Other;
    std::size_t From = 0;      // where the edit is
    std::size_t Inserted = 0;  // how many bytes it put there
    std::string Removed;       // what it took away
  };
  void Replace(std::size_t from, std::size_t to, std::string_view bytes, EditKind kind);
  void ReplaceSelection(std::string_view bytes, EditKind kind);
  void Edited();
  void TypeBytes(std::string_view bytes);
  void TypeAnsi(unsigned char byte);
  bool TypeControl(unsigned code);
  void DeleteBack(bool word);
  void DeleteForward(bool word);
  void Cut();
  void Clear();
  void Paste();
  void TryPaste(std::chrono::milliseconds wait);
  void EndPaste();
  void Undo();
  void PlaceImeWindow();

  // The layout after an edit: the lines from shortly before it are found again; those after
  // it wait in the tail until the new ones meet them.
  std::size_t CountedLineAt(std::size_t offset) const;
  LineChunk ChunkFrom(const LineChunk& chunk, std::size_t line) const;
  void PrepareLayoutForEdit(std::size_t from, std::size_t to, std::size_t inserted);
  void LayOutAfterEdit(std::size_t editEnd);
  void RebaseChunks();
  std::size_t TailStart() const;
  void DropTailBefore(std::size_t offset);
  bool SpliceTail();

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

  // The editor's own.
  bool FEditable = false;
  std::string FOwned;  // its bytes, which FText shows
  std::deque<LineChunk> FTail;
  std::size_t FTailWrappedTo = 0;
  bool FTailDone = false;
  UndoStep FUndo;
  std::size_t FEdits = 0;           // edits so far, so that a late paste sees whether it is still wanted
  unsigned char FLeadByte = 0;      // the first byte of a double-byte character typed
  wchar_t FHighSurrogate = 0;       // the first half of a character typed
  bool FSkipBackspaceChar = false;  // Ctrl+Backspace was acted on at its key, not at its character
  bool FPastePending = false;       // a paste waits for the clipboard's text
  std::size_t FPasteEdits = 0;      // FEdits when it was asked for
  std::chrono::steady_clock::time_point FPasteUntil;
  ClipboardReader FReader;
};

}  // namespace kavirel
