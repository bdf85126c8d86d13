// One running Kavirel per folder. Kavirel finds its files beside its executable (the notes
// file, the folder "Clipboard Text Files"), and a copy writes what it holds over them when it
// closes and a moment after every edit: two copies started from one folder would each write
// their texts over what was typed into the other. So the copy that runs holds a lock on the
// folder that holds its executable for as long as it lives. The system drops the lock with the
// process however it ends (a kill, a crash), so nothing is left behind to stop the next start.
//
// A later start from the same folder finds the lock held and asks the running copy, through a
// socket in the abstract namespace named after the folder, to bring its window to the front;
// then it ends without touching a file. A copy that is ending (its shut-down saves, or the box
// that says what could not be saved) answers so, and the later start waits for it to end and
// runs in its place. Copies started from other folders are independent of each other.
#pragma once

#include <QObject>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QSocketNotifier;
class QWidget;

namespace kavirel {

class FolderLock {
 public:
  // Tries at once to take the lock of the folder (a path to it, however spelt).
  explicit FolderLock(const std::string& folder);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Held: this process holds the lock. Busy: another process holds it. Unavailable: the folder
  // cannot be locked (it cannot be opened, or its file system offers no locks); the program
  // then runs without the lock, as it would in any other folder.
  enum class TState { Held, Busy, Unavailable };
  TState State() const { return FState; }
  // Tries once more, without waiting, when another process held the lock.
  TState TryAgain();
  // The running copy's socket, in the abstract namespace (without its leading zero byte): the
  // user's id and the folder's device and inode, so that every path to the folder meets there
  // and other users' copies never do.
  const std::string& ChannelName() const { return FChannel; }

 private:
  int FFd = -1;
  TState FState = TState::Unavailable;
  std::string FChannel;
};

// The exit codes of a start that found another copy running from its folder.
enum SecondStartExitCode {
  kBroughtForward = 0,     // the running copy came to the front
  kRunningCopySilent = 1,  // it neither answered nor ended in time (the reason is on stderr)
};

// Called before the toolkit starts, with the folder's lock as it was found. When another copy
// holds it: asks that copy to come to the front and returns the exit code, or, where that copy
// is ending, waits for it to end and takes the lock. nullopt: this copy runs.
std::optional<int> BringRunningCopyForward(FolderLock& lock,
                                           std::chrono::milliseconds patience = std::chrono::seconds(30));

// The running copy's side: each request of a later start is served on the user-interface
// thread, between other events.
class BringForwardServer : public QObject {
 public:
  // bringForward brings the window (or the box that waits for an answer) to the front and
  // returns true, or returns false while the program is ending. Nothing is served where the
  // lock is not held.
  BringForwardServer(const FolderLock& lock, std::function<bool()> bringForward);
  ~BringForwardServer() override;
  BringForwardServer(const BringForwardServer&) = delete;
  BringForwardServer& operator=(const BringForwardServer&) = delete;

 private:
  class Connection;
  void Accept();

  std::function<bool()> FBringForward;
  int FListener = -1;
  QSocketNotifier* FNotifier = nullptr;
  std::vector<Connection*> FConnections;
};

// Restores a minimised top-level window, raises it and gives it the focus, as a task bar does
// when the user clicks the window's button.
void BringWindowForward(QWidget& window);

}  // namespace kavirel
