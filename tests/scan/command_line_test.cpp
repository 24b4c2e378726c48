// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrom::scan {
namespace {

// Checks how command-line arguments become the settings of a scan, or an error text when they make
// no sense. Each test runs a table of argument lists through the parser, without a program name in
// front, and compares the outcome field by field. A result carries either a command line or an
// error with a flag for showing the usage, so the tests look at which of the two is there before
// reading further. The tables are also where the rules between options show: which value wins,
// which options need each other, and which one switches on another.
ParsedCommandLine Parse(const std::vector<std::string_view>& arguments) {
  return ParseCommandLine(arguments);
}

// A value may follow its option as the next argument or after an equals sign. Options may stand
// between files, and a lone -- ends them, so that --csv=1 and - after it are taken as file names.
// The channel pair keeps the order given: 3,1 is not sorted.
TEST(ParseCommandLine, OptionsReachTheScanOptions) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::int32_t calDivisor;
    bool msMode;
    bool sideBoost;
    bool msix;
    std::optional<ChannelPair> channels;
    bool csv;
    std::vector<std::string> files;
  };
  // Divisors are 10 x 10^((cal + 14) / 20) rounded: 50 for 0 dB, 13 for -12, 100 for +6.
  const Case cases[] = {
      {{"a.wav"}, 50, false, false, true, std::nullopt, false, {"a.wav"}},
      {{"--cal", "-12", "a.wav"}, 13, false, false, true, std::nullopt, false, {"a.wav"}},
      {{"--cal=6", "a.wav"}, 100, false, false, true, std::nullopt, false, {"a.wav"}},
      {{"--mode", "ab", "a.wav"}, 50, false, false, true, std::nullopt, false, {"a.wav"}},
      {{"--mode", "ms", "a.wav"}, 50, true, false, true, std::nullopt, false, {"a.wav"}},
      {{"--mode=ms20", "--m3db", "a.wav"}, 50, true, true, false, std::nullopt, false, {"a.wav"}},
      {{"--channels", "3,1", "a.wav"}, 50, false, false, true, ChannelPair{3, 1}, false, {"a.wav"}},
      {{"a.wav", "--csv", "b.wav"}, 50, false, false, true, std::nullopt, true, {"a.wav", "b.wav"}},
      {{"--", "--csv=1", "-"}, 50, false, false, true, std::nullopt, false, {"--csv=1", "-"}},
  };
  for (const Case& c : cases) {
    // Names the arguments in any failure below, since all cases share the same lines of checks.
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ParsedCommandLine parsed = Parse(c.arguments);
    // Stops before the empty optional would be dereferenced, and shows the parser's own error as
    // the reason.
    ASSERT_TRUE(parsed.commandLine) << parsed.error;
    const CommandLine& line = *parsed.commandLine;
    EXPECT_EQ(line.options.calDivisor, c.calDivisor);
    EXPECT_EQ(line.options.mode.midSide, c.msMode);
    EXPECT_EQ(line.options.mode.sideBoost, c.sideBoost);
    EXPECT_EQ(line.options.msix, c.msix);
    EXPECT_EQ(line.options.channels, c.channels);
    EXPECT_EQ(line.csv, c.csv);
    EXPECT_FALSE(line.help);
    EXPECT_EQ(line.files, c.files);
  }
}

TEST(ParseCommandLine, PlotAndCalibrationLevelForThePicture) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::optional<std::string> plotPath;
    // The level in dB as it was given, kept beside the rounded divisor that the scan options hold.
    double calibrationLevel;
  };
  const Case cases[] = {
      {{"a.wav"}, std::nullopt, 0.0},
      {{"--plot", "p.png", "a.wav"}, "p.png", 0.0},
      {{"a.wav", "--plot=out/p.png", "--cal", "-12.5"}, "out/p.png", -12.5},
      {{"--plot", "a.png", "--plot", "b.png", "a.wav"}, "b.png", 0.0},  // the last one counts
      {{"--plot", "--csv", "a.wav"}, "--csv", 0.0},  // a value may look like an option
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ParsedCommandLine parsed = Parse(c.arguments);
    ASSERT_TRUE(parsed.commandLine) << parsed.error;
    // Without --plot the path is absent rather than empty.
    EXPECT_EQ(parsed.commandLine->plotPath, c.plotPath);
    EXPECT_EQ(parsed.commandLine->calibrationLevel, c.calibrationLevel);
    // Matters for the last case: --csv was taken as the value of --plot and must not switch on CSV
    // output as well.
    EXPECT_FALSE(parsed.commandLine->csv);
  }
}

