#include "SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>

namespace kavirel {

namespace {

constexpr const char* kRequest = "raise";
constexpr const char* kCameForward = "ok";
constexpr const char* kEnding = "ending";
constexpr std::size_t kMaxLine = 64;
// A connection that has not said what it wants by then is dropped.
constexpr int kRequestTimeoutMs = 5000;
// How often a later start looks again while the running copy starts up or ends.
constexpr int kRetryMs = 50;
constexpr int kMaxConnections = 16;

// The address of a name in the abstract namespace: a zero byte, then the name, no terminator.
socklen_t FillAbstractAddress(const std::string& name, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (name.empty() || name.size() + 1 > sizeof address.sun_path) return 0;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// Anyone on the machine may connect to an abstract socket, and anyone may bind a name there:
// both sides talk only to a process of the same user.
bool PeerIsThisUser(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && length == sizeof credentials &&
         credentials.uid == ::geteuid();
}

bool SendLine(int fd, std::string line) {
  line += '\n';
  // A few bytes into an empty socket never block; a peer that has gone is no error of ours.
  return ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(line.size());
}

int MsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 60 * 60 * 1000));
}

enum class TAnswer { CameForward, Ending, None };

// One request to the copy that holds the folder's lock; waits for its answer until the deadline.
TAnswer AskToComeForward(const std::string& channel, std::chrono::steady_clock::time_point deadline) {
  sockaddr_un address;
  const socklen_t length = FillAbstractAddress(channel, address);
  if (length == 0) return TAnswer::None;
  // Not blocking: a listen queue that is full refuses at once rather than making us wait.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return TAnswer::None;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || !PeerIsThisUser(fd) ||
      !SendLine(fd, kRequest)) {
    ::close(fd);
    return TAnswer::None;
  }
  std::string answer;
  for (;;) {
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, MsLeft(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[kMaxLine];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
    const auto end = answer.find('\n');
    if (end != std::string::npos) {
      answer.resize(end);
      ::close(fd);
      if (answer == kCameForward) return TAnswer::CameForward;
      if (answer == kEnding) return TAnswer::Ending;
      return TAnswer::None;
    }
    if (answer.size() > kMaxLine) break;
  }
  ::close(fd);
  return TAnswer::None;
}

// A window manager that prevents focus stealing weighs a request to activate a window by the
// time of the user's action behind it. Qt's own request carries the time of the last event the
// program saw, which for a program idle in the background is long past, and may be refused. The
// user has just asked for this window (by starting Kavirel again), so the request is made on the
// user's behalf, as a task bar makes it, with the server's time of now: a change of a property of
// our own on the window brings that time back in its notice. Where no window manager activates
// windows, Qt's own request, which then sets the focus itself, carries that time too.
class Activator : public QObject, public QAbstractNativeEventFilter {
 public:
  // The one activator of the application, made on first use; nullptr off X11.
  static Activator* Instance() {
    static QPointer<Activator> instance;
    if (!instance && qApp) {
      if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
        if (x11->connection()) instance = new Activator(x11->connection());
      }
    }
    return instance;
  }

  ~Activator() override {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
  }

  void Request(QWidget& widget) {
    const auto window = static_cast<xcb_window_t>(widget.winId());
    FPending[window] = &widget;
    xcb_change_property(FConnection, XCB_PROP_MODE_APPEND, window, FTimeAtom, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(FConnection);
  }

 private:
  explicit Activator(xcb_connection_t* connection) : QObject(qApp), FConnection(connection) {
    FRoot = xcb_setup_roots_iterator(xcb_get_setup(FConnection)).data->root;
    FTimeAtom = Intern("_KAVIREL_BRING_FORWARD");
    FActiveWindowAtom = Intern("_NET_ACTIVE_WINDOW");
    QCoreApplication::instance()->installNativeEventFilter(this);
  }

  xcb_atom_t Intern(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        FConnection, xcb_intern_atom(FConnection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
  }

  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) return false;
    const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    if (notify->atom != FTimeAtom || notify->state != XCB_PROPERTY_NEW_VALUE) return false;
    const auto found = FPending.find(notify->window);
    if (found == FPending.end()) return false;
    const QPointer<QWidget> widget = found->second;
    FPending.erase(found);
    const xcb_window_t window = notify->window;
    const xcb_timestamp_t time = notify->time;
    xcb_delete_property(FConnection, window, FTimeAtom);
    // Qt takes its own time from this event once the filter lets it through.
    QMetaObject::invokeMethod(
        this,
        [this, widget, window, time] {
          if (!widget) return;
          widget->activateWindow();
          xcb_client_message_event_t request{};
          request.response_type = XCB_CLIENT_MESSAGE;
          request.format = 32;
          request.window = window;
          request.type = FActiveWindowAtom;
          request.data.data32[0] = 2;  // the source: a tool acting for the user
          request.data.data32[1] = time;
          request.data.data32[2] = XCB_NONE;
          xcb_send_event(FConnection, 0, FRoot,
                         XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                         reinterpret_cast<const char*>(&request));
          xcb_flush(FConnection);
        },
        Qt::QueuedConnection);
    return false;
  }

  xcb_connection_t* FConnection;
  xcb_window_t FRoot = XCB_NONE;
  xcb_atom_t FTimeAtom = XCB_ATOM_NONE;
  xcb_atom_t FActiveWindowAtom = XCB_ATOM_NONE;
  std::map<xcb_window_t, QPointer<QWidget>> FPending;
};

}  // namespace

