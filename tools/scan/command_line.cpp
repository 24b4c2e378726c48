// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/command_line.h"

#include <charconv>
#include <cmath>

#include "measure/ballistics.h"
#include "scan/report.h"

namespace veltrom::scan {
namespace {

// Turns the argument list into a CommandLine, or into an error text with a flag for showing the
// usage. ParseCommandLine draws arguments from an ArgumentReader and passes each option's value to
// a small parser, which throws BadArguments at the first fault; the one catch there turns that
// into the returned error. Limits and the preset are only collected during the loop and are merged
// by SetLimits after it, so their order on the command line does not matter. The rules that span
// several options are checked at the same point.
constexpr char CalibrationDecimalSeparator = '.';

// Raised at the first argument that makes no sense.
struct BadArguments {
  std::string error;
  // False where the message alone explains a bad number, as ParseNumber, ParseCount and ParseLimit
  // have it; the flag travels to the caller as the last field of ParsedCommandLine.
  bool showUsage = true;
};

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Declared here because ParseCommandLine uses these helpers before their definitions, which follow
// Usage in a second unnamed namespace.
measure::MeterMode ParseMode(std::string_view text);
ChannelPair ParseChannels(std::string_view text);
double ParseNumber(std::string_view option, std::string_view text);
std::optional<int> ParseWholeNumber(std::string_view text);  // a whole number from 1
int ParseCount(std::string_view option, std::string_view text);  // the same, or the option is bad
// False when `text` is not a number.
bool SetCalibration(CommandLine& commandLine, std::string_view text);
// The limit an option sets, or none for an option that sets no limit.
std::optional<double>* LimitNamed(std::string_view option, Limits& limits);
double ParseLimit(std::string_view option, std::string_view text);
// The check's limits: the preset's, overlaid with those given.
void SetLimits(CommandLine& commandLine, const Preset* preset, const Limits& given, bool calibrationGiven);

// Hands out the arguments one by one, with the value of an option taken
// either from "--name=value" or from the argument after it.
class ArgumentReader {
 public:
  explicit ArgumentReader(std::span<const std::string_view> arguments) : arguments_(arguments) {}

  bool AtEnd() const { return next_ == arguments_.size(); }

  // The next argument as it stands, for what comes after "--".
  std::string_view TakeWhole() {
    hasInlineValue_ = false;
    // No bounds check: the caller must have seen AtEnd return false. The same holds for Take.
    return arguments_[next_++];
  }

  // The next argument, less the "=value" of an option.
  std::string_view Take() {
    const std::string_view argument = arguments_[next_++];
    // Cleared for each argument, or the value of an earlier "--name=value" would be handed to the
    // next option.
    hasInlineValue_ = false;
    if (argument.starts_with("--")) {
      if (const auto equals = argument.find('='); equals != std::string_view::npos) {
        hasInlineValue_ = true;
        // Split at the first "=", so "--plot=a=b.png" gives the option "--plot" and the value
        // "a=b.png". "--plot=" gives an empty value, which still counts as one given.
        inlineValue_ = argument.substr(equals + 1);
        return argument.substr(0, equals);
      }
    }
    return argument;
  }

  std::string_view ValueOf(std::string_view option) {
    if (hasInlineValue_) return inlineValue_;
    if (AtEnd()) throw BadArguments{std::string(option) + " needs a value"};
    // Taken even when it starts with "-", since levels are often negative: "--target-lufs -23"
    // must read -23 as the value and not as an option.
    return arguments_[next_++];
  }

  // A flag given a value ("--csv=yes") is as wrong as an unknown option.
  void RefuseValue(std::string_view option) const {
    if (hasInlineValue_) throw BadArguments{std::string(option) + " takes no value"};
  }

