// The POSIX files as the stored texts need them: only regular files are read, and never in a
// way that waits; a save replaces a file whole or not at all, keeps its permissions, owner
// and group, writes through a symbolic link, and leaves nothing behind; a later start
// removes what killed saves left, and nothing else.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <future>
#include <optional>

#include "Fakes.h"
#include "Storage.h"

namespace kavirel::testing {
namespace {

namespace fs = std::filesystem;

class PosixFiles : public ::testing::Test {
 protected:
  TempFolder Folder;
  PosixFileSystem FileSystem;

  std::string PathOf(const std::string& name) const { return (Folder.Path / name).string(); }
  static mode_t ModeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }
};

// ReadFile on a path, given at most ten seconds: a read that blocks fails the test instead
// of hanging it.
std::string ReadWithin(PosixFileSystem& files, const std::string& path) {
  auto read = std::async(std::launch::async, [&files, path] { return files.ReadFile(path); });
  if (read.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "reading " << path << " blocks";
    std::abort();  // the blocked thread cannot be joined
  }
  return read.get();
}

TEST_F(PosixFiles, OnlyARegularFileIsReadAndNothingElseWaits) {
  ASSERT_EQ(::mkfifo(PathOf("fifo").c_str(), 0644), 0);
  fs::create_directory(Folder.Path / "folder");
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = PathOf("socket");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  fs::create_symlink("/dev/zero", Folder.Path / "zero-link");
  WriteBytes(Folder.Path / "plain", "abc");

  const struct {
    std::string path;
    bool exists;  // false: EFileNotFound
  } cases[] = {
      {PathOf("fifo"), true},       {"/dev/zero", true},        {PathOf("zero-link"), true},
      {socketPath, true},           {PathOf("folder"), true},   {PathOf("missing"), false},
      {PathOf("missing/x"), false}, {PathOf("plain/x"), false},  // a file on the way
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      ReadWithin(FileSystem, c.path);
      ADD_FAILURE() << "read";
    } catch (const EFileNotFound&) {
      EXPECT_FALSE(c.exists) << "something stands there that a save could replace";
    } catch (const EFileError& error) {
      EXPECT_TRUE(c.exists) << error.what();
    }
  }
  ::close(listener);
  EXPECT_EQ(ReadWithin(FileSystem, PathOf("plain")), "abc");
}

TEST_F(PosixFiles, AFileWithNoRoomForATemporaryNameIsWrittenWhereItStands) {
  // 250 characters leave no room for the temporary file's suffix within a name's 255.
  const std::string path = PathOf(std::string(246, 'k') + ".txt");
  struct Case {
    const char* name;
    std::string old, now;
  };
  const Case cases[] = {
      {"shorter", "a longer old text", "short"},
      {"longer", "old", "a much longer new text"},
      {"emptied", "old", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(path, c.old);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    FileSystem.WriteFile(path, c.now);
    EXPECT_EQ(ReadBytes(path), c.now);
    EXPECT_EQ(ModeOf(path), 0640u);
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Folder.Path)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names.size(), 1u) << "nothing beside the file";
  // A new file of such a name cannot be made either way.
  EXPECT_THROW(FileSystem.WriteFile(PathOf(std::string(251, 'n')), "x"), EFileError);
}

