// File work that the window does not wait for, with its outcome shown on the UI thread.
//
// A slot file can hold hundreds of megabytes: saving it with its flush to disk, or reading
// and converting it back, takes seconds that the window must not freeze for. Post() hands
// the work to a thread of its own; the jobs run one after another in the order posted, so a
// restore reads what an earlier save wrote and a delete comes after a save of the same file.
// What the job's outcome changes in the window (its "done" part) runs on the UI thread, in
// the same order, from RunFinished(), which the window calls on a timer while jobs are
// pending (and once right after posting, so a small file's outcome shows at once).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kavirel {

class TJobQueue {
 public:
  TJobQueue() = default;
  // Runs the work still queued to its end (a save the user asked for reaches the disk); the
  // done parts of the jobs are dropped, since the window is going away.
  ~TJobQueue();
  TJobQueue(const TJobQueue&) = delete;
  TJobQueue& operator=(const TJobQueue&) = delete;

  // work runs on the queue's thread and must catch what it raises; done runs later on the
  // thread that calls RunFinished, after work.
  void Post(std::function<void()> work, std::function<void()> done);
  // Runs the done parts of the finished jobs, in order. Waits up to wait for the pending
  // work to finish first (forever when wait is negative). Returns true when no job is left.
  bool RunFinished(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  // Returns once no work is queued or running; runs no done part.
  void Settle();
  bool Empty();

 private:
  struct TJob {
    std::function<void()> Work;
    std::function<void()> Done;
  };
  void Run();

  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<TJob> FWaiting;   // work not yet run
  bool FRunning = false;       // work of the job after FFinished is running
  std::deque<TJob> FFinished;  // work run, done not yet
  bool FStopping = false;
  std::thread FThread;  // started with the first job
};

}  // namespace kavirel
