// The system-wide hot key: TfisHotKey against a fake hot-key window, the mapping of a
// shortcut to the system's flags, and the Ctrl+T conversion with its check box on a window.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Fakes.h"

namespace kavirel::testing {
namespace {

// Shortcuts are built as a modifier flag or'd with a key. kAltF4 serves only as a second key that
// differs from kCtrlT, and kCtrlShiftT checks that two modifiers pass together.
constexpr TShortCut kCtrlT = scCtrl | 'T';
constexpr TShortCut kAltF4 = scAlt | 0x73;
constexpr TShortCut kCtrlShiftT = scCtrl | scShift | 'T';

// The window that owns the component: it collects the errors that leave its events, as
// the form passes them to the error box.
class RecordingOwner : public TComponent {
 public:
  // The owner has no parent and the name "Form1". HandleException stores the what() text of each
  // error an event throws, so tests can require it to stay empty or to hold exactly one message.
  RecordingOwner() : TComponent(nullptr, "Form1") {}
  std::vector<std::string> Errors;
  void HandleException(const std::exception& error) override { Errors.push_back(error.what()); }
};

// System is the shared state that every FakeHotKeyWindow from Factory writes into. It outlives the
// window, so registrations and Alive can still be checked after the component is destroyed.
// WindowsMade counts factory calls.
class HotKeyComponent : public ::testing::Test {
 protected:
  RecordingOwner Owner;
  std::shared_ptr<FakeHotKeyWindow::State> System = std::make_shared<FakeHotKeyWindow::State>();
  int WindowsMade = 0;
  std::unique_ptr<TfisHotKey> HotKey;

