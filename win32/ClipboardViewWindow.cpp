#include "ClipboardViewWindow.h"

#include <imm.h>
#include <windowsx.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "AnsiText.h"
#include "Services.h"
#include "WindowInstance.h"

namespace kavirel {

namespace {

constexpr UINT_PTR kAutoScrollTimer = 1;
constexpr UINT kAutoScrollMs = 50;
// The screen lines past the first screen are found in slices while the window is idle (its
// timer messages come only when nothing else waits), a few milliseconds' worth at a time.
constexpr UINT_PTR kWrapTimer = 2;
constexpr std::size_t kFirstSliceBytes = 16 * 1024;
constexpr std::size_t kSliceBytes = 128 * 1024;
constexpr std::chrono::milliseconds kWrapBudget{10};
// An edit control's default tab stops: every eight average characters.
constexpr int kTabStopChars = 8;
// Characters without width (marks that stack on the one before) are drawn this many at a time
// at most: a line of a megabyte of them would otherwise cost a megabyte of glyphs at each paint.
constexpr int kMostStackedDrawn = 16;
// A paste whose text is still on its way from the clipboard's owner lands when it arrives,
// unless the text was edited meanwhile or it takes longer than this.
constexpr UINT_PTR kPasteTimer = 3;
constexpr UINT kPasteRetryMs = 50;
constexpr std::chrono::milliseconds kPasteFirstWait{50};
constexpr std::chrono::seconds kPasteGiveUp{10};
// The screen lines an edit may change before its own: where a line ends can depend on the
// first character of the line after the next one.
constexpr std::size_t kLinesBeforeEdit = 3;

bool IsWordChar(char32_t code) {
  return code == U'_' || (code < 0x10000 && ::IsCharAlphaNumericW(static_cast<wchar_t>(code)));
}

// The edit control's own menu items in the system's language, from user32's resources (menu 1
// on Windows, "EDITMENU" under Wine); a few languages of our own where neither is there.
// Each item's command is the message that the edit control's menu sends for it.
struct MenuCaptions {
  std::wstring Undo;
  std::wstring Cut;
  std::wstring Copy;
  std::wstring Paste;
  std::wstring Delete;
  std::wstring SelectAll;
  bool Complete() const {
    return !Undo.empty() && !Cut.empty() && !Copy.empty() && !Paste.empty() && !Delete.empty() && !SelectAll.empty();
  }
};

MenuCaptions SystemMenuCaptions() {
  MenuCaptions captions;
  const HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  for (const wchar_t* name : {static_cast<const wchar_t*>(MAKEINTRESOURCEW(1)), L"EDITMENU"}) {
    const HMENU menu = user32 ? ::LoadMenuW(user32, name) : nullptr;
    if (!menu) continue;
    const HMENU items = ::GetSubMenu(menu, 0);
    auto caption = [items](UINT command) {
      wchar_t text[128] = {};
      return items && ::GetMenuStringW(items, command, text, 128, MF_BYCOMMAND) > 0 ? std::wstring(text)
                                                                                    : std::wstring();
    };
    captions = MenuCaptions{caption(WM_UNDO),  caption(WM_CUT),   caption(WM_COPY),
                            caption(WM_PASTE), caption(WM_CLEAR), caption(EM_SETSEL)};
    ::DestroyMenu(menu);
    if (captions.Complete()) return captions;
  }
  if (PRIMARYLANGID(::GetUserDefaultUILanguage()) == LANG_HUNGARIAN) {
    return MenuCaptions{L"&Visszavon\x00E1s", L"&Kiv\x00E1g\x00E1s", L"&M\x00E1sol\x00E1s",
                        L"&Beilleszt\x00E9s", L"&T\x00F6rl\x00E9s",  L"&Az \x00F6sszes kijel\x00F6l\x00E9se"};
  }
  return MenuCaptions{L"&Undo", L"Cu&t", L"&Copy", L"&Paste", L"&Delete", L"Select &All"};
}

// Puts the bytes on the clipboard as its plain text, as the edit control's Copy does. Tried
// once and only when no other program holds the clipboard open: under Wine, OpenClipboard
// waits for a busy clipboard owner for seconds.
bool PutOnClipboard(HWND owner, std::string_view bytes) {
  if (::GetOpenClipboardWindow() || !::OpenClipboard(owner)) {
    ::MessageBeep(MB_OK);
    return false;
  }
  ::EmptyClipboard();
  bool put = false;
  if (HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, bytes.size() + 1)) {
    auto* data = static_cast<char*>(::GlobalLock(block));
    std::memcpy(data, bytes.data(), bytes.size());
    data[bytes.size()] = '\0';
    ::GlobalUnlock(block);
    put = ::SetClipboardData(CF_TEXT, block) != nullptr;
    if (!put) ::GlobalFree(block);
  }
  ::CloseClipboard();
  if (!put) ::MessageBeep(MB_OK);
  return put;
}

bool KeyDown(int key) { return ::GetKeyState(key) < 0; }

}  // namespace

ClipboardViewWindow::ClipboardViewWindow(HWND parent, int id, const RECT& at, HINSTANCE instance, Mode mode)
    : FEditable(mode == Mode::Editor) {
  // An ANSI window: its text is the program's 8-bit text, which WM_GETTEXT hands out as it is.
  WNDCLASSEXA windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_DBLCLKS;
  windowClass.lpfnWndProc = StaticWndProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_IBEAM);
  windowClass.lpszClassName = FEditable ? "KavirelEditor" : "KavirelClipboardView";
  ::RegisterClassExA(&windowClass);
  FMeasureDc = ::CreateCompatibleDC(nullptr);
  ::CreateWindowExA(WS_EX_CLIENTEDGE, windowClass.lpszClassName, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_VSCROLL,
                    at.left, at.top, at.right - at.left, at.bottom - at.top, parent,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, this);
  SetFont(static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT)));
}

ClipboardViewWindow::~ClipboardViewWindow() {
  if (FHandle) ::DestroyWindow(FHandle);
  if (FMeasureDc) ::DeleteDC(FMeasureDc);
}

void ClipboardViewWindow::SetColors(COLORREF text, COLORREF background) {
  FTextColor = text;
  FBackground = background;
  Invalidate();
}

void ClipboardViewWindow::SetText(std::string_view text) {
  if (FEditable) {
    FOwned.assign(text);
    FText = FOwned;
    FUndo = UndoStep{};
    FLeadByte = 0;
    FHighSurrogate = 0;
    ++FEdits;
  } else {
    FText = text;
  }
  FTail.clear();
  FAnchor = FCursor = 0;
  FTop = 0;
  FWantedX = -1;
  if (FSelecting) {
    FSelecting = false;
    ::KillTimer(FHandle, kAutoScrollTimer);
    ::ReleaseCapture();
  }
  // Laid out when the box is next asked for anything, its paint included: the poll empties
  // the box and fills it again in one go, and the empty text need never be laid out.
  FLayoutStale = true;
  Invalidate();
}

void ClipboardViewWindow::LayOutIfStale() {
  if (!FLayoutStale) return;
  FLayoutStale = false;
  FWrapWidth = -1;
  Rewrap();
  PlaceCaret();
}

void ClipboardViewWindow::Invalidate() {
  if (FPaintPending) return;
  FPaintPending = true;
  ::InvalidateRect(FHandle, nullptr, FALSE);
}

// ---- Layout -------------------------------------------------------------------------------

