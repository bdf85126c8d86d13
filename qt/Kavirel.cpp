// Kavirel on Linux/X11: the program's entry.
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QPointer>
#include <QProxyStyle>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "BenchLog.h"
#include "ClipboardView.h"
#include "ConvertCommand.h"
#include "DesktopClipboard.h"
#include "DesktopIdentity.h"
#include "FormWindow.h"
#include "IniFile.h"
#include "PortalHotKeyWindow.h"
#include "PollTimer.h"
#include "PosixServices.h"
#include "SingleInstance.h"
#include "Storage.h"
#include "TextEditingGuard.h"
#include "X11SelectionReader.h"
#include "main.h"

namespace {

using namespace kavirel;

// Tooltips come after the pointer has rested a while on a hinted control.
class KavirelStyle : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* returnData) const override {
    if (hint == SH_ToolTip_WakeUpDelay) return TForm1::HintPauseMs;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
  }
};

int gSignalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto ignored = ::write(gSignalPipe[1], &byte, 1);
}

// SIGTERM, SIGINT and SIGHUP end the program the normal way, so the notes and the scratch
// editor are saved as on any other close. The signal is only noted here; onSignal runs on the
// UI thread, also in the loop of a box that waits for an answer.
void OnTerminationSignals(QObject& context, std::function<void()> onSignal) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) return;
  auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &context);
  QObject::connect(notifier, &QSocketNotifier::activated, &context, [onSignal = std::move(onSignal)] {
    char byte;
    [[maybe_unused]] const auto ignored = ::read(gSignalPipe[0], &byte, 1);
    onSignal();
  });
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

// Kavirel's front end speaks X11 (its clipboard reader, its key grab): on a Wayland desktop it
// runs through Xwayland, even where Qt would otherwise pick its Wayland platform.
void UseX11Platform() {
  if (!qEnvironmentVariable("QT_QPA_PLATFORM").startsWith(QLatin1String("xcb"))) {
    qputenv("QT_QPA_PLATFORM", "xcb");
  }
}

// "Kavirel --convert" reaches the form as Ctrl+T would, served on the UI thread. It says "ok"
// only once the desktop has answered that its programs now get the plain text. A copy that
// could not take the socket (another copy serves it, or something else has its name) tries
// again when the box is checked again, as the hot key's registration does.
std::unique_ptr<ConvertCommandServer> ServeConvertCommand(TForm1& form, DesktopClipboard& clipboard) {
  auto server = std::make_unique<ConvertCommandServer>([&form, &clipboard](const TForm1::TConvertAnswer& answer) {
    form.ConvertRequested([&clipboard, answer](TForm1::TConvertOutcome outcome, const std::string& message) {
      if (outcome != TForm1::TConvertOutcome::Converted) return answer(outcome, message);
      clipboard.WhenSet([answer](bool held) {
        if (held) return answer(TForm1::TConvertOutcome::Converted, {});
        answer(TForm1::TConvertOutcome::Failed, EClipboardError().what());
      });
    });
  });
  QPointer<ConvertCommandServer> served(server.get());
  TCheckBox& box = *form.cbHKEnabled;
  box.OnClick = [click = box.OnClick, &box, served](TObject* sender) {
    if (click) click(sender);
    if (box.Checked() && served) served->TryAgain();
  };
  return server;
}

// When the display connection breaks (the X server dies, the desktop session ends without
// a session manager), Qt's xcb plugin says "The X11 connection broke" and ends the process
// with exit() from inside the event loop: the shut-down sequence never runs. What was typed
// is saved first, on the UI thread, while the window and the core still live: when Qt says
// so, or else from an exit hook (exit() runs it before static objects made earlier are
// destroyed, and the window lives on main's stack). Only memory and files are touched; no
// X call is made and no error box shown. An exit from another thread saves nothing, as the
// UI thread may be using the same objects.
TForm1* gRunningForm = nullptr;  // while the event loop runs
std::thread::id gUiThread;
QtMessageHandler gNextMessageHandler = nullptr;

void SaveWhileTheProcessEnds() {
  if (!gRunningForm || std::this_thread::get_id() != gUiThread) return;
  std::exchange(gRunningForm, nullptr)->SaveTypedText();
}

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(QLatin1String("The X11 connection broke"))) SaveWhileTheProcessEnds();
  if (gNextMessageHandler) gNextMessageHandler(type, context, message);
}

void SaveWhenTheDisplayGoes(TForm1& form) {
  gUiThread = std::this_thread::get_id();
  gRunningForm = &form;
  gNextMessageHandler = qInstallMessageHandler(OnQtMessage);
  std::atexit(SaveWhileTheProcessEnds);
}

}  // namespace

