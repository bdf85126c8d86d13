// Where the stored files are, the application's title and the error box's text.
#include <gtest/gtest.h>

#include "Fakes.h"
#include "Storage.h"
#include "TextRules.h"

namespace kavirel::testing {
namespace {

TEST(NotesFileName, ReplacesTheFileNamesExtensionFromItsLastDot) {
  struct Case {
    std::string exe, notes;
    char delimiter;
  };
  for (const Case& c : {
           Case{"C:\\Prog\\Kavirel.exe", "C:\\Prog\\Kavirel.ini", '\\'},
           Case{"C:\\Prog\\Abc.Def.exe", "C:\\Prog\\Abc.Def.ini", '\\'},
           Case{"/opt/kavirel/Kavirel", "/opt/kavirel/Kavirel.ini", '/'},
           Case{"/opt/v1.2/Kavirel", "/opt/v1.2/Kavirel.ini", '/'},  // a dot in a folder is no extension
           Case{"/opt/Kavirel.", "/opt/Kavirel.ini", '/'},
       }) {
    EXPECT_EQ(NotesFileNameFor(c.exe, c.delimiter), c.notes) << c.exe;
  }
}

TEST(ApplicationTitle, IsTheFileNameUpToItsFirstDotInTitleCase) {
  struct Case {
    std::string exe, title;
  };
  for (const Case& c : {Case{"C:\\P\\Kavirel.exe", "Kavirel"}, Case{"C:\\P\\Abc.Def.exe", "Abc"},
                        Case{"C:\\P\\KAVIREL.EXE", "Kavirel"}, Case{"C:\\v.1\\kavirel", "kavirel"}}) {
    EXPECT_EQ(ApplicationTitleFor(c.exe, '\\'), c.title) << c.exe;
  }
}

TEST(JoinPath, PutsExactlyOneSeparatorBetween) {
  EXPECT_EQ(JoinPath("/a/b", "c", '/'), "/a/b/c");
  EXPECT_EQ(JoinPath("/", "c", '/'), "/c");
  EXPECT_EQ(JoinPath("C:\\", "c", '\\'), "C:\\c");
  EXPECT_EQ(FolderOf("C:\\Kavirel.exe", '\\'), "C:\\");
  EXPECT_EQ(FolderOf("/Kavirel", '/'), "/");
  EXPECT_EQ(FolderOf("/opt/k/Kavirel", '/'), "/opt/k");
}

TEST(ErrorBoxText, AddsAFullStopAfterCharactersAboveIt) {
  struct Case {
    std::string message, text;
  };
  for (const Case& c : {Case{"Cannot open clipboard", "Cannot open clipboard."}, Case{"Done.", "Done."},
                        Case{"", ""}, Case{"Ends with comma,", "Ends with comma,"},
                        Case{"Ends with slash/", "Ends with slash/."}, Case{"x 9", "x 9."},
                        Case{"alkönyvtárat", "alkönyvtárat."}, Case{"paren)", "paren)"}}) {
    EXPECT_EQ(ErrorBoxText(c.message), c.text) << c.message;
  }
}

TEST_F(FormFixture, StoredFilesFollowTheExecutablesPathAtEachUse) {
  Start();
  EXPECT_EQ(Form->SlotFilePath("07"), SlotFile(7).string());
  EXPECT_EQ(Form->EditorFilePath(), EditorFile().string());
  EXPECT_EQ(Form->NotesFileName(), NotesFile().string());
  // Nothing is remembered: a renamed executable gets a new notes file, same storage folder.
  PosixEnvironment renamed((Folder.Path / "Abc.Def.exe").string());
  TServices services = Services();
  TServices other{services.Clipboard, services.FileSystem, services.Profile, services.Clock,
                  renamed,            services.ErrorBox,   services.HotKeyWindowFactory};
  TForm1 second(other);
  EXPECT_EQ(second.NotesFileName(), (Folder.Path / "Abc.Def.ini").string());
  EXPECT_EQ(second.StorageFolder(), StorageFolder().string());
  EXPECT_EQ(second.ApplicationTitle(), "Abc");
}

}  // namespace
}  // namespace kavirel::testing
