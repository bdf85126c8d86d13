// The notes file must read and change exactly as it does under Windows, and
// a failed write must never cost the user the notes already saved. The
// expected results were checked against the real Windows functions under
// Wine (see tests/ini-oracle).

#include "IniFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "Fakes.h"

namespace fs = std::filesystem;
using kavirel::IniReadString;
using kavirel::IniReadStrings;
using kavirel::IniWriteString;
using kavirel::IniWriteStrings;
using kavirel::TIniProfile;
using kavirel::TProfileEntry;
using kavirel::testing::NamesIn;
using kavirel::testing::ReadBytes;
using kavirel::testing::SmallTmpfs;
using kavirel::testing::TempFolder;
using kavirel::testing::TestFileSystem;
using kavirel::testing::WriteBytes;

namespace {

constexpr std::size_t kNoteBuffer = 2048;  // what Kavirel passes for a note

// The notes file on disk, through TIniProfile over the real files.
class IniFileTest : public ::testing::Test {
 protected:
  static void Put(const fs::path& path, const std::string& bytes) { WriteBytes(path, bytes); }
  static std::string Get(const fs::path& path) { return ReadBytes(path); }
  std::vector<std::string> FolderEntries() const { return NamesIn(dir_); }

  std::string Read(const std::string& path, const std::string& section, const std::string& key,
                   const std::string& def = "default") {
    return profile_.ReadStrings(path, section, {key}, def, kNoteBuffer).front();
  }
  bool Write(const std::string& path, const std::string& section, const std::string& key, const std::string& value) {
    return profile_.WriteStrings(path, {TProfileEntry{section, key, value}});
  }

