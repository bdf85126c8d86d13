#include "TextRules.h"

namespace kavirel {

std::string NormalizeLineBreaks(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 32);
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p < end) {
    // Copy everything up to the next line break in one piece: a slot file can hold tens of
    // megabytes, and appending byte by byte made loading it noticeably slow.
    const char* brk = p;
    while (brk < end && *brk != '\r' && *brk != '\n') ++brk;
    out.append(p, static_cast<std::size_t>(brk - p));
    if (brk == end) break;
    out += "\r\n";
    p = brk + ((*brk == '\r' && brk + 1 < end && brk[1] == '\n') ? 2 : 1);
  }
  return out;
}

std::string_view UpToFirstZero(std::string_view bytes) {
  const auto zero = bytes.find('\0');
  return zero == std::string_view::npos ? bytes : bytes.substr(0, zero);
}

std::string ErrorBoxText(const std::string& message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}

}  // namespace kavirel
