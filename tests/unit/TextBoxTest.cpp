// The text boxes' byte rules: what load, save, set and append do to the exact bytes, and
// when the change event runs.
#include <gtest/gtest.h>

#include "Fakes.h"
#include "TextRules.h"

namespace kavirel::testing {
namespace {

// One load case: the bytes put in the file, and the text the Memo must hold after loading them.
// The name labels the case in test listings.
struct LoadCase {
  const char* name;
  std::string file;
  std::string text;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadFromFile : public ::testing::TestWithParam<LoadCase> {};

// Each case writes its bytes to a fresh temporary file and loads them through PosixFileSystem, so
// the conversion is checked on real file contents and not on a string handed over directly.
TEST_P(LoadFromFile, MakesEveryLoneBreakCrLf) {
  TempFolder folder;
  PosixFileSystem fs;
  const auto path = (folder.Path / "in.txt").string();
  WriteBytes(path, GetParam().file);
  TTextBox box(nullptr, TControlKind::Memo, "Memo", {});
  box.LoadFromFile(fs, path);
  EXPECT_EQ(box.Text(), GetParam().text);
}

// Each lone CR or LF becomes CR LF, and an existing CR LF stays one break. LF then CR is not a
// pair, so "a\n\rb" gives "a\r\n\r\nb". In "a\r\r\nb" the first CR is lone and the rest is a pair,
// which also gives two breaks. Every other byte passes unchanged, including zero bytes and a BOM.
// The lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Bytes, LoadFromFile,
    ::testing::Values(LoadCase{"Empty", "", ""}, LoadCase{"CrLfKept", "a\r\nb\r\n", "a\r\nb\r\n"},
                      LoadCase{"LoneLf", "a\nb\n", "a\r\nb\r\n"}, LoadCase{"LoneCr", "a\rb\r", "a\r\nb\r\n"},
                      LoadCase{"LfCrIsTwoBreaks", "a\n\rb", "a\r\n\r\nb"}, LoadCase{"CrCrLf", "a\r\r\nb", "a\r\n\r\nb"},
                      LoadCase{"MixedAtEnds", "\nx\r", "\r\nx\r\n"},
                      LoadCase{"BomIsOrdinaryBytes", "\xEF\xBB\xBFhi\n", "\xEF\xBB\xBFhi\r\n"},
                      LoadCase{"ZeroBytesKept", std::string("a\0b\n", 4), std::string("a\0b\r\n", 5)},
                      LoadCase{"HighBytesUnchanged", "\xF5\xFB\xE1", "\xF5\xFB\xE1"}),
    [](const ::testing::TestParamInfo<LoadCase>& caseInfo) { return std::string(caseInfo.param.name); });

// Saving converts nothing: the lone LF and CR in "a\nb\rc\r\n" reach the file as they are. The
// file size check shows nothing is added, even for the empty text.
TEST(SaveToFile, WritesTheTextByteForByte) {
  TempFolder folder;
  PosixFileSystem fs;
  TTextBox box(nullptr, TControlKind::Memo, "Memo", {});
  const auto path = folder.Path / "out.txt";
  for (const std::string& text : {std::string("a\nb\rc\r\n"), std::string("\xEF\xBB\xBFx"), std::string()}) {
    box.SetText(text);
    box.SaveToFile(fs, path.string());
    EXPECT_EQ(ReadBytes(path), text);
    EXPECT_EQ(std::filesystem::file_size(path), text.size());
  }
}

// The round trip holds because every break is already CR LF; a lone LF would come back as CR LF.
// The Clear before loading shows that the text came from the file.
TEST(SaveToFile, ThenLoadKeepsATextWhoseBreaksAreCrLf) {
  TempFolder folder;
  PosixFileSystem fs;
  TTextBox box(nullptr, TControlKind::Memo, "Memo", {});
  const std::string text = "első sor\r\n\r\nharmadik ő ű\r\n";
  box.SetText(text);
  box.SaveToFile(fs, (folder.Path / "f").string());
  box.Clear();
  box.LoadFromFile(fs, (folder.Path / "f").string());
  EXPECT_EQ(box.Text(), text);
}

// The first save fails because the parent folder is missing, the second because a folder stands at
// the path.
TEST(SaveToFile, FailureThrowsAndLeavesTheOldFileWhole) {
  TempFolder folder;
  PosixFileSystem fs;
  TTextBox box(nullptr, TControlKind::Memo, "Memo", {});
  box.SetText("new");
  EXPECT_THROW(box.SaveToFile(fs, (folder.Path / "missing" / "f.txt").string()), EFileError);
  // A folder in the file's place cannot be replaced; nothing beside it is left behind.
  std::filesystem::create_directory(folder.Path / "dir.txt");
  EXPECT_THROW(box.SaveToFile(fs, (folder.Path / "dir.txt").string()), EFileError);
  EXPECT_TRUE(std::filesystem::is_directory(folder.Path / "dir.txt"));
  // The folder holds only dir.txt, so a failed save leaves no temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path), {}), 1);
}

TEST(LoadFromFile, MissingFileThrowsAndKeepsTheText) {
  TempFolder folder;
  PosixFileSystem fs;
  TTextBox box(nullptr, TControlKind::Memo, "Memo", {});
  box.SetText("kept");
  EXPECT_THROW(box.LoadFromFile(fs, (folder.Path / "none").string()), EFileError);
  EXPECT_EQ(box.Text(), "kept");
}

TEST(ChangeEvent, RunsOnlyWhenTheProgramChangesTheText) {
  TempFolder folder;
  PosixFileSystem fs;
  TTextBox box(nullptr, TControlKind::Memo, "Memo", {});
  int changes = 0;
  std::string seenInsideEvent;
  // The handler reads Text(), so the test can tell whether the event sees the new text.
  box.OnChange = [&](TObject*) {
    ++changes;
    seenInsideEvent = box.Text();
  };

  box.SetText("abc");
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(seenInsideEvent, "abc");  // runs after the change, inside the operation
  box.SetText("abc");
  EXPECT_EQ(changes, 1) << "equal text: no change, no event";
  box.Clear();
  EXPECT_EQ(changes, 1) << "clear runs no event";
  box.AppendLine("");
  EXPECT_EQ(changes, 2) << "append always runs it";
  EXPECT_EQ(box.Text(), "\r\n");

  // "\n" loads as "\r\n", which equals the text left by AppendLine(""), so no event runs. "x"
  // differs and runs the third.
  WriteBytes(folder.Path / "f", "\n");
  box.LoadFromFile(fs, (folder.Path / "f").string());
  EXPECT_EQ(changes, 2) << "a load that leaves the text as it was runs no event";
  WriteBytes(folder.Path / "f", "x");
  box.LoadFromFile(fs, (folder.Path / "f").string());
  EXPECT_EQ(changes, 3);
}

// AppendLine adds one CR LF after the text and, unlike loading, leaves the text's own lone breaks
// alone: "a\nb\rc" becomes "a\nb\rc\r\n".
TEST(AppendLine, AddsExactlyOneCrLfAndConvertsNothingInside) {
  struct Case {
    std::string text, view;
  };
  for (const Case& c :
       {Case{"abc", "abc\r\n"}, Case{"abc\r\n", "abc\r\n\r\n"}, Case{"", "\r\n"}, Case{"a\nb\rc", "a\nb\rc\r\n"}}) {
    TTextBox box(nullptr, TControlKind::Memo, "Memo", {});
    box.AppendLine(c.text);
    EXPECT_EQ(box.Text(), c.view) << c.text;
  }
}

// MarkEditedByUser only marks the text as stale. The first Text() fetches it once through
// FetchUserText, and later calls reuse that result.
TEST(UserEdits, AreFetchedFromTheWidgetOnlyWhenAsked) {
  TTextBox box(nullptr, TControlKind::Memo, "Editor", {});
  int fetches = 0;
  std::string widget = "typed";
  box.FetchUserText = [&] {
    ++fetches;
    return widget;
  };
  box.MarkEditedByUser();
  box.MarkEditedByUser();
  EXPECT_EQ(fetches, 0);
  EXPECT_EQ(box.Text(), "typed");
  EXPECT_EQ(box.Text(), "typed");
  EXPECT_EQ(fetches, 1);
  box.MarkEditedByUser();
  box.Clear();  // the program's clear wins over what the widget held
  EXPECT_EQ(box.Text(), "");
}

}  // namespace
}  // namespace kavirel::testing
