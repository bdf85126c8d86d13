#include "Utf16Bytes.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace kavirel {

namespace {

constexpr std::uint64_t kEachByte = 0x0101010101010101ull;
constexpr std::uint64_t kHighBitOfEachByte = 0x8080808080808080ull;
constexpr std::uint64_t kEachUnit = 0x0001000100010001ull;
constexpr std::uint64_t kNonAsciiOfEachUnit = 0xFF80FF80FF80FF80ull;

// Whether one of the eight bytes (or four units) of word equals the one in `each`.
bool HasByte(std::uint64_t word, std::uint64_t each) {
  const std::uint64_t x = word ^ each;
  return ((x - kEachByte) & ~x & kHighBitOfEachByte) != 0;
}
bool HasUnit(std::uint64_t units, std::uint64_t each) {
  const std::uint64_t x = units ^ each;
  return ((x - kEachUnit) & ~x & 0x8000800080008000ull) != 0;
}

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

std::size_t BytesToUtf16(std::string_view bytes, char16_t* out, TLineBreaks breaks) {
  const bool widget = breaks == TLineBreaks::Widget;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = p + bytes.size();
  char16_t* o = out;
  while (p < end) {
    // Runs of ASCII, which most texts are, eight bytes at a time.
    while (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      if ((word & kHighBitOfEachByte) || (widget && HasByte(word, '\r' * kEachByte))) break;
      for (int k = 0; k < 8; ++k) o[k] = p[k];
      o += 8;
      p += 8;
    }
    if (p == end) break;
    const unsigned lead = *p;
    if (lead < 0x80) {
      ++p;
      if (widget && lead == '\r') {
        *o++ = u'\n';
        if (p < end && *p == '\n') ++p;
      } else {
        *o++ = static_cast<char16_t>(lead);
      }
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
    if (widget && length == 3 && lead == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
      // A widget takes U+2028 and U+2029 for its own line breaks (Shift+Enter gives U+2028)
      // and they come back as CR LF; one that the text itself holds stays its three bytes.
      for (int k = 0; k < 3; ++k) *o++ = static_cast<char16_t>(0xDC00 + p[k]);
      p += 3;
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

std::u16string BytesToUtf16(std::string_view bytes, TLineBreaks breaks) {
  std::u16string text(bytes.size(), u'\0');
  text.resize(BytesToUtf16(bytes, text.data(), breaks));
  return text;
}

namespace {

// Writes the bytes of [p, end) to o and returns the end of what it wrote. A template so that
// the line-break test costs nothing when breaks are kept.
template <bool WidgetBreaks>
unsigned char* EncodeUnits(const char16_t* p, const char16_t* const end, unsigned char* o) {
  while (p < end) {
    while (end - p >= 4) {
      std::uint64_t units;
      std::memcpy(&units, p, sizeof units);
      if ((units & kNonAsciiOfEachUnit) || (WidgetBreaks && HasUnit(units, '\n' * kEachUnit))) break;
      for (int k = 0; k < 4; ++k) o[k] = static_cast<unsigned char>(p[k]);
      o += 4;
      p += 4;
    }
    // One unit at a time up to the next run of four plain ones.
    const char16_t* const stop = p + 4 < end ? p + 4 : end;
    while (p < stop) {
      const char16_t c = *p++;
      if (c < 0x80) {
        if (WidgetBreaks && c == u'\n') *o++ = '\r';
        *o++ = static_cast<unsigned char>(c);
      } else if (c < 0x800) {
        *o++ = static_cast<unsigned char>(0xC0 | (c >> 6));
        *o++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
      } else if (WidgetBreaks && (c == 0x2028 || c == 0x2029)) {
        *o++ = '\r';
        *o++ = '\n';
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
  }
  return o;
}

}  // namespace

std::string Utf16ToBytes(std::u16string_view text, TLineBreaks breaks) {
  // No unit needs more than three bytes (a pair takes four for two units, a break two for
  // one). The buffer is not cleared first: only what is written is ever touched.
  const std::unique_ptr<unsigned char[]> buffer(new unsigned char[3 * text.size() + 1]);
  const char16_t* const begin = text.data();
  unsigned char* const end = breaks == TLineBreaks::Widget
                                 ? EncodeUnits<true>(begin, begin + text.size(), buffer.get())
                                 : EncodeUnits<false>(begin, begin + text.size(), buffer.get());
  return std::string(reinterpret_cast<const char*>(buffer.get()), static_cast<std::size_t>(end - buffer.get()));
}

}  // namespace kavirel