void ClipboardViewWindow::SetFont(HFONT font) {
  FFont = font;
  ::SelectObject(FMeasureDc, font);
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(FMeasureDc, &metrics);
  FLineHeight = std::max<int>(1, metrics.tmHeight);
  // About where the edit control puts its text.
  FMarginX = std::max<int>(1, (metrics.tmAveCharWidth + 2) / 2);
  FMarginY = 1;
  const HDC dc = FMeasureDc;
  FWidths = std::make_unique<CharWidths>(
      [dc](char32_t code) {
        const wchar_t c = static_cast<wchar_t>(code);
        SIZE size{};
        ::GetTextExtentPoint32W(dc, &c, 1, &size);
        return static_cast<double>(size.cx);
      },
      kTabStopChars * std::max<int>(1, metrics.tmAveCharWidth), DecodeAnsi);
  FWrapWidth = -1;
  Rewrap();
  if (FFocused) {
    ::DestroyCaret();
    ::CreateCaret(FHandle, nullptr, 1, FLineHeight);
    ::ShowCaret(FHandle);
  }
  PlaceCaret();
  Invalidate();
}

int ClipboardViewWindow::TextWidth() const {
  RECT client{};
  ::GetClientRect(FHandle, &client);
  return std::max<int>(1, client.right - 2 * FMarginX);
}

void ClipboardViewWindow::Rewrap() {
  if (!FWidths) return;
  const int width = TextWidth();
  if (width != FWrapWidth) {
    FWrapWidth = width;
    FChunks.clear();
    FTail.clear();
    FLineCount = 0;
    FWrappedTo = 0;
    FWrapDone = false;
    // The lines in sight at once, in small slices: the first screen of a text of megabytes
    // costs no more than that of a short one.
    FSliceBytes = kFirstSliceBytes;
    const std::size_t wanted = FTop + static_cast<std::size_t>(VisibleLines()) + 1;
    while (FLineCount < wanted && WrapStep()) {
    }
    FSliceBytes = std::max(FSliceBytes, kSliceBytes);
    WrapLater(!FWrapDone);
  }
  FTop = std::min(FTop, LineCount() - 1);
  UpdateScrollBar();
}

ScreenLine ClipboardViewWindow::Line(std::size_t n) const {
  // The slice that holds line n: the last one whose first line is n or before it.
  const auto chunk = std::upper_bound(FChunks.begin(), FChunks.end(), n,
                                      [](std::size_t line, const LineChunk& c) { return line < c.FirstLine; }) -
                     1;
  const ScreenLine line = chunk->Lines[chunk->Skip + n - chunk->FirstLine];
  return ScreenLine{chunk->Base + line.Start, chunk->Base + line.End};
}

// One slice more; false once every line is found. A slice ends where a character ends, never
// inside a CR LF. Its last line may go on past it: the next slice starts again where that
// line starts, since where a screen line ends depends on nothing before its start.
bool ClipboardViewWindow::WrapStep() {
  if (FWrapDone) return false;
  if (SpliceTail()) return !FWrapDone;
  const std::size_t base = FWrappedTo;
  std::size_t end = std::min(FText.size(), base + FSliceBytes);
  const auto endsChar = [&](std::size_t at) {
    const auto byte = static_cast<unsigned char>(FText[at - 1]);
    return byte != '\r' && (!AnsiHasLeadBytes() || byte < 0x40);
  };
  while (end < FText.size() && !endsChar(end)) ++end;
  const bool last = end == FText.size();
  ScreenLines lines = WrapLines(FText.substr(base, end - base), FWrapWidth, *FWidths);
  const std::size_t count = last ? lines.Count() : lines.Count() - 1;
  if (count == 0) {
    // One line longer than the slice (nowhere to break, or characters without width): it is
    // found again from its start in a larger slice.
    FSliceBytes *= 4;
    return true;
  }
  // After an edit: where a new line starts where a line found before the edit starts, the
  // lines from there on are those found before.
  for (std::size_t i = 1; !FTail.empty() && i < lines.Count(); ++i) {
    const std::size_t start = base + lines[i].Start;
    DropTailBefore(start);
    if (!FTail.empty() && TailStart() == start) {
      FChunks.push_back(LineChunk{base, FLineCount, 0, i, end - base, std::move(lines)});
      FLineCount += i;
      FWrappedTo = start;
      SpliceTail();
      return !FWrapDone;
    }
  }
  if (last) FTail.clear();
  const std::size_t next = last ? FText.size() : base + lines[lines.Count() - 1].Start;
  FChunks.push_back(LineChunk{base, FLineCount, 0, count, end - base, std::move(lines)});
  FLineCount += count;
  FWrappedTo = next;
  FWrapDone = last;
  return !last;
}

std::size_t ClipboardViewWindow::TailStart() const {
  const LineChunk& chunk = FTail.front();
  return chunk.Base + chunk.Lines[chunk.Skip].Start;
}

void ClipboardViewWindow::DropTailBefore(std::size_t offset) {
  while (!FTail.empty() && TailStart() < offset) {
    LineChunk& chunk = FTail.front();
    if (chunk.Base + chunk.Lines[chunk.Skip + chunk.Count - 1].Start < offset) {
      FTail.pop_front();
      continue;
    }
    ++chunk.Skip;
    --chunk.Count;
  }
}

// The new lines have reached a line of the tail: the tail's lines follow them.
bool ClipboardViewWindow::SpliceTail() {
  DropTailBefore(FWrappedTo);
  if (FTail.empty() || TailStart() != FWrappedTo) return false;
  // Every slice of the layout starts with its first line: a later edit moves it whole.
  if (FTail.front().Skip > 0) FTail.front() = ChunkFrom(FTail.front(), 0);
  for (LineChunk& chunk : FTail) {
    chunk.FirstLine = FLineCount;
    FLineCount += chunk.Count;
    FChunks.push_back(std::move(chunk));
  }
  FTail.clear();
  FWrappedTo = FTailWrappedTo;
  FWrapDone = FTailDone;
  return true;
}

