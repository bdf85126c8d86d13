#include "ConvertCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace kavirel {

namespace {

constexpr const char* kSocketName = "kavirel.socket";
// Held while a copy takes the socket over, so that two copies never both replace it.
constexpr const char* kLockSuffix = ".lock";
constexpr const char* kRequest = "convert";
constexpr const char* kWatch = "watch";
constexpr std::size_t kMaxLine = 512;
// A connection that has not said what it wants by then is dropped.
constexpr int kRequestTimeoutMs = 5000;
// The conversion is bounded by the clipboard's own answer timeouts; this only covers a running
// copy that is stuck, so that a shortcut never leaves a command hanging.
constexpr int kAnswerTimeoutMs = 20000;
// Requests open at once; more wait in the listen queue (as deep as the system allows) until
// one of these is answered.
constexpr std::size_t kMaxRequests = 32;
// Other copies watching this one.
constexpr std::size_t kMaxWatchers = 32;
// A copy that could neither take the socket nor watch the one that serves it tries again then.
constexpr int kTryAgainMs = 1000;

constexpr const char* kNoRuntimeDir =
    "Kavirel: az XDG_RUNTIME_DIR nincs beállítva, vagy más felhasználó is hozzáfér. "
    "(XDG_RUNTIME_DIR is not set or not private to this user.)";
constexpr const char* kPathTooLong =
    "Kavirel: az XDG_RUNTIME_DIR útvonala túl hosszú. (The path of XDG_RUNTIME_DIR is too long.)";
constexpr const char* kNotRunning = "Kavirel: nem fut Kavirel. (Kavirel is not running.)";
constexpr const char* kSwitchedOff =
    "Kavirel: a konvertálás ki van kapcsolva (a jelölőnégyzet nincs bejelölve). "
    "(The conversion is switched off.)";
constexpr const char* kFailedPrefix = "Kavirel: a konvertálás nem sikerült: ";
constexpr const char* kFailedSuffix = " (The conversion failed.)";
constexpr const char* kUsage =
    "Használat: Kavirel [--convert]\n"
    "  --convert  a futó Kavirel a vágólap tartalmát egyszerű szövegre konvertálja (mint a Ctrl+T)\n"
    "Usage: Kavirel [--convert]\n"
    "  --convert  the running Kavirel converts the clipboard to plain text (as Ctrl+T does)";
constexpr const char* kNoAnswer =
    "Kavirel: a futó Kavirel 20 másodperc alatt sem válaszolt. (The running Kavirel did not answer within 20 seconds.)";
constexpr const char* kClosedWithoutAnswer =
    "Kavirel: a futó Kavirel válasz nélkül bontotta a kapcsolatot (közben bezárták?). "
    "(The running Kavirel closed the connection without answering; was it closed meanwhile?)";

bool FillAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

bool PeerIsThisUser(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && length == sizeof credentials &&
         credentials.uid == ::geteuid();
}

bool SendLine(int fd, std::string line) {
  line += '\n';
  // A few bytes into an empty socket: never blocks. A peer that has gone is no error of ours.
  return ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(line.size());
}

// The other end has closed its side: an asker that gave up, a watched copy that ended.
bool PeerHasGone(int fd) {
  pollfd state{fd, POLLRDHUP, 0};
  return ::poll(&state, 1, 0) > 0 && (state.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void PrintError(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }

// What has the socket's name when it is not our socket: in Hungarian and in English.
std::optional<std::pair<const char*, const char*>> SomethingElseAt(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  if (S_ISSOCK(info.st_mode)) {
    if (info.st_uid == ::geteuid()) return std::nullopt;
    return std::make_pair("egy más felhasználó socketje", "another user's socket");
  }
  if (S_ISREG(info.st_mode)) return std::make_pair("egy fájl", "a file");
  if (S_ISDIR(info.st_mode)) return std::make_pair("egy mappa", "a folder");
  if (S_ISLNK(info.st_mode)) return std::make_pair("egy szimbolikus link", "a symbolic link");
  return std::make_pair("egy másfajta fájl", "a special file");
}

std::string InTheWay(const std::string& path, const std::pair<const char*, const char*>& what) {
  return "Kavirel: " + path + ": itt " + what.first +
         " van, nem a Kavirel socketje. Távolítsa el, majd a Kavirel ablakában kapcsolja ki és újra be "
         "a jelölőnégyzetet (vagy indítsa újra a Kavirelt). (" +
         path + " is " + what.second +
         ", not Kavirel's socket: remove it, then uncheck and check the box in Kavirel's window, or start "
         "Kavirel again.)";
}

// The takeover lock: held only for a few system calls, and never waited for.
class TakeoverLock {
 public:
  explicit TakeoverLock(const std::string& socketPath) {
    FFd = ::open((socketPath + kLockSuffix).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (FFd >= 0 && ::flock(FFd, LOCK_EX | LOCK_NB) != 0) {
      ::close(FFd);
      FFd = -1;
    }
  }
  ~TakeoverLock() {
    if (FFd >= 0) ::close(FFd);  // releases the lock
  }
  TakeoverLock(const TakeoverLock&) = delete;
  TakeoverLock& operator=(const TakeoverLock&) = delete;
  bool Held() const { return FFd >= 0; }

 private:
  int FFd = -1;
};

}  // namespace

std::string ConvertSocketPath(std::string* problem) {
  const char* folder = std::getenv("XDG_RUNTIME_DIR");
  struct stat info {};
  // Only a folder of this user's that nobody else may enter keeps the socket to this user.
  if (!folder || folder[0] != '/' || ::stat(folder, &info) != 0 || !S_ISDIR(info.st_mode) ||
      info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    if (problem) *problem = kNoRuntimeDir;
    return {};
  }
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  path += '/';
  path += kSocketName;
  sockaddr_un address;
  if (!FillAddress(path, address)) {
    if (problem) *problem = kPathTooLong;
    return {};
  }
  return path;
}

std::optional<int> RunCommandLine(int argc, char** argv) {
  if (argc <= 1) return std::nullopt;
  if (argc == 2 && std::strcmp(argv[1], "--convert") == 0) return RunConvertCommand();
  PrintError(kUsage);
  return kConvertUsage;
}

int RunConvertCommand() {
  std::string problem;
  const std::string path = ConvertSocketPath(&problem);
  if (path.empty()) {
    PrintError(problem);
    return kConvertNoKavirel;
  }
  if (const auto what = SomethingElseAt(path)) {
    PrintError(InTheWay(path, *what));
    return kConvertNoKavirel;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
  auto msLeft = [&deadline] {
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count()));
  };
  sockaddr_un address;
  FillAddress(path, address);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    PrintError(kNotRunning);
    return kConvertNoKavirel;
  }
  // A full listen queue (a program that is stuck, with many asking) refuses at once rather
  // than making us wait: ask again until the deadline.
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    if (errno == EINTR) continue;
    if (errno == EAGAIN && msLeft() > 0) {
      ::poll(nullptr, 0, std::min(msLeft(), 20));
      continue;
    }
    const bool queueFull = errno == EAGAIN;
    ::close(fd);
    PrintError(queueFull ? kNoAnswer : kNotRunning);
    return queueFull ? kConvertNoAnswer : kConvertNoKavirel;
  }
  if (!PeerIsThisUser(fd) || !SendLine(fd, kRequest)) {
    ::close(fd);
    PrintError(kNotRunning);
    return kConvertNoKavirel;
  }

