// The notes file must read and change exactly as it does under Windows, and
// a failed write must never cost the user the notes already saved. The
// expected results were checked against the real Windows functions under
// Wine (see tests/ini-oracle).

#include "IniFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using kavirel::IniReadString;
using kavirel::IniWriteString;

namespace {

constexpr std::size_t kNoteBuffer = 2048;  // what Kavirel passes for a note

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "kavirel-ini-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        file_ = (dir_ / "notes.ini").string();
    }

    void TearDown() override
    {
        std::error_code ec;
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }

    static void Put(const fs::path& path, const std::string& bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good()) << path;
    }

    static std::string Get(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::vector<std::string> FolderEntries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            names.push_back(entry.path().filename().string());
        return names;
    }

    fs::path dir_;
    std::string file_;
};

struct ReadCase {
    const char* what;
    std::string file;
    std::string section;
    std::string key;
    std::string expected;
};

TEST_F(IniFileTest, ReadsValuesAsWindowsDoes)
{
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
        Put(file_, c.file);
        EXPECT_EQ(IniReadString(file_, c.section, c.key, "default", kNoteBuffer), c.expected);
    }
}

TEST_F(IniFileTest, DefaultIsUsedWhenThereIsNoFile)
{
    Put(dir_ / "plain", "x");
    const std::string paths[] = {
        file_,                                    // no file
        (dir_ / "no-such-folder" / "n.ini").string(),
        (dir_ / "plain" / "n.ini").string(),      // parent is a file
        dir_.string(),                            // a folder, not a file
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(IniReadString(path, "S", "k", "dflt", kNoteBuffer), "dflt");
    }
}

TEST_F(IniFileTest, DefaultIsCleanedUpAsWindowsDoes)
{
    const struct {
        std::string def;
        std::string expected;
    } cases[] = {
        {"a  ", "a"},           // trailing spaces go
        {"a\t", "a\t"},         // but only spaces
        {"  a", "  a"},         // leading ones stay
        {"   ", " "},           // the first character always stays
        {"\"quoted\"", "quoted"},
        {"", ""},
    };
    Put(file_, "[S]\r\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.def);
        EXPECT_EQ(IniReadString(file_, "S", "k", c.def, kNoteBuffer), c.expected);
    }
}

TEST_F(IniFileTest, TruncatesToTheBufferAsWindowsDoes)
{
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
        Put(file_, "[S]\r\nk=" + c.value + "\r\n");
        EXPECT_EQ(IniReadString(file_, "S", "k", "", c.bufferSize), c.expected);
    }

    SCOPED_TRACE("the default is truncated too");
    EXPECT_EQ(IniReadString(file_, "S", "missing", "defgh", 3), "de");
}

struct WriteCase {
    const char* what;
    std::optional<std::string> before;  // nullopt: no file
    std::string section;
    std::string key;
    std::string value;
    std::string after;
};

TEST_F(IniFileTest, WritesAsWindowsDoesAndKeepsEverythingElse)
{
    const WriteCase cases[] = {
        {"creates a missing file", std::nullopt, "S", "k", "v", "[S]\r\nk=v\r\n"},
        {"fills an empty file", "", "S", "k", "v", "[S]\r\nk=v\r\n"},
        {"replaces in place, every other line as it was",
         "; notes\r\n\r\n[S]\r\n  a =  1 \r\nk=old\r\n\r\n; end\r\n[T]\r\nk=t\r\n", "S", "k", "new",
         "; notes\r\n\r\n[S]\r\n  a =  1 \r\nk=new\r\n\r\n; end\r\n[T]\r\nk=t\r\n"},
        {"keeps the file's spelling of the names", "[megjegyzes]\r\nEDIT_M1 = a\r\n", "Megjegyzes",
         "Edit_M1", "b", "[megjegyzes]\r\nEDIT_M1=b\r\n"},
        {"replaces the first of two keys", "[S]\r\nk=1\r\nk=2\r\n", "S", "k", "v",
         "[S]\r\nk=v\r\nk=2\r\n"},
        {"gives a key without = its value", "[S]\r\nk\r\nz=1\r\n", "S", "k", "v",
         "[S]\r\nk=v\r\nz=1\r\n"},
        {"adds after the last line of the section, before its blank lines",
         "[S]\r\na=1\r\n; about T\r\n\r\n\r\n[T]\r\n", "S", "k", "v",
         "[S]\r\na=1\r\n; about T\r\nk=v\r\n\r\n\r\n[T]\r\n"},
        {"adds right after the header of an empty section", "[S]\r\n\r\n[T]\r\n", "S", "k", "v",
         "[S]\r\nk=v\r\n\r\n[T]\r\n"},
        {"adds to the first of two sections", "[S]\r\na=1\r\n[S]\r\nk=2\r\n", "S", "k", "v",
         "[S]\r\na=1\r\nk=v\r\n[S]\r\nk=2\r\n"},
        {"adds a section at the end and ends the last line", "[T]\r\nt=1", "S", "k", "v",
         "[T]\r\nt=1\r\n[S]\r\nk=v\r\n"},
        {"writes names trimmed", "", " S ", " k ", "v", "[S]\r\nk=v\r\n"},
        {"the section \"\" is the lines before the first header", "; top\r\n[S]\r\nk=s\r\n", "",
         "k", "v", "; top\r\nk=v\r\n[S]\r\nk=s\r\n"},
        {"ends every line with CR LF", "[T]\nt=1\r[S]\nk=1\n", "S", "k", "2",
         "[T]\r\nt=1\r\n[S]\r\nk=2\r\n"},
        {"keeps a byte order mark", "\xEF\xBB\xBF[S]\r\nk=1\r\n", "S", "k", "2",
         "\xEF\xBB\xBF[S]\r\nk=2\r\n"},
        {"drops the value's leading blanks only", "[S]\r\n", "S", "k", " \t v  ", "[S]\r\nk=v  \r\n"},
        {"empties a value", "[S]\r\nk=1\r\n", "S", "k", "", "[S]\r\nk=\r\n"},
        {"writes 8-bit bytes unchanged", "[S]\r\n", "S", "k", "\xF5\xFB\x81", "[S]\r\nk=\xF5\xFB\x81\r\n"},
        // Windows does not rewrite the file then; neither do we, so an
        // unchanged note does not even touch the file's line ends.
        {"leaves the file alone when the value is already there", "[S]\nk =  v\n", "S", "k", "v",
         "[S]\nk =  v\n"},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(file_);
        if (c.before) Put(file_, *c.before);
        EXPECT_TRUE(IniWriteString(file_, c.section, c.key, c.value));
        EXPECT_EQ(Get(file_), c.after);
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{"notes.ini"}) << "a temporary file was left";
    }
}