// The last line found so far that starts at or before the offset (there is one).
std::size_t ClipboardViewWindow::CountedLineAt(std::size_t offset) const {
  std::size_t low = 0;
  std::size_t high = LineCount();
  while (high - low > 1) {
    const std::size_t middle = low + (high - low) / 2;
    if (Line(middle).Start <= offset) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return low;
}

// The lines of a slice from one of them on, as a slice of their own that starts with it.
ClipboardViewWindow::LineChunk ClipboardViewWindow::ChunkFrom(const LineChunk& chunk, std::size_t line) const {
  const std::size_t first = chunk.Skip + line;
  const std::size_t firstStart = chunk.Lines[first].Start;
  std::vector<std::size_t> starts;
  starts.reserve(chunk.Count - line + 1);
  for (std::size_t n = first; n < chunk.Skip + chunk.Count; ++n) starts.push_back(chunk.Lines[n].Start - firstStart);
  // The start of the line after the last one in use, where that one ends.
  const bool more = chunk.Skip + chunk.Count < chunk.Lines.Count();
  const std::size_t end = more ? chunk.Lines[chunk.Skip + chunk.Count].Start : chunk.Length;
  if (more) starts.push_back(end - firstStart);
  const std::string_view bytes = FText.substr(chunk.Base + firstStart, end - firstStart);
  return LineChunk{chunk.Base + firstStart, 0, 0, chunk.Count - line, end - firstStart, ScreenLines(bytes, starts)};
}

// Before the bytes [from, to) are replaced with `inserted` bytes, while the text is still the
// one laid out: the lines from a few before the edit are dropped, to be found again; the lines
// after it go to the tail, moved by what the edit adds or takes away.
void ClipboardViewWindow::PrepareLayoutForEdit(std::size_t from, std::size_t to, std::size_t inserted) {
  if (FLayoutStale || FWrapWidth < 0) return;
  const auto moved = [&](std::size_t offset) { return offset - to + from + inserted; };
  std::size_t restart = 0;
  std::size_t restartAt = 0;
  if (LineCount() > 0) {
    const std::size_t edited = CountedLineAt(from);
    restart = edited > kLinesBeforeEdit ? edited - kLinesBeforeEdit : 0;
    restartAt = Line(restart).Start;
  }
  std::deque<LineChunk> tail;
  if (FWrappedTo > to) {
    // The lines found before that start after the edit.
    std::size_t first = CountedLineAt(to);
    if (Line(first).Start < to) ++first;
    if (first < LineCount()) {
      auto chunk = std::upper_bound(FChunks.begin(), FChunks.end(), first,
                                    [](std::size_t line, const LineChunk& c) { return line < c.FirstLine; }) -
                   1;
      tail.push_back(ChunkFrom(*chunk, first - chunk->FirstLine));
      for (++chunk; chunk != FChunks.end(); ++chunk) tail.push_back(std::move(*chunk));
    }
    FTailWrappedTo = moved(FWrappedTo);
    FTailDone = FWrapDone;
  } else {
    // Past the lines found so far: those of an earlier edit's tail after this one stay, the
    // first slice cut down to them.
    DropTailBefore(to);
    tail = std::move(FTail);
    if (!tail.empty()) tail.front() = ChunkFrom(tail.front(), 0);
    FTailWrappedTo = moved(std::max(FTailWrappedTo, to));
  }
  for (LineChunk& chunk : tail) chunk.Base = moved(chunk.Base);
  FTail = std::move(tail);
  // The lines before the restart stay as they are.
  while (!FChunks.empty() && FChunks.back().FirstLine >= restart) FChunks.pop_back();
  if (!FChunks.empty()) FChunks.back().Count = restart - FChunks.back().FirstLine;
  FLineCount = restart;
  FWrappedTo = restartAt;
  FWrapDone = false;
}

// The slices' views of the text, after the bytes moved.
void ClipboardViewWindow::RebaseChunks() {
  const auto rebase = [this](LineChunk& chunk) {
    chunk.Lines.Rebase(FText.substr(std::min(chunk.Base, FText.size()), chunk.Length));
  };
  for (LineChunk& chunk : FChunks) rebase(chunk);
  for (LineChunk& chunk : FTail) rebase(chunk);
}

// After an edit: the lines up to the edit's end and those in sight are found before the
// next paint, the rest a slice at a time.
void ClipboardViewWindow::LayOutAfterEdit(std::size_t editEnd) {
  if (FLayoutStale || FWrapWidth < 0) return;
  FSliceBytes = kFirstSliceBytes;
  const std::size_t wanted = FTop + static_cast<std::size_t>(VisibleLines()) + 1;
  while ((FWrappedTo <= editEnd || FLineCount < wanted) && WrapStep()) {
  }
  FSliceBytes = std::max(FSliceBytes, kSliceBytes);
  WrapLater(!FWrapDone);
  FTop = std::min(FTop, LineCount() - 1);
  UpdateScrollBar();
}

// On the timer, while nothing else waits: slices for a few milliseconds, or until the user
// does something.
void ClipboardViewWindow::WrapMore() {
  const auto until = std::chrono::steady_clock::now() + kWrapBudget;
  const std::size_t before = FLineCount;
  while (WrapStep() && std::chrono::steady_clock::now() < until && !::GetQueueStatus(QS_INPUT)) {
  }
  WrapLater(!FWrapDone);
  UpdateScrollBar();
  if (before < FTop + static_cast<std::size_t>(VisibleLines()) + 1) Invalidate();
}

void ClipboardViewWindow::FinishWrap() {
  const std::size_t before = FLineCount;
  while (WrapStep()) {
  }
  WrapLater(false);
  if (FLineCount != before) {
    UpdateScrollBar();
    Invalidate();
  }
}

// The timer that finds the rest of the lines, set only while there is a rest.
void ClipboardViewWindow::WrapLater(bool more) {
  if (more == FWrapTimer) return;
  FWrapTimer = more;
  if (more) {
    ::SetTimer(FHandle, kWrapTimer, 1, nullptr);
  } else {
    ::KillTimer(FHandle, kWrapTimer);
  }
}

int ClipboardViewWindow::VisibleLines() const {
  RECT client{};
  ::GetClientRect(FHandle, &client);
  return std::max(1, static_cast<int>(client.bottom - 2 * FMarginY) / FLineHeight);
}

std::size_t ClipboardViewWindow::LineOf(std::size_t offset) {
  // Lines past the ones found so far are needed: all of them are found now.
  if (!FWrapDone && offset >= FWrappedTo) FinishWrap();
  // An offset where a wrapped line ends belongs to the line after it, as the caret at that
  // place stands at that line's start.
  return CountedLineAt(offset);
}

double ClipboardViewWindow::XOf(const ScreenLine& line, std::size_t offset) const {
  double x = 0;
  ForEachCharOfLine(FText, line, *FWidths, [&](std::size_t at, std::size_t, double, double right) {
    if (at < offset) x = right;
  });
  return x;
}

std::size_t ClipboardViewWindow::OffsetAtX(const ScreenLine& line, double x) const {
  std::size_t offset = line.End;
  bool found = false;
  ForEachCharOfLine(FText, line, *FWidths, [&](std::size_t at, std::size_t, double left, double right) {
    if (!found && x < (left + right) / 2) {
      offset = at;
      found = true;
    }
  });
  return offset;
}

std::size_t ClipboardViewWindow::OffsetAt(POINT at) const {
  const long long row = static_cast<long long>(std::floor(double(at.y - FMarginY) / FLineHeight));
  const long long n =
      std::clamp<long long>(static_cast<long long>(FTop) + row, 0, static_cast<long long>(LineCount()) - 1);
  return OffsetAtX(Line(static_cast<std::size_t>(n)), at.x - FMarginX);
}

POINT ClipboardViewWindow::PointOf(std::size_t offset) {
  const std::size_t n = LineOf(offset);
  const double x = XOf(Line(n), offset);
  const long long row = static_cast<long long>(n) - static_cast<long long>(FTop);
  return POINT{FMarginX + static_cast<LONG>(std::lround(x)), static_cast<LONG>(FMarginY + row * FLineHeight)};
}

// ---- Moving through the text --------------------------------------------------------------

std::size_t ClipboardViewWindow::NextOffset(std::size_t offset) {
  if (offset >= FText.size()) return FText.size();
  const std::size_t n = LineOf(offset);
  const ScreenLine line = Line(n);
  // From a line's end over the line break to the next line.
  if (offset >= line.End) {
    if (n + 1 >= LineCount()) FinishWrap();
    return n + 1 < LineCount() ? Line(n + 1).Start : FText.size();
  }
  return std::min(FText.size(), offset + FWidths->Decode(FText, offset).Length);
}

std::size_t ClipboardViewWindow::PreviousOffset(std::size_t offset) {
  if (offset == 0) return 0;
  const std::size_t n = LineOf(offset);
  ScreenLine line = Line(n);
  if (offset > line.End) return line.End;  // inside a CR LF
  if (offset == line.Start) {
    const ScreenLine before = Line(n - 1);
    if (before.End < line.Start) return before.End;  // back over the line break
    line = before;                                   // into the line that was wrapped here
  }
  // Characters are found from the line's start: a trail byte may look like a character.
  std::size_t previous = line.Start;
  ForEachCharOfLine(FText, ScreenLine{line.Start, offset}, *FWidths,
                    [&](std::size_t at, std::size_t, double, double) { previous = at; });
  return previous;
}

bool ClipboardViewWindow::IsWordAt(std::size_t offset) const {
  if (offset >= FText.size()) return false;
  const char byte = FText[offset];
  if (byte == '\r' || byte == '\n') return false;
  return IsWordChar(FWidths->Decode(FText, offset).Code);
}

// Word moves go at most to the next or the previous screen line, so that a key press costs
// little however long the word.
std::size_t ClipboardViewWindow::NextWordStart(std::size_t offset) {
  const std::size_t n = LineOf(offset);
  if (n + 1 >= LineCount()) FinishWrap();
  const std::size_t limit = n + 1 < LineCount() ? Line(n + 1).End : FText.size();
  while (offset < limit && IsWordAt(offset)) offset = NextOffset(offset);
  while (offset < limit && !IsWordAt(offset)) offset = NextOffset(offset);
  return offset;
}

std::size_t ClipboardViewWindow::PreviousWordStart(std::size_t offset) {
  const std::size_t n = LineOf(offset);
  const std::size_t limit = Line(n > 0 ? n - 1 : 0).Start;
  while (offset > limit && !IsWordAt(PreviousOffset(offset))) offset = PreviousOffset(offset);
  while (offset > limit && IsWordAt(PreviousOffset(offset))) offset = PreviousOffset(offset);
  return offset;
}

// ---- Selection and caret ------------------------------------------------------------------

void ClipboardViewWindow::Select(std::size_t anchor, std::size_t cursor) {
  anchor = std::min(anchor, FText.size());
  cursor = std::min(cursor, FText.size());
  if (anchor == FAnchor && cursor == FCursor) return;
  FAnchor = anchor;
  FCursor = cursor;
  Invalidate();
  PlaceCaret();
}

void ClipboardViewWindow::MoveCursor(std::size_t offset, bool extend) {
  Select(extend ? FAnchor : offset, offset);
  ScrollCursorIntoView();
}

void ClipboardViewWindow::SelectWordAt(std::size_t offset) {
  // The word around the place, within its screen line; anything else selects that one
  // character.
  const ScreenLine line = Line(LineOf(offset));
  std::vector<std::pair<std::size_t, std::size_t>> chars;  // offset, length
  ForEachCharOfLine(FText, line, *FWidths,
                    [&](std::size_t at, std::size_t length, double, double) { chars.emplace_back(at, length); });
  if (chars.empty()) return;
  auto hit = std::find_if(chars.begin(), chars.end(), [&](const auto& c) { return c.first + c.second > offset; });
  if (hit == chars.end()) --hit;
  auto begin = hit;
  auto end = hit + 1;
  if (IsWordAt(hit->first)) {
    while (begin != chars.begin() && IsWordAt((begin - 1)->first)) --begin;
    while (end != chars.end() && IsWordAt(end->first)) ++end;
  }
  Select(begin->first, (end - 1)->first + (end - 1)->second);
}

void ClipboardViewWindow::SelectAll() { Select(0, FText.size()); }

bool ClipboardViewWindow::Copy() {
  if (!HasSelection()) return false;
  const std::size_t from = std::min(FAnchor, FCursor);
  const std::string_view bytes = FText.substr(from, std::max(FAnchor, FCursor) - from);
  if (!PutOnClipboard(FHandle, bytes)) return false;
  // A paste right after it needs no read of the clipboard.
  if (!FEditable) return true;
  if (const DWORD sequence = ClipboardReader::SequenceIfOwnedBy(FHandle)) {
    FReader.Remember(sequence, TSharedText(std::string(bytes)));
  }
  return true;
}

void ClipboardViewWindow::PlaceCaret() {
  if (!FFocused) return;
  const POINT at = PointOf(FCursor);
  ::SetCaretPos(at.x, at.y);
  if (FEditable) PlaceImeWindow();
}

// An input method's composition window stands at the caret, in the box's font.
void ClipboardViewWindow::PlaceImeWindow() {
  const HIMC context = ::ImmGetContext(FHandle);
  if (!context) return;
  COMPOSITIONFORM form{};
  form.dwStyle = CFS_POINT;
  form.ptCurrentPos = PointOf(FCursor);
  ::ImmSetCompositionWindow(context, &form);
  LOGFONTA font{};
  if (FFont && ::GetObjectA(FFont, sizeof font, &font)) ::ImmSetCompositionFontA(context, &font);
  ::ImmReleaseContext(FHandle, context);
}

// ---- Editing (the editor) -----------------------------------------------------------------

void ClipboardViewWindow::Replace(std::size_t from, std::size_t to, std::string_view bytes, EditKind kind) {
  to = std::min(to, FText.size());
  from = std::min(from, to);
  if (from == to && bytes.empty()) return;
  // One step of undo, as the edit control keeps it: typing goes on in the same step, and so do
  // Backspace and Delete pressed one after another.
  UndoStep& undo = FUndo;
  const std::string_view removed = FText.substr(from, to - from);
  if (kind == EditKind::Typing && undo.Valid && undo.Kind == kind && from == to && from == undo.From + undo.Inserted) {
    undo.Inserted += bytes.size();
  } else if (kind == EditKind::Deleting && undo.Valid && undo.Kind == kind && bytes.empty() && to == undo.From) {
    undo.Removed.insert(0, removed);
    undo.From = from;
  } else if (kind == EditKind::Deleting && undo.Valid && undo.Kind == kind && bytes.empty() && from == undo.From) {
    undo.Removed.append(removed);
  } else {
    undo = UndoStep{true, kind, from, bytes.size(), std::string(removed)};
  }
  PrepareLayoutForEdit(from, to, bytes.size());
  FOwned.replace(from, to - from, bytes);
  FText = FOwned;
  RebaseChunks();
  ++FEdits;
  const std::size_t cursor = from + bytes.size();
  FAnchor = FCursor = cursor;
  FWantedX = -1;
  LayOutAfterEdit(cursor);
  ScrollCursorIntoView();
  PlaceCaret();
  Invalidate();
}

void ClipboardViewWindow::ReplaceSelection(std::string_view bytes, EditKind kind) {
  Replace(std::min(FAnchor, FCursor), std::max(FAnchor, FCursor), bytes, kind);
}

// The parent hears of each edit of the user's, as from an edit control.
void ClipboardViewWindow::Edited() {
  ::SendMessageW(::GetParent(FHandle), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(FHandle), EN_CHANGE),
                 reinterpret_cast<LPARAM>(FHandle));
}

