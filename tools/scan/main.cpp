// SPDX-License-Identifier: GPL-3.0-or-later
// veltrom-scan: meters audio files through the same core as the live meter.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "scan/batch.h"
#include "scan/check.h"
#include "scan/command_line.h"
#include "scan/plot_loader.h"
#include "scan/progress_bar.h"
#include "scan/report.h"
#include "scan/scan_file.h"

namespace {

using namespace veltrom::scan;

// As --help lists them. An error outranks a failed check: a pipeline must
// not take a file it could not read for one that was judged.
enum ExitStatus { AllMetered = 0, SomeFilesFailed = 1, BadCommandLine = 2, SomeChecksFailed = 3 };

// What a batch came to, for its closing summary and the exit status.
struct Tally {
  std::size_t metered = 0;
  std::size_t passed = 0;  // of those metered, with a check
  std::size_t failed = 0;
  std::size_t unreadable = 0;
  std::size_t skipped = 0;        // in folders, and no audio
  bool anyPictureFailed = false;  // --plot's picture could not be written
};

void WriteError(const std::string& line);
bool WriteWhole(std::FILE* stream, std::string_view text);

ScanOutcome MeterOne(const BatchFile& file, const ScanOptions& options, ProgressBar& progressBar);
// Tells what became of one file: errors and warnings on stderr, the summary,
// CSV or JSON on stdout, and the picture. False once stdout cannot be written.
bool Report(const CommandLine& commandLine, const BatchFile& file, const ScanOutcome& outcome,
            Tally& tally, bool& anyWritten);
std::string TallyText(const Tally& tally, bool checked);

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const ParsedCommandLine parsed = ParseCommandLine(arguments);
  if (!parsed.commandLine) {
    WriteError(parsed.error);
    if (parsed.showUsage) WriteWhole(stderr, Usage());
    return BadCommandLine;
  }
  const CommandLine& commandLine = *parsed.commandLine;
  if (commandLine.help) {
    WriteWhole(stdout, Usage());
    return AllMetered;
  }
  if (commandLine.version) {
    WriteWhole(stdout, "veltrom-scan " VELTROM_VERSION "\n");
    return AllMetered;
  }

  const Batch batch = ListBatch(commandLine.files);
  // One picture holds one run: which file it showed would otherwise be a guess.
  if (commandLine.plotPath && batch.files.size() != 1) {
    WriteError("--plot draws one FILE, not " + std::to_string(batch.files.size()));
    WriteWhole(stderr, Usage());
    return BadCommandLine;
  }
  ProgressBar progressBar(stderr, isatty(STDERR_FILENO) == 1);
  if (batch.files.size() > 1) progressBar.StartBatch(batch.files.size());
  const int jobs = commandLine.jobs > 0 ? commandLine.jobs
                                        : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  Tally tally;
  tally.skipped = batch.skipped;
  bool anyWritten = false;
  bool outputFailed = false;
  MeterInOrder(
      batch.files.size(), jobs,
      [&](std::size_t file) { return MeterOne(batch.files[file], commandLine.options, progressBar); },
      [&](std::size_t file, const ScanOutcome& outcome) {
        progressBar.WhileHidden(
            [&] { outputFailed = !Report(commandLine, batch.files[file], outcome, tally, anyWritten); });
        return !outputFailed;
      });
  progressBar.Clear();
  if (outputFailed) return SomeFilesFailed;
  if (batch.anyFolder) WriteError(TallyText(tally, commandLine.limits.has_value()));
  if (tally.unreadable > 0 || tally.anyPictureFailed) return SomeFilesFailed;
  return tally.failed > 0 ? SomeChecksFailed : AllMetered;
}

namespace {

void WriteError(const std::string& line) {
  std::fprintf(stderr, "veltrom-scan: %s\n", line.c_str());
}

// All or nothing as far as this process goes: a file's text is handed over in
// one piece and flushed before the next file's.
bool WriteWhole(std::FILE* stream, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
         std::fflush(stream) == 0;
}

// Called on the thread that meters the file, several at once.
ScanOutcome MeterOne(const BatchFile& file, const ScanOptions& options, ProgressBar& progressBar) {
  ScanOutcome outcome;
  if (!file.error.empty()) {
    outcome.error = file.path + ": " + file.error;
  } else {
    try {
      outcome = ScanFile(file.path, options, progressBar.SinkFor(file.path));
    } catch (const std::exception& error) {
      outcome = {std::nullopt, file.path + ": " + error.what()};
    }
  }
  progressBar.FileDone();
  return outcome;
}

bool Report(const CommandLine& commandLine, const BatchFile& file, const ScanOutcome& outcome,
            Tally& tally, bool& anyWritten) {
  const std::string& path = file.path;
  if (!outcome.scan) {
    if (outcome.notAudio && file.inFolder) {
      ++tally.skipped;  // a cover picture beside the programmes, say
      return true;
    }
    WriteError(outcome.error);
    ++tally.unreadable;
    if (commandLine.json &&
        !WriteWhole(stdout, FormatJsonError(path, outcome.error.substr(path.size() + 2)))) {
      WriteError("cannot write to standard output");
      return false;
    }
    return true;
  }
  const FileScan& scan = *outcome.scan;
  ++tally.metered;
  if (scan.layoutWarning) WriteError(path + ": " + *scan.layoutWarning);
  if (scan.promisedSeconds) {
    WriteError(path + ": ends early: its header gives " + FixedText(*scan.promisedSeconds, 3) +
               " s, it holds " + FixedText(scan.durationSeconds, 3) + " s; metered as far as it goes");
  }
  std::optional<Verdict> verdict;
  if (commandLine.limits) {
    verdict = Verdict{Check(scan, *commandLine.limits)};
    for (const BrokenLimit& broken : verdict->broken) WriteError(path + ": fails " + broken.message);
    ++(verdict->broken.empty() ? tally.passed : tally.failed);
  }

  std::string text;
  if (commandLine.json) {
    text = FormatJson(scan, commandLine.calibrationLevel, verdict);
  } else if (commandLine.csv) {
    text = FormatCsv(scan);
  } else {
    if (anyWritten) text = "\n";  // a blank line between summaries
    text += FormatSummary(scan, verdict);
  }
  if (!WriteWhole(stdout, text)) {
    WriteError("cannot write to standard output");
    return false;
  }
  anyWritten = true;

  if (commandLine.plotPath) {
    PlotNotes notes;
    notes.calibrationLevel = commandLine.calibrationLevel;
    notes.msix = commandLine.options.msix;
    if (commandLine.limits) {
      notes.targetLufs = commandLine.limits->targetLufs;
      notes.tolerance = commandLine.limits->tolerance;
    }
    const std::string error = SavePlotThroughModule(scan, notes, *commandLine.plotPath);
    if (!error.empty()) {
      WriteError("cannot write the plot to " + *commandLine.plotPath + ": " + error);
      tally.anyPictureFailed = true;
    }
  }
  return true;
}

// "40 files: 37 metered (35 passed, 2 failed), 1 unreadable, 2 skipped (no audio)"
std::string TallyText(const Tally& tally, bool checked) {
  const auto count = [](std::size_t n, const char* what) { return std::to_string(n) + " " + what; };
  const std::size_t files = tally.metered + tally.unreadable + tally.skipped;
  std::string text = count(files, files == 1 ? "file" : "files") + ": " +
                     count(tally.metered, "metered");
  if (checked) text += " (" + count(tally.passed, "passed") + ", " + count(tally.failed, "failed") + ")";
  return text + ", " + count(tally.unreadable, "unreadable") + ", " + count(tally.skipped, "skipped (no audio)");
}

}  // namespace