  THotKeyWindowFactory Factory() {
    return [this] {
      ++WindowsMade;
      return std::make_unique<FakeHotKeyWindow>(System);
    };
  }
  // Builds a fresh component over the current System and gives it a key. The designing flag is
  // passed straight to the constructor.
  void Make(TShortCut key = kCtrlT, bool designing = false) {
    HotKey = std::make_unique<TfisHotKey>(&Owner, Factory(), designing);
    HotKey->SetKey(key);
  }
  // The fake window stores itself in System->Window and clears it in its destructor. The assertion
  // stops a test from delivering to a window that is gone.
  void Deliver(unsigned msg, std::uintptr_t wParam = 0) {
    ASSERT_NE(System->Window, nullptr);
    static_cast<FakeHotKeyWindow*>(System->Window)->Deliver(msg, wParam);
  }
};

// ---- Registration --------------------------------------------------------------------------

enum class Step { Enable, Disable, Loaded, KeyAltF4, OtherProgramTakesIt, OtherProgramReleasesIt, Destroy };

// One row describes a scenario: the key it starts with, the steps it applies, the expected call
// counts, the combination the system should hold afterwards, and the expected Enabled value.
struct Script {
  const char* name;
  TShortCut key;
  std::vector<Step> steps;
  int attempts;         // RegisterHotKey calls
  int registrations;    // of them accepted
  int unregistrations;  // UnregisterHotKey calls
  // The combination the system holds for us afterwards, if any.
  std::optional<TShortCut> held;
  bool enabled;  // the component's Enabled afterwards (unless destroyed)
};

// Worked row, "new key takes effect at the next registration". Enable registers Ctrl+T (attempt
// 1). KeyAltF4 only stores the key. Disable withdraws (unregistration 1). Enable registers again,
// now with Alt+F4 (attempt 2). The system ends up holding Alt+F4 with 2 attempts, 2 registrations
// and 1 unregistration.
TEST_F(HotKeyComponent, RegistrationFollowsEnabledKeyAndTheSystemsAnswer) {
  using S = Step;
  // clang-format off
  const Script scripts[] = {
      {"enabled twice: registered once", kCtrlT, {S::Enable, S::Enable}, 1, 1, 0, kCtrlT, true},
      {"disabled after enabled: withdrawn", kCtrlT, {S::Enable, S::Disable}, 1, 1, 1, {}, false},
      {"disabled twice: withdrawn once", kCtrlT, {S::Enable, S::Disable, S::Disable}, 1, 1, 1, {}, false},
      {"disabled while never registered: nothing asked", kCtrlT, {S::Disable}, 0, 0, 0, {}, false},
      {"enabled, disabled, enabled: registered again", kCtrlT, {S::Enable, S::Disable, S::Enable}, 2, 2, 1, kCtrlT, true},
      {"new key while registered: the old one stays", kCtrlT, {S::Enable, S::KeyAltF4}, 1, 1, 0, kCtrlT, true},
      {"new key and enabled again: still the old one", kCtrlT, {S::Enable, S::KeyAltF4, S::Enable}, 1, 1, 0, kCtrlT, true},
      {"new key takes effect at the next registration", kCtrlT,
       {S::Enable, S::KeyAltF4, S::Disable, S::Enable}, 2, 2, 1, kAltF4, true},
      {"refused: silent, still enabled, nothing held", kCtrlT, {S::OtherProgramTakesIt, S::Enable}, 1, 0, 0, {}, true},
      {"refused, released: not retried by itself", kCtrlT,
       {S::OtherProgramTakesIt, S::Enable, S::OtherProgramReleasesIt}, 1, 0, 0, {}, true},
      {"refused, released, enabled again: registered", kCtrlT,
       {S::OtherProgramTakesIt, S::Enable, S::OtherProgramReleasesIt, S::Enable}, 2, 1, 0, kCtrlT, true},
      {"refused, then disabled: nothing to withdraw", kCtrlT, {S::OtherProgramTakesIt, S::Enable, S::Disable}, 1, 0, 0, {}, false},
      {"loaded while enabled: registered", kCtrlT, {S::Loaded}, 1, 1, 0, kCtrlT, true},
      {"loaded while disabled: nothing", kCtrlT, {S::Disable, S::Loaded}, 0, 0, 0, {}, false},
      {"loaded, then enabled: still once", kCtrlT, {S::Loaded, S::Enable}, 1, 1, 0, kCtrlT, true},
      {"destroyed while registered: withdrawn", kCtrlT, {S::Enable, S::Destroy}, 1, 1, 1, {}, true},
      {"destroyed while not registered: nothing to withdraw", kCtrlT, {S::Disable, S::Destroy}, 0, 0, 0, {}, false},
      {"Ctrl+Shift+T: both modifiers", kCtrlShiftT, {S::Enable}, 1, 1, 0, kCtrlShiftT, true},
  };
  // clang-format on
  for (const Script& script : scripts) {
    SCOPED_TRACE(script.name);
    // A fresh state per row keeps counts from adding up across rows. Make runs after this line, so
    // the new window writes into the new state.
    System = std::make_shared<FakeHotKeyWindow::State>();
    Make(script.key);
    for (Step step : script.steps) {
      switch (step) {
        case S::Enable: HotKey->SetEnabled(true); break;
        case S::Disable: HotKey->SetEnabled(false); break;
        case S::Loaded: HotKey->Loaded(); break;
        case S::KeyAltF4: HotKey->SetKey(kAltF4); break;
        // Refuse makes the fake's RegisterHotKey return false while still counting the attempt.
        // This is how a refused row ends with 1 attempt and 0 registrations.
        case S::OtherProgramTakesIt: System->Refuse = true; break;
        case S::OtherProgramReleasesIt: System->Refuse = false; break;
        case S::Destroy: HotKey.reset(); break;
      }
    }
    EXPECT_EQ(System->Attempts, script.attempts);
    EXPECT_EQ(System->Registrations, script.registrations);
    EXPECT_EQ(System->Unregistrations, script.unregistrations);
    // An empty held means the system must hold nothing. Otherwise the modifiers and virtual key it
    // received must be the mapping of that shortcut.
    EXPECT_EQ(System->Registered, script.held.has_value());
    if (script.held) {
      EXPECT_EQ(System->Modifiers, HotKeyModifiers(*script.held));
      EXPECT_EQ(System->VirtualKey, HotKeyVirtualKey(*script.held));
    }
    // A Destroy step leaves HotKey null, so only the system side can be checked, and the window's
    // destructor must have cleared Alive.
    if (HotKey) {
      EXPECT_EQ(HotKey->Registered(), script.held.has_value());
      EXPECT_EQ(HotKey->Enabled(), script.enabled);
      EXPECT_TRUE(System->Alive);
    } else {
      EXPECT_FALSE(System->Alive) << "the hidden window dies with the component";
    }
    EXPECT_TRUE(Owner.Errors.empty());
    // Resetting here lands this row's withdrawal in its own state, which has already been checked,
    // before the next row replaces System.
    HotKey.reset();
  }
}

// Without SetKey the key is zero, yet Enabled starts true. Construction makes the hidden window at
// once, with one factory call, but registers nothing; registration waits for SetEnabled or Loaded.
TEST_F(HotKeyComponent, StartsEnabledWithNoKeyAndRegistersNothingUntilAsked) {
  HotKey = std::make_unique<TfisHotKey>(&Owner, Factory());
  EXPECT_TRUE(HotKey->Enabled());
  EXPECT_EQ(HotKey->Key(), TShortCut{0});
  EXPECT_FALSE(HotKey->Registered());
  EXPECT_EQ(System->Attempts, 0);
  EXPECT_EQ(WindowsMade, 1);
}

// In a designer the factory is never called. Loaded and every Enabled change therefore reach no
// system call, and destruction has nothing to withdraw.
TEST_F(HotKeyComponent, InADesignerNoWindowIsMadeAndNothingIsEverRegistered) {
  Make(kCtrlT, /*designing=*/true);
  HotKey->Loaded();
  HotKey->SetEnabled(true);
  HotKey->SetEnabled(false);
  HotKey->SetEnabled(true);
  EXPECT_EQ(WindowsMade, 0);
  EXPECT_FALSE(System->Alive);
  EXPECT_EQ(System->Attempts, 0);
  EXPECT_FALSE(HotKey->Registered());
  HotKey.reset();
  EXPECT_EQ(System->Unregistrations, 0);
  EXPECT_TRUE(Owner.Errors.empty());
}

// ---- Messages ------------------------------------------------------------------------------

TEST_F(HotKeyComponent, OnlyTheHotKeyMessageRaisesTheEventAndEveryMessageReachesTheOldProcedure) {
  struct Case {
    unsigned msg;
    std::uintptr_t wParam;
    int events;
  };
  const Case cases[] = {
      {0x0312, 0, 1},                  // the hot-key message
      {0x0312, 7, 1},                  // its identifier is not examined
      {0x0311, 0, 0},                  // its neighbours are other messages
      {0x0313, 0, 0}, {0x0010, 0, 0},  // close
      {0x0001, 0, 0},                  // create
      {0x0000, 0, 0},
  };
  // Each case gets a fresh state and an enabled component whose handler records its senders. The
  // handler must fire exactly events times with the component as sender, and the message must
  // still reach the procedure the component replaced, exactly once.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "message 0x" << std::hex << c.msg << " wParam " << c.wParam);
    System = std::make_shared<FakeHotKeyWindow::State>();
    Make();
    HotKey->SetEnabled(true);
    std::vector<TObject*> senders;
    HotKey->OnHotKey = [&](TObject* sender) { senders.push_back(sender); };
    Deliver(c.msg, c.wParam);
    EXPECT_EQ(static_cast<int>(senders.size()), c.events);
    for (TObject* sender : senders) EXPECT_EQ(sender, HotKey.get());
    EXPECT_EQ(System->DefaultProcMessages, std::vector<unsigned>{c.msg});
  }
}

// With OnHotKey unset, the hot-key message is neither dropped nor treated as an error.
TEST_F(HotKeyComponent, TheHotKeyMessageWithoutAHandlerStillReachesTheOldProcedure) {
  Make();
  HotKey->SetEnabled(true);
  Deliver(WM_HOTKEY_MESSAGE);
  EXPECT_EQ(System->DefaultProcMessages, std::vector<unsigned>{WM_HOTKEY_MESSAGE});
  EXPECT_TRUE(Owner.Errors.empty());
}

// The first hot key's handler throws. The owner's HandleException receives the exception's text,
// which lacks the period the form's error box shows, and that one message does not go on to the
// old procedure.
TEST_F(HotKeyComponent, AnErrorFromTheHandlerReachesTheErrorBoxAndSkipsTheOldProcedureForThatMessage) {
  Make();
  HotKey->SetEnabled(true);
  bool fail = true;
  int events = 0;
  HotKey->OnHotKey = [&](TObject*) {
    ++events;
    if (fail) throw EClipboardError();
  };
  Deliver(WM_HOTKEY_MESSAGE);
  EXPECT_EQ(Owner.Errors, std::vector<std::string>{"Cannot open clipboard"});
  EXPECT_TRUE(System->DefaultProcMessages.empty());

  // The window goes on: other messages and the next hot key pass as before.
  fail = false;
  // After the failure, a close message and a second hot key both pass: events reaches 2, and the
  // old procedure gets both. Neither the window procedure nor the registration was disturbed.
  Deliver(0x0010);
  Deliver(WM_HOTKEY_MESSAGE);
  EXPECT_EQ(events, 2);
  EXPECT_EQ(System->DefaultProcMessages, (std::vector<unsigned>{0x0010, WM_HOTKEY_MESSAGE}));
  EXPECT_EQ(Owner.Errors.size(), 1u);
  EXPECT_TRUE(HotKey->Registered());
}

// ---- Shortcut to the system's flags ---------------------------------------------------------

TEST(HotKeyMapping, EveryModifierOfTheShortcutIsPassedAndNoOther) {
  // Each modifier in the shortcut must map to its own system flag and no other, and the key part
  // must come out as 'T' whatever the modifiers.
  struct Case {
    const char* name;
    TShortCut shortcut;
    unsigned modifiers;
  };
  const Case cases[] = {
      {"none", 'T', 0},
      {"Shift", scShift | 'T', MOD_SHIFT_FLAG},
      {"Ctrl", scCtrl | 'T', MOD_CONTROL_FLAG},
      {"Alt", scAlt | 'T', MOD_ALT_FLAG},
      // Never Shift alone: that would take capital T from every program.
      {"Ctrl+Shift", scCtrl | scShift | 'T', MOD_CONTROL_FLAG | MOD_SHIFT_FLAG},
      {"Ctrl+Alt", scCtrl | scAlt | 'T', MOD_CONTROL_FLAG | MOD_ALT_FLAG},
      {"Shift+Alt", scShift | scAlt | 'T', MOD_SHIFT_FLAG | MOD_ALT_FLAG},
      {"Ctrl+Shift+Alt", scCtrl | scShift | scAlt | 'T', MOD_CONTROL_FLAG | MOD_SHIFT_FLAG | MOD_ALT_FLAG},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HotKeyModifiers(c.shortcut), c.modifiers) << c.name;
    EXPECT_EQ(HotKeyVirtualKey(c.shortcut), unsigned{'T'}) << c.name << ": modifiers stay out of the key";
  }
  EXPECT_EQ(HotKeyModifiers(16468), MOD_CONTROL_FLAG) << "the stored Ctrl+T";
  EXPECT_EQ(HotKeyVirtualKey(16468), 0x54u);
}