void ClipboardViewWindow::TypeBytes(std::string_view bytes) {
  if (bytes.empty()) return;
  ReplaceSelection(bytes, EditKind::Typing);
  Edited();
}

// Enter, Backspace and the control characters; true when the code is one of them.
bool ClipboardViewWindow::TypeControl(unsigned code) {
  switch (code) {
    case '\r':
    case '\n': TypeBytes("\r\n"); return true;  // Enter, and Ctrl+Enter
    case '\t': TypeBytes("\t"); return true;    // a tab sent to the box (the Tab key moves on)
    case 0x08:                                  // Backspace
    case 0x7F:                                  // Ctrl+Backspace
      if (FSkipBackspaceChar) {
        FSkipBackspaceChar = false;
      } else {
        DeleteBack(code == 0x7F);
      }
      return true;
    default: return code < 0x20;  // Ctrl with a letter: its command comes with the key
  }
}

void ClipboardViewWindow::TypeUtf16(wchar_t c) {
  LayOutIfStale();
  if (!FEditable || !::IsWindowEnabled(FHandle)) return;
  FLeadByte = 0;
  wchar_t units[2] = {c, 0};
  int count = 1;
  if (c >= 0xD800 && c < 0xDC00) {
    FHighSurrogate = c;  // the second half follows
    return;
  }
  if (c >= 0xDC00 && c < 0xE000) {
    if (!FHighSurrogate) return;
    units[0] = FHighSurrogate;
    units[1] = c;
    count = 2;
  }
  FHighSurrogate = 0;
  if (count == 1 && TypeControl(c)) return;
  // What the code page has for the character; the code page's default character where it has
  // none, once for a surrogate pair (the system gives one for each half).
  char bytes[8];
  const bool utf8 = ::GetACP() == CP_UTF8;  // which takes no question about a default
  BOOL usedDefault = FALSE;
  int length =
      ::WideCharToMultiByte(CP_ACP, 0, units, count, bytes, sizeof bytes, nullptr, utf8 ? nullptr : &usedDefault);
  CPINFO info{};
  if (count == 2 && usedDefault && ::GetCPInfo(CP_ACP, &info)) {
    length = 0;
    while (length < MAX_DEFAULTCHAR && info.DefaultChar[length]) {
      bytes[length] = static_cast<char>(info.DefaultChar[length]);
      ++length;
    }
  }
  if (length > 0) TypeBytes(std::string_view(bytes, static_cast<std::size_t>(length)));
}

