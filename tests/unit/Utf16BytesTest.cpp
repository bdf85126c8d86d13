// The editor's bytes through UTF-16 and back: valid UTF-8 as its characters, every other
// byte as a lone surrogate that comes back as that byte.
#include <gtest/gtest.h>

#include <random>

#include "TextRules.h"
#include "Utf16Bytes.h"

namespace kavirel {
namespace {

struct MapCase {
  const char* name;
  std::string bytes;
  std::u16string text;
};

void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

class Utf16Bytes : public ::testing::TestWithParam<MapCase> {};

const MapCase kMapCases[] = {
    {"Ascii", "abc\r\n", u"abc\r\n"},
    {"TwoBytes", "\xC3\xA9\xC5\x91", u"\u00E9\u0151"},
    {"ThreeBytes", "\xE2\x82\xAC", u"\u20AC"},
    {"FourBytesAPair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
    // A real character whose low surrogate lies in the escapes' range: the pair wins.
    {"PairWithLowInEscapeRange", "\xF0\x90\x82\x80", u"\xD800\xDC80"},
    {"Latin1Letter", "caf\xE9!", u"caf\xDCE9!"},
    {"EveryHighByteAlone", "\x80\xBF\xC0\xC1\xF5\xFF", u"\xDC80\xDCBF\xDCC0\xDCC1\xDCF5\xDCFF"},
    {"Overlong", "\xC0\x80\xE0\x80\x80", u"\xDCC0\xDC80\xDCE0\xDC80\xDC80"},
    // The UTF-8 form of U+DCE9 itself must not pass for the escaped byte E9.
    {"EncodedSurrogate", "\xED\xB3\xA9", u"\xDCED\xDCB3\xDCA9"},
    {"AboveU10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
    {"CutShortAtTheEnd", "a\xE2\x82", u"a\xDCE2\xDC82"},
    {"CutShortInTheMiddle", "\xE2\x82x\xC3", u"\xDCE2\xDC82x\xDCC3"},
    {"ZeroByte", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
};

TEST_P(Utf16Bytes, MapsEachWayAsTheTableSays) {
  EXPECT_EQ(BytesToUtf16(GetParam().bytes), GetParam().text);
  EXPECT_EQ(Utf16ToBytes(GetParam().text), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, Utf16Bytes, ::testing::ValuesIn(kMapCases),
                         [](const ::testing::TestParamInfo<MapCase>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

TEST(Utf16BytesOut, ALoneSurrogateThatStandsForNoByteBecomesReplacement) {
  // clang-format off
  EXPECT_EQ(Utf16ToBytes(u"a\xD800" "b"), "a\xEF\xBF\xBD" "b");
  // clang-format on
  EXPECT_EQ(Utf16ToBytes(u"\xDC7F"), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf16ToBytes(u"\xDFFF\xD83D"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Every code point, written as UTF-8 by hand, decodes to itself.
TEST(Utf16BytesIn, EveryCharacterDecodesAsUtf8Says) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string utf8;
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      utf8 += static_cast<char>(0xE0 | (c >> 12));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | (c >> 18));
      utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
    std::u16string expected;
    if (c < 0x10000) {
      expected += static_cast<char16_t>(c);
    } else {
      expected += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      expected += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
    const std::u16string text = BytesToUtf16(utf8);
    ASSERT_EQ(text, expected) << std::hex << static_cast<unsigned long>(c);
    ASSERT_EQ(Utf16ToBytes(text), utf8) << std::hex << static_cast<unsigned long>(c);
  }
}

// Any bytes come back whole: every string of up to two bytes, then random strings rich in
// high bytes, long enough to cross the eight-byte fast path at every offset.
TEST(Utf16BytesRoundTrip, AnyBytesComeBackUnchanged) {
  for (int a = 0; a < 256; ++a) {
    const std::string one(1, static_cast<char>(a));
    ASSERT_EQ(Utf16ToBytes(BytesToUtf16(one)), one) << a;
    for (int b = 0; b < 256; ++b) {
      const std::string two{static_cast<char>(a), static_cast<char>(b)};
      ASSERT_EQ(Utf16ToBytes(BytesToUtf16(two)), two) << a << " " << b;
    }
  }
  std::mt19937 random(12);
  const std::string pieces[] = {"a", "\r\n", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xED\xB3\xA9"};
  for (int round = 0; round < 200000; ++round) {
    std::string bytes;
    const int length = static_cast<int>(random() % 24);
    for (int i = 0; i < length; ++i) {
      switch (random() % 3) {
        case 0: bytes += static_cast<char>(random() % 256); break;
        case 1: bytes += static_cast<char>(0x80 + random() % 128); break;
        default: bytes += pieces[random() % std::size(pieces)]; break;
      }
    }
    const std::u16string text = BytesToUtf16(bytes);
    ASSERT_LE(text.size(), bytes.size());
    ASSERT_EQ(Utf16ToBytes(text), bytes) << ::testing::PrintToString(bytes);
  }
}

// A widget's line breaks: every break of the bytes is one LF in the widget, and every break
// the widget writes (LF, the line and paragraph separators) is CR LF in the bytes.
TEST(Utf16BytesWidget, LineBreaksAreTheWidgetsOnTheWayInAndCrLfOnTheWayOut) {
  EXPECT_EQ(BytesToUtf16("a\r\nb\rc\nd\n\re\r", TLineBreaks::Widget), u"a\nb\nc\nd\n\ne\n");
  EXPECT_EQ(Utf16ToBytes(u"a\nb\u2028c\u2029d\r", TLineBreaks::Widget), "a\r\nb\r\nc\r\nd\r");
  // Long enough for the fast paths, with breaks at every offset within their words.
  std::mt19937 random(3);
  // The separators that the bytes hold are text, not the widget's breaks: they come back.
  // clang-format off
  EXPECT_EQ(Utf16ToBytes(BytesToUtf16("A\xE2\x80\xA8" "B\xE2\x80\xA9" "C\r\n", TLineBreaks::Widget),
                         TLineBreaks::Widget),
            "A\xE2\x80\xA8" "B\xE2\x80\xA9" "C\r\n");
  // clang-format on
  const std::string pieces[] = {"abcdefg",          "\r\n",         "\r",          "\n", "\xE9", "\xC3\xA9",
                                "\xF0\x9F\x98\x80", "\xE2\x80\xA8", "\xE2\x80\xA9"};
  for (int round = 0; round < 20000; ++round) {
    std::string bytes;
    for (int i = static_cast<int>(random() % 16); i > 0; --i) bytes += pieces[random() % std::size(pieces)];
    const std::u16string shown = BytesToUtf16(bytes, TLineBreaks::Widget);
    ASSERT_EQ(shown.find(u'\r'), std::u16string::npos) << ::testing::PrintToString(bytes);
    // Through the widget and back is what loading the bytes from a file gives.
    ASSERT_EQ(Utf16ToBytes(shown, TLineBreaks::Widget), NormalizeLineBreaks(bytes)) << ::testing::PrintToString(bytes);
  }
}

// The user changes the text elsewhere: the escaped byte is still there, still one byte.
TEST(Utf16BytesRoundTrip, AnEscapedByteSurvivesAnEditElsewhere) {
  std::u16string text = BytesToUtf16("caf\xE9 au lait\r\n\xC5\x91");
  text.insert(0, u"Un ");
  text += u"\u0171";
  EXPECT_EQ(Utf16ToBytes(text), "Un caf\xE9 au lait\r\n\xC5\x91\xC5\xB1");
}

}  // namespace
}  // namespace kavirel
