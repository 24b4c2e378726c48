#include "measure/look_ahead.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "buffer_builder.h"

namespace veltrom::measure {
namespace {

using Buffer = std::vector<std::uint8_t>;

const Buffer Silence = testing::Steady(0, 0);
const Buffer Tone = testing::Steady(16000, 12000);
const Buffer Louder = testing::Steady(24000, 12000);
const Buffer Overload = testing::Steady(30000, 0);

class LookAheadTest : public ::testing::Test {
 protected:
  LookAheadTest() { meter.BuildScaleTable(); }

  // As the live meter takes a buffer.
  void Take(const Buffer& buffer) { meter.Take(lookAhead.Measure(buffer)); }

  Meter meter;
  LookAhead lookAhead{meter};
};

TEST_F(LookAheadTest, AnswersFromWhereTheMeterStands) {
  struct Case {
    std::string what;
    std::vector<Buffer> taken;
    Buffer next;
    bool changesNothing;
  };
  const std::vector<Case> cases{
      {"the first buffer brings the needles up to rest", {}, Silence, false},
      {"silence with the needles at rest", {Silence}, Silence, true},
      {"a tone the needles have settled on", {Tone, Tone}, Tone, true},
      {"a louder tone", {Tone}, Louder, false},
      {"silence after a tone: the needles fall", {Tone}, Silence, false},
      {"the first overload lights the lamp", {Tone}, Overload, false},
      {"an overload with the lamp lit and the needle up", {Overload, Overload}, Overload, true},
  };
  for (const Case& c : cases) {
    Meter fresh;
    fresh.BuildScaleTable();
    meter = fresh;
    for (const Buffer& buffer : c.taken) Take(buffer);
    EXPECT_EQ(lookAhead.ChangesNothing(c.next), c.changesNothing) << c.what;
    Take(c.next);
  }
}

TEST_F(LookAheadTest, RunsAheadOverBuffersTheMeterHasNotTakenYet) {
  EXPECT_FALSE(lookAhead.ChangesNothing(Tone));  // from rest
  EXPECT_TRUE(lookAhead.ChangesNothing(Tone));   // after the first, not taken yet
  EXPECT_TRUE(lookAhead.ChangesNothing(Tone));
  EXPECT_FALSE(lookAhead.ChangesNothing(Louder));
  for (const Buffer* buffer : {&Tone, &Tone, &Tone, &Louder}) Take(*buffer);
  EXPECT_TRUE(lookAhead.ChangesNothing(Louder));
}

// Once the meter has taken every buffer asked about, the look-ahead starts
// again from the meter's own state, whatever changed meanwhile.
TEST_F(LookAheadTest, FollowsTheMeterAgainOnceItHasCaughtUp) {
  lookAhead.ChangesNothing(Tone);
  lookAhead.ChangesNothing(Tone);
  meter.SetCalDivisor(13);  // the needles stand higher from the next buffer on
  Take(Tone);
  Take(Tone);
  EXPECT_TRUE(lookAhead.ChangesNothing(Tone));
}

// What a buffer measured as it was recorded serves when it is taken, unless
// the switch changed the matrix in between.
TEST_F(LookAheadTest, ABufferIsMeasuredAgainOnlyWhenTheMatrixChangedMeanwhile) {
  const Buffer oneSided = testing::Steady(30000, 0);
  lookAhead.ChangesNothing(oneSided);
  lookAhead.ChangesNothing(oneSided);
  const Followers aB = meter.Measure(oneSided);
  EXPECT_EQ(lookAhead.Measure(oneSided), aB);
  meter.SetMode({.midSide = true}, true);
  const Followers midSide = meter.Measure(oneSided);
  ASSERT_NE(midSide, aB);
  EXPECT_EQ(lookAhead.Measure(oneSided), midSide);
}

// A buffer it was never asked about (one a reset handed back part-recorded)
// is measured as it is, and the next answer starts again from the meter.
TEST_F(LookAheadTest, ABufferNotAskedAboutStartsItAgainFromTheMeter) {
  Take(Tone);
  EXPECT_TRUE(lookAhead.ChangesNothing(Tone));  // the tone once more, foreseen
  const Buffer partly = testing::Steady(24000, 12000);
  EXPECT_EQ(lookAhead.Measure(partly), meter.Measure(partly));
  meter.Take(meter.Measure(partly));
  EXPECT_TRUE(lookAhead.ChangesNothing(partly));  // not from the tone foreseen
}

// With the needles held at rest, only the lamp shows: it shows when it turns
// on, and when its hold has run out, not with every overloaded or quiet buffer.
TEST_F(LookAheadTest, OnlyALampThatTurnsShows) {
  meter.SetCalDivisor(std::numeric_limits<std::int32_t>::max());
  Take(Silence);
  const auto ask = [this](const Buffer& buffer) {
    const bool nothing = lookAhead.ChangesNothing(buffer);
    Take(buffer);
    return nothing;
  };
  EXPECT_TRUE(ask(Silence));
  EXPECT_FALSE(ask(Overload));
  EXPECT_TRUE(ask(Overload));
  for (int quiet = 1; quiet < OverloadHoldBuffers; ++quiet) EXPECT_TRUE(ask(Tone)) << quiet;
  EXPECT_FALSE(ask(Tone));  // the hold is over: the lamp goes out
  EXPECT_TRUE(ask(Tone));
}

}  // namespace
}  // namespace veltrom::measure