// A character sent to the ANSI window: a double-byte one comes as two messages.
void ClipboardViewWindow::TypeAnsi(unsigned char byte) {
  if (FLeadByte) {
    const char pair[2] = {static_cast<char>(FLeadByte), static_cast<char>(byte)};
    FLeadByte = 0;
    TypeBytes(std::string_view(pair, 2));
    return;
  }
  if (byte >= 0x80 && AnsiHasLeadBytes() && ::IsDBCSLeadByte(byte)) {
    FLeadByte = byte;
    return;
  }
  if (TypeControl(byte)) return;
  const char single = static_cast<char>(byte);
  TypeBytes(std::string_view(&single, 1));
}

void ClipboardViewWindow::DeleteBack(bool word) {
  if (HasSelection()) {
    Clear();
    return;
  }
  const std::size_t from = word ? PreviousWordStart(FCursor) : PreviousOffset(FCursor);
  if (from == FCursor) return;
  Replace(from, FCursor, {}, EditKind::Deleting);
  Edited();
}

void ClipboardViewWindow::DeleteForward(bool word) {
  if (HasSelection()) {
    Clear();
    return;
  }
  const std::size_t to = word ? NextWordStart(FCursor) : NextOffset(FCursor);
  if (to == FCursor) return;
  Replace(FCursor, to, {}, EditKind::Deleting);
  Edited();
}

void ClipboardViewWindow::Clear() {
  if (!HasSelection()) return;
  ReplaceSelection({}, EditKind::Other);
  Edited();
}

void ClipboardViewWindow::Cut() {
  if (Copy()) Clear();
}

// The clipboard's text is read on a thread of its own: its owner may take long to hand it
// over. The paste lands when the text is there, unless the user edited meanwhile.
void ClipboardViewWindow::Paste() {
  FPasteEdits = FEdits;
  FPasteUntil = std::chrono::steady_clock::now() + kPasteGiveUp;
  TryPaste(kPasteFirstWait);
}

void ClipboardViewWindow::TryPaste(std::chrono::milliseconds wait) {
  std::string text;
  try {
    text = FReader.Read(wait);
  } catch (const EClipboardBusy&) {
    if (std::chrono::steady_clock::now() < FPasteUntil) {
      FPastePending = true;
      ::SetTimer(FHandle, kPasteTimer, kPasteRetryMs, nullptr);
    } else {
      EndPaste();
      ::MessageBeep(MB_OK);
    }
    return;
  } catch (const EClipboardError&) {
    EndPaste();
    ::MessageBeep(MB_OK);
    return;
  }
  EndPaste();
  if (FEdits != FPasteEdits) return;  // the user went on meanwhile
  if (text.empty() && !HasSelection()) return;
  ReplaceSelection(text, EditKind::Other);
  Edited();
}

void ClipboardViewWindow::EndPaste() {
  if (!FPastePending) return;
  FPastePending = false;
  ::KillTimer(FHandle, kPasteTimer);
}

// Takes the last edit back and selects what it brings back; the next undo redoes the edit.
void ClipboardViewWindow::Undo() {
  if (!FUndo.Valid) return;
  const UndoStep step = std::move(FUndo);
  const std::size_t from = std::min(step.From, FText.size());
  const std::size_t to = std::min(from + step.Inserted, FText.size());
  Replace(from, to, step.Removed, EditKind::Other);
  Select(from, from + step.Removed.size());
  Edited();
}

// ---- Scrolling ----------------------------------------------------------------------------

void ClipboardViewWindow::ScrollTo(long long top) {
  // Lines not found yet are found up to those that come into sight.
  const long long wanted = std::min<long long>(top, LLONG_MAX / 2) + VisibleLines();
  while (static_cast<long long>(LineCount()) < wanted && WrapStep()) {
  }
  WrapLater(!FWrapDone);
  const long long last = std::max<long long>(0, static_cast<long long>(LineCount()) - VisibleLines());
  const std::size_t position = static_cast<std::size_t>(std::clamp<long long>(top, 0, last));
  if (position == FTop) return;
  FTop = position;
  UpdateScrollBar();
  PlaceCaret();
  Invalidate();
}

void ClipboardViewWindow::ScrollCursorIntoView() {
  const std::size_t n = LineOf(FCursor);
  const std::size_t visible = static_cast<std::size_t>(VisibleLines());
  if (n < FTop) {
    ScrollTo(static_cast<long long>(n));
  } else if (n >= FTop + visible) {
    ScrollTo(static_cast<long long>(n - visible + 1));
  }
}

void ClipboardViewWindow::UpdateScrollBar() {
  // The bar stays, disabled when everything is in sight, so that the lines keep their width.
  SCROLLINFO info{};
  info.cbSize = sizeof info;
  info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS | SIF_DISABLENOSCROLL;
  info.nMin = 0;
  info.nMax = static_cast<int>(std::min<std::size_t>(LineCount(), INT_MAX)) - 1;
  info.nPage = static_cast<UINT>(VisibleLines());
  info.nPos = static_cast<int>(std::min<std::size_t>(FTop, INT_MAX));
  // Each change redraws the bar: none when nothing changed.
  if (info.nMax == FScrollShown.nMax && info.nPage == FScrollShown.nPage && info.nPos == FScrollShown.nPos &&
      FScrollShown.cbSize) {
    return;
  }
  FScrollShown = info;
  ::SetScrollInfo(FHandle, SB_VERT, &info, TRUE);
}

