// SPDX-License-Identifier: GPL-3.0-or-later
#include "log/day_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace veltrom::logger {
namespace {

using namespace std::chrono_literals;

// Takes records from text to finished report: ReadRecords parses and sorts the lines and sets
// aside those it cannot read, SummariseHours groups the records by hour and checks them against
// the limits, and FormatReport writes the result. The main test follows two hours with known
// faults through all three steps, and the last one covers records without figures and an empty
// list. Times are offsets from this full hour, so 60 minutes on begins the second hour.
const Clock::time_point Seven = Clock::time_point(1797577200s);  // 2026-12-18T07:00:00Z

// A minute's record; hour figures as the logger carries them on.
IntervalRecord Minute(Clock::time_point start, std::int32_t needle, double truePeak, double hourLufs,
                      double missing = 0.0) {
  // Needle B stays 10 positions under A and channel 2 stays 1 dB under channel 1, so the highest
  // figures in the report come from A and channel 1.
  IntervalRecord record;
  record.start = start;
  record.durationSeconds = 60.0;
  record.source = "air.monitor";
  record.host = "studio";
  record.calibrationLevel = -18.0;
  record.meteredSeconds = 60.0 - missing;
  record.missingSeconds = missing;
  record.highestA = needle;
  record.highestB = needle - 10;
  record.truePeaks = {truePeak, truePeak - 1.0};
  record.maxShortTerm = hourLufs + 2.0;
  record.hourStart = std::chrono::floor<std::chrono::hours>(start);
  record.hourIntegrated = hourLufs;
  record.hourRange = 3.0;
  record.hourPartial = missing > 0.0;
  return record;
}

// Position 130 reads 4.00, and around it ten positions make a quarter mark.
// Two hours: the first within EBU R 128 throughout, the second too loud, with a gap.
std::string TwoHours() {
  std::string file;
  file += FormatRecord(Minute(Seven + 1min, 130, -3.0, -23.4));
  file += FormatRecord(Minute(Seven + 2min, 150, -1.5, -23.2));
  file += "{\"start\":\"2026-12-18T07:03\n";  // cut short: the logger killed mid-line
  // Comes before the 60-minute record in the file but after it in time. Its -21.0 must become the
  // hour's loudness; taking the last line read would give -22.0.
  file += FormatRecord(Minute(Seven + 61min, 140, -0.5, -21.0, 2.5));
  file += FormatRecord(Minute(Seven + 60min, 120, -2.0, -22.0));  // out of order: sorted
  return file;
}

TEST(DayReport, SummarisesEachHourAndChecksItAsAFileWouldBe) {
  std::istringstream in(TwoHours());
  std::vector<UnreadLine> unread;
  const std::vector<IntervalRecord> records = ReadRecords(in, unread);
  ASSERT_EQ(unread.size(), 1u);
  // Lines are numbered from 1, and the broken one is counted, so it can be found in the file.
  EXPECT_EQ(unread[0].number, 3u);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[2].start, Seven + 60min);

  const std::optional<scan::Limits> limits = scan::FindPreset("ebu-r128")->limits;
  const std::vector<HourSummary> hours = SummariseHours(records, limits);
  ASSERT_EQ(hours.size(), 2u);
  EXPECT_DOUBLE_EQ(hours[0].integrated, -23.2) << "the hour's last record has the whole hour";
  EXPECT_EQ(hours[0].highestA, 150);
  EXPECT_EQ(hours[0].highestAAt, Seven + 2min);
  EXPECT_DOUBLE_EQ(hours[0].truePeak.value, -1.5);
  // An empty list means checked and passed: -23.2 is within 0.5 of -23.0, and the peak of -1.5
  // stays under -1.0.
  EXPECT_TRUE(hours[0].broken->empty());
  EXPECT_DOUBLE_EQ(hours[1].missingSeconds, 2.5);
  EXPECT_TRUE(hours[1].partial);
  // -21.0 is 2 LU from the target and -0.5 is above the peak limit, so two limits are broken,
  // listed in this order.
  ASSERT_EQ(hours[1].broken->size(), 2u);
  EXPECT_EQ((*hours[1].broken)[0].limit, "target_lufs");
  EXPECT_EQ((*hours[1].broken)[1].limit, "max_true_peak");

  const std::string report = FormatReport(records, hours, limits);
  // Compared as a whole, so wording, order and rounding all count. Position 150 is 20 above 130
  // and reads 4.50; B's 140 reads 4.25.
  EXPECT_EQ(report,
            "records: 4, 2026-12-18T07:01:00.000Z to 2026-12-18T08:01:00.000Z\n"
            "source: air.monitor on studio, calibration -18.0 dBFS\n"
            "target: -23.0 LUFS +-0.5 LU\n"
            "hour 2026-12-18T07Z: integrated -23.2 LUFS, range 3.0 LU; highest PPM A 4.50, B 4.25; "
            "true peak -1.5 dBTP; check: passed\n"
            "hour 2026-12-18T08Z: integrated -21.0 LUFS, range 3.0 LU (partial); highest PPM A 4.25, B 4.00; "
            "true peak -0.5 dBTP; missing 2.500 s; check: failed (target_lufs, max_true_peak)\n"
            "  fails integrated loudness: -21.0 LUFS, outside -23.0 LUFS +-0.5 LU\n"
            "  fails true peak: channel 1 reaches -0.5 dBTP, above -1.0 dBTP\n"
            "highest true peak: -0.5 dBTP at 2026-12-18T08:01:00.000Z\n"
            "highest PPM reading: 4.50 (A) at 2026-12-18T07:02:00.000Z\n"
            "missing: 2.500 s\n"
            "  gap in the record at 2026-12-18T08:01:00.000Z: 2.500 s\n");
}

TEST(DayReport, NothingMeteredReadsAsNothing) {
  IntervalRecord gap = Minute(Seven, 0, -HUGE_VAL, -HUGE_VAL, 60.0);
  // Minute has set positions 0 and -10, which would count as readings; only an empty value says
  // that nothing was metered.
  gap.highestA.reset();
  gap.highestB.reset();
  const std::vector<HourSummary> hours = SummariseHours({gap}, std::nullopt);
  const std::string report = FormatReport({gap}, hours, std::nullopt);
  EXPECT_NE(report.find("integrated -inf LUFS"), std::string::npos) << report;
  // The newline in the searched text makes sure that no needle or time follows when there is no
  // reading.
  EXPECT_NE(report.find("highest PPM reading: below 1\n"), std::string::npos) << report;
  EXPECT_NE(report.find("highest true peak: -inf dBTP\n"), std::string::npos) << report;
  EXPECT_EQ(FormatReport({}, {}, std::nullopt), "records: none\n");
}

}  // namespace
}  // namespace veltrom::logger
