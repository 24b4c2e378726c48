// SPDX-License-Identifier: GPL-3.0-or-later
// The one entry of the plot module, which veltrom-scan loads only when a
// picture is asked for: drawing needs Qt, and loading Qt costs every run.
#pragma once

#include <string>

#include "scan/interval_plot.h"
#include "scan/plot_notes.h"
#include "scan/scan_file.h"

// Draws `scan` and writes the PNG to `path`; returns "" or the reason it failed.
using SavePlotOfScan = std::string(const veltrom::scan::FileScan& scan,
                                   const veltrom::scan::PlotNotes& notes, const std::string& path);
inline constexpr char SavePlotOfScanName[] = "veltrom_scan_save_plot";

// Draws a run in intervals and writes the PNG to `path`; "" or why it failed.
using SaveIntervalPlot = std::string(const veltrom::scan::IntervalPlot& plot,
                                     const veltrom::scan::PlotNotes& notes, const std::string& path);
inline constexpr char SaveIntervalPlotName[] = "veltrom_scan_save_interval_plot";
