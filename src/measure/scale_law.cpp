// SPDX-License-Identifier: GPL-3.0-or-later
#include "measure/scale_law.h"

#include <cmath>

namespace veltrom::measure {
namespace {

struct Segment {
  int start, end, from, to;
};

// Breakpoint indices fall on the ticks: about 4 dB apart from mark 1 to mark 7,
// then 2 dB from mark 7 to the end of the scale.
constexpr std::array<Segment, 8> Segments{{
    {0, 154, 0, 25},
    {154, 256, 25, 56},
    {256, 410, 56, 89},
    {410, 653, 89, 130},
    {653, 1037, 130, 170},
    {1037, 1626, 170, 204},
    {1626, 2598, 204, 237},
    {2598, 3277, 237, 255},
}};

}  // namespace

void BuildScaleSegment(ScaleTable& table, int start, int end, int from, int to) {
  if (end < start) return;
  const double step = static_cast<double>(to - from) / static_cast<double>(end - start);
  double x = from;
  for (int i = start; i <= end; ++i) {
    table[i] = static_cast<std::int32_t>(std::nearbyint(x));  // ties to even
    x += step;
  }
}

void BuildScaleTable(ScaleTable& table) {
  for (const Segment& s : Segments) BuildScaleSegment(table, s.start, s.end, s.from, s.to);
}

}  // namespace veltrom::measure
