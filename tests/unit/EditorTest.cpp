// The scratch editor: its transfers through the editor file and its persistence.
#include <gtest/gtest.h>

#include "Fakes.h"

namespace kavirel::testing {
namespace {

// Each test starts from a form whose start-up sequence has already run and loaded the editor file.
class Editor : public FormFixture {
 protected:
  void SetUp() override { Start(); }
};

// FetchUserText supplies what the memo reports as the user's typing once MarkEditedByUser flags an
// edit. Stop's shut-down sequence writes it to the editor file byte for byte, CRLF and UTF-8
// included, and the next Start loads it back unchanged.
TEST_F(Editor, TypedTextSurvivesARestartWithCrLf) {
  Form->Memo_SzovegSzerkeszto->FetchUserText = [&] { return std::string("első\r\nmásodik"); };
  Form->Memo_SzovegSzerkeszto->MarkEditedByUser();
  Stop();
  EXPECT_EQ(ReadBytes(EditorFile()), "első\r\nmásodik");
  Start();
  EXPECT_EQ(Form->Memo_SzovegSzerkeszto->Text(), "első\r\nmásodik");
}

// The transfer takes the view's text, with the line break the poll appended, not the clipboard's
// raw "abc". It writes that text to the editor file at once.
TEST_F(Editor, ClipboardToEditorReplacesItsText) {
  Form->Memo_SzovegSzerkeszto->SetText("old");
  Clipboard.CopyFromOtherProgram("abc");
  Tick();
  Form->Button_VagolapToSzovegSzerk->Click();
  EXPECT_EQ(Form->Memo_SzovegSzerkeszto->Text(), "abc\r\n");
  EXPECT_EQ(ReadBytes(EditorFile()), "abc\r\n");
  EXPECT_TRUE(Green()) << "clipboard and indicator untouched";
  EXPECT_EQ(Clipboard.Text, "abc");
}

// The editor's text goes to the clipboard as plain text only, dropping the formatted form. The
// indicator turns green because the program itself changed the clipboard, and the next poll still
// counts the text as new.
TEST_F(Editor, EditorToClipboardPutsItsTextAndTurnsGreen) {
  Form->Memo_SzovegSzerkeszto->SetText("one\r\ntwo");
  Clipboard.CopyFromOtherProgram("x", true);
  Tick();
  Form->SetClipboardChanged(false);
  Form->Button_SzovegSzerkToVagolap->Click();
  EXPECT_EQ(Clipboard.Text, "one\r\ntwo");
  EXPECT_FALSE(Clipboard.HasOtherFormats);
  EXPECT_TRUE(Green());
  EXPECT_TRUE(SaveButtonsEnabled());
  Tick();
  EXPECT_EQ(Form->Memo_Vagolap->Text(), "one\r\ntwo\r\n");
  EXPECT_TRUE(Green());
}

TEST_F(Editor, AnEmptyEditorEmptiesTheClipboardAndThePollTurnsWhite) {
  Clipboard.CopyFromOtherProgram("abc", true);
  Tick();
  Form->Button_SzovegSzerkToVagolap->Click();
  EXPECT_EQ(Clipboard.Text, "");
  EXPECT_FALSE(Clipboard.HasOtherFormats);
  EXPECT_TRUE(Green());
  Tick();
  EXPECT_EQ(Form->Memo_Vagolap->Text(), "\r\n");
  EXPECT_TRUE(White());
}

// Clearing truncates the editor file to zero bytes rather than deleting it, so the next start
// finds the file and loads an empty editor.
TEST_F(Editor, ClearingLeavesAnEmptyFileAndAnEmptyEditorNextTime) {
  Form->Memo_SzovegSzerkeszto->SetText("something");
  Form->Button_SovegSzerkTorles->Click();
  EXPECT_EQ(Form->Memo_SzovegSzerkeszto->Text(), "");
  ASSERT_TRUE(std::filesystem::exists(EditorFile()));
  EXPECT_EQ(std::filesystem::file_size(EditorFile()), 0u);
  Stop();
  Start();
  EXPECT_EQ(Form->Memo_SzovegSzerkeszto->Text(), "");
}

// With the storage folder removed, neither button shows an error box. The editor keeps "kept", and
// the editor-to-clipboard button puts the view's text on the clipboard instead of the editor's.
TEST_F(Editor, WithTheFolderGoneTransfersFailSilently) {
  Form->Memo_SzovegSzerkeszto->SetText("kept");
  Clipboard.CopyFromOtherProgram("abc");
  Tick();
  std::filesystem::remove_all(StorageFolder());
  Form->Button_VagolapToSzovegSzerk->Click();
  EXPECT_EQ(Form->Memo_SzovegSzerkeszto->Text(), "kept");
  Form->Button_SzovegSzerkToVagolap->Click();
  EXPECT_EQ(Clipboard.Text, "abc\r\n") << "the view's current text goes to the clipboard";
  EXPECT_TRUE(Green());
  EXPECT_TRUE(ErrorBox.Boxes.empty());
}

}  // namespace
}  // namespace kavirel::testing
