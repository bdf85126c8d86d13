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

CharWidths::CharWidths(std::function<double(char32_t)> measure, double tabStop, CharDecoder decode)
    : CharWidths(std::move(measure), tabStop) {
  if (decode) FDecode = decode;
}

double CharWidths::Measure(char32_t code) {
  // Characters beyond the first 64 Ki come here every time; only a new one is measured.
  if (code < 0x10000) {
    ++FMeasured;
    FBmp[code] = static_cast<float>(std::max(0.0, FMeasure(code)));
    return FBmp[code];
  }
  auto found = FOther.find(code);
  if (found == FOther.end()) {
    ++FMeasured;
    found = FOther.emplace(code, static_cast<float>(std::max(0.0, FMeasure(code)))).first;
  }
  return found->second;
}

double CharWidths::AfterTab(double x) const { return (std::floor(x / FTabStop) + 1) * FTabStop; }

ScreenLines::ScreenLines() : FAnchors{{0, 0}} {}

ScreenLines::ScreenLines(std::string_view text, const std::vector<std::size_t>& starts)
    : FText(text), FLaidOut(text.size()), FAnchors{{0, 0}} {
  for (std::size_t n = 1; n < starts.size(); ++n) Add(starts[n]);
}

void ScreenLines::Add(std::size_t start) {
  // The distance from the line before, seven bits to a byte, the high bit saying "more".
  std::size_t step = start - FLastStart;
  while (step >= 0x80) {
    FSteps.push_back(static_cast<unsigned char>(step | 0x80));
    step >>= 7;
  }
  FSteps.push_back(static_cast<unsigned char>(step));
  FLastStart = start;
  const std::size_t line = FCount++;
  if (line % kAnchorEvery == 0) FAnchors.push_back({start, FSteps.size()});
}

std::size_t ScreenLines::Start(std::size_t n) const {
  const Anchor& anchor = FAnchors[n / kAnchorEvery];
  std::size_t start = anchor.Start;
  std::size_t at = anchor.Step;
  for (std::size_t left = n % kAnchorEvery; left > 0; --left) {
    std::size_t step = 0;
    for (int shift = 0;; shift += 7) {
      const unsigned char byte = FSteps[at++];
      step |= static_cast<std::size_t>(byte & 0x7F) << shift;
      if (!(byte & 0x80)) break;
    }
    start += step;
  }
  return start;
}

ScreenLine ScreenLines::operator[](std::size_t n) const {
  const std::size_t start = Start(n);
  if (n + 1 == FCount) return {start, FLaidOut};
  std::size_t end = Start(n + 1);
  // A line that was wrapped ends where the next begins; one that ended at a line break ends
  // before it. CR LF is one break, so a CR before an LF goes with it.
  if (end > start && (FText[end - 1] == '\n' || FText[end - 1] == '\r')) {
    --end;
    if (FText[end] == '\n' && end > start && FText[end - 1] == '\r') --end;
  }
  return {start, end};
}

LineWrapper::LineWrapper(std::string_view text, double width, CharWidths& widths)
    : FText(text), FWidth(width), FWidths(&widths) {
  FLines.FText = text;
}

void LineWrapper::Break(std::size_t nextStart) {
  FLines.Add(nextStart);
  FStart = nextStart;
}

bool LineWrapper::Run(const std::function<bool()>& keepGoing) {
  constexpr int kCharsBetweenQuestions = 256;
  const std::size_t size = FText.size();
  int untilAsked = kCharsBetweenQuestions;
  std::size_t measured = FWidths->Measured();
  while (FAt < size) {
    if (--untilAsked == 0 || FWidths->Measured() != measured) {
      untilAsked = kCharsBetweenQuestions;
      measured = FWidths->Measured();
      if (!keepGoing()) break;
    }
    const unsigned char byte = static_cast<unsigned char>(FText[FAt]);
    if (byte == '\r' || byte == '\n') {
      FAt += byte == '\r' && FAt + 1 < size && FText[FAt + 1] == '\n' ? 2 : 1;
      Break(FAt);
      FX = 0, FChars = 0, FZeroRun = 0, FBreakAt = 0;
      continue;
    }
    const DecodedChar c = byte < 0x80 ? DecodedChar{byte, 1} : FWidths->Decode(FText, FAt);
    if (IsBreakingSpace(c.Code)) {
      if (FChars == kMaxScreenLineChars) {
        // Hanging spaces fill no line; a long run of them still ends one.
        Break(FAt);
        FX = 0, FChars = 0;
      }
      FX = c.Code == U'\t' ? FWidths->AfterTab(FX) : FX + FWidths->Of(c.Code);
      FAt += c.Length;
      ++FChars;
      FZeroRun = 0;
      FBreakAt = FAt, FWidthAtBreak = FX, FCharsAtBreak = FChars;
      continue;
    }
    const double w = FWidths->Of(c.Code);
    if (FChars == kMaxScreenLineChars) {
      if (FBreakAt > FStart) {
        // As for a word that does not fit: it moves to the next line, and the characters of
        // no width at its end go with it.
        Break(FBreakAt);
        FX -= FWidthAtBreak, FChars -= FCharsAtBreak;
      } else {
        Break(FAt);
        FX = 0, FChars = 0, FZeroRun = 0;
      }
      FBreakAt = 0;
    }
    if (w == 0 && FZeroRun == kMaxZeroWidthRun) {
      Break(FAt);
      FX = 0, FChars = 0, FZeroRun = 0, FBreakAt = 0;
    }
    if (FX + w > FWidth && FAt > FStart) {
      if (FBreakAt > FStart) {
        // The word moves to the next line; only what follows the space goes with it, and
        // that holds no tab, so its width does not depend on where it starts.
        Break(FBreakAt);
        FX -= FWidthAtBreak, FChars -= FCharsAtBreak;
      }
      if (FX + w > FWidth && FAt > FStart) {
        Break(FAt);
        FX = 0, FChars = 0, FZeroRun = 0;
      }
      FBreakAt = 0;
    }
    FX += w;
    FAt += c.Length;
    ++FChars;
    FZeroRun = w == 0 ? FZeroRun + 1 : 0;
  }
  FLines.FLaidOut = FAt;
  return Done();
}

ScreenLines WrapLines(std::string_view text, double width, CharWidths& widths) {
  LineWrapper wrapper(text, width, widths);
  wrapper.Run([] { return true; });
  return wrapper.TakeLines();
}

}  // namespace kavirel
