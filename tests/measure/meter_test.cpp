// SPDX-License-Identifier: GPL-3.0-or-later
#include "measure/meter.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "buffer_builder.h"

namespace veltrom::measure {
namespace {

// A meter as a file meter sets it up: the scale table built at once.
Meter Built() {
  Meter meter;
  meter.BuildScaleTable();
  return meter;
}

TEST(Meter, BeforeItsScaleIsBuiltEveryBufferRestsTheNeedlesAtOne) {
  Meter meter;
  meter.MeterBuffer(testing::Steady(32767, 32767));
  EXPECT_EQ(meter.NeedleA(), 1);
  EXPECT_EQ(meter.NeedleB(), 1);
  meter.BuildScaleTable();
  meter.MeterBuffer(testing::Steady(32767, 32767));
  EXPECT_EQ(meter.NeedleA(), 130);  // follower 32748, divisor 50: index 654, mark 4
}

TEST(Meter, MinusSixMatrixOnOneSidedFullScaleKeepsTheLampDark) {
  Meter meter = Built();
  meter.SetMode({.midSide = true}, true);
  EXPECT_EQ(meter.MeterBuffer(testing::Steady(32767, 0)), LampCommand::Off);
  EXPECT_EQ(meter.LastFollowers(), (Followers{16364, 16364}));
  // 16364 div 50 = 327: segment 3 from index 256 (56) to 410 (89).
  EXPECT_EQ(meter.NeedleA(), meter.Table()[327]);
  EXPECT_EQ(meter.NeedleA(), meter.NeedleB());
}

TEST(Meter, OverloadIsTestedBeforeCalibrationAndBoost) {
  Meter meter = Built();
  // Above the threshold whatever the divisor: a huge divisor puts the needles
  // at rest while the lamp still lights.
  meter.SetCalDivisor(std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(meter.MeterBuffer(testing::Steady(27700, 0)), LampCommand::On);
  EXPECT_EQ(meter.LastFollowers().followerA, 27681);
  EXPECT_EQ(meter.NeedleA(), 1);
}

// B at 1000 with divisor 13 is index 76; the boost makes it 760, and only
// while the matrix is on.
TEST(Meter, SideBoostActsOnlyUnderTheMatrix) {
  struct Case {
    MeterMode mode;
    int index;
  };
  for (const Case c : {Case{{.midSide = true, .sideBoost = true}, 760},
                       Case{{.midSide = false, .sideBoost = true}, 76},
                       Case{{.midSide = true, .sideBoost = false}, 76}}) {
    Meter meter = Built();
    meter.SetMode(c.mode, true);
    meter.SetCalDivisor(13);
    meter.Take({0, 1000});
    EXPECT_EQ(meter.NeedleB(), meter.Table()[c.index]) << c.mode.midSide << c.mode.sideBoost;
  }
}

TEST(Meter, ModeAndVariantChooseTheMatrix) {
  Meter meter;
  const std::vector<std::pair<MeterMode, bool>> choices{
      {{}, true}, {{}, false}, {{.midSide = true}, true}, {{.midSide = true}, false}};
  const Matrix expected[] = {Matrix::AB, Matrix::AB, Matrix::MinusSixDb, Matrix::MinusThreeDb};
  for (std::size_t i = 0; i < choices.size(); ++i) {
    meter.SetMode(choices[i].first, choices[i].second);
    EXPECT_EQ(meter.CurrentMatrix(), expected[i]) << i;
  }
}

// Measuring changes nothing: the same buffer measured twice, and measured
// apart from taking, meters as the whole step does.
TEST(Meter, MeasuringApartFromTakingMetersTheSame) {
  const auto loud = testing::Steady(30000, -20000);
  const auto quiet = testing::Steady(300, 200);
  Meter whole = Built();
  Meter split = Built();
  std::vector<Followers> measured;
  for (const auto* buffer : {&loud, &quiet, &quiet, &loud}) measured.push_back(split.Measure(*buffer));
  std::size_t i = 0;
  for (const auto* buffer : {&loud, &quiet, &quiet, &loud}) {
    EXPECT_EQ(whole.MeterBuffer(*buffer), split.Take(measured[i++]));
    EXPECT_EQ(whole.State(), split.State());
  }
}

TEST(Meter, CalDivisorIsAtLeastOne) {
  Meter meter;
  meter.SetCalDivisor(0);
  EXPECT_EQ(meter.CalDivisor(), 1);
}

}  // namespace
}  // namespace veltrom::measure
