// SPDX-License-Identifier: GPL-3.0-or-later
#include "log/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace veltrom::logger {
namespace {

using namespace std::chrono_literals;

// Runs ParseCommandLine on argument lists written in place and checks both outcomes: a filled
// commandLine with its options, or an empty one with the text of the error. Recording options,
// report options and refusals have a test apiece. The lists start at the first option, with no
// program name, and their views point at string literals, which outlive the parse.
ParsedCommandLine Parse(std::vector<std::string_view> arguments) { return ParseCommandLine(arguments); }

TEST(LogCommandLine, RecordingOptions) {
  // A value may follow a space or an equals sign, and -18 must be taken as the value of --cal
  // although it begins with a dash.
  const ParsedCommandLine parsed =
      Parse({"--source", "air.monitor", "--output=/var/log/air", "--interval", "10", "--cal", "-18",
             "--save-audio", "air.wav"});
  ASSERT_TRUE(parsed.commandLine) << parsed.error;
  const CommandLine& line = *parsed.commandLine;
  EXPECT_EQ(line.source, "air.monitor");
  EXPECT_EQ(line.output, "/var/log/air");
  EXPECT_EQ(line.interval, 10s);
  EXPECT_EQ(line.calibrationLevel, -18.0);
  EXPECT_EQ(line.saveAudio, "air.wav");
  EXPECT_TRUE(line.reportFiles.empty());

  // Copied out, because Parse returns a temporary that is gone after this statement.
  const CommandLine defaults = *Parse({}).commandLine;
  EXPECT_EQ(defaults.output, "-") << "standard output, for the journal";
  EXPECT_EQ(defaults.interval, 60s);
  EXPECT_FALSE(defaults.calibrationLevel) << "the meter's own setting";
}

TEST(LogCommandLine, ReportTakesFilesAndLimitsOverAPreset) {
  const ParsedCommandLine parsed =
      Parse({"--report", "a.jsonl", "b.jsonl", "--preset", "ebu-r128", "--tolerance", "1"});
  ASSERT_TRUE(parsed.commandLine) << parsed.error;
  EXPECT_EQ(parsed.commandLine->reportFiles, (std::vector<std::string>{"a.jsonl", "b.jsonl"}));
  ASSERT_TRUE(parsed.commandLine->limits);
  EXPECT_EQ(parsed.commandLine->limits->targetLufs, -23.0);
  // The option replaces just this limit; the target and the peak limit still come from the preset.
  EXPECT_EQ(parsed.commandLine->limits->tolerance, 1.0);
  EXPECT_EQ(parsed.commandLine->limits->maxTruePeak, -1.0);
}

TEST(LogCommandLine, RefusesWhatItCannotDo) {
  struct Case {
    std::vector<std::string_view> arguments;
    const char* error;
  };
  // Order does not matter to the checks: --max-ppm stands before --report, yet 9 is refused for
  // its range and not for want of a report.
  const std::vector<Case> cases{
      {{"--interval", "0.5"}, "--interval: whole seconds from 1 to 86400"},
      {{"--interval", "often"}, "--interval: \"often\" is not a number"},
      {{"--cal"}, "--cal needs a value"},
      {{"--preset", "ebu-r128"}, "--plot and the limits judge records: use them with --report"},
      {{"--report"}, "--report needs a file of records"},
      {{"--report", "a.jsonl", "--target-lufs", "-23"}, "--target-lufs and --tolerance go together"},
      {{"--report", "a.jsonl", "b.jsonl", "--plot", "day.png"}, "--plot draws one file of records"},
      {{"--report", "a.jsonl", "--preset", "loud"}, "--preset: \"loud\" is not ebu-r128, atsc-a85 or ppm6"},
      {{"--max-ppm", "9", "--report", "a.jsonl"}, "--max-ppm: a reading runs from 1 to 7.5"},
      {{"stray"}, "unknown option stray"},
  };
  for (const Case& c : cases) {
    const ParsedCommandLine parsed = Parse(c.arguments);
    EXPECT_FALSE(parsed.commandLine) << c.error;
    EXPECT_EQ(parsed.error, c.error);
  }
}

}  // namespace
}  // namespace veltrom::logger
