// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/dial.h"

#include <gtest/gtest.h>

#include "measure/scale_law.h"

namespace veltrom::display {
namespace {

using measure::ScaleAngle;

// Pins PointOnDial to whole-pixel coordinates listed for scale positions between 0 and 255. In
// each test ScaleAngle turns a position into an angle and PointOnDial places it at a given radius
// about a pivot, so the expected points depend on the scale law as much as on the dial's geometry.
// Comparison is exact: a change of angle, radius, pivot or rounding that moves a listed point by
// one pixel fails.
struct TickCase {
  int position;
  DialPoint inner, outer;
};

// Every tick runs from radius 175 to 205 about the dial centre.
TEST(Dial, TicksAtTheNineScaleMarks) {
  for (const TickCase c : {TickCase{0, {94, 151}, {73, 130}}, {25, {115, 134}, {97, 110}},
                           {56, {143, 117}, {130, 90}}, {89, {177, 105}, {170, 76}},
                           {130, {220, 100}, {221, 70}}, {170, {263, 106}, {271, 77}},
                           {204, {297, 119}, {311, 92}}, {237, {327, 138}, {345, 114}},
                           {255, {341, 151}, {362, 130}}}) {
    EXPECT_EQ(PointOnDial(DialCentre, TickInnerRadius, ScaleAngle(c.position)), c.inner)
        << "position " << c.position;
    EXPECT_EQ(PointOnDial(DialCentre, TickOuterRadius, ScaleAngle(c.position)), c.outer)
        << "position " << c.position;
  }
}

struct PointCase {
  int position;
  DialPoint point;
};

TEST(Dial, NeedleTipsOfTheANeedleAndTheBNeedleTwoPixelsRight) {
  for (const PointCase c : {PointCase{1, {84, 140}}, {25, {106, 122}}, {56, {137, 103}},
                            {89, {173, 90}}, {125, {215, 85}}, {128, {218, 85}},
                            {130, {221, 85}}, {170, {267, 91}}, {204, {304, 105}},
                            {237, {336, 126}}, {255, {352, 140}}}) {
    EXPECT_EQ(PointOnDial(DialCentre, NeedleLength, ScaleAngle(c.position)), c.point)
        << "position " << c.position;
    // The side pivot must give the same tip moved by two pixels in x and none in y, so one table
    // serves both needles: at position 56 the tips are (137, 103) and (139, 103).
    EXPECT_EQ(PointOnDial(SidePivot, NeedleLength, ScaleAngle(c.position)),
              (DialPoint{c.point.x + 2, c.point.y}))
        << "position " << c.position;
  }
}

TEST(Dial, NumeralCornersOneToSeven) {
  const DialPoint corners[] = {{86, 87}, {120, 67}, {160, 53}, {214, 45},
                               {270, 51}, {310, 64}, {347, 85}};
  for (int n = 0; n < 7; ++n)
    EXPECT_EQ(PointOnDial(DialCentre, NumeralRadius, ScaleAngle(measure::NumeralPositions[n])),
              corners[n])
        << "numeral " << n + 1;
}

}  // namespace
}  // namespace veltrom::display