  std::string answer;
  bool complete = false;
  bool closed = false;
  while (!complete && !closed) {
    if (msLeft() <= 0) break;
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, msLeft());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[256];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      closed = true;
      break;
    }
    answer.append(buffer, static_cast<std::size_t>(got));
    const auto end = answer.find('\n');
    if (end != std::string::npos) {
      answer.resize(end);
      complete = true;
    } else if (answer.size() > kMaxLine) {
      closed = true;
    }
  }
  // Closing tells the program, if it has not read the request yet, that nobody waits for it.
  ::close(fd);

  if (complete && answer == "ok") return kConvertDone;
  if (complete && answer == "off") {
    PrintError(kSwitchedOff);
    return kConvertSwitchedOff;
  }
  if (complete && answer.rfind("error ", 0) == 0) {
    PrintError(kFailedPrefix + answer.substr(6) + "." + kFailedSuffix);
    return kConvertFailed;
  }
  PrintError(complete || closed ? kClosedWithoutAnswer : kNoAnswer);
  return kConvertNoAnswer;
}

// One asking command, or one other copy watching this one.
class ConvertCommandServer::Connection : public QObject {
 public:
  Connection(ConvertCommandServer* server, int fd) : QObject(server), FServer(server), FFd(fd) {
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
    FServer->ConnectionsChanged();
  }

