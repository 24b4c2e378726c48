// SPDX-License-Identifier: GPL-3.0-or-later
// The built program's report: what it prints and the exit status it gives.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "log/interval_record.h"

namespace veltrom::logger {
namespace {

using namespace std::chrono_literals;

// Runs the built command-line program through the shell and compares its exit status and text with
// what each set of arguments should give. The fixture writes one interval record into a fresh
// folder before each test and deletes the folder afterwards. The tests pass that file's path to
// the program and get back the status and the combined output.
struct LogRun {
  int status = -1;
  std::string output;  // stdout and stderr together
};

LogRun RunLog(const std::string& arguments) {
  const std::string command = std::string(VELTROM_LOG_BINARY) + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  LogRun run;
  std::array<char, 4096> chunk;
  while (const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), pipe)) run.output.append(chunk.data(), got);
  // The output has been read to its end by now, so the program was not cut off while writing. The
  // result is a wait status, not yet an exit code.
  const int status = pclose(pipe);
  // A program ended by a signal has no exit code and gives -1, which no case expects.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

class VeltromLogReport : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "veltrom-log-run-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    IntervalRecord record;
    record.start = Clock::time_point(1797577200s);
    record.hourStart = record.start;
    record.durationSeconds = record.meteredSeconds = 60.0;
    record.source = "air.monitor";
    record.highestA = record.highestB = 130;
    record.truePeaks = {-0.5, -3.0};  // above EBU R 128's -1 dBTP
    record.hourIntegrated = -23.0;
    // The temporary stream closes at the end of this statement, so the record is written out
    // before a test starts the program.
    std::ofstream(folder / "day.jsonl") << FormatRecord(record);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }

  std::string Path(const char* name) const { return (folder / name).string(); }
  std::filesystem::path folder;
};

TEST_F(VeltromLogReport, ExitStatusSaysWhatHappened) {
  struct Case {
    std::string arguments;
    int status;
    const char* says;
  };
  // One record passes or fails by the limits applied: -23.0 LUFS meets the target exactly, while
  // the -0.5 peak breaks the preset's limit.
  const std::vector<Case> cases{
      {"--report " + Path("day.jsonl"), 0, "hour 2026-12-18T07Z: integrated -23.0 LUFS"},
      {"--report " + Path("day.jsonl") + " --target-lufs -23 --tolerance 1", 0, "check: passed"},
      {"--report " + Path("day.jsonl") + " --preset ebu-r128", 3, "check: failed (max_true_peak)"},
      {"--report " + Path("none.jsonl"), 1, "none.jsonl: cannot open"},
      {"--report", 2, "usage: veltrom-log"},
      {"--version", 0, "veltrom-log "},
  };
  for (const Case& c : cases) {
    const LogRun run = RunLog(c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.output;
    EXPECT_NE(run.output.find(c.says), std::string::npos) << c.arguments << "\n" << run.output;
  }
}

TEST_F(VeltromLogReport, PlotIsWrittenAsPng) {
  const LogRun run = RunLog("--report " + Path("day.jsonl") + " --plot " + Path("day.png"));
  ASSERT_EQ(run.status, 0) << run.output;
  std::ifstream png(Path("day.png"), std::ios::binary);
  std::string signature(8, '\0');
  // If the file is absent or shorter, zeros remain in the string and the comparison fails.
  png.read(signature.data(), 8);
  EXPECT_EQ(signature, "\x89PNG\r\n\x1a\n");
}

}  // namespace
}  // namespace veltrom::logger
