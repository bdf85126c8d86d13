#include "WriteBehind.h"

#include <exception>
#include <utility>

namespace kavirel {

TWriteBehind::TWriteBehind(IFileSystem& fileSystem) : FFileSystem(fileSystem) {}

TWriteBehind::~TWriteBehind() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FStopping = true;
  }
  FChanged.notify_all();
  if (FThread.joinable()) FThread.join();
}

void TWriteBehind::Write(const std::string& path, std::function<std::string()> bytes) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    bool replaced = false;
    for (TPending& pending : FQueue) {
      if (pending.Path == path) {
        pending.Bytes = std::move(bytes);
        replaced = true;
        break;
      }
    }
    if (!replaced) FQueue.push_back({path, std::move(bytes)});
    if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
  }
  FChanged.notify_all();
}

bool TWriteBehind::Busy(const std::string& path) const {
  if (FRunning == path) return true;
  for (const TPending& pending : FQueue) {
    if (pending.Path == path) return true;
  }
  return false;
}

void TWriteBehind::Settle(const std::string& path) {
  std::unique_lock<std::mutex> lock(FMutex);
  FChanged.wait(lock, [&] { return !Busy(path); });
}

bool TWriteBehind::Pending(const std::string& path) {
  std::lock_guard<std::mutex> lock(FMutex);
  return Busy(path);
}

bool TWriteBehind::TakeFailure(const std::string& path) {
  std::lock_guard<std::mutex> lock(FMutex);
  return FFailed.erase(path) > 0;
}

void TWriteBehind::Run() {
  std::unique_lock<std::mutex> lock(FMutex);
  for (;;) {
    FChanged.wait(lock, [&] { return FStopping || !FQueue.empty(); });
    if (FQueue.empty()) return;  // stopping, and everything handed over is written
    TPending pending = std::move(FQueue.front());
    FQueue.pop_front();
    FRunning = pending.Path;
    lock.unlock();
    bool failed = false;
    try {
      FFileSystem.WriteFile(pending.Path, pending.Bytes());
    } catch (const std::exception&) {
      // Whatever stopped it (a full disk, no memory for the copy), the earlier file is whole;
      // the failure is kept for the program to ask about. Nothing may leave this thread.
      failed = true;
    }
    pending.Bytes = nullptr;  // give back the room before waiting again
    lock.lock();
    FRunning.clear();
    if (failed) {
      FFailed.insert(pending.Path);
    } else {
      FFailed.erase(pending.Path);
    }
    FChanged.notify_all();
  }
}

}  // namespace kavirel
