/*
 * Runs posted work on one worker thread, started by the first Post, in posting order, and hands
 * each finished job back so its done part runs on whichever thread calls RunFinished. Post, Run
 * and RunFinished share FMutex and FChanged: Post appends to FWaiting, Run moves a job through
 * FRunning into FFinished, and RunFinished drains FFinished.
 */
#include "JobQueue.h"

#include <utility>

namespace kavirel {

TJobQueue::~TJobQueue() {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FStopping = true;
  }
  FChanged.notify_all();
  if (FThread.joinable()) FThread.join();
}

void TJobQueue::Post(std::function<void()> work, std::function<void()> done) {
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FWaiting.push_back({std::move(work), std::move(done)});
    if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
  }
  FChanged.notify_all();
}

bool TJobQueue::RunFinished(std::chrono::milliseconds wait) {
  std::deque<TJob> finished;
  bool empty = false;
  {
    std::unique_lock<std::mutex> lock(FMutex);
    const auto allDone = [this] { return FWaiting.empty() && !FRunning; };
    if (wait.count() < 0) {
      FChanged.wait(lock, allDone);
    } else if (wait.count() > 0) {
      FChanged.wait_for(lock, wait, allDone);
    }
    finished.swap(FFinished);
    // Checked again after the wait, because wait_for may time out while work is still pending.
    empty = allDone();
  }
  // Outside the lock: a done part may post further jobs.
  for (TJob& job : finished) {
    if (job.Done) job.Done();
  }
  return empty;
}

void TJobQueue::Settle() {
  std::unique_lock<std::mutex> lock(FMutex);
  FChanged.wait(lock, [this] { return FWaiting.empty() && !FRunning; });
}

bool TJobQueue::Empty() {
  std::lock_guard<std::mutex> lock(FMutex);
  return FWaiting.empty() && !FRunning && FFinished.empty();
}

void TJobQueue::Run() {
  std::unique_lock<std::mutex> lock(FMutex);
  for (;;) {
    FChanged.wait(lock, [this] { return FStopping || !FWaiting.empty(); });
    if (FWaiting.empty()) return;  // stopping, and nothing is left to write
    TJob job = std::move(FWaiting.front());
    FWaiting.pop_front();
    FRunning = true;
    // Work runs unlocked so Post and RunFinished are not blocked for its duration; FRunning keeps
    // allDone false meanwhile.
    lock.unlock();
    job.Work();
    lock.lock();
    FRunning = false;
    if (!FStopping) FFinished.push_back(std::move(job));
    FChanged.notify_all();
  }
}

}  // namespace kavirel