  bool Open() const { return FFd >= 0; }
  bool Watching() const { return FWatching; }

 private:
  void Read() {
    char buffer[128];
    const ssize_t got = ::recv(FFd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (got <= 0 || FWatching) {
      Finish();  // gone, or a watcher that says more than it should
      return;
    }
    FRequest.append(buffer, static_cast<std::size_t>(got));
    const auto end = FRequest.find('\n');
    if (end == std::string::npos) {
      if (FRequest.size() > kMaxLine) Finish();
      return;
    }
    FTimer.stop();
    const std::string line = FRequest.substr(0, end);
    if (line == kWatch) {
      // Kept open without an answer until one of us ends; still read, to see the other go.
      FWatching = true;
      std::size_t watchers = 0;
      for (const Connection* connection : FServer->FConnections) watchers += connection->FWatching ? 1 : 0;
      if (watchers > kMaxWatchers) Finish();
      FServer->ConnectionsChanged();
      return;
    }
    FNotifier->setEnabled(false);
    if (line != kRequest) {
      SendLine(FFd, "error unknown request");
      Finish();
      return;
    }
    // The asker gives up after a while (the program was stuck, or stopped) and closes its end;
    // a conversion it was told had failed must not happen behind its back.
    if (PeerHasGone(FFd)) {
      Finish();
      return;
    }
    // The answer comes from inside the conversion, before an error box would open; by then
    // this connection may be gone (the program closing), hence the guard.
    QPointer<Connection> self(this);
    FServer->FConvert([self](TForm1::TConvertOutcome outcome, const std::string& message) {
      if (!self) return;
      switch (outcome) {
        case TForm1::TConvertOutcome::Converted: SendLine(self->FFd, "ok"); break;
        case TForm1::TConvertOutcome::SwitchedOff: SendLine(self->FFd, "off"); break;
        case TForm1::TConvertOutcome::Failed: {
          std::string oneLine = message;
          std::replace(oneLine.begin(), oneLine.end(), '\n', ' ');
          SendLine(self->FFd, "error " + oneLine);
          break;
        }
      }
      self->Finish();
    });
  }

  void Finish() {
    if (FFd < 0) return;
    FNotifier->setEnabled(false);
    FTimer.stop();
    ::close(FFd);
    FFd = -1;
    deleteLater();
  }

  ConvertCommandServer* FServer;
  int FFd;
  QSocketNotifier* FNotifier;
  QTimer FTimer;
  std::string FRequest;
  bool FWatching = false;
};

ConvertCommandServer::ConvertCommandServer(TConvert convert) : FConvert(std::move(convert)) { TakeOrWatch(); }

ConvertCommandServer::~ConvertCommandServer() {
  StopWatching();
  if (FListener >= 0) {
    FNotifier->setEnabled(false);
    // The name goes first, then the listener, then the connections: a copy watching this one
    // sees its connection close only once the name is free for it. The name is removed only
    // while it is still ours, and not while another copy is taking it over (that copy finds
    // this socket dead and replaces it).
    TakeoverLock lock(FPath);
    struct stat now {};
    if (lock.Held() && ::lstat(FPath.c_str(), &now) == 0 && now.st_dev == FDevice && now.st_ino == FInode) {
      ::unlink(FPath.c_str());
    }
    ::close(FListener);
    FListener = -1;
  }
  while (!FConnections.empty()) delete FConnections.back();
}

void ConvertCommandServer::TryAgain() {
  if (FListener >= 0 || FWatch >= 0) return;
  TakeOrWatch();
}

void ConvertCommandServer::TakeOrWatch() {
  if (FListener >= 0 || FWatch >= 0) return;
  switch (Listen()) {
    case TListen::Listening:
    case TListen::Blocked:  // tried again when the user checks the box again
      return;
    case TListen::Served:
      if (Watch()) return;
      break;                    // the serving copy ended in the meantime, or turned us away
    case TListen::Busy: break;  // another copy is taking the socket over right now
  }
  if (FRetryQueued) return;
  FRetryQueued = true;
  QTimer::singleShot(kTryAgainMs, this, [this] {
    FRetryQueued = false;
    TakeOrWatch();
  });
}

ConvertCommandServer::TListen ConvertCommandServer::Listen() {
  const std::string path = ConvertSocketPath();
  sockaddr_un address;
  if (path.empty() || !FillAddress(path, address)) return TListen::Blocked;
  TakeoverLock lock(path);
  if (!lock.Held()) return TListen::Busy;

  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    // Something of that name is there. What is not our socket is never touched. A socket that
    // takes connections belongs to a running copy, which keeps serving; one that refuses them
    // was left by a copy that was killed.
    if (!S_ISSOCK(existing.st_mode) || existing.st_uid != ::geteuid()) return TListen::Blocked;
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0) return TListen::Blocked;
    const int connected = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::close(probe);
    if (connected == 0 || error == EAGAIN) return TListen::Served;  // EAGAIN: alive, its queue full
    if (error != ECONNREFUSED) return TListen::Blocked;
    ::unlink(path.c_str());
  }

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return TListen::Blocked;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return TListen::Blocked;
  }
  // The folder already keeps everybody else out; the socket's own mode says the same.
  struct stat made {};
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0 || ::lstat(path.c_str(), &made) != 0) {
    ::unlink(path.c_str());
    ::close(fd);
    return TListen::Blocked;
  }
  FPath = path;
  FDevice = made.st_dev;
  FInode = made.st_ino;
  FListener = fd;
  FNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  QObject::connect(FNotifier, &QSocketNotifier::activated, this, [this] { Accept(); });
  return TListen::Listening;
}

