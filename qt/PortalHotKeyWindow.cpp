#include "PortalHotKeyWindow.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QFileInfo>
#include <QMetaObject>
#include <QStringList>

namespace kavirel {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
// Long enough for a portal that D-Bus has to start first; the X11 grab serves meanwhile.
constexpr int kAskTimeoutMs = 15000;
// The session's handle token, the same for the program's life: KDE's backend names the
// desktop's shortcut component after it, and a new token at every binding (the box checked
// again) would make a new component while the old one kept the key.
const QString kSessionToken = QStringLiteral("kavirel");

// One entry of BindShortcuts' a(sa{sv}).
struct ShortcutEntry {
  QString Id;
  QVariantMap Properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const ShortcutEntry& entry) {
  argument.beginStructure();
  argument << entry.Id << entry.Properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, ShortcutEntry& entry) {
  argument.beginStructure();
  argument >> entry.Id >> entry.Properties;
  argument.endStructure();
  return argument;
}

QString PathText(const QVariant& value) {
  // The portal names the session with a string; some versions send an object path.
  if (value.canConvert<QDBusObjectPath>()) {
    const QString path = value.value<QDBusObjectPath>().path();
    if (!path.isEmpty()) return path;
  }
  return value.toString();
}

}  // namespace

}  // namespace kavirel

Q_DECLARE_METATYPE(kavirel::ShortcutEntry)

namespace kavirel {

const QString PortalShortcut::ShortcutId = QStringLiteral("plain-text");
const QString PortalShortcut::Description =
    QStringLiteral("Vágólap formázott tartalmának egyszerű szövegre konvertálása (Kavirel)");

QString PortalShortcut::Trigger(unsigned modifiers, unsigned virtualKey) {
  QString key;
  if (virtualKey >= 'A' && virtualKey <= 'Z') {
    key = QChar(static_cast<char16_t>(virtualKey - 'A' + 'a'));
  } else if (virtualKey >= '0' && virtualKey <= '9') {
    key = QChar(static_cast<char16_t>(virtualKey));
  } else if (virtualKey >= 0x70 && virtualKey <= 0x87) {
    key = QStringLiteral("F%1").arg(virtualKey - 0x70 + 1);
  } else {
    return {};
  }
  QStringList parts;
  if (modifiers & MOD_CONTROL_FLAG) parts << QStringLiteral("CTRL");
  if (modifiers & MOD_ALT_FLAG) parts << QStringLiteral("ALT");
  if (modifiers & MOD_SHIFT_FLAG) parts << QStringLiteral("SHIFT");
  parts << key;
  return parts.join(QLatin1Char('+'));
}

PortalShortcut::PortalShortcut(QDBusConnection bus) : FBus(std::move(bus)) {
  qDBusRegisterMetaType<ShortcutEntry>();
  qDBusRegisterMetaType<QList<ShortcutEntry>>();
  // ":1.42" appears in the portal's object paths as "1_42".
  FSender = FBus.baseService().mid(1).replace(QLatin1Char('.'), QLatin1Char('_'));
  FBus.connect(kPortalService, kPortalPath, kShortcutsInterface, QStringLiteral("Activated"), this,
               SLOT(Activated(QDBusMessage)));
}

PortalShortcut::~PortalShortcut() { Release(); }

void PortalShortcut::AskOffered(std::function<void(bool offered)> done) {
  QDBusMessage ask = QDBusMessage::createMethodCall(
      kPortalService, kPortalPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  ask << kShortcutsInterface << QStringLiteral("version");
  auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(ask, kAskTimeoutMs), this);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, done = std::move(done)] {
    watcher->deleteLater();
    const QDBusPendingReply<QDBusVariant> reply = *watcher;
    // No portal, no such interface, or no answer in time: the grab stays.
    done(!reply.isError() && reply.value().variant().toUInt() >= 1);
  });
}

QString PortalShortcut::RequestPath(const QString& token) const {
  return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(FSender, token);
}

void PortalShortcut::Listen(const QString& request, const char* slot) {
  FRequests.insert(request, slot);
  FBus.connect(kPortalService, request, kRequestInterface, QStringLiteral("Response"), this, slot);
}

bool PortalShortcut::StopListening(const QString& request) {
  if (!FRequests.contains(request)) return false;
  FBus.disconnect(kPortalService, request, kRequestInterface, QStringLiteral("Response"), this,
                  FRequests.take(request));
  return true;
}

QString PortalShortcut::CallWithRequest(const QString& method, QList<QVariant> arguments, QVariantMap options,
                                        const char* slot) {
  const QString token = QStringLiteral("kavirel%1").arg(++FTokens);
  options.insert(QStringLiteral("handle_token"), token);
  // Listen before asking: the answer may come before the call itself returns.
  const QString expected = RequestPath(token);
  Listen(expected, slot);
  FPendingRequest = expected;

  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kShortcutsInterface, method);
  arguments << options;
  call.setArguments(arguments);
  auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(call), this);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, expected, slot] {
    watcher->deleteLater();
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    const QString actual = reply.isError() ? QString() : reply.value().path();
    if (actual == expected || !StopListening(expected)) return;
    if (FCreating == expected) FCreating = actual;
    if (actual.isEmpty()) {
      // The call itself failed (no such method, the portal gone, no answer in time): no
      // Response will come.
      if (FPendingRequest == expected) {
        FPendingRequest.clear();
        BindFailed();
      }
      return;
    }
    // A portal that ignored our token names another request object: listen there instead.
    Listen(actual, slot);
    if (FPendingRequest == expected) FPendingRequest = actual;
  });
  return expected;
}

