// A slot's note is one line: no line break ever gets into a one-line box, and so never into
// the notes file, whether the program sets it or the user pastes it.
#include <gtest/gtest.h>

#include "Fakes.h"
#include "TextRules.h"

namespace kavirel::testing {
namespace {

struct LineCase {
  const char* name;
  std::string text;
  std::string line;
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class OneLine : public ::testing::TestWithParam<LineCase> {};

const LineCase kLineCases[] = {
    {"CrLf", "line1\r\nline2 \xC5\x91", "line1 line2 \xC5\x91"},
    {"Lf", "line1\nline2 \xC5\x91", "line1 line2 \xC5\x91"},
    {"Cr", "line1\rline2 \xC5\x91", "line1 line2 \xC5\x91"},
    {"ARunOfBreaksIsOneSpace", "a\r\n\r\n\n\rb", "a b"},
    {"LfCr", "a\n\rb", "a b"},
    {"BreaksAtTheEndsGo", "\r\n\r\nmid\r\n", "mid"},
    {"OnlyBreaks", "\r\n\n", ""},
    {"SpacesStay", " a \r\n b ", " a   b "},
    {"NoBreak", "plain \xE9 text\t", "plain \xE9 text\t"},
};

TEST_P(OneLine, SetTextKeepsEveryCharacterButTheBreaks) {
  TTextBox note(nullptr, TControlKind::Edit, "Edit_M3", {});
  note.SetText(GetParam().text);
  EXPECT_EQ(note.Text(), GetParam().line);
}

TEST_P(OneLine, TextTheUserPastedIsTakenTheSameWay) {
  TTextBox note(nullptr, TControlKind::Edit, "Edit_M3", {});
  note.FetchUserText = [&] { return GetParam().text; };
  note.MarkEditedByUser();
  EXPECT_EQ(note.Text(), GetParam().line);
}

TEST_P(OneLine, AMultiLineBoxKeepsItsBreaks) {
  TTextBox memo(nullptr, TControlKind::Memo, "Memo", {});
  memo.SetText(GetParam().text);
  EXPECT_EQ(memo.Text(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Texts, OneLine, ::testing::ValuesIn(kLineCases),
                         [](const ::testing::TestParamInfo<LineCase>& caseInfo) {
                           return std::string(caseInfo.param.name);
                         });

// The front ends keep the cursor where the user left it when they take the breaks out.
TEST(OneLineText, MovesAPositionWithTheText) {
  struct Case {
    std::string text;
    std::size_t position;
    std::string line;
    std::size_t moved;
  };
  for (const Case& c : {
           Case{"ab\r\ncd", 4, "ab cd", 3},                           // after the pasted break: after its space
           Case{"ab\r\ncd", 2, "ab cd", 2},                           // before it: before the space
           Case{"ab\r\ncd", 3, "ab cd", 3},                           // between CR and LF
           Case{"ab\r\ncd", 6, "ab cd", 5},                           // the end stays the end
           Case{"\r\ncd", 2, "cd", 0},                                // a leading break goes
           Case{"ab\r\n", 4, "ab", 2},                                // so does a trailing one
           Case{"a\n\n\nb", 3, "a b", 2}, Case{"abc", 99, "abc", 3},  // a position beyond the end comes back as the end
       }) {
    std::size_t position = c.position;
    EXPECT_EQ(OneLineText<char>(c.text, &position), c.line);
    EXPECT_EQ(position, c.moved) << c.text << " at " << c.position;
  }
  // The front ends' UTF-16 widgets follow the same rule.
  std::size_t position = 3;
  EXPECT_EQ(OneLineText<char16_t>(u"x\r\n\u0151", &position), u"x \u0151");
  EXPECT_EQ(position, 2u);
}

class OneLineNotes : public FormFixture {};

TEST_F(OneLineNotes, APastedBreakNeverReachesTheNotesFileAndTheNoteComesBackWhole) {
  Start();
  for (const char* pasted : {"line1\r\nline2 \xC5\x91", "line1\nline2 \xC5\x91", "line1\rline2 \xC5\x91"}) {
    SCOPED_TRACE(::testing::PrintToString(pasted));
    Form->Edit_M[2]->FetchUserText = [pasted] { return std::string(pasted); };
    Form->Edit_M[2]->MarkEditedByUser();
    Stop();
    const std::string ini = ReadBytes(NotesFile());
    EXPECT_NE(ini.find("\r\nEdit_M3=line1 line2 \xC5\x91\r\nEdit_M4=\r\n"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("\r\nline2"), std::string::npos) << "a stray line in the file";
    Start();
    EXPECT_EQ(Form->Edit_M[2]->Text(), "line1 line2 \xC5\x91");
  }
}

}  // namespace
}  // namespace kavirel::testing
