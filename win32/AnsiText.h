// The characters of the ANSI code page, for measuring and drawing the program's 8-bit texts.
//
// Every Windows ANSI code page takes a byte below 0x80 for its ASCII character; a double-byte
// one (Japanese, Chinese, Korean) starts a two-byte character with a lead byte. Each character
// is one UTF-16 unit, so the wide text drawn has one unit per character of the bytes.
#pragma once

#include <string>
#include <string_view>

#include "LineWrap.h"

namespace kavirel {

// One character of ANSI text. A lead byte without a valid second byte, and a byte the code
// page does not define, is one character of its own, U+FFFD.
// Its Code is the character's one UTF-16 unit. Used on the user-interface thread only.
DecodedChar DecodeAnsi(std::string_view text, std::size_t at);

// Whether the code page has two-byte characters. Where it has, a byte below 0x40 is never the
// second byte of one, so that a character ends after it.
bool AnsiHasLeadBytes();

}  // namespace kavirel
