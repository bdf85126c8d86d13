// Byte rules shared by the text boxes and the stored files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavirel {

// Every lone CR and every lone LF becomes CR LF; a CR LF pair stays; LF CR is two breaks.
std::string NormalizeLineBreaks(std::string_view bytes);

// A one-line box (a slot's note) holds no line break, since the notes file cannot keep one:
// every run of line breaks (CR and LF in any mix) inside the text becomes one space, and a run
// at either end of the text goes. Nothing else changes, so no text is lost. When `position`
// is given it is an offset into the text (a cursor) and comes back moved to the same place
// in the result. A template because the front ends apply the same rule to their widgets'
// UTF-16 text.
template <class Char>
std::basic_string<Char> OneLineText(std::basic_string_view<Char> text, std::size_t* position = nullptr) {
  const auto isBreak = [](Char c) { return c == Char('\r') || c == Char('\n'); };
  const std::size_t size = text.size();
  std::basic_string<Char> out;
  out.reserve(size);
  std::size_t mapped = size;
  const auto mark = [&](std::size_t at) {
    if (position && *position == at) mapped = out.size();
  };
  std::size_t i = 0;
  while (i < size) {
    if (!isBreak(text[i])) {
      mark(i);
      out += text[i++];
      continue;
    }
    std::size_t end = i;
    while (end < size && isBreak(text[end])) ++end;
    mark(i);  // before the breaks: before their space
    if (i > 0 && end < size) out += Char(' ');
    for (std::size_t k = i + 1; k < end; ++k) mark(k);  // among them: after it
    i = end;
  }
  mark(size);
  if (position) *position = mapped <= out.size() ? mapped : out.size();
  return out;
}

template <class Char>
bool HasLineBreak(std::basic_string_view<Char> text) {
  for (Char c : text) {
    if (c == Char('\r') || c == Char('\n')) return true;
  }
  return false;
}

// The text up to its first zero byte.
std::string_view UpToFirstZero(std::string_view bytes);

// Appends the UTF-8 bytes of one code point.
void AppendUtf8(std::string& out, char32_t code);

// An error's message as the error box shows it: a full stop is added when the message is
// not empty and its last character's code is above the full stop's own.
std::string ErrorBoxText(const std::string& message);

}  // namespace kavirel
