// veltrom-scan: meters audio files through the same core as the live meter.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scan/check.h"
#include "scan/command_line.h"
#include "scan/plot_loader.h"
#include "scan/progress_bar.h"
#include "scan/report.h"
#include "scan/scan_file.h"

namespace {

// As --help lists them. An error outranks a failed check: a pipeline must
// not take a file it could not read for one that was judged.
enum ExitStatus { AllMetered = 0, SomeFilesFailed = 1, BadCommandLine = 2, SomeChecksFailed = 3 };

void WriteError(const std::string& line) {
  std::fprintf(stderr, "veltrom-scan: %s\n", line.c_str());
}

// All or nothing as far as this process goes: a file's text is handed over in
// one piece and flushed before the next file is read.
bool WriteWhole(std::FILE* stream, std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
         std::fflush(stream) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace veltrom::scan;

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

  ProgressBar progressBar(stderr, isatty(STDERR_FILENO) == 1);
  bool anyError = false;
  bool anyFailed = false;
  bool anyWritten = false;
  for (const std::string& path : commandLine.files) {
    ScanOutcome outcome;
    try {
      outcome = ScanFile(path, commandLine.options, progressBar.SinkFor(path));
    } catch (const std::exception& error) {
      outcome = {std::nullopt, path + ": " + error.what()};
    }
    progressBar.Clear();
    if (!outcome.scan) {
      WriteError(outcome.error);
      anyError = true;
      if (commandLine.json &&
          !WriteWhole(stdout, FormatJsonError(path, outcome.error.substr(path.size() + 2)))) {
        WriteError("cannot write to standard output");
        return SomeFilesFailed;
      }
      continue;
    }
    const FileScan& scan = *outcome.scan;
    if (scan.layoutWarning) WriteError(path + ": " + *scan.layoutWarning);
    if (scan.promisedSeconds) {
      WriteError(path + ": ends early: its header gives " + FixedText(*scan.promisedSeconds, 3) +
                 " s, it holds " + FixedText(scan.durationSeconds, 3) +
                 " s; metered as far as it goes");
    }
    std::optional<Verdict> verdict;
    if (commandLine.limits) {
      verdict = Verdict{Check(scan, *commandLine.limits)};
      for (const BrokenLimit& broken : verdict->broken) WriteError(path + ": fails " + broken.message);
      anyFailed = anyFailed || !verdict->broken.empty();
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
      return SomeFilesFailed;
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
        anyError = true;
      }
    }
  }
  if (anyError) return SomeFilesFailed;
  return anyFailed ? SomeChecksFailed : AllMetered;
}