TEST_F(IniFileTest, WriteThatCannotHappenReturnsFalseAndChangesNothing)
{
    Put(dir_ / "plain", "x");
    const std::string paths[] = {
        (dir_ / "no-such-folder" / "n.ini").string(),
        (dir_ / "plain" / "n.ini").string(),  // parent is a file: fails even for root
        dir_.string(),                        // a folder, not a file
        "",
    };
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(IniWriteString(path, "S", "k", "v"));
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{"plain"});
        EXPECT_EQ(Get(dir_ / "plain"), "x");
    }
}

// Permissions do not stop root, so these run only for an ordinary user.
TEST_F(IniFileTest, FailedWriteLeavesOldFileWhole)
{
    if (geteuid() == 0) GTEST_SKIP() << "root is not stopped by permissions";
    const std::string old = "[Megjegyzes]\r\nEdit_M1=keep me\r\n";
    {
        SCOPED_TRACE("read-only folder");
        Put(file_, old);
        fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(IniWriteString(file_, "Megjegyzes", "Edit_M1", "lost?"));
        EXPECT_FALSE(IniWriteString(file_, "Megjegyzes", "Edit_M2", "new"));
        EXPECT_FALSE(IniWriteString((dir_ / "new.ini").string(), "S", "k", "v"));
        EXPECT_EQ(Get(file_), old);
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{"notes.ini"});
        fs::permissions(dir_, fs::perms::owner_all);
    }
    {
        // We could write the folder, but a file we cannot read would be
        // replaced by one holding only the new note.
        SCOPED_TRACE("unreadable file");
        fs::permissions(file_, fs::perms::owner_write);
        EXPECT_FALSE(IniWriteString(file_, "Megjegyzes", "Edit_M2", "new"));
        fs::permissions(file_, fs::perms::owner_read);
        EXPECT_EQ(Get(file_), old);
        EXPECT_EQ(FolderEntries(), std::vector<std::string>{"notes.ini"});
    }
}

TEST_F(IniFileTest, WriteKeepsTheFilePermissions)
{
    Put(file_, "[S]\r\nk=1\r\n");
    const auto mode = fs::perms::owner_read | fs::perms::owner_write;
    fs::permissions(file_, mode);
    ASSERT_TRUE(IniWriteString(file_, "S", "k", "2"));
    EXPECT_EQ(fs::status(file_).permissions() & fs::perms::all, mode);
}

TEST_F(IniFileTest, WritesThroughASymbolicLink)
{
    const fs::path real = dir_ / "real.ini";
    Put(real, "[S]\r\nk=1\r\n");
    fs::create_symlink(real, file_);
    ASSERT_TRUE(IniWriteString(file_, "S", "k", "2"));
    EXPECT_TRUE(fs::is_symlink(file_));
    EXPECT_EQ(Get(real), "[S]\r\nk=2\r\n");
}

// Kavirel's whole use of the file: twenty notes written at shut-down and
// read at the next start-up, next to other settings that must survive.
TEST_F(IniFileTest, TwentyNotesComeBackAsWindowsWouldGiveThemBack)
{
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
        {"  blanks around  ", "blanks around"},   // the line is trimmed on reading
        {"\"in quotes\"", "in quotes"},           // the quotes are taken as quoting
        {"'it's'", "it's"},
        {"\"\"", ""},
        {"Edit_M13=sneaky", "Edit_M13=sneaky"},
        {"tab\tinside", "tab\tinside"},
        {"n14", "n14"}, {"n15", "n15"}, {"n16", "n16"}, {"n17", "n17"}, {"n18", "n18"},
        {"n19", "n19"}, {"last", "last"},
    };

    ASSERT_TRUE(IniWriteString(file_, "Date", "Date", "2026.12.15."));
    for (int n = 1; n <= 20; ++n)
        ASSERT_TRUE(IniWriteString(file_, "Megjegyzes", "Edit_M" + std::to_string(n), notes[n - 1].written));

    for (int n = 1; n <= 20; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(IniReadString(file_, "Megjegyzes", "Edit_M" + std::to_string(n), "", kNoteBuffer),
                  notes[n - 1].readBack);
    }
    EXPECT_EQ(IniReadString(file_, "Date", "Date", "", kNoteBuffer), "2026.12.15.");
    EXPECT_EQ(IniReadString(file_, "Window", "Left", "", kNoteBuffer), "10");
    EXPECT_EQ(IniReadString(file_, "Recent", "File1", "", kNoteBuffer), "a.txt");
}

}  // namespace