TEST(ParseCommandLine, LimitsAndPresetsTurnTheCheckOn) {
  struct Case {
    std::vector<std::string_view> arguments;
    // Absent, and not merely empty, when no limit or preset is given; that is how a plain scan
    // differs from a check.
    std::optional<Limits> limits;
    bool loudness;            // the loudness measurement is on
    double calibrationLevel;  // ppm6 brings its own unless --cal is given
  };
  // Builds the expected limits by position: PPM, target, tolerance, true peak, range. A place
  // filled with none means that this limit is not checked.
  const auto limits = [](std::optional<double> ppm, std::optional<double> target,
                         std::optional<double> tolerance, std::optional<double> truePeak,
                         std::optional<double> range) {
    Limits l;
    l.maxPpm = ppm;
    l.targetLufs = target;
    l.tolerance = tolerance;
    l.maxTruePeak = truePeak;
    l.maxRange = range;
    return l;
  };
  const std::nullopt_t none = std::nullopt;
  // Any limit other than the PPM one needs the loudness measurement and so turns it on; --max-ppm
  // alone leaves it off. In the last case ppm6 brings 6 and -18 dB, --max-ppm lowers the 6 to 5.5,
  // and --max-true-peak adds -2 and with it the loudness. A lone --tolerance is accepted beside
  // ebu-r128 because the preset supplies the target.
  const Case cases[] = {
      {{"a.wav"}, none, false, 0.0},
      {{"--loudness", "a.wav"}, none, true, 0.0},
      {{"--max-ppm", "6", "a.wav"}, limits(6.0, none, none, none, none), false, 0.0},
      {{"--target-lufs", "-23", "--tolerance=1", "a.wav"},
       limits(none, -23.0, 1.0, none, none), true, 0.0},
      {{"--max-true-peak", "-1", "a.wav"}, limits(none, none, none, -1.0, none), true, 0.0},
      {{"--max-lra=+20", "a.wav"}, limits(none, none, none, none, 20.0), true, 0.0},
      {{"--preset", "ebu-r128", "a.wav"}, limits(none, -23.0, 0.5, -1.0, none), true, 0.0},
      {{"--preset=atsc-a85", "a.wav"}, limits(none, -24.0, 2.0, -2.0, none), true, 0.0},
      {{"--preset", "ppm6", "a.wav"}, limits(6.0, none, none, none, none), false, -18.0},
      {{"--cal", "-20", "--preset", "ppm6", "a.wav"}, limits(6.0, none, none, none, none), false,
       -20.0},
      // Given limits replace the preset's, before it or after.
      {{"--tolerance", "1", "--preset", "ebu-r128", "--max-lra", "15", "a.wav"},
       limits(none, -23.0, 1.0, -1.0, 15.0), true, 0.0},
      {{"--preset", "ppm6", "--max-ppm", "5.5", "--max-true-peak", "-2", "a.wav"},
       limits(5.5, none, none, -2.0, none), true, -18.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ParsedCommandLine parsed = Parse(c.arguments);
    ASSERT_TRUE(parsed.commandLine) << parsed.error;
    const CommandLine& line = *parsed.commandLine;
    // Both sides must agree on whether there are limits, since the block below reads both.
    ASSERT_EQ(line.limits.has_value(), c.limits.has_value());
    if (c.limits) {
      // Compared one by one, so a failure names the limit that differs.
      EXPECT_EQ(line.limits->maxPpm, c.limits->maxPpm);
      EXPECT_EQ(line.limits->targetLufs, c.limits->targetLufs);
      EXPECT_EQ(line.limits->tolerance, c.limits->tolerance);
      EXPECT_EQ(line.limits->maxTruePeak, c.limits->maxTruePeak);
      EXPECT_EQ(line.limits->maxRange, c.limits->maxRange);
    }
    EXPECT_EQ(line.options.loudness, c.loudness);
    EXPECT_EQ(line.calibrationLevel, c.calibrationLevel);
  }
}

// Help is the exception to the rule that a command line without a file is refused.
TEST(ParseCommandLine, HelpNeedsNoFile) {
  const ParsedCommandLine parsed = Parse({"--help"});
  ASSERT_TRUE(parsed.commandLine);
  EXPECT_TRUE(parsed.commandLine->help);
}

TEST(ParseCommandLine, RefusesWhatMakesNoSense) {
  struct Case {
    std::vector<std::string_view> arguments;
    // Compared in full, so a change to the parser's wording has to be made here too.
    std::string error;
    // True for a wrong use of the options, including an unknown mode, preset or channel pair.
    // False where a number is unreadable or out of range, as the message then says enough.
    bool showUsage;
  };
  // Numbers have to be readable to the last character: 1,5 and -1dB are refused, and so is nan. In
  // the case of --plot p.png the name is used up as the option's value, which leaves no FILE. The
  // negative tolerance comes with a target, so that its range is at fault and not a missing
  // partner.
  const Case cases[] = {
      {{}, "no FILE given", true},
      {{"--csv"}, "no FILE given", true},
      {{"--loud", "a.wav"}, "unknown option \"--loud\"", true},
      {{"-x", "a.wav"}, "unknown option \"-x\"", true},
      {{"--csv=yes", "a.wav"}, "--csv takes no value", true},
      {{"a.wav", "--cal"}, "--cal needs a value", true},
      {{"a.wav", "--mode"}, "--mode needs a value", true},
      {{"--mode", "sm", "a.wav"}, "--mode: \"sm\" is not ab, ms or ms20", true},
      {{"--channels", "0,1", "a.wav"},
       "--channels: \"0,1\" is not two channel numbers N,M from 1",
       true},
      {{"--channels", "2", "a.wav"},
       "--channels: \"2\" is not two channel numbers N,M from 1",
       true},
      {{"--channels", "1,2,3", "a.wav"},
       "--channels: \"1,2,3\" is not two channel numbers N,M from 1",
       true},
      {{"--channels", "a,b", "a.wav"},
       "--channels: \"a,b\" is not two channel numbers N,M from 1",
       true},
      {{"--channels", "1,", "a.wav"},
       "--channels: \"1,\" is not two channel numbers N,M from 1",
       true},
      {{"a.wav", "--plot"}, "--plot needs a value", true},
      {{"--plot=", "a.wav"}, "--plot needs a file name", true},
      {{"--plot", "p.png"}, "no FILE given", true},
      {{"--plot", "p.png", "a.wav", "b.wav"}, "--plot draws one FILE, not 2", true},
      {{"--cal", "abc", "a.wav"}, "--cal: \"abc\" is not a number", false},
      {{"--cal", "", "a.wav"}, "--cal: \"\" is not a number", false},
      {{"--cal=1,5", "a.wav"}, "--cal: \"1,5\" is not a number", false},
      {{"--csv", "--json", "a.wav"}, "--csv and --json: choose one", true},
      {{"--json=1", "a.wav"}, "--json takes no value", true},
      {{"--preset", "r128", "a.wav"}, "--preset: \"r128\" is not ebu-r128, atsc-a85 or ppm6", true},
      {{"--max-ppm", "8", "a.wav"}, "--max-ppm: a reading runs from 1 to 7.5", false},
      {{"--max-true-peak", "-1dB", "a.wav"}, "--max-true-peak: \"-1dB\" is not a number", false},
      {{"--max-lra", "nan", "a.wav"}, "--max-lra: \"nan\" is not a number", false},
      {{"--target-lufs", "-23", "a.wav"}, "--target-lufs needs --tolerance LU", true},
      {{"--tolerance", "1", "a.wav"}, "--tolerance needs --target-lufs LUFS", true},
      {{"--tolerance", "-1", "--target-lufs", "-23", "a.wav"},
       "--tolerance: LU either side of the target, not below 0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ParsedCommandLine parsed = Parse(c.arguments);
    // A refused line gives no command line at all, not a partly filled one.
    EXPECT_FALSE(parsed.commandLine);
    EXPECT_EQ(parsed.error, c.error);
    EXPECT_EQ(parsed.showUsage, c.showUsage);
  }
}

}  // namespace
}  // namespace veltrom::scan
