// The slot notes: read once at start-up, written once at shut-down, through the INI file.
#include <gtest/gtest.h>

#include "Fakes.h"

namespace kavirel::testing {
namespace {

class Notes : public FormFixture {};

TEST_F(Notes, FirstShutDownWritesDateThenTwentyKeysInOrder) {
  Start();
  Stop();
  const std::string ini = ReadBytes(NotesFile());
  std::string expected = "[Date]\r\nDate=2015.06.06.\r\n";
  std::string keys;
  for (int n = 1; n <= kSlotCount; ++n) keys += "Edit_M" + std::to_string(n) + "=\r\n";
  EXPECT_EQ(ini.substr(0, expected.size()), expected);
  const auto section = ini.find("[Megjegyzes]\r\n");
  ASSERT_NE(section, std::string::npos);
  // 14 is the length of "[Megjegyzes]\r\n", so the keys must follow the section header directly,
  // starting with Edit_M1.
  EXPECT_EQ(ini.substr(section + 14, keys.size()), keys);
}

TEST_F(Notes, SurviveARestartAndKeepEverythingElseInTheFile) {
  // The section is written in lower case and the key in upper case, so names must match regardless
  // of case; EDIT_M2 is the slot at index 1.
  WriteBytes(NotesFile(), "; my settings\r\n[Other]\r\nkey=value\r\n[megjegyzes]\r\nEDIT_M2=régi\r\n[Tail]\r\nx=1\r\n");
  Start();
  EXPECT_EQ(Form->Edit_M[1]->Text(), "régi");
  Form->Edit_M[1]->SetText("új");
  Form->Edit_M[14]->SetText("tizenöt");
  Stop();
  Start();
  EXPECT_EQ(Form->Edit_M[1]->Text(), "új");
  EXPECT_EQ(Form->Edit_M[14]->Text(), "tizenöt");
  // The rewrite must keep the comment line and the other sections, and must leave the notes
  // section between [Other] and [Tail].
  const std::string ini = ReadBytes(NotesFile());
  for (const char* kept : {"; my settings", "[Other]", "key=value", "[Tail]", "x=1"}) {
    EXPECT_NE(ini.find(kept), std::string::npos) << kept;
  }
  EXPECT_LT(ini.find("[Other]"), ini.find("[megjegyzes]"));
  EXPECT_LT(ini.find("[megjegyzes]"), ini.find("[Tail]"));
}

TEST_F(Notes, ALongNoteComesBackAsItsFirst2047Characters) {
  Start();
  // Every character here is one byte, so 2047 characters are the first 2047 of the 3000 bytes
  // written.
  const std::string note(3000, 'n');
  Form->Edit_M[0]->SetText(note);
  Stop();
  Start();
  EXPECT_EQ(Form->Edit_M[0]->Text(), note.substr(0, 2047));
}

TEST_F(Notes, AnUnwritableNotesFileIsReportedAfterTheEditorIsSaved) {
  Start();
  Form->Memo_SzovegSzerkeszto->SetText("do not lose me");
  // A folder in the notes file's place cannot be written, even by root.
  std::filesystem::create_directory(NotesFile());
  Stop();
  // Exactly one error box appears, and the editor text still reaches its own file even though the
  // notes file cannot be written.
  ASSERT_EQ(ErrorBox.Boxes.size(), 1u);
  EXPECT_EQ(ErrorBox.Boxes[0].Text, "Unable to write to " + NotesFile().string() + ".");
  EXPECT_EQ(ReadBytes(EditorFile()), "do not lose me");
}

TEST_F(Notes, AMissingFileGivesEmptyNotes) {
  Start();
  // Stop is never called, so only start-up could have created the file.
  for (auto* edit : Form->Edit_M) EXPECT_EQ(edit->Text(), "");
  EXPECT_FALSE(std::filesystem::exists(NotesFile())) << "reading creates nothing";
}

}  // namespace
}  // namespace kavirel::testing
