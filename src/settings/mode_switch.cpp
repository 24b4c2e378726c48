/*
 * Turns a press into a switch position, then a position into the meter's mode and the slider
 * picture, from the arguments alone.
 */
#include "settings/mode_switch.h"

namespace veltrom::settings {

int SwitchPositionAt(int x, int current) {
  if (x >= 0 && x <= 20) return SwitchAB;
  if (x >= 21 && x <= 42) return SwitchMS;
  if (x >= 43 && x <= 64) return SwitchSideBoost;
  return current;
}

measure::MeterMode ModeOf(int SwitchPosition) {
  return {SwitchPosition != SwitchAB, SwitchPosition == SwitchSideBoost};
}

SliderAt SliderOf(int SwitchPosition) {
  if (SwitchPosition == SwitchAB) return SliderAt::Left;
  // Values other than A/B and M/S show Right.
  return SwitchPosition == SwitchMS ? SliderAt::Middle : SliderAt::Right;
}

}  // namespace veltrom::settings
