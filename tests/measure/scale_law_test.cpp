// SPDX-License-Identifier: GPL-3.0-or-later
#include "measure/scale_law.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace veltrom::measure {
namespace {

// Each test gets its own table, zeroed before the constructor body builds the scale into it, so an
// entry the build skips still reads 0.
class BuiltScale : public ::testing::Test {
 protected:
  BuiltScale() { BuildScaleTable(table); }
  ScaleTable table{};
};

struct Entry {
  int index;
  int position;
};

TEST(Scale, ReadsZeroEverywhereBeforeTheFirstBuild) {
  const ScaleTable table{};
  EXPECT_TRUE(std::all_of(table.begin(), table.end(), [](int p) { return p == 0; }));
}

TEST_F(BuiltScale, BreakpointsHoldTheTickPositions) {
  for (const Entry e : {Entry{0, 0}, {154, 25}, {256, 56}, {410, 89}, {653, 130}, {1037, 170},
                        {1626, 204}, {2598, 237}, {3277, 255}})
    EXPECT_EQ(table[e.index], e.position) << "index " << e.index;
}

// Between ticks the position is interpolated and rounded: 500 lies 90 of 243 steps from 410 (89)
// to 653 (130), so 89 + 90 * 41 / 243 = 104.2 gives 104.
TEST_F(BuiltScale, SampleEntries) {
  for (const Entry e : {Entry{50, 8}, {100, 16}, {200, 39}, {300, 65}, {500, 104}, {800, 145},
                        {1000, 166}, {1500, 197}, {2000, 217}, {3000, 248}, {3276, 255}})
    EXPECT_EQ(table[e.index], e.position) << "index " << e.index;
}

// Where a segment's exact line crosses a half, the running double sum decides:
// above the half up to index 291, below it from 305 on. Rounding the exact
// values with ties to even would get 13 of these wrong (77, 205, 277, ...).
TEST_F(BuiltScale, ExactHalvesAreDecidedByTheRunningSum) {
  // For example, 263 is 7 steps past 256, exactly 56 + 7 * 33 / 154 = 57.5, and holds 58; 305 is
  // 49 steps past it, exactly 66.5, and holds 66.
  for (const Entry e :
       {Entry{77, 13}, {205, 41}, {263, 58}, {277, 61}, {291, 64}, {305, 66}, {319, 69},
        {333, 72}, {347, 75}, {361, 78}, {375, 81}, {389, 84}, {403, 87}, {677, 132},
        {725, 137}, {773, 142}, {821, 147}, {869, 152}, {917, 157}, {965, 162}, {1013, 167},
        {1788, 209}, {2112, 220}, {2436, 231}})
    EXPECT_EQ(table[e.index], e.position) << "index " << e.index;
}

TEST_F(BuiltScale, RisesByAtMostOneAndCoversEveryPosition) {
  std::set<int> seen;
  for (int i = 0; i <= TopIndex; ++i) {
    seen.insert(table[i]);
    if (i > 0) {
      EXPECT_GE(table[i] - table[i - 1], 0) << "index " << i;
      EXPECT_LE(table[i] - table[i - 1], 1) << "index " << i;
    }
  }
  // From 0 and in steps of at most one, 256 distinct values can only be 0 to 255, so no position
  // is skipped.
  EXPECT_EQ(seen.size(), 256u);
  EXPECT_EQ(*seen.begin(), LowestPosition);
  EXPECT_EQ(*seen.rbegin(), HighestPosition);
}

// A lookup past TopIndex therefore finds the bottom of the scale, not its top; callers have to
// limit the index themselves.
TEST_F(BuiltScale, LeavesIndicesAboveTheTopUnwritten) {
  EXPECT_TRUE(std::all_of(table.begin() + TopIndex + 1, table.end(), [](int p) { return p == 0; }));
}

TEST_F(BuiltScale, RebuildingChangesNothing) {
  const ScaleTable first = table;
  BuildScaleTable(table);
  EXPECT_EQ(table, first);
}

TEST(Scale, SegmentWithEndBeforeStartWritesNothing) {
  ScaleTable table{};
  // The 7 marks the start index, so a write at either end of the reversed range would show.
  table[10] = 7;
  BuildScaleSegment(table, 10, 9, 100, 200);
  EXPECT_EQ(table[9], 0);
  EXPECT_EQ(table[10], 7);
}

// The dial is the scale turned back by 45 degrees. 127.8 positions make exactly those 45, hence
// 2.84 positions per degree, and 255 / 2.84 = 89.789.
TEST(Scale, AnglesOfTheScaleEnds) {
  EXPECT_DOUBLE_EQ(ScaleAngle(0), 0.0);
  EXPECT_DOUBLE_EQ(DialAngle(ScaleAngle(0)), -45.0);
  EXPECT_NEAR(ScaleAngle(255), 89.789, 0.0005);
  EXPECT_NEAR(DialAngle(ScaleAngle(255)), 44.789, 0.0005);
  EXPECT_NEAR(ScaleAngle(130), 45.775, 0.0005);
  // The needle is vertical at position 127.8.
  EXPECT_NEAR(DialAngle(127.8 / PositionsPerDegree), 0.0, 1e-12);
}

}  // namespace
}  // namespace veltrom::measure
