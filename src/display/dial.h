// SPDX-License-Identifier: GPL-3.0-or-later
// Geometry of the dial: where a scale angle points at a given radius.
#pragma once

namespace veltrom::display {

struct DialPoint {
  int x = 0;
  int y = 0;

  friend bool operator==(const DialPoint&, const DialPoint&) = default;
};

inline constexpr DialPoint DialCentre{218, 275};      // pivot of the A needle; ticks and numerals
inline constexpr DialPoint SidePivot{220, 275};       // pivot of the B needle, two pixels right
inline constexpr int TickInnerRadius = 175;
inline constexpr int TickOuterRadius = 205;
inline constexpr int NumeralRadius = 230;
inline constexpr int NeedleLength = 190;

// The point at `radius` about `centre` at `scaleAngle` degrees (position / 2.84):
// 45 degrees less than that from straight up, clockwise positive, rounded to
// whole pixels with ties to even.
DialPoint PointOnDial(DialPoint centre, int radius, double scaleAngle);

}  // namespace veltrom::display
