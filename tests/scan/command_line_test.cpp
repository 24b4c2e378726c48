#include "scan/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrom::scan {
namespace {

ParsedCommandLine Parse(const std::vector<std::string_view>& arguments) {
  return ParseCommandLine(arguments);
}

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
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ParsedCommandLine parsed = Parse(c.arguments);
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
    EXPECT_EQ(parsed.commandLine->plotPath, c.plotPath);
    EXPECT_EQ(parsed.commandLine->calibrationLevel, c.calibrationLevel);
    EXPECT_FALSE(parsed.commandLine->csv);
  }
}

TEST(ParseCommandLine, HelpNeedsNoFile) {
  const ParsedCommandLine parsed = Parse({"--help"});
  ASSERT_TRUE(parsed.commandLine);
  EXPECT_TRUE(parsed.commandLine->help);
}

TEST(ParseCommandLine, RefusesWhatMakesNoSense) {
  struct Case {
    std::vector<std::string_view> arguments;
    std::string error;
    bool showUsage;
  };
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ParsedCommandLine parsed = Parse(c.arguments);
    EXPECT_FALSE(parsed.commandLine);
    EXPECT_EQ(parsed.error, c.error);
    EXPECT_EQ(parsed.showUsage, c.showUsage);
  }
}

}  // namespace
}  // namespace veltrom::scan
