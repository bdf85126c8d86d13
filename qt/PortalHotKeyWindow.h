// The hot-key window on a Wayland desktop. Kavirel is an X11 program there (through Xwayland),
// and the compositor hands key presses to an X11 grab only while an X11 window has the focus.
// Where the desktop portal offers global shortcuts (org.freedesktop.portal.GlobalShortcuts:
// KDE Plasma, GNOME 48 and others), the hot key is bound there instead, and the compositor
// reports its presses wherever the focus is. Until the portal has said whether it offers them
// (a D-Bus call that may have to start the portal first), and wherever it does not, the X11 grab
// serves, as on an X11 desktop.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "Services.h"
#include "X11HotKeyWindow.h"

namespace kavirel {

// One global shortcut bound through the portal, in a session of its own. Everything here is
// asynchronous: the portal may show the user a dialog before it answers.
class PortalShortcut : public QObject {
  Q_OBJECT

 public:
  explicit PortalShortcut(QDBusConnection bus);
  ~PortalShortcut() override;

  // Asks whether the portal offers global shortcuts; done(true) when it does.
  void AskOffered(std::function<void(bool offered)> done);
  // Opens a session and binds the shortcut with this preferred trigger (empty: the user picks).
  void Bind(const QString& trigger);
  // Closes the session, or the one still being opened; the shortcut is free again.
  void Release();

  // A press of the bound shortcut, delivered as an event of its own on the UI thread.
  std::function<void()> OnActivated;

  static const QString ShortcutId;
  static const QString Description;
  // The trigger in the form of the XDG shortcuts specification ("CTRL+t"); empty for keys
  // that have no name there that we know.
  static QString Trigger(unsigned modifiers, unsigned virtualKey);

 private Q_SLOTS:
  void SessionCreated(const QDBusMessage& response);
  void ShortcutsBound(const QDBusMessage& response);
  void Activated(const QDBusMessage& signal);
  void SessionClosed(const QDBusMessage& signal);

 private:
  // Calls a method whose answer comes as a Response signal on a request object of our own.
  void CallWithRequest(const QString& method, QList<QVariant> arguments, QVariantMap options, const char* slot);
  QString RequestPath(const QString& token) const;
  void Listen(const QString& request, const char* slot);
  bool StopListening(const QString& request);
  void CloseSession(const QString& session);
  void ForgetSession();

  QDBusConnection FBus;
  QString FSender;  // our unique bus name as the portal writes it in object paths
  QString FSession;
  QString FTrigger;
  // The request whose answer counts; answers to others (asked before a release) are stale.
  QString FPendingRequest;
  QHash<QString, const char*> FRequests;  // request objects we listen to, with their slots
  unsigned FTokens = 0;
};

class PortalHotKeyWindow : public IHotKeyWindow {
 public:
  explicit PortalHotKeyWindow(QDBusConnection bus);
  ~PortalHotKeyWindow() override;

  TWndMethod WindowProc() const override { return FWindowProc; }
  void SetWindowProc(TWndMethod proc) override { FWindowProc = std::move(proc); }
  // Through the portal the answer is "asked for": whether the user lets the binding stand is
  // known only later. A refusal there leaves the key silent until the box is switched off and
  // on again, as a refused grab does.
  bool RegisterHotKey(int id, unsigned modifiers, unsigned virtualKey) override;
  bool UnregisterHotKey(int id) override;

 private:
  enum class TPath { Asking, X11, Portal };
  void PortalAnswered(bool offered);
  void Deliver();

  TWndMethod FWindowProc;
  TPath FPath = TPath::Asking;
  X11HotKeyWindow FX11;
  PortalShortcut FPortal;
  bool FRegistered = false;
  int FId = 0;
  unsigned FModifiers = 0;
  unsigned FVirtualKey = 0;
};

// The hot-key window for this session: the portal's on a Wayland desktop with a session bus,
// the X11 grab everywhere else.
std::unique_ptr<IHotKeyWindow> MakeHotKeyWindow();

}  // namespace kavirel