// HotKeyVirtualKey keeps the low eight bits and drops the rest. For example, 0x0154 gives 0x54 and
// 0xFFFF gives 0xFF.
TEST(HotKeyMapping, TheVirtualKeyIsTheLowEightBitsOfTheKey) {
  struct Case {
    TShortCut shortcut;
    unsigned virtualKey;
  };
  const Case cases[] = {
      {0x0000, 0x00}, {0x0054, 0x54}, {0x0073, 0x73},
      {0x00FF, 0xFF}, {0x0154, 0x54},  // key bits above the low eight are not the system's concern
      {0x1F41, 0x41}, {0xFFFF, 0xFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HotKeyVirtualKey(c.shortcut), c.virtualKey) << std::hex << c.shortcut;
  }
}

// ---- Ctrl+T on the window -------------------------------------------------------------------

class Conversion : public FormFixture {
 protected:
  void SetUp() override { Start(); }
  // Another run of the program, on a system where nobody holds Ctrl+T.
  void Restart() {
    Stop();
    HotKey = std::make_shared<FakeHotKeyWindow::State>();
    ErrorBox.Boxes.clear();
    Start();
  }
  // The system delivers a press of the registered combination.
  void PressHotKey() {
    // The fake would deliver a message even with nothing registered, so the assertion keeps each
    // press true to what the system allows.
    ASSERT_TRUE(HotKey->Registered) << "the system delivers only a registered combination";
    static_cast<FakeHotKeyWindow*>(HotKey->Window)->Deliver(WM_HOTKEY_MESSAGE);
  }
};

