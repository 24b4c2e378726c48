// The release schedule against block patterns that servers send: the
// buffers must go evenly, never before their data, and without a lag that
// grows.
#include "platform/sound/release_schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace veltrom::platform {
namespace {

using Clock = ReleaseSchedule::Clock;
using std::chrono::duration;
using std::chrono::microseconds;
using std::chrono::milliseconds;

double Ms(Clock::duration d) { return duration<double, std::milli>(d).count(); }

struct Release {
  Clock::time_point came;
  Clock::time_point due;
};

// Blocks of eight buffers, the n-th coming `gaps[n % size]` after the one
// before it, for `seconds`; each buffer is asked for as its block comes.
std::vector<Release> Schedule(ReleaseSchedule& schedule, const std::vector<microseconds>& gaps,
                         double seconds) {
  std::vector<Release> releases;
  Clock::time_point came{};
  for (std::size_t block = 0; Ms(came - Clock::time_point{}) < seconds * 1000; ++block) {
    came += gaps[block % gaps.size()];
    for (int buffer = 0; buffer < 8; ++buffer) releases.push_back({came, schedule.Due(came, came, false)});
  }
  return releases;
}

// The largest distance of a release from a straight line of slots fitted to
// the releases from `from` on.
double WorstOffSlotMs(const std::vector<Release>& releases, std::size_t from) {
  const double n = static_cast<double>(releases.size() - from);
  double sumX = 0, sumY = 0, sumXX = 0, sumXY = 0;
  for (std::size_t i = from; i < releases.size(); ++i) {
    const double x = static_cast<double>(i), y = Ms(releases[i].due - Clock::time_point{});
    sumX += x, sumY += y, sumXX += x * x, sumXY += x * y;
  }
  const double slope = (n * sumXY - sumX * sumY) / (n * sumXX - sumX * sumX);
  const double start = (sumY - slope * sumX) / n;
  double worst = 0;
  for (std::size_t i = from; i < releases.size(); ++i) {
    const double y = Ms(releases[i].due - Clock::time_point{});
    worst = std::max(worst, std::abs(y - (start + slope * static_cast<double>(i))));
  }
  return worst;
}

struct Pattern {
  std::string why;
  std::vector<microseconds> gaps;
  double mostLatencyMs;  // from a block's data to its first buffer, once settled
};

void PrintTo(const Pattern& pattern, std::ostream* os) { *os << pattern.why; }

class ReleaseScheduleTest : public ::testing::TestWithParam<Pattern> {};

TEST_P(ReleaseScheduleTest, BuffersGoEvenlyNeverBeforeTheirDataAndWithoutAGrowingLag) {
  const Pattern& pattern = GetParam();
  ReleaseSchedule schedule;
  const std::vector<Release> releases = Schedule(schedule, pattern.gaps, 60);
  const std::size_t settled = 8 * 50;  // 5 s
  for (const Release& release : releases) ASSERT_GE(release.due, release.came);
  EXPECT_LE(WorstOffSlotMs(releases, settled), 3.0);
  double latency = 0;
  for (std::size_t i = releases.size() - 8 * 50; i < releases.size(); i += 8)
    latency = std::max(latency, Ms(releases[i].due - releases[i].came));
  EXPECT_LE(latency, pattern.mostLatencyMs);
}

INSTANTIATE_TEST_SUITE_P(
    BlockPatterns, ReleaseScheduleTest,
    ::testing::Values(
        Pattern{"even blocks, as PulseAudio sends them", {milliseconds{100}}, 1.5},
        // Its graph's quantum of 1024 frames: most blocks after 5 quanta, some after 4.
        Pattern{"PipeWire's blocks on 21.3 ms quanta",
                {microseconds{101'333}, microseconds{101'333}, microseconds{101'333},
                 microseconds{96'000}},
                6.5},
        // 4096-frame quanta: two blocks 85.3 ms apart, the third 128 ms later.
        Pattern{"PipeWire's blocks on 85.3 ms quanta",
                {microseconds{85'333}, microseconds{85'333}, microseconds{128'000}}, 36},
        // The creep gains the 5 ms a second that such a clock runs ahead by,
        // with a margin of 6 ms: a constant latency, not a growing one.
        Pattern{"a server clock 0.5 % fast", {microseconds{99'500}}, 7},
        Pattern{"a server clock 0.5 % slow", {microseconds{100'500}}, 1.5}),
    [](const ::testing::TestParamInfo<Pattern>& info) {
      std::string name;
      for (char c : info.param.why)
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
      return name;
    });

TEST(ReleaseSchedule, ABacklogGoesAtOnceAndTheStepStartsAgainAfterIt) {
  ReleaseSchedule schedule;
  const Clock::time_point start{};
  Clock::time_point due = schedule.Due(start, start, false);
  EXPECT_EQ(due, start);
  EXPECT_EQ(schedule.Due(start, start, false), start + ReleaseSchedule::Period);

  const Clock::time_point resumed = start + milliseconds{2500};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(schedule.Due(resumed, resumed, true), resumed);
  EXPECT_EQ(schedule.Due(resumed, resumed, false), resumed + ReleaseSchedule::Period);
}

TEST(ReleaseSchedule, ABufferThatWaitedAWholeBlockGoesAtOnce) {
  ReleaseSchedule schedule;
  const Clock::time_point start{};
  schedule.Due(start, start, false);
  const Clock::time_point now = start + ReleaseSchedule::LongestWait;
  EXPECT_EQ(schedule.Due(start, now, false), now);
}

TEST(ReleaseSchedule, AfterForgetTheNextBufferGoesWhenItsDataCame) {
  ReleaseSchedule schedule;
  const Clock::time_point start{};
  for (int i = 0; i < 8; ++i) schedule.Due(start, start, false);
  schedule.Forget();
  const Clock::time_point later = start + milliseconds{30};
  EXPECT_EQ(schedule.Due(later, later, false), later);
}

}  // namespace
}  // namespace veltrom::platform
