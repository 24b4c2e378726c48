// SPDX-License-Identifier: GPL-3.0-or-later
// The meter's colours.
#pragma once

#include <QColor>

namespace veltrom::display {

inline const QColor Black{0, 0, 0};         // ground, bezel outlines, erased needles
inline const QColor White{255, 255, 255};   // ticks, numerals; the M needle
inline const QColor BezelTop{32, 32, 26};
inline const QColor BezelSide{37, 37, 41};
inline const QColor BezelBottom{51, 51, 67};
inline const QColor NeedleRed{255, 0, 0};     // A
inline const QColor NeedleGreen{0, 221, 0};   // B
inline const QColor NeedleYellow{255, 255, 0};  // S
inline const QColor LampLit{255, 0, 0};
inline const QColor LampDark{41, 0, 0};

}  // namespace veltrom::display
