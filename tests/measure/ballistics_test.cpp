// SPDX-License-Identifier: GPL-3.0-or-later
#include "measure/ballistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>


namespace veltrom::measure {
namespace {

// ---- Calibration -----------------------------------------------------------

struct CalibrationCase {
  std::string text;
  char separator;
  bool valid;
  std::string headroom;  // empty when not valid
  // Checked for refused texts too, which still have to give a usable divisor, 50.
  std::int32_t divisor;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter readably in
// listings and failures.
void PrintTo(const CalibrationCase& c, std::ostream* os) {
  *os << '"' << c.text << "\" with '" << c.separator << "'";
}

class CalibrationTable : public ::testing::TestWithParam<CalibrationCase> {};

TEST_P(CalibrationTable, ReadsTheText) {
  const CalibrationCase& c = GetParam();
  SCOPED_TRACE("text \"" + c.text + "\" with separator '" + c.separator + "'");
  const Calibration calibration = ReadCalibration(c.text, c.separator);
  EXPECT_EQ(calibration.valid, c.valid);
  EXPECT_EQ(calibration.headroom, c.headroom);
  EXPECT_EQ(calibration.calDivisor, c.divisor);
  if (!c.valid) {
    // A refused text leaves the level at exactly 0, the level that its divisor of 50 belongs to.
    EXPECT_EQ(calibration.level, 0.0);
  }
}

// Headroom is -8 - level; the divisor 10 * 10^((level + 14) / 20) rounded,
// at least 1. A text that is no number calibrates as level 0: divisor 50.
INSTANTIATE_TEST_SUITE_P(
    Texts, CalibrationTable,
    ::testing::Values(
        CalibrationCase{" -12", '.', true, "4 dB", 13},          // 12.589
        CalibrationCase{" 0", '.', true, "-8 dB", 50},           // 50.119
        CalibrationCase{"-14", '.', true, "6 dB", 10},
        CalibrationCase{"-20", '.', true, "12 dB", 5},           // 5.012
        CalibrationCase{"-8", '.', true, "0 dB", 20},            // 19.953; -8 - -8 is +0
        CalibrationCase{"6", '.', true, "-14 dB", 100},
        CalibrationCase{"-12.5", '.', true, "4.5 dB", 12},       // 11.885
        CalibrationCase{"-34", '.', true, "26 dB", 1},
        CalibrationCase{"-50", '.', true, "42 dB", 1},           // 0.158, raised to 1
        CalibrationCase{"+6", '.', true, "-14 dB", 100},
        CalibrationCase{"  -20  ", '.', true, "12 dB", 5},       // blanks either side
        CalibrationCase{"-2e1", '.', true, "12 dB", 5},          // exponent
        CalibrationCase{"-200E-1", '.', true, "12 dB", 5},
        CalibrationCase{"-.5e+1", '.', true, "-3 dB", 28},       // 28.184
        CalibrationCase{"-12.", '.', true, "4 dB", 13},
        CalibrationCase{"0.1", '.', true, "-8.1 dB", 51},        // 15 digits hide -8.0999...96
        CalibrationCase{"-12,5", ',', true, "4,5 dB", 12},       // the locale's separator
        CalibrationCase{"-12.5", ',', false, "", 50},            // not the locale's separator
        CalibrationCase{"-12,5", '.', false, "", 50},
        CalibrationCase{"", '.', false, "", 50},
        CalibrationCase{"   ", '.', false, "", 50},
        CalibrationCase{"abc", '.', false, "", 50},
        CalibrationCase{"12abc", '.', false, "", 50},
        CalibrationCase{"- 12", '.', false, "", 50},
        CalibrationCase{"--12", '.', false, "", 50},
        CalibrationCase{"1e", '.', false, "", 50},
        CalibrationCase{"e5", '.', false, "", 50},
        CalibrationCase{".", '.', false, "", 50},
        CalibrationCase{"0x10", '.', false, "", 50},
        CalibrationCase{"inf", '.', false, "", 50},
        CalibrationCase{"-infinity", '.', false, "", 50},
        CalibrationCase{"nan", '.', false, "", 50},
        CalibrationCase{"1e400", '.', false, "", 50},            // beyond a double
        CalibrationCase{"\t-12", '.', false, "", 50},
        CalibrationCase{std::string("-12\0", 4), '.', false, "", 50}),
    [](const auto& info) { return "Case" + std::to_string(info.index); });

// Gives the level as a number, so the limits of the divisor are tried without going through the
// text reader.
struct DivisorCase {
  double level;
  std::int32_t divisor;
};

// Around 152.6 dB the divisor passes the largest signed 32-bit value; from
// there on it stays at that value instead of overflowing.
TEST(CalDivisor, StaysWithinOneAndTheLargest32BitValue) {
  // Both ends are reached in two ways. At -30.5 the formula gives 1.496, which rounds to 1, while
  // at -1e300 it gives 0, which has to be raised. At 152.7 it gives about 2.16e9, just past the
  // limit, while at 1e300 the power overflows even a double.
  constexpr std::int32_t largest = std::numeric_limits<std::int32_t>::max();
  for (const DivisorCase c : {DivisorCase{-1e300, 1}, {-30.5, 1}, {-12, 13}, {0, 50},
                              {152, 1995262315},  // 10^9.3
                              {152.7, largest}, {1000, largest}, {1e300, largest}})
    EXPECT_EQ(CalDivisorFor(c.level), c.divisor) << "level " << c.level;
}

// The text is valid because 1e300 still fits a double, unlike 1e400 in the table above; only the
// divisor is limited. In the headroom the -8 vanishes in rounding, which leaves -1e300.
TEST(CalDivisor, HugeCalibrationTextGivesTheLargestDivisor) {
  const Calibration calibration = ReadCalibration("1e300", '.');
  EXPECT_TRUE(calibration.valid);
  EXPECT_EQ(calibration.calDivisor, std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(calibration.headroom, "-1e+300 dB");
}

// ---- Overload lamp ---------------------------------------------------------

TEST(Overload, LightsAboveTheThresholdOnly) {
  MeterState state;
  // The threshold itself still counts as quiet; one more on either side is an overload.
  EXPECT_EQ(UpdateOverload({27520, 27520}, state), LampCommand::Off);
  EXPECT_EQ(state.overloadHold, 0);
  EXPECT_EQ(UpdateOverload({27521, 0}, state), LampCommand::On);
  EXPECT_EQ(state.overloadHold, 30);
  // Clears the hold left by the first side, so the second side has to light the lamp by itself.
  state = {};
  EXPECT_EQ(UpdateOverload({0, 27521}, state), LampCommand::On);
}

// Lit on the overloaded buffer, left alone for 29 buffers, dark on the 30th
// and on every quiet buffer after it.
TEST(Overload, HoldsThirtyBuffersThenDrawsDarkEveryBuffer) {
  MeterState state;
  // Entry 0 is the overloaded buffer, so entry i answers the i-th quiet buffer after it.
  std::vector<LampCommand> commands{UpdateOverload({30000, 0}, state)};
  for (int i = 0; i < 32; ++i) commands.push_back(UpdateOverload({0, 0}, state));
  EXPECT_EQ(commands[0], LampCommand::On);
  for (int i = 1; i <= 29; ++i) EXPECT_EQ(commands[i], LampCommand::None) << "buffer " << i;
  for (int i = 30; i <= 32; ++i) EXPECT_EQ(commands[i], LampCommand::Off) << "buffer " << i;
  // After 32 quiet buffers the hold has stopped at 0 and not gone on to -2.
  EXPECT_EQ(state.overloadHold, 0);
}

// Ten quiet buffers take the hold from 30 to 20. An overload on the other side then sets it back
// to 30 instead of adding to it, and answers On although the lamp is still lit.
TEST(Overload, ANewOverloadRestartsTheHold) {
  MeterState state;
  UpdateOverload({30000, 0}, state);
  for (int i = 0; i < 10; ++i) UpdateOverload({0, 0}, state);
  EXPECT_EQ(state.overloadHold, 20);
  EXPECT_EQ(UpdateOverload({0, 28000}, state), LampCommand::On);
  EXPECT_EQ(state.overloadHold, 30);
}

// ---- Needles ---------------------------------------------------------------

class Needles : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture for each test, so every test starts with a built table and a
  // default state.
  Needles() { BuildScaleTable(scale); }
  ScaleTable scale{};
  MeterState state;
  static constexpr bool NoBoost = false;
};

TEST_F(Needles, FirstBufferBeforeTheFaceIsPaintedRestsBothAtOne) {
  // All entries are zero, so even a full-scale follower looks up position 0, and the lower limit
  // makes that 1.
  const ScaleTable unpainted{};
  MoveNeedles({32748, 32748}, 50, NoBoost, unpainted, state);
  EXPECT_EQ(state.needleA, 1);
  EXPECT_EQ(state.needleB, 1);
  EXPECT_NEAR(ScaleAngle(state.needleA), 0.3521, 0.00005);
}

struct NeedleCase {
  // Given to both sides, so both needles have to reach the same position.
  std::int32_t follower;
  std::int32_t divisor;
  std::int32_t position;
};

// A full-scale square settles the follower at 32748. Divisor 50 (cal 0):
// index 654, position 130, mark 4. Divisor 13 (cal -12): index 2519 -> 234.
// Divisor 10: index 3274 -> 255. Divisor 1: index 32748, held at the top 3277.
TEST_F(Needles, RiseAtOnceToTheScalePosition) {
  for (const NeedleCase c : {NeedleCase{32748, 50, 130}, {32748, 13, 234}, {32748, 10, 255},
                             {32748, 1, 255}, {46459, 1, 255}}) {
    // Each case has to rise from the default state in a single buffer. Without the reset the last
    // two would start with the needles already at 255 and show no rise.
    state = {};
    MoveNeedles({c.follower, c.follower}, c.divisor, NoBoost, scale, state);
    EXPECT_EQ(state.needleA, c.position) << c.follower << " / " << c.divisor;
    EXPECT_EQ(state.needleB, c.position) << c.follower << " / " << c.divisor;
  }
  // The angle grows evenly with the position: 130 times the 0.3521 of position 1 is about 45.77.
  EXPECT_NEAR(ScaleAngle(130), 45.77, 0.005);
}

TEST_F(Needles, FallOnePositionPerBufferAndRiseAtOnce) {
  ScaleTable flat{};
  // With the same entry everywhere the target is 180 whatever the followers are, so one call shows
  // a fall from 200 and a rise from 50.
  flat.fill(180);
  state.needleA = 200;
  state.needleB = 50;
  MoveNeedles({0, 0}, 50, NoBoost, flat, state);
  EXPECT_EQ(state.needleA, 199);
  EXPECT_EQ(state.needleB, 180);
  MoveNeedles({0, 0}, 50, NoBoost, flat, state);
  EXPECT_EQ(state.needleA, 198);
  EXPECT_EQ(state.needleB, 180);  // a target equal to the needle leaves it in place
}

TEST_F(Needles, InSilenceFallFrom200ToOneIn199BuffersAndStay) {
  // The values are needle A, needle B and the overload hold, in that order.
  state = {200, 255, 0};
  int buffers = 0;
  while (state.needleA > 1) {
    MoveNeedles({0, 0}, 50, NoBoost, scale, state);
    ++buffers;
  }
  EXPECT_EQ(buffers, 199);
  // Needle B has come down from 255 to 56 by now. It needs 55 more buffers to reach 1, and the
  // remaining 45 show that both needles stay there.
  for (int i = 0; i < 100; ++i) MoveNeedles({0, 0}, 50, NoBoost, scale, state);
  EXPECT_EQ(state.needleA, 1);
  EXPECT_EQ(state.needleB, 1);  // 255 - 254 buffers
}

TEST_F(Needles, StayWithinOneAnd255) {
  ScaleTable wild{};
  wild.fill(400);
  // The needles start at or below zero, so the limits have to hold for a bad starting state as
  // well as for a bad table entry.
  state = {-7, 0, 0};
  MoveNeedles({100, 100}, 1, NoBoost, wild, state);
  EXPECT_EQ(state.needleA, 255);
  EXPECT_EQ(state.needleB, 255);
  // Now the target lies below the range, and a fall by one from 0 or -7 would lead further out of
  // it; both needles still have to end at 1.
  wild.fill(-400);
  state = {0, -7, 0};
  MoveNeedles({100, 100}, 1, NoBoost, wild, state);
  EXPECT_EQ(state.needleA, 1);
  EXPECT_EQ(state.needleB, 1);
}

// A table whose position is index div 16 shows which index was looked up:
// 760 -> 47, but 769 -> 48.
TEST(SideBoost, MultipliesTheIndexAfterTheDivision) {
  ScaleTable revealing{};
  // The highest entry is 3277 div 16 = 204, inside the needle's range of 1 to 255, so the needle's
  // own limits cannot hide a wrong index.
  for (int i = 0; i <= TopIndex; ++i) revealing[i] = i / 16;
  MeterState state;
  MoveNeedles({0, 1000}, 13, true, revealing, state);
  EXPECT_EQ(state.needleB, 760 / 16);  // 1000 div 13 = 76, times 10
  // Needed because a needle falls by only one per buffer: from 47 it would stand at 46, not at the
  // 4 expected here.
  state = {};
  MoveNeedles({0, 1000}, 13, false, revealing, state);
  EXPECT_EQ(state.needleB, 76 / 16);
  state = {};
  MoveNeedles({0, 1000}, 1, true, revealing, state);
  EXPECT_EQ(state.needleB, TopIndex / 16);  // 10000 held at the top
}

}  // namespace
}  // namespace veltrom::measure
