// Screen lines of the clipboard view: where a word-wrapped text breaks, measured on a
// made-up font where every character is one unit wide except "W" (three units).
#include <gtest/gtest.h>

#include <string>
#include <tuple>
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
  for (std::size_t n = 0; n < lines.Count(); ++n)
    out.push_back(text.substr(lines[n].Start, lines[n].End - lines[n].Start));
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

TEST_P(WrapLinesTest, BreaksWhereAWordWrappingBoxDoes) {
  EXPECT_EQ(Wrap(GetParam().text, GetParam().width), GetParam().lines);
}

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
        // clang-format off
        WrapCase{"NoBreakSpaceHoldsWordsTogether", "aa\xC2\xA0" "bb cc", 4, {"aa\xC2\xA0" "b", "b cc"}},
        // clang-format on
        WrapCase{"MultiByteCharactersAreNeverSplit", "\xC5\x91\xC5\x91\xC5\x91", 2, {"\xC5\x91\xC5\x91", "\xC5\x91"}},
        WrapCase{"InvalidBytesAreOneCharacterEach", "\xFF\xFE\xC5", 2, {"\xFF\xFE", "\xC5"}},
        WrapCase{"ZeroByteIsAnOrdinaryCharacter", std::string("a\0b", 3), 10, {std::string("a\0b", 3)}}));

// Texts that no font fills a line with: every screen line still ends after a bounded number
// of characters. Measured on a font where marks, joiners and control characters take no room,
// emoji two units and everything else one, with the lines given by their lengths in bytes.
CharWidths MarksFont() {
  return CharWidths(
      [](char32_t c) {
        const bool none = (c >= 0x300 && c <= 0x36F) || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF ||
                          c < 0x20 || (c >= 0x7F && c <= 0x9F);
        return none ? 0.0 : c >= 0x1F000 ? 2.0 : 1.0;
      },
      4.0);
}

std::string Times(std::size_t n, const std::string& unit) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

std::vector<std::size_t> Lengths(std::initializer_list<std::pair<std::size_t, std::size_t>> runs) {
  std::vector<std::size_t> out;
  for (const auto& [count, length] : runs) out.insert(out.end(), count, length);
  return out;
}

struct BoundCase {
  const char* name;
  std::string text;
  double width;
  std::vector<std::size_t> lineBytes;
};

void PrintTo(const BoundCase& c, std::ostream* os) { *os << c.name; }

class BoundedLinesTest : public ::testing::TestWithParam<BoundCase> {};

TEST_P(BoundedLinesTest, EveryScreenLineEndsAfterBoundedWork) {
  CharWidths widths = MarksFont();
  const ScreenLines lines = WrapLines(GetParam().text, GetParam().width, widths);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n < lines.Count(); ++n) lengths.push_back(lines[n].End - lines[n].Start);
  EXPECT_EQ(lengths, GetParam().lineBytes);
}

constexpr double kWide = 1e9;  // a box no text fills
constexpr std::size_t kMax = kMaxScreenLineChars;
const std::string kAcute = "\xCC\x81";  // U+0301, a combining mark
const std::string kZwj = "\xE2\x80\x8D";
const std::string kFamily = "\xF0\x9F\x91\xA8" + kZwj + "\xF0\x9F\x91\xA9" + kZwj + "\xF0\x9F\x91\xA7";  // 5 characters

