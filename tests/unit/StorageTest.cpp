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

// A made-up Windows code page for the title rule: bytes 0xC0-0xDE are capitals whose small
// letters stand 0x20 above them (as in Latin-1), bytes 0x81-0x9F lead bytes of two-byte
// characters (as in Shift-JIS). Lower case as CharLowerBuffA gives it there.
class FakeCodePageEnvironment : public IEnvironment {
 public:
  std::string ExecutablePath() override { return {}; }
  char PathDelimiter() override { return '\\'; }
  std::string SystemText(const std::string& utf8) override { return utf8; }
  std::string LowerCase(const std::string& text) override {
    std::string lower = text;
    for (std::size_t at = 0; at < lower.size(); at += CharLength(lower, at)) {
      const auto byte = static_cast<unsigned char>(lower[at]);
      if ((byte >= 'A' && byte <= 'Z') || (byte >= 0xC0 && byte <= 0xDE && byte != 0xD7)) lower[at] += 0x20;
    }
    return lower;
  }
  std::size_t CharLength(const std::string& text, std::size_t at) override {
    const auto byte = static_cast<unsigned char>(text[at]);
    return byte >= 0x81 && byte <= 0x9F && at + 1 < text.size() ? 2 : 1;
  }
};

TEST(ApplicationTitle, IsTheFileNameUpToItsFirstDotWithEveryLetterAfterTheFirstInLowerCase) {
  struct Case {
    std::string exe, title;
  };
  FakeCodePageEnvironment codePage;
  for (const Case& c : {
           Case{"C:\\P\\Kavirel.exe", "Kavirel"},
           Case{"C:\\P\\Abc.Def.exe", "Abc"},
           Case{"C:\\P\\KAVIREL.EXE", "Kavirel"},
           Case{"C:\\v.1\\kavirel", "kavirel"},
           Case{"C:\\P\\.exe", ""},
           // Accented capitals are letters too: \xC1RV\xCDZ is "ÁRVÍZ" in code pages 1250 and 1252.
           Case{"C:\\P\\\xC1RV\xCDZ.exe", "\xC1rv\xEDz"},
           Case{"C:\\P\\\xE1RV\xCDZ.exe", "\xE1rv\xEDz"},
           // The first character is kept whole, a two-byte one too, even when its second byte
           // reads as a capital on its own.
           Case{"C:\\P\\\x82\xC1X\xC1.exe", "\x82\xC1x\xE1"},
       }) {
    EXPECT_EQ(ApplicationTitleFor(c.exe, codePage), c.title) << c.exe;
  }
}

TEST(ApplicationTitle, LowersTheLettersOfUtf8NamesOnPosix) {
  struct Case {
    std::string exe, title;
  };
  PosixEnvironment environment("/unused");
  for (const Case& c : {
           Case{"/opt/\xC3\x81RV\xC3\x8DZT\xC5\xB0R\xC5\x90.bin",
                "\xC3\x81rv\xC3\xADzt\xC5\xB1r\xC5\x91"},  // ÁRVÍZTŰRŐ
           Case{"/opt/\xC5\x90SZ", "\xC5\x90sz"},          // ŐSZ: a two-byte first letter stays
           Case{"/opt/K\xFF\xC3Z", "K\xFF\xC3z"},          // bytes that are no UTF-8 stay as they are
           Case{"/opt/\xCE\xA3\xCE\x9F\xCE\xA6\xCE\x99\xCE\x91", "\xCE\xA3\xCE\xBF\xCF\x86\xCE\xB9\xCE\xB1"},  // ΣΟΦΙΑ
       }) {
    EXPECT_EQ(ApplicationTitleFor(c.exe, environment), c.title) << c.exe;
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
  for (const Case& c : {Case{"Cannot open clipboard", "Cannot open clipboard."}, Case{"Done.", "Done."}, Case{"", ""},
                        Case{"Ends with comma,", "Ends with comma,"}, Case{"Ends with slash/", "Ends with slash/."},
                        Case{"x 9", "x 9."}, Case{"alkönyvtárat", "alkönyvtárat."}, Case{"paren)", "paren)"}}) {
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
  TServices other{services.Clipboard, services.FileSystem,         services.Profile, services.Clock, renamed,
                  services.ErrorBox,  services.HotKeyWindowFactory};
  TForm1 second(other);
  EXPECT_EQ(second.NotesFileName(), (Folder.Path / "Abc.Def.ini").string());
  EXPECT_EQ(second.StorageFolder(), StorageFolder().string());
  EXPECT_EQ(second.ApplicationTitle(), "Abc");
}

}  // namespace
}  // namespace kavirel::testing
