// SPDX-License-Identifier: GPL-3.0-or-later
// Finds and loads the plot module beside the program, on first use.
#pragma once

#include <string>

#include "scan/interval_plot.h"
#include "scan/plot_notes.h"
#include "scan/scan_file.h"

namespace veltrom::scan {

// Draws `scan` into the PNG `path` through the plot module; returns "" or
// the reason it failed, a module that cannot be loaded included.
std::string SavePlotThroughModule(const FileScan& scan, const PlotNotes& notes,
                                  const std::string& path);

// The same for a run in intervals.
std::string SaveIntervalPlotThroughModule(const IntervalPlot& plot, const PlotNotes& notes,
                                          const std::string& path);

}  // namespace veltrom::scan
