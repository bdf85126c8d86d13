// Stored files that could not be read are never replaced with what was not read; the text
// meant for them goes to a second file beside them. A failed save at shut-down is reported
// for the editor as for the notes; leftovers of killed saves go at the next start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Fakes.h"
#include "Storage.h"

namespace kavirel::testing {
namespace {

namespace fs = std::filesystem;

class StoredFiles : public FormFixture {
 protected:
  fs::path SecondEditorFile() const { return StorageFolder() / "ClipboardTextEditor (2).txt"; }
  fs::path SecondNotesFile() const { return Folder.Path / "Kavirel (2).ini"; }
  std::string CouldNotRead(const fs::path& path, const fs::path& second) const {
    return "Nem sikerült beolvasni " + path.string() + " fájlt. A program nem írja felül, helyette " + second.string() +
           " fájlba ment.";
  }
  void Type(TTextBox& box, const std::string& text) {
    box.FetchUserText = [text] { return text; };
    box.MarkEditedByUser();
  }
  // What stands in the file's place: the bytes of a file, "FIFO" or "folder".
  static std::string WhatIsAt(const fs::path& path) {
    if (fs::is_fifo(path)) return "FIFO";
    if (fs::is_directory(path)) return "folder";
    return ReadBytes(path);
  }
};

// How an editor file can exist and still not be read: another user's file (a read failure
// here, since the tests may run as root), a FIFO, a folder.
enum class TUnreadable { NoPermission, Fifo, Folder };

const char* NameOf(TUnreadable kind) {
  switch (kind) {
    case TUnreadable::NoPermission: return "NoPermission";
    case TUnreadable::Fifo: return "Fifo";
    case TUnreadable::Folder: return "Folder";
  }
  return "";
}
void PrintTo(TUnreadable kind, std::ostream* os) { *os << NameOf(kind); }

void MakeUnreadable(TUnreadable kind, const fs::path& path, TestFileSystem& files) {
  switch (kind) {
    case TUnreadable::NoPermission:
      WriteBytes(path, "a text nobody may lose");
      files.Unreadable.insert(path.string());
      break;
    case TUnreadable::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
    case TUnreadable::Folder: fs::create_directory(path); break;
  }
}

class UnreadEditorFile : public StoredFiles, public ::testing::WithParamInterface<TUnreadable> {};

TEST_P(UnreadEditorFile, IsReportedOnceKeptAndItsTextGoesToASecondFile) {
  fs::create_directory(StorageFolder());
  MakeUnreadable(GetParam(), EditorFile(), FileSystem);
  const std::string before = WhatIsAt(EditorFile());
  Start();
  ASSERT_EQ(ErrorBox.Boxes.size(), 1u);
  EXPECT_EQ(ErrorBox.Boxes[0].Caption, "Kavirel");
  EXPECT_EQ(ErrorBox.Boxes[0].Text, CouldNotRead(EditorFile(), SecondEditorFile()));
  EXPECT_EQ(Form->Memo_SzovegSzerkeszto->Text(), "");
  EXPECT_TRUE(HotKey->Registered) << "the start-up went on";

  // Every writer of the editor file respects it: the transfers, the clear button, and the
  // shut-down; none of them reads or writes the unread file again, nor says so twice.
  Clipboard.CopyFromOtherProgram("from the clipboard");
  Tick();
  Form->Button_VagolapToSzovegSzerk->Click();
  EXPECT_EQ(Form->Memo_SzovegSzerkeszto->Text(), "from the clipboard\r\n");
  Form->Button_SovegSzerkTorles->Click();
  Type(*Form->Memo_SzovegSzerkeszto, "typed since");
  Form->Button_SzovegSzerkToVagolap->Click();
  EXPECT_EQ(Clipboard.Text, "typed since");
  Stop();
  EXPECT_EQ(ErrorBox.Boxes.size(), 1u);
  EXPECT_EQ(WhatIsAt(EditorFile()), before);
  EXPECT_EQ(FileSystem.Writes[EditorFile().string()], 0);
  EXPECT_EQ(FileSystem.Reads[EditorFile().string()], 1);
  EXPECT_EQ(ReadBytes(SecondEditorFile()), "typed since");

  // While the file stays unreadable, each start says so and the editor shows its second file.
  Start();
  ASSERT_EQ(ErrorBox.Boxes.size(), 2u);
  EXPECT_EQ(Form->Memo_SzovegSzerkeszto->Text(), "typed since");
  Type(*Form->Memo_SzovegSzerkeszto, "typed since, and more");
  Stop();
  EXPECT_EQ(ReadBytes(SecondEditorFile()), "typed since, and more");
  EXPECT_EQ(WhatIsAt(EditorFile()), before);

  // Once it can be read again it is the editor's file as before; the second file is kept.
  FileSystem.Unreadable.clear();
  fs::remove(EditorFile());
  WriteBytes(EditorFile(), "readable again");
  Start();
  EXPECT_EQ(ErrorBox.Boxes.size(), 2u);
  EXPECT_EQ(Form->Memo_SzovegSzerkeszto->Text(), "readable again");
  Stop();
  EXPECT_EQ(ReadBytes(SecondEditorFile()), "typed since, and more");
}

INSTANTIATE_TEST_SUITE_P(Kinds, UnreadEditorFile,
                         ::testing::Values(TUnreadable::NoPermission, TUnreadable::Fifo, TUnreadable::Folder),
                         [](const ::testing::TestParamInfo<TUnreadable>& caseInfo) { return NameOf(caseInfo.param); });

TEST_F(StoredFiles, AnUnreadNotesFileIsReportedKeptAndTheNotesGoToASecondFile) {
  const std::string notes = "[Megjegyzes]\r\nEdit_M1=régi jegyzet\r\n";
  WriteBytes(NotesFile(), notes);
  FileSystem.Unreadable.insert(NotesFile().string());
  Start();
  ASSERT_EQ(ErrorBox.Boxes.size(), 1u);
  EXPECT_EQ(ErrorBox.Boxes[0].Text, CouldNotRead(NotesFile(), SecondNotesFile()));
  EXPECT_EQ(Form->Edit_M[0]->Text(), "");
  Form->Edit_M[2]->SetText("harmadik");
  Form->SaveNotes();  // as an autosave would
  Stop();
  EXPECT_EQ(ErrorBox.Boxes.size(), 1u) << "the shut-down wrote the second file";
  EXPECT_EQ(ReadBytes(NotesFile()), notes);
  EXPECT_EQ(FileSystem.Writes[NotesFile().string()], 0);
  Start();
  EXPECT_EQ(Form->Edit_M[2]->Text(), "harmadik");
  EXPECT_EQ(ErrorBox.Boxes.size(), 2u);
}

TEST_F(StoredFiles, WhenTheSecondFileCannotBeReadEitherNothingIsWrittenAndTheShutDownSaysSo) {
  fs::create_directory(StorageFolder());
  MakeUnreadable(TUnreadable::Fifo, EditorFile(), FileSystem);
  MakeUnreadable(TUnreadable::Folder, SecondEditorFile(), FileSystem);
  Start();
  ASSERT_EQ(ErrorBox.Boxes.size(), 2u);
  EXPECT_EQ(ErrorBox.Boxes[1].Text,
            "Nem sikerült beolvasni " + SecondEditorFile().string() + " fájlt. A program nem írja felül.");
  Type(*Form->Memo_SzovegSzerkeszto, "nowhere to go");
  Stop();
  ASSERT_EQ(ErrorBox.Boxes.size(), 3u);
  EXPECT_EQ(ErrorBox.Boxes[2].Text, "Unable to write to " + SecondEditorFile().string() + ".");
  EXPECT_TRUE(fs::is_fifo(EditorFile()));
  EXPECT_TRUE(fs::is_directory(SecondEditorFile()));
}

TEST_F(StoredFiles, AMissingFileIsNoUnreadFile) {
  Start();
  Type(*Form->Memo_SzovegSzerkeszto, "first text");
  Form->Edit_M[0]->SetText("first note");
  Stop();
  EXPECT_TRUE(ErrorBox.Boxes.empty());
  EXPECT_EQ(ReadBytes(EditorFile()), "first text");
  EXPECT_FALSE(fs::exists(SecondEditorFile()));
  EXPECT_FALSE(fs::exists(SecondNotesFile()));
}

TEST_F(StoredFiles, FailedSavesAtShutDownAreReportedInOneBox) {
  Start();
  Type(*Form->Memo_SzovegSzerkeszto, "typed text");
  // Neither place can take a file, even for root: folders stand in the way of the notes
  // file, and of the storage folder.
  fs::create_directory(NotesFile());
  fs::remove_all(StorageFolder());
  WriteBytes(StorageFolder(), "a file in the folder's place");
  Stop();
  ASSERT_EQ(ErrorBox.Boxes.size(), 1u);
  EXPECT_EQ(ErrorBox.Boxes[0].Text,
            "Unable to write to " + NotesFile().string() + ".\nUnable to write to " + EditorFile().string() + ".");
}

TEST_F(StoredFiles, AFailedSaveOfTheEditorAloneIsReportedButAnEmptyEditorLosesNothing) {
  Start();
  Type(*Form->Memo_SzovegSzerkeszto, "typed text");
  fs::remove_all(StorageFolder());
  Stop();
  ASSERT_EQ(ErrorBox.Boxes.size(), 1u);
  EXPECT_EQ(ErrorBox.Boxes[0].Text, "Unable to write to " + EditorFile().string() + ".");

  Start();  // the folder is made again
  fs::remove_all(StorageFolder());
  Stop();
  EXPECT_EQ(ErrorBox.Boxes.size(), 1u) << "an empty editor has no text to lose";
}

TEST_F(StoredFiles, NotesAreReadOnceAtStartAndWrittenOnceAtShutDown) {
  WriteBytes(NotesFile(), "[Megjegyzes]\r\nEdit_M5=öt\r\n");
  Start();
  EXPECT_EQ(Form->Edit_M[4]->Text(), "öt");
  EXPECT_EQ(FileSystem.Reads[NotesFile().string()], 1);
  Form->Edit_M[5]->SetText("hat");
  Stop();
  EXPECT_EQ(FileSystem.Writes[NotesFile().string()], 1);
  const std::string ini = ReadBytes(NotesFile());
  EXPECT_NE(ini.find("Edit_M6=hat\r\n"), std::string::npos);
  EXPECT_NE(ini.find("[Date]\r\nDate=2015.06.06.\r\n"), std::string::npos);
}

TEST_F(StoredFiles, TheStartUpRemovesLeftoversOfKilledSavesOfEveryStoredFileAndNothingElse) {
  fs::create_directory(StorageFolder());
  const auto leftover = [](const fs::path& folder, const std::string& name) {
    const fs::path path = folder / name;
    WriteBytes(path, "half a save");
    const timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
  };
  const std::vector<fs::path> removed = {
      leftover(StorageFolder(), TemporaryFileName("ClipboardText01.txt", 1234, 0)),
      leftover(StorageFolder(), TemporaryFileName("ClipboardText20.txt", 1234, 5)),
      leftover(StorageFolder(), TemporaryFileName("ClipboardTextEditor.txt", 77, 1)),
      leftover(StorageFolder(), TemporaryFileName("ClipboardTextEditor (2).txt", 77, 2)),
      leftover(Folder.Path, TemporaryFileName("Kavirel.ini", 9, 0)),
      leftover(Folder.Path, TemporaryFileName("Kavirel (2).ini", 9, 1)),
  };
  const std::vector<fs::path> kept = {
      leftover(StorageFolder(), TemporaryFileName("ClipboardText21.txt", 1234, 0)),
      leftover(StorageFolder(), "ClipboardText01.txt.tmp1234-0"),
      leftover(Folder.Path, TemporaryFileName("Other.ini", 9, 0)),
      leftover(Folder.Path, "Kavirel.ini.bak"),
  };
  Start();
  for (const fs::path& path : removed) EXPECT_FALSE(fs::exists(path)) << path;
  for (const fs::path& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_EQ(FileSystem.Cleanups, 1);
  EXPECT_TRUE(ErrorBox.Boxes.empty());
}

}  // namespace
}  // namespace kavirel::testing