  TempFolder folder_;
  fs::path dir_ = folder_.Path;
  std::string file_ = (dir_ / "notes.ini").string();
  TestFileSystem files_;
  TIniProfile profile_{files_};
};

struct ReadCase {
  const char* what;
  std::string file;
  std::string section;
  std::string key;
  std::string expected;
};

TEST_F(IniFileTest, ReadsValuesAsWindowsDoes) {
  const ReadCase cases[] = {
      // Names
      {"section and key ignore ASCII case", "[megjegyzes]\r\nEDIT_M1=x\r\n", "Megjegyzes", "Edit_M1", "x"},
      {"the names asked for are trimmed", "[S]\r\nk=x\r\n", " S ", "\tk ", "x"},
      {"header name is trimmed", "[  S  ]\r\nk=x\r\n", "S", "k", "x"},
      {"words after the header are ignored", "[S] old notes\r\nk=x\r\n", "S", "k", "x"},
      {"header runs to the last ]", "[a]b]\r\nk=x\r\n", "a]b", "k", "x"},
      {"[ without ] is an ordinary line", "[S]\r\n[T\r\nk=x\r\n", "S", "k", "x"},
      {"missing section", "[T]\r\nk=x\r\n", "S", "k", "default"},
      {"missing key", "[S]\r\nj=x\r\n", "S", "k", "default"},
      {"key in another section", "[T]\r\nk=t\r\n[S]\r\nj=s\r\n", "S", "k", "default"},

      // Blanks and the value
      {"spaces around = and the value", "[S]\r\n  k  =  two words  \r\n", "S", "k", "two words"},
      {"tabs, VT, FF and Ctrl-Z are blanks", "[S]\r\n\tk\v=\f v\t\x1a\r\n", "S", "k", "v"},
      {"no-break space (0xA0) is not a blank", "[S]\r\nk=\xA0v\xA0\r\n", "S", "k", "\xA0v\xA0"},
      {"empty value is not the default", "[S]\r\nk=\r\n", "S", "k", ""},
      {"only the first = separates", "[S]\r\nk==a=b\r\n", "S", "k", "=a=b"},
      {"8-bit bytes come back unchanged", "[S]\r\nk=\x81\xF5\xFB\r\n", "S", "k", "\x81\xF5\xFB"},
      {"a NUL ends the value", std::string("[S]\r\nk=a\0b\r\n", 12), "S", "k", "a"},

      // Quotes: one matching enclosing pair goes
      {"double quotes", "[S]\r\nk=\"a b\"\r\n", "S", "k", "a b"},
      {"single quotes", "[S]\r\nk='a b'\r\n", "S", "k", "a b"},
      {"blanks inside quotes stay", "[S]\r\nk = \" a \" \r\n", "S", "k", " a "},
      {"empty quotes", "[S]\r\nk=\"\"\r\n", "S", "k", ""},
      {"a lone quote stays", "[S]\r\nk=\"\r\n", "S", "k", "\""},
      {"mismatched quotes stay", "[S]\r\nk=\"a'\r\n", "S", "k", "\"a'"},
      {"only the outer pair goes", "[S]\r\nk=\"a\"b\"\r\n", "S", "k", "a\"b"},
      {"quotes inside stay", "[S]\r\nk=a \"b\" c\r\n", "S", "k", "a \"b\" c"},

      // Lines that are not key=value
      {"a line without = has no value", "[S]\r\nk\r\n", "S", "k", "default"},
      {"a comment is not the key it mentions", "[S]\r\n;k=x\r\n", "S", "k", "default"},
      {"a commented-out key is not read", "[S]\r\n; k=x\r\n", "S", "k", "default"},
      {"a blank line is not a key without a name", "[S]\r\n\r\n", "S", "", "default"},
      {"a key with an empty name exists", "[S]\r\n=e\r\n", "S", "", "e"},

      // Duplicates: the first wins
      {"first of two keys", "[S]\r\nk=1\r\nK=2\r\n", "S", "k", "1"},
      {"only the first of two sections is searched", "[S]\r\nj=1\r\n[s]\r\nk=2\r\n", "S", "k", "default"},
      {"a second section does not hide the first", "[S]\r\nk=1\r\n[S]\r\nk=2\r\n", "S", "k", "1"},

      // Lines before the first header
      {"a line before any section is not in a section", "k=pre\r\n[S]\r\n", "S", "k", "default"},
      {"lines before any section form the section \"\"", "k=pre\r\n[S]\r\nk=s\r\n", "", "k", "pre"},
      {"a byte order mark is not part of the header", "\xEF\xBB\xBF[S]\r\nk=x\r\n", "S", "k", "x"},

      // Line ends
      {"LF only", "[T]\nk=t\n[S]\nk=x\n", "S", "k", "x"},
      {"CR only", "[T]\rk=t\r[S]\rk=x\r", "S", "k", "x"},
      {"mixed", "[T]\n\rk=t\r\r\n[S]\r\nk=x\n", "S", "k", "x"},
      {"no final line break", "[S]\r\nk=x", "S", "k", "x"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IniReadString(c.file, c.section, c.key, "default", kNoteBuffer), c.expected);
    // Asked together with other keys, in one pass, a key reads the same.
    const auto together = IniReadStrings(c.file, c.section, {"other", c.key, "k", c.key}, "default", kNoteBuffer);
    EXPECT_EQ(together[1], c.expected);
    EXPECT_EQ(together[3], c.expected);
    EXPECT_EQ(together[2], IniReadString(c.file, c.section, "k", "default", kNoteBuffer));
  }
}

TEST_F(IniFileTest, DefaultIsUsedWhenThereIsNoFile) {
  Put(dir_ / "plain", "x");
  const std::string paths[] = {
      file_,  // no file
      (dir_ / "no-such-folder" / "n.ini").string(),
      (dir_ / "plain" / "n.ini").string(),  // parent is a file
      "",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Read(path, "S", "k", "dflt"), "dflt");
  }
}

