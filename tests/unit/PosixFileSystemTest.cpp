// Saving on a full disk: the earlier file stays whole and nothing is left behind.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include "Fakes.h"

namespace kavirel::testing {
namespace {

// A 64 KiB tmpfs of our own, so a save can really run out of space. Needs root (CI is).
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || ::mount("tmpfs", Folder.Path.c_str(), "tmpfs", 0, "size=64k") != 0) {
      GTEST_SKIP() << "cannot mount a small tmpfs here";
    }
    Mounted = true;
  }
  void TearDown() override {
    if (Mounted) ::umount(Folder.Path.c_str());
  }
  void FillUp() {
    std::ofstream filler(Folder.Path / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (filler.write(block.data(), block.size())) {
    }
  }
  TempFolder Folder;
  bool Mounted = false;
  PosixFileSystem FileSystem;
};

TEST_F(FullDisk, AFailedSaveKeepsTheEarlierFileWhole) {
  const std::string path = (Folder.Path / "ClipboardText01.txt").string();
  const std::string earlier(10000, 'e');
  FileSystem.WriteFile(path, earlier);
  FillUp();
  EXPECT_THROW(FileSystem.WriteFile(path, std::string(40000, 'n')), EFileError);
  EXPECT_EQ(ReadBytes(path), earlier);
  for (const auto& entry : std::filesystem::directory_iterator(Folder.Path)) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
  }
  // Once there is room again, the save gives exactly the new bytes.
  std::filesystem::remove(Folder.Path / "filler");
  FileSystem.WriteFile(path, "new\r\n");
  EXPECT_EQ(ReadBytes(path), "new\r\n");
}

TEST_F(FullDisk, AnEmptySaveStillSucceedsAndGivesZeroBytes) {
  const std::string path = (Folder.Path / "ClipboardTextEditor.txt").string();
  FileSystem.WriteFile(path, "x");
  FillUp();
  FileSystem.WriteFile(path, "");
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

}  // namespace
}  // namespace kavirel::testing