// ---- Painting -----------------------------------------------------------------------------

void ClipboardViewWindow::PaintLine(HDC dc, const ScreenLine& line, int top, int clipRight, COLORREF color) const {
  // Runs between tabs, each character where the measured widths put it, so that what is
  // drawn is what was wrapped and what the mouse hits.
  std::wstring run;
  std::vector<INT> advances;
  double runLeft = 0;
  double lastRight = 0;
  int stacked = 0;
  bool past = false;
  auto flush = [&] {
    if (!run.empty()) {
      ::ExtTextOutW(dc, FMarginX + static_cast<int>(std::lround(runLeft)), top, 0, nullptr, run.data(),
                    static_cast<UINT>(run.size()), advances.data());
    }
    run.clear();
    advances.clear();
  };
  ::SetTextColor(dc, color);
  ForEachCharOfLine(FText, line, *FWidths, [&](std::size_t at, std::size_t, double left, double right) {
    if (past) return;
    if (FMarginX + left > clipRight) {
      past = true;  // spaces that hang past the edge, nothing more to see
      return;
    }
    if (FText[at] == '\t') {
      flush();
      runLeft = lastRight = right;
      return;
    }
    stacked = right > left ? 0 : stacked + 1;
    if (stacked > kMostStackedDrawn) return;
    if (run.empty()) runLeft = lastRight = left;
    // Advances in whole pixels that add up to the measured positions.
    const int advance = static_cast<int>(std::lround(right - runLeft) - std::lround(lastRight - runLeft));
    run += static_cast<wchar_t>(FWidths->Decode(FText, at).Code);
    advances.push_back(advance);
    lastRight = right;
  });
  flush();
}

void ClipboardViewWindow::OnPaint() {
  PAINTSTRUCT paint;
  const HDC target = ::BeginPaint(FHandle, &paint);
  FPaintPending = false;
  RECT client{};
  ::GetClientRect(FHandle, &client);
  // Drawn off screen and put on the screen at once: no flicker while scrolling.
  const HDC dc = ::CreateCompatibleDC(target);
  const HBITMAP bitmap =
      ::CreateCompatibleBitmap(target, std::max<LONG>(1, client.right), std::max<LONG>(1, client.bottom));
  const HGDIOBJ oldBitmap = ::SelectObject(dc, bitmap);
  // Disabled, as an edit control: grey text on the face colour.
  const bool enabled = ::IsWindowEnabled(FHandle) != FALSE;
  const COLORREF textColor = enabled ? FTextColor : ::GetSysColor(COLOR_GRAYTEXT);
  const HBRUSH background = ::CreateSolidBrush(enabled ? FBackground : ::GetSysColor(COLOR_BTNFACE));
  ::FillRect(dc, &client, background);
  ::DeleteObject(background);
  const HGDIOBJ oldFont = ::SelectObject(dc, FFont);
  ::SetBkMode(dc, TRANSPARENT);
  ::SetTextAlign(dc, TA_LEFT | TA_TOP | TA_NOUPDATECP);

  const bool focused = FFocused;
  const COLORREF highlight = ::GetSysColor(focused ? COLOR_HIGHLIGHT : COLOR_BTNFACE);
  const COLORREF highlightText = ::GetSysColor(focused ? COLOR_HIGHLIGHTTEXT : COLOR_BTNTEXT);
  const std::size_t selStart = std::min(FAnchor, FCursor);
  const std::size_t selEnd = std::max(FAnchor, FCursor);
  const int clipRight = client.right;
  const std::size_t first =
      FTop + static_cast<std::size_t>(std::max<LONG>(0, paint.rcPaint.top - FMarginY) / FLineHeight);
  const std::size_t last =
      FTop + static_cast<std::size_t>(std::max<LONG>(0, paint.rcPaint.bottom - FMarginY) / FLineHeight);
  // Lines not found yet are drawn once they are.
  for (std::size_t n = first; n <= last && n < LineCount(); ++n) {
    const int top = FMarginY + static_cast<int>(n - FTop) * FLineHeight;
    const ScreenLine line = Line(n);
    PaintLine(dc, line, top, clipRight, textColor);

    // The selected part of the line, with the line break after it when that is selected too.
    if (selStart == selEnd) continue;
    const std::size_t from = std::max(selStart, line.Start);
    const std::size_t to = std::min(selEnd, line.End);
    const bool breakSelected =
        selEnd > line.End && selStart <= line.End && n + 1 < LineCount() && Line(n + 1).Start > line.End;
    if (from > to || (from == to && !breakSelected)) continue;
    RECT band{FMarginX + static_cast<LONG>(std::lround(XOf(line, from))), top,
              FMarginX + static_cast<LONG>(std::lround(XOf(line, to))), top + FLineHeight};
    if (breakSelected) band.right += std::max<int>(1, static_cast<int>(FWidths->Of(U' ')));
    band.right = std::min<LONG>(band.right, client.right);
    if (band.right <= band.left) continue;
    const HBRUSH brush = ::CreateSolidBrush(highlight);
    ::FillRect(dc, &band, brush);
    ::DeleteObject(brush);
    const int saved = ::SaveDC(dc);
    ::IntersectClipRect(dc, band.left, band.top, band.right, band.bottom);
    PaintLine(dc, line, top, clipRight, highlightText);
    ::RestoreDC(dc, saved);
  }

  ::BitBlt(target, paint.rcPaint.left, paint.rcPaint.top, paint.rcPaint.right - paint.rcPaint.left,
           paint.rcPaint.bottom - paint.rcPaint.top, dc, paint.rcPaint.left, paint.rcPaint.top, SRCCOPY);
  ::SelectObject(dc, oldFont);
  ::SelectObject(dc, oldBitmap);
  ::DeleteObject(bitmap);
  ::DeleteDC(dc);
  ::EndPaint(FHandle, &paint);
}

// ---- Events -------------------------------------------------------------------------------

