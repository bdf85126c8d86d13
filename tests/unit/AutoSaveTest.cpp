// The autosave: what the user types into the notes and the editor is written a second or two
// after the typing pauses, with the same saves as at shut-down, and nothing is written when
// nothing was typed. Time is a fake clock that drives Timer_AutoMentes as a front end would.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "Fakes.h"

namespace kavirel::testing {
namespace {

// Drives a TTimer as the front ends do (one tick every Interval ms while it is enabled,
// counted afresh from each start) on a clock that only the test moves.
class FakeTimerDriver {
 public:
  // afterTick: what the front end does after each tick (here: wait for the disk).
  explicit FakeTimerDriver(TTimer& timer, std::function<void()> afterTick = nullptr)
      : FTimer(timer), FAfterTick(std::move(afterTick)) {
    timer.OnEnabledChanged = [this](TTimer& t) {
      if (t.Enabled()) FNextTick = FNow + t.Interval;
    };
  }
  ~FakeTimerDriver() { FTimer.OnEnabledChanged = nullptr; }
  // Lets ms milliseconds pass, ticking the timer on the way.
  void Elapse(long ms) {
    const long end = FNow + ms;
    while (FTimer.Enabled() && FNextTick <= end) {
      FNow = FNextTick;
      FNextTick += FTimer.Interval;
      FTimer.Tick();
      if (FAfterTick) FAfterTick();
    }
    FNow = end;
  }
  long Now() const { return FNow; }

 private:
  TTimer& FTimer;
  std::function<void()> FAfterTick;
  long FNow = 0;
  long FNextTick = 0;
};

// The widget's side of a box the user types into.
struct TypedBox {
  TTextBox& Box;
  std::string Widget;
  explicit TypedBox(TTextBox& box) : Box(box) {
    box.FetchUserText = [this] { return Widget; };
  }
  // As a front end does when its widgets go: what was typed is taken into the box first.
  ~TypedBox() {
    Box.Text();
    Box.FetchUserText = nullptr;
  }
  void Type(const std::string& more) {
    Widget += more;
    Box.MarkEditedByUser();
  }
};

class AutoSave : public FormFixture {
 protected:
  void SetUp() override {
    Start();
    // The editor is written behind the window; these tests look at the disk once it is done.
    Timer = std::make_unique<FakeTimerDriver>(*Form->Timer_AutoMentes, [this] {
      if (WaitForDisk) Form->FinishBackgroundWrites();
    });
    Note = std::make_unique<TypedBox>(*Form->Edit_M[2]);
    Editor = std::make_unique<TypedBox>(*Form->Memo_SzovegSzerkeszto);
  }
  void TearDown() override {
    if (Form) Stop();
  }
  // The widgets and the timer's driver go first, as the front ends' do.
  void Stop() {
    Note.reset();
    Editor.reset();
    Timer.reset();
    FormFixture::Stop();
  }

  std::string NoteInFile() {
    return Profile.ReadStrings(NotesFile().string(), "Megjegyzes", {"Edit_M3"}, "<none>", 2048).front();
  }
  // The file's identity: every save replaces the file, so a new one means a new write.
  static ino_t Inode(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  }
  bool Saved() { return std::filesystem::exists(NotesFile()) || std::filesystem::exists(EditorFile()); }

