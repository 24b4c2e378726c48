// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/check.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "scan/report.h"

namespace veltrom::scan {
namespace {

// Figures are compared as printed; this keeps binary fractions such as
// -23.6 - -23.1 from landing a hair beyond a tolerance of 0.5.
constexpr double Slack = 1e-9;

// Leaves the needle and range limits unset, and an unset limit is not checked.
Limits LoudnessLimits(double target, double tolerance, double maxTruePeak) {
  Limits limits;
  limits.targetLufs = target;
  limits.tolerance = tolerance;
  limits.maxTruePeak = maxTruePeak;
  return limits;
}

Limits PpmLimit(double reading) {
  Limits limits;
  limits.maxPpm = reading;
  return limits;
}

// PresetNames lists them in this order, and FindPreset returns pointers into this array, which
// stay valid until the program ends.
const std::array<Preset, 3> Presets{{
    // EBU R 128 (2020): programme loudness -23.0 LUFS, +-0.5 LU; maximum true peak -1 dBTP.
    {"ebu-r128", LoudnessLimits(-23.0, 0.5, -1.0), std::nullopt},
    // ATSC A/85:2013: -24 LKFS, +-2 dB; true peak no higher than -2 dBTP.
    {"atsc-a85", LoudnessLimits(-24.0, 2.0, -2.0), std::nullopt},
    // PPM practice after BBC and EBU R 68: alignment level -18 dBFS reads 4, peaks no higher than 6.
    {"ppm6", PpmLimit(6.0), -18.0},
}};

std::string Figure(double value, int decimals) { return FixedText(value, decimals); }

}  // namespace

// Merged field by field, so one value can be changed alone: "ebu-r128" with a given tolerance of
// 1.0 keeps its target of -23.0 and its peak limit of -1.0. A given set can replace a preset's
// limit but not remove it. A field added to Limits needs its line here.
Limits Overlaid(const Limits& preset, const Limits& given) {
  Limits limits = preset;
  if (given.maxPpm) limits.maxPpm = given.maxPpm;
  if (given.targetLufs) limits.targetLufs = given.targetLufs;
  if (given.tolerance) limits.tolerance = given.tolerance;
  if (given.maxTruePeak) limits.maxTruePeak = given.maxTruePeak;
  if (given.maxRange) limits.maxRange = given.maxRange;
  return limits;
}

// The name must match exactly, capitals included.
const Preset* FindPreset(std::string_view name) {
  const auto found = std::find_if(Presets.begin(), Presets.end(),
                                  [&](const Preset& preset) { return preset.name == name; });
  return found == Presets.end() ? nullptr : &*found;
}

std::string PresetNames() {
  std::string names;
  for (std::size_t i = 0; i < Presets.size(); ++i) {
    // The last name is joined with "or", those between with a comma; the first has nothing before
    // it.
    if (i > 0) names += i + 1 == Presets.size() ? " or " : ", ";
    names += Presets[i].name;
  }
  return names;
}

// Reduces the scan to its highest needle positions, loudness and lengths, then leaves the verdict
// to the other overload, so files and logs are judged by the same rules.
std::vector<BrokenLimit> Check(const FileScan& scan, const Limits& limits) {
  const RunSummary summary = Summarise(scan);
  CheckedFigures figures;
  figures.mode = scan.mode;
  figures.highestA = summary.highestA;
  figures.highestB = summary.highestB;
  // Borrowed from `scan`, not copied, so the figures must not outlive it.
  figures.loudness = scan.loudness ? &*scan.loudness : nullptr;
  figures.durationSeconds = scan.durationSeconds;
  figures.promisedSeconds = scan.promisedSeconds;
  return Check(figures, limits);
}

// Each limit is tested on its own and adds to the list, so one failure hides no other. A key can
// occur more than once: "max_ppm" for both needles, "max_true_peak" for several channels.
std::vector<BrokenLimit> Check(const CheckedFigures& figures, const Limits& limits) {
  std::vector<BrokenLimit> broken;
  if (limits.maxPpm) {
    const std::array<std::pair<std::string, std::int32_t>, 2> needles{{
        {figures.mode.midSide ? "M" : "A", figures.highestA},
        {figures.mode.midSide ? "S" : "B", figures.highestB},
    }};
    for (const auto& [name, position] : needles) {
      const ScaleReading reading = ReadScale(position);
      // Rounded before comparing: against a limit of 6.0, a reading of 6.004 counts as 6.00 and
      // passes, while 6.006 counts as 6.01 and breaks it. A needle below the scale cannot be too
      // high.
      if (reading.belowScale || Rounded(reading.mark, 2) <= *limits.maxPpm + Slack) continue;
      broken.push_back({"max_ppm", "PPM: " + name + " reads " + Figure(reading.mark, 2) +
                                       ", above " + Figure(*limits.maxPpm, 2)});
    }
  }
  if (figures.loudness != nullptr) {
    const LoudnessFigures& loudness = *figures.loudness;
    // A target is judged only together with a tolerance; neither means anything here alone.
    if (limits.targetLufs && limits.tolerance) {
      const double integrated = Rounded(loudness.integrated, 1);
      const std::string target = Figure(*limits.targetLufs, 1) + " LUFS +-" +
                                 Figure(*limits.tolerance, 1) + " LU";
      // Tested first because silence has no finite loudness to print, and a NaN would slip through
      // the comparison below.
      if (!std::isfinite(integrated)) {
        broken.push_back({"target_lufs", "integrated loudness: none (every block lies below the "
                                         "gate), target " + target});
      } else if (std::abs(integrated - *limits.targetLufs) > *limits.tolerance + Slack) {
        broken.push_back({"target_lufs", "integrated loudness: " + LoudnessText(integrated) +
                                             ", outside " + target});
      }
    }
    if (limits.maxTruePeak) {
      for (std::size_t channel = 0; channel < loudness.truePeaks.size(); ++channel) {
        const double peak = Rounded(loudness.truePeaks[channel], 1);
        if (peak <= *limits.maxTruePeak + Slack) continue;
        // Channels are numbered from 1 in the message, as on the command line.
        broken.push_back({"max_true_peak", "true peak: channel " + std::to_string(channel + 1) +
                                               " reaches " + Figure(peak, 1) + " dBTP, above " +
                                               Figure(*limits.maxTruePeak, 1) + " dBTP"});
      }
    }
    if (limits.maxRange && Rounded(loudness.range, 1) > *limits.maxRange + Slack) {
      broken.push_back({"max_lra", "loudness range: " + Figure(loudness.range, 1) +
                                       " LU, above " + Figure(*limits.maxRange, 1) + " LU"});
    }
  }
  // Needs no limit to be given: the promised length is set only for a run that ended early, so its
  // presence is the failure, even with every limit unset.
  if (figures.promisedSeconds) {
    broken.push_back({"whole_file", "the file ends at " + Figure(figures.durationSeconds, 3) +
                                        " s, before the " + Figure(*figures.promisedSeconds, 3) +
                                        " s its header gives"});
  }
  return broken;
}

}  // namespace veltrom::scan
