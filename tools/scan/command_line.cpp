#include "scan/command_line.h"

#include <charconv>

#include "measure/ballistics.h"

namespace veltrom::scan {
namespace {

constexpr char CalibrationDecimalSeparator = '.';

// Raised at the first argument that makes no sense.
struct BadArguments {
  std::string error;
  bool showUsage = true;
};

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

measure::MeterMode ParseMode(std::string_view text);
ChannelPair ParseChannels(std::string_view text);
std::optional<int> ParseChannelNumber(std::string_view text);

// Hands out the arguments one by one, with the value of an option taken
// either from "--name=value" or from the argument after it.
class ArgumentReader {
 public:
  explicit ArgumentReader(std::span<const std::string_view> arguments) : arguments_(arguments) {}

  bool AtEnd() const { return next_ == arguments_.size(); }

  // The next argument as it stands, for what comes after "--".
  std::string_view TakeWhole() {
    hasInlineValue_ = false;
    return arguments_[next_++];
  }

  // The next argument, less the "=value" of an option.
  std::string_view Take() {
    const std::string_view argument = arguments_[next_++];
    hasInlineValue_ = false;
    if (argument.starts_with("--")) {
      if (const auto equals = argument.find('='); equals != std::string_view::npos) {
        hasInlineValue_ = true;
        inlineValue_ = argument.substr(equals + 1);
        return argument.substr(0, equals);
      }
    }
    return argument;
  }

  std::string_view ValueOf(std::string_view option) {
    if (hasInlineValue_) return inlineValue_;
    if (AtEnd()) throw BadArguments{std::string(option) + " needs a value"};
    return arguments_[next_++];
  }

  // A flag given a value ("--csv=yes") is as wrong as an unknown option.
  void RefuseValue(std::string_view option) const {
    if (hasInlineValue_) throw BadArguments{std::string(option) + " takes no value"};
  }

 private:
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
  try {
    while (!reader.AtEnd()) {
      if (optionsEnded) {
        commandLine.files.emplace_back(reader.TakeWhole());
        continue;
      }
      const std::string_view argument = reader.Take();
      if (!argument.starts_with("-") || argument == "-") {
        commandLine.files.emplace_back(argument);
      } else if (argument == "--") {
        optionsEnded = true;
      } else if (argument == "--help") {
        commandLine.help = true;
        return {commandLine, "", false};
      } else if (argument == "--version") {
        commandLine.version = true;
        return {commandLine, "", false};
      } else if (argument == "--csv") {
        reader.RefuseValue(argument);
        commandLine.csv = true;
      } else if (argument == "--m3db") {
        reader.RefuseValue(argument);
        commandLine.options.msix = false;
      } else if (argument == "--cal") {
        const std::string_view text = reader.ValueOf(argument);
        const measure::Calibration calibration =
            measure::ReadCalibration(text, CalibrationDecimalSeparator);
        if (!calibration.valid)
          throw BadArguments{"--cal: " + Quoted(text) + " is not a number", false};
        commandLine.options.calDivisor = calibration.calDivisor;
        commandLine.calibrationLevel = calibration.level;
      } else if (argument == "--mode") {
        commandLine.options.mode = ParseMode(reader.ValueOf(argument));
      } else if (argument == "--channels") {
        commandLine.options.channels = ParseChannels(reader.ValueOf(argument));
      } else if (argument == "--plot") {
        const std::string_view path = reader.ValueOf(argument);
        if (path.empty()) throw BadArguments{"--plot needs a file name"};
        commandLine.plotPath = std::string(path);
      } else {
        throw BadArguments{"unknown option " + Quoted(argument)};
      }
    }
    if (commandLine.files.empty()) throw BadArguments{"no FILE given"};
    // One picture holds one run: which file it showed would otherwise be a guess.
    if (commandLine.plotPath && commandLine.files.size() > 1)
      throw BadArguments{"--plot draws one FILE, not " + std::to_string(commandLine.files.size())};
  } catch (const BadArguments& bad) {
    return {std::nullopt, bad.error, bad.showUsage};
  }
  return {commandLine, "", false};
}

std::string_view Usage() {
  return "usage: veltrom-scan [--cal DB] [--mode ab|ms|ms20] [--m3db] [--channels N,M] [--csv]\n"
         "                    [--plot PNG] FILE...\n"
         "Meters audio files as the Veltrom meter would show them, 12.5 ms buffer by buffer.\n"
         "\n"
         "  --cal DB          level in dB re full scale that reads 4 (default 0)\n"
         "  --mode ab         needles on A and B (default)\n"
         "  --mode ms         needles on M and S\n"
         "  --mode ms20       needles on M and S, S raised by 20 dB\n"
         "  --m3db            M = (A+B) - 3 dB instead of - 6 dB\n"
         "  --channels N,M    take channels N and M (from 1) as A and B; needed above two\n"
         "  --csv             one row per buffer instead of a summary\n"
         "  --plot PNG        also draw both needles and the overload lamp over time into\n"
         "                    the picture PNG (1200 x 500); takes exactly one FILE\n"
         "  --help            show this and exit\n"
         "  --version         show the version and exit\n"
         "\n"
         "Exit status: 0 when every file was metered, 1 when some could not be or the\n"
         "picture could not be written, 2 for a bad command line.\n";
}

namespace {

measure::MeterMode ParseMode(std::string_view text) {
  if (text == "ab") return {false, false};
  if (text == "ms") return {true, false};
  if (text == "ms20") return {true, true};
  throw BadArguments{"--mode: " + Quoted(text) + " is not ab, ms or ms20"};
}

ChannelPair ParseChannels(std::string_view text) {
  const auto comma = text.find(',');
  if (comma != std::string_view::npos) {
    const std::optional<int> a = ParseChannelNumber(text.substr(0, comma));
    const std::optional<int> b = ParseChannelNumber(text.substr(comma + 1));
    if (a && b) return {*a, *b};
  }
  throw BadArguments{"--channels: " + Quoted(text) + " is not two channel numbers N,M from 1"};
}

std::optional<int> ParseChannelNumber(std::string_view text) {
  int number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size() || number < 1) return std::nullopt;
  return number;
}

}  // namespace

}  // namespace veltrom::scan
