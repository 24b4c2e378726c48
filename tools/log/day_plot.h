// SPDX-License-Identifier: GPL-3.0-or-later
// What veltrom-log --plot draws: the records laid out for the plot module.
#pragma once

#include <vector>

#include "log/day_report.h"
#include "scan/interval_plot.h"

namespace veltrom::logger {

// From the first record's start to the last one's end; an empty list gives
// an empty picture.
scan::IntervalPlot PlotOfRecords(const std::vector<IntervalRecord>& records,
                                 const std::vector<HourSummary>& hours);

}  // namespace veltrom::logger
