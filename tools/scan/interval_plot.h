// SPDX-License-Identifier: GPL-3.0-or-later
// A long run in intervals, as veltrom-log records it, for a picture of a day;
// free of Qt, so that a program can hand it to the plot module.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace veltrom::scan {

struct PlottedInterval {
  double startSeconds = 0.0;  // from the picture's start
  double seconds = 0.0;
  std::int32_t highestA = 0;  // needle positions; 0 when nothing was metered
  std::int32_t highestB = 0;
  double maxShortTerm = -HUGE_VAL;  // LUFS
  double missingSeconds = 0.0;      // audio that was not there
};

struct IntervalPlot {
  std::string title;       // the source and host
  std::string startText;   // what time the picture starts at, "2026-12-18 00:00 UTC"
  std::string summary;     // a line under the title
  double seconds = 0.0;    // the span drawn
  std::vector<PlottedInterval> intervals;
};

}  // namespace veltrom::scan
