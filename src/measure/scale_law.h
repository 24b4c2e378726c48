// SPDX-License-Identifier: GPL-3.0-or-later
// Scale law: where a magnitude lands on the dial, and at what angle a dial position stands.
#pragma once

#include <array>
#include <cstdint>

namespace veltrom::measure {

inline constexpr int LowestPosition = 0;      // left end of the scale
inline constexpr int HighestPosition = 255;   // right end of the scale
inline constexpr int TopIndex = 3277;         // largest magnitude index ever looked up
inline constexpr int ScaleTableSize = 4001;   // indices above TopIndex are never written or read
inline constexpr double PositionsPerDegree = 2.84;

// Dial positions of the nine ticks: both ends of the scale and marks 1 to 7.
inline constexpr std::array<std::uint8_t, 9> ScaleMarks{0, 25, 56, 89, 130, 170, 204, 237, 255};
// Positions of the numerals 1 to 7, placed by the top-left corner of their text.
inline constexpr std::array<std::uint8_t, 7> NumeralPositions{28, 56, 86, 125, 165, 195, 225};

// Magnitude index -> meter position. All zero until the first build.
using ScaleTable = std::array<std::int32_t, ScaleTableSize>;

// Fills `table` from `start` to `end` inclusive with a straight line from `from`
// to `to`. The value carried from index to index is a running double sum, not
// recomputed per index: at the segments' exact halves that sum decides the
// rounding, and the meter's readings depend on it. Writes nothing when end < start.
void BuildScaleSegment(ScaleTable& table, int start, int end, int from, int to);

// Writes indices 0..TopIndex with the eight segments between the ticks.
void BuildScaleTable(ScaleTable& table);

// Angle of a dial position in degrees: 0 at the left end, 89.789 at the right.
constexpr double ScaleAngle(int position) { return position / PositionsPerDegree; }

// The needle's angle from straight up, clockwise positive, in degrees.
constexpr double DialAngle(double scaleAngle) { return scaleAngle - 45.0; }

}  // namespace veltrom::measure
