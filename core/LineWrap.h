// Screen lines of a word-wrapped text box, computed from the box's own bytes.
//
// A read-only box may show tens of megabytes. Handing such a text to a toolkit's text
// document costs a UTF-16 copy, per-line structures and a shaping pass, several times the
// text's size and more than a second. Breaking the bytes into screen lines needs only each
// character's width: one pass, no copy, and a record of two offsets per screen line. The
// front end then draws only the lines in sight.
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

// Characters that a line may break after (their width may hang past the edge).
bool IsBreakingSpace(char32_t code);

// Character widths in pixels, each measured once.
class CharWidths {
 public:
  CharWidths(std::function<double(char32_t)> measure, double tabStop);
  double Of(char32_t code) {
    if (code < 0x10000) {
      const float known = FBmp[code];
      if (known >= 0) return known;
    }
    return Measure(code);
  }
  // Where a tab that starts at x ends.
  double AfterTab(double x) const;

 private:
  double Measure(char32_t code);
  std::function<double(char32_t)> FMeasure;
  double FTabStop;
  std::vector<float> FBmp;  // negative: not measured yet
  std::unordered_map<char32_t, float> FOther;
};

// Where each screen line of a text starts. A line's end follows from where the next one
// starts (less the line break between them), so each line costs one offset.
class ScreenLines {
 public:
  ScreenLines() : FStarts{0} {}
  ScreenLines(std::string_view text, std::vector<std::size_t> starts) : FText(text), FStarts(std::move(starts)) {}
  std::size_t Count() const { return FStarts.size(); }
  ScreenLine operator[](std::size_t n) const;

 private:
  std::string_view FText;
  std::vector<std::size_t> FStarts;
};

// Breaks `text` into screen lines at most `width` wide, as a box with word wrap does: after
// the last space that still fits, or anywhere in a word wider than the line. Spaces hang past
// the edge. CR LF, a lone CR and a lone LF each end a line, so a text that ends with a line
// break ends with an empty screen line; an empty text is one empty line.
ScreenLines WrapLines(std::string_view text, double width, CharWidths& widths);

// Calls visit(offset, length, left, right) for each character of the bytes [start, end) of
// one screen line, with the character's horizontal extent from the line's start.
template <class Visit>
void ForEachCharOfLine(std::string_view text, ScreenLine line, CharWidths& widths, Visit&& visit) {
  double x = 0;
  for (std::size_t at = line.Start; at < line.End;) {
    const DecodedChar c = DecodeUtf8(text, at);
    const double right = c.Code == U'\t' ? widths.AfterTab(x) : x + widths.Of(c.Code);
    visit(at, c.Length, x, right);
    x = right;
    at += c.Length;
  }
}

}  // namespace kavirel
