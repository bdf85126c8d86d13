// The date-stamp buttons.
#include <gtest/gtest.h>

#include "Fakes.h"

namespace kavirel::testing {
namespace {

// Each test starts with the window already through its start-up sequence.
class Stamps : public FormFixture {
 protected:
  void SetUp() override { Start(); }
};

TEST_F(Stamps, EachButtonPutsItsFormatOnTheClipboardForOneInstant) {
  struct Case {
    // A pointer to a TForm1 member, so each case names its button and one loop clicks all three
    // through ((*Form).*(c.button)).
    TButton* TForm1::*button;
    std::string stamp;
  };
  // Seven minutes past midnight with 59 seconds: the hour and minute come out padded as 00_07, and
  // the seconds are dropped.
  Clock.Time = TDateTime{2016, 1, 1, 0, 7, 59};
  for (const Case& c : {Case{&TForm1::Button_DatumotAVagolapra, "2016-01-01 "},
                        Case{&TForm1::Button_DatumotIdotAVagolapra, "2016-01-01 00_07 "},
                        Case{&TForm1::Button_DatumotZarojelbenAVagolapra, "[2016-01-01]\r\n"}}) {
    // Each case starts from a formatted text the poll has seen, so the click must replace it with
    // plain text only and turn the indicator white.
    Clipboard.CopyFromOtherProgram("formatted", true);
    Tick();
    // The click must read the clock exactly once, counted from here.
    const int readings = Clock.Readings;
    ((*Form).*(c.button))->Click();
    EXPECT_EQ(Clock.Readings, readings + 1) << c.stamp;
    EXPECT_EQ(Clipboard.Text, c.stamp);
    EXPECT_FALSE(Clipboard.HasOtherFormats);
    EXPECT_EQ(Form->Memo_Vagolap->Text(), c.stamp) << "no line break added";
    EXPECT_TRUE(White());
    Tick();
    EXPECT_EQ(Form->Memo_Vagolap->Text(), c.stamp) << "the next poll sees no change";
  }
}

TEST(StampFormats, PadEveryNumber) {
  const TDateTime late{2015, 12, 31, 23, 59, 0};
  EXPECT_EQ(DateTimeStamp(late), "2015-12-31 23_59 ");
  // Year 987 checks padding of the year to four digits and of month and day to two.
  const TDateTime early{987, 6, 6, 14, 5, 0};
  EXPECT_EQ(DateStamp(early), "0987-06-06 ");
  EXPECT_EQ(BracketedDateStamp(early), "[0987-06-06]\r\n");
}

TEST_F(Stamps, ALockedClipboardLeavesTheStampInTheViewAndGreen) {
  Clipboard.CopyFromOtherProgram("old");
  Tick();
  // The changed flag starts cleared, so the Green() below can only come from the stamp failing to
  // reach the locked clipboard.
  Form->SetClipboardChanged(false);
  Clipboard.Locked = true;
  Form->Button_DatumotAVagolapra->Click();
  EXPECT_TRUE(ErrorBox.Boxes.empty());
  // The stamp carries the date of the fixture's clock, 2015-06-06.
  EXPECT_EQ(Form->Memo_Vagolap->Text(), "2015-06-06 ");
  EXPECT_TRUE(Green());
  Clipboard.Locked = false;
  // The clipboard still holds "old", which the poll has already seen, so the view keeps the stamp.
  Tick();
  EXPECT_EQ(Form->Memo_Vagolap->Text(), "2015-06-06 ") << "kept until the clipboard text changes";
  EXPECT_EQ(Clipboard.Text, "old");
}

}  // namespace
}  // namespace kavirel::testing
