// SPDX-License-Identifier: GPL-3.0-or-later
// veltrom-log --report: a day's (or an hour's) records at a glance, hour by
// hour, each hour checked against delivery limits as veltrom-scan checks a file.
#pragma once

#include <cmath>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "log/interval_record.h"
#include "scan/check.h"

namespace veltrom::logger {

// A line that is not a record: named on stderr, the others still read.
struct UnreadLine {
  std::size_t number = 0;  // counted from 1
  std::string reason;
};

// The records of a file, sorted by start. A line cut short at the end (the
// logger killed mid-write) counts as unread like any other.
std::vector<IntervalRecord> ReadRecords(std::istream& in, std::vector<UnreadLine>& unread);

// Where something happened: the start of the record it lies in.
struct Moment {
  double value = 0.0;
  Clock::time_point at;
};

struct Gap {
  Clock::time_point at;  // the record's start
  double seconds = 0.0;
};

struct HourSummary {
  Clock::time_point start;
  std::size_t records = 0;
  double meteredSeconds = 0.0;
  double missingSeconds = 0.0;
  // Of the hour so far at its last record; the whole hour when it is whole.
  double integrated = 0.0;
  double range = 0.0;
  bool partial = false;
  std::int32_t highestA = 0;  // needle positions; 0 when nothing was metered
  std::int32_t highestB = 0;
  Clock::time_point highestAAt;
  Clock::time_point highestBAt;
  std::vector<double> truePeaks;  // per channel, the hour's highest
  Moment truePeak{-HUGE_VAL, {}}; // the highest of any channel
  Moment maxShortTerm{-HUGE_VAL, {}};
  std::vector<Gap> gaps;
  std::optional<std::vector<scan::BrokenLimit>> broken;  // with limits: empty when it passed
};

std::vector<HourSummary> SummariseHours(const std::vector<IntervalRecord>& records,
                                        const std::optional<scan::Limits>& limits);

// The report as text: the records' span and where they came from, a line
// per hour, then the day's highest true peak and PPM reading with their
// times, and the gaps.
std::string FormatReport(const std::vector<IntervalRecord>& records,
                         const std::vector<HourSummary>& hours,
                         const std::optional<scan::Limits>& limits);

}  // namespace veltrom::logger
