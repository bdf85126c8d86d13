// What the window's disabled controls do with the events a front end feeds them: nothing. A
// front end's toolkit keeps most input from a disabled widget; these are the program's own
// guards behind it.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "Fakes.h"

namespace kavirel::testing {
namespace {

class DisabledControls : public FormFixture {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(StorageFolder());
    WriteBytes(SlotFile(3), "slot three");
    Clipboard.Text = "kept";
    Start();
  }
};

TEST_F(DisabledControls, ARestoreButtonOffersItsMenuAndRestoresOnlyWhileItsSlotHasAFile) {
  ASSERT_TRUE(Form->Button_R[2]->Enabled());
  EXPECT_EQ(Form->Button_R[2]->ActivePopupMenu(), Form->PopupMenu_R[2]);

  Form->PopupMenu_R[2]->Items[0]->Click();  // "Fájl törlése" deletes slot 3's file
  ASSERT_FALSE(std::filesystem::exists(SlotFile(3)));
  // Files that come behind the program's back do not enable a button: a restore would find them.
  WriteBytes(SlotFile(3), "slot three again");
  WriteBytes(SlotFile(5), "slot five");
  const std::uint64_t token = Clipboard.Token;
  for (const int n : {3, 5}) {  // R3 once its file is gone, R5 whose slot never had one
    SCOPED_TRACE(n);
    TButton* restore = Form->Button_R[n - 1];
    ASSERT_FALSE(restore->Enabled());
    EXPECT_EQ(restore->ActivePopupMenu(), nullptr) << "a disabled R button offers its menu";
    restore->Click();
    EXPECT_EQ(Clipboard.Token, token) << "a disabled R button restored";
  }
}

TEST_F(DisabledControls, ADisabledCheckBoxTakesNoToggle) {
  ASSERT_TRUE(HotKey->Registered);
  Form->cbHKEnabled->SetEnabled(false);
  Form->cbHKEnabled->UserToggled(false);
  EXPECT_TRUE(Form->cbHKEnabled->Checked());
  EXPECT_TRUE(HotKey->Registered);

  Form->cbHKEnabled->SetEnabled(true);
  Form->cbHKEnabled->UserToggled(false);
  EXPECT_FALSE(Form->cbHKEnabled->Checked());
  EXPECT_FALSE(HotKey->Registered);
}

}  // namespace
}  // namespace kavirel::testing
