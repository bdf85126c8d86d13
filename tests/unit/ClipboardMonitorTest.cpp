// The 100 ms poll, the change indicator, the save buttons and the clear-clipboard button.
#include <gtest/gtest.h>

#include "Fakes.h"

namespace kavirel::testing {
namespace {

class ClipboardMonitor : public FormFixture {
 protected:
  // Each test starts from a freshly built form that has already run its start-up sequence, so the
  // poll timer exists and nothing has been read from the clipboard yet.
  void SetUp() override { Start(); }
};

// Tick runs the poll once. CopyFromOtherProgram moves the fake's change token, so the poll reads
// the text, shows it with "\r\n" appended, and keeps the raw "abc" as LastClipboardText. It also
// turns the indicator green and enables every save button.
TEST_F(ClipboardMonitor, ANewTextShowsWithALineBreakAndCountsAsChanged) {
  EXPECT_TRUE(White());
  EXPECT_TRUE(SaveButtonsDisabled());
  Clipboard.CopyFromOtherProgram("abc");
  Tick();
  EXPECT_EQ(Form->Memo_Vagolap->Text(), "abc\r\n");
  EXPECT_TRUE(Green());
  EXPECT_TRUE(SaveButtonsEnabled());
  EXPECT_EQ(Form->LastClipboardText(), "abc");
}

TEST_F(ClipboardMonitor, TheSameTextAgainChangesNothing) {
  Clipboard.CopyFromOtherProgram("abc");
  Tick();
  // The second copy moves the token but brings the same bytes. The poll compares them with the
  // text already marked as seen, so the indicator stays white and the view is not refilled.
  Form->SetClipboardChanged(false);  // e.g. saved to a slot
  Clipboard.CopyFromOtherProgram("abc");
  Tick();
  EXPECT_TRUE(White());
  EXPECT_EQ(Form->Memo_Vagolap->Text(), "abc\r\n");
}

// The comparison is byte-exact: "abc " differs from "abc" by its trailing space, so nothing is
// trimmed before the change test.
TEST_F(ClipboardMonitor, ATrailingSpaceIsAChange) {
  Clipboard.CopyFromOtherProgram("abc");
  Tick();
  Form->SetClipboardChanged(false);
  Clipboard.CopyFromOtherProgram("abc ");
  Tick();
  EXPECT_TRUE(Green());
  EXPECT_EQ(Form->Memo_Vagolap->Text(), "abc \r\n");
}

TEST_F(ClipboardMonitor, APictureOnlyEmptiesTheViewToALineBreakAndTurnsWhite) {
  Clipboard.CopyFromOtherProgram("abc");
  Tick();
  // The earlier "abc" had turned the indicator green. An empty text still refills the view, to a
  // lone "\r\n", but it counts as no content: the indicator goes white and the save buttons are
  // disabled.
  Clipboard.CopyFromOtherProgram("");  // no text form
  Tick();
  EXPECT_EQ(Form->Memo_Vagolap->Text(), "\r\n");
  EXPECT_TRUE(White());
  EXPECT_TRUE(SaveButtonsDisabled());
}

TEST_F(ClipboardMonitor, TheTextEndsAtItsFirstZeroByte) {
  // The string is built with an explicit length of 5 so that the zero byte really sits inside it.
  // Both the view and ClipboardText stop at that byte, leaving "ab".
  Clipboard.CopyFromOtherProgram(std::string("ab\0cd", 5));
  Tick();
  EXPECT_EQ(Form->Memo_Vagolap->Text(), "ab\r\n");
  EXPECT_EQ(Form->ClipboardText(), "ab");
}

// While Locked, the fake's ReadText throws EClipboardError. Five polls in a row must swallow it
// without an error box and keep the old view. The first poll after unlocking shows "def" because
// the token moved while the clipboard was locked.
TEST_F(ClipboardMonitor, ALockedClipboardIsSilentAndTheViewFollowsOnceFree) {
  Clipboard.CopyFromOtherProgram("abc");
  Tick();
  Clipboard.CopyFromOtherProgram("def");
  Clipboard.Locked = true;
  for (int i = 0; i < 5; ++i) Tick();
  EXPECT_TRUE(ErrorBox.Boxes.empty());
  EXPECT_EQ(Form->Memo_Vagolap->Text(), "abc\r\n");
  Clipboard.Locked = false;
  Tick();
  EXPECT_EQ(Form->Memo_Vagolap->Text(), "def\r\n");
}

// Reads counts only successful ReadText calls. Fifty polls with the token unchanged must not read
// at all, so the poll compares ChangeToken before it transfers any text.
TEST_F(ClipboardMonitor, AnUnchangedClipboardIsNotTransferredAgain) {
  Clipboard.CopyFromOtherProgram("a large text");
  Tick();
  const int reads = Clipboard.Reads;
  for (int i = 0; i < 50; ++i) Tick();
  EXPECT_EQ(Clipboard.Reads, reads);
  // A change token that moves without a new text costs one read and shows nothing new.
  ++Clipboard.Token;
  Tick();
  EXPECT_EQ(Clipboard.Reads, reads + 1);
  EXPECT_EQ(Form->Memo_Vagolap->Text(), "a large text\r\n");
}

// ClipboardSettled holds only while the last successful read matches the current token. It is
// false before any read, after the token moves, and after a read that threw.
TEST_F(ClipboardMonitor, SettlesOnlyOnceTheTextIsReadAndNothingMoved) {
  EXPECT_FALSE(Form->ClipboardSettled()) << "nothing read yet";
  Clipboard.CopyFromOtherProgram("abc");
  EXPECT_FALSE(Form->ClipboardSettled());
  Tick();
  EXPECT_TRUE(Form->ClipboardSettled());
  Clipboard.CopyFromOtherProgram("def");
  EXPECT_FALSE(Form->ClipboardSettled()) << "a moved token needs a tick";
  Clipboard.Locked = true;
  Tick();
  EXPECT_FALSE(Form->ClipboardSettled()) << "a failed read is tried again at the next tick";
  Clipboard.Locked = false;
  Tick();
  EXPECT_TRUE(Form->ClipboardSettled());
  EXPECT_EQ(Form->Memo_Vagolap->Text(), "def\r\n");
}

TEST_F(ClipboardMonitor, ANewTextIsReadOnceWhenNothingMovesBetweenTheReads) {
  Clipboard.CopyFromOtherProgram("abc");
  const int reads = Clipboard.Reads;
  Tick();
  // The view is filled from the same transfer; the mark as seen reads it once more.
  EXPECT_EQ(Clipboard.Reads, reads + 1);
}

// AfterRead fires inside the first ReadText, after "abc" has been returned. It copies "xyz", so
// the token moves between the poll's reads. The view follows the newer "xyz", while
// LastClipboardText keeps the "abc" from the first read and the indicator is green. The next tick
// brings the remembered text up to "xyz".
TEST_F(ClipboardMonitor, AClipboardThatChangesBetweenThePollsReadsShowsTheNewerText) {
  Clipboard.CopyFromOtherProgram("abc");
  Clipboard.AfterRead = [this] { Clipboard.CopyFromOtherProgram("xyz"); };
  Tick();
  EXPECT_EQ(Form->Memo_Vagolap->Text(), "xyz\r\n") << "the view shows the clipboard as it is now";
  EXPECT_EQ(Form->LastClipboardText(), "abc");
  EXPECT_TRUE(Green());
  Tick();
  EXPECT_EQ(Form->Memo_Vagolap->Text(), "xyz\r\n");
  EXPECT_EQ(Form->LastClipboardText(), "xyz");
}

// Marking as seen reads the clipboard itself when the token has moved, so "xyz" becomes the
// remembered text with no tick. The next poll then finds nothing new and leaves the view at "abc".
TEST_F(ClipboardMonitor, MarkingAsSeenRemembersTheCurrentText) {
  Clipboard.CopyFromOtherProgram("abc");
  Tick();
  Clipboard.CopyFromOtherProgram("xyz");
  Form->SetClipboardChanged(false);
  EXPECT_EQ(Form->LastClipboardText(), "xyz");
  Tick();
  EXPECT_EQ(Form->Memo_Vagolap->Text(), "abc\r\n") << "the next poll sees no change";
  EXPECT_TRUE(White());
}

// While the token has not moved since the last poll, marking as seen reuses the text already read
// and calls no ReadText. Once the token moves, it costs exactly one read.
TEST_F(ClipboardMonitor, MarkingAsSeenTakesTheTextReadWhileTheTokenStays) {
  Clipboard.CopyFromOtherProgram("abc");
  Tick();
  const int reads = Clipboard.Reads;
  Form->SetClipboardChanged(false);  // e.g. saved to a slot
  EXPECT_EQ(Clipboard.Reads, reads) << "the same text is not transferred again";
  EXPECT_EQ(Form->LastClipboardText(), "abc");
  EXPECT_TRUE(White());
  Clipboard.CopyFromOtherProgram("xyz");
  Form->SetClipboardChanged(false);
  EXPECT_EQ(Clipboard.Reads, reads + 1) << "a moved token is read";
  EXPECT_EQ(Form->LastClipboardText(), "xyz");
}

// Marking as seen needs a read, so a locked clipboard throws EClipboardError out of
// SetClipboardChanged(false) to the caller. Marking as changed reads nothing and only turns the
// indicator green.
TEST_F(ClipboardMonitor, MarkingAsSeenWithALockedClipboardRaisesToTheCaller) {
  Clipboard.Locked = true;
  EXPECT_THROW(Form->SetClipboardChanged(false), EClipboardError);
  EXPECT_NO_THROW(Form->SetClipboardChanged(true));
  EXPECT_TRUE(Green());
}

// Setting the view's text from code fires its change event, which turns the indicator green and
// enables the save buttons. Clear fires no event, so the white set just before survives.
TEST_F(ClipboardMonitor, AnyChangeOfTheViewTurnsItGreen) {
  Form->Memo_Vagolap->SetText("typed by the program");
  EXPECT_TRUE(Green());
  EXPECT_TRUE(SaveButtonsEnabled());
  Form->SetClipboardChanged(false);
  Form->Memo_Vagolap->Clear();
  EXPECT_TRUE(White()) << "clearing the view runs no change event";
}

// The clear goes through the fake's Clear, which also drops the other formats and moves the token.
// The view is emptied with no line break, and only the next poll, reading the empty text, turns
// the indicator white and disables saving.
TEST_F(ClipboardMonitor, ClearEmptiesClipboardAndViewThenThePollTurnsWhite) {
  Clipboard.CopyFromOtherProgram("abc", /*formatted=*/true);
  Tick();
  Form->Button_Torles->Click();
  EXPECT_EQ(Clipboard.Text, "");
  EXPECT_FALSE(Clipboard.HasOtherFormats);
  EXPECT_EQ(Form->Memo_Vagolap->Text(), "");
  EXPECT_TRUE(Green()) << "no explicit mark: the poll decides";
  Tick();
  EXPECT_EQ(Form->Memo_Vagolap->Text(), "\r\n");
  EXPECT_TRUE(White());
  EXPECT_TRUE(SaveButtonsDisabled());
}

// The clipboard was already empty before the clear. After the tick the view stays "" without a
// line break, and the green that SetText gave the indicator remains.
TEST_F(ClipboardMonitor, ClearWhenAlreadyEmptyLeavesViewEmptyAndStateAsItWas) {
  Form->Memo_Vagolap->SetText("x");  // green
  Form->Button_Torles->Click();
  Tick();
  EXPECT_EQ(Form->Memo_Vagolap->Text(), "");
  EXPECT_TRUE(Green());
}

// The fake's Clear throws while the clipboard is locked. The click shows exactly one box captioned
// "Kavirel", and the view keeps what the last poll put there, because it is emptied only after the
// clipboard has been.
TEST_F(ClipboardMonitor, ClearWithALockedClipboardShowsTheErrorAndKeepsTheView) {
  Clipboard.CopyFromOtherProgram("abc");
  Tick();
  Clipboard.Locked = true;
  Form->Button_Torles->Click();
  ASSERT_EQ(ErrorBox.Boxes.size(), 1u);
  EXPECT_EQ(ErrorBox.Boxes[0].Text, "Cannot open clipboard.");
  EXPECT_EQ(ErrorBox.Boxes[0].Caption, "Kavirel");
  EXPECT_EQ(Form->Memo_Vagolap->Text(), "abc\r\n");
}

}  // namespace
}  // namespace kavirel::testing
