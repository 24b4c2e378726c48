#include "scan/report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <string_view>

#include "measure/scale_law.h"

namespace veltrom::scan {
namespace {

constexpr double FullScale = 32768.0;
constexpr double CalibratedMark = 4.0;
constexpr double DecibelsPerMark = 4.0;
constexpr double MarkAtScaleEnd = 7.5;  // the end stands 2 dB above mark 7, half a mark's 4 dB
constexpr double SecondsPerBuffer = 0.0125;

struct Tick {
  std::int32_t position;
  double mark;
};

// Marks 1 to 7 at their ticks, then the end of the scale.
constexpr std::array<Tick, 8> Ticks = [] {
  std::array<Tick, 8> ticks{};
  for (std::size_t mark = 1; mark <= 7; ++mark)
    ticks[mark - 1] = {measure::ScaleMarks[mark], static_cast<double>(mark)};
  ticks[7] = {measure::ScaleMarks[8], MarkAtScaleEnd};
  return ticks;
}();

std::string Fixed(double value, int decimals);
std::string Decibels(double decibels);
std::string Needle(std::string_view name, std::int32_t position);
std::string_view LampText(measure::LampCommand lamp);

}  // namespace

ScaleReading ReadScale(std::int32_t position) {
  if (position < Ticks.front().position) return {true, 0.0, 0.0};
  position = std::min(position, Ticks.back().position);
  std::size_t upper = 1;
  while (upper + 1 < Ticks.size() && Ticks[upper].position < position) ++upper;
  const Tick& low = Ticks[upper - 1];
  const Tick& high = Ticks[upper];
  const double mark = low.mark + (high.mark - low.mark) * (position - low.position) /
                                     static_cast<double>(high.position - low.position);
  return {false, mark, (mark - CalibratedMark) * DecibelsPerMark};
}

RunSummary Summarise(const FileScan& scan) {
  RunSummary summary;
  for (std::size_t i = 0; i < scan.buffers.size(); ++i) {
    const BufferRow& row = scan.buffers[i];
    summary.highestA = std::max(summary.highestA, row.needleA);
    summary.highestB = std::max(summary.highestB, row.needleB);
    if (row.lamp == measure::LampCommand::On && summary.overloadedBuffers++ == 0)
      summary.firstOverload = i;
  }
  return summary;
}

std::string ReadingText(std::int32_t position) {
  const ScaleReading reading = ReadScale(position);
  if (reading.belowScale) return "below 1, below -12 dB";
  return Fixed(reading.mark, 2) + ", " + Decibels(reading.decibels);
}

std::string SamplePeakText(std::int32_t peak) {
  if (peak <= 0) return "-inf dBFS";
  return Fixed(20.0 * std::log10(peak / FullScale), 1) + " dBFS";
}

// Four decimals: every buffer starts on a whole tenth of a millisecond.
std::string BufferTimeText(std::size_t buffer) {
  return Fixed(static_cast<double>(buffer) * SecondsPerBuffer, 4) + " s";
}

std::string FormatSummary(const FileScan& scan) {
  const RunSummary summary = Summarise(scan);
  const bool midSide = scan.mode.midSide;

  std::string text;
  text += "file: " + scan.path + "\n";
  text += "duration: " + Fixed(scan.durationSeconds, 3) + " s\n";
  text += "buffers: " + std::to_string(scan.buffers.size()) + "\n";
  text += "sample peak: A " + SamplePeakText(scan.samplePeakA) + ", B " +
          SamplePeakText(scan.samplePeakB) + "\n";
  text += Needle(midSide ? "M" : "A", summary.highestA);
  text += Needle(midSide ? "S" : "B", summary.highestB);
  text += "overloaded buffers: " + std::to_string(summary.overloadedBuffers) + "\n";
  text += "first overload: " +
          (summary.overloadedBuffers > 0 ? BufferTimeText(summary.firstOverload) : "none") + "\n";
  return text;
}

std::string FormatCsv(const FileScan& scan) {
  std::string text = "buffer,follower_a,follower_b,lamp,needle_a,needle_b\n";
  for (std::size_t i = 0; i < scan.buffers.size(); ++i) {
    const BufferRow& row = scan.buffers[i];
    text += std::to_string(i);
    text += ',' + std::to_string(row.followers.followerA);
    text += ',' + std::to_string(row.followers.followerB);
    text += ',';
    text += LampText(row.lamp);
    text += ',' + std::to_string(row.needleA);
    text += ',' + std::to_string(row.needleB);
    text += '\n';
  }
  return text;
}

namespace {

// Locale-free, unlike printf.
std::string Fixed(double value, int decimals) {
  std::array<char, 64> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value,
                                    std::chars_format::fixed, decimals);
  return std::string(digits.data(), result.ptr);
}

// Signed, except for a level that shows as zero.
std::string Decibels(double decibels) {
  std::string number = Fixed(decibels, 1);
  if (number == "-0.0" || number == "0.0") return "0.0 dB";
  return (decibels > 0 ? "+" : "") + number + " dB";
}

std::string Needle(std::string_view name, std::int32_t position) {
  std::string text = "highest ";
  text += name;
  return text + ": position " + std::to_string(position) + ", reading " + ReadingText(position) +
         " re calibration\n";
}

std::string_view LampText(measure::LampCommand lamp) {
  switch (lamp) {
    case measure::LampCommand::On:
      return "on";
    case measure::LampCommand::Off:
      return "off";
    case measure::LampCommand::None:
      break;
  }
  return "-";
}

}  // namespace

}  // namespace veltrom::scan
