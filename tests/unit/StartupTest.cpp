// The window's controls, the start-up and shut-down sequences and the storage folder.
#include <gtest/gtest.h>

#include "Fakes.h"

namespace kavirel::testing {
namespace {

// Its SetUp does not call Start, so each test can lay out the storage folder and files before
// starting.
class Startup : public FormFixture {};

TEST_F(Startup, FirstRunCreatesTheFolderWithEverythingEmpty) {
  Start();
  EXPECT_TRUE(std::filesystem::is_directory(StorageFolder()));
  for (int n = 0; n < kSlotCount; ++n) {
    EXPECT_FALSE(Form->Button_R[n]->Enabled());
    EXPECT_FALSE(Form->Button_M[n]->Enabled());
    EXPECT_EQ(Form->Edit_M[n]->Text(), "");
  }
  EXPECT_EQ(Form->Memo_SzovegSzerkeszto->Text(), "");
  EXPECT_TRUE(ErrorBox.Boxes.empty());
  EXPECT_TRUE(HotKey->Registered);
  EXPECT_TRUE(Form->cbHKEnabled->Checked());
}

TEST_F(Startup, RestoresSlotsNotesAndEditorFromTheFiles) {
  std::filesystem::create_directory(StorageFolder());
  WriteBytes(SlotFile(4), "four");
  // An empty slot file still counts as saved: slot 20 turns its restore button on.
  WriteBytes(SlotFile(20), "");
  // The editor file's bare LF is shown as CR LF in the editor.
  WriteBytes(EditorFile(), "line\nnext");
  // The notes are an INI section keyed by each edit box's name, here filling the fourth note.
  WriteBytes(NotesFile(), "[Megjegyzes]\r\nEdit_M4=negyedik\r\n");
  Start();
  for (int n = 1; n <= kSlotCount; ++n) {
    EXPECT_EQ(Form->Button_R[n - 1]->Enabled(), n == 4 || n == 20) << n;
  }
  EXPECT_EQ(Form->Edit_M[3]->Text(), "negyedik");
  EXPECT_EQ(Form->Memo_SzovegSzerkeszto->Text(), "line\r\nnext");
  EXPECT_EQ(Form->Memo_Vagolap->Text(), "") << "the view waits for the first tick";
}

TEST_F(Startup, AFolderThatCannotBeCreatedIsReportedAndTheRestIsSkipped) {
  // A regular file where the storage folder belongs makes creating the folder fail.
  WriteBytes(StorageFolder(), "a file in the folder's place");
  WriteBytes(NotesFile(), "[Megjegyzes]\r\nEdit_M1=megvan\r\n");
  Start();
  ASSERT_EQ(ErrorBox.Boxes.size(), 1u);
  EXPECT_EQ(ErrorBox.Boxes[0].Caption, "Kavirel");
  // The text passes through ErrorBoxText, which adds the full stop after the final letter.
  EXPECT_EQ(ErrorBox.Boxes[0].Text, "Nem sikerült létrehozni " + StorageFolder().string() + " alkönyvtárat.");
  // Steps before the failing one ran; the ones after it did not.
  EXPECT_TRUE(HotKey->Registered);
  EXPECT_EQ(Form->Edit_M[0]->Text(), "megvan");
  // The window still works.
  Clipboard.CopyFromOtherProgram("abc");
  Tick();
  EXPECT_EQ(Form->Memo_Vagolap->Text(), "abc\r\n");
  Form->Button_M[0]->Click();  // fails silently
  // Still only the box from start-up: the failed save adds none.
  EXPECT_EQ(ErrorBox.Boxes.size(), 1u);
  EXPECT_TRUE(Green());
}

TEST_F(Startup, AnExistingFolderIsLeftUntouched) {
  std::filesystem::create_directory(StorageFolder());
  // A foreign file in the folder shows that start-up neither empties nor recreates it.
  WriteBytes(StorageFolder() / "other.txt", "x");
  Start();
  EXPECT_EQ(ReadBytes(StorageFolder() / "other.txt"), "x");
  EXPECT_TRUE(ErrorBox.Boxes.empty());
}

TEST_F(Startup, ShutDownWritesNotesThenEditorAndWithdrawsTheHotKey) {
  Start();
  Form->Edit_M[1]->SetText("második");
  Form->Memo_SzovegSzerkeszto->SetText("jegyzet\r\n");
  Stop();
  EXPECT_EQ(ReadBytes(EditorFile()), "jegyzet\r\n");
  EXPECT_NE(ReadBytes(NotesFile()).find("Edit_M2=második"), std::string::npos);
  // The notes file also carries the fixture clock's date in dotted form.
  EXPECT_NE(ReadBytes(NotesFile()).find("2015.06.06."), std::string::npos);
  EXPECT_FALSE(HotKey->Registered);
  // Not only the registration is withdrawn: the hot-key window itself is gone.
  EXPECT_FALSE(HotKey->Alive);
}

TEST(ControlTable, FamiliesStandInTwoColumnsWithTheirExceptions) {
  // A form that never ran the start-up sequence, used only to inspect its controls.
  DetachedForm detached;
  TForm1& form = detached.Form;
  const auto& state = detached.HotKey;
  struct Case {
    std::string name;
    TBounds bounds;
  };
  // Samples of both columns: slots 1-10 at left 270/310/350, slots 11-20 at 478/518/558, one row
  // per 24 pixels from top 23, edits one pixel higher, and R9, R10, R19, R20 one pixel left of
  // their column.
  for (const Case& c : {
           Case{"Button_M1", {270, 23, 33, 21}},
           Case{"Button_R1", {310, 23, 33, 21}},
           Case{"Edit_M1", {350, 22, 109, 22}},
           Case{"Button_M8", {270, 191, 33, 21}},
           Case{"Button_R9", {309, 215, 33, 21}},
           Case{"Button_R10", {309, 239, 33, 21}},
           Case{"Edit_M10", {350, 238, 109, 22}},
           Case{"Button_M11", {478, 23, 33, 21}},
           Case{"Button_R11", {518, 23, 33, 21}},
           Case{"Edit_M11", {558, 22, 109, 22}},
           Case{"Button_R19", {517, 215, 33, 21}},
           Case{"Button_M20", {478, 238, 33, 21}},
           Case{"Button_R20", {517, 238, 33, 21}},
           Case{"Edit_M20", {558, 237, 109, 22}},
           Case{"cbHKEnabled", {8, 2, 657, 17}},
           Case{"Memo_Vagolap", {8, 24, 249, 186}},
           Case{"Shape_ValtozottAVagolap", {16, 216, 17, 17}},
           Case{"Memo_SzovegSzerkeszto", {16, 272, 649, 241}},
           Case{"Button_SovegSzerkTorles", {544, 516, 121, 19}},
       }) {
    const TControl* control = form.FindControl(c.name);
    ASSERT_NE(control, nullptr) << c.name;
    EXPECT_EQ(control->Bounds.Left, c.bounds.Left) << c.name;
    EXPECT_EQ(control->Bounds.Top, c.bounds.Top) << c.name;
    EXPECT_EQ(control->Bounds.Width, c.bounds.Width) << c.name;
    EXPECT_EQ(control->Bounds.Height, c.bounds.Height) << c.name;
  }
  // Only push buttons and the indicator carry hints.
  for (const TControl* control : form.Controls()) {
    // Edits, memos and the check box must carry no hint.
    const bool hinted = control->Kind == TControlKind::Button || control->Kind == TControlKind::Shape;
    EXPECT_EQ(!control->Hint.empty(), hinted) << control->Name();
  }
  // The popup items keep irregular names: slot 1's is FajlTorlese, slot 10's MenuItem9, slot 20's
  // MenuItem19.
  EXPECT_EQ(form.Button_R[0]->PopupMenu->Items[0]->Name(), "FajlTorlese");
  EXPECT_EQ(form.Button_R[9]->PopupMenu->Items[0]->Name(), "MenuItem9");
  EXPECT_EQ(form.Button_R[19]->PopupMenu->Name(), "PopupMenu_R20");
  EXPECT_EQ(form.Button_R[19]->PopupMenu->Items[0]->Name(), "MenuItem19");
  // Three controls per slot (M, R and the edit) plus thirteen others: 73 in all.
  EXPECT_EQ(form.Controls().size(), 3u * kSlotCount + 13u);
  EXPECT_FALSE(state->Registered) << "nothing registers before the start-up sequence";
}

}  // namespace
}  // namespace kavirel::testing
