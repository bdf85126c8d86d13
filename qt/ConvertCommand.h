// "Kavirel --convert": another way to ask for what Ctrl+T does, for desktops where no hot key
// reaches the program (a Wayland compositor gives key presses to an X11 grab only while an X11
// window has the focus). The user binds the command to Ctrl+T in the desktop's own keyboard
// settings; the command asks the running Kavirel of the same user through a Unix socket in
// $XDG_RUNTIME_DIR, and the running Kavirel converts as for the hot key.
//
// The conversation is one line each way: the command sends "convert", the program answers
// "ok", "off" (the check box is unchecked) or "error " and the error's message.
//
// Only one running copy serves the socket. Another copy sends "watch" instead and keeps the
// connection open without an answer: when the serving copy ends, however it ends, the
// connection closes, and the watching copy takes the socket over.
#pragma once

#include <QObject>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <sys/types.h>

#include "main.h"

class QSocketNotifier;

namespace kavirel {

// The exit codes of "Kavirel --convert".
enum ConvertExitCode {
  kConvertDone = 0,
  kConvertSwitchedOff = 1,
  kConvertFailed = 2,
  kConvertNoKavirel = 3,  // none runs, or something else is in the socket's place
  kConvertNoAnswer = 4,   // no answer in time, or the connection closed without one
  kConvertUsage = 64,     // an argument the program does not know (EX_USAGE)
};

// The socket's path in the user's runtime folder, or empty with the reason in problem when the
// folder is missing or can be reached by other users (then no socket is made or used).
std::string ConvertSocketPath(std::string* problem = nullptr);

// The command line, read before anything else. No argument starts the window (nullopt);
// "--convert" alone runs the command; anything else is refused with a usage line, so that a
// mistyped shortcut never opens another window. Returns the exit code when the program ends here.
std::optional<int> RunCommandLine(int argc, char** argv);

// The command's side: asks, waits a bounded time for the answer, prints nothing on success
// and one line to stderr otherwise. Returns the exit code.
int RunConvertCommand();

// The running program's side. Requests are served on the user-interface thread, between other
// events, as the hot key's are; a request never makes the window wait for the one who asked.
// Every request that reaches the program is answered, however many come at once, except one
// whose asker has given up meanwhile: that one is not run at all.
class ConvertCommandServer : public QObject {
 public:
  using TConvert = std::function<void(const TForm1::TConvertAnswer& answer)>;
  // convert runs the conversion and calls answer once, before any error box opens.
  explicit ConvertCommandServer(TConvert convert);
  ~ConvertCommandServer() override;
  ConvertCommandServer(const ConvertCommandServer&) = delete;
  ConvertCommandServer& operator=(const ConvertCommandServer&) = delete;

  // False while another running copy serves the socket (this one takes it over when that one
  // ends), where no private runtime folder exists, or where something that is not our socket
  // has its name (it is never removed).
  bool Listening() const { return FListener >= 0; }
  // Tries again to take the socket, where this copy has none and watches no other copy: the
  // user checked the box again, perhaps after removing what was in the way.
  void TryAgain();

 private:
  class Connection;
  enum class TListen { Listening, Served, Blocked, Busy };
  TListen Listen();
  // Listens, or watches the copy that serves, or tries again a little later.
  void TakeOrWatch();
  bool Watch();
  void WatchEnded();
  void StopWatching();
  void Accept();
  // A connection came or went: accepting pauses while as many requests as we serve at once
  // are open; the rest wait in the listen queue.
  void ConnectionsChanged();

  TConvert FConvert;
  std::string FPath;
  int FListener = -1;
  dev_t FDevice = 0;
  ino_t FInode = 0;
  QSocketNotifier* FNotifier = nullptr;
  std::vector<Connection*> FConnections;
  int FWatch = -1;
  QSocketNotifier* FWatchNotifier = nullptr;
  bool FRetryQueued = false;
};

}  // namespace kavirel
