// The pace of the clipboard poll. It ticks at the busy interval (100 ms) while the clipboard
// may change under it; once a tick leaves the clipboard settled (its text read and accepted,
// the change token unmoved) it slows down to the settled interval. The clipboard's own
// notices wake a slowed poll at once, so the slow tick is only a safety net and an idle
// program costs almost nothing; a read that has finished in the background is taken at
// once whatever the pace.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

namespace kavirel {

class PollTimer : public QObject {
 public:
  // `tick` runs the poll; `settled`, asked after each tick, says whether it may slow down.
  PollTimer(int busyMs, int settledMs, std::function<void()> tick, std::function<bool()> settled);

  void Start();
  void Stop();
  // Something may have changed (the clipboard's X events, Qt's ownership changes, our own
  // sets): a poll that has slowed down ticks at once, then at the busy pace. A poll at the
  // busy pace goes on as it was, and a stopped one stays stopped.
  void Wake();
  // A read has finished in the background: the poll ticks at once, at either pace; a
  // stopped one stays stopped.
  void TickNow();

  bool IsActive() const { return FTimer.isActive(); }
  // Milliseconds until the next tick: 0 when it is due at once, -1 while stopped.
  int RemainingMs() const { return FTimer.remainingTime(); }

 private:
  void OnTimeout();

  const int FBusyMs;
  const int FSettledMs;
  std::function<void()> FTick;
  std::function<bool()> FSettled;
  QTimer FTimer;
};

}  // namespace kavirel
