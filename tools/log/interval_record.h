// SPDX-License-Identifier: GPL-3.0-or-later
// One interval of a live source as veltrom-log records it, and its line of
// JSON in the day's file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltrom::logger {

using Clock = std::chrono::system_clock;  // UTC, as the records give it

struct IntervalRecord {
  Clock::time_point start;       // capture time of its first frame (or the boundary, after a gap)
  double durationSeconds = 0.0;  // from start to the end of its last buffer
  std::string source;            // as named, or "default"
  std::string host;
  double calibrationLevel = 0.0;  // dBFS that reads 4
  double meteredSeconds = 0.0;
  double missingSeconds = 0.0;    // audio that was not there: server away, source gone, dropped
  // Needle positions 0..255; empty when no buffer was metered.
  std::optional<std::int32_t> highestA;
  std::optional<std::int32_t> highestB;
  std::size_t overloadedBuffers = 0;  // buffers that lit the lamp
  // -inf stands for "nothing to measure", as in veltrom-scan.
  double maxMomentary = 0.0;         // LUFS
  double maxShortTerm = 0.0;         // LUFS
  std::vector<double> truePeaks;     // dBTP, A then B
  double integrated = 0.0;           // LUFS, of the interval alone
  double range = 0.0;                // LU, of the interval alone
  Clock::time_point hourStart;       // the UTC hour the interval lies in
  double hourIntegrated = 0.0;       // LUFS, from the hour's start up to this interval's end
  double hourRange = 0.0;            // LU, likewise
  bool hourPartial = false;          // the hour so far holds time that was not metered
};

// One JSON object and a newline; figures rounded as veltrom-scan rounds
// them, -inf and "no needle" as null. Keys as the README lists them.
std::string FormatRecord(const IntervalRecord& record);

// A line as FormatRecord writes it, back; throws std::runtime_error naming
// what is wrong with a line that is not one.
IntervalRecord ParseRecord(const std::string& line);

// "2026-12-18T07:41:00.003Z", and back (nullopt for anything else).
std::string TimeText(Clock::time_point time);
std::optional<Clock::time_point> ParseTimeText(const std::string& text);

}  // namespace veltrom::logger
