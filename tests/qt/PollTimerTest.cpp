// The clipboard poll's pace on Qt's own timers: the busy pace while the clipboard may change,
// the slow one once it has settled, a tick at once when something may have changed, and never
// a pace of zero (a poll that spins) after such a tick.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include "PollTimer.h"

namespace kavirel {
namespace {

// Long enough that no tick comes by itself while a case looks: every tick a case sees was
// one due at once.
constexpr int kBusyMs = 30 * 60 * 1000;
constexpr int kSettledMs = 60 * 60 * 1000;
constexpr qint64 kGenerousWaitMs = 30000;

struct Poll {
  explicit Poll(int busyMs = kBusyMs)
      : Timer(
            busyMs, kSettledMs, [this] { ++Ticks; }, [this] { return Settled; }) {}

  // Runs the event loop until `count` more ticks have come, for a generous while at most.
  bool WaitForTicks(int count) {
    const int wanted = Ticks + count;
    QElapsedTimer waited;
    waited.start();
    while (Ticks < wanted && waited.elapsed() < kGenerousWaitMs) {
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return Ticks >= wanted;
  }

  int Ticks = 0;
  bool Settled = false;
  PollTimer Timer;
};

TEST(PollTimer, KeepsTheBusyPaceUntilTheClipboardSettlesAndIsWokenBackToIt) {
  Poll poll(10);
  poll.Timer.Start();
  ASSERT_TRUE(poll.WaitForTicks(3)) << "the busy pace does not tick";

  poll.Settled = true;
  ASSERT_TRUE(poll.WaitForTicks(1));
  EXPECT_GT(poll.Timer.RemainingMs(), kSettledMs / 2) << "a settled clipboard is still polled at the busy pace";

  poll.Settled = false;
  poll.Timer.Wake();
  ASSERT_TRUE(poll.WaitForTicks(3)) << "a woken poll does not go back to the busy pace";
}

enum class Before { Busy, Settled, Stopped };
enum class Call { Wake, TickNow };

struct WakeCase {
  const char* Name;
  Before State;
  Call What;
  bool TicksAtOnce;
};

void PrintTo(const WakeCase& c, std::ostream* out) { *out << c.Name; }

class PollTimerWakeUps : public ::testing::TestWithParam<WakeCase> {};

TEST_P(PollTimerWakeUps, TickAtOnceOnlyWhereTheyShouldAndLeaveAPaceBehind) {
  const WakeCase& c = GetParam();
  Poll poll;
  poll.Timer.Start();
  if (c.State == Before::Settled) {
    poll.Settled = true;
    poll.Timer.TickNow();
    ASSERT_TRUE(poll.WaitForTicks(1));
    ASSERT_GT(poll.Timer.RemainingMs(), kBusyMs) << "not at the settled pace";
  } else if (c.State == Before::Stopped) {
    poll.Timer.Stop();
  }
  const int ticks = poll.Ticks;

  c.What == Call::Wake ? poll.Timer.Wake() : poll.Timer.TickNow();

  if (c.State == Before::Stopped) {
    EXPECT_FALSE(poll.Timer.IsActive()) << "a stopped poll was started again";
    return;
  }
  if (!c.TicksAtOnce) {
    EXPECT_GT(poll.Timer.RemainingMs(), kBusyMs / 2) << "the next tick was brought forward";
    EXPECT_EQ(poll.Ticks, ticks);
    return;
  }
  EXPECT_EQ(poll.Timer.RemainingMs(), 0) << "the tick is not due at once";
  // After the tick at once the pace is the one the clipboard asks for, never zero.
  for (const bool settled : {false, true}) {
    poll.Settled = settled;
    ASSERT_TRUE(poll.WaitForTicks(1));
    EXPECT_GT(poll.Timer.RemainingMs(), settled ? kBusyMs : kBusyMs / 2) << "settled: " << settled;
    // Qt's coarse timers may come up to 5 % late, and say so.
    const int pace = settled ? kSettledMs : kBusyMs;
    EXPECT_LE(poll.Timer.RemainingMs(), pace + pace / 20) << "settled: " << settled;
    poll.Timer.TickNow();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PollTimerWakeUps,
                         ::testing::Values(WakeCase{"WakeSettled", Before::Settled, Call::Wake, true},
                                           WakeCase{"WakeBusy", Before::Busy, Call::Wake, false},
                                           WakeCase{"WakeStopped", Before::Stopped, Call::Wake, false},
                                           WakeCase{"ReadFinishedSettled", Before::Settled, Call::TickNow, true},
                                           WakeCase{"ReadFinishedBusy", Before::Busy, Call::TickNow, true},
                                           WakeCase{"ReadFinishedStopped", Before::Stopped, Call::TickNow, false}),
                         [](const ::testing::TestParamInfo<WakeCase>& caseInfo) {
                           return std::string(caseInfo.param.Name);
                         });

}  // namespace
}  // namespace kavirel