 private:
  // The reader and the views it hands out point into the caller's strings, so those must outlive
  // the parsing.
  std::span<const std::string_view> arguments_;
  std::size_t next_ = 0;
  bool hasInlineValue_ = false;  // the last option came as "--name=value"
  std::string_view inlineValue_;
};

}  // namespace

ParsedCommandLine ParseCommandLine(std::span<const std::string_view> arguments) {
  CommandLine commandLine;
  ArgumentReader reader(arguments);
  bool optionsEnded = false;
  const Preset* preset = nullptr;
  // Kept apart from the preset's limits, so that "--max-lra 10 --preset ebu-r128" and the reverse
  // order give the same result.
  Limits given;  // limits named on the command line, over the preset's
  bool calibrationGiven = false;
  try {
    while (!reader.AtEnd()) {
      // After "--" nothing is read as an option and no "=" is split off, so a file called "--csv"
      // can be named.
      if (optionsEnded) {
        commandLine.files.emplace_back(reader.TakeWhole());
        continue;
      }
      const std::string_view argument = reader.Take();
      // A lone "-" is kept as a file name; anything else that starts with "-" must match an option
      // below.
      if (!argument.starts_with("-") || argument == "-") {
        commandLine.files.emplace_back(argument);
      } else if (argument == "--") {
        optionsEnded = true;
      } else if (argument == "--help") {
        commandLine.help = true;
        // Returns at once, before the check for a FILE, so --help works alone and whatever follows
        // it is not looked at. A bad argument before it has already thrown.
        return {commandLine, "", false};
      } else if (argument == "--version") {
        commandLine.version = true;
        return {commandLine, "", false};
      } else if (argument == "--csv") {
        reader.RefuseValue(argument);
        commandLine.csv = true;
      } else if (argument == "--json") {
        reader.RefuseValue(argument);
        commandLine.json = true;
      } else if (argument == "--loudness") {
        reader.RefuseValue(argument);
        commandLine.options.loudness = true;
      } else if (argument == "--preset") {
        const std::string_view name = reader.ValueOf(argument);
        // A second --preset replaces the first, not adds to it: only the last pointer is kept for
        // SetLimits.
        preset = FindPreset(name);
        if (preset == nullptr)
          throw BadArguments{"--preset: " + Quoted(name) + " is not " + PresetNames()};
      } else if (std::optional<double>* limit = LimitNamed(argument, given)) {
        *limit = ParseLimit(argument, reader.ValueOf(argument));
      } else if (argument == "--m3db") {
        reader.RefuseValue(argument);
        commandLine.options.msix = false;
      } else if (argument == "--cal") {
        const std::string_view text = reader.ValueOf(argument);
        if (!SetCalibration(commandLine, text))
          throw BadArguments{"--cal: " + Quoted(text) + " is not a number", false};
        // Tells SetLimits to leave this level alone, even where the preset comes later on the
        // command line.
        calibrationGiven = true;
      } else if (argument == "--mode") {
        commandLine.options.mode = ParseMode(reader.ValueOf(argument));
      } else if (argument == "--channels") {
        commandLine.options.channels = ParseChannels(reader.ValueOf(argument));
      } else if (argument == "--jobs") {
        commandLine.jobs = ParseCount(argument, reader.ValueOf(argument));
      } else if (argument == "--track") {
        commandLine.options.track = ParseCount(argument, reader.ValueOf(argument));
      } else if (argument == "--plot") {
        const std::string_view path = reader.ValueOf(argument);
        // Catches "--plot=" and an empty argument, both of which ValueOf lets through.
        if (path.empty()) throw BadArguments{"--plot needs a file name"};
        commandLine.plotPath = std::string(path);
      } else {
        throw BadArguments{"unknown option " + Quoted(argument)};
      }
    }
    if (commandLine.files.empty()) throw BadArguments{"no FILE given"};
    if (commandLine.csv && commandLine.json)
      throw BadArguments{"--csv and --json: choose one"};
    // Must stay after the loop, when every option has been seen, and inside the try, since
    // SetLimits throws BadArguments too. With neither a preset nor a limit, the command line's
    // limits stay untouched.
    if (preset != nullptr || given.Any()) SetLimits(commandLine, preset, given, calibrationGiven);
    // One picture holds one run: which file it showed would otherwise be a guess.
    if (commandLine.plotPath && commandLine.files.size() > 1)
      throw BadArguments{"--plot draws one FILE, not " + std::to_string(commandLine.files.size())};
  } catch (const BadArguments& bad) {
    // The half-filled command line is dropped, so a caller cannot run with the options read before
    // the fault.
    return {std::nullopt, bad.error, bad.showUsage};
  }
  return {commandLine, "", false};
}

// Written by hand: the option names, defaults and ranges here repeat what ParseCommandLine and its
// helpers accept, so a change to one needs the same change in the other.
std::string_view Usage() {
  return "usage: veltrom-scan [--cal DB] [--mode ab|ms|ms20] [--m3db] [--channels N,M]\n"
         "                    [--loudness] [--csv | --json] [--plot PNG]\n"
         "                    [--preset NAME] [--max-ppm READING] [--target-lufs LUFS --tolerance LU]\n"
         "                    [--max-true-peak DBTP] [--max-lra LU] [--jobs N] [--track N] FILE|FOLDER...\n"
         "Meters audio files as the Veltrom meter would show them, 12.5 ms buffer by buffer,\n"
         "and checks them against delivery limits.\n"
         "\n"
         "The meter:\n"
         "  --cal DB          level in dB re full scale that reads 4 (default 0)\n"
         "  --mode ab         needles on A and B (default)\n"
         "  --mode ms         needles on M and S\n"
         "  --mode ms20       needles on M and S, S raised by 20 dB\n"
         "  --m3db            M = (A+B) - 3 dB instead of - 6 dB\n"
         "  --channels N,M    take channels N and M (from 1) as A and B instead of the\n"
         "                    front left and right\n"
         "  --track N         of a video file (MXF, MOV, MP4), meter audio track N (from 1)\n"
         "\n"
         "Loudness (EBU R 128, ITU-R BS.1770), on all of the file's channels\n"
         "at its own rate:\n"
         "  --loudness        add integrated loudness (LUFS), loudness range (LU), maximum\n"
         "                    momentary and short-term loudness (LUFS, read every 0.1 s)\n"
         "                    and the true peak of each channel (dBTP); -inf: none, as for\n"
         "                    silence, which the gate leaves out\n"
         "\n"
         "Output:\n"
         "  --csv             one row per buffer instead of a summary\n"
         "  --json            one JSON object per file and line (JSON Lines) instead of a\n"
         "                    summary; -inf levels are null\n"
         "  --plot PNG        also draw both needles and the overload lamp over time into\n"
         "                    the picture PNG (1200 x 500); with --loudness also the\n"
         "                    short-term loudness under them (1200 x 700); one FILE only\n"
         "\n"
         "The check (on when any limit or preset is given; each file on its own; figures\n"
         "judged as printed; each broken limit named on stderr):\n"
         "  --preset ebu-r128 integrated -23 LUFS +-0.5 LU, true peak at most -1 dBTP\n"
         "  --preset atsc-a85 integrated -24 LKFS +-2 LU, true peak at most -2 dBTP\n"
         "  --preset ppm6     needle readings at most 6, with -18 dBFS reading 4 unless\n"
         "                    --cal says otherwise\n"
         "  --max-ppm READING highest needle reading allowed (1 to 7.5), both needles\n"
         "  --target-lufs LUFS --tolerance LU\n"
         "                    integrated loudness within LU of LUFS\n"
         "  --max-true-peak DBTP  highest true peak allowed on any channel\n"
         "  --max-lra LU      largest loudness range allowed\n"
         "                    Limits given beside a preset replace its values; limits on\n"
         "                    loudness turn --loudness on. A file that ends before the\n"
         "                    length its header gives fails any check.\n"
         "\n"
         "Folders are metered with all the files in them, at any depth, in byte order of\n"
         "their paths; symbolic links in them are not followed, and what is not audio is\n"
         "skipped and counted. A summary of the batch closes on stderr.\n"
         "  --jobs N          meter N files side by side (default: one a core); the\n"
         "                    results still come in order\n"
         "\n"
         "  --help            show this and exit\n"
         "  --version         show the version and exit\n"
         "\n"
         "A file that ends before the length its header gives is metered as far as it\n"
         "goes, with a warning on stderr.\n"
         "\n"
         "Exit status:\n"
         "  0  every file was metered (and, with a check, passed)\n"
         "  1  some file could not be read, or the picture or the output could not be\n"
         "     written; this outranks 3\n"
         "  2  bad command line; nothing was metered\n"
         "  3  every file was metered, and some failed the check\n";
}

namespace {

measure::MeterMode ParseMode(std::string_view text) {
  // The first flag puts the needles on M and S, the second raises S by 20 dB; that is why only
  // "ms20" sets the second.
  if (text == "ab") return {false, false};
  if (text == "ms") return {true, false};
  if (text == "ms20") return {true, true};
  throw BadArguments{"--mode: " + Quoted(text) + " is not ab, ms or ms20"};
}

// Decimal, with a point; a leading "+" is allowed.
double ParseNumber(std::string_view option, std::string_view text) {
  // std::from_chars takes a leading "-" but no "+", so the plus is removed first.
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  double number = 0.0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number,
                                            std::chars_format::fixed);
  // The whole text must be used up: "6dB" stops at the "d" and "1e3" at the "e", as the fixed
  // format reads no exponent. The finite test is needed because from_chars also reads "inf" and
  // "nan".
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      !std::isfinite(number))
    throw BadArguments{std::string(option) + ": " + Quoted(text) + " is not a number", false};
  return number;
}

