// The twenty slots: save, restore, delete, and the restore buttons following the files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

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

// A disk that takes seconds for a slot file: the click returns at once, the window shows the
// outcome when the file is done (Timer_Fajlmuveletek), and the jobs keep the clicks' order.
class SlowDisk : public Slots {
 protected:
  void SetUp() override {
    Slots::SetUp();
    Form->SetSlotJobWait(std::chrono::milliseconds(0));
  }
  // The slot timer's ticks, as the window's timer gives them, until it stops.
  void TickUntilTheSlotTimerStops() {
    for (int n = 0; n < 2000 && Form->Timer_Fajlmuveletek->Enabled(); ++n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      Form->Timer_Fajlmuveletek->Tick();
    }
    ASSERT_FALSE(Form->Timer_Fajlmuveletek->Enabled()) << "the slot jobs never finished";
  }
};

TEST_F(SlowDisk, TheSaveAndTheRestoreBehindItShowWhenTheFileIsDone) {
  Copied("abc");
  FileSystem.Hold(SlotFile(1).string());
  Form->Button_M[0]->Click();
  ASSERT_TRUE(FileSystem.WaitForWritesStarted(1));
  EXPECT_TRUE(Form->Timer_Fajlmuveletek->Enabled());
  EXPECT_TRUE(Green()) << "not saved yet";
  EXPECT_FALSE(Form->Button_R[0]->Enabled());
  Clipboard.CopyFromOtherProgram("something else", /*formatted=*/true);
  // A restore clicked meanwhile (through its handler: R1 turns on only once the file is
  // there) reads what the save before it writes.
  Form->Button_R1Click(Form->Button_R[0]);
  EXPECT_EQ(Clipboard.Text, "something else");

  FileSystem.Release();
  TickUntilTheSlotTimerStops();
  EXPECT_FALSE(FileSystem.HeldTooLong);
  EXPECT_EQ(ReadBytes(SlotFile(1)), "abc\r\n");
  EXPECT_TRUE(Form->Button_R[0]->Enabled());
  EXPECT_EQ(Clipboard.Text, "abc\r\n");
  EXPECT_TRUE(White());
}

TEST_F(SlowDisk, ATextThatArrivesDuringTheSaveStaysGreen) {
  Copied("first");
  FileSystem.Hold(SlotFile(1).string());
  Form->Button_M[0]->Click();
  ASSERT_TRUE(FileSystem.WaitForWritesStarted(1));
  Copied("second");
  FileSystem.Release();
  TickUntilTheSlotTimerStops();
  EXPECT_EQ(ReadBytes(SlotFile(1)), "first\r\n");
  EXPECT_EQ(Form->Memo_Vagolap->Text(), "second\r\n");
  EXPECT_TRUE(Green()) << "the newer text was not saved";
  EXPECT_TRUE(SaveButtonsEnabled());
}

// A restore's text reaches the clipboard once its file is read; what the user did on the
// clipboard after the click, here or in another program, stays.
TEST_F(SlowDisk, WhatIsDoneOnTheClipboardAfterARestoreIsClickedStays) {
  struct LaterAction {
    const char* Name;
    std::function<void()> Act;
    std::optional<std::string> Expected;  // none: what the action left at once
  };
  const LaterAction actions[] = {
      {"Vágólap törlése", [&] { Form->Button_Torles->Click(); }, std::nullopt},
      {"a date stamp", [&] { Form->Button_DatumotAVagolapra->Click(); }, std::nullopt},
      {"the editor to the clipboard", [&] { Form->Button_SzovegSzerkToVagolap->Click(); }, std::nullopt},
      {"another program copies, seen by the poll",
       [&] {
         Clipboard.CopyFromOtherProgram("copied later", /*formatted=*/true);
         Tick();
       },
       std::nullopt},
      {"another program copies, not seen yet",
       [&] { Clipboard.CopyFromOtherProgram("copied later", /*formatted=*/true); }, std::nullopt},
      {"a second restore", [&] { Form->Button_R1Click(Form->Button_R[1]); }, "slot two"},
  };
  WriteBytes(SlotFile(1), "slot one");
  WriteBytes(SlotFile(2), "slot two");
  int writes = 0;
  for (const LaterAction& action : actions) {
    SCOPED_TRACE(action.Name);
    Copied("before");
    // The restore waits behind a save that the disk holds up.
    FileSystem.Hold(SlotFile(3).string());
    Form->Button_M[2]->Click();
    ASSERT_TRUE(FileSystem.WaitForWritesStarted(++writes));
    Form->Button_R1Click(Form->Button_R[0]);
    action.Act();
    const std::string expected = action.Expected.value_or(Clipboard.Text);
    FileSystem.Release();
    TickUntilTheSlotTimerStops();
    EXPECT_EQ(Clipboard.Text, expected);
  }
}

TEST_F(SlowDisk, ARestoreClickedJustBeforeClosingLeavesItsTextOnTheClipboard) {
  WriteBytes(SlotFile(1), "slot one");
  Copied("before");
  FileSystem.Hold(SlotFile(3).string());
  Form->Button_M[2]->Click();
  ASSERT_TRUE(FileSystem.WaitForWritesStarted(1));
  Form->Button_R1Click(Form->Button_R[0]);
  std::thread disk([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    FileSystem.Release();
  });
  Form->Destroy();
  disk.join();
  EXPECT_EQ(Clipboard.Text, "slot one");
}

TEST_F(SlowDisk, ADeleteClickedAfterASaveComesAfterIt) {
  Copied("x");
  FileSystem.Hold(SlotFile(2).string());
  Form->Button_M[1]->Click();
  ASSERT_TRUE(FileSystem.WaitForWritesStarted(1));
  Form->MenuItem1Click(nullptr);  // "Fájl törlése" of slot 2
  FileSystem.Release();
  TickUntilTheSlotTimerStops();
  EXPECT_FALSE(std::filesystem::exists(SlotFile(2)));
  EXPECT_FALSE(Form->Button_R[1]->Enabled());
}

TEST_F(SlowDisk, ASaveOnItsWayIsOnDiskWhenTheTypedTextIsSavedAtTheEnd) {
  // The display going away ends the process right after SaveTypedText: a save clicked before
  // must be on disk by then.
  Copied("last words");
  FileSystem.Hold(SlotFile(1).string());
  Form->Button_M[0]->Click();
  ASSERT_TRUE(FileSystem.WaitForWritesStarted(1));
  std::thread disk([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    FileSystem.Release();
  });
  Form->SaveTypedText();
  const bool written = std::filesystem::exists(SlotFile(1)) && ReadBytes(SlotFile(1)) == "last words\r\n";
  disk.join();
  EXPECT_TRUE(written);
}

// A text of megabytes: its view line is made off the UI thread, and what M saves is still
// exactly the view's bytes.
TEST_F(Slots, ALargeTextIsShownAndSavedWhole) {
  std::string big(3 << 20, 'x');
  for (std::size_t at = 0; at < big.size(); at += 1000) big[at] = '\n';
  Copied(big);
  for (int n = 0; n < 2000 && Form->Memo_Vagolap->Text().size() != big.size() + 2; ++n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Tick();
  }
  ASSERT_EQ(Form->Memo_Vagolap->Text(), big + "\r\n");
  EXPECT_TRUE(Green());
  Form->Button_M[0]->Click();
  EXPECT_EQ(ReadBytes(SlotFile(1)), big + "\r\n");
  EXPECT_TRUE(White());
}

}  // namespace
}  // namespace kavirel::testing