bool ConvertCommandServer::Watch() {
  const std::string path = ConvertSocketPath();
  sockaddr_un address;
  if (path.empty() || !FillAddress(path, address)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || !PeerIsThisUser(fd) ||
      !SendLine(fd, kWatch)) {
    ::close(fd);
    return false;
  }
  FWatch = fd;
  FWatchNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  QObject::connect(FWatchNotifier, &QSocketNotifier::activated, this, [this] { WatchEnded(); });
  return true;
}

void ConvertCommandServer::WatchEnded() {
  // The serving copy never writes to a watcher: whatever comes is the end of the connection.
  char buffer[64];
  const ssize_t got = ::recv(FWatch, buffer, sizeof buffer, MSG_DONTWAIT);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  StopWatching();
  // Taken over at once where the serving copy has gone; otherwise (it turned us away, or yet
  // another copy took the socket first) a little later, so that this never spins.
  if (Listen() == TListen::Listening || FRetryQueued) return;
  FRetryQueued = true;
  QTimer::singleShot(kTryAgainMs, this, [this] {
    FRetryQueued = false;
    TakeOrWatch();
  });
}

void ConvertCommandServer::StopWatching() {
  if (FWatch < 0) return;
  delete FWatchNotifier;
  FWatchNotifier = nullptr;
  ::close(FWatch);
  FWatch = -1;
}

void ConvertCommandServer::ConnectionsChanged() {
  if (FListener < 0 || !FNotifier) return;
  std::size_t requests = 0;
  for (const Connection* connection : FConnections) requests += connection->Open() && !connection->Watching() ? 1 : 0;
  FNotifier->setEnabled(requests < kMaxRequests);
}

void ConvertCommandServer::Accept() {
  for (;;) {
    std::size_t requests = 0;
    for (const Connection* connection : FConnections) requests += connection->Open() && !connection->Watching() ? 1 : 0;
    if (requests >= kMaxRequests) {
      // The rest wait in the listen queue until an answer frees a place.
      FNotifier->setEnabled(false);
      return;
    }
    const int fd = ::accept4(FListener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // EAGAIN: no one else is waiting
    }
    if (!PeerIsThisUser(fd)) {
      ::close(fd);
      continue;
    }
    new Connection(this, fd);
  }
}

}  // namespace kavirel
