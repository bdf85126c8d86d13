#include "Utf16Bytes.h"

#include <cstdint>
#include <cstring>

namespace kavirel {

namespace {

constexpr std::uint64_t kHighBitOfEachByte = 0x8080808080808080ull;
constexpr std::uint64_t kNonAsciiOfEachUnit = 0xFF80FF80FF80FF80ull;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// The length of the valid UTF-8 sequence that starts at p (with `left` bytes from p to the
// end), or 0 when the byte at p starts none. Follows the Unicode standard's table of
// well-formed sequences, so overlong forms, surrogates and values above U+10FFFF are invalid.
int SequenceLength(const unsigned char* p, std::ptrdiff_t left) {
  const unsigned lead = p[0];
  int length = 0;
  unsigned low = 0x80, high = 0xBF;  // the allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // else overlong
    if (lead == 0xED) high = 0x9F;  // else a surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // else overlong
    if (lead == 0xF4) high = 0x8F;  // else above U+10FFFF
  } else {
    return 0;
  }
  if (left < length || p[1] < low || p[1] > high) return 0;
  for (int k = 2; k < length; ++k) {
    if ((p[k] & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

std::size_t BytesToUtf16(std::string_view bytes, char16_t* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  char16_t* o = out;
  while (p < end) {
    // Runs of ASCII, which most texts are, eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if (word & kHighBitOfEachByte) break;
      for (int k = 0; k < 8; ++k) o[k] = p[k];
      o += 8;
      p += 8;
    }
    if (p == end) break;
    const unsigned lead = *p;
    if (lead < 0x80) {
      *o++ = static_cast<char16_t>(lead);
      ++p;
      continue;
    }
    const int length = SequenceLength(p, end - p);
    if (length == 0) {
      // Only this byte is escaped; what follows is decoded afresh, so a broken sequence
      // costs nothing of the text after it.
      *o++ = static_cast<char16_t>(0xDC00 + lead);
      ++p;
      continue;
    }
    std::uint32_t code = lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) code = (code << 6) | (p[k] & 0x3F);
    p += length;
    if (code >= 0x10000) {
      code -= 0x10000;
      *o++ = static_cast<char16_t>(0xD800 + (code >> 10));
      *o++ = static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      *o++ = static_cast<char16_t>(code);
    }
  }
  return static_cast<std::size_t>(o - out);
}

std::u16string BytesToUtf16(std::string_view bytes) {
  std::u16string text(bytes.size(), u'\0');
  text.resize(BytesToUtf16(bytes, text.data()));
  return text;
}

std::string Utf16ToBytes(std::u16string_view text) {
  const char16_t* const begin = text.data();
  const char16_t* const end = begin + text.size();

  // One pass to size the result exactly, one to fill it: a text of megabytes is written
  // without growing the string again and again.
  std::size_t size = 0;
  for (const char16_t* p = begin; p < end; ++p) {
    const char16_t c = *p;
    if (c < 0x80) {
      size += 1;
    } else if (c < 0x800) {
      size += 2;
    } else if (IsHighSurrogate(c) && p + 1 < end && IsLowSurrogate(p[1])) {
      size += 4;
      ++p;
    } else if (c >= kFirstEscapedByte && c <= kLastEscapedByte) {
      size += 1;
    } else {
      size += 3;  // a character, or U+FFFD for a lone surrogate
    }
  }

  std::string bytes(size, '\0');
  auto* o = reinterpret_cast<unsigned char*>(bytes.data());
  const char16_t* p = begin;
  while (p < end) {
    while (end - p >= 4) {
      std::uint64_t units;
      std::memcpy(&units, p, sizeof units);
      if (units & kNonAsciiOfEachUnit) break;
      for (int k = 0; k < 4; ++k) o[k] = static_cast<unsigned char>(p[k]);
      o += 4;
      p += 4;
    }
    if (p == end) break;
    const char16_t c = *p++;
    if (c < 0x80) {
      *o++ = static_cast<unsigned char>(c);
    } else if (c < 0x800) {
      *o++ = static_cast<unsigned char>(0xC0 | (c >> 6));
      *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    } else if (IsHighSurrogate(c) && p < end && IsLowSurrogate(*p)) {
      const std::uint32_t code = 0x10000 + ((static_cast<std::uint32_t>(c) - 0xD800) << 10) + (*p++ - 0xDC00);
      *o++ = static_cast<unsigned char>(0xF0 | (code >> 18));
      *o++ = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | (code & 0x3F));
    } else if (c >= kFirstEscapedByte && c <= kLastEscapedByte) {
      *o++ = static_cast<unsigned char>(c - 0xDC00);
    } else {
      const char16_t shown = (c >= 0xD800 && c <= 0xDFFF) ? char16_t{0xFFFD} : c;
      *o++ = static_cast<unsigned char>(0xE0 | (shown >> 12));
      *o++ = static_cast<unsigned char>(0x80 | ((shown >> 6) & 0x3F));
      *o++ = static_cast<unsigned char>(0x80 | (shown & 0x3F));
    }
  }
  return bytes;
}

}  // namespace kavirel