// Unlike Windows, which reads what it cannot open as an empty file: the notes of a file that
// exists must not look like no notes, or the next save would replace them.
TEST_F(IniFileTest, SomethingThereThatCannotBeReadIsAnErrorAndStaysAsItIs) {
  ASSERT_EQ(::mkfifo((dir_ / "fifo.ini").c_str(), 0644), 0);
  Put(dir_ / "denied.ini", "[S]\r\nk=mine\r\n");
  files_.Unreadable.insert((dir_ / "denied.ini").string());
  for (const fs::path& path : {dir_ / "fifo.ini", dir_, dir_ / "denied.ini"}) {
    SCOPED_TRACE(path);
    EXPECT_THROW(Read(path.string(), "S", "k"), kavirel::EFileError);
    EXPECT_FALSE(Write(path.string(), "S", "k", "v"));
  }
  EXPECT_TRUE(fs::is_fifo(dir_ / "fifo.ini"));
  EXPECT_EQ(Get(dir_ / "denied.ini"), "[S]\r\nk=mine\r\n");
  EXPECT_EQ(FolderEntries(), (std::vector<std::string>{"denied.ini", "fifo.ini"}));
}

TEST_F(IniFileTest, DefaultIsCleanedUpAsWindowsDoes) {
  const struct {
    std::string def;
    std::string expected;
  } cases[] = {
      {"a  ", "a"},    // trailing spaces go
      {"a\t", "a\t"},  // but only spaces
      {"  a", "  a"},  // leading ones stay
      {"   ", " "},    // the first character always stays
      {"\"quoted\"", "quoted"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.def);
    EXPECT_EQ(IniReadString("[S]\r\n", "S", "k", c.def, kNoteBuffer), c.expected);
  }
}

TEST_F(IniFileTest, TruncatesToTheBufferAsWindowsDoes) {
  const std::string a2047(2047, 'a'), a2046(2046, 'a'), a3000(3000, 'a');
  const struct {
    const char* what;
    std::string value;  // as written in the file
    std::size_t bufferSize;
    std::string expected;
  } cases[] = {
      {"a note gets at most 2047 bytes", a3000, kNoteBuffer, a2047},
      {"2047 bytes fit", a2047, kNoteBuffer, a2047},
      // The closing quote is removed after truncating, so a quoted value
      // that exactly fills the buffer loses one more byte.
      {"quoted, exactly filling", "\"" + a2047 + "\"", kNoteBuffer, a2046},
      {"quoted, one byte shorter", "\"" + a2046 + "\"", kNoteBuffer, a2046},
      {"quoted, much longer", "\"" + a3000 + "\"", kNoteBuffer, a2047},
      {"short buffer", "abcdef", 4, "abc"},
      {"one byte holds only the terminator", "abcdef", 1, ""},
      {"no buffer at all", "abcdef", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IniReadString("[S]\r\nk=" + c.value + "\r\n", "S", "k", "", c.bufferSize), c.expected);
  }

  SCOPED_TRACE("the default is truncated too");
  EXPECT_EQ(IniReadString("[S]\r\n", "S", "missing", "defgh", 3), "de");
}

struct WriteCase {
  const char* what;
  std::optional<std::string> before;  // nullopt: no file
  std::string section;
  std::string key;
  std::string value;
  std::string after;
};

