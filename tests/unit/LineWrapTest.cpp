// Screen lines of the clipboard view: where a word-wrapped text breaks, measured on a
// made-up font where every character is one unit wide except "W" (three units).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LineWrap.h"

namespace kavirel::testing {
namespace {

CharWidths UnitFont() {
  return CharWidths([](char32_t c) { return c == U'W' ? 3.0 : 1.0; }, 4.0);
}

std::vector<std::string> Wrap(const std::string& text, double width) {
  CharWidths widths = UnitFont();
  const ScreenLines lines = WrapLines(text, width, widths);
  std::vector<std::string> out;
  for (std::size_t n = 0; n < lines.Count(); ++n) out.push_back(text.substr(lines[n].Start, lines[n].End - lines[n].Start));
  return out;
}

struct WrapCase {
  const char* name;
  std::string text;
  double width;
  std::vector<std::string> lines;
};

void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }

class WrapLinesTest : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapLinesTest, BreaksWhereAWordWrappingBoxDoes) { EXPECT_EQ(Wrap(GetParam().text, GetParam().width), GetParam().lines); }

INSTANTIATE_TEST_SUITE_P(
    Texts, WrapLinesTest,
    ::testing::Values(
        WrapCase{"EmptyIsOneEmptyLine", "", 10, {""}},
        WrapCase{"FinalBreakGivesAnEmptyLastLine", "abc\r\n", 10, {"abc", ""}},
        WrapCase{"EveryKindOfBreak", "a\rb\nc\r\nd", 10, {"a", "b", "c", "d"}},
        WrapCase{"LfCrIsTwoBreaks", "\n\r", 10, {"", "", ""}},
        WrapCase{"CrCrLfIsTwoBreaks", "x\r\r\ny", 10, {"x", "", "y"}},
        WrapCase{"BreaksAfterTheLastSpaceThatFits", "hello big world", 10, {"hello big ", "world"}},
        WrapCase{"SpacesHangPastTheEdge", "ab    cd", 3, {"ab    ", "cd"}},
        WrapCase{"LongWordBreaksAnywhere", "abcdefghij", 4, {"abcd", "efgh", "ij"}},
        WrapCase{"LongWordAfterAShortOne", "ab cdefghij", 4, {"ab ", "cdef", "ghij"}},
        WrapCase{"WideCharacters", "aWWa", 4, {"aW", "Wa"}},
        WrapCase{"CharacterWiderThanTheLineStillProgresses", "WWW", 2, {"W", "W", "W"}},
        WrapCase{"TabRunsToTheNextStop", "a\tbcd efg", 8, {"a\tbcd ", "efg"}},
        WrapCase{"NoBreakSpaceHoldsWordsTogether", "aa\xC2\xA0" "bb cc", 4, {"aa\xC2\xA0" "b", "b cc"}},
        WrapCase{"MultiByteCharactersAreNeverSplit", "\xC5\x91\xC5\x91\xC5\x91", 2, {"\xC5\x91\xC5\x91", "\xC5\x91"}},
        WrapCase{"InvalidBytesAreOneCharacterEach", "\xFF\xFE\xC5", 2, {"\xFF\xFE", "\xC5"}},
        WrapCase{"ZeroByteIsAnOrdinaryCharacter", std::string("a\0b", 3), 10, {std::string("a\0b", 3)}}));

struct DecodeCase {
  const char* name;
  std::string bytes;
  char32_t code;
  std::size_t length;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeUtf8Test : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeUtf8Test, DecodesOneCharacter) {
  const DecodedChar c = DecodeUtf8(GetParam().bytes, 0);
  EXPECT_EQ(c.Code, GetParam().code);
  EXPECT_EQ(c.Length, GetParam().length);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, DecodeUtf8Test,
    ::testing::Values(DecodeCase{"Ascii", "A", U'A', 1}, DecodeCase{"TwoBytes", "\xC5\x91", 0x151, 2},
                      DecodeCase{"ThreeBytes", "\xE2\x82\xAC", 0x20AC, 3},
                      DecodeCase{"FourBytes", "\xF0\x9F\x98\x80", 0x1F600, 4},
                      DecodeCase{"StrayContinuation", "\x80" "a", 0xFFFD, 1},
                      DecodeCase{"Overlong", "\xC0\x80", 0xFFFD, 1},
                      DecodeCase{"OverlongThreeBytes", "\xE0\x80\x80", 0xFFFD, 1},
                      DecodeCase{"Surrogate", "\xED\xA0\x80", 0xFFFD, 1},
                      DecodeCase{"BeyondUnicode", "\xF4\x90\x80\x80", 0xFFFD, 1},
                      DecodeCase{"CutOffAtTheEnd", "\xE2\x82", 0xFFFD, 1},
                      DecodeCase{"CutOffByAnAsciiByte", "\xE2" "a", 0xFFFD, 1}));

TEST(ForEachCharOfLine, GivesEachCharacterItsExtentWithTabStops) {
  CharWidths widths = UnitFont();
  const std::string text = "aW\t\xC5\x91";
  std::vector<std::tuple<std::size_t, std::size_t, double, double>> seen;
  ForEachCharOfLine(text, ScreenLine{0, text.size()}, widths,
                    [&](std::size_t at, std::size_t length, double left, double right) {
                      seen.emplace_back(at, length, left, right);
                    });
  const std::vector<std::tuple<std::size_t, std::size_t, double, double>> expected{
      {0, 1, 0, 1}, {1, 1, 1, 4}, {2, 1, 4, 8}, {3, 2, 8, 9}};
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace kavirel::testing
