// SPDX-License-Identifier: GPL-3.0-or-later
#include "log/day_report.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "scan/report.h"

namespace veltrom::logger {
namespace {

// Reads interval records, gathers them into hours and writes the text report. ReadRecords sorts
// what it could parse, SummariseHours folds neighbouring records into one HourSummary and, when
// limits are given, has Judge check each finished hour. FormatReport then prints those results
// without judging anew. The steps must run in this order, because the grouping relies on sorted
// records and the report on hours made from the same records.
std::string NeedleText(std::int32_t position) {
  const scan::ScaleReading reading = scan::ReadScale(position);
  return reading.belowScale ? "below 1" : scan::FixedText(reading.mark, 2);
}

// Names a limit once even if it was broken several times; FormatReport lists each break on its own
// line below the hour.
std::string VerdictText(const std::vector<scan::BrokenLimit>& broken) {
  if (broken.empty()) return "passed";
  std::string names;
  for (const scan::BrokenLimit& limit : broken) {
    if (names.find(limit.limit) != std::string::npos) continue;
    names += (names.empty() ? "" : ", ") + limit.limit;
  }
  return "failed (" + names + ")";
}

// The checked duration includes the gaps: 3540 s metered and 60 s missing count as 3600 s.
// loudness is passed by pointer, so it has to outlive the call to Check.
void Judge(HourSummary& hour, const scan::Limits& limits) {
  scan::LoudnessFigures loudness;
  loudness.integrated = hour.integrated;
  loudness.range = hour.range;
  loudness.truePeaks = hour.truePeaks;
  scan::CheckedFigures figures;
  figures.highestA = hour.highestA;
  figures.highestB = hour.highestB;
  figures.loudness = &loudness;
  figures.durationSeconds = hour.meteredSeconds + hour.missingSeconds;
  hour.broken = scan::Check(figures, limits);
}

}  // namespace

std::vector<IntervalRecord> ReadRecords(std::istream& in, std::vector<UnreadLine>& unread) {
  std::vector<IntervalRecord> records;
  std::size_t number = 0;
  for (std::string line; std::getline(in, line);) {
    // Counted before empty lines are skipped, so the number matches the line in the input: a bad
    // third line after a blank second one is reported as 3.
    ++number;
    if (line.empty()) continue;
    try {
      records.push_back(ParseRecord(line));
    } catch (const std::runtime_error& error) {
      unread.push_back({number, error.what()});
    }
  }
  // The input may hold several files in any order. Records with equal starts keep the order they
  // were read in.
  std::stable_sort(records.begin(), records.end(),
                   [](const IntervalRecord& a, const IntervalRecord& b) { return a.start < b.start; });
  return records;
}

std::vector<HourSummary> SummariseHours(const std::vector<IntervalRecord>& records,
                                        const std::optional<scan::Limits>& limits) {
  std::vector<HourSummary> hours;
  for (const IntervalRecord& record : records) {
    // Compares with the latest hour only, so records of one hour must be neighbours; were they
    // scattered, the same hour would appear twice.
    if (hours.empty() || hours.back().start != record.hourStart) {
      hours.emplace_back();
      hours.back().start = record.hourStart;
    }
    HourSummary& hour = hours.back();
    ++hour.records;
    hour.meteredSeconds += record.meteredSeconds;
    hour.missingSeconds += record.missingSeconds;
    // The hour's figures run on from record to record; the last has them all.
    hour.integrated = record.hourIntegrated;
    hour.range = record.hourRange;
    hour.partial = record.hourPartial;
    // A missing reading counts as 0 and so cannot replace a positive one. The strict comparison
    // keeps the time of the first record to reach the highest reading.
    if (record.highestA.value_or(0) > hour.highestA) {
      hour.highestA = *record.highestA;
      hour.highestAAt = record.start;
    }
    if (record.highestB.value_or(0) > hour.highestB) {
      hour.highestB = *record.highestB;
      hour.highestBAt = record.start;
    }
    // Records may differ in channel count. If one channel is followed by two, the list grows and
    // the new place starts at minus infinity, so the first real peak there replaces it.
    hour.truePeaks.resize(std::max(hour.truePeaks.size(), record.truePeaks.size()), -HUGE_VAL);
    for (std::size_t channel = 0; channel < record.truePeaks.size(); ++channel) {
      hour.truePeaks[channel] = std::max(hour.truePeaks[channel], record.truePeaks[channel]);
      if (record.truePeaks[channel] > hour.truePeak.value) hour.truePeak = {record.truePeaks[channel], record.start};
    }
    if (record.maxShortTerm > hour.maxShortTerm.value) hour.maxShortTerm = {record.maxShortTerm, record.start};
    if (record.missingSeconds > 0.0) hour.gaps.push_back({record.start, record.missingSeconds});
  }
  // Waits until all records are folded in, since the loudness figures are final only with the
  // hour's last record.
  if (limits)
    for (HourSummary& hour : hours) Judge(hour, *limits);
  return hours;
}

std::string FormatReport(const std::vector<IntervalRecord>& records,
                         const std::vector<HourSummary>& hours,
                         const std::optional<scan::Limits>& limits) {
  // Past this point there is at least one record and so at least one hour, which the peakHour and
  // ppmHour lines after the loop need.
  if (records.empty()) return "records: none\n";
  std::string text;
  text += "records: " + std::to_string(records.size()) + ", " + TimeText(records.front().start) +
          " to " + TimeText(records.back().start) + "\n";
  text += "source: " + records.front().source + " on " + records.front().host +
          ", calibration " + scan::FixedText(records.front().calibrationLevel, 1) + " dBFS\n";
  if (limits && limits->targetLufs && limits->tolerance)
    text += "target: " + scan::FixedText(*limits->targetLufs, 1) + " LUFS +-" +
            scan::FixedText(*limits->tolerance, 1) + " LU\n";

  const HourSummary* peakHour = nullptr;
  const HourSummary* ppmHour = nullptr;
  auto ppmOf = [](const HourSummary& hour) { return std::max(hour.highestA, hour.highestB); };
  double missing = 0.0;
  for (const HourSummary& hour : hours) {
    // Thirteen characters of the time cover the date, the separator and the two digits of the
    // hour.
    text += "hour " + TimeText(hour.start).substr(0, 13) + "Z: integrated " +
            scan::LoudnessText(hour.integrated) + ", range " + scan::FixedText(hour.range, 1) + " LU" +
            (hour.partial ? " (partial)" : "") + "; highest PPM A " + NeedleText(hour.highestA) +
            ", B " + NeedleText(hour.highestB) + "; true peak " + scan::TruePeakText(hour.truePeak.value);
    if (hour.missingSeconds > 0.0) text += "; missing " + scan::FixedText(hour.missingSeconds, 3) + " s";
    if (hour.broken) text += "; check: " + VerdictText(*hour.broken);
    text += "\n";
    if (hour.broken)
      for (const scan::BrokenLimit& limit : *hour.broken) text += "  fails " + limit.message + "\n";
    // On a tie the earlier hour stays, here and for the PPM reading.
    if (peakHour == nullptr || hour.truePeak.value > peakHour->truePeak.value) peakHour = &hour;
    if (ppmHour == nullptr || ppmOf(hour) > ppmOf(*ppmHour)) ppmHour = &hour;
    missing += hour.missingSeconds;
  }
  text += "highest true peak: " + scan::TruePeakText(peakHour->truePeak.value);
  if (std::isfinite(peakHour->truePeak.value)) text += " at " + TimeText(peakHour->truePeak.at);
  text += "\n";
  // Picks the channel whose time is printed; equal readings are credited to A.
  const bool aHigher = ppmHour->highestA >= ppmHour->highestB;
  text += "highest PPM reading: " + NeedleText(ppmOf(*ppmHour));
  if (ppmOf(*ppmHour) > 0)
    text += std::string(aHigher ? " (A)" : " (B)") + " at " +
            TimeText(aHigher ? ppmHour->highestAAt : ppmHour->highestBAt);
  text += "\n";
  text += "missing: " + scan::FixedText(missing, 3) + " s\n";
  for (const HourSummary& hour : hours)
    for (const Gap& gap : hour.gaps)
      text += "  gap in the record at " + TimeText(gap.at) + ": " + scan::FixedText(gap.seconds, 3) + " s\n";
  return text;
}

}  // namespace veltrom::logger
