// SPDX-License-Identifier: GPL-3.0-or-later
#include "log/day_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

namespace veltrom::logger {
namespace {

using namespace std::chrono_literals;

const Clock::time_point LastMinuteOfADay = Clock::time_point(1797638340s);  // 2026-12-18T23:59:00Z

IntervalRecord RecordAt(Clock::time_point start) {
  IntervalRecord record;
  record.start = start;
  record.hourStart = std::chrono::floor<std::chrono::hours>(start);
  record.truePeaks = {-6.0, -6.0};
  return record;
}

// Puts back the newline that getline strips, so that a line compares equal to FormatRecord's text.
// A last line without a newline would therefore look complete here; Whole gives the exact bytes. A
// file that cannot be opened gives an empty list.
std::vector<std::string> Lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  return lines;
}

std::string Whole(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class DayFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X's in place, so the pattern must be a modifiable
    // string; the folder's name is read from it afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "veltrom-log-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  DayFiles::Complaint Complain() {
    return [this](const std::string& message) { complaints.push_back(message); };
  }

  std::filesystem::path folder;
  std::vector<std::string> complaints;
};

TEST_F(DayFilesTest, EachDayHasAFileThatIsOnlyAppendedTo) {
  const std::filesystem::path first = folder / "veltrom-log-2026-12-18.jsonl";
  { std::ofstream(first) << "{\"kept\":true}\n"; }
  DayFiles files(folder, Complain());
  // Starts at 23:59, 00:00 and 00:01: one record for the first day's file, after the line already
  // there, and two for the next day's.
  const std::vector<Clock::time_point> starts{LastMinuteOfADay, LastMinuteOfADay + 60s, LastMinuteOfADay + 120s};
  for (const Clock::time_point start : starts) EXPECT_TRUE(files.Write(RecordAt(start)));

  EXPECT_EQ(Lines(first), (std::vector<std::string>{"{\"kept\":true}\n", FormatRecord(RecordAt(starts[0]))}));
  EXPECT_EQ(Lines(folder / "veltrom-log-2026-12-19.jsonl"),
            (std::vector<std::string>{FormatRecord(RecordAt(starts[1])), FormatRecord(RecordAt(starts[2]))}));
  EXPECT_TRUE(complaints.empty());
}

TEST_F(DayFilesTest, FullDiskHoldsRecordsBackAndFinishesTheLineItCutShort) {
  // The disk takes 10 bytes of the first line, then nothing until it has room again.
  bool full = false;
  std::size_t allowed = 10;
  // Passes real bytes on until the allowance is spent: the first call writes 10 and reports a
  // short count, and the next fails with ENOSPC. The file is thus left with a line cut after 10
  // bytes, which DayFiles has to remember.
  DayFiles files(folder, Complain(), [&](int fd, const void* bytes, std::size_t count) -> ssize_t {
    if (full || allowed == 0) {
      full = true;
      errno = ENOSPC;
      return -1;
    }
    const std::size_t now = std::min(count, allowed);
    allowed -= now;
    return ::write(fd, bytes, now);
  });
  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i) {
    const IntervalRecord record = RecordAt(LastMinuteOfADay - 120s + i * 60s);
    expected.push_back(FormatRecord(record));
    EXPECT_FALSE(files.Write(record)) << i;
  }
  // The record cut short counts as held too, since its line is not finished.
  EXPECT_EQ(files.Held(), 3u);
  ASSERT_EQ(complaints.size(), 1u) << "told once, not once a record";
  EXPECT_NE(complaints[0].find("No space left on device"), std::string::npos) << complaints[0];

  full = false;
  // Both must be reset: with the allowance still at 0 the next call would set full again.
  allowed = 1 << 20;
  const IntervalRecord fourth = RecordAt(LastMinuteOfADay + 60s);
  EXPECT_TRUE(files.Write(fourth));
  // The first line has to go on from its eleventh byte. Starting it again would leave the 10 bytes
  // in front of a second copy.
  EXPECT_EQ(Lines(folder / "veltrom-log-2026-12-18.jsonl"), expected) << "whole lines, in order";
  EXPECT_EQ(Whole(folder / "veltrom-log-2026-12-19.jsonl"), FormatRecord(fourth));
  ASSERT_EQ(complaints.size(), 2u);
  EXPECT_NE(complaints[1].find("writing again"), std::string::npos) << complaints[1];
}

TEST_F(DayFilesTest, FolderTakenAwayIsToldAndWrittenOnceItIsBack) {
  DayFiles files(folder, Complain());
  std::filesystem::remove_all(folder);
  EXPECT_FALSE(files.Write(RecordAt(LastMinuteOfADay)));
  ASSERT_EQ(complaints.size(), 1u);
  EXPECT_NE(complaints[0].find("No such file or directory"), std::string::npos) << complaints[0];
  std::filesystem::create_directory(folder);
  // One call writes both records, the held one and its own, hence the two lines below.
  EXPECT_TRUE(files.Write(RecordAt(LastMinuteOfADay + 10s)));
  EXPECT_EQ(Lines(folder / "veltrom-log-2026-12-18.jsonl").size(), 2u);
}

TEST_F(DayFilesTest, HoldsNoMoreThanItsLimitAndDropsTheOldest) {
  DayFiles files(folder / "missing", Complain());
  // One second apart from 11:59:00, so that the records share one day's file.
  for (std::size_t i = 0; i < DayFiles::HeldRecordsLimit + 5; ++i)
    files.Write(RecordAt(LastMinuteOfADay - 12h + std::chrono::seconds(i)));
  EXPECT_EQ(files.Held(), DayFiles::HeldRecordsLimit);
  EXPECT_EQ(files.Dropped(), 5u);
  std::filesystem::create_directory(folder / "missing");
  EXPECT_TRUE(files.Write(RecordAt(LastMinuteOfADay)));  // the queue is full: one more goes
  const std::vector<std::string> lines = Lines(folder / "missing" / "veltrom-log-2026-12-18.jsonl");
  ASSERT_EQ(lines.size(), DayFiles::HeldRecordsLimit);
  // Five records were dropped while the folder was missing and a sixth to make room for the last
  // one, so those at 0 to 5 s are gone and the file begins with the one at 6 s.
  EXPECT_EQ(lines.front(), FormatRecord(RecordAt(LastMinuteOfADay - 12h + 6s)));
  EXPECT_EQ(lines.back(), FormatRecord(RecordAt(LastMinuteOfADay)));
  EXPECT_NE(complaints.back().find("but for the 6 oldest"), std::string::npos) << complaints.back();
}

}  // namespace
}  // namespace veltrom::logger
