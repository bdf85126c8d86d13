// The hot-key window on a Wayland desktop. Kavirel is an X11 program there (through Xwayland),
// and the compositor hands key presses to an X11 grab only while an X11 window has the focus.
// Where the desktop portal offers global shortcuts (org.freedesktop.portal.GlobalShortcuts:
// KDE Plasma, GNOME 48 and others), the hot key is bound there, and the compositor reports its
// presses wherever the focus is. Whenever the portal holds no binding for us (it has not
// answered yet, it offers no global shortcuts, the user declined, the call failed, the portal
// is not on the bus yet or has gone), the X11 grab serves, as on an X11 desktop; a portal that
// comes onto the bus later is asked again, and the grab is released once the portal has bound
// the key, never both at once, or one press would convert twice.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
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
  // Opens a session and binds the shortcut with this preferred trigger (empty: the user picks);
  // OnBindAnswered tells how it ended.
  void Bind(const QString& trigger);
  // Closes the session, or the one still being opened; the shortcut is free again.
  void Release();
  // The portal has left the bus: its session and its requests went with it.
  void Forget();
  // The portal has bound the shortcut, and the session still stands.
  bool Bound() const { return FBound; }
  // A Bind whose answer has not come yet.
  bool Binding() const { return !FPendingRequest.isEmpty(); }

  // A press of the bound shortcut, delivered as an event of its own on the UI thread.
  std::function<void()> OnActivated;
  // The answer to Bind: true when the shortcut is bound; false when the user declined, the
  // portal refused or a call failed.
  std::function<void(bool bound)> OnBindAnswered;
  // The portal closed a session whose shortcut was bound.
  std::function<void()> OnLost;

  static const QString ShortcutId;
  static const QString Description;
  // The preferred trigger as the portal takes it ("CTRL+t"); empty for keys whose name the
  // portal would not know.
  static QString Trigger(unsigned modifiers, unsigned virtualKey);

 private Q_SLOTS:
  void SessionCreated(const QDBusMessage& response);
  void ShortcutsBound(const QDBusMessage& response);
  void Activated(const QDBusMessage& signal);
  void SessionClosed(const QDBusMessage& signal);

 private:
  // The one shortcut, as the portal takes it: a list of (id, properties).
  QVariant Shortcuts() const;
  // Calls a method whose answer comes as a Response signal on a request object of our own;
  // returns that object's path.
  QString CallWithRequest(const QString& method, QList<QVariant> arguments, QVariantMap options, const char* slot);
  QString RequestPath(const QString& token) const;
  void Listen(const QString& request, const char* slot);
  bool StopListening(const QString& request);
  void CloseSession(const QString& session);
  void ForgetSession();
  // A bind that ends without the shortcut bound: its session is of no use any more.
  void BindFailed();

  QDBusConnection FBus;
  QString FSender;  // our unique bus name as the portal writes it in object paths
  QString FSession;
  QString FTrigger;
  bool FBound = false;
  // The request whose answer counts; answers to others (asked before a release) are stale.
  QString FPendingRequest;
  // The CreateSession whose answer has not come, even where it is not wanted any more: a
  // session of our one token is never asked for twice at once.
  QString FCreating;
  QHash<QString, const char*> FRequests;  // request objects we listen to, with their slots
  unsigned FTokens = 0;
};

class PortalHotKeyWindow : public IHotKeyWindow {
 public:
  explicit PortalHotKeyWindow(QDBusConnection bus);
  ~PortalHotKeyWindow() override;

  TWndMethod WindowProc() const override { return FWindowProc; }
  void SetWindowProc(TWndMethod proc) override { FWindowProc = std::move(proc); }
  // The answer is "taken": the grab serves at once where it can, and the portal's binding,
  // asked for, follows whenever the portal gives it. A portal that declines is asked again
  // when the box is switched off and on, or when a portal comes onto the bus anew.
  bool RegisterHotKey(int id, unsigned modifiers, unsigned virtualKey) override;
  bool UnregisterHotKey(int id) override;

 private:
  void AskPortal();
  void PortalAnswered(bool offered);
  void PortalOwnerChanged(const QString& oldOwner, const QString& newOwner);
  // The X11 grab serves exactly while the key is registered and the portal has not bound it.
  void UpdateGrab();
  void Deliver();

  TWndMethod FWindowProc;
  X11HotKeyWindow FX11;
  PortalShortcut FPortal;
  QDBusServiceWatcher FWatcher;
  bool FOffered = false;  // the portal now on the bus offers global shortcuts
  unsigned FAsked = 0;    // answers to earlier questions (to a portal since gone) are stale
  bool FGrabbed = false;
  bool FRegistered = false;
  int FId = 0;
  unsigned FModifiers = 0;
  unsigned FVirtualKey = 0;
};

// The hot-key window for this session: the portal's on a Wayland desktop with a session bus,
// the X11 grab everywhere else.
std::unique_ptr<IHotKeyWindow> MakeHotKeyWindow();

}  // namespace kavirel
