// libFuzzer target for the editor's byte mapping: any bytes come back whole through UTF-16,
// the UTF-16 side never holds a lone surrogate other than an escaped byte, a widget's round
// trip changes only the line breaks (as loading a file does), and any UTF-16 text (even one
// with stray surrogates) gives bytes that map back to themselves.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "TextRules.h"
#include "Utf16Bytes.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool High(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool Low(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  const std::u16string text = kavirel::BytesToUtf16(bytes);
  Check(text.size() <= bytes.size());
  Check(kavirel::Utf16ToBytes(text) == bytes);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (High(text[i])) {
      Check(i + 1 < text.size() && Low(text[i + 1]));
      ++i;
    } else if (Low(text[i])) {
      Check(text[i] >= kavirel::kFirstEscapedByte && text[i] <= kavirel::kLastEscapedByte);
    }
  }

  // Shown in a widget and taken back: what loading the bytes from a file gives.
  const std::u16string shown = kavirel::BytesToUtf16(bytes, kavirel::TLineBreaks::Widget);
  Check(shown.find(u'\r') == std::u16string::npos);
  Check(shown.find(u'\u2028') == std::u16string::npos && shown.find(u'\u2029') == std::u16string::npos);
  Check(kavirel::Utf16ToBytes(shown, kavirel::TLineBreaks::Widget) == kavirel::NormalizeLineBreaks(bytes));

  // The same input read as UTF-16, as a widget might hand it over.
  std::u16string units(size / 2, u'\0');
  std::memcpy(units.data(), data, units.size() * 2);
  const std::string out = kavirel::Utf16ToBytes(units);
  Check(kavirel::Utf16ToBytes(kavirel::BytesToUtf16(out)) == out);
  return 0;
}
