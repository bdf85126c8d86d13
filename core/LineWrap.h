// Screen lines of a word-wrapped text box, computed from the box's own bytes.
//
// A read-only box may show tens of megabytes. Handing such a text to a toolkit's text
// document costs a UTF-16 copy, per-line structures and a shaping pass, several times the
// text's size and more than a second. Breaking the bytes into screen lines needs only each
// character's width: one pass, no copy, and about one byte per screen line. The pass can
// run a slice at a time between other events, and every screen line is bounded, so the front
// end shows the first lines at once and draws only the lines in sight, each with bounded work.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kavirel {

// One line on screen: the bytes [Start, End) of the text, without the line break after it.
struct ScreenLine {
  std::size_t Start;
  std::size_t End;
};

// One character of UTF-8 text. A byte that starts no valid sequence (a stray continuation
// byte, a cut-off, overlong or surrogate sequence) is one character of its own, U+FFFD.
struct DecodedChar {
  char32_t Code;
  std::size_t Length;
};
DecodedChar DecodeUtf8(std::string_view text, std::size_t at);

// How a text's bytes make characters: UTF-8 unless a box says otherwise (Windows keeps its
// texts in the ANSI code page). A decoder returns at least one byte for each character and
// takes every byte below 0x80 at a character's start for that ASCII character.
using CharDecoder = DecodedChar (*)(std::string_view text, std::size_t at);

// Characters that a line may break after (their width may hang past the edge).
bool IsBreakingSpace(char32_t code);

// Character widths in pixels, each measured once, and the encoding of the texts measured.
class CharWidths {
 public:
  CharWidths(std::function<double(char32_t)> measure, double tabStop);
  // For texts in another encoding than UTF-8.
  CharWidths(std::function<double(char32_t)> measure, double tabStop, CharDecoder decode);
  DecodedChar Decode(std::string_view text, std::size_t at) const { return FDecode(text, at); }
  double Of(char32_t code) {
    if (code < 0x10000) {
      const float known = FBmp[code];
      if (known >= 0) return known;
    }
    return Measure(code);
  }
  // Where a tab that starts at x ends.
  double AfterTab(double x) const;
  // How many characters have been measured so far. A first measurement asks the font, and
  // for a character that the font lacks, its fallbacks: that can take a millisecond or more.
  std::size_t Measured() const { return FMeasured; }

 private:
  double Measure(char32_t code);
  std::function<double(char32_t)> FMeasure;
  double FTabStop;
  std::size_t FMeasured = 0;
  CharDecoder FDecode = DecodeUtf8;
  std::vector<float> FBmp;  // negative: not measured yet
  std::unordered_map<char32_t, float> FOther;
};

// What one screen line may hold, whatever the font says. A line normally ends when the next
// word does not fit, but characters that take no room (combining marks, joiners, format and
// control characters in many fonts) and spaces (which hang past the edge) never fill a line:
// a megabyte of them would be one screen line, and the toolkit shapes and draws a line whole,
// in time that grows faster than its length. So a line also ends after this many characters
// (a line of ordinary text as wide as the box holds far fewer), and a run of characters that take no room ends after
// this many in a row (the Unicode stream-safe text format allows no more than 30 combining marks in a row).
constexpr std::size_t kMaxScreenLineChars = 512;
constexpr std::size_t kMaxZeroWidthRun = 30;

// Where each screen line of a text starts. A line's end follows from where the next one
// starts (less the line break between them), so each line costs one offset, kept as the
// distance from the line before in a byte or two (a screen line is at most a few kilobytes
// long), with the full offset of every 64th line: a text of empty lines costs about
// one byte per line, not eight.
class ScreenLines {
 public:
  ScreenLines();  // the lines of an empty text: one empty line
  ScreenLines(std::string_view text, const std::vector<std::size_t>& starts);
  // While a LineWrapper is still at work, the lines found so far; the last of them ends
  // where the wrapper has got to.
  std::size_t Count() const { return FCount; }
  ScreenLine operator[](std::size_t n) const;
  // The same bytes, now at another place: an editor moves them when it edits the text before
  // them, or when its buffer grows.
  void Rebase(std::string_view text) { FText = text; }

 private:
  friend class LineWrapper;
  struct Anchor {
    std::size_t Start;  // of line 64 k
    std::size_t Step;   // where the distance to line 64 k + 1 is kept in FSteps
  };
  static constexpr std::size_t kAnchorEvery = 64;
  void Add(std::size_t start);
  std::size_t Start(std::size_t n) const;

  std::string_view FText;
  std::size_t FCount = 1;
  std::size_t FLastStart = 0;
  std::size_t FLaidOut = 0;  // the lines cover the text up to here
  std::vector<unsigned char> FSteps;
  std::vector<Anchor> FAnchors;
};

// Breaks a text into screen lines a slice at a time, so that a front end can lay out a long
// text between other events and show its first lines at once. The text and the widths must
// stay as they are while it works.
class LineWrapper {
 public:
  LineWrapper(std::string_view text, double width, CharWidths& widths);
  // Lays out more of the text, asking keepGoing() every few hundred characters and after
  // every character measured for the first time, and stopping when it says no. Returns true
  // when the whole text is laid out.
  bool Run(const std::function<bool()>& keepGoing);
  bool Done() const { return FAt >= FText.size(); }
  const ScreenLines& Lines() const { return FLines; }
  ScreenLines TakeLines() { return std::move(FLines); }

 private:
  void Break(std::size_t nextStart);

  std::string_view FText;
  double FWidth;
  CharWidths* FWidths;
  ScreenLines FLines;
  std::size_t FAt = 0;       // the next byte to lay out
  std::size_t FStart = 0;    // of the screen line being filled
  double FX = 0;             // its width so far
  std::size_t FChars = 0;    // its characters so far
  std::size_t FZeroRun = 0;  // characters that take no room at its end, in a row
  std::size_t FBreakAt = 0;  // after the last space on it (0: none yet)
  double FWidthAtBreak = 0;
  std::size_t FCharsAtBreak = 0;
};

// Breaks `text` into screen lines at most `width` wide, as a box with word wrap does: after
// the last space that still fits, or anywhere in a word wider than the line. Spaces hang past
// the edge. CR LF, a lone CR and a lone LF each end a line, so a text that ends with a line
// break ends with an empty screen line; an empty text is one empty line. A line also ends
// after kMaxScreenLineChars characters and before the character that would make a run of
// more than kMaxZeroWidthRun characters of no width.
ScreenLines WrapLines(std::string_view text, double width, CharWidths& widths);

// Calls visit(offset, length, left, right) for each character of the bytes [start, end) of
// one screen line, with the character's horizontal extent from the line's start.
template <class Visit>
void ForEachCharOfLine(std::string_view text, ScreenLine line, CharWidths& widths, Visit&& visit) {
  double x = 0;
  for (std::size_t at = line.Start; at < line.End;) {
    const DecodedChar c = widths.Decode(text, at);
    const double right = c.Code == U'\t' ? widths.AfterTab(x) : x + widths.Of(c.Code);
    visit(at, c.Length, x, right);
    x = right;
    at += c.Length;
  }
}

}  // namespace kavirel