INSTANTIATE_TEST_SUITE_P(
    Texts, BoundedLinesTest,
    ::testing::Values(
        BoundCase{"ThirtyMarksOnALetterStayTogether", "a" + Times(30, kAcute) + "b", kWide, {62}},
        BoundCase{"LongerRunsOfMarksAreCut", "a" + Times(100, kAcute), 10, Lengths({{1, 61}, {2, 60}, {1, 20}})},
        BoundCase{"MarksOnEveryLetterAreOrdinaryText", Times(40, "e" + Times(3, kAcute)), 20, Lengths({{2, 140}})},
        BoundCase{"JoinersAlone", Times(100, kZwj), kWide, Lengths({{3, 90}, {1, 30}})},
        BoundCase{"FormatCharacters", Times(50, "\xE2\x81\xA0\xEF\xBB\xBF"), kWide, Lengths({{3, 90}, {1, 30}})},
        BoundCase{"EmojiSequencesWrapByWidth", Times(5, kFamily), 12, {36, 36, 18}},
        // 512 characters are 102 sequences and two characters of the next (18 bytes each).
        BoundCase{"EmojiSequencesThatFitAnyWidth", Times(150, kFamily), kWide, {1843, 857}},
        BoundCase{
            "RightToLeftWordsWrapLikeAnyOther", "\xD7\x90\xD7\x91\xD7\x92 \xD7\x93\xD7\x94 \xD7\x95", 3, {7, 5, 2}},
        BoundCase{"RightToLeftRunWithoutSpaces", Times(2 * kMax + 100, "\xD7\x90"), kWide, {2 * kMax, 2 * kMax, 200}},
        BoundCase{"ControlCharacters", Times(70, "\x01"), kWide, {30, 30, 10}},
        BoundCase{"C1ControlCharacters", Times(40, "\xC2\x85"), kWide, {60, 20}},
        BoundCase{"HangingSpacesEndALineToo", "a" + Times(kMax + 100, " ") + "b", 10, {kMax, 101, 1}},
        BoundCase{"HangingTabs", Times(kMax + 300, "\t"), 10, {kMax, 300}},
        BoundCase{"NarrowLettersInAWideBox", Times(2 * kMax + 100, "i"), kWide, {kMax, kMax, 100}},
        BoundCase{
            "AFullLineMovesItsLastWordDown", Times(kMax - 24, "a") + " " + Times(100, "b"), kWide, {kMax - 23, 100}},
        BoundCase{"StrayContinuationBytes", Times(2 * kMax + 100, "\x80"), kWide, {kMax, kMax, 100}},
        BoundCase{"CutOffSequences", Times(kMax + 50, "\xE2\x82"), kWide, {kMax, kMax, 100}},
        BoundCase{"OverlongSequences", Times(kMax + 50, "\xC0\x80"), kWide, {kMax, kMax, 100}},
        BoundCase{"SurrogateSequences", Times(kMax, "\xED\xA0\x80"), kWide, {kMax, kMax, kMax}},
        BoundCase{"BytesF5ToFF", Times(2 * kMax + 100, "\xF5"), kWide, {kMax, kMax, 100}},
        BoundCase{"LineBreaksStartTheCountAgain", Times(3, Times(kMax, "a") + "\r\n"), kWide, {kMax, kMax, kMax, 0}}));

TEST(ScreenLines, KeepEveryStartPastManyLinesAndLongLines) {
  // More than one anchor's worth of lines, and distances that take several bytes to keep.
  std::vector<std::size_t> starts{0};
  for (std::size_t n = 1; n < 200; ++n) starts.push_back(starts.back() + (n % 7 == 0 ? 20000 + n : n % 3));
  const std::string text(starts.back() + 10, 'x');
  const ScreenLines lines(text, starts);
  ASSERT_EQ(lines.Count(), starts.size());
  for (std::size_t n = 0; n < starts.size(); ++n) {
    const std::size_t end = n + 1 < starts.size() ? starts[n + 1] : text.size();
    EXPECT_EQ(lines[n].Start, starts[n]) << n;
    EXPECT_EQ(lines[n].End, end) << n;
  }
}

TEST(ScreenLines, FindLineEndsInTheBytesTheyAreRebasedTo) {
  // An editor moves the bytes of lines it keeps; a line ends before its line break, which is
  // found in the bytes the lines look at.
  std::string before = "one\r\ntwo\rthree\nfour";
  ScreenLines moved(before, {0, 5, 9, 15});
  const std::string edited = "new text " + before;
  moved.Rebase(std::string_view(edited).substr(9));
  before.assign(before.size(), 'x');  // the old place holds other bytes now
  const std::vector<std::pair<std::size_t, std::size_t>> expected{{0, 3}, {5, 8}, {9, 14}, {15, 19}};
  for (std::size_t n = 0; n < expected.size(); ++n) {
    EXPECT_EQ(moved[n].Start, expected[n].first) << n;
    EXPECT_EQ(moved[n].End, expected[n].second) << n;
  }
}

TEST(LineWrapper, LaysOutInSlicesWhatOnePassDoes) {
  std::string text;
  for (int n = 0; n < 40; ++n) {
    text += "Line " + std::to_string(n) + " with words that wrap at the edge\r\n";
    text += "a" + Times(n * 3, kAcute) + " " + Times(n * 20, "i") + "\xED\xA0\x80" + kFamily + "\n";
  }
  CharWidths widths = MarksFont();
  const ScreenLines whole = WrapLines(text, 30, widths);

  LineWrapper wrapper(text, 30, widths);
  int slices = 0;
  while (!wrapper.Run([] { return false; })) {
    ++slices;
    // Lines found so far never change; the last one ends where the wrapper got to.
    const ScreenLines& part = wrapper.Lines();
    ASSERT_GE(part.Count(), 1u);
    for (std::size_t n = 0; n + 1 < part.Count(); ++n) {
      ASSERT_EQ(part[n].Start, whole[n].Start);
      ASSERT_EQ(part[n].End, whole[n].End);
    }
    ASSERT_EQ(part[part.Count() - 1].Start, whole[part.Count() - 1].Start);
    ASSERT_LT(part[part.Count() - 1].End, text.size());
  }
  EXPECT_GT(slices, 10);
  const ScreenLines& done = wrapper.Lines();
  ASSERT_EQ(done.Count(), whole.Count());
  for (std::size_t n = 0; n < whole.Count(); ++n) {
    EXPECT_EQ(done[n].Start, whole[n].Start);
    EXPECT_EQ(done[n].End, whole[n].End);
  }
}