QVariant PortalShortcut::Shortcuts() const {
  ShortcutEntry entry;
  entry.Id = ShortcutId;
  entry.Properties.insert(QStringLiteral("description"), Description);
  if (!FTrigger.isEmpty()) entry.Properties.insert(QStringLiteral("preferred_trigger"), FTrigger);
  return QVariant::fromValue(QList<ShortcutEntry>{entry});
}

void PortalShortcut::Bind(const QString& trigger) {
  FTrigger = trigger;
  if (!FCreating.isEmpty()) {
    // A session with our one token is being opened (asked for before a release): it serves.
    FPendingRequest = FCreating;
    return;
  }
  Release();
  // The shortcut goes with the session too: KDE's backend (5.27, 6.0) binds only what comes
  // with CreateSession, and answers BindShortcuts with what the session has; others bind in
  // BindShortcuts. Both calls are made, so either kind binds.
  QVariantMap options;
  options.insert(QStringLiteral("session_handle_token"), kSessionToken);
  options.insert(QStringLiteral("shortcuts"), Shortcuts());
  FCreating = CallWithRequest(QStringLiteral("CreateSession"), {}, options, SLOT(SessionCreated(QDBusMessage)));
}

void PortalShortcut::SessionCreated(const QDBusMessage& response) {
  if (!StopListening(response.path())) return;
  if (response.path() == FCreating) FCreating.clear();
  const QList<QVariant> arguments = response.arguments();
  const uint code = arguments.size() >= 2 ? arguments.at(0).toUInt() : 2;
  const QString session =
      arguments.size() >= 2 ? PathText(qdbus_cast<QVariantMap>(arguments.at(1)).value(QStringLiteral("session_handle")))
                            : QString();
  if (response.path() != FPendingRequest) {
    // Released while the session was being opened: it is not wanted any more.
    if (code == 0 && !session.isEmpty()) CloseSession(session);
    return;
  }
  FPendingRequest.clear();
  if (code != 0 || session.isEmpty()) {  // refused or cancelled
    BindFailed();
    return;
  }
  FSession = session;
  FBus.connect(kPortalService, FSession, kSessionInterface, QStringLiteral("Closed"), this,
               SLOT(SessionClosed(QDBusMessage)));

  CallWithRequest(QStringLiteral("BindShortcuts"),
                  {QVariant::fromValue(QDBusObjectPath(FSession)), Shortcuts(), QString()}, {},
                  SLOT(ShortcutsBound(QDBusMessage)));
}

void PortalShortcut::ShortcutsBound(const QDBusMessage& response) {
  if (!StopListening(response.path()) || response.path() != FPendingRequest) return;
  FPendingRequest.clear();
  const QList<QVariant> arguments = response.arguments();
  const uint code = arguments.size() >= 2 ? arguments.at(0).toUInt() : 2;
  const QVariantMap results = arguments.size() >= 2 ? qdbus_cast<QVariantMap>(arguments.at(1)) : QVariantMap();
  // The portal answers with the shortcuts the session now has. Only one listed there is
  // bound: the key is not, where the user took it out in the portal's dialog, or where the
  // desktop bound nothing and says so only by an empty list.
  bool ours = false;
  for (const ShortcutEntry& entry : qdbus_cast<QList<ShortcutEntry>>(results.value(QStringLiteral("shortcuts")))) {
    ours = ours || entry.Id == ShortcutId;
  }
  if (code != 0 || !ours || FSession.isEmpty()) {
    BindFailed();
    return;
  }
  FBound = true;
  if (OnBindAnswered) OnBindAnswered(true);
}

void PortalShortcut::BindFailed() {
  Release();
  if (OnBindAnswered) OnBindAnswered(false);
}

void PortalShortcut::Activated(const QDBusMessage& signal) {
  const QList<QVariant> arguments = signal.arguments();
  if (FSession.isEmpty() || arguments.size() < 2) return;
  if (PathText(arguments.at(0)) != FSession || arguments.at(1).toString() != ShortcutId) return;
  // Delivered as an event of its own, outside D-Bus' dispatch: the handler may open a modal
  // error box.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (OnActivated) OnActivated();
      },
      Qt::QueuedConnection);
}

void PortalShortcut::SessionClosed(const QDBusMessage& signal) {
  if (signal.path() != FSession) return;
  const bool wasBound = FBound;
  ForgetSession();
  if (wasBound && OnLost) OnLost();
}

