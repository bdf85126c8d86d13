#include "PollTimer.h"

#include <utility>

namespace kavirel {

PollTimer::PollTimer(int busyMs, int settledMs, std::function<void()> tick, std::function<bool()> settled)
    : FBusyMs(busyMs), FSettledMs(settledMs), FTick(std::move(tick)), FSettled(std::move(settled)) {
  FTimer.setInterval(FBusyMs);
  QObject::connect(&FTimer, &QTimer::timeout, this, [this] { OnTimeout(); });
}

void PollTimer::Start() { FTimer.start(FBusyMs); }

void PollTimer::Stop() { FTimer.stop(); }

void PollTimer::Wake() {
  if (FTimer.isActive() && FTimer.interval() == FSettledMs) FTimer.start(0);
}

void PollTimer::TickNow() {
  if (FTimer.isActive()) FTimer.start(0);
}

void PollTimer::OnTimeout() {
  FTick();
  // Also after a tick at once (interval 0): the pace is always one of the two again.
  const int next = FSettled() ? FSettledMs : FBusyMs;
  if (FTimer.interval() != next) FTimer.setInterval(next);
}

}  // namespace kavirel
