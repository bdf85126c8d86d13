// libFuzzer target for the clipboard view's screen lines: whatever the bytes and the width,
// the lines cover the text exactly, in order, apart at character boundaries and line breaks
// only, a line that was wrapped fits unless its one character is wider than the box, no line
// holds more characters or a longer run of characters of no width than the bounds allow, and
// laying the text out in slices gives the same lines as one pass.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <set>
#include <string>

#include "LineWrap.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsBreak(std::string_view between) { return between == "\r\n" || between == "\r" || between == "\n"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const double width = input.ConsumeIntegralInRange<int>(0, 40);
  const int sliceEvery = input.ConsumeIntegralInRange<int>(1, 8);
  const std::string text = input.ConsumeRemainingBytesAsString();
  // Measured once per character and kept, as the view keeps it.
  static kavirel::CharWidths widths([](char32_t c) { return static_cast<double>(c % 4); }, 5);
  const kavirel::ScreenLines lines = kavirel::WrapLines(text, width, widths);

  std::set<std::size_t> boundaries;
  for (std::size_t at = 0; at < text.size(); at += kavirel::DecodeUtf8(text, at).Length) boundaries.insert(at);
  boundaries.insert(text.size());

  Check(lines.Count() >= 1 && lines[0].Start == 0 && lines[lines.Count() - 1].End == text.size());
  std::size_t breaks = 0;
  for (std::size_t n = 0; n < lines.Count(); ++n) {
    const kavirel::ScreenLine line = lines[n];
    Check(line.Start <= line.End && boundaries.count(line.Start) && boundaries.count(line.End));
    const std::string_view body(text.data() + line.Start, line.End - line.Start);
    Check(body.find_first_of("\r\n") == std::string_view::npos);
    std::size_t chars = 0, zeroRun = 0;
    kavirel::ForEachCharOfLine(text, line, widths, [&](std::size_t at, std::size_t, double left, double right) {
      ++chars;
      const bool none = left == right && !kavirel::IsBreakingSpace(kavirel::DecodeUtf8(text, at).Code);
      zeroRun = none ? zeroRun + 1 : 0;
      Check(zeroRun <= kavirel::kMaxZeroWidthRun);
    });
    Check(chars <= kavirel::kMaxScreenLineChars);
    if (n + 1 == lines.Count()) break;
    const std::size_t next = lines[n + 1].Start;
    Check(next >= line.End);
    const std::string_view between(text.data() + line.End, next - line.End);
    if (!between.empty()) {
      Check(IsBreak(between));
      ++breaks;
      continue;
    }
    // Wrapped: the line holds something, and its last character that is not a space ends
    // within the box, unless that character starts the line (it is wider than the box).
    Check(line.End > line.Start);
    double right = 0;
    std::size_t last = line.Start;
    kavirel::ForEachCharOfLine(text, line, widths, [&](std::size_t at, std::size_t, double, double end) {
      if (!kavirel::IsBreakingSpace(kavirel::DecodeUtf8(text, at).Code)) right = end, last = at;
    });
    Check(right <= width || last == line.Start);
  }
  std::size_t expected = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))) ++expected;
  }
  Check(breaks == expected);

  // The same lines, laid out a slice at a time.
  kavirel::LineWrapper wrapper(text, width, widths);
  int asked = 0;
  while (!wrapper.Run([&] { return ++asked % sliceEvery != 0; })) {
  }
  const kavirel::ScreenLines& sliced = wrapper.Lines();
  Check(sliced.Count() == lines.Count());
  for (std::size_t n = 0; n < lines.Count(); ++n)
    Check(sliced[n].Start == lines[n].Start && sliced[n].End == lines[n].End);
  return 0;
}
