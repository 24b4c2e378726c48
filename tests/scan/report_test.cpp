// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/report.h"

#include <gtest/gtest.h>

#include <string>

namespace veltrom::scan {
namespace {

using measure::LampCommand;

// Each expected value is linear between neighbouring ticks: position 150 lies 20 of the 40 steps
// from 130 to 170, hence mark 4.5 and +2 dB. Above 237 the last 18 positions cover only half a
// mark, so 246, halfway along, reads 7.25 and +13 dB.
TEST(ReadScale, InterpolatesBetweenTicksAndUpToTheEnd) {
  struct Case {
    int position;
    double mark;
    double decibels;
  };
  // Ticks of marks 1..7 at 25, 56, 89, 130, 170, 204, 237; mark 4 is 0 dB,
  // 4 dB a mark; the end, 255, reads 7.5 and +14 dB.
  const Case cases[] = {
      {25, 1.0, -12.0},
      {56, 2.0, -8.0},
      {89, 3.0, -4.0},
      {130, 4.0, 0.0},
      {150, 4.5, 2.0},
      {170, 5.0, 4.0},
      {204, 6.0, 8.0},
      {237, 7.0, 12.0},
      {246, 7.25, 13.0},
      {255, 7.5, 14.0},
      {40, 1.0 + 15.0 / 31.0, -12.0 + 4.0 * 15.0 / 31.0},
      {234, 6.0 + 30.0 / 33.0, 8.0 + 4.0 * 30.0 / 33.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    const ScaleReading reading = ReadScale(c.position);
    // Position 25, the tick of mark 1 itself, already counts as on the scale.
    EXPECT_FALSE(reading.belowScale);
    EXPECT_NEAR(reading.mark, c.mark, 1e-9);
    EXPECT_NEAR(reading.decibels, c.decibels, 1e-9);
  }
}

// 24 is the last position before the tick at 25. Only the flag is checked here, not the mark or
// decibels that come with it.
TEST(ReadScale, LeftOfMarkOneIsBelowTheScale) {
  for (int position : {0, 1, 24}) {
    SCOPED_TRACE(position);
    EXPECT_TRUE(ReadScale(position).belowScale);
  }
}

// Both followers are zero. The lamp comes before the needles in the initialiser, unlike in the
// parameter list.
BufferRow Row(int needleA, int needleB, LampCommand lamp) {
  return {{0, 0}, lamp, needleA, needleB};
}

TEST(FormatSummary, GivesEveryFigureOfTheFile) {
  FileScan scan;
  scan.path = "dir/take 1.wav";
  scan.durationSeconds = 2.5;
  scan.samplePeakA = 32768;
  scan.samplePeakB = 16384;
  // The highest A and highest B come from different rows, so each needle needs its own maximum.
  // Only On counts as overloaded, giving two buffers, the first at index 1: 1 * 0.0125 s.
  scan.buffers = {Row(20, 1, LampCommand::Off), Row(150, 1, LampCommand::On),
                  Row(149, 2, LampCommand::None), Row(148, 1, LampCommand::On)};

  EXPECT_EQ(FormatSummary(scan),
            "file: dir/take 1.wav\n"
            "duration: 2.500 s\n"
            "buffers: 4\n"
            "sample peak: A 0.0 dBFS, B -6.0 dBFS\n"
            "highest A: position 150, reading 4.50, +2.0 dB re calibration\n"
            "highest B: position 2, reading below 1, below -12 dB re calibration\n"
            "overloaded buffers: 2\n"
            "first overload: 0.0125 s\n");
}

TEST(FormatSummary, QuietFileUnderMidSide) {
  FileScan scan;
  scan.path = "quiet.wav";
  // Mid/side renames the needle lines to M and S, while the sample peaks keep A and B. Those peaks
  // are left unset and read -inf.
  scan.mode = {true, false};
  scan.buffers = {Row(89, 237, LampCommand::Off)};

  const std::string summary = FormatSummary(scan);
  EXPECT_NE(summary.find("sample peak: A -inf dBFS, B -inf dBFS\n"), std::string::npos) << summary;
  EXPECT_NE(summary.find("highest M: position 89, reading 3.00, -4.0 dB re calibration\n"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("highest S: position 237, reading 7.00, +12.0 dB re calibration\n"),
            std::string::npos)
      << summary;
  EXPECT_NE(summary.find("overloaded buffers: 0\nfirst overload: none\n"), std::string::npos)
      << summary;
}

TEST(FormatCsv, HeaderThenOneRowPerBuffer) {
  FileScan scan;
  // None must come out as "-", distinct from "off".
  scan.buffers = {{{32748, 0}, LampCommand::On, 130, 1},
                  {{46478, 12}, LampCommand::None, 255, 1},
                  {{0, 0}, LampCommand::Off, 254, 1}};

  EXPECT_EQ(FormatCsv(scan),
            "buffer,follower_a,follower_b,lamp,needle_a,needle_b\n"
            "0,32748,0,on,130,1\n"
            "1,46478,12,-,255,1\n"
            "2,0,0,off,254,1\n");
}

TEST(FormatCsv, NoBuffersGivesTheHeaderAlone) {
  EXPECT_EQ(FormatCsv(FileScan{}), "buffer,follower_a,follower_b,lamp,needle_a,needle_b\n");
}

}  // namespace
}  // namespace veltrom::scan