TEST_F(IniFileTest, WritesAsWindowsDoesAndKeepsEverythingElse) {
  const WriteCase cases[] = {
      {"creates a missing file", std::nullopt, "S", "k", "v", "[S]\r\nk=v\r\n"},
      {"fills an empty file", "", "S", "k", "v", "[S]\r\nk=v\r\n"},
      {"replaces in place, every other line as it was",
       "; notes\r\n\r\n[S]\r\n  a =  1 \r\nk=old\r\n\r\n; end\r\n[T]\r\nk=t\r\n", "S", "k", "new",
       "; notes\r\n\r\n[S]\r\n  a =  1 \r\nk=new\r\n\r\n; end\r\n[T]\r\nk=t\r\n"},
      {"keeps the file's spelling of the names", "[megjegyzes]\r\nEDIT_M1 = a\r\n", "Megjegyzes", "Edit_M1", "b",
       "[megjegyzes]\r\nEDIT_M1=b\r\n"},
      {"replaces the first of two keys", "[S]\r\nk=1\r\nk=2\r\n", "S", "k", "v", "[S]\r\nk=v\r\nk=2\r\n"},
      {"gives a key without = its value", "[S]\r\nk\r\nz=1\r\n", "S", "k", "v", "[S]\r\nk=v\r\nz=1\r\n"},
      {"adds after the last line of the section, before its blank lines", "[S]\r\na=1\r\n; about T\r\n\r\n\r\n[T]\r\n",
       "S", "k", "v", "[S]\r\na=1\r\n; about T\r\nk=v\r\n\r\n\r\n[T]\r\n"},
      {"adds right after the header of an empty section", "[S]\r\n\r\n[T]\r\n", "S", "k", "v",
       "[S]\r\nk=v\r\n\r\n[T]\r\n"},
      {"adds to the first of two sections", "[S]\r\na=1\r\n[S]\r\nk=2\r\n", "S", "k", "v",
       "[S]\r\na=1\r\nk=v\r\n[S]\r\nk=2\r\n"},
      {"adds a section at the end and ends the last line", "[T]\r\nt=1", "S", "k", "v", "[T]\r\nt=1\r\n[S]\r\nk=v\r\n"},
      {"writes names trimmed", "", " S ", " k ", "v", "[S]\r\nk=v\r\n"},
      {"the section \"\" is the lines before the first header", "; top\r\n[S]\r\nk=s\r\n", "", "k", "v",
       "; top\r\nk=v\r\n[S]\r\nk=s\r\n"},
      {"ends every line with CR LF", "[T]\nt=1\r[S]\nk=1\n", "S", "k", "2", "[T]\r\nt=1\r\n[S]\r\nk=2\r\n"},
      {"keeps a byte order mark", "\xEF\xBB\xBF[S]\r\nk=1\r\n", "S", "k", "2", "\xEF\xBB\xBF[S]\r\nk=2\r\n"},
      {"drops the value's leading blanks only", "[S]\r\n", "S", "k", " \t v  ", "[S]\r\nk=v  \r\n"},
      {"empties a value", "[S]\r\nk=1\r\n", "S", "k", "", "[S]\r\nk=\r\n"},
      {"writes 8-bit bytes unchanged", "[S]\r\n", "S", "k", "\xF5\xFB\x81", "[S]\r\nk=\xF5\xFB\x81\r\n"},
      // Windows does not rewrite the file then; neither do we, so an
      // unchanged note does not even touch the file's line ends.
      {"leaves the file alone when the value is already there", "[S]\nk =  v\n", "S", "k", "v", "[S]\nk =  v\n"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(file_);
    if (c.before) Put(file_, *c.before);
    const int writes = files_.Writes[file_];
    EXPECT_TRUE(Write(file_, c.section, c.key, c.value));
    EXPECT_EQ(Get(file_), c.after);
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"notes.ini"}) << "a temporary file was left";
    EXPECT_EQ(files_.Writes[file_] - writes, c.before == c.after ? 0 : 1) << "written once, or not at all";
  }
}

TEST_F(IniFileTest, WriteThatCannotHappenReturnsFalseAndChangesNothing) {
  Put(dir_ / "plain", "x");
  const std::string paths[] = {
      (dir_ / "no-such-folder" / "n.ini").string(),
      (dir_ / "plain" / "n.ini").string(),  // parent is a file: fails even for root
      dir_.string(),                        // a folder, not a file
      "",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(Write(path, "S", "k", "v"));
    EXPECT_EQ(FolderEntries(), std::vector<std::string>{"plain"});
    EXPECT_EQ(Get(dir_ / "plain"), "x");
  }
}

