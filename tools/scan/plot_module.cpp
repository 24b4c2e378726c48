// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/plot_module.h"

#include <type_traits>

#include "scan/plot.h"

// The module and the program are built together from the same sources, so
// C++ types may cross; the name is left unmangled only to be found by dlsym.
extern "C" __attribute__((visibility("default"))) std::string veltrom_scan_save_plot(
    const veltrom::scan::FileScan& scan, const veltrom::scan::PlotNotes& notes,
    const std::string& path) {
  return veltrom::scan::SavePlot(veltrom::scan::DrawPlot(scan, notes), path);
}

static_assert(std::is_same_v<decltype(veltrom_scan_save_plot), SavePlotOfScan>);

extern "C" __attribute__((visibility("default"))) std::string veltrom_scan_save_interval_plot(
    const veltrom::scan::IntervalPlot& plot, const veltrom::scan::PlotNotes& notes,
    const std::string& path) {
  return veltrom::scan::SavePlot(veltrom::scan::DrawIntervalPlot(plot, notes), path);
}

static_assert(std::is_same_v<decltype(veltrom_scan_save_interval_plot), SaveIntervalPlot>);