FolderLock::FolderLock(const std::string& folder) {
  if (folder.empty()) return;
  // Opening the folder to read writes nothing, and works in a folder that cannot be written.
  FFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FFd < 0) return;
  struct stat info {};
  if (::fstat(FFd, &info) != 0) {
    ::close(FFd);
    FFd = -1;
    return;
  }
  char name[96];
  std::snprintf(name, sizeof name, "kavirel/%lu/%llx/%llx", static_cast<unsigned long>(::geteuid()),
                static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino));
  FChannel = name;
  FState = TState::Busy;
  TryAgain();
}

FolderLock::~FolderLock() {
  if (FFd >= 0) ::close(FFd);
}

FolderLock::TState FolderLock::TryAgain() {
  if (FState != TState::Busy) return FState;
  for (;;) {
    if (::flock(FFd, LOCK_EX | LOCK_NB) == 0) return FState = TState::Held;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return FState = TState::Busy;
    // No locks on this file system (some network file systems): nothing tells copies apart.
    ::close(FFd);
    FFd = -1;
    return FState = TState::Unavailable;
  }
}

std::optional<int> BringRunningCopyForward(FolderLock& lock, std::chrono::milliseconds patience) {
  if (lock.State() != FolderLock::TState::Busy) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + patience;
  bool ending = false;
  for (;;) {
    // Asked once it is ending, the running copy is not asked again: it would bring its box
    // forward at every request.
    if (!ending) {
      switch (AskToComeForward(lock.ChannelName(), deadline)) {
        case TAnswer::CameForward: return kBroughtForward;
        case TAnswer::Ending: ending = true; break;
        case TAnswer::None: break;  // it starts up and serves nobody yet, or has just ended
      }
    }
    if (lock.TryAgain() != FolderLock::TState::Busy) return std::nullopt;
    if (MsLeft(deadline) == 0) break;
    ::poll(nullptr, 0, std::min(kRetryMs, MsLeft(deadline)));
  }
  std::fprintf(stderr, "%s\n",
               "Kavirel: ebből a mappából már fut egy Kavirel, de nem jött előre, és nem is ért véget; ez a példány "
               "nem indul el. (Kavirel already runs from this folder but neither came to the front nor ended; this "
               "copy does not start.)");
  return kRunningCopySilent;
}

// One asking start.
class BringForwardServer::Connection : public QObject {
 public:
  Connection(BringForwardServer* server, int fd) : QObject(server), FServer(server), FFd(fd) {
    FServer->FConnections.push_back(this);
    FNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    QObject::connect(FNotifier, &QSocketNotifier::activated, this, [this] { Read(); });
    FTimer.setSingleShot(true);
    QObject::connect(&FTimer, &QTimer::timeout, this, [this] { Finish(); });
    FTimer.start(kRequestTimeoutMs);
  }
  ~Connection() override {
    if (FFd >= 0) ::close(FFd);
    auto& all = FServer->FConnections;
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
  }

 private:
  void Read() {
    char buffer[kMaxLine];
    const ssize_t got = ::recv(FFd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got <= 0) {
      Finish();
      return;
    }
    FRequest.append(buffer, static_cast<std::size_t>(got));
    const auto end = FRequest.find('\n');
    if (end == std::string::npos) {
      if (FRequest.size() > kMaxLine) Finish();
      return;
    }
    if (FRequest.compare(0, end, kRequest) == 0 && end == std::strlen(kRequest)) {
      SendLine(FFd, FServer->FBringForward() ? kCameForward : kEnding);
    }
    Finish();
  }

  void Finish() {
    if (FFd < 0) return;
    FNotifier->setEnabled(false);
    FTimer.stop();
    ::close(FFd);
    FFd = -1;
    deleteLater();
  }

  BringForwardServer* FServer;
  int FFd;
  QSocketNotifier* FNotifier;
  QTimer FTimer;
  std::string FRequest;
};

BringForwardServer::BringForwardServer(const FolderLock& lock, std::function<bool()> bringForward)
    : FBringForward(std::move(bringForward)) {
  if (lock.State() != FolderLock::TState::Held) return;
  sockaddr_un address;
  const socklen_t length = FillAbstractAddress(lock.ChannelName(), address);
  if (length == 0) return;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // The name is free while we hold the lock, unless a process of another user took it: later
  // starts then find nobody to ask, and say so after a while.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, kMaxConnections) != 0) {
    ::close(fd);
    return;
  }
  FListener = fd;
  FNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  QObject::connect(FNotifier, &QSocketNotifier::activated, this, [this] { Accept(); });
}

BringForwardServer::~BringForwardServer() {
  if (FListener >= 0) {
    FNotifier->setEnabled(false);
    ::close(FListener);
  }
  while (!FConnections.empty()) delete FConnections.back();
}

void BringForwardServer::Accept() {
  for (;;) {
    const int fd = ::accept4(FListener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // EAGAIN: nobody else is waiting
    }
    if (!PeerIsThisUser(fd) || FConnections.size() >= static_cast<std::size_t>(kMaxConnections)) {
      ::close(fd);
      continue;
    }
    new Connection(this, fd);
  }
}

void BringWindowForward(QWidget& window) {
  if (window.isMinimized()) window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
  window.raise();
  if (Activator* activator = Activator::Instance()) {
    activator->Request(window);
  } else {
    window.activateWindow();
  }
}

}  // namespace kavirel