// A full disk and a read-only file system where root may mount them (CI runs as root);
// permissions for an ordinary user, whom they stop.
TEST_F(IniFileTest, FailedWriteLeavesOldFileWhole) {
  const std::string old = "[Megjegyzes]\r\nEdit_M1=keep me\r\n" + std::string(20000, ';') + "\r\n";
  SmallTmpfs disk(dir_);
  const bool asRoot = disk.Mounted();
  if (!asRoot && ::geteuid() == 0) GTEST_SKIP() << "cannot mount a small tmpfs here";
  const auto expectOldFileWhole = [&](const std::vector<std::string>& entries) {
    EXPECT_EQ(Get(file_), old);
    EXPECT_EQ(FolderEntries(), entries);
  };
  if (asRoot) {
    SCOPED_TRACE("full disk");
    Put(file_, old);
    disk.FillUp();
    EXPECT_FALSE(Write(file_, "Megjegyzes", "Edit_M1", "lost?"));
    EXPECT_FALSE(Write(file_, "Megjegyzes", "Edit_M2", std::string(8000, 'n')));
    expectOldFileWhole({"filler", "notes.ini"});
    fs::remove(dir_ / "filler");
  }
  {
    SCOPED_TRACE("read-only folder");
    Put(file_, old);
    if (asRoot) {
      disk.MakeReadOnly(true);
    } else {
      fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    }
    EXPECT_FALSE(Write(file_, "Megjegyzes", "Edit_M1", "lost?"));
    EXPECT_FALSE(Write(file_, "Megjegyzes", "Edit_M2", "new"));
    EXPECT_FALSE(Write((dir_ / "new.ini").string(), "S", "k", "v"));
    expectOldFileWhole({"notes.ini"});
    if (asRoot) {
      disk.MakeReadOnly(false);
    } else {
      fs::permissions(dir_, fs::perms::owner_all);
    }
  }
  {
    // We could write the folder, but a file we cannot read would be
    // replaced by one holding only the new note.
    SCOPED_TRACE("unreadable file");
    files_.Unreadable.insert(file_);
    EXPECT_FALSE(Write(file_, "Megjegyzes", "Edit_M2", "new"));
    files_.Unreadable.clear();
    expectOldFileWhole({"notes.ini"});
  }
}

TEST_F(IniFileTest, WriteKeepsTheFilePermissions) {
  for (const auto mode :
       {fs::perms::owner_read | fs::perms::owner_write,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read}) {
    Put(file_, "[S]\r\nk=1\r\n");
    fs::permissions(file_, mode);
    ASSERT_TRUE(Write(file_, "S", "k", "2"));
    EXPECT_EQ(Get(file_), "[S]\r\nk=2\r\n");
    EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all, mode);
  }
}

TEST_F(IniFileTest, WritesThroughASymbolicLink) {
  const fs::path real = dir_ / "real.ini";
  Put(real, "[S]\r\nk=1\r\n");
  fs::create_symlink(real, file_);
  ASSERT_TRUE(Write(file_, "S", "k", "2"));
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(Get(real), "[S]\r\nk=2\r\n");
}

// Start-up and shut-down each read the file once and write it at most once, however many
// keys: a notes file of megabytes costs one pass, not one per note.
TEST_F(IniFileTest, EachCallReadsTheFileOnceAndWritesItAtMostOnce) {
  Put(file_, "[Megjegyzes]\r\nEdit_M1=egy\r\n");
  std::vector<std::string> keys;
  std::vector<TProfileEntry> entries{{"Date", "Date", "2026.12.15."}};
  for (int n = 1; n <= 20; ++n) {
    keys.push_back("Edit_M" + std::to_string(n));
    entries.push_back({"Megjegyzes", keys.back(), "note " + std::to_string(n)});
  }
  const auto notes = profile_.ReadStrings(file_, "Megjegyzes", keys, "", kNoteBuffer);
  EXPECT_EQ(notes[0], "egy");
  EXPECT_EQ(files_.Reads[file_], 1);
  ASSERT_TRUE(profile_.WriteStrings(file_, entries));
  EXPECT_EQ(files_.Reads[file_], 2);
  EXPECT_EQ(files_.Writes[file_], 1);
  ASSERT_TRUE(profile_.WriteStrings(file_, entries));
  EXPECT_EQ(files_.Writes[file_], 1) << "nothing changed, nothing written";
}

