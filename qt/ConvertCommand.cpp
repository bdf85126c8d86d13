#include "ConvertCommand.h"

#include <poll.h>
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
#include <vector>

namespace kavirel {

namespace {

constexpr const char* kSocketName = "kavirel.socket";
constexpr const char* kRequest = "convert";
constexpr std::size_t kMaxLine = 512;
// A connection that has not said what it wants by then is dropped.
constexpr int kRequestTimeoutMs = 5000;
// The conversion is bounded by the clipboard's own answer timeouts; this only covers a running
// copy that is stuck, so that a shortcut never leaves a command hanging.
constexpr int kAnswerTimeoutMs = 20000;
constexpr std::size_t kMaxConnections = 8;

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
constexpr const char* kNoAnswer = "Kavirel: a futó Kavirel nem válaszolt. (The running Kavirel did not answer.)";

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
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 &&
         length == sizeof credentials && credentials.uid == ::geteuid();
}

void SendLine(int fd, std::string line) {
  line += '\n';
  // A few bytes into an empty socket: never blocks. A peer that has gone is no error of ours.
  [[maybe_unused]] const auto ignored = ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

void PrintError(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }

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
  sockaddr_un address;
  FillAddress(path, address);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      !PeerIsThisUser(fd)) {
    if (fd >= 0) ::close(fd);
    PrintError(kNotRunning);
    return kConvertNoKavirel;
  }
  SendLine(fd, kRequest);

  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerTimeoutMs);
  bool complete = false;
  while (!complete) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd waiting{fd, POLLIN, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[256];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
    const auto end = answer.find('\n');
    if (end != std::string::npos) {
      answer.resize(end);
      complete = true;
    } else if (answer.size() > kMaxLine) {
      break;
    }
  }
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
  PrintError(kNoAnswer);
  return kConvertNoAnswer;
}

// One asking command: its request line, then one answer line.
class ConvertCommandServer::Connection : public QObject {
 public:
  Connection(ConvertCommandServer* server, int fd) : QObject(server), FServer(server), FFd(fd) {
    FServer->FConnections.push_back(this);
    FNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    QObject::connect(FNotifier, &QSocketNotifier::activated, this, [this] { Read(); });
    QTimer::singleShot(kRequestTimeoutMs, this, [this] { Finish(); });
  }
  ~Connection() override {
    if (FFd >= 0) ::close(FFd);
    auto& all = FServer->FConnections;
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
  }

 private:
  void Read() {
    char buffer[128];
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
    FNotifier->setEnabled(false);
    if (FRequest.compare(0, end, kRequest) != 0 || end != std::strlen(kRequest)) {
      SendLine(FFd, "error unknown request");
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
    ::close(FFd);
    FFd = -1;
    deleteLater();
  }

  ConvertCommandServer* FServer;
  int FFd;
  QSocketNotifier* FNotifier;
  std::string FRequest;
};

ConvertCommandServer::ConvertCommandServer(TConvert convert) : FConvert(std::move(convert)) {
  FPath = ConvertSocketPath();
  sockaddr_un address;
  if (FPath.empty() || !FillAddress(FPath, address)) return;

  struct stat existing {};
  if (::lstat(FPath.c_str(), &existing) == 0) {
    // Something of that name is there. A socket that takes connections belongs to a running
    // copy, which keeps serving; one that refuses them was left by a copy that was killed.
    if (!S_ISSOCK(existing.st_mode) || existing.st_uid != ::geteuid()) return;
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0) return;
    const int connected = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::close(probe);
    if (connected == 0 || error != ECONNREFUSED) return;
    ::unlink(FPath.c_str());
  }

  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  // EADDRINUSE: another copy started in the same moment and took the name first.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return;
  }
  // The folder already keeps everybody else out; the socket's own mode says the same.
  struct stat made {};
  if (::chmod(FPath.c_str(), 0600) != 0 || ::listen(fd, 8) != 0 || ::lstat(FPath.c_str(), &made) != 0) {
    ::unlink(FPath.c_str());
    ::close(fd);
    return;
  }
  FDevice = made.st_dev;
  FInode = made.st_ino;
  FListener = fd;
  FNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  QObject::connect(FNotifier, &QSocketNotifier::activated, this, [this] { Accept(); });
}

ConvertCommandServer::~ConvertCommandServer() {
  while (!FConnections.empty()) delete FConnections.back();
  if (FListener < 0) return;
  FNotifier->setEnabled(false);
  ::close(FListener);
  // Remove the name only while it is still ours.
  struct stat now {};
  if (::lstat(FPath.c_str(), &now) == 0 && now.st_dev == FDevice && now.st_ino == FInode) ::unlink(FPath.c_str());
}

void ConvertCommandServer::Accept() {
  for (;;) {
    const int fd = ::accept4(FListener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // EAGAIN: no one else is waiting
    }
    if (!PeerIsThisUser(fd) || FConnections.size() >= kMaxConnections) {
      ::close(fd);
      continue;
    }
    new Connection(this, fd);
  }
}

}  // namespace kavirel