int main(int argc, char** argv) {
  if (const std::optional<int> exitCode = RunCommandLine(argc, argv)) return *exitCode;
  // One copy runs from a folder: a later start brings it forward and ends, before it reads or
  // writes a file. The lock is held until the process ends.
  FolderLock folderLock(FolderOf(PosixEnvironment().ExecutablePath(), '/'));
  if (const std::optional<int> exitCode = BringRunningCopyForward(folderLock)) return *exitCode;
  UseX11Platform();
  QApplication application(argc, argv);
  InstallQtHungarian(application);
  QApplication::setStyle(new KavirelStyle(QStyleFactory::create(QStringLiteral("Fusion"))));

  PosixFileSystem fileSystem;
  PosixClock clock;
  PosixEnvironment environment;
  TIniProfile profile(fileSystem);
  QtErrorBox errorBox;
  const std::unique_ptr<DesktopClipboard> desktopClipboard = MakeDesktopClipboard();
  DesktopClipboard& clipboard = *desktopClipboard;
  const TServices services{
      clipboard, fileSystem, profile, clock, environment, errorBox, [] { return MakeHotKeyWindow(); }};

  auto form = std::make_unique<TForm1>(services);
  const std::string titleBytes = form->ApplicationTitle();
  const QString title = QString::fromLocal8Bit(titleBytes.data(), static_cast<qsizetype>(titleBytes.size()));
  SetApplicationIdentity(title);

  // Only the benchmarks in bench/ ask for the measurement log; it must outlive the window.
  const std::unique_ptr<BenchLog> benchLog = BenchLog::FromEnvironment();
  FormWindow window(*form, benchLog.get());
  // Task bars name the window by its icon name, as the application's title names the task-bar
  // button on Windows; the caption stays in the title bar.
  window.setWindowIconText(title);
  // Hints show whenever the pointer rests on a hinted control, also while another
  // program's window is the active one.
  window.setAttribute(Qt::WA_AlwaysShowToolTips);
  // The poll ticks every 100 ms while the clipboard may change under it. Once its text is
  // read and nothing has moved, it slows down, and the clipboard's own notices (X events on
  // its connection, Qt's ownership changes, our own sets) bring it back at once.
  // The slow tick is only a safety net, and every wake-up of an idle program costs CPU
  // time (about half a millisecond on a virtual machine): it comes every five seconds.
  constexpr int kSettledIntervalMs = 5000;
  PollTimer poll(
      form->Timer1->Interval, kSettledIntervalMs, [&form] { form->Timer1->Tick(); },
      [&form] { return form->ClipboardSettled(); });
  clipboard.OnTokenMoved = [&poll] { poll.Wake(); };
  // A read that has finished in the background is taken at once, however the poll runs.
  clipboard.OnReadFinished = [&poll] { poll.TickNow(); };
  // A text beyond what the program takes in: the view keeps what it showed and says why.
  auto* view = window.findChild<ClipboardView*>(QStringLiteral("Memo_Vagolap"));
  clipboard.OnTextTooLarge = [view] {
    if (view) {
      view->SetNotice(QStringLiteral("A vágólapon lévő szöveg túl nagy (több mint %1 MiB), ezért nem jelenik meg.")
                          .arg(X11SelectionReader::kLargestText >> 20));
    }
  };
  QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, &poll, [&poll] { poll.Wake(); });
  std::unique_ptr<QSocketNotifier> clipboardEvents;
  if (clipboard.EventDescriptor() >= 0) {
    clipboardEvents = std::make_unique<QSocketNotifier>(clipboard.EventDescriptor(), QSocketNotifier::Read);
    QObject::connect(clipboardEvents.get(), &QSocketNotifier::activated, &poll,
                     [&clipboard] { clipboard.ChangeToken(); });
  }
  poll.Start();

  // Pastes into the editor and the notes go through our reader, never through QClipboard.
  TextEditingGuard pasteGuard(clipboard);
  application.installEventFilter(&pasteGuard);

  // A signal while the window is not shown (the start-up, whose box may wait for an answer,
  // or the shut-down, whose box says what could not be saved) ends that phase: the box closes
  // and no other opens. A signal during the start-up also skips showing the window: the
  // program shuts down as after a close.
  bool starting = true;
  bool windowShown = false;
  bool endedWhileStarting = false;
  OnTerminationSignals(window, [&] {
    if (windowShown) {
      window.close();
      return;
    }
    if (starting) endedWhileStarting = true;
    errorBox.Silenced = true;
    if (QWidget* box = QApplication::activeModalWidget()) box->close();
  });
  // A later start from this folder: the window comes forward (or the box that waits for an
  // answer), and while the program ends that start waits for it and then runs itself.
  BringForwardServer bringForward(folderLock, [&] {
    if (QWidget* box = QApplication::activeModalWidget()) {
      BringWindowForward(*box);
    } else if (windowShown) {
      BringWindowForward(window);
    }
    return windowShown || (starting && !endedWhileStarting);
  });
  // Ending the desktop session closes the window like the user would.
  QObject::connect(&application, &QGuiApplication::commitDataRequest, &window, [&window] { window.close(); });

  form->Create();
  starting = false;
  std::unique_ptr<ConvertCommandServer> convertCommand;
  if (!endedWhileStarting) {
    errorBox.Silenced = false;
    convertCommand = ServeConvertCommand(*form, clipboard);
    windowShown = true;
    window.ShowFirstTime();
    SaveWhenTheDisplayGoes(*form);
    application.exec();
    gRunningForm = nullptr;
    windowShown = false;
  }

  convertCommand.reset();
  window.hide();
  poll.Stop();
  clipboard.OnTokenMoved = nullptr;
  clipboard.OnReadFinished = nullptr;
  clipboard.OnTextTooLarge = nullptr;
  form->Destroy();
  form.reset();
  return 0;
}
