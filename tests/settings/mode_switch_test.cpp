#include "settings/mode_switch.h"

#include <gtest/gtest.h>

namespace veltrom::settings {
namespace {

struct PressCase {
  int x;
  int from;
  int position;
};

// Zones 0-20, 21-42 and 43-64 of the switch as shown; a press outside them
// (only while another button holds the mouse) keeps the position.
TEST(ModeSwitch, PositionUnderThePress) {
  for (const PressCase c : {PressCase{0, 1, SwitchAB}, {20, 1, SwitchAB}, {21, -1, SwitchMS},
                            {42, -1, SwitchMS}, {43, -1, SwitchSideBoost},
                            {64, -1, SwitchSideBoost}, {-1, SwitchMS, SwitchMS},
                            {65, SwitchSideBoost, SwitchSideBoost}, {-1, SwitchAB, SwitchAB}})
    EXPECT_EQ(SwitchPositionAt(c.x, c.from), c.position) << "x " << c.x;
}

// The boost of S acts only under the matrix, so M/S clears it and A/B clears both.
TEST(ModeSwitch, ModeAndPictureOfEachPosition) {
  EXPECT_EQ(ModeOf(SwitchAB).midSide, false);
  EXPECT_EQ(ModeOf(SwitchAB).sideBoost, false);
  EXPECT_EQ(ModeOf(SwitchMS).midSide, true);
  EXPECT_EQ(ModeOf(SwitchMS).sideBoost, false);
  EXPECT_EQ(ModeOf(SwitchSideBoost).midSide, true);
  EXPECT_EQ(ModeOf(SwitchSideBoost).sideBoost, true);
  EXPECT_EQ(SliderOf(SwitchAB), SliderAt::Left);
  EXPECT_EQ(SliderOf(SwitchMS), SliderAt::Middle);
  EXPECT_EQ(SliderOf(SwitchSideBoost), SliderAt::Right);
}

}  // namespace
}  // namespace veltrom::settings