TEST(LineWrapper, LetsOtherWorkInAfterEachCharacterItMeasures) {
  // A first measurement may search the fallback fonts: a text of characters all new to the
  // widths must not be measured in one go.
  std::string text;
  for (char c = 'A'; c <= 'Z'; ++c) text += std::string(3, c);
  CharWidths widths = UnitFont();
  LineWrapper wrapper(text, 1000, widths);
  std::size_t runs = 0;
  while (!wrapper.Run([] { return false; })) ++runs;
  EXPECT_EQ(widths.Measured(), 26u);
  EXPECT_GE(runs, 25u);
}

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

INSTANTIATE_TEST_SUITE_P(Bytes, DecodeUtf8Test,
                         ::testing::Values(DecodeCase{"Ascii", "A", U'A', 1},
                                           DecodeCase{"TwoBytes", "\xC5\x91", 0x151, 2},
                                           DecodeCase{"ThreeBytes", "\xE2\x82\xAC", 0x20AC, 3},
                                           DecodeCase{"FourBytes", "\xF0\x9F\x98\x80", 0x1F600, 4},
                                           // clang-format off
                      DecodeCase{"StrayContinuation", "\x80" "a", 0xFFFD, 1},
                                           // clang-format on
                                           DecodeCase{"Overlong", "\xC0\x80", 0xFFFD, 1},
                                           DecodeCase{"OverlongThreeBytes", "\xE0\x80\x80", 0xFFFD, 1},
                                           DecodeCase{"Surrogate", "\xED\xA0\x80", 0xFFFD, 1},
                                           DecodeCase{"BeyondUnicode", "\xF4\x90\x80\x80", 0xFFFD, 1},
                                           DecodeCase{"CutOffAtTheEnd", "\xE2\x82", 0xFFFD, 1},
                                           // clang-format off
                      DecodeCase{"CutOffByAnAsciiByte", "\xE2" "a", 0xFFFD, 1}));
// clang-format on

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

// A made-up 8-bit code page: every byte from 0x80 up starts a two-byte character, as a lead
// byte does in the double-byte code pages; a lead byte at the very end stands alone. The
// character's code is the two bytes as one number.
DecodedChar DecodeDoubleByte(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  if (byte(at) < 0x80) return {byte(at), 1};
  if (at + 1 == text.size()) return {0xFFFD, 1};
  return {static_cast<char32_t>(byte(at) << 8 | byte(at + 1)), 2};
}

// Every byte one character, its code the byte itself (ISO 8859-1).
DecodedChar DecodeSingleByte(std::string_view text, std::size_t at) {
  return {static_cast<unsigned char>(text[at]), 1};
}

TEST(CodePageText, BreaksAtTheCharactersOfTheBoxsOwnEncoding) {
  struct Case {
    const char* name;
    CharDecoder decode;
    std::string text;
    double width;
    std::vector<std::string> lines;
  };
  for (const Case& c : {
           // "\xC5\x91" is one character in UTF-8, two in a single-byte code page.
           Case{"utf8", nullptr, "\xC5\x91\xC5\x91\xC5\x91", 2, {"\xC5\x91\xC5\x91", "\xC5\x91"}},
           Case{"single byte", DecodeSingleByte, "\xC5\x91\xC5\x91\xC5\x91", 2, {"\xC5\x91", "\xC5\x91", "\xC5\x91"}},
           // A trail byte stays with its lead byte, and a trail byte 0x20 is no space to break
           // after: the long word "\x82\x20" "bcd" breaks inside, not after "\x82\x20".
           // clang-format off
           Case{"double byte", DecodeDoubleByte, "\x81" "a" "\x82\x20" "bcd", 3, {"\x81" "a" "\x82\x20" "b", "cd"}},
           // clang-format on
       }) {
    CharWidths widths([](char32_t) { return 1.0; }, 4.0, c.decode);
    const ScreenLines lines = WrapLines(c.text, c.width, widths);
    std::vector<std::string> got;
    for (std::size_t n = 0; n < lines.Count(); ++n) {
      got.push_back(c.text.substr(lines[n].Start, lines[n].End - lines[n].Start));
    }
    EXPECT_EQ(got, c.lines) << c.name;
  }

  CharWidths widths([](char32_t code) { return code == 0x8261 ? 5.0 : 1.0; }, 4.0, DecodeDoubleByte);
  // clang-format off
  const std::string text = "\x82" "a" "b\x90";
  // clang-format on
  std::vector<std::tuple<std::size_t, std::size_t, double, double>> seen;
  ForEachCharOfLine(text, ScreenLine{0, text.size()}, widths,
                    [&](std::size_t at, std::size_t length, double left, double right) {
                      seen.emplace_back(at, length, left, right);
                    });
  const std::vector<std::tuple<std::size_t, std::size_t, double, double>> expected{
      {0, 2, 0, 5}, {2, 1, 5, 6}, {3, 1, 6, 7}};
  EXPECT_EQ(seen, expected);
}

}  // namespace
}  // namespace kavirel::testing
