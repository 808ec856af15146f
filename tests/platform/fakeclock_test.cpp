/*
 * Checks the clock interface through both a hand-driven fake and the real system clock. With the
 * fake, callbacks run inside advance, so their order and times can be compared exactly. With the
 * system clock they need a running event loop, so the test spins it and puts only a lower bound on
 * the elapsed time. In both cases the returned unique_ptr owns the timer: dropping it cancels the
 * callback, so a test keeps it for as long as the timer is wanted.
 */
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

#include "eventloop.h"
#include "fakeclock.h"
#include "platform/clock.h"

namespace flicklet {
namespace {

using namespace std::chrono_literals;

TEST(FakeClock, AdvanceFiresDueTimersInTimeOrder) {
  test::FakeClock clock;
  const QDateTime start = clock.now();
  const qint64 startMs = clock.monotonicMs();
  QStringList fired;
  // Reads the clock while the callback runs, so an entry such as B@200 shows that time stands at
  // the due moment then, not already at the end of the advance.
  auto log = [&](const char* name) {
    return [&fired, &clock, name, startMs] {
      fired.append(
          QStringLiteral("%1@%2").arg(QLatin1String(name)).arg(clock.monotonicMs() - startMs));
    };
  };
  auto c = clock.startTimer(300ms, false, log("C"));
  auto a = clock.startTimer(100ms, false, log("A"));
  auto b = clock.startTimer(200ms, false, log("B"));
  auto r = clock.startTimer(150ms, true, log("R"));

  // One short of A's 100 ms. The next 401 make 500 in total: R runs at 150, 300 and 450 and is
  // next due at 600, hence the 100 checked below.
  clock.advance(99);
  EXPECT_TRUE(fired.isEmpty());
  clock.advance(401);
  // At 300 C was due before R's second turn was scheduled, so C runs first.
  EXPECT_EQ(fired, (QStringList{"A@100", "R@150", "B@200", "C@300", "R@300", "R@450"}));
  EXPECT_EQ(clock.monotonicMs() - startMs, 500);
  EXPECT_EQ(start.msecsTo(clock.now()), 500);
  EXPECT_FALSE(a->isActive());
  EXPECT_TRUE(r->isActive());
  EXPECT_EQ(clock.activeTimerCount(), 1);
  EXPECT_EQ(clock.msUntilNextTimer(), 100);

  r.reset();  // destroying stops it
  clock.advance(1000);
  EXPECT_EQ(fired.size(), 6);
  EXPECT_EQ(clock.activeTimerCount(), 0);
  EXPECT_EQ(clock.msUntilNextTimer(), -1);
}

TEST(FakeClock, CallbacksMayStopDestroyAndStartTimers) {
  test::FakeClock clock;
  int repeats = 0;
  std::unique_ptr<ClockTimer> self;
  self = clock.startTimer(10ms, true, [&] {
    ++repeats;
    if (repeats == 3) {
      self.reset();  // destroys the running timer from its own callback
    }
  });
  std::unique_ptr<ClockTimer> chained;
  int chainedRuns = 0;
  auto first = clock.startTimer(
      5ms, false, [&] { chained = clock.startTimer(20ms, false, [&] { ++chainedRuns; }); });
  int stops = 0;
  std::unique_ptr<ClockTimer> stopper;
  stopper = clock.startTimer(7ms, true, [&] {
    ++stops;
    stopper->stop();
  });

  clock.advance(100);
  EXPECT_EQ(repeats, 3);
  EXPECT_EQ(chainedRuns, 1);  // started at 5, due at 25, inside this advance
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(stopper->isActive());
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST(FakeClock, SmallStepsAndOneBigStepAgree) {
  auto run = [](const std::vector<qint64>& steps) {
    test::FakeClock clock;
    QStringList fired;
    auto t1 = clock.startTimer(1500ms, false, [&] { fired.append(QStringLiteral("connect")); });
    auto t2 = clock.startTimer(2000ms, true, [&] { fired.append(QStringLiteral("retry")); });
    // Taken literally, a repeating interval of 0 would stay due at the same instant and advance
    // could not get past it.
    auto t3 = clock.startTimer(0ms, true, [&] { /* counts as 1 ms */ });
    for (const qint64 step : steps) {
      clock.advance(step);
    }
    return fired;
  };
  const QStringList big = run({6500});
  EXPECT_EQ(big, (QStringList{"connect", "retry", "retry", "retry"}));
  // Running totals are 1, 1500, 2000, 2001, 4000 and 6500, so several steps end exactly on a due
  // time, where a timer must run neither late nor twice.
  EXPECT_EQ(run({1, 1499, 500, 1, 1999, 2500}), big);
}

TEST(SystemClock, TimersRunOnTheEventLoopAndStopWhenDestroyed) {
  SystemClock clock;
  const qint64 before = clock.monotonicMs();
  int oneShot = 0;
  auto once = clock.startTimer(5ms, false, [&] { ++oneShot; });
  int repeats = 0;
  std::unique_ptr<ClockTimer> repeating;
  repeating = clock.startTimer(2ms, true, [&] {
    if (++repeats == 3) {
      repeating.reset();  // destroyed inside its own callback
    }
  });
  EXPECT_TRUE(once->isActive());
  ASSERT_TRUE(test::waitUntil([&] { return oneShot == 1 && !repeating; }, 5000));
  EXPECT_FALSE(once->isActive());
  // Gives a one-shot that runs again, or a destroyed timer that lives on, the time to show itself.
  test::spinFor(20);
  EXPECT_EQ(oneShot, 1);
  EXPECT_EQ(repeats, 3);
  EXPECT_GE(clock.monotonicMs() - before, 5);

  int late = 0;
  auto stopped = clock.startTimer(1ms, false, [&] { ++late; });
  stopped.reset();
  test::spinFor(20);
  EXPECT_EQ(late, 0);
}

}  // namespace
}  // namespace flicklet