TEST_F(PosixFiles, ASaveKeepsTheModeOwnerAndGroupOfTheFileItReplaces) {
  // A private umask: a save that took the temporary file's permissions would give 0600.
  const mode_t umask = ::umask(077);
  const std::string path = PathOf("ClipboardText01.txt");
  for (const mode_t mode : {0644, 0664, 0640, 0604, 0755, 0600, 0400}) {
    SCOPED_TRACE(mode);
    WriteBytes(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    FileSystem.WriteFile(path, "new");
    EXPECT_EQ(ModeOf(path), mode);
    EXPECT_EQ(ReadBytes(path), "new");
  }
  // A new file gets what the umask gives.
  ::umask(022);
  FileSystem.WriteFile(PathOf("new.txt"), "x");
  EXPECT_EQ(ModeOf(PathOf("new.txt")), 0644u);
  ::umask(umask);

  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file to another user";
  ASSERT_EQ(::chown(path.c_str(), 1234, 5678), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  FileSystem.WriteFile(path, "given away");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 1234u);
  EXPECT_EQ(info.st_gid, 5678u);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(PosixFiles, ASaveWritesThroughSymbolicLinksAndLeavesThemLinks) {
  fs::create_directories(Folder.Path / "elsewhere" / "deeper");
  fs::create_directory(Folder.Path / "links");
  const fs::path target = Folder.Path / "elsewhere" / "deeper" / "text.txt";
  WriteBytes(target, "old");
  ::chmod(target.c_str(), 0644);
  fs::create_symlink("../elsewhere/deeper/text.txt", Folder.Path / "links" / "relative");
  fs::create_symlink(target, Folder.Path / "links" / "absolute");
  fs::create_symlink("relative", Folder.Path / "links" / "chain");
  fs::create_symlink(Folder.Path / "elsewhere" / "new.txt", Folder.Path / "links" / "dangling");

  for (const char* link : {"relative", "absolute", "chain"}) {
    SCOPED_TRACE(link);
    FileSystem.WriteFile((Folder.Path / "links" / link).string(), std::string("via ") + link);
    EXPECT_TRUE(fs::is_symlink(Folder.Path / "links" / link));
    EXPECT_EQ(ReadBytes(target), std::string("via ") + link);
    EXPECT_EQ(ModeOf(target), 0644u);
  }
  FileSystem.WriteFile((Folder.Path / "links" / "dangling").string(), "created");
  EXPECT_TRUE(fs::is_symlink(Folder.Path / "links" / "dangling"));
  EXPECT_EQ(ReadBytes(Folder.Path / "elsewhere" / "new.txt"), "created");
  EXPECT_EQ(NamesIn(Folder.Path / "links"), (std::vector<std::string>{"absolute", "chain", "dangling", "relative"}));
  EXPECT_EQ(NamesIn(Folder.Path / "elsewhere" / "deeper"), std::vector<std::string>{"text.txt"});

  fs::create_symlink("loop-b", Folder.Path / "links" / "loop-a");
  fs::create_symlink("loop-a", Folder.Path / "links" / "loop-b");
  EXPECT_THROW(FileSystem.WriteFile((Folder.Path / "links" / "loop-a").string(), "x"), EFileError);
}

TEST_F(PosixFiles, TheTemporaryFileStandsBesideTheLinksTargetNotBesideTheLink) {
  // The link's folder cannot be written; the target's can.
  const fs::path links = Folder.Path / "links";
  SmallTmpfs linkFolder(links);
  if (!linkFolder.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  const fs::path target = Folder.Path / "text.txt";
  WriteBytes(target, "old");
  fs::create_symlink(target, links / "text.txt");
  linkFolder.MakeReadOnly(true);
  FileSystem.WriteFile((links / "text.txt").string(), "new");
  EXPECT_EQ(ReadBytes(target), "new");
  EXPECT_TRUE(fs::is_symlink(links / "text.txt"));
}

TEST_F(PosixFiles, WhatIsNotARegularFileIsNeverReplaced) {
  ASSERT_EQ(::mkfifo(PathOf("fifo").c_str(), 0644), 0);
  fs::create_directory(Folder.Path / "folder");
  fs::create_symlink("fifo", Folder.Path / "link-to-fifo");
  for (const char* name : {"fifo", "folder", "link-to-fifo"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(FileSystem.WriteFile(PathOf(name), "x"), EFileError);
  }
  EXPECT_TRUE(fs::is_fifo(Folder.Path / "fifo"));
  EXPECT_TRUE(fs::is_directory(Folder.Path / "folder"));
  EXPECT_EQ(NamesIn(Folder.Path), (std::vector<std::string>{"fifo", "folder", "link-to-fifo"}));
}

// The temporary file of a save that was killed: named as our saves name them, written an
// hour before the test started.
fs::path Leftover(const fs::path& folder, const std::string& name) {
  const fs::path path = folder / name;
  WriteBytes(path, "half a save");
  const timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  return path;
}

TEST_F(PosixFiles, StartUpRemovesOnlyTheLeftoversOfOurOwnKilledSaves) {
  const fs::path folder = Folder.Path;
  const fs::path elsewhere = Folder.Path / "elsewhere";
  fs::create_directory(elsewhere);
  WriteBytes(folder / "ClipboardText01.txt", "slot one");
  fs::create_symlink(elsewhere / "target.txt", folder / "ClipboardText02.txt");
  WriteBytes(elsewhere / "target.txt", "slot two");

  const std::vector<std::string> paths = {(folder / "ClipboardText01.txt").string(),
                                          (folder / "ClipboardText02.txt").string(), (folder / "Kavirel.ini").string()};
  const std::vector<fs::path> removed = {
      Leftover(folder, TemporaryFileName("ClipboardText01.txt", 4242, 0)),
      Leftover(folder, TemporaryFileName("ClipboardText01.txt", 4242, 17)),
      Leftover(folder, TemporaryFileName("Kavirel.ini", 1, 2)),     // its file need not exist
      Leftover(elsewhere, TemporaryFileName("target.txt", 99, 3)),  // beside the link's target
  };
  const std::vector<fs::path> kept = {
      Leftover(folder, TemporaryFileName("ClipboardText03.txt", 4242, 0)),  // not a file asked for
      Leftover(folder, TemporaryFileName("ClipboardText02.txt", 4242, 0)),  // beside the link
      Leftover(folder, "ClipboardText01.txt.tmp4242-0"),
      Leftover(folder, "ClipboardText01.txt.kavirel-save-4242-0.tmp.bak"),
      Leftover(folder, "ClipboardText01.txt.kavirel-save-4242.tmp"),
      Leftover(folder, "ClipboardText01.txt.kavirel-save-x-0.tmp"),
      Leftover(folder, "old-ClipboardText01.txt.kavirel-save-1-0.tmp"),
      Leftover(folder, "notes.txt"),
  };
  // Written since this program started: another copy may be saving it right now.
  const fs::path fresh = folder / TemporaryFileName("ClipboardText01.txt", 5, 5);
  WriteBytes(fresh, "being written");
  // Old, but a save still holds it: its lock says so.
  const fs::path locked = Leftover(folder, TemporaryFileName("ClipboardText01.txt", 6, 6));
  const int lockedFd = ::open(locked.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(lockedFd, LOCK_EX), 0);
  // A folder of that name is nobody's save.
  fs::create_directory(folder / TemporaryFileName("ClipboardText01.txt", 7, 7));

  FileSystem.RemoveLeftoverTemporaryFiles(paths);
  for (const fs::path& path : removed) EXPECT_FALSE(fs::exists(path)) << path;
  for (const fs::path& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::exists(fresh));
  EXPECT_TRUE(fs::exists(locked));
  EXPECT_TRUE(fs::is_directory(folder / TemporaryFileName("ClipboardText01.txt", 7, 7)));
  EXPECT_EQ(ReadBytes(folder / "ClipboardText01.txt"), "slot one");
  EXPECT_EQ(ReadBytes(elsewhere / "target.txt"), "slot two");
  ::close(lockedFd);
}

TEST_F(PosixFiles, TheLeftoverOfAKilledSaveIsRemovedAtTheNextStart) {
  const std::string path = PathOf("ClipboardText01.txt");
  const std::string text(16 << 20, 't');
  for (int attempt = 0; attempt < 20; ++attempt) {
    // A copy of the program saving again and again, killed in the middle of a save.
    const pid_t saver = ::fork();
    ASSERT_GE(saver, 0);
    if (saver == 0) {
      for (;;) FileSystem.WriteFile(path, text);
    }
    std::optional<fs::path> temp;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!temp && std::chrono::steady_clock::now() < deadline) {
      for (const std::string& name : NamesIn(Folder.Path)) {
        if (IsTemporaryFileNameOf(name, "ClipboardText01.txt")) temp = Folder.Path / name;
      }
    }
    ::kill(saver, SIGKILL);
    ::waitpid(saver, nullptr, 0);
    ASSERT_TRUE(temp) << "no save ever started";
    if (!fs::exists(*temp)) continue;  // that save was complete before the kill
    // The next start comes later than the killed save.
    const timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    ::utimensat(AT_FDCWD, temp->c_str(), times, 0);
    FileSystem.RemoveLeftoverTemporaryFiles({path});
    EXPECT_FALSE(fs::exists(*temp));
    const std::string saved = ReadBytes(path);
    EXPECT_TRUE(saved.empty() || saved == text) << "the slot file is whole or not there yet";
    return;
  }
  FAIL() << "the saves always ended before the kill";
}

// Saving on a full disk or a read-only file system: the earlier file stays whole and
// nothing is left behind.
class FullDisk : public PosixFiles {
 protected:
  void SetUp() override {
    if (!Disk.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  SmallTmpfs Disk{Folder.Path};
};

TEST_F(FullDisk, AFailedSaveKeepsTheEarlierFileWhole) {
  const std::string path = (Folder.Path / "ClipboardText01.txt").string();
  const std::string earlier(10000, 'e');
  FileSystem.WriteFile(path, earlier);
  Disk.FillUp();
  EXPECT_THROW(FileSystem.WriteFile(path, std::string(40000, 'n')), EFileError);
  EXPECT_EQ(ReadBytes(path), earlier);
  EXPECT_EQ(NamesIn(Folder.Path), (std::vector<std::string>{"ClipboardText01.txt", "filler"}));
  // Once there is room again, the save gives exactly the new bytes.
  fs::remove(Folder.Path / "filler");
  FileSystem.WriteFile(path, "new\r\n");
  EXPECT_EQ(ReadBytes(path), "new\r\n");
  // A read-only file system refuses the save as a whole.
  Disk.MakeReadOnly(true);
  EXPECT_THROW(FileSystem.WriteFile(path, "newer"), EFileError);
  EXPECT_EQ(ReadBytes(path), "new\r\n");
}

TEST_F(FullDisk, AnEmptySaveStillSucceedsAndGivesZeroBytes) {
  const std::string path = (Folder.Path / "ClipboardTextEditor.txt").string();
  FileSystem.WriteFile(path, "x");
  Disk.FillUp();
  FileSystem.WriteFile(path, "");
  EXPECT_EQ(fs::file_size(path), 0u);
}

}  // namespace
}  // namespace kavirel::testing
