/*
 * Decodes bytes of the ANSI code page into one UTF-16 unit per character through a single lazily
 * built table. The constructor asks the system once for every single byte and for the lead-byte
 * ranges. The 65536-entry pair cache is allocated on the first lead byte and filled one pair at a
 * time. Both public functions go through the function-local static, so whichever runs first builds
 * it.
 */
#include "AnsiText.h"

#include "Win32Api.h"

#include <vector>

namespace kavirel {

namespace {

constexpr char16_t kReplacement = 0xFFFD;
// Kept apart from kReplacement, so a pair that failed is not asked again.
constexpr char16_t kNotAsked = 0xFFFF;

class AnsiCodePage {
 public:
  AnsiCodePage() : FLead{} {
    for (int byte = 0; byte < 256; ++byte) {
      const char in = static_cast<char>(byte);
      wchar_t out = 0;
      FSingle[byte] = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, &in, 1, &out, 1) == 1
                          ? static_cast<char16_t>(out)
                          : kReplacement;
    }
    CPINFO info{};
    // Only a two-byte code page marks lead bytes; otherwise FLead stays all false and Decode never
    // touches the pair cache.
    if (::GetCPInfo(CP_ACP, &info) && info.MaxCharSize == 2) {
      // LeadByte holds inclusive bounds in pairs, ended by a zero; bounds 0x81 and 0x9F mark 31
      // bytes.
      for (int range = 0; range + 1 < MAX_LEADBYTES && info.LeadByte[range]; range += 2) {
        for (int byte = info.LeadByte[range]; byte <= info.LeadByte[range + 1]; ++byte) FLead[byte] = true;
        FHasLeadBytes = true;
      }
    }
  }

  bool HasLeadBytes() const { return FHasLeadBytes; }

  DecodedChar Decode(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (!FLead[lead]) return {FSingle[lead], 1};
    // A lead byte that ends the text has no second byte and counts as one byte.
    if (at + 1 >= text.size()) return {kReplacement, 1};
    const auto trail = static_cast<unsigned char>(text[at + 1]);
    // Asked of the system once per pair: a text of megabytes has few different characters.
    if (FPairs.empty()) FPairs.assign(0x10000, kNotAsked);
    // The index is lead times 256 plus trail: lead 0x82 and trail 0xA0 give entry 0x82A0.
    char16_t& known = FPairs[static_cast<std::size_t>(lead) << 8 | trail];
    if (known == kNotAsked) {
      wchar_t out = 0;
      known = ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text.data() + at, 2, &out, 1) == 1
                  ? static_cast<char16_t>(out)
                  : kReplacement;
    }
    // A lead byte whose second byte makes no character stands alone; the byte after it
    // starts the next character.
    if (known == kReplacement) return {kReplacement, 1};
    return {known, 2};
  }

 private:
  char16_t FSingle[256];
  bool FLead[256];
  bool FHasLeadBytes = false;
  std::vector<char16_t> FPairs;
};

AnsiCodePage& TheCodePage() {
  static AnsiCodePage codePage;
  return codePage;
}

}  // namespace

DecodedChar DecodeAnsi(std::string_view text, std::size_t at) { return TheCodePage().Decode(text, at); }

bool AnsiHasLeadBytes() { return TheCodePage().HasLeadBytes(); }

}  // namespace kavirel
