// SPDX-License-Identifier: GPL-3.0-or-later
#include "log/command_line.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "measure/ballistics.h"

namespace veltrom::logger {
namespace {

// Turns the arguments into a CommandLine or a one-line error. ParseCommandLine walks the arguments
// once, filling in the fields, and keeps the preset and the limits given by hand apart until the
// walk is over. Only then does it merge them and check which options go together, so those rules
// do not depend on the order of the options. Any misuse is thrown as BadArguments and caught in
// the same function, which returns the message without the half-filled CommandLine.
struct BadArguments : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The whole text must be one finite number. from_chars stops at the first character it cannot use,
// so "60s" is caught by comparing the end pointer, while "inf" parses and is caught by isfinite.
// It ignores the locale and takes no leading space or plus sign.
double Number(std::string_view option, std::string_view text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    throw BadArguments(std::string(option) + ": \"" + std::string(text) + "\" is not a number");
  return value;
}

}  // namespace

ParsedCommandLine ParseCommandLine(std::span<const std::string_view> arguments) {
  CommandLine commandLine;
  const scan::Preset* preset = nullptr;
  scan::Limits given;
  bool reporting = false;
  try {
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      std::string_view option = arguments[i];
      std::optional<std::string_view> inlineValue;
      // Splits at the first equals sign, so "--output=a=b" gives the value "a=b". Arguments
      // without the two dashes stay whole, which keeps a report file with "=" in its name intact.
      if (const auto equals = option.find('='); option.starts_with("--") && equals != std::string_view::npos) {
        inlineValue = option.substr(equals + 1);
        option = option.substr(0, equals);
      }
      // Call this at most once per option: without an inline value it moves i on, so the loop
      // skips the argument used. That argument is taken as it stands, dashes included, which lets
      // "--cal -18" work. "--source=" gives an empty value and does not reach for the next
      // argument.
      const auto value = [&]() -> std::string_view {
        if (inlineValue) return *inlineValue;
        if (i + 1 == arguments.size()) throw BadArguments(std::string(option) + " needs a value");
        return arguments[++i];
      };
      // Help and version return at once, so later arguments are not read and the checks after the
      // loop do not run. A mistake earlier on the line is still reported first.
      if (option == "--help") {
        commandLine.help = true;
        return {commandLine, ""};
      } else if (option == "--version") {
        commandLine.version = true;
        return {commandLine, ""};
      } else if (option == "--source") {
        commandLine.source = value();
      } else if (option == "--output") {
        commandLine.output = value();
      } else if (option == "--interval") {
        const double seconds = Number(option, value());
        // The upper bound is one day. The checks come before the cast, so the conversion to long
        // loses nothing: 90 passes, 90.5 differs from its floor and is refused.
        if (seconds < 1.0 || seconds > 86400.0 || seconds != std::floor(seconds))
          throw BadArguments("--interval: whole seconds from 1 to 86400");
        commandLine.interval = std::chrono::seconds(static_cast<long>(seconds));
      } else if (option == "--cal") {
        commandLine.calibrationLevel = Number(option, value());
      } else if (option == "--save-audio") {
        commandLine.saveAudio = value();
      } else if (option == "--report") {
        reporting = true;
      } else if (option == "--plot") {
        commandLine.plotPath = value();
      } else if (option == "--preset") {
        const std::string_view name = value();
        preset = scan::FindPreset(name);
        if (preset == nullptr)
          throw BadArguments("--preset: \"" + std::string(name) + "\" is not " + scan::PresetNames());
      } else if (option == "--max-ppm") {
        given.maxPpm = Number(option, value());
        if (*given.maxPpm < 1.0 || *given.maxPpm > 7.5) throw BadArguments("--max-ppm: a reading runs from 1 to 7.5");
      } else if (option == "--target-lufs") {
        given.targetLufs = Number(option, value());
      } else if (option == "--tolerance") {
        given.tolerance = Number(option, value());
        if (*given.tolerance < 0.0) throw BadArguments("--tolerance: LU either side of the target, not below 0");
      } else if (option == "--max-true-peak") {
        given.maxTruePeak = Number(option, value());
      } else if (option == "--max-lra") {
        // File names count only after --report has been seen, but they may then stand between
        // other options. Before it, the same word is an unknown option.
        given.maxRange = Number(option, value());
      } else if (reporting && !option.starts_with("--")) {
        commandLine.reportFiles.emplace_back(option);
      } else {
        throw BadArguments("unknown option " + std::string(option));
      }
    }
    // limits stays empty when neither a preset nor a limit was given, and the check below relies
    // on that to tell whether limits were asked for.
    if (preset != nullptr || given.Any()) {
      commandLine.limits = scan::Overlaid(preset != nullptr ? preset->limits : scan::Limits{}, given);
      // Looks at the merged limits and not at the options typed: the result must hold both the
      // target and the tolerance, or neither.
      if (commandLine.limits->targetLufs.has_value() != commandLine.limits->tolerance.has_value())
        throw BadArguments("--target-lufs and --tolerance go together");
    }
    // A report judges readings at the calibration the records were made
    // with; ppm6's own calibration is for recording with --cal -18.
    if (reporting && commandLine.reportFiles.empty()) throw BadArguments("--report needs a file of records");
    if (!reporting && (commandLine.plotPath || commandLine.limits))
      throw BadArguments("--plot and the limits judge records: use them with --report");
    if (commandLine.plotPath && commandLine.reportFiles.size() > 1)
      throw BadArguments("--plot draws one file of records");
  } catch (const BadArguments& error) {
    return {std::nullopt, error.what()};
  }
  return {commandLine, ""};
}

std::string_view Usage() {
  return "usage: veltrom-log [--source NAME] [--output DIR|-] [--interval SECONDS] [--cal DB]\n"
         "                   [--save-audio WAV]\n"
         "       veltrom-log --report FILE.jsonl... [--plot PNG] [--preset NAME] [--max-ppm READING]\n"
         "                   [--target-lufs LUFS --tolerance LU] [--max-true-peak DBTP] [--max-lra LU]\n"
         "\n"
         "Records the sound server's default source (or NAME, or PULSE_SOURCE's) in\n"
         "intervals, one JSON line each, to a file a day in DIR or to standard output.\n"
         "  --source NAME       record this source, and only it: if it goes, that is a gap\n"
         "  --output DIR|-      folder for veltrom-log-YYYY-MM-DD.jsonl (default -: standard output)\n"
         "  --interval SECONDS  length of an interval, on UTC multiples of it (default 60)\n"
         "  --cal DB            level in dB re full scale that reads 4 (default: the meter's setting)\n"
         "  --save-audio WAV    also write exactly the audio metered\n"
         "  --report FILE...    summarise records hour by hour instead of recording\n"
         "  --plot PNG          with --report: draw the day\n"
         "  --preset NAME       with --report: check each hour (ebu-r128, atsc-a85 or ppm6)\n"
         "  --max-ppm, --target-lufs, --tolerance, --max-true-peak, --max-lra\n"
         "                      with --report: limits each hour must keep, as veltrom-scan's\n"
         "SIGTERM or SIGINT writes the interval so far and ends; SIGHUP is taken for a\n"
         "log rotation (every line opens its file by name).\n";
}

}  // namespace veltrom::logger
