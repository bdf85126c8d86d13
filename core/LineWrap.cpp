#include "LineWrap.h"

#include <cmath>
#include <string>

namespace kavirel {

DecodedChar DecodeUtf8(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1};
  std::size_t length;
  char32_t code;
  char32_t least;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, least = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  if (text.size() - at < length) return {0xFFFD, 1};
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(at + i);
    if ((next & 0xC0) != 0x80) return {0xFFFD, 1};
    code = (code << 6) | (next & 0x3F);
  }
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0xFFFD, 1};
  return {code, length};
}

bool IsBreakingSpace(char32_t code) {
  // The no-break spaces (U+00A0, U+2007, U+202F) are left out on purpose.
  return code == U' ' || code == U'\t' || code == 0x1680 || (code >= 0x2000 && code <= 0x200B && code != 0x2007) ||
         code == 0x205F || code == 0x3000;
}

CharWidths::CharWidths(std::function<double(char32_t)> measure, double tabStop)
    : FMeasure(std::move(measure)), FTabStop(tabStop > 0 ? tabStop : 1), FBmp(0x10000, -1.0f) {}

double CharWidths::Measure(char32_t code) {
  if (code < 0x10000) {
    FBmp[code] = static_cast<float>(std::max(0.0, FMeasure(code)));
    return FBmp[code];
  }
  auto found = FOther.find(code);
  if (found == FOther.end()) found = FOther.emplace(code, static_cast<float>(std::max(0.0, FMeasure(code)))).first;
  return found->second;
}

double CharWidths::AfterTab(double x) const { return (std::floor(x / FTabStop) + 1) * FTabStop; }

ScreenLine ScreenLines::operator[](std::size_t n) const {
  const std::size_t start = FStarts[n];
  if (n + 1 == FStarts.size()) return {start, FText.size()};
  std::size_t end = FStarts[n + 1];
  // A line that was wrapped ends where the next begins; one that ended at a line break ends
  // before it. CR LF is one break, so a CR before an LF goes with it.
  if (end > start && (FText[end - 1] == '\n' || FText[end - 1] == '\r')) {
    --end;
    if (FText[end] == '\n' && end > start && FText[end - 1] == '\r') --end;
  }
  return {start, end};
}

ScreenLines WrapLines(std::string_view text, double width, CharWidths& widths) {
  std::vector<std::size_t> lines;
  const std::size_t size = text.size();
  std::size_t start = 0;        // of the screen line being filled
  double x = 0;                 // its width so far
  std::size_t breakAt = 0;      // after the last space on it (0: none yet)
  double widthAtBreak = 0;
  std::size_t at = 0;
  while (at < size) {
    const unsigned char byte = static_cast<unsigned char>(text[at]);
    if (byte == '\r' || byte == '\n') {
      lines.push_back(start);
      at += byte == '\r' && at + 1 < size && text[at + 1] == '\n' ? 2 : 1;
      start = at, x = 0, breakAt = 0;
      continue;
    }
    const DecodedChar c = byte < 0x80 ? DecodedChar{byte, 1} : DecodeUtf8(text, at);
    if (IsBreakingSpace(c.Code)) {
      x = c.Code == U'\t' ? widths.AfterTab(x) : x + widths.Of(c.Code);
      at += c.Length;
      breakAt = at, widthAtBreak = x;
      continue;
    }
    const double w = widths.Of(c.Code);
    if (x + w > width && at > start) {
      if (breakAt > start) {
        // The word moves to the next line; only what follows the space goes with it, and
        // that holds no tab, so its width does not depend on where it starts.
        lines.push_back(start);
        x -= widthAtBreak;
        start = breakAt;
      }
      if (x + w > width && at > start) {
        lines.push_back(start);
        start = at, x = 0;
      }
      breakAt = 0;
    }
    x += w;
    at += c.Length;
  }
  lines.push_back(start);
  return ScreenLines(text, std::move(lines));
}

}  // namespace kavirel
