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
  QDBusMessage ask = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                    QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  ask << kShortcutsInterface << QStringLiteral("version");
  auto* watcher = new QDBusPendingCallWatcher(FBus.asyncCall(ask, kAskTimeoutMs), this);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                   [watcher, done = std::move(done)] {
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

void PortalShortcut::CallWithRequest(const QString& method, QList<QVariant> arguments, QVariantMap options,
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
    // A portal that ignored our token names another request object: listen there instead.
    if (!actual.isEmpty()) Listen(actual, slot);
    if (FPendingRequest == expected) FPendingRequest = actual;
  });
}

void PortalShortcut::Bind(const QString& trigger) {
  Release();
  FTrigger = trigger;
  QVariantMap options;
  options.insert(QStringLiteral("session_handle_token"), QStringLiteral("kavirel%1").arg(++FTokens));
  CallWithRequest(QStringLiteral("CreateSession"), {}, options, SLOT(SessionCreated(QDBusMessage)));
}

void PortalShortcut::SessionCreated(const QDBusMessage& response) {
  if (!StopListening(response.path())) return;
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
  if (code != 0 || session.isEmpty()) return;  // refused or cancelled: silent, as a refused grab
  FSession = session;
  FBus.connect(kPortalService, FSession, kSessionInterface, QStringLiteral("Closed"), this,
               SLOT(SessionClosed(QDBusMessage)));

  ShortcutEntry entry;
  entry.Id = ShortcutId;
  entry.Properties.insert(QStringLiteral("description"), Description);
  if (!FTrigger.isEmpty()) entry.Properties.insert(QStringLiteral("preferred_trigger"), FTrigger);
  const QList<ShortcutEntry> shortcuts{entry};
  CallWithRequest(QStringLiteral("BindShortcuts"),
                  {QVariant::fromValue(QDBusObjectPath(FSession)), QVariant::fromValue(shortcuts), QString()}, {},
                  SLOT(ShortcutsBound(QDBusMessage)));
}

void PortalShortcut::ShortcutsBound(const QDBusMessage& response) {
  // Whatever the user chose in the portal's dialog stands; there is nothing to do here but to
  // stop listening. A refusal leaves the session without the shortcut, so it never fires.
  if (StopListening(response.path()) && response.path() == FPendingRequest) FPendingRequest.clear();
}

void PortalShortcut::Activated(const QDBusMessage& signal) {
  const QList<QVariant> arguments = signal.arguments();
  if (FSession.isEmpty() || arguments.size() < 2) return;
  if (PathText(arguments.at(0)) != FSession || arguments.at(1).toString() != ShortcutId) return;
  // Delivered as an event of its own, outside D-Bus' dispatch: the handler may open a modal
  // error box.
  QMetaObject::invokeMethod(
      this, [this] { if (OnActivated) OnActivated(); }, Qt::QueuedConnection);
}

void PortalShortcut::SessionClosed(const QDBusMessage& signal) {
  if (signal.path() == FSession) ForgetSession();
}

void PortalShortcut::ForgetSession() {
  if (FSession.isEmpty()) return;
  FBus.disconnect(kPortalService, FSession, kSessionInterface, QStringLiteral("Closed"), this,
                  SLOT(SessionClosed(QDBusMessage)));
  FSession.clear();
}

void PortalShortcut::CloseSession(const QString& session) {
  QDBusMessage close = QDBusMessage::createMethodCall(kPortalService, session, kSessionInterface, QStringLiteral("Close"));
  FBus.asyncCall(close);  // nobody waits for its answer
}

void PortalShortcut::Release() {
  FPendingRequest.clear();  // an answer still on its way is stale now
  if (FSession.isEmpty()) return;
  const QString session = FSession;
  ForgetSession();
  CloseSession(session);
}

PortalHotKeyWindow::PortalHotKeyWindow(QDBusConnection bus) : FPortal(std::move(bus)) {
  FWindowProc = [](TMessage&) {};
  FX11.SetWindowProc([this](TMessage& message) {
    if (FWindowProc) FWindowProc(message);
  });
  FPortal.OnActivated = [this] { Deliver(); };
  FPortal.AskOffered([this](bool offered) { PortalAnswered(offered); });
}

PortalHotKeyWindow::~PortalHotKeyWindow() {
  if (FRegistered) UnregisterHotKey(FId);
}

bool PortalHotKeyWindow::RegisterHotKey(int id, unsigned modifiers, unsigned virtualKey) {
  if (FRegistered) return false;
  FId = id;
  FModifiers = modifiers;
  FVirtualKey = virtualKey;
  if (FPath == TPath::Portal) {
    FPortal.Bind(PortalShortcut::Trigger(modifiers, virtualKey));
    FRegistered = true;
  } else {
    FRegistered = FX11.RegisterHotKey(id, modifiers, virtualKey);
  }
  return FRegistered;
}

bool PortalHotKeyWindow::UnregisterHotKey(int id) {
  if (!FRegistered || id != FId) return false;
  if (FPath == TPath::Portal) {
    FPortal.Release();
  } else {
    FX11.UnregisterHotKey(id);
  }
  FRegistered = false;
  return true;
}

void PortalHotKeyWindow::PortalAnswered(bool offered) {
  if (FPath != TPath::Asking) return;
  if (!offered) {
    FPath = TPath::X11;
    return;
  }
  FPath = TPath::Portal;
  // The grab served while we asked; from now on the portal does, never both, or one press
  // would convert twice.
  if (FRegistered) {
    FX11.UnregisterHotKey(FId);
    FPortal.Bind(PortalShortcut::Trigger(FModifiers, FVirtualKey));
  }
}

void PortalHotKeyWindow::Deliver() {
  if (!FRegistered || FPath != TPath::Portal) return;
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