bool ClipboardViewWindow::OnKeyDown(WPARAM key) {
  const bool control = KeyDown(VK_CONTROL);
  const bool shift = KeyDown(VK_SHIFT);
  if (control && (key == 'A')) {
    SelectAll();
    return true;
  }
  if (FEditable) {
    if ((shift && !control && key == VK_INSERT) || (control && key == 'V')) {
      Paste();
      return true;
    }
    if ((shift && !control && key == VK_DELETE) || (control && key == 'X')) {
      Cut();
      return true;
    }
    if (control && key == 'Z') {
      Undo();
      return true;
    }
    if (key == VK_DELETE) {
      DeleteForward(control);
      return true;
    }
    if (key == VK_BACK && control) {
      // Ctrl+Backspace: the word before. The character that follows the key (Wine gives a
      // plain Backspace for it, Windows 0x7F) has been acted on.
      DeleteBack(true);
      FSkipBackspaceChar = true;
      return true;
    }
  }
  if (control && (key == 'C' || key == VK_INSERT)) {
    Copy();
    return true;
  }
  const bool vertical = key == VK_UP || key == VK_DOWN || key == VK_PRIOR || key == VK_NEXT;
  if (!vertical && key != VK_LEFT && key != VK_RIGHT && key != VK_HOME && key != VK_END) return false;
  const std::size_t line = LineOf(FCursor);
  if (vertical && FWantedX < 0) FWantedX = XOf(Line(line), FCursor);
  const double wantedX = FWantedX;
  const std::size_t page = static_cast<std::size_t>(VisibleLines());
  // The lines a key moves to are found first when they are not yet.
  while (LineCount() <= line + page && WrapStep()) {
  }
  auto lineAt = [&](long long n) {
    return Line(static_cast<std::size_t>(std::clamp<long long>(n, 0, static_cast<long long>(LineCount()) - 1)));
  };
  switch (key) {
    case VK_LEFT: MoveCursor(control ? PreviousWordStart(FCursor) : PreviousOffset(FCursor), shift); break;
    case VK_RIGHT: MoveCursor(control ? NextWordStart(FCursor) : NextOffset(FCursor), shift); break;
    case VK_UP:
      if (line > 0) MoveCursor(OffsetAtX(Line(line - 1), wantedX), shift);
      break;
    case VK_DOWN:
      if (line + 1 < LineCount()) MoveCursor(OffsetAtX(Line(line + 1), wantedX), shift);
      break;
    case VK_PRIOR:
    case VK_NEXT: {
      const long long step = key == VK_PRIOR ? -static_cast<long long>(page) : static_cast<long long>(page);
      ScrollTo(static_cast<long long>(FTop) + step);
      MoveCursor(OffsetAtX(lineAt(static_cast<long long>(line) + step), wantedX), shift);
      break;
    }
    case VK_HOME: MoveCursor(control ? 0 : Line(line).Start, shift); break;
    case VK_END: MoveCursor(control ? FText.size() : Line(line).End, shift); break;
    default: break;
  }
  FWantedX = vertical ? wantedX : -1;
  return true;
}

void ClipboardViewWindow::OnVScroll(WORD request) {
  const long long top = static_cast<long long>(FTop);
  const long long page = VisibleLines();
  switch (request) {
    case SB_LINEUP: ScrollTo(top - 1); break;
    case SB_LINEDOWN: ScrollTo(top + 1); break;
    case SB_PAGEUP: ScrollTo(top - page); break;
    case SB_PAGEDOWN: ScrollTo(top + page); break;
    case SB_TOP: ScrollTo(0); break;
    case SB_BOTTOM: ScrollTo(LLONG_MAX); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
      // The 32-bit position: the message's own is 16 bits.
      SCROLLINFO info{};
      info.cbSize = sizeof info;
      info.fMask = SIF_TRACKPOS;
      ::GetScrollInfo(FHandle, SB_VERT, &info);
      ScrollTo(info.nTrackPos);
      break;
    }
    default: break;
  }
}

void ClipboardViewWindow::OnMouseWheel(int delta) {
  UINT lines = 3;
  ::SystemParametersInfoW(SPI_GETWHEELSCROLLLINES, 0, &lines, 0);
  FWheelRest += delta;
  const int notches = FWheelRest / WHEEL_DELTA;
  FWheelRest -= notches * WHEEL_DELTA;
  if (notches == 0 || lines == 0) return;
  const long long step = lines == WHEEL_PAGESCROLL ? VisibleLines() : static_cast<long long>(lines);
  ScrollTo(static_cast<long long>(FTop) - notches * step);
}

void ClipboardViewWindow::OnContextMenu(LPARAM at) {
  if (::GetFocus() != FHandle) ::SetFocus(FHandle);
  POINT point{GET_X_LPARAM(at), GET_Y_LPARAM(at)};
  if (at == -1) {
    // From the keyboard (Shift+F10, the menu key): at the caret.
    point = PointOf(FCursor);
    point.y += FLineHeight;
    ::ClientToScreen(FHandle, &point);
  }
  static const MenuCaptions captions = SystemMenuCaptions();
  enum : UINT { kUndo = 1, kCut, kCopy, kPaste, kDelete, kSelectAll };
  const auto enabled = [](bool on) { return MF_STRING | (on ? 0u : static_cast<UINT>(MF_GRAYED)); };
  const HMENU menu = ::CreatePopupMenu();
  if (FEditable) {
    ::AppendMenuW(menu, enabled(FUndo.Valid), kUndo, captions.Undo.c_str());
    ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(menu, enabled(HasSelection()), kCut, captions.Cut.c_str());
  }
  ::AppendMenuW(menu, enabled(HasSelection()), kCopy, captions.Copy.c_str());
  if (FEditable) {
    ::AppendMenuW(menu, enabled(::IsClipboardFormatAvailable(CF_TEXT) != FALSE), kPaste, captions.Paste.c_str());
    ::AppendMenuW(menu, enabled(HasSelection()), kDelete, captions.Delete.c_str());
  }
  ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  ::AppendMenuW(menu, enabled(!FText.empty()), kSelectAll, captions.SelectAll.c_str());
  const UINT chosen = static_cast<UINT>(
      ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_LEFTALIGN, point.x, point.y, 0, FHandle, nullptr));
  ::DestroyMenu(menu);
  switch (chosen) {
    case kUndo: Undo(); break;
    case kCut: Cut(); break;
    case kCopy: Copy(); break;
    case kPaste: Paste(); break;
    case kDelete: Clear(); break;
    case kSelectAll: SelectAll(); break;
    default: break;
  }
}

LRESULT CALLBACK ClipboardViewWindow::StaticWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DispatchToInstance(
      hwnd, msg, wParam, lParam, &ClipboardViewWindow::FHandle,
      [&](ClipboardViewWindow& self) { return self.WndProc(msg, wParam, lParam); }, ::DefWindowProcA);
}

