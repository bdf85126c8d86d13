// The Qt front end in process, on a real X server: the right-click menus of the scratch editor,
// a note and the clipboard view speak Hungarian, with Qt's own translations and without them,
// and Qt's own texts follow its Hungarian translations when they are installed.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <functional>
#include <memory>

#include "ClipboardView.h"
#include "DesktopIdentity.h"
#include "Fakes.h"
#include "FormWindow.h"
#include "TextEditingGuard.h"
#include "X11Clipboard.h"

QT_BEGIN_NAMESPACE
// Captions in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
QT_END_NAMESPACE

namespace kavirel {
namespace {

// The captions of the menu that a right click on `target` opens, separators left out; the menu
// is closed again without choosing anything.
QStringList ContextMenuOf(QWidget* target) {
  QStringList captions;
  bool seen = false;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    for (QAction* action : menu->actions()) {
      if (!action->isSeparator()) captions << action->text();
    }
    seen = true;
    poll.stop();
    menu->close();
  });
  poll.start(10);
  QTimer::singleShot(10000, &poll, [&poll] { poll.stop(); });  // no menu at all
  const QPoint at(target->width() / 2, target->height() / 2);
  QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
  QApplication::sendEvent(target, &event);
  while (poll.isActive()) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  if (!seen) ADD_FAILURE() << "no menu opened on " << target->objectName().toStdString();
  return captions;
}

const QStringList kEditingMenu{QStringLiteral("&Visszavonás"),     QStringLiteral("Új&ra"),
                               QStringLiteral("&Kivágás"),         QStringLiteral("&Másolás"),
                               QStringLiteral("&Beillesztés"),     QStringLiteral("Törlés"),
                               QStringLiteral("Összes kijelölése")};
const QStringList kViewMenu{QStringLiteral("&Másolás"), QStringLiteral("Összes kijelölése")};

class DesktopTexts : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    Translator =
        InstallQtHungarian(*QCoreApplication::instance(), GetParam() ? QtTranslationsFolder() : EmptyFolder.path());
    QCoreApplication::instance()->installEventFilter(&Guard);
    Detached = std::make_unique<testing::DetachedForm>();
    Window = std::make_unique<FormWindow>(Detached->Form);
    Window->show();
  }
  void TearDown() override {
    // As the program ends: the form goes before its window.
    Detached.reset();
    Window.reset();
    if (Translator) QCoreApplication::removeTranslator(Translator);
    delete Translator;
  }

  template <class Widget>
  Widget* Find(const char* name) {
    auto* widget = Window->findChild<Widget*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  QTemporaryDir EmptyFolder;
  QTranslator* Translator = nullptr;
  X11Clipboard Clipboard;
  TextEditingGuard Guard{Clipboard};  // as in the program: it builds the editing menus
  std::unique_ptr<testing::DetachedForm> Detached;
  std::unique_ptr<FormWindow> Window;
};

TEST_P(DesktopTexts, QtsOwnHungarianTranslationsAreFoundWhereQtKeepsThem) {
  EXPECT_EQ(Translator != nullptr, GetParam())
      << "qtbase_hu.qm in " << QtTranslationsFolder().toStdString() << " (Debian: qt6-translations-l10n)";
}

TEST_P(DesktopTexts, TheEditorAndTheNotesOfferTheirEditingMenuInHungarian) {
  auto* editor = Find<QPlainTextEdit>("Memo_SzovegSzerkeszto");
  auto* note = Find<QLineEdit>("Edit_M3");
  ASSERT_TRUE(editor && note);
  editor->setPlainText(QStringLiteral("szöveg"));
  note->setText(QStringLiteral("jegyzet"));
  EXPECT_EQ(ContextMenuOf(editor->viewport()), kEditingMenu);
  EXPECT_EQ(ContextMenuOf(note), kEditingMenu);
}

TEST_P(DesktopTexts, TheClipboardViewOffersCopyAndSelectAllInHungarian) {
  auto* view = Find<ClipboardView>("Memo_Vagolap");
  ASSERT_TRUE(view);
  EXPECT_EQ(ContextMenuOf(view->viewport()), kViewMenu);
}

TEST_P(DesktopTexts, QtsOwnMenusFollowItsTranslations) {
  auto* editor = Find<QPlainTextEdit>("Memo_SzovegSzerkeszto");
  ASSERT_TRUE(editor);
  const QStringList scrollBarMenu = ContextMenuOf(editor->verticalScrollBar());
  ASSERT_FALSE(scrollBarMenu.isEmpty());
  EXPECT_EQ(scrollBarMenu.first(), GetParam() ? QStringLiteral("Görgetés itt") : QStringLiteral("Scroll here"));
}

INSTANTIATE_TEST_SUITE_P(Translations, DesktopTexts, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& caseInfo) {
                           return caseInfo.param ? "Installed" : "Missing";
                         });

}  // namespace
}  // namespace kavirel

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