// Writes made together in one pass leave the bytes that the same writes made one after the
// other leave, as the system's functions would make them at shut-down.
TEST(IniWrites, MadeTogetherGiveWhatTheyGiveOneAfterTheOther) {
  std::vector<TProfileEntry> shutDownEntries{{"Date", "Date", "2026.12.15."}};
  for (int n = 1; n <= 20; ++n)
    shutDownEntries.push_back({"Megjegyzes", "Edit_M" + std::to_string(n), n % 3 ? "note " + std::to_string(n) : ""});
  const std::vector<TProfileEntry>& shutDown = shutDownEntries;
  const std::vector<TProfileEntry> odd{
      {"S", "k", "1"},          {"T", "new", "x"},  {" s ", "K", "2"},     // same key, other spelling
      {"S", "fresh", "  lead"}, {"T", "new2", "y"}, {"", "top", "t"},      // the section ""
      {"U", "u", "tail  "},     {"S", "k", "2"},    {"U", "u", "tail  "},  // no change, then again
  };
  const std::vector<TProfileEntry> lineBreaks{
      // A line break in a value writes a line of its own, which a later write may find.
      {"S", "a", "1\r\nb=2"},
      {"S", "b", "3"},
      {"S", "c", "x\n[T]"},
      {"T", "d", "4"},
  };
  const std::vector<TProfileEntry> nothingNew{{"S", "k", "v"}, {"s", "K", "v"}};
  // A key that no write changes keeps its line as it was; a later write that finds the
  // value already there keeps what the earlier one wrote, trailing blanks and all.
  const std::vector<TProfileEntry> someUnchanged{{"S", "k", "v"}, {"S", "j", "new\f"}, {"S", "j", "new"}};
  const std::string files[] = {
      "",
      "[S]\nk=v\n",
      "; top\r[megjegyzes]\rEDIT_M3=old\r\r[Date]\rDate=1999\r",
      "pre=1\r\n[S]\r\nk=0\r\n\r\n[T]\r\nnew\r\n[S]\r\nk=dead\r\n\r\n",
      "\xEF\xBB\xBF[U]\r\nu=tail\r\n[Megjegyzes]\r\n\r\n\r\n",
      "[S]\r\nk=v",
      "[S]\r\n  k =  v  \r\n\r\n[T]\r\n",
  };
  for (const auto* entries : {&shutDown, &odd, &lineBreaks, &nothingNew, &someUnchanged}) {
    for (const std::string& file : files) {
      SCOPED_TRACE(::testing::PrintToString(file));
      std::string oneByOne = file;
      bool changed = false;
      for (const TProfileEntry& e : *entries) {
        const auto next = IniWriteString(oneByOne, e.Section, e.Key, e.Value);
        if (next) oneByOne = *next;
        changed = changed || next.has_value();
      }
      const auto together = IniWriteStrings(file, *entries);
      EXPECT_EQ(together.has_value(), changed);
      EXPECT_EQ(together.value_or(file), oneByOne);
    }
  }
}

std::string Utf16(const std::u16string& text, bool bigEndian) {
  std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
    bytes += bigEndian ? high : low;
    bytes += bigEndian ? low : high;
  }
  return bytes;
}

