// SPDX-License-Identifier: GPL-3.0-or-later
#include "log/day_plot.h"

#include <algorithm>

#include "scan/report.h"

namespace veltrom::logger {

// Lays the records out on a time axis in seconds that begins at the first record's start. The
// records must come sorted by start, since the first one sets the origin, the title and the start
// text. The hours serve only for their number in the summary line.
scan::IntervalPlot PlotOfRecords(const std::vector<IntervalRecord>& records,
                                 const std::vector<HourSummary>& hours) {
  scan::IntervalPlot plot;
  if (records.empty()) return plot;
  const Clock::time_point start = records.front().start;
  const auto secondsFrom = [&](Clock::time_point time) {
    return std::chrono::duration<double>(time - start).count();
  };
  plot.title = records.front().source + " on " + records.front().host;
  plot.startText = TimeText(start).substr(0, 10) + " " + TimeText(start).substr(11, 8) + " UTC";
  double missing = 0.0;
  for (const IntervalRecord& record : records) {
    scan::PlottedInterval interval;
    interval.startSeconds = secondsFrom(record.start);
    interval.seconds = record.durationSeconds;
    interval.highestA = record.highestA.value_or(0);
    interval.highestB = record.highestB.value_or(0);
    interval.maxShortTerm = record.maxShortTerm;
    interval.missingSeconds = record.missingSeconds;
    // Takes the furthest end seen, not the last one: records at 0 s lasting 60 s and at 30 s
    // lasting 20 s give 60.
    plot.seconds = std::max(plot.seconds, interval.startSeconds + interval.seconds);
    missing += record.missingSeconds;
    plot.intervals.push_back(interval);
  }
  plot.summary = std::to_string(records.size()) + " records, " + std::to_string(hours.size()) +
                 " hours   \u00b7   missing " + scan::FixedText(missing, 1) + " s";
  return plot;
}

}  // namespace veltrom::logger
