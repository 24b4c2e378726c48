// SPDX-License-Identifier: GPL-3.0-or-later
// When the meter takes each buffer of a post: a table of posts, each row
// saying where the needle stands after each buffer came.
#include "app/needle_schedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "buffer_builder.h"

namespace veltrom::app {
namespace {

// Full scale on A: the needle rises to 130 at once. Silence: it falls one
// position a buffer.
std::vector<std::uint8_t> Loud() { return measure::testing::Steady(32767, 0); }
std::vector<std::uint8_t> Silent() { return measure::testing::Steady(0, 0); }

class NeedleScheduleTest : public ::testing::Test {
 protected:
  NeedleScheduleTest() { meter.BuildScaleTable(); }

  // A post of `buffers`, each told how many follow it; the needle on A seen
  // after each buffer came.
  std::vector<int> Post(const std::vector<std::vector<std::uint8_t>>& buffers) {
    std::vector<int> seen;
    for (std::size_t i = 0; i < buffers.size(); ++i) {
      schedule.Arrive(buffers[i], static_cast<int>(buffers.size() - 1 - i));
      seen.push_back(meter.NeedleA());
      mostHeld = std::max(mostHeld, schedule.Held());
    }
    return seen;
  }

  measure::Meter meter;
  NeedleSchedule schedule{meter};
  std::size_t mostHeld = 0;
};

// Each row: a post after the needle stood at 130 (or had not moved yet), the
// needle on A after each of its buffers came, and how many are held then. A
// rise is taken at once; otherwise, once the post is in, all but its last
// buffer, whatever its length.
struct PostRow {
  const char* name;
  bool loudBefore;
  std::vector<std::vector<std::uint8_t>> buffers;
  std::vector<int> needleAfterEach;
  std::size_t heldAfter;
};
void PrintTo(const PostRow& row, std::ostream* os) { *os << row.name; }

class Posts : public NeedleScheduleTest, public ::testing::WithParamInterface<PostRow> {};

TEST_P(Posts, AreTakenOnceChangingWhatIsShown) {
  const PostRow& row = GetParam();
  if (row.loudBefore) Post({Loud()});
  ASSERT_EQ(meter.NeedleA(), row.loudBefore ? 130 : 0);
  const std::vector<int> seen = Post(row.buffers);
  if (!row.needleAfterEach.empty()) {
    EXPECT_EQ(seen, row.needleAfterEach);
  }
  EXPECT_LE(mostHeld, 4u);
  EXPECT_EQ(schedule.Held(), row.heldAfter);
}

const auto Falling3 = std::vector(3, Silent());
const auto Steady3 = std::vector(3, Loud());

INSTANTIATE_TEST_SUITE_P(
    Table, Posts,
    ::testing::Values(
        PostRow{"OneFalling", true, {Silent()}, {130}, 1},
        PostRow{"PromptFalling", true, Falling3, {130, 130, 128}, 1},
        PostRow{"EconomyFalling", true, std::vector(8, Silent()), {130, 130, 130, 130, 126, 126, 126, 123}, 1},
        PostRow{"RiseAfterSilence", false, {Silent(), Silent(), Loud()}, {1, 1, 130}, 0},
        PostRow{"Steady", true, Steady3, {130, 130, 130}, 1},
        // A backlog: never more than four held on the way.
        PostRow{"FallingBacklog", true, std::vector(80, Silent()), {}, 1}),
    [](const ::testing::TestParamInfo<PostRow>& info) { return info.param.name; });

TEST_F(NeedleScheduleTest, TheHeldBufferGoesFirstWhenTheNextPostComes) {
  Post({Loud()});
  Post(Falling3);
  ASSERT_EQ(meter.NeedleA(), 128);
  Post(Falling3);
  EXPECT_EQ(meter.NeedleA(), 125);  // the held one and two of this post
  EXPECT_EQ(schedule.Held(), 1u);
  EXPECT_TRUE(schedule.TakeNext());  // an action
  EXPECT_EQ(meter.NeedleA(), 124);
  EXPECT_FALSE(schedule.TakeNext());
}

// A calibration typed while buffers are held: what they will show is found
// again, and the next one is taken at once.
TEST_F(NeedleScheduleTest, AfterASettingTheNextHeldBufferShowsIt) {
  Post({Loud()});
  Post(Steady3);
  meter.SetCalDivisor(measure::ReadCalibration("-12", '.').calDivisor);
  schedule.SettingsChanged();
  EXPECT_TRUE(schedule.TakeNext());
  EXPECT_GT(meter.NeedleA(), 130);
  EXPECT_EQ(schedule.Held(), 0u);
}

// The lamp: the window learns the last command of the buffers taken.
TEST_F(NeedleScheduleTest, TheLampCommandOfTheBuffersTakenIsPassedOnOnce) {
  Post({Loud()});
  EXPECT_EQ(schedule.TakeLampCommand(), measure::LampCommand::On);
  EXPECT_EQ(schedule.TakeLampCommand(), measure::LampCommand::None);
}

}  // namespace
}  // namespace veltrom::app
