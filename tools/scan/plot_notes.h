// SPDX-License-Identifier: GPL-3.0-or-later
// What a picture of a run notes besides the run itself; free of Qt, so that
// the program can hand it to the plot module.
#pragma once

#include <optional>

namespace veltrom::scan {

// What the picture notes besides the run itself.
struct PlotNotes {
  double calibrationLevel = 0.0;  // dBFS that reads 4
  bool msix = true;               // M = (A+B) - 6 dB; else - 3 dB
  // The check's loudness target, when one is given: the loudness panel
  // shades where short-term loudness lies outside it.
  std::optional<double> targetLufs;
  std::optional<double> tolerance;  // LU either side
};

}  // namespace veltrom::scan