ChannelPair ParseChannels(std::string_view text) {
  const auto comma = text.find(',');
  // Splits at the first comma only: "1,2,3" leaves "2,3" for the second number, which is refused,
  // as is a space after the comma. Whether the file has these channels is not known yet;
  // NeedleChannels checks that.
  if (comma != std::string_view::npos) {
    const std::optional<int> a = ParseWholeNumber(text.substr(0, comma));
    const std::optional<int> b = ParseWholeNumber(text.substr(comma + 1));
    if (a && b) return {*a, *b};
  }
  throw BadArguments{"--channels: " + Quoted(text) + " is not two channel numbers N,M from 1"};
}

int ParseCount(std::string_view option, std::string_view text) {
  const std::optional<int> count = ParseWholeNumber(text);
  if (!count) throw BadArguments{std::string(option) + ": " + Quoted(text) + " is not a whole number from 1", false};
  return *count;
}

bool SetCalibration(CommandLine& commandLine, std::string_view text) {
  const measure::Calibration calibration = measure::ReadCalibration(text, CalibrationDecimalSeparator);
  // Nothing is stored for a bad text, so the divisor and the level change together or not at all.
  if (!calibration.valid) return false;
  commandLine.options.calDivisor = calibration.calDivisor;
  commandLine.calibrationLevel = calibration.level;
  return true;
}