// Windows reads a file that starts with a UTF-16 byte-order mark as UTF-16 and keeps it so
// when it writes (checked under Wine); the 8-bit values are UTF-8 here.
TEST(IniUtf16, NotesFileIsReadAndWrittenAsUtf16) {
  for (const bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big endian" : "little endian");
    const std::u16string text =
        u"; \u00E1rv\u00EDzt\u0171r\u0151 \U0001F600\r\n[Megjegyzes]\r\n"
        u"Edit_M1=\u0151r\u00FClt \u4E2D\r\nEdit_M2=\"quoted\"\r\n\r\n[Other]\r\nx=\xD800y\r\n";
    const std::string file = Utf16(text, bigEndian);
    EXPECT_EQ(IniReadStrings(file, "Megjegyzes", {"Edit_M1", "Edit_M2", "Edit_M3"}, "-", kNoteBuffer),
              (std::vector<std::string>{"őrült 中", "quoted", "-"}));
    EXPECT_EQ(IniReadString(file, "Other", "x", "-", kNoteBuffer), "\xED\xA0\x80y") << "a lone surrogate";

    const auto written = IniWriteStrings(file, {{"Megjegyzes", "Edit_M3", "új ő"}, {"Date", "Date", "ma"}});
    ASSERT_TRUE(written);
    const std::u16string after =
        u"; \u00E1rv\u00EDzt\u0171r\u0151 \U0001F600\r\n[Megjegyzes]\r\nEdit_M1=\u0151r\u00FClt \u4E2D\r\n"
        u"Edit_M2=\"quoted\"\r\nEdit_M3=\u00FAj \u0151\r\n\r\n[Other]\r\nx=\xD800y\r\n[Date]\r\nDate=ma\r\n";
    EXPECT_EQ(*written, Utf16(after, bigEndian)) << "every other character as it was";
    EXPECT_FALSE(IniWriteString(*written, "Megjegyzes", "Edit_M3", "új ő")) << "nothing new";
    // Bytes that are no UTF-8 become U+FFFD, as the system's conversion makes them.
    const auto invalid = IniWriteString(Utf16(u"[S]\r\n", bigEndian), "S", "k", "a\xF5");
    ASSERT_TRUE(invalid);
    EXPECT_EQ(*invalid, Utf16(u"[S]\r\nk=a\uFFFD\r\n", bigEndian));
  }
  // Without a byte-order mark the file is 8-bit, as for Windows.
  const std::string noMark = Utf16(u"[S]\r\nk=v\r\n", false).substr(2);
  EXPECT_EQ(IniReadString(noMark, "S", "k", "-", kNoteBuffer), "-");
}

// Kavirel's whole use of the file: twenty notes written at shut-down and
// read at the next start-up, next to other settings that must survive.
TEST_F(IniFileTest, TwentyNotesComeBackAsWindowsWouldGiveThemBack) {
  Put(file_, "[Window]\r\nLeft=10\r\n\r\n[Megjegyzes]\r\nEdit_M1=yesterday\r\n\r\n[Recent]\r\nFile1=a.txt\r\n");
  const struct {
    std::string written;
    std::string readBack;
  } notes[20] = {
      {"plain note", "plain note"},
      {"", ""},
      {"\xE1rv\xEDzt\xFBr\xF5 t\xFCk\xF6rf\xFAr\xF3g\xE9p", "\xE1rv\xEDzt\xFBr\xF5 t\xFCk\xF6rf\xFAr\xF3g\xE9p"},
      {"a = b = c", "a = b = c"},
      {"; not a comment", "; not a comment"},
      {"[Not a section]", "[Not a section]"},
      {std::string(2047, 'x'), std::string(2047, 'x')},
      {"  blanks around  ", "blanks around"},  // the line is trimmed on reading
      {"\"in quotes\"", "in quotes"},          // the quotes are taken as quoting
      {"'it's'", "it's"},
      {"\"\"", ""},
      {"Edit_M13=sneaky", "Edit_M13=sneaky"},
      {"tab\tinside", "tab\tinside"},
      {"n14", "n14"},
      {"n15", "n15"},
      {"n16", "n16"},
      {"n17", "n17"},
      {"n18", "n18"},
      {"n19", "n19"},
      {"last", "last"},
  };

  std::vector<TProfileEntry> entries{{"Date", "Date", "2026.12.15."}};
  std::vector<std::string> keys;
  for (int n = 1; n <= 20; ++n) {
    keys.push_back("Edit_M" + std::to_string(n));
    entries.push_back({"Megjegyzes", keys.back(), notes[n - 1].written});
  }
  ASSERT_TRUE(profile_.WriteStrings(file_, entries));

  const auto readBack = profile_.ReadStrings(file_, "Megjegyzes", keys, "", kNoteBuffer);
  for (int n = 1; n <= 20; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(readBack[n - 1], notes[n - 1].readBack);
  }
  EXPECT_EQ(Read(file_, "Date", "Date", ""), "2026.12.15.");
  EXPECT_EQ(Read(file_, "Window", "Left", ""), "10");
  EXPECT_EQ(Read(file_, "Recent", "File1", ""), "a.txt");
}

}  // namespace
