// Disabled controls of the Qt window under real input: the X server's pointer, moved and
// clicked with xdotool. An R button whose slot has no file offers no menu and restores
// nothing, and a disabled check box takes no toggle: neither in the core nor on the screen.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "Fakes.h"
#include "FormWindow.h"

namespace kavirel {
namespace {

constexpr qint64 kGenerousWaitMs = 30000;

bool WaitUntil(const std::function<bool()>& condition) {
  QElapsedTimer waited;
  waited.start();
  while (!condition() && waited.elapsed() < kGenerousWaitMs) {
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
  return condition();
}

void Xdotool(const QStringList& arguments) {
  ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0)
      << "xdotool " << arguments.join(' ').toStdString();
}

// Every pop-up menu that is shown while it lives, however briefly: its item captions. A menu
// runs an event loop of its own until it closes, so what is done with it is done from here:
// by default it is closed at once, nothing chosen.
class MenuWatch : public QObject {
 public:
  MenuWatch() { QApplication::instance()->installEventFilter(this); }
  QStringList Seen;
  std::function<void(QMenu*)> OnMenu = [](QMenu* menu) { menu->close(); };

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* menu = qobject_cast<QMenu*>(watched);
    if (menu && event->type() == QEvent::Show) {
      QStringList captions;
      for (QAction* action : menu->actions()) captions << action->text();
      Seen << captions.join(QLatin1Char('|'));
      QTimer::singleShot(0, menu, [this, menu] { OnMenu(menu); });
    }
    return QObject::eventFilter(watched, event);
  }
};

class DisabledControls : public testing::FormFixture {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(StorageFolder());
    testing::WriteBytes(SlotFile(3), "slot three");
    Clipboard.Text = "kept";
    Start();
    Window = std::make_unique<FormWindow>(*Form);
    Window->ShowFirstTime();
    ASSERT_TRUE(WaitUntil([this] { return Window->windowHandle() && Window->windowHandle()->isExposed(); }));
  }
  void TearDown() override {
    // As the program ends: the form goes before its window.
    Stop();
    Window.reset();
  }

  QWidget* Widget(const char* name) {
    auto* widget = Window->findChild<QWidget*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  // A real click of the pointer's button (1 left, 3 right) in the middle of the control.
  void Click(const char* name, int button = 1) {
    QWidget* widget = Widget(name);
    ASSERT_TRUE(widget);
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    Xdotool({QStringLiteral("mousemove"), QString::number(at.x()), QString::number(at.y()), QStringLiteral("click"),
             QString::number(button)});
  }

  // Clicks an enabled control and waits for its handler: every input before it has been
  // handled by then. "Vágólap törlése" empties the clipboard.
  void AfterTheInputBefore() {
    Clipboard.Text = "kept";
    Click("Button_Torles");
    ASSERT_TRUE(WaitUntil([this] { return Clipboard.Text.empty(); })) << "the input did not reach the window";
  }

  std::unique_ptr<FormWindow> Window;
};

TEST_F(DisabledControls, ARestoreButtonOffersItsMenuOnlyWhileItsSlotHasAFile) {
  // R3's slot has a file: its menu deletes it, which disables R3.
  {
    MenuWatch menus;
    menus.OnMenu = [](QMenu*) { Xdotool({QStringLiteral("key"), QStringLiteral("Down"), QStringLiteral("Return")}); };
    Click("Button_R3", 3);
    ASSERT_TRUE(WaitUntil([&] { return !menus.Seen.isEmpty(); })) << "R3 offers no menu";
    EXPECT_EQ(menus.Seen, QStringList{QStringLiteral("Fájl törlése")});
    ASSERT_TRUE(WaitUntil([this] { return !std::filesystem::exists(SlotFile(3)); })) << "slot file 3 is still there";
  }

  // R3 now, and R5, whose slot never had a file.
  for (const char* name : {"Button_R3", "Button_R5"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(Widget(name));
    EXPECT_FALSE(Widget(name)->isEnabled()) << "the button is not shown disabled";
    MenuWatch menus;
    const std::uint64_t token = Clipboard.Token;
    Click(name, 3);
    AfterTheInputBefore();
    Click(name, 1);
    AfterTheInputBefore();
    EXPECT_EQ(menus.Seen, QStringList()) << "a disabled R button offered a menu";
    EXPECT_EQ(Clipboard.Token, token + 2) << "the clipboard was set by more than the two clears";
    EXPECT_TRUE(ErrorBox.Boxes.empty());
  }
}

TEST_F(DisabledControls, ADisabledCheckBoxTakesNoToggle) {
  auto* box = qobject_cast<QCheckBox*>(Widget("cbHKEnabled"));
  ASSERT_TRUE(box);
  ASSERT_TRUE(HotKey->Registered);

  Form->cbHKEnabled->SetEnabled(false);
  EXPECT_FALSE(box->isEnabled()) << "the check box is not shown disabled";
  Click("cbHKEnabled");
  AfterTheInputBefore();
  EXPECT_TRUE(Form->cbHKEnabled->Checked());
  EXPECT_TRUE(box->isChecked()) << "the check box shows a toggle the program did not take";
  EXPECT_TRUE(HotKey->Registered);
  EXPECT_EQ(HotKey->Unregistrations, 0);

  // Enabled again, the same click takes: the hot key is withdrawn.
  Form->cbHKEnabled->SetEnabled(true);
  Click("cbHKEnabled");
  ASSERT_TRUE(WaitUntil([&] { return !Form->cbHKEnabled->Checked(); })) << "the click does not reach the box";
  EXPECT_FALSE(box->isChecked());
  EXPECT_FALSE(HotKey->Registered);
}

}  // namespace
}  // namespace kavirel
