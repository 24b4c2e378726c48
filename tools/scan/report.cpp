// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/report.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "measure/scale_law.h"

namespace veltrom::scan {
namespace {

// Turns a finished scan into text: a summary to read, a line of JSON or a CSV table. FormatSummary
// and FormatJson both start from Summarise, which boils the buffers down to peaks and overload
// figures, and both place needle positions on the scale with ReadScale; FormatCsv writes the
// buffers out as they are. Numbers in the text go through Fixed, and Rounded reads that text back,
// so that JSON carries the figures the summary shows. Nothing here keeps state between calls.
constexpr double FullScale = 32768.0;
constexpr double CalibratedMark = 4.0;
constexpr double DecibelsPerMark = 4.0;
constexpr double MarkAtScaleEnd = 7.5;  // the end stands 2 dB above mark 7, half a mark's 4 dB
// 12.5 ms, or 600 frames at the meter's 48 kHz: 80 buffers make a second.
constexpr double SecondsPerBuffer = 0.0125;

struct Tick {
  std::int32_t position;
  double mark;
};

// Marks 1 to 7 at their ticks, then the end of the scale.
constexpr std::array<Tick, 8> Ticks = [] {
  std::array<Tick, 8> ticks{};
  // ScaleMarks is indexed by the mark itself, so mark 1 lands in ticks[0]; its entry 8 is the end
  // of the scale.
  for (std::size_t mark = 1; mark <= 7; ++mark)
    ticks[mark - 1] = {measure::ScaleMarks[mark], static_cast<double>(mark)};
  ticks[7] = {measure::ScaleMarks[8], MarkAtScaleEnd};
  return ticks;
}();

// Declared ahead because the public functions use these helpers, some of which are defined only at
// the end.
std::string Fixed(double value, int decimals);
std::string Decibels(double decibels);
double SamplePeakDecibels(std::int32_t peak);
nlohmann::ordered_json JsonNumber(double value);
std::string_view ModeName(measure::MeterMode mode);
std::string VerdictText(const Verdict& verdict);
std::string Needle(std::string_view name, std::int32_t position);
std::string NeedleChannelsText(const FileScan& scan);
std::string_view LampText(measure::LampCommand lamp);

// A 16-bit peak in dB re full scale; -inf for none.
double SamplePeakDecibels(std::int32_t peak) {
  // Half of full scale, 16384, gives -6.0 dB, and 32768 gives 0. Zero is caught first, having no
  // logarithm.
  return peak <= 0 ? -HUGE_VAL : 20.0 * std::log10(peak / FullScale);
}

// JSON has no infinities: a level of "nothing" is null.
nlohmann::ordered_json JsonNumber(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

std::string_view ModeName(measure::MeterMode mode) {
  // sideBoost counts only under the mid/side matrix; without it the mode is "ab" whatever
  // sideBoost says.
  if (!mode.midSide) return "ab";
  return mode.sideBoost ? "ms20" : "ms";
}

std::string VerdictText(const Verdict& verdict) {
  if (verdict.broken.empty()) return "passed";
  std::string names;
  for (const BrokenLimit& limit : verdict.broken) {
    if (names.find(limit.limit) != std::string::npos) continue;
    names += (names.empty() ? "" : ", ") + limit.limit;
  }
  return "failed (" + names + ")";
}

}  // namespace

ScaleReading ReadScale(std::int32_t position) {
  // A position right on the first tick is on the scale already and reads mark 1, -12 dB.
  if (position < Ticks.front().position) return {true, 0.0, 0.0};
  // Past the last tick the reading stays at 7.5, +14 dB, and the search below is sure to find a
  // tick at or above the position.
  position = std::min(position, Ticks.back().position);
  // Starts at 1 so that there is a lower neighbour. A position on a tick stops with that tick as
  // the upper one, which gives its mark exactly.
  std::size_t upper = 1;
  while (upper + 1 < Ticks.size() && Ticks[upper].position < position) ++upper;
  const Tick& low = Ticks[upper - 1];
  const Tick& high = Ticks[upper];
  // Halfway between the ticks of 4 and 5 gives 4.5 and +2 dB; halfway between 7 and the end gives
  // 7.25 and +13 dB. The ticks must rise strictly, or this divides by zero.
  const double mark = low.mark + (high.mark - low.mark) * (position - low.position) /
                                     static_cast<double>(high.position - low.position);
  return {false, mark, (mark - CalibratedMark) * DecibelsPerMark};
}

RunSummary Summarise(const FileScan& scan) {
  RunSummary summary;
  // Without buffers the summary keeps its zeros: both needles at position 0 and no overload.
  for (std::size_t i = 0; i < scan.buffers.size(); ++i) {
    const BufferRow& row = scan.buffers[i];
    summary.highestA = std::max(summary.highestA, row.needleA);
    summary.highestB = std::max(summary.highestB, row.needleB);
    // The count is compared before it goes up, so only the first lit buffer sets firstOverload.
    // Since 0 is also a real buffer index, readers must look at overloadedBuffers before they use
    // it.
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
  return Fixed(SamplePeakDecibels(peak), 1) + " dBFS";
}

// Four decimals: every buffer starts on a whole tenth of a millisecond.
std::string BufferTimeText(std::size_t buffer) {
  // Buffer 161 starts at 161 * 0.0125 = 2.0125 s; buffer 0 at 0.0000 s.
  return Fixed(static_cast<double>(buffer) * SecondsPerBuffer, 4) + " s";
}

std::string FormatSummary(const FileScan& scan, const std::optional<Verdict>& verdict) {
  const RunSummary summary = Summarise(scan);
  const bool midSide = scan.mode.midSide;

  std::string text;
  text += "file: " + scan.path + "\n";
  text += "duration: " + Fixed(scan.durationSeconds, 3) + " s\n";
  text += "buffers: " + std::to_string(scan.buffers.size()) + "\n";
  // With one or two channels the line is left out; only a file with more has it.
  if (scan.channels > 2) text += "needles: " + NeedleChannelsText(scan) + "\n";
  text += "sample peak: A " + SamplePeakText(scan.samplePeakA) + ", B " +
          SamplePeakText(scan.samplePeakB) + "\n";
  // The highest positions come from the same two fields in either mode; only their names change to
  // M and S.
  text += Needle(midSide ? "M" : "A", summary.highestA);
  text += Needle(midSide ? "S" : "B", summary.highestB);
  text += "overloaded buffers: " + std::to_string(summary.overloadedBuffers) + "\n";
  text += "first overload: " +
          (summary.overloadedBuffers > 0 ? BufferTimeText(summary.firstOverload) : "none") + "\n";
  if (scan.promisedSeconds)
    text += "header duration: " + Fixed(*scan.promisedSeconds, 3) + " s (the file ends early)\n";
  if (scan.loudness) {
    const LoudnessFigures& loudness = *scan.loudness;
    text += "integrated loudness: " + LoudnessText(loudness.integrated) + "\n";
    text += "loudness range: " + Fixed(loudness.range, 1) + " LU\n";
    text += "max momentary: " + LoudnessText(loudness.maxMomentary) + "\n";
    text += "max short-term: " + LoudnessText(loudness.maxShortTerm) + "\n";
    text += "true peak:";
    for (std::size_t channel = 0; channel < loudness.truePeaks.size(); ++channel) {
      // Channels are numbered from 1 here, as in the needles line.
      text += (channel > 0 ? ", " : " ") + std::to_string(channel + 1) + " " +
              TruePeakText(loudness.truePeaks[channel]);
    }
    text += "\n";
  }
  if (verdict) text += "check: " + VerdictText(*verdict) + "\n";
  return text;
}

std::string FormatJson(const FileScan& scan, double calibrationLevel,
                       const std::optional<Verdict>& verdict) {
  const RunSummary summary = Summarise(scan);
  // The ordered kind keeps keys in the order they are added, so the lines of a run can be compared
  // by eye. Single figures that are missing stay as null, while the loudness and check keys are
  // left out when the scan has none.
  nlohmann::ordered_json line;
  line["file"] = scan.path;
  line["duration_s"] = Rounded(scan.durationSeconds, 3);
  line["header_duration_s"] =
      scan.promisedSeconds ? JsonNumber(Rounded(*scan.promisedSeconds, 3)) : nullptr;
  line["buffers"] = scan.buffers.size();
  line["mode"] = ModeName(scan.mode);
  line["needle_channels"] = nlohmann::ordered_json::array();
  for (const NeedleChannel& needle : scan.needles)
    line["needle_channels"].push_back({{"channel", needle.channel}, {"position", needle.position}});
  line["calibration_dbfs"] = calibrationLevel;
  line["sample_peak_a_dbfs"] = JsonNumber(Rounded(SamplePeakDecibels(scan.samplePeakA), 1));
  line["sample_peak_b_dbfs"] = JsonNumber(Rounded(SamplePeakDecibels(scan.samplePeakB), 1));
  // The keys say a and b in the mid/side modes too; "mode" tells what the needles showed.
  for (const auto& [needle, position] : {std::pair{"a", summary.highestA}, {"b", summary.highestB}}) {
    const ScaleReading reading = ReadScale(position);
    const std::string key = std::string("highest_") + needle;
    line[key + "_position"] = position;
    // Below the scale ReadScale leaves 0.0 in both fields, and 0.0 dB would pass for a reading of
    // mark 4, hence null.
    line[key + "_reading"] = reading.belowScale ? nullptr : JsonNumber(Rounded(reading.mark, 2));
    line[key + "_db"] = reading.belowScale ? nullptr : JsonNumber(Rounded(reading.decibels, 1));
  }
  line["overloaded_buffers"] = summary.overloadedBuffers;
  line["first_overload_s"] =
      summary.overloadedBuffers > 0
          ? JsonNumber(Rounded(static_cast<double>(summary.firstOverload) * SecondsPerBuffer, 4))
          : nullptr;
  if (scan.loudness) {
    const LoudnessFigures& loudness = *scan.loudness;
    line["integrated_lufs"] = JsonNumber(Rounded(loudness.integrated, 1));
    line["loudness_range_lu"] = JsonNumber(Rounded(loudness.range, 1));
    line["max_momentary_lufs"] = JsonNumber(Rounded(loudness.maxMomentary, 1));
    line["max_short_term_lufs"] = JsonNumber(Rounded(loudness.maxShortTerm, 1));
    nlohmann::ordered_json peaks = nlohmann::ordered_json::array();
    // One entry per channel in file order; a channel with no finite peak becomes null, so the
    // places still match the channels.
    for (const double peak : loudness.truePeaks) peaks.push_back(JsonNumber(Rounded(peak, 1)));
    line["true_peak_dbtp"] = peaks;
  }
  if (verdict) {
    line["check"] = verdict->broken.empty() ? "passed" : "failed";
    nlohmann::ordered_json broken = nlohmann::ordered_json::array();
    for (const BrokenLimit& limit : verdict->broken)
      broken.push_back({{"limit", limit.limit}, {"message", limit.message}});
    line["broken_limits"] = broken;
  }
  // An indent of -1 keeps the object on one line. File names may hold bytes that are not UTF-8, on
  // which dump would throw by default; `replace` puts U+FFFD in their place.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string FormatJsonError(const std::string& path, const std::string& error) {
  nlohmann::ordered_json line;
  // The same key as in FormatJson, so a reader can match lines to files and tell a failure by its
  // "error" key.
  line["file"] = path;
  line["error"] = error;
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Opens the file-local Fixed to callers outside.
std::string FixedText(double value, int decimals) { return Fixed(value, decimals); }

std::string LoudnessText(double lufs) {
  return std::isfinite(lufs) ? Fixed(lufs, 1) + " LUFS" : "-inf LUFS";
}

std::string TruePeakText(double dbtp) {
  return std::isfinite(dbtp) ? Fixed(dbtp, 1) + " dBTP" : "-inf dBTP";
}

double Rounded(double value, int decimals) {
  if (!std::isfinite(value)) return value;
  // Going through the text makes the result match the printed figure: -22.96 with one decimal
  // becomes "-23.0" and then -23.0.
  const std::string text = Fixed(value, decimals);
  double rounded = 0.0;
  std::from_chars(text.data(), text.data() + text.size(), rounded);
  return rounded == 0.0 ? 0.0 : rounded;  // no "-0.0"
}

std::string FormatCsv(const FileScan& scan) {
  std::string text = "buffer,follower_a,follower_b,lamp,needle_a,needle_b\n";
  for (std::size_t i = 0; i < scan.buffers.size(); ++i) {
    const BufferRow& row = scan.buffers[i];
    // The row's number is the buffer's index from 0. No field needs quoting: each is a number or a
    // lamp word without a comma.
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
  // The sign, whole digits, point and decimals together must fit in these 64 characters.
  std::array<char, 64> digits{};
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value,
                                    std::chars_format::fixed, decimals);
  return std::string(digits.data(), result.ptr);
}

// Signed, except for a level that shows as zero.
std::string Decibels(double decibels) {
  // Rounded before the sign is chosen, so -0.04 shows as "0.0 dB" and not "-0.0 dB". A negative
  // number brings its own minus; 11.64 gets a plus and becomes "+11.6 dB".
  std::string number = Fixed(decibels, 1);
  if (number == "-0.0" || number == "0.0") return "0.0 dB";
  return (decibels > 0 ? "+" : "") + number + " dB";
}

// "A channel 1 (front left), B channel 3 (front right)": the channels A and B
// are read from, which the mid/side matrix then mixes.
std::string NeedleChannelsText(const FileScan& scan) {
  std::string text;
  for (std::size_t needle = 0; needle < scan.needles.size(); ++needle) {
    // The first entry is A and a later one B; the channel numbers already count from 1.
    text += std::string(needle == 0 ? "A" : ", B") + " channel " +
            std::to_string(scan.needles[needle].channel) + " (" + scan.needles[needle].position + ")";
  }
  return text;
}

std::string Needle(std::string_view name, std::int32_t position) {
  std::string text = "highest ";
  text += name;
  return text + ": position " + std::to_string(position) + ", reading " + ReadingText(position) +
         " re calibration\n";
}

std::string_view LampText(measure::LampCommand lamp) {
  // With no default case, a compiler that checks enum switches can point out a command added
  // later.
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