  std::unique_ptr<FakeTimerDriver> Timer;
  std::unique_ptr<TypedBox> Note, Editor;
  bool WaitForDisk = true;
  const long Tick = TForm1::AutoSaveTickMs;
};

TEST_F(AutoSave, WritesASecondOrTwoAfterTheTypingStops) {
  // Keys at different places within a tick: the save always comes more than one tick and
  // at most two after the last key.
  for (const long lastKeyAt : {0L, 1L, 400L, Tick - 1}) {
    SCOPED_TRACE(lastKeyAt);
    std::filesystem::remove(NotesFile());
    std::filesystem::remove(EditorFile());
    Timer->Elapse(5 * Tick);  // a quiet moment first
    const long start = Timer->Now();
    Note->Type("n");
    Editor->Type("e");
    Timer->Elapse(lastKeyAt);
    Note->Type("o");
    Editor->Type("\r\nf");
    const long lastKey = Timer->Now();
    while (!Saved() && Timer->Now() < start + 10 * Tick) Timer->Elapse(1);
    EXPECT_GT(Timer->Now() - lastKey, Tick);
    EXPECT_LE(Timer->Now() - lastKey, 2 * Tick);
    EXPECT_EQ(NoteInFile(), Note->Widget);
    EXPECT_EQ(ReadBytes(EditorFile()), Editor->Widget);
    // The next tick learns that the editor's write went well.
    Timer->Elapse(Tick);
    EXPECT_FALSE(Form->Timer_AutoMentes->Enabled()) << "nothing left to save: the timer stops";
  }
}

TEST_F(AutoSave, WritesNothingWhenNothingWasTyped) {
  // Start-up filled the notes and the editor; the program's own changes are no typing.
  TearDown();
  WriteBytes(NotesFile(), "[Megjegyzes]\r\nEdit_M3=old\r\n");
  WriteBytes(EditorFile(), "old editor");
  SetUp();
  ASSERT_EQ(Form->Memo_SzovegSzerkeszto->Text(), "old editor");
  const ino_t notes = Inode(NotesFile()), editor = Inode(EditorFile());
  Clipboard.CopyFromOtherProgram("abc");
  Form->Timer1->Tick();
  Timer->Elapse(60 * Tick);
  EXPECT_FALSE(Form->Timer_AutoMentes->Enabled());
  EXPECT_EQ(Inode(NotesFile()), notes);
  EXPECT_EQ(Inode(EditorFile()), editor);
  // The transfer writes the editor file itself; the autosave adds nothing to it.
  Form->Button_VagolapToSzovegSzerk->Click();
  const ino_t transferred = Inode(EditorFile());
  Timer->Elapse(60 * Tick);
  EXPECT_FALSE(Form->Timer_AutoMentes->Enabled());
  EXPECT_EQ(Inode(EditorFile()), transferred);

  // Once saved, nothing more is written until the user types again.
  Note->Type("x");
  Timer->Elapse(3 * Tick);
  const ino_t saved = Inode(NotesFile());
  EXPECT_NE(saved, notes);
  Timer->Elapse(60 * Tick);
  EXPECT_EQ(Inode(NotesFile()), saved);
}

TEST_F(AutoSave, WritesOnlyWhatWasTypedInto) {
  Note->Type("only the note");
  Timer->Elapse(3 * Tick);
  EXPECT_EQ(NoteInFile(), "only the note");
  EXPECT_FALSE(std::filesystem::exists(EditorFile()));
  // The notes are written as at shut-down: the date goes with them.
  EXPECT_EQ(Profile.ReadStrings(NotesFile().string(), "Date", {"Date"}, "", 2048).front(), "2015.06.06.");

  const ino_t notes = Inode(NotesFile());
  Editor->Type("only the editor");
  Timer->Elapse(3 * Tick);
  EXPECT_EQ(ReadBytes(EditorFile()), "only the editor");
  EXPECT_EQ(Inode(NotesFile()), notes);
}

TEST_F(AutoSave, TypingWithoutAPauseIsSavedAnyway) {
  // Four keys a tick for thirty ticks: never a tick's worth of quiet.
  std::vector<long> saves;
  ino_t last = 0;
  while (Timer->Now() < 30 * Tick) {
    Editor->Type("k");
    Timer->Elapse(Tick / 4);
    if (const ino_t now = Inode(EditorFile()); now != last) {
      saves.push_back(Timer->Now());
      last = now;
    }
  }
  ASSERT_GE(saves.size(), 2u) << "not saved while the typing went on";
  long previous = 0;
  for (const long at : saves) {
    EXPECT_LE(at - previous, (TForm1::AutoSaveLongestTypingTicks + 1) * Tick);
    previous = at;
  }
}

TEST_F(AutoSave, TheShutDownStillWritesBothAndNoAutosaveFollows) {
  Note->Type("typed");
  Editor->Type("typed too");
  Timer->Elapse(Tick / 2);
  ASSERT_FALSE(Saved());
  Form->Destroy();
  EXPECT_FALSE(Form->Timer_AutoMentes->Enabled());
  EXPECT_FALSE(Form->HasUnsavedTyping());
  EXPECT_EQ(NoteInFile(), "typed");
  EXPECT_EQ(ReadBytes(EditorFile()), "typed too");
  Note.reset();
  Editor.reset();
  Timer.reset();
  Form.reset();
}

TEST_F(AutoSave, AnUnwritableNotesFileShowsNoBoxButTheShutDownDoes) {
  std::filesystem::create_directory(NotesFile());
  Note->Type("note");
  Editor->Type("editor text");
  Timer->Elapse(3 * Tick);
  EXPECT_TRUE(ErrorBox.Boxes.empty()) << "an error box while the user types";
  EXPECT_EQ(ReadBytes(EditorFile()), "editor text") << "the editor is saved all the same";
  EXPECT_TRUE(Form->HasUnsavedTyping()) << "the note is still to be written";
  Stop();
  ASSERT_EQ(ErrorBox.Boxes.size(), 1u);
  EXPECT_EQ(ErrorBox.Boxes[0].Text, "Unable to write to " + NotesFile().string() + ".");
}

TEST_F(AutoSave, SaveTypedTextWritesAtOnce) {
  // What a front end does when its display goes away.
  Note->Type("a");
  Editor->Type("b");
  Form->SaveTypedText();
  EXPECT_EQ(NoteInFile(), "a");
  EXPECT_EQ(ReadBytes(EditorFile()), "b");
  EXPECT_FALSE(Form->Timer_AutoMentes->Enabled());
  EXPECT_FALSE(Form->HasUnsavedTyping());
}

}  // namespace
TEST_F(AutoSave, TheEditorIsWrittenBehindTheWindowAndNothingOlderLandsLater) {
  WaitForDisk = false;
  const std::string editor = EditorFile().string();
  FileSystem.Hold(editor);
  const int before = FileSystem.WritesStarted();

  // Ticks return while the disk still holds the first write; later texts wait behind it,
  // and of those only the newest is written.
  Editor->Type("A");
  Timer->Elapse(3 * Tick);
  ASSERT_TRUE(FileSystem.WaitForWritesStarted(before + 1));
  EXPECT_FALSE(std::filesystem::exists(EditorFile()));
  Editor->Type("B");
  Timer->Elapse(3 * Tick);
  Editor->Type("C");
  Timer->Elapse(3 * Tick);
  FileSystem.Release();
  Form->FinishBackgroundWrites();
  EXPECT_FALSE(FileSystem.HeldTooLong) << "a tick waited for the disk";
  EXPECT_EQ(ReadBytes(EditorFile()), "ABC");
  EXPECT_EQ(FileSystem.Writes[editor], 2) << "B was replaced by ABC before it started";

  // A button that writes the editor file waits for the write still on its way, so the older
  // text never lands over what the user asked for.
  FileSystem.Hold(editor);
  Editor->Type("D");
  Timer->Elapse(3 * Tick);
  ASSERT_TRUE(FileSystem.WaitForWritesStarted(before + 3));
  std::thread disk([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    FileSystem.Release();
  });
  Editor->Widget.clear();
  Form->Button_SovegSzerkTorles->Click();
  disk.join();
  EXPECT_EQ(ReadBytes(EditorFile()), "");
}

TEST_F(AutoSave, SavesThatFailedAreMadeAgainOnceTheDiskHasRoomWithoutAnotherKey) {
  const std::string editor = EditorFile().string(), notes = NotesFile().string();
  FileSystem.Unwritable = {editor, notes};
  Note->Type("note");
  Editor->Type("editor");
  Timer->Elapse(3 * Tick);
  EXPECT_FALSE(Saved());
  EXPECT_TRUE(Form->Timer_AutoMentes->Enabled()) << "the failed saves are still to be made";
  const int triedEditor = FileSystem.Writes[editor];
  Timer->Elapse((TForm1::AutoSaveRetryTicks + 2) * Tick);
  EXPECT_GT(FileSystem.Writes[editor], triedEditor) << "tried again while the disk is full";
  EXPECT_TRUE(ErrorBox.Boxes.empty()) << "the autosave never shows a box";

  FileSystem.Unwritable.clear();  // the disk has room again
  Timer->Elapse((TForm1::AutoSaveRetryTicks + 2) * Tick);
  EXPECT_EQ(NoteInFile(), "note");
  EXPECT_EQ(ReadBytes(EditorFile()), "editor");
  Timer->Elapse(2 * Tick);
  EXPECT_FALSE(Form->Timer_AutoMentes->Enabled());
}

TEST_F(AutoSave, ABackgroundWriteThatFailedIsMadeAgainWhenTheProgramMustGo) {
  WaitForDisk = false;
  FileSystem.Unwritable.insert(EditorFile().string());
  Editor->Type("kept");
  Timer->Elapse(3 * Tick);
  Form->FinishBackgroundWrites();
  EXPECT_FALSE(std::filesystem::exists(EditorFile()));
  // The display goes away: the front end saves what was typed before the process ends.
  FileSystem.Unwritable.clear();
  Form->SaveTypedText();
  EXPECT_EQ(ReadBytes(EditorFile()), "kept");
}

}  // namespace kavirel::testing
