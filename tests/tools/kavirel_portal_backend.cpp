// The desktop's half of the global-shortcuts portal, for tests: a backend that implements
// org.freedesktop.impl.portal.GlobalShortcuts behind the real xdg-desktop-portal frontend, where
// a real desktop (KDE's or GNOME's backend and its compositor) cannot run.
//
// It accepts every session and every binding at once, as a user who says yes, and reports what
// the frontend asked of it on stdout, one line each:
//   ready
//   session <session path> <app id> <shortcuts that came with it>
//   bind <session path> <shortcut id> <preferred trigger or -> <description>
//   close <session path>
// A line on stdin stands for the user:
//   activate   presses every bound shortcut once (Activated, then Deactivated)
//   decline    makes the next binding answer "cancelled by the user"
//   fail       makes the next binding fail with a D-Bus error, as a broken desktop's does
//
// Usage: kavirel_portal_backend BUS_NAME   (on the session bus of DBUS_SESSION_BUS_ADDRESS)
#include <unistd.h>

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMap>
#include <QSocketNotifier>
#include <QStringList>
#include <cstdio>

namespace {

const QString kRoot = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcuts = QStringLiteral("org.freedesktop.impl.portal.GlobalShortcuts");
const QString kSession = QStringLiteral("org.freedesktop.impl.portal.Session");
const QString kRequest = QStringLiteral("org.freedesktop.impl.portal.Request");
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr uint kVersion = 1;

// One entry of a(sa{sv}): a shortcut's id and its properties.
struct Shortcut {
  QString Id;
  QVariantMap Properties;
};

QDBusArgument& operator<<(QDBusArgument& argument, const Shortcut& shortcut) {
  argument.beginStructure();
  argument << shortcut.Id << shortcut.Properties;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Shortcut& shortcut) {
  argument.beginStructure();
  argument >> shortcut.Id >> shortcut.Properties;
  argument.endStructure();
  return argument;
}

void Say(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
  std::fflush(stdout);
}

QString PathOf(const QVariant& value) {
  if (value.canConvert<QDBusObjectPath>()) return value.value<QDBusObjectPath>().path();
  return value.toString();
}

}  // namespace

Q_DECLARE_METATYPE(Shortcut)

namespace {

class Backend : public QDBusVirtualObject {
 public:
  explicit Backend(QDBusConnection bus) : FBus(std::move(bus)) {}

  QString introspect(const QString&) const override { return {}; }

  bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
    const QString interface = message.interface();
    const QString member = message.member();
    const QList<QVariant> in = message.arguments();
    if (interface == kProperties && message.path() == kRoot) {
      if (member == QStringLiteral("Get")) {
        connection.send(message.createReply(QVariant::fromValue(QDBusVariant(kVersion))));
      } else {
        QVariantMap all;
        if (in.value(0).toString() == kShortcuts) all.insert(QStringLiteral("version"), kVersion);
        connection.send(message.createReply(all));
      }
      return true;
    }
    if (interface == kShortcuts && member == QStringLiteral("CreateSession") && in.size() >= 3) {
      const QString session = PathOf(in.at(1));
      FSessions.insert(session, {});
      // This backend binds only in BindShortcuts, as those from 6.1 on do; it says what came
      // with the session all the same.
      const QVariantMap options = qdbus_cast<QVariantMap>(in.value(3));
      Say(QStringLiteral("session %1 %2 %3")
              .arg(session, in.at(2).toString().isEmpty() ? QStringLiteral("-") : in.at(2).toString())
              .arg(qdbus_cast<QList<Shortcut>>(options.value(QStringLiteral("shortcuts"))).size()));
      connection.send(message.createReply({0u, QVariantMap()}));
      return true;
    }
    if (interface == kShortcuts && member == QStringLiteral("BindShortcuts") && in.size() >= 3) {
      const QString session = PathOf(in.at(1));
      QStringList ids;
      QList<Shortcut> bound;
      for (const Shortcut& wanted : qdbus_cast<QList<Shortcut>>(in.at(2))) {
        ids << wanted.Id;
        const QString trigger = wanted.Properties.value(QStringLiteral("preferred_trigger")).toString();
        Say(QStringLiteral("bind %1 %2 %3 %4")
                .arg(session, wanted.Id, trigger.isEmpty() ? QStringLiteral("-") : trigger,
                     wanted.Properties.value(QStringLiteral("description")).toString()));
        // As a desktop answers: the description, and the trigger the user now has.
        Shortcut answer{wanted.Id, {}};
        answer.Properties.insert(QStringLiteral("description"), wanted.Properties.value(QStringLiteral("description")));
        answer.Properties.insert(QStringLiteral("trigger_description"), trigger);
        bound << answer;
      }
      QVariantMap results;
      results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(bound));
      if (FFailNext) {
        FFailNext = false;
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                 QStringLiteral("the desktop could not bind")));
      } else if (FDeclineNext || !FSessions.contains(session)) {
        FDeclineNext = false;
        connection.send(message.createReply({1u, QVariantMap()}));
      } else {
        FSessions[session] = ids;
        connection.send(message.createReply({0u, results}));
      }
      return true;
    }
    if (interface == kShortcuts && member == QStringLiteral("ListShortcuts")) {
      QList<Shortcut> listed;
      for (const QString& id : FSessions.value(PathOf(in.value(1)))) listed << Shortcut{id, {}};
      QVariantMap results;
      results.insert(QStringLiteral("shortcuts"), QVariant::fromValue(listed));
      connection.send(message.createReply({0u, results}));
      return true;
    }
    if (interface == kSession && member == QStringLiteral("Close")) {
      FSessions.remove(message.path());
      Say(QStringLiteral("close %1").arg(message.path()));
      connection.send(message.createReply());
      return true;
    }
    if (interface == kRequest && member == QStringLiteral("Close")) {
      connection.send(message.createReply());
      return true;
    }
    connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                             QStringLiteral("no such method here")));
    return true;
  }

  void Command(const QString& line) {
    if (line == QStringLiteral("decline")) {
      FDeclineNext = true;
      Say(QStringLiteral("declining"));
    } else if (line == QStringLiteral("fail")) {
      FFailNext = true;
      Say(QStringLiteral("failing"));
    } else if (line == QStringLiteral("activate")) {
      for (auto it = FSessions.cbegin(); it != FSessions.cend(); ++it) {
        for (const QString& id : it.value()) {
          for (const char* name : {"Activated", "Deactivated"}) {
            QDBusMessage signal = QDBusMessage::createSignal(kRoot, kShortcuts, QString::fromLatin1(name));
            signal << QVariant::fromValue(QDBusObjectPath(it.key())) << id << qulonglong(++FTime) << QVariantMap();
            FBus.send(signal);
          }
          Say(QStringLiteral("activated %1 %2").arg(it.key(), id));
        }
      }
      Say(QStringLiteral("done"));
    }
  }

 private:
  QDBusConnection FBus;
  QMap<QString, QStringList> FSessions;  // open sessions and their bound shortcuts
  bool FDeclineNext = false;
  bool FFailNext = false;
  qulonglong FTime = 0;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  qDBusRegisterMetaType<Shortcut>();
  qDBusRegisterMetaType<QList<Shortcut>>();
  if (argc != 2) {
    std::fprintf(stderr, "usage: kavirel_portal_backend BUS_NAME\n");
    return 2;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    std::fprintf(stderr, "no session bus\n");
    return 1;
  }
  Backend backend(bus);
  if (!bus.registerVirtualObject(kRoot, &backend, QDBusConnection::SubPath) ||
      !bus.registerService(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "cannot take the bus name\n");
    return 1;
  }
  QString pending;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
    char buffer[256];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got <= 0) {
      application.quit();  // the test has gone
      return;
    }
    pending += QString::fromUtf8(buffer, static_cast<int>(got));
    qsizetype end;
    while ((end = pending.indexOf(QLatin1Char('\n'))) >= 0) {
      backend.Command(pending.left(end).trimmed());
      pending.remove(0, end + 1);
    }
  });
  Say(QStringLiteral("ready"));
  return application.exec();
}
