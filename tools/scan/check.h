// SPDX-License-Identifier: GPL-3.0-or-later
// The delivery check: limits a file must keep, the common delivery standards as
// presets, and the verdict on a metered file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/scan_file.h"

namespace veltrom::scan {

// Each limit is checked when given. The figures are judged as the summary
// prints them (readings to 0.01, decibels to 0.1), so that a verdict never
// contradicts the numbers beside it.
struct Limits {
  std::optional<double> maxPpm;       // highest needle reading allowed, on the marks 1 to 7.5
  std::optional<double> targetLufs;   // integrated loudness aimed at
  std::optional<double> tolerance;    // LU allowed either side of targetLufs
  std::optional<double> maxTruePeak;  // dBTP, on every channel
  std::optional<double> maxRange;     // LU

  bool Any() const { return maxPpm || targetLufs || tolerance || maxTruePeak || maxRange; }
  bool NeedLoudness() const { return targetLufs || tolerance || maxTruePeak || maxRange; }
};

// Where a value given on the command line stands beside a preset's: it wins.
Limits Overlaid(const Limits& preset, const Limits& given);

struct Preset {
  std::string_view name;
  Limits limits;
  // The level that reads 4, for presets whose limit is a reading, unless --cal is given.
  std::optional<double> calibrationLevel;
};

// nullptr for a name that is no preset.
const Preset* FindPreset(std::string_view name);
std::string PresetNames();  // "ebu-r128, atsc-a85 or ppm6"

struct BrokenLimit {
  std::string limit;    // the key: "max_ppm", "target_lufs", "max_true_peak", "max_lra", "whole_file"
  std::string message;  // in words, with the figure and the limit
};

// What a check judges, however it was measured: a file's whole run, or an
// hour of a live source's log.
struct CheckedFigures {
  measure::MeterMode mode;           // names the needles
  std::int32_t highestA = 0;         // highest needle positions
  std::int32_t highestB = 0;
  const LoudnessFigures* loudness = nullptr;  // none when not measured
  double durationSeconds = 0.0;
  std::optional<double> promisedSeconds;      // set when the run ended before it
};

// Every limit the figures break, in the order above; a run that ended before
// the length promised breaks "whole_file". Figures not measured (no loudness)
// break nothing.
std::vector<BrokenLimit> Check(const CheckedFigures& figures, const Limits& limits);
// A metered file's figures, checked.
std::vector<BrokenLimit> Check(const FileScan& scan, const Limits& limits);

}  // namespace veltrom::scan
