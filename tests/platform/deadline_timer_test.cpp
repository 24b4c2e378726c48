/*
 * Checks a timer that calls back once from Qt's event loop when a given clock time is reached. The
 * callbacks note when they ran, and the tests compare this with the deadlines: firing late is
 * tolerated, firing early is not. Nothing fires while the loop stands still, so each test turns it
 * after starting the timer, and a QCoreApplication must exist by then.
 */
#include "platform/sound/deadline_timer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <memory>
#include <vector>

namespace veltrom::platform {
namespace {

using namespace std::chrono_literals;
using Clock = DeadlineTimer::Clock;

// Runs Qt's event loop, whose glib context the timer lives on, for `time`.
void RunLoopFor(std::chrono::milliseconds time) {
  QEventLoop loop;
  QTimer::singleShot(time, &loop, &QEventLoop::quit);
  loop.exec();
}

TEST(DeadlineTimer, FiresOnceAndNeverBeforeItsDeadline) {
  std::vector<Clock::time_point> fired;
  DeadlineTimer timer([&] { fired.push_back(Clock::now()); });
  const Clock::time_point deadline = Clock::now() + 30ms;
  timer.Start(deadline);
  EXPECT_TRUE(timer.IsActive());
  // Runs far past the deadline, so that a second firing would be seen too.
  RunLoopFor(150ms);
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_GE(fired.front(), deadline);
  EXPECT_FALSE(timer.IsActive());
}

TEST(DeadlineTimer, ADeadlinePastFiresAtTheNextPass) {
  int fired = 0;
  DeadlineTimer timer([&] { ++fired; });
  timer.Start(Clock::now() - 1s);
  // A single pass that does not wait, so the timer has to be due already.
  QCoreApplication::processEvents();
  EXPECT_EQ(fired, 1);
}

TEST(DeadlineTimer, StartReplacesTheDeadlineAndStopCancels) {
  std::vector<Clock::time_point> fired;
  DeadlineTimer timer([&] { fired.push_back(Clock::now()); });
  timer.Start(Clock::now() + 10ms);
  const Clock::time_point later = Clock::now() + 60ms;
  timer.Start(later);
  RunLoopFor(150ms);
  // One firing, and not before the later time, shows that the 10 ms deadline was dropped, not kept
  // beside the new one.
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_GE(fired.front(), later);

  timer.Start(Clock::now() + 10ms);
  timer.Stop();
  EXPECT_FALSE(timer.IsActive());
  RunLoopFor(60ms);
  EXPECT_EQ(fired.size(), 1u);
}

// As the sound input uses it: each firing sets the next, a step apart.
TEST(DeadlineTimer, StartedAgainFromItsCallbackKeepsAStep) {
  constexpr auto Step = 12500us;
  std::vector<Clock::time_point> deadlines, fired;
  std::unique_ptr<DeadlineTimer> timer;
  timer = std::make_unique<DeadlineTimer>([&] {
    fired.push_back(Clock::now());
    // Eight deadlines, the first set below, take 8 * 12.5 = 100 ms; the loop's 400 ms leave room
    // for delays.
    if (deadlines.size() == 8) return;
    // Counted from the last deadline, not from the present time, so that one late firing does not
    // shift all the following ones.
    deadlines.push_back(deadlines.back() + Step);
    timer->Start(deadlines.back());
  });
  deadlines.push_back(Clock::now() + Step);
  timer->Start(deadlines.back());
  RunLoopFor(400ms);
  ASSERT_EQ(fired.size(), deadlines.size());
  for (std::size_t i = 0; i < fired.size(); ++i) EXPECT_GE(fired[i], deadlines[i]) << i;
}

TEST(DeadlineTimer, MayBeDestroyedByItsOwnCallback) {
  bool fired = false;
  std::unique_ptr<DeadlineTimer> timer;
  timer = std::make_unique<DeadlineTimer>([&] {
    fired = true;
    // Destroys the timer while its callback is still running, so nothing may follow here and
    // `fired` is set first.
    timer.reset();
  });
  timer->Start(Clock::now());
  RunLoopFor(20ms);
  EXPECT_TRUE(fired);
  EXPECT_EQ(timer, nullptr);
}

}  // namespace
}  // namespace veltrom::platform
