// The three-position mode switch under the meter: A/B, M/S, and M/S with S
// raised by 20 dB.
#pragma once

#include "measure/meter.h"
#include "settings/switch_pictures.h"

namespace veltrom::settings {

inline constexpr int SwitchAB = -1;
inline constexpr int SwitchMS = 0;
inline constexpr int SwitchSideBoost = 1;
inline constexpr int SwitchWidth = 65;  // as shown; the stored pictures are wider

// The position under a press at `x` pixels from the switch's left edge: the
// three zones cover the whole width; a press outside it (possible only while
// another button holds the mouse) keeps `current`.
int SwitchPositionAt(int x, int current);

// The live mode a position stands for.
measure::MeterMode ModeOf(int SwitchPosition);

// The picture that shows a position.
SliderAt SliderOf(int SwitchPosition);

}  // namespace veltrom::settings
