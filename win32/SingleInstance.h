// One running Kavirel per folder. Kavirel finds its files beside its executable (the notes
// file, the folder "Clipboard Text Files"), and a copy writes what it holds over them when it
// closes and a moment after every edit: two copies started from one folder would each write
// their texts over what was typed into the other. So the copy that runs owns a mutex named
// after that folder (its volume and file index, so every path to the folder meets there) for
// as long as it lives; the system lets go of it with the process, however it ends.
//
// A later start from the same folder finds the mutex owned and sends the running copy's
// message window (named in a small shared mapping beside the mutex) a request to bring its
// window to the front, lending it the right to take the foreground; then it ends without
// touching a file. A copy that is ending answers so, and the later start waits for the mutex
// and runs in its place. Copies started from other folders are independent of each other.
#pragma once

#include "Win32Api.h"

#include <functional>
#include <optional>
#include <string>

namespace kavirel {

class SingleInstance {
 public:
  // Tries at once to own the mutex of the folder that holds the running executable.
  explicit SingleInstance(HINSTANCE instance);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // When another copy owns the folder: asks it to come to the front and returns the exit code
  // (0; 1 when it neither answered nor ended within the patience), or, where that copy is
  // ending, waits for it to end and takes the mutex over. nullopt: this copy runs.
  std::optional<int> BringRunningCopyForward(DWORD patienceMs = 30000);

  // The running copy's side, once its windows exist: bringForward brings the window (or the
  // box that waits for an answer) to the front and returns true, or returns false while the
  // program is ending. It runs on this thread, in whatever message loop runs.
  void Serve(std::function<bool()> bringForward);

 private:
  static LRESULT CALLBACK StaticWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  HWND RunningCopysWindow() const;

  HINSTANCE FInstance;
  std::wstring FName;  // of the mutex; the mapping's is derived from it
  HANDLE FMutex = nullptr;
  bool FOwned = false;
  UINT FRequest = 0;
  HANDLE FMapping = nullptr;
  HWND FWindow = nullptr;
  std::function<bool()> FBringForward;
};

}  // namespace kavirel
