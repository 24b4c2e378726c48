// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mode_switch.h"

#include <gtest/gtest.h>

#include <ostream>

namespace veltrom::app {

void PrintTo(SwitchPosition position, std::ostream* os) { *os << static_cast<int>(position); }

namespace {

using enum SwitchPosition;

struct PressCase {
  int x;
  SwitchPosition from;
  SwitchPosition position;
};

// Zones 0-20, 21-42 and 43-64 of the switch as shown; a press outside them
// (only while another button holds the mouse) keeps the position.
TEST(ModeSwitch, PositionUnderThePress) {
  for (const PressCase c : {PressCase{0, SideBoost, AB}, {20, SideBoost, AB}, {21, AB, MS},
                            {42, AB, MS}, {43, AB, SideBoost}, {64, AB, SideBoost},
                            {-1, MS, MS}, {65, SideBoost, SideBoost}, {-1, AB, AB}})
    EXPECT_EQ(SwitchPositionAt(c.x, c.from), c.position) << "x " << c.x;
}

// The boost of S acts only under the matrix, so M/S clears it and A/B clears both.
TEST(ModeSwitch, ModeOfEachPosition) {
  EXPECT_EQ(ModeOf(AB), (measure::MeterMode{.midSide = false, .sideBoost = false}));
  EXPECT_EQ(ModeOf(MS), (measure::MeterMode{.midSide = true, .sideBoost = false}));
  EXPECT_EQ(ModeOf(SideBoost), (measure::MeterMode{.midSide = true, .sideBoost = true}));
}

}  // namespace
}  // namespace veltrom::app
