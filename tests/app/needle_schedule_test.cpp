// SPDX-License-Identifier: GPL-3.0-or-later
// When the meter takes each buffer of a post: a table of posts, each row
// saying what the meter has taken by when.
#include "app/needle_schedule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buffer_builder.h"

namespace veltrom::app {
namespace {

using namespace std::chrono_literals;
using Clock = NeedleSchedule::Clock;
constexpr auto P = NeedleSchedule::Period;

// Full scale on A: the needle rises to 130 at once. Silence: it falls one
// position a buffer.
std::vector<std::uint8_t> Loud() { return measure::testing::Steady(32767, 0); }
std::vector<std::uint8_t> Silent() { return measure::testing::Steady(0, 0); }

class NeedleScheduleTest : public ::testing::Test {
 protected:
  NeedleScheduleTest() { meter.BuildScaleTable(); }

  // A post of `buffers` at `at`, its buffers told how many follow.
  void Post(const std::vector<std::vector<std::uint8_t>>& buffers, Clock::time_point at) {
    for (std::size_t i = 0; i < buffers.size(); ++i)
      schedule.Arrive(buffers[i], static_cast<int>(buffers.size() - 1 - i), at);
  }

  measure::Meter meter;
  NeedleSchedule schedule{meter};
  const Clock::time_point t0 = Clock::time_point{} + 1h;
};

// Each row: a post of silent buffers after the needle stood at 130, and the
// needle after the post came, then at each period after it.
struct Falling {
  int buffers;
  std::vector<int> needleAt;  // at t0, t0 + P, t0 + 2P, t0 + 3P
};

class FallingPost : public NeedleScheduleTest, public ::testing::WithParamInterface<Falling> {};

TEST_P(FallingPost, IsTakenAPeriodApartButNeverMoreThanTwoLate) {
  Post({Loud()}, t0 - 1s);
  ASSERT_EQ(meter.NeedleA(), 130);
  const Falling row = GetParam();
  Post(std::vector(static_cast<std::size_t>(row.buffers), Silent()), t0);
  std::vector<int> seen{meter.NeedleA()};
  for (int k = 1; k <= 3; ++k) {
    schedule.TakeDue(t0 + k * P);
    seen.push_back(meter.NeedleA());
  }
  EXPECT_EQ(seen, row.needleAt);
  EXPECT_EQ(schedule.Held(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Posts, FallingPost,
    ::testing::Values(Falling{1, {129, 129, 129, 129}},   // one buffer: at once
                      Falling{3, {129, 128, 127, 127}},   // the prompt post
                      Falling{8, {124, 123, 122, 122}},   // economy: six at once
                      Falling{80, {52, 51, 50, 50}}));    // a backlog after a stall

TEST_F(NeedleScheduleTest, ARiseIsTakenAtOnceWithWhatCameBeforeIt) {
  Post({Silent(), Silent(), Loud()}, t0);
  EXPECT_EQ(meter.NeedleA(), 130);
  EXPECT_EQ(schedule.Held(), 0u);
}

TEST_F(NeedleScheduleTest, ALateBlockGoesAtOnceWhenTheNextComes) {
  Post({Loud()}, t0 - 1s);
  Post({Silent(), Silent(), Silent()}, t0);
  EXPECT_EQ(schedule.Held(), 2u);
  Post({Silent(), Silent(), Silent()}, t0 + 1ms);  // before the held ones' turn
  EXPECT_EQ(meter.NeedleA(), 126);
  EXPECT_EQ(schedule.Held(), 2u);
}

// On a steady tone nothing held changes anything: even a buffer due at once
// is kept, no wake-up is asked for, and the held buffers go when the next
// post comes.
TEST_F(NeedleScheduleTest, BuffersThatChangeNothingAskForNoWakeUp) {
  Post({Loud()}, t0 - 1s);
  Post({Loud(), Loud(), Loud()}, t0);
  EXPECT_EQ(schedule.Held(), 3u);
  EXPECT_FALSE(schedule.WakeAt().has_value());
  Post({Silent(), Silent(), Silent()}, t0 + 3 * P);
  EXPECT_EQ(schedule.WakeAt(), t0 + 4 * P);
}

// A calibration typed while buffers are held: what they will show is found
// again, and the next one is taken at once.
TEST_F(NeedleScheduleTest, AfterASettingTheNextHeldBufferShowsIt) {
  Post({Loud()}, t0 - 1s);
  Post({Loud(), Loud(), Loud()}, t0);
  ASSERT_FALSE(schedule.WakeAt().has_value());
  meter.SetCalDivisor(measure::ReadCalibration("-12", '.').calDivisor);
  schedule.SettingsChanged();
  EXPECT_TRUE(schedule.WakeAt().has_value());
  EXPECT_TRUE(schedule.TakeNext());
  EXPECT_GT(meter.NeedleA(), 130);
  EXPECT_EQ(schedule.Held(), 2u);
}

// The lamp: the window learns the last command of the buffers taken.
TEST_F(NeedleScheduleTest, TheLampCommandOfTheBuffersTakenIsPassedOnOnce) {
  Post({Loud()}, t0);
  EXPECT_EQ(schedule.TakeLampCommand(), measure::LampCommand::On);
  EXPECT_EQ(schedule.TakeLampCommand(), measure::LampCommand::None);
}

}  // namespace
}  // namespace veltrom::app