LRESULT ClipboardViewWindow::WndProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (FLayoutStale && msg != WM_NCDESTROY && msg != WM_DESTROY) LayOutIfStale();
  switch (msg) {
    case WM_PAINT: OnPaint(); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_SIZE:
      Rewrap();
      PlaceCaret();
      Invalidate();
      return 0;
    case WM_SETFONT: SetFont(reinterpret_cast<HFONT>(wParam)); return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(FFont);
    case WM_GETDLGCODE:
      // Arrows and characters for the box; Tab, Enter and Esc stay the dialog's, except that
      // the editor takes Enter, and has its text selected when Tab brings the focus to it.
      return FEditable ? DLGC_WANTARROWS | DLGC_WANTCHARS | DLGC_WANTALLKEYS | DLGC_HASSETSEL
                       : DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_ENABLE: Invalidate(); return 0;

    case WM_SETFOCUS:
      FFocused = true;
      ::CreateCaret(FHandle, nullptr, 1, FLineHeight);
      PlaceCaret();
      ::ShowCaret(FHandle);
      Invalidate();
      return 0;
    case WM_KILLFOCUS:
      FFocused = false;
      ::DestroyCaret();
      Invalidate();
      return 0;

    case WM_KEYDOWN:
      if (OnKeyDown(wParam)) return 0;
      break;
    case WM_CHAR:
      if (FEditable) TypeAnsi(static_cast<unsigned char>(wParam));
      return 0;
    case WM_IME_CHAR:
      // A character of an input method: a double-byte one with its lead byte high.
      if (FEditable) {
        if (wParam > 0xFF) TypeAnsi(static_cast<unsigned char>(wParam >> 8));
        TypeAnsi(static_cast<unsigned char>(wParam & 0xFF));
      }
      return 0;
    case WM_IME_STARTCOMPOSITION:
      if (FEditable) PlaceImeWindow();
      break;
    case WM_KEYUP:
      // The character of Ctrl+Backspace comes before its key goes up, or not at all.
      if (wParam == VK_BACK) FSkipBackspaceChar = false;
      break;
    case WM_SYSKEYDOWN:
      if (FEditable && wParam == VK_BACK && (lParam & (1 << 29))) {
        Undo();  // Alt+Backspace
        return 0;
      }
      break;
    case WM_SYSCHAR:
      if (FEditable && wParam == VK_BACK) return 0;
      break;

    case WM_LBUTTONDOWN: {
      if (::GetFocus() != FHandle) ::SetFocus(FHandle);
      const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      const std::size_t offset = OffsetAt(at);
      // Wine fills the click's MK_SHIFT from a key state that may lag behind the keyboard;
      // the thread's own key state as of this message is asked as well.
      const bool shift = (wParam & MK_SHIFT) != 0 || ::GetKeyState(VK_SHIFT) < 0;
      Select(shift ? FAnchor : offset, offset);
      FWantedX = -1;
      FSelecting = true;
      FLastMouse = at;
      ::SetCapture(FHandle);
      return 0;
    }
    case WM_MOUSEMOVE: {
      if (!FSelecting) return 0;
      FLastMouse = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      Select(FAnchor, OffsetAt(FLastMouse));
      // Dragging past the top or the bottom scrolls on while the pointer stays there.
      RECT client{};
      ::GetClientRect(FHandle, &client);
      const bool outside = FLastMouse.y < 0 || FLastMouse.y >= client.bottom;
      if (outside) {
        ::SetTimer(FHandle, kAutoScrollTimer, kAutoScrollMs, nullptr);
      } else {
        ::KillTimer(FHandle, kAutoScrollTimer);
      }
      return 0;
    }
    case WM_TIMER:
      if (wParam == kWrapTimer) {
        WrapMore();
        return 0;
      }
      if (wParam == kPasteTimer) {
        if (FPastePending) TryPaste(std::chrono::milliseconds(0));
        return 0;
      }
      if (wParam == kAutoScrollTimer && FSelecting) {
        ScrollTo(static_cast<long long>(FTop) + (FLastMouse.y < 0 ? -1 : 1));
        Select(FAnchor, OffsetAt(FLastMouse));
        return 0;
      }
      break;
    case WM_LBUTTONUP:
      if (FSelecting) ::ReleaseCapture();
      return 0;
    case WM_CAPTURECHANGED:
      FSelecting = false;
      ::KillTimer(FHandle, kAutoScrollTimer);
      return 0;
    case WM_LBUTTONDBLCLK: SelectWordAt(OffsetAt(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)})); return 0;
    case WM_CONTEXTMENU: OnContextMenu(lParam); return 0;

    case WM_VSCROLL: OnVScroll(LOWORD(wParam)); return 0;
    case WM_MOUSEWHEEL: OnMouseWheel(GET_WHEEL_DELTA_WPARAM(wParam)); return 0;

    // What an edit control answers about its text, its selection and its lines.
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(FText.size());
    case WM_GETTEXT: {
      if (wParam == 0 || lParam == 0) return 0;
      const std::size_t count = std::min<std::size_t>(FText.size(), wParam - 1);
      std::memcpy(reinterpret_cast<char*>(lParam), FText.data(), count);
      reinterpret_cast<char*>(lParam)[count] = '\0';
      return static_cast<LRESULT>(count);
    }
    case EM_GETSEL: {
      const auto from = static_cast<DWORD>(std::min(FAnchor, FCursor));
      const auto to = static_cast<DWORD>(std::max(FAnchor, FCursor));
      if (wParam) *reinterpret_cast<DWORD*>(wParam) = from;
      if (lParam) *reinterpret_cast<DWORD*>(lParam) = to;
      return MAKELRESULT(std::min<DWORD>(from, 0xFFFF), std::min<DWORD>(to, 0xFFFF));
    }
    case EM_SETSEL: {
      const auto start = static_cast<int>(wParam);
      const auto end = static_cast<int>(lParam);
      if (start == -1) {
        Select(FCursor, FCursor);
      } else if (end == -1) {
        Select(static_cast<std::size_t>(start), FText.size());
      } else {
        Select(static_cast<std::size_t>(start), static_cast<std::size_t>(std::max(end, 0)));
      }
      return 0;
    }
    case EM_SCROLLCARET: ScrollCursorIntoView(); return TRUE;
    case EM_GETLINECOUNT: FinishWrap(); return static_cast<LRESULT>(LineCount());
    case EM_GETFIRSTVISIBLELINE: return static_cast<LRESULT>(FTop);
    case EM_LINEFROMCHAR:
      return static_cast<LRESULT>(
          LineOf(static_cast<INT_PTR>(wParam) < 0 ? FCursor : static_cast<std::size_t>(wParam)));
    case EM_LINEINDEX: {
      const auto n = static_cast<INT_PTR>(wParam) < 0 ? LineOf(FCursor) : static_cast<std::size_t>(wParam);
      if (n >= LineCount()) FinishWrap();
      return n < LineCount() ? static_cast<LRESULT>(Line(n).Start) : -1;
    }
    case EM_POSFROMCHAR: {
      if (wParam > FText.size()) return -1;
      const POINT at = PointOf(wParam);
      return MAKELRESULT(static_cast<WORD>(at.x), static_cast<WORD>(at.y));
    }
    case EM_CHARFROMPOS: {
      const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      const std::size_t offset = OffsetAt(at);
      return MAKELRESULT(static_cast<WORD>(std::min<std::size_t>(offset, 0xFFFF)),
                         static_cast<WORD>(std::min<std::size_t>(LineOf(offset), 0xFFFF)));
    }
    case WM_COPY: Copy(); return 0;
    default: break;
  }
  if (FEditable) {
    switch (msg) {
      case WM_SETTEXT:
        SetText(lParam ? std::string_view(reinterpret_cast<const char*>(lParam)) : std::string_view());
        LayOutIfStale();
        Edited();
        return TRUE;
      case WM_CUT: Cut(); return 0;
      case WM_PASTE: Paste(); return 0;
      case WM_CLEAR: Clear(); return 0;
      case WM_UNDO:
      case EM_UNDO: {
        const bool could = FUndo.Valid;
        Undo();
        return could;
      }
      case EM_CANUNDO: return FUndo.Valid;
      case EM_EMPTYUNDOBUFFER: FUndo = UndoStep{}; return 0;
      case EM_REPLACESEL:
        ReplaceSelection(lParam ? std::string_view(reinterpret_cast<const char*>(lParam)) : std::string_view(),
                         EditKind::Other);
        if (!wParam) FUndo = UndoStep{};
        Edited();
        return 0;
      case EM_GETLIMITTEXT: return 0x7FFFFFFE;
      case EM_SETLIMITTEXT: return 0;
      default: break;
    }
    return ::DefWindowProcA(FHandle, msg, wParam, lParam);
  }
  switch (msg) {
    case WM_SETTEXT:
    case WM_CUT:
    case WM_PASTE:
    case WM_CLEAR:
    case WM_UNDO:
    case EM_REPLACESEL: return FALSE;         // read-only: the program alone sets the text
    case EM_GETLIMITTEXT: return 0x7FFFFFFE;  // no limit of its own
    default: break;
  }
  return ::DefWindowProcA(FHandle, msg, wParam, lParam);
}

}  // namespace kavirel