void PortalShortcut::ForgetSession() {
  FBound = false;
  if (FSession.isEmpty()) return;
  FBus.disconnect(kPortalService, FSession, kSessionInterface, QStringLiteral("Closed"), this,
                  SLOT(SessionClosed(QDBusMessage)));
  FSession.clear();
}

void PortalShortcut::Forget() {
  FPendingRequest.clear();
  FCreating.clear();
  for (const QString& request : FRequests.keys()) StopListening(request);
  ForgetSession();
}

void PortalShortcut::CloseSession(const QString& session) {
  QDBusMessage close =
      QDBusMessage::createMethodCall(kPortalService, session, kSessionInterface, QStringLiteral("Close"));
  FBus.asyncCall(close);  // nobody waits for its answer
}

void PortalShortcut::Release() {
  FPendingRequest.clear();  // an answer still on its way is stale now
  FBound = false;
  if (FSession.isEmpty()) return;
  const QString session = FSession;
  ForgetSession();
  CloseSession(session);
}

PortalHotKeyWindow::PortalHotKeyWindow(QDBusConnection bus)
    : FPortal(bus), FWatcher(kPortalService, bus, QDBusServiceWatcher::WatchForOwnerChange) {
  FWindowProc = [](TMessage&) {};
  FX11.SetWindowProc([this](TMessage& message) {
    if (FWindowProc) FWindowProc(message);
  });
  FPortal.OnActivated = [this] { Deliver(); };
  FPortal.OnBindAnswered = [this](bool) { UpdateGrab(); };
  FPortal.OnLost = [this] { UpdateGrab(); };
  // A portal that starts after us (the desktop session still starting), or starts again, is
  // asked anew.
  QObject::connect(&FWatcher, &QDBusServiceWatcher::serviceOwnerChanged, &FWatcher,
                   [this](const QString&, const QString& oldOwner, const QString& newOwner) {
                     PortalOwnerChanged(oldOwner, newOwner);
                   });
  AskPortal();
}

PortalHotKeyWindow::~PortalHotKeyWindow() {
  if (FRegistered) UnregisterHotKey(FId);
}

bool PortalHotKeyWindow::RegisterHotKey(int id, unsigned modifiers, unsigned virtualKey) {
  if (FRegistered) return false;
  FId = id;
  FModifiers = modifiers;
  FVirtualKey = virtualKey;
  FRegistered = true;
  UpdateGrab();
  if (FOffered) FPortal.Bind(PortalShortcut::Trigger(modifiers, virtualKey));
  return true;
}

bool PortalHotKeyWindow::UnregisterHotKey(int id) {
  if (!FRegistered || id != FId) return false;
  FRegistered = false;
  FPortal.Release();
  UpdateGrab();
  return true;
}

void PortalHotKeyWindow::AskPortal() {
  const unsigned question = ++FAsked;
  FPortal.AskOffered([this, question](bool offered) {
    if (question == FAsked) PortalAnswered(offered);
  });
}

void PortalHotKeyWindow::PortalAnswered(bool offered) {
  FOffered = offered;
  if (offered && FRegistered && !FPortal.Bound() && !FPortal.Binding()) {
    FPortal.Bind(PortalShortcut::Trigger(FModifiers, FVirtualKey));
  }
}

void PortalHotKeyWindow::PortalOwnerChanged(const QString& oldOwner, const QString& newOwner) {
  if (!oldOwner.isEmpty()) {
    // The portal we spoke to has gone, and its session and binding with it: the grab serves
    // until a new one binds. Its answers still on their way count no more.
    FOffered = false;
    ++FAsked;
    FPortal.Forget();
    UpdateGrab();
  }
  // A portal that has just come (started for our first question, or by the desktop after us)
  // is asked, unless it has answered already.
  if (!newOwner.isEmpty() && !FOffered) AskPortal();
}

void PortalHotKeyWindow::UpdateGrab() {
  const bool wanted = FRegistered && !FPortal.Bound();
  if (wanted && !FGrabbed) {
    // Refused (another program holds the key): tried again at the next change of the portal's
    // state or the next registration.
    FGrabbed = FX11.RegisterHotKey(FId, FModifiers, FVirtualKey);
  } else if (!wanted && FGrabbed) {
    FX11.UnregisterHotKey(FId);
    FGrabbed = false;
  }
}

void PortalHotKeyWindow::Deliver() {
  if (!FRegistered || !FPortal.Bound()) return;
  TMessage hotKey;
  hotKey.Msg = WM_HOTKEY_MESSAGE;
  hotKey.WParam = static_cast<std::uintptr_t>(FId);
  if (FWindowProc) FWindowProc(hotKey);
}

std::unique_ptr<IHotKeyWindow> MakeHotKeyWindow() {
  const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
                       qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland");
  // Without a session bus there is no portal; asking for one then would have D-Bus start a
  // bus of its own for us.
  const bool sessionBus = !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
                          (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") &&
                           QFileInfo::exists(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/bus")));
  if (wayland && sessionBus) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) return std::make_unique<PortalHotKeyWindow>(bus);
  }
  return std::make_unique<X11HotKeyWindow>();
}

}  // namespace kavirel