// Returns a pointer into `limits`, so the caller can store any limit through one branch; nullptr
// lets the argument go on to the remaining options. A new limit option needs its line here.
std::optional<double>* LimitNamed(std::string_view option, Limits& limits) {
  if (option == "--max-ppm") return &limits.maxPpm;
  if (option == "--target-lufs") return &limits.targetLufs;
  if (option == "--tolerance") return &limits.tolerance;
  if (option == "--max-true-peak") return &limits.maxTruePeak;
  if (option == "--max-lra") return &limits.maxRange;
  return nullptr;
}

double ParseLimit(std::string_view option, std::string_view text) {
  const double limit = ParseNumber(option, text);
  // Both ends are allowed. The limits without a test here accept any finite number.
  if (option == "--max-ppm" && (limit < 1.0 || limit > 7.5))
    throw BadArguments{"--max-ppm: a reading runs from 1 to 7.5", false};
  if (option == "--tolerance" && limit < 0.0)
    throw BadArguments{"--tolerance: LU either side of the target, not below 0", false};
  return limit;
}

void SetLimits(CommandLine& commandLine, const Preset* preset, const Limits& given, bool calibrationGiven) {
  // Merged before the pair is checked, so a preset can supply the missing half: "--preset ebu-r128
  // --target-lufs -16" keeps the preset's tolerance and checks -16 within 0.5 LU.
  const Limits limits = Overlaid(preset != nullptr ? preset->limits : Limits{}, given);
  if (limits.targetLufs && !limits.tolerance) throw BadArguments{"--target-lufs needs --tolerance LU"};
  if (limits.tolerance && !limits.targetLufs) throw BadArguments{"--tolerance needs --target-lufs LUFS"};
  // Without this a loudness limit would find no figures to judge, and unmeasured figures break
  // nothing. --max-ppm alone does not need it.
  if (limits.NeedLoudness()) commandLine.options.loudness = true;
  // The preset's level goes through the same text reader as --cal, so the divisor and the level
  // are derived in one way for both.
  if (preset != nullptr && preset->calibrationLevel && !calibrationGiven)
    SetCalibration(commandLine, FixedText(*preset->calibrationLevel, 1));
  commandLine.limits = limits;
}

std::optional<int> ParseWholeNumber(std::string_view text) {
  int number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Refuses an empty text, trailing characters, numbers too large for an int, zero and negatives.
  // A leading "+" is refused as well, unlike in ParseNumber, because from_chars does not read it.
  if (error != std::errc() || end != text.data() + text.size() || number < 1) return std::nullopt;
  return number;
}

}  // namespace

}  // namespace veltrom::scan
