// The twenty slots: save, restore, delete, and the restore buttons following the files.
#include <gtest/gtest.h>

#include "Fakes.h"

namespace kavirel::testing {
namespace {

class Slots : public FormFixture {
 protected:
  void SetUp() override { Start(); }
  // Another program copies a text and the poll shows it.
  void Copied(const std::string& text) {
    Clipboard.CopyFromOtherProgram(text, /*formatted=*/true);
    Tick();
  }
};

struct SaveRestoreCase {
  const char* name;
  std::string clipboard;  // what another program copied
  std::string file;       // the slot file after M1
  std::string restored;   // the clipboard after R1
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SaveRestoreCase& c, std::ostream* os) { *os << c.name; }

class SaveAndRestore : public Slots, public ::testing::WithParamInterface<SaveRestoreCase> {};

TEST_P(SaveAndRestore, KeepsTheViewsBytesAndRestoresWithCrLf) {
  const auto& c = GetParam();
  Copied(c.clipboard);
  Form->Button_M[0]->Click();
  EXPECT_EQ(ReadBytes(SlotFile(1)), c.file);
  EXPECT_TRUE(White());
  EXPECT_TRUE(SaveButtonsDisabled());
  EXPECT_TRUE(Form->Button_R[0]->Enabled());

  Clipboard.CopyFromOtherProgram("something else", /*formatted=*/true);
  Form->Button_R[0]->Click();
  EXPECT_EQ(Clipboard.Text, c.restored);
  EXPECT_FALSE(Clipboard.HasOtherFormats);
  EXPECT_EQ(Form->Memo_Vagolap->Text(), c.restored);
  EXPECT_TRUE(White());
  Tick();
  EXPECT_EQ(Form->Memo_Vagolap->Text(), c.restored) << "the next poll finds nothing new";
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, SaveAndRestore,
    ::testing::Values(SaveRestoreCase{"Plain", "abc", "abc\r\n", "abc\r\n"},
                      SaveRestoreCase{"InnerLf", "a\nb", "a\nb\r\n", "a\r\nb\r\n"},
                      SaveRestoreCase{"InnerCr", "a\rb", "a\rb\r\n", "a\r\nb\r\n"},
                      SaveRestoreCase{"TrailingCrLf", "a\r\n", "a\r\n\r\n", "a\r\n\r\n"},
                      SaveRestoreCase{"Bom", "\xEF\xBB\xBFx", "\xEF\xBB\xBFx\r\n", "\xEF\xBB\xBFx\r\n"},
                      SaveRestoreCase{"Hungarian", "őű", "őű\r\n", "őű\r\n"}),
    [](const ::testing::TestParamInfo<SaveRestoreCase>& caseInfo) { return std::string(caseInfo.param.name); });

TEST_F(Slots, EachButtonServesItsOwnSlot) {
  for (int n : {1, 9, 10, 11, 19, 20}) {
    Copied("text " + std::to_string(n));
    Form->Button_M[n - 1]->Click();
  }
  for (int n = 1; n <= kSlotCount; ++n) {
    const bool saved = n == 1 || n == 9 || n == 10 || n == 11 || n == 19 || n == 20;
    EXPECT_EQ(std::filesystem::exists(SlotFile(n)), saved) << n;
    EXPECT_EQ(Form->Button_R[n - 1]->Enabled(), saved) << n;
    if (saved) {
      EXPECT_EQ(ReadBytes(SlotFile(n)), "text " + std::to_string(n) + "\r\n");
    }
  }
  Form->Button_R[18]->Click();
  EXPECT_EQ(Clipboard.Text, "text 19\r\n");
}

TEST_F(Slots, SaveOverAFullSlotReplacesIt) {
  Copied("first");
  Form->Button_M[2]->Click();
  Copied("second");
  Form->Button_M[2]->Click();
  EXPECT_EQ(ReadBytes(SlotFile(3)), "second\r\n");
}

TEST_F(Slots, SaveWithTheFolderGoneFailsSilentlyAndStaysGreen) {
  Copied("abc");
  Form->Button_M[0]->Click();
  std::filesystem::remove_all(StorageFolder());
  Copied("def");
  Form->Button_M[1]->Click();
  EXPECT_TRUE(ErrorBox.Boxes.empty());
  EXPECT_TRUE(Green());
  EXPECT_TRUE(SaveButtonsEnabled());
  EXPECT_FALSE(Form->Button_R[0]->Enabled()) << "the restore buttons were refreshed";
}

TEST_F(Slots, AFailedSaveLeavesTheEarlierFileWhole) {
  Copied("precious");
  Form->Button_M[0]->Click();
  // A folder the program cannot write to (even as root): the slot file's place is taken by
  // a folder for the replacement to fail on.
  std::filesystem::remove(SlotFile(2));
  std::filesystem::create_directory(SlotFile(2));
  Copied("new");
  Form->Button_M[1]->Click();
  EXPECT_TRUE(Green());
  EXPECT_EQ(ReadBytes(SlotFile(1)), "precious\r\n");
  for (const auto& entry : std::filesystem::directory_iterator(StorageFolder())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << "no temporary file left";
  }
}

TEST_F(Slots, RestoreOfAVanishedFileDoesNothing) {
  Copied("abc");
  Form->Button_M[0]->Click();
  std::filesystem::remove(SlotFile(1));
  Copied("other");
  Form->Button_R[0]->Click();
  EXPECT_EQ(Clipboard.Text, "other");
  EXPECT_TRUE(Clipboard.HasOtherFormats);
  EXPECT_EQ(Form->Memo_Vagolap->Text(), "other\r\n");
  EXPECT_TRUE(Green());
  EXPECT_TRUE(Form->Button_R[0]->Enabled()) << "no refresh on restore";
}

TEST_F(Slots, RestoreOfAnEmptyFilePutsAnEmptyTextAndTurnsWhite) {
  WriteBytes(SlotFile(5), "");
  Form->RefreshRestoreButtons();
  Copied("formatted");
  Form->Button_R[4]->Click();
  EXPECT_EQ(Clipboard.Text, "");
  EXPECT_FALSE(Clipboard.HasOtherFormats);
  EXPECT_TRUE(White());
}

TEST_F(Slots, RestoreWithALockedClipboardLeavesTheViewGreen) {
  Copied("abc");
  Form->Button_M[0]->Click();
  Clipboard.Locked = true;
  Form->Button_R[0]->Click();
  EXPECT_TRUE(ErrorBox.Boxes.empty());
  EXPECT_EQ(Form->Memo_Vagolap->Text(), "abc\r\n");
}

TEST_F(Slots, SaveWithALockedClipboardKeepsTheSlotAndSaysNothing) {
  Copied("abc");
  // Another program copies and then holds the clipboard: the new text cannot be marked as seen.
  Clipboard.CopyFromOtherProgram("xyz");
  Clipboard.Locked = true;
  Form->Button_M[0]->Click();
  EXPECT_TRUE(ErrorBox.Boxes.empty());
  EXPECT_EQ(ReadBytes(SlotFile(1)), "abc\r\n");
  EXPECT_TRUE(Form->Button_R[0]->Enabled()) << "the saved slot can be restored";
}

TEST_F(Slots, DeleteRemovesTheFileThroughEachMenuItem) {
  for (int n = 1; n <= kSlotCount; ++n) WriteBytes(SlotFile(n), "x");
  Form->RefreshRestoreButtons();
  for (int n = 1; n <= kSlotCount; ++n) {
    ASSERT_TRUE(Form->Button_R[n - 1]->Enabled());
    Form->PopupMenu_R[n - 1]->Items[0]->Click();
    EXPECT_FALSE(std::filesystem::exists(SlotFile(n))) << n;
    EXPECT_FALSE(Form->Button_R[n - 1]->Enabled()) << n;
    if (n < kSlotCount) {
      EXPECT_TRUE(std::filesystem::exists(SlotFile(n + 1))) << "only its own slot";
    }
  }
}

TEST_F(Slots, RefreshFollowsFilesAddedOutsideAndIgnoresFolders) {
  WriteBytes(SlotFile(7), "by hand");
  std::filesystem::create_directory(SlotFile(8));
  EXPECT_FALSE(Form->Button_R[6]->Enabled()) << "shows only at the next refresh";
  Form->DeleteSlotFile("12");  // any delete refreshes
  EXPECT_TRUE(Form->Button_R[6]->Enabled());
  EXPECT_FALSE(Form->Button_R[7]->Enabled());
}

}  // namespace
}  // namespace kavirel::testing