// Start-up makes exactly one attempt, with the Ctrl flag and the low eight bits of kCtrlT, and the
// check box starts checked.
TEST_F(Conversion, StartUpRegistersCtrlTOnce) {
  EXPECT_EQ(HotKey->Attempts, 1);
  EXPECT_EQ(HotKey->Registrations, 1);
  EXPECT_EQ(HotKey->Modifiers, MOD_CONTROL_FLAG);
  EXPECT_EQ(HotKey->VirtualKey, 0x54u);
  EXPECT_TRUE(Form->cbHKEnabled->Checked());
}

// Each press reads the clipboard's text, cut at its first zero byte, and puts it back as plain
// text with one "\r\n" appended. Three presses on "abc" therefore give "abc" and three line
// breaks. Only the plain text remains, and no case shows a box.
TEST_F(Conversion, PutsThePlainTextBackWithALineBreakPerPress) {
  struct Case {
    const char* name;
    std::string before;
    bool formatted;
    int presses;
    std::string after;
  };
  const Case cases[] = {
      {"formatted word", "félkövér", true, 1, "félkövér\r\n"},
      {"plain text", "abc", false, 1, "abc\r\n"},
      {"two presses", "abc", true, 2, "abc\r\n\r\n"},
      {"three presses", "abc", true, 3, "abc\r\n\r\n\r\n"},
      {"a text ending in a line break gains one more", "a\r\nb\r\n", true, 1, "a\r\nb\r\n\r\n"},
      {"picture only", "", true, 1, "\r\n"},
      {"empty clipboard", "", false, 1, "\r\n"},
      {"the text ends at its first zero byte", std::string("ab\0cd", 5), true, 1, "ab\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clipboard.CopyFromOtherProgram(c.before, c.formatted);
    for (int press = 0; press < c.presses; ++press) {
      Tick();  // the poll runs between presses, as it does every 100 ms
      PressHotKey();
    }
    EXPECT_EQ(Clipboard.Text, c.after);
    EXPECT_FALSE(Clipboard.HasOtherFormats) << "only plain text is left";
    EXPECT_EQ(Form->Memo_Vagolap->Text(), c.after);
    EXPECT_TRUE(ErrorBox.Boxes.empty());
  }
}

// The press turns the indicator green and enables the save buttons at once. The next poll shows
// "abc\r\n" plus its own line break and remembers "abc\r\n", which differs from the "abc" marked
// as seen, so the indicator stays green.
TEST_F(Conversion, TheConvertedTextCountsAsNewAndTheNextPollShowsIt) {
  Clipboard.CopyFromOtherProgram("abc", true);
  Tick();
  Form->SetClipboardChanged(false);  // seen, e.g. saved to a slot
  ASSERT_TRUE(White());
  PressHotKey();
  EXPECT_TRUE(Green());
  EXPECT_TRUE(SaveButtonsEnabled());
  Tick();
  EXPECT_EQ(Form->Memo_Vagolap->Text(), "abc\r\n\r\n");
  EXPECT_TRUE(Green());
  EXPECT_EQ(Form->LastClipboardText(), "abc\r\n");
}

TEST_F(Conversion, AClipboardHeldByAnotherProgramIsReportedAndKeepsItsContent) {
  struct Case {
    const char* name;
    bool readFails;  // otherwise only setting the text fails
    std::string view;
  };
  const Case cases[] = {
      // Nothing read: the view keeps showing the text that is still on the clipboard.
      {"held while reading", true, "abc\r\n"},
      // Read but not set: the view shows what would have gone back.
      {"held while setting", false, "abc\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Restart gives each row its own run, so the box count and the registration start fresh.
    Restart();
    Clipboard.CopyFromOtherProgram("abc", true);
    Tick();
    (c.readFails ? Clipboard.Locked : Clipboard.LockedForWriting) = true;
    PressHotKey();
    ASSERT_EQ(ErrorBox.Boxes.size(), 1u);
    EXPECT_EQ(ErrorBox.Boxes[0].Caption, "Kavirel");
    EXPECT_EQ(ErrorBox.Boxes[0].Text, "Cannot open clipboard.");
    EXPECT_EQ(Form->Memo_Vagolap->Text(), c.view);
    // In both cases the throw came before the fake touched Text or the token. The clipboard still
    // has "abc" with its other formats, and the tick finds no change, so the view stays as it was.
    Clipboard.Locked = Clipboard.LockedForWriting = false;
    EXPECT_EQ(Clipboard.Text, "abc");
    EXPECT_TRUE(Clipboard.HasOtherFormats);
    Tick();
    EXPECT_EQ(Form->Memo_Vagolap->Text(), c.view);

    // The program goes on: once the other program lets go, Ctrl+T converts.
    PressHotKey();
    EXPECT_EQ(Clipboard.Text, "abc\r\n");
    EXPECT_FALSE(Clipboard.HasOtherFormats);
    EXPECT_EQ(ErrorBox.Boxes.size(), 1u);
  }
}

// Unchecking calls UnregisterHotKey once and disables the component. Checking registers again, the
// second registration after start-up's, with the same Ctrl flag and key.
TEST_F(Conversion, TheCheckBoxWithdrawsAndRegistersTheHotKey) {
  Form->cbHKEnabled->UserToggled(false);
  EXPECT_FALSE(HotKey->Registered);
  EXPECT_EQ(HotKey->Unregistrations, 1);
  EXPECT_FALSE(Form->fisHotKey1->Enabled());

  Form->cbHKEnabled->UserToggled(true);
  EXPECT_TRUE(HotKey->Registered);
  EXPECT_EQ(HotKey->Registrations, 2);
  EXPECT_EQ(HotKey->Modifiers, MOD_CONTROL_FLAG);
  EXPECT_EQ(HotKey->VirtualKey, 0x54u);

  Clipboard.CopyFromOtherProgram("abc", true);
  PressHotKey();
  EXPECT_EQ(Clipboard.Text, "abc\r\n");
  EXPECT_TRUE(ErrorBox.Boxes.empty());
}

// ConvertRequested must call its callback exactly once. boxesWhenAnswered starts at 99 so that a
// missing answer also fails the zero check. With the box unchecked the answer is SwitchedOff and
// the clipboard is left alone even when it is held; only Failed is followed by a box.
TEST_F(Conversion, ARequestFromOutsideFollowsTheCheckBoxAndIsAnsweredBeforeTheErrorBox) {
  using O = TForm1::TConvertOutcome;
  struct Case {
    const char* name;
    bool checked;
    bool clipboardHeld;
    O outcome;
    std::string message;
    std::string clipboard;  // afterwards
    bool formatted;         // afterwards
  };
  const Case cases[] = {
      {"checked: converted", true, false, O::Converted, "", "abc\r\n", false},
      {"unchecked: left alone", false, false, O::SwitchedOff, "", "abc", true},
      {"unchecked and held: left alone, nothing to report", false, true, O::SwitchedOff, "", "abc", true},
      {"held by another program: failed", true, true, O::Failed, "Cannot open clipboard", "abc", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    Clipboard.CopyFromOtherProgram("abc", true);
    Tick();
    if (!c.checked) Form->cbHKEnabled->UserToggled(false);
    Clipboard.Locked = c.clipboardHeld;
    int answers = 0;
    std::size_t boxesWhenAnswered = 99;
    Form->ConvertRequested([&](O outcome, const std::string& message) {
      ++answers;
      EXPECT_EQ(outcome, c.outcome);
      EXPECT_EQ(message, c.message);
      boxesWhenAnswered = ErrorBox.Boxes.size();
    });
    EXPECT_EQ(answers, 1);
    EXPECT_EQ(boxesWhenAnswered, 0u) << "the answer never waits for the error box";
    Clipboard.Locked = false;
    EXPECT_EQ(Clipboard.Text, c.clipboard);
    EXPECT_EQ(Clipboard.HasOtherFormats, c.formatted);
    if (c.outcome == O::Failed) {
      ASSERT_EQ(ErrorBox.Boxes.size(), 1u);
      EXPECT_EQ(ErrorBox.Boxes[0].Text, "Cannot open clipboard.");
    } else {
      EXPECT_TRUE(ErrorBox.Boxes.empty());
    }
  }
}

// Busy makes ReadText throw EClipboardBusy. The press then starts Timer_Konvertalas instead of
// failing, and both ConvertRequested calls wait unanswered. In "arrives at the last retry",
// ConvertRetryTicks - 1 ticks still find it busy and the next tick reads it. The press and both
// requests then convert in turn, adding three line breaks. If the text never comes, one box
// appears, both requests get Failed, and either way the timer stops.
TEST_F(Conversion, AConversionWaitsForATextStillOnItsWayAndTheRequestsBehindItRunInTurn) {
  using O = TForm1::TConvertOutcome;
  struct Case {
    const char* name;
    int busyTicks;  // retries that still find the text on its way
    bool arrives;   // at the retry after them
    std::string clipboard;
    std::vector<O> outcomes;  // of the two requests from outside, in order
    std::size_t boxes;
  };
  const Case cases[] = {
      // clang-format off
      {"arrives at the first retry", 0, true, "abc\r\n\r\n\r\n", {O::Converted, O::Converted}, 0},
      {"arrives at the last retry", TForm1::ConvertRetryTicks - 1, true, "abc\r\n\r\n\r\n",
       {O::Converted, O::Converted}, 0},
      {"never arrives: one box, every request told", TForm1::ConvertRetryTicks - 1, false, "abc", {O::Failed, O::Failed}, 1},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Restart();
    Clipboard.CopyFromOtherProgram("abc", true);
    Tick();
    Clipboard.Busy = true;
    PressHotKey();
    std::vector<O> outcomes;
    for (int i = 0; i < 2; ++i) {
      Form->ConvertRequested([&](O outcome, const std::string&) { outcomes.push_back(outcome); });
    }
    EXPECT_TRUE(outcomes.empty()) << "the requests wait behind the hot key";
    EXPECT_TRUE(ErrorBox.Boxes.empty());
    EXPECT_EQ(Form->Memo_Vagolap->Text(), "abc\r\n") << "the view is left alone while the text is awaited";
    ASSERT_TRUE(Form->Timer_Konvertalas->Enabled());
    for (int i = 0; i < c.busyTicks; ++i) Form->Timer_Konvertalas->Tick();
    EXPECT_TRUE(outcomes.empty());
    // Busy is decided per row for the deciding tick, then cleared so that the checks and the later
    // press can read.
    Clipboard.Busy = !c.arrives;
    Form->Timer_Konvertalas->Tick();
    Clipboard.Busy = false;
    EXPECT_EQ(Clipboard.Text, c.clipboard);
    EXPECT_EQ(outcomes, c.outcomes);
    ASSERT_EQ(ErrorBox.Boxes.size(), c.boxes);
    if (c.boxes) {
      EXPECT_EQ(ErrorBox.Boxes[0].Text, "Cannot open clipboard.");
    }
    EXPECT_FALSE(Form->Timer_Konvertalas->Enabled());

    // Afterwards Ctrl+T converts at once again.
    PressHotKey();
    EXPECT_EQ(Clipboard.Text, c.clipboard + "\r\n");
  }
}

// A second running copy finds Ctrl+T taken by the first.
class SecondCopy : public FormFixture {};

// Refuse is set before Start, so start-up's attempt is refused without a box, while the box stays
// checked and the component enabled. Toggling while refused has nothing to withdraw. Once Refuse
// is cleared, nothing retries until the box is toggled off and on again.
TEST_F(SecondCopy, StaysSilentAndRegistersOnceTheBoxIsToggledAfterTheFirstQuits) {
  HotKey->Refuse = true;
  Start();
  EXPECT_TRUE(ErrorBox.Boxes.empty());
  EXPECT_FALSE(HotKey->Registered);
  EXPECT_TRUE(Form->cbHKEnabled->Checked());
  EXPECT_TRUE(Form->fisHotKey1->Enabled());

  // Toggling while the first copy still holds it changes nothing.
  Form->cbHKEnabled->UserToggled(false);
  Form->cbHKEnabled->UserToggled(true);
  EXPECT_FALSE(HotKey->Registered);
  EXPECT_EQ(HotKey->Unregistrations, 0);

  HotKey->Refuse = false;  // the first copy quits
  EXPECT_FALSE(HotKey->Registered) << "not retried by itself";
  Form->cbHKEnabled->UserToggled(false);
  Form->cbHKEnabled->UserToggled(true);
  EXPECT_TRUE(HotKey->Registered);
  Clipboard.CopyFromOtherProgram("abc", true);
  // This fixture has no PressHotKey helper, so the press is delivered through the window pointer
  // the fake stored in the shared state.
  static_cast<FakeHotKeyWindow*>(HotKey->Window)->Deliver(WM_HOTKEY_MESSAGE);
  EXPECT_EQ(Clipboard.Text, "abc\r\n");
  EXPECT_TRUE(ErrorBox.Boxes.empty());
}

}  // namespace
}  // namespace kavirel::testing
