// SPDX-License-Identifier: GPL-3.0-or-later
// What veltrom-scan prints about a metered file: a summary to read, one CSV
// row per buffer, or one JSON object for a pipeline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scan/check.h"
#include "scan/scan_file.h"

namespace veltrom::scan {

// Where a needle position stands on the printed scale.
struct ScaleReading {
  bool belowScale = false;  // left of mark 1, where the scale has no numbers
  double mark = 0.0;        // 1 to 7.5: mark 7 at its tick, 7.5 at the end of the scale
  double decibels = 0.0;    // re calibration: mark 4 is 0 dB, each mark 4 dB, the end +14 dB
};

// Reads `position` (0..255) against the ticks, straight between neighbours.
ScaleReading ReadScale(std::int32_t position);

// The figures of a whole run that the summary gives.
struct RunSummary {
  std::int32_t highestA = 0;  // highest positions the needles reached
  std::int32_t highestB = 0;
  std::size_t overloadedBuffers = 0;  // buffers that lit the lamp
  std::size_t firstOverload = 0;      // the first of them, when there is one
};

RunSummary Summarise(const FileScan& scan);

// How the summary words its figures:
//   ReadingText:    "6.91, +11.6 dB" or "below 1, below -12 dB" (re calibration)
//   SamplePeakText: "-6.0 dBFS" or "-inf dBFS"
//   BufferTimeText: "2.0125 s", when the buffer starts
std::string ReadingText(std::int32_t position);
std::string SamplePeakText(std::int32_t peak);
std::string BufferTimeText(std::size_t buffer);
//   FixedText:      `decimals` decimals, locale-free
//   LoudnessText:   "-23.0 LUFS" or "-inf LUFS"
//   TruePeakText:   "-0.3 dBTP" or "-inf dBTP"
std::string FixedText(double value, int decimals);
std::string LoudnessText(double lufs);
std::string TruePeakText(double dbtp);

// The value as printed with `decimals` decimals: what the check judges and
// the JSON gives. Infinities stay as they are.
double Rounded(double value, int decimals);

// What the check found, when one was asked for.
struct Verdict {
  std::vector<BrokenLimit> broken;  // empty: the file passed
};

// Several lines, each "name: value", ending in a newline:
//   file: tone.wav
//   duration: 2.000 s
//   buffers: 160
//   sample peak: A -0.0 dBFS, B -inf dBFS
//   highest A: position 130, reading 4.00, 0.0 dB re calibration
//   highest B: position 1, reading below 1, below -12 dB re calibration
//   overloaded buffers: 160
//   first overload: 0.0000 s
// then, for a file that ended early, "header duration: 2.000 s (the file ends early)";
// with loudness,
//   integrated loudness: -23.0 LUFS
//   loudness range: 0.0 LU
//   max momentary: -23.0 LUFS
//   max short-term: -23.0 LUFS
//   true peak: 1 -23.0 dBTP, 2 -inf dBTP        (per file channel)
// and with a check, "check: passed" or "check: failed (max_ppm, max_true_peak)".
// The needles are named M and S instead of A and B under the mid/side matrix.
std::string FormatSummary(const FileScan& scan, const std::optional<Verdict>& verdict = {});

// One line of JSON (JSON Lines) with the summary's figures, rounded as the
// summary rounds them; keys as the README lists them.
std::string FormatJson(const FileScan& scan, double calibrationLevel,
                       const std::optional<Verdict>& verdict = {});
// The line for a file that could not be metered.
std::string FormatJsonError(const std::string& path, const std::string& error);

// The header "buffer,follower_a,follower_b,lamp,needle_a,needle_b", then one
// row per buffer; lamp is "on", "off" or "-" for no command.
std::string FormatCsv(const FileScan& scan);

}  // namespace veltrom::scan
