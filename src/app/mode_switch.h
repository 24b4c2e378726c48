// SPDX-License-Identifier: GPL-3.0-or-later
// The three-position mode switch under the meter: A/B, M/S, and M/S with S
// raised by 20 dB; every run starts at A/B.
#pragma once

#include <QImage>

#include "measure/meter.h"

namespace veltrom::app {

enum class SwitchPosition { AB, MS, SideBoost };

inline constexpr int SwitchWidth = 65;  // as shown; the stored pictures are wider

// The position under a press at `x` pixels from the switch's left edge: the
// three zones cover the whole width; a press outside it (possible only while
// another button holds the mouse) keeps `current`.
SwitchPosition SwitchPositionAt(int x, SwitchPosition current);

// The live mode a position stands for.
measure::MeterMode ModeOf(SwitchPosition position);

// The picture of the switch in a position: a red body shaded darker towards
// its ends, with an upright cream slider at the left (A/B), in the middle
// (M/S) or at the right (S +20dB).
inline constexpr int SwitchPictureWidth = 70;
inline constexpr int SwitchPictureHeight = 50;
QImage SwitchPicture(SwitchPosition position);

}  // namespace veltrom::app
