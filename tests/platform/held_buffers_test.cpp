// Which held buffers go when: a buffer that changes nothing shown must never
// cost a wake-up of its own, nor overtake one that does, and one of them
// stays held for the window's next redraw.
#include "platform/sound/held_buffers.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace veltrom::platform {
namespace {

using Clock = HeldBuffers::Clock;
using std::chrono::milliseconds;

constexpr Clock::duration Soon = std::chrono::microseconds{1500};
const Clock::time_point Start{};

Clock::time_point At(int ms) { return Start + milliseconds(ms); }

class HeldBuffersTest : public ::testing::Test {
 protected:
  // Holds buffer `n`, due at `dueMs`.
  void Hold(int n, int dueMs, bool changesNothing) {
    held.Hold(buffers[static_cast<std::size_t>(n)], At(dueMs), changesNothing);
  }
  // The buffers that go at `nowMs`, by number.
  std::vector<int> Go(int nowMs) {
    std::vector<int> gone;
    while (SoundBuffer* buffer = held.NextToGo(At(nowMs)))
      gone.push_back(static_cast<int>(buffer - buffers.data()));
    return gone;
  }

  std::array<SoundBuffer, 4> buffers{};
  HeldBuffers held{Soon};
};

using Numbers = std::vector<int>;

TEST_F(HeldBuffersTest, ABufferThatChangesSomethingGoesInItsSlotAndSetsTheWakeUp) {
  Hold(0, 10, false);
  EXPECT_EQ(Go(0), Numbers{});
  EXPECT_EQ(held.WakeAt(), At(10));
  EXPECT_EQ(Go(9), Numbers{0});  // within Soon of its slot
  EXPECT_EQ(held.WakeAt(), std::nullopt);
  EXPECT_TRUE(held.IsEmpty());
}

TEST_F(HeldBuffersTest, BuffersThatChangeNothingGoAtOnceExceptTheNewestWhichSetsNoWakeUp) {
  Hold(0, 10, true);
  Hold(1, 22, true);
  Hold(2, 35, true);
  EXPECT_EQ(Go(0), (Numbers{0, 1}));
  EXPECT_EQ(held.WakeAt(), std::nullopt);
  // Past its slot too it waits for the next buffer to fill.
  EXPECT_EQ(Go(100), Numbers{});
  Hold(3, 47, true);
  EXPECT_EQ(Go(100), Numbers{2});
}

TEST_F(HeldBuffersTest, NoBufferOvertakesOneThatChangesSomething) {
  Hold(0, 10, true);
  Hold(1, 22, false);
  Hold(2, 35, true);
  Hold(3, 47, false);
  EXPECT_EQ(Go(0), Numbers{0});
  EXPECT_EQ(held.WakeAt(), At(22));
  EXPECT_EQ(Go(22), (Numbers{1, 2}));  // 2 goes with 1: 3 is behind it
  EXPECT_EQ(held.WakeAt(), At(47));
  EXPECT_EQ(Go(47), Numbers{3});
}

TEST_F(HeldBuffersTest, TakeOldestTakesEveryBufferInOrderWhateverItsSlot) {
  Hold(0, 10, false);
  Hold(1, 22, true);
  EXPECT_EQ(held.TakeOldest(), &buffers[0]);
  EXPECT_EQ(held.TakeOldest(), &buffers[1]);
  EXPECT_EQ(held.TakeOldest(), nullptr);
  EXPECT_EQ(held.WakeAt(), std::nullopt);
}

}  // namespace
}  // namespace veltrom::platform
