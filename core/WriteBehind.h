// Writes of whole files that the window does not wait for.
//
// The autosave writes the scratch editor while the user works; a save of megabytes, with
// the flush to disk that makes it safe, takes long enough to freeze the window. Write()
// hands the bytes to a thread of its own and returns. Writes of one path keep their order:
// a newer write of a path replaces one that has not started yet, never one that runs.
// Whatever else reads or writes such a path calls Settle(path) first, so that no older
// background write lands after it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "Services.h"

namespace kavirel {

class TWriteBehind {
 public:
  explicit TWriteBehind(IFileSystem& fileSystem);
  // Finishes every write handed over: the bytes the user was promised reach the disk.
  ~TWriteBehind();
  TWriteBehind(const TWriteBehind&) = delete;
  TWriteBehind& operator=(const TWriteBehind&) = delete;

  // Queues IFileSystem::WriteFile(path, bytes()) on the writer's thread, where bytes runs
  // too: the text's conversion of megabytes costs the window nothing either.
  void Write(const std::string& path, std::function<std::string()> bytes);
  // Returns once no write of this path is queued or running.
  void Settle(const std::string& path);
  // A write of this path is queued or running.
  bool Pending(const std::string& path);
  // True (once) when a background write of this path failed since the last call; the
  // earlier file is then whole, as IFileSystem::WriteFile promises.
  bool TakeFailure(const std::string& path);

 private:
  struct TPending {
    std::string Path;
    std::function<std::string()> Bytes;
  };
  void Run();
  bool Busy(const std::string& path) const;  // with FMutex held

  IFileSystem& FFileSystem;
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<TPending> FQueue;
  std::string FRunning;  // the path being written; empty when none
  std::set<std::string> FFailed;
  bool FStopping = false;
  std::thread FThread;  // started with the first write
};

}  // namespace kavirel
