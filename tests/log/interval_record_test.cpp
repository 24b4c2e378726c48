// SPDX-License-Identifier: GPL-3.0-or-later
#include "log/interval_record.h"

#include <gtest/gtest.h>

#include <cmath>

namespace veltrom::logger {
namespace {

using namespace std::chrono_literals;

// Checks the text form of a record in both directions: FormatRecord's line against an exact
// expected text, ParseRecord on that line and on lines it must refuse, and the time format by
// itself. The figures here are chosen to show rounding and absence: 60.0004 is written as 60.0 and
// -21.96 as -22.0, while minus infinity, for which JSON has no number, becomes null.
IntervalRecord Example() {
  IntervalRecord record;
  record.start = Clock::time_point(1797579660s + 3ms);  // 2026-12-18T07:41:00.003Z
  record.durationSeconds = 60.0004;
  record.source = "alsa_output.pci.analog-stereo.monitor";
  record.host = "studio";
  record.calibrationLevel = -18.0;
  record.meteredSeconds = 59.5;
  record.missingSeconds = 0.5;
  record.highestA = 130;
  record.highestB = 0;  // below mark 1
  record.overloadedBuffers = 3;
  record.maxMomentary = -20.04;
  record.maxShortTerm = -21.96;
  record.truePeaks = {-1.04, -HUGE_VAL};
  record.integrated = -23.0;
  record.range = 2.5;
  record.hourStart = Clock::time_point(1797577200s);
  record.hourIntegrated = -HUGE_VAL;
  record.hourRange = 0.0;
  record.hourPartial = true;
  return record;
}

TEST(IntervalRecord, LineGivesEveryKeyRoundedWithNothingAsNull) {
  const std::string line = FormatRecord(Example());
  // The newline stands in an ordinary literal because a raw one would keep the backslash and the n
  // as two characters.
  EXPECT_EQ(line,
            R"({"start":"2026-12-18T07:41:00.003Z","duration_s":60.0,"source":"alsa_output.pci.analog-stereo.monitor",)"
            R"("host":"studio","calibration_dbfs":-18.0,"metered_s":59.5,"missing_s":0.5,)"
            R"("highest_a_position":130,"highest_a_reading":4.0,"highest_a_db":0.0,)"
            R"("highest_b_position":0,"highest_b_reading":null,"highest_b_db":null,"overloaded_buffers":3,)"
            R"("max_momentary_lufs":-20.0,"max_short_term_lufs":-22.0,"true_peak_dbtp":[-1.0,null],)"
            R"("integrated_lufs":-23.0,"loudness_range_lu":2.5,"hour_start":"2026-12-18T07:00:00.000Z",)"
            R"("hour_integrated_lufs":null,"hour_loudness_range_lu":0.0,"hour_partial":true})"
            "\n");
}

TEST(IntervalRecord, ParsesWhatItWrites) {
  // The fields compared are ones that writing does not round; the duration, for one, comes back as
  // 60.0. The start survives because it falls on a whole millisecond.
  const IntervalRecord record = ParseRecord(FormatRecord(Example()));
  EXPECT_EQ(record.start, Example().start);
  EXPECT_EQ(record.highestA, 130);
  EXPECT_TRUE(std::isinf(record.truePeaks[1]));
  EXPECT_TRUE(std::isinf(record.hourIntegrated));
  EXPECT_EQ(record.hourStart, Example().hourStart);
  EXPECT_TRUE(record.hourPartial);
  IntervalRecord silent = Example();
  silent.highestA.reset();
  // No value must stay distinct from position 0, which is a metered position below the first mark.
  EXPECT_FALSE(ParseRecord(FormatRecord(silent)).highestA.has_value());
}

TEST(IntervalRecord, RefusesWhatIsNoRecord) {
  // An empty object is valid JSON but has no keys, and the last line lacks just its closing brace,
  // as when writing stopped early.
  for (const std::string line : {"", "{}", "not json", R"({"start":"yesterday"})", "{\"start\":\"2026-12-18T07:41:00.003Z\""}) {
    EXPECT_THROW(ParseRecord(line), std::runtime_error) << line;
  }
}

TEST(IntervalRecord, TimeTextIsUtcWithMilliseconds) {
  EXPECT_EQ(TimeText(Clock::time_point(0s)), "1970-01-01T00:00:00.000Z");
  // Microseconds are cut off, not rounded: 0.999999 s gives .999 and does not run over into the
  // next second.
  EXPECT_EQ(TimeText(Clock::time_point(1797579660s + 999999us)), "2026-12-18T07:41:00.999Z");
  EXPECT_EQ(ParseTimeText("2026-12-18T07:41:00.003Z"), Clock::time_point(1797579660s + 3ms));
  EXPECT_FALSE(ParseTimeText("2026-12-18 07:41:00").has_value());
  // The whole text has to match, so a correct time with anything after it is refused.
  EXPECT_FALSE(ParseTimeText("2026-12-18T07:41:00.003Zjunk").has_value());
}

}  // namespace
}  // namespace veltrom::logger
