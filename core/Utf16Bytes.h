// A text box's bytes as the UTF-16 text of a toolkit's editor, and back, with every byte kept.
//
// The boxes hold the system's 8-bit bytes, which on Linux are meant to be UTF-8 but need not
// be: a slot file written on an 8-bit system holds é as the single byte E9. An editor widget
// holds UTF-16, and an ordinary conversion turns such a byte into U+FFFD for good once the
// user types anywhere in the text. Here every byte that is not part of valid UTF-8 maps to
// the lone surrogate U+DC00 + byte (U+DC80 ... U+DCFF) and back to that byte. Valid UTF-8
// never encodes a surrogate (overlong forms, encoded surrogates and code points above
// U+10FFFF count as invalid), so such a unit can only stand for an escaped byte and the
// mapping never mixes one up with real text: for any bytes b, Utf16ToBytes(BytesToUtf16(b))
// is b again.
//
// A widget also writes its line breaks its own way. With TLineBreaks::Widget the bytes'
// CR LF, lone CR and lone LF each become one LF on the way in, and LF, U+2028 (line
// separator) and U+2029 (paragraph separator) each become CR LF on the way out, in the same
// single pass: an editor of megabytes is converted in one go, not once per rule. The bytes
// of a U+2028 or U+2029 in the text are escaped on the way in like invalid bytes, so they
// come back as themselves and not as a line break.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavirel {

constexpr char16_t kFirstEscapedByte = 0xDC80;  // stands for the byte 0x80
constexpr char16_t kLastEscapedByte = 0xDCFF;   // stands for the byte 0xFF

enum class TLineBreaks { Kept, Widget };

// Decodes into out, which has room for bytes.size() units (never more are needed); returns
// how many units it wrote. Lets a caller fill a toolkit string without another copy.
std::size_t BytesToUtf16(std::string_view bytes, char16_t* out, TLineBreaks breaks = TLineBreaks::Kept);
std::u16string BytesToUtf16(std::string_view bytes, TLineBreaks breaks = TLineBreaks::Kept);

// The bytes again: characters as UTF-8, escaped bytes as themselves. A lone surrogate that
// stands for no byte (the toolkit's own text never holds one) becomes U+FFFD.
std::string Utf16ToBytes(std::u16string_view text, TLineBreaks breaks = TLineBreaks::Kept);

}  // namespace kavirel
