// What veltrom-scan prints about a metered file: a summary to read, or one CSV row per buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// Several lines, each "name: value", ending in a newline:
//   file: tone.wav
//   duration: 2.000 s
//   buffers: 160
//   sample peak: A -0.0 dBFS, B -inf dBFS
//   highest A: position 130, reading 4.00, 0.0 dB re calibration
//   highest B: position 1, reading below 1, below -12 dB re calibration
//   overloaded buffers: 160
//   first overload: 0.0000 s
// The needles are named M and S instead of A and B under the mid/side matrix.
std::string FormatSummary(const FileScan& scan);

// The header "buffer,follower_a,follower_b,lamp,needle_a,needle_b", then one
// row per buffer; lamp is "on", "off" or "-" for no command.
std::string FormatCsv(const FileScan& scan);

}  // namespace veltrom::scan
