// SPDX-License-Identifier: GPL-3.0-or-later
// veltrom-log: the live source recorded in intervals, for days; or a report
// of the records.
#include <unistd.h>

#include <QLocale>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string_view>
#include <vector>

#include "log/command_line.h"
#include "log/day_report.h"
#include "log/day_plot.h"
#include "log/recording.h"
#include "measure/ballistics.h"
#include "platform/settings_file/registry.h"
#include "scan/plot_loader.h"
#include "settings/settings_store.h"

namespace {

using namespace veltrom;

// Exit statuses. This one also stands for a plot that could not be saved.
constexpr int ReadFailed = 1;
constexpr int BadCommandLine = 2;
// Given only when everything was read and any plot asked for was saved, but an hour broke a limit.
constexpr int CheckFailed = 3;

// A file that cannot be opened does not stop the report: the others are still read and printed,
// and the failure is kept in status until the end.
int Report(const logger::CommandLine& commandLine) {
  int status = 0;
  std::vector<logger::IntervalRecord> records;
  for (const std::string& path : commandLine.reportFiles) {
    std::ifstream in(path);
    if (!in) {
      std::cerr << "veltrom-log: " << path << ": cannot open\n";
      status = ReadFailed;
      continue;
    }
    // Fresh for each file, so the line numbers reported below belong to the path named beside
    // them.
    std::vector<logger::UnreadLine> unread;
    for (logger::IntervalRecord& record : logger::ReadRecords(in, unread)) records.push_back(std::move(record));
    // A line cut short by a crash is worth a word, not the report.
    for (const logger::UnreadLine& line : unread)
      std::cerr << "veltrom-log: " << path << ": line " << line.number << " skipped: " << line.reason << '\n';
  }
  // Files may be named in any order and may overlap, so records are sorted again across them.
  // Records with the same start keep the order of the command line.
  std::stable_sort(records.begin(), records.end(),
                   [](const auto& a, const auto& b) { return a.start < b.start; });
  const std::vector<logger::HourSummary> hours = logger::SummariseHours(records, commandLine.limits);
  std::cout << logger::FormatReport(records, hours, commandLine.limits);
  if (commandLine.plotPath) {
    scan::PlotNotes notes;
    // After the sort, the front record is the earliest, so its calibration serves the whole plot
    // even if later records carry another.
    if (!records.empty()) notes.calibrationLevel = records.front().calibrationLevel;
    if (commandLine.limits) {
      notes.targetLufs = commandLine.limits->targetLufs;
      notes.tolerance = commandLine.limits->tolerance;
    }
    // An empty string means the plot was saved.
    const std::string failure = scan::SaveIntervalPlotThroughModule(logger::PlotOfRecords(records, hours),
                                                                    notes, *commandLine.plotPath);
    if (!failure.empty()) {
      std::cerr << "veltrom-log: " << *commandLine.plotPath << ": " << failure << '\n';
      status = ReadFailed;
    }
  }
  // A failure to read or plot outranks a broken limit: with one file missing and one hour over its
  // limits, the status is 1, not 3.
  if (status != 0) return status;
  // Without limits, broken is unset for the hours and the status stays 0; with them, an empty list
  // is a pass.
  for (const logger::HourSummary& hour : hours)
    if (hour.broken && !hour.broken->empty()) return CheckFailed;
  return 0;
}

// The calibration the meter itself reads at: its settings file's "cal", as
// typed in the dialog with the locale's decimal separator.
double MetersCalibration() {
  // Settings that cannot be read are reported and logging goes on. A stored text that is no valid
  // calibration ends at the same fallback without a message.
  try {
    platform::Registry registry;
    const settings::MeterSettings stored = settings::LoadSettings(registry);
    const measure::Calibration calibration =
        measure::ReadCalibration(stored.cal.toStdString(), QLocale().decimalPoint().at(0).toLatin1());
    if (calibration.valid) return calibration.level;
  } catch (const platform::RegistryError& error) {
    std::cerr << "veltrom-log: the meter's settings: " << error.what() << "; calibrating at 0 dBFS\n";
  }
  return measure::UncalibratedLevel;
}

// The array starts as zeros and the call is given one byte less than its size, so a name cut to
// fit still ends in a zero.
std::string HostName() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const logger::ParsedCommandLine parsed = logger::ParseCommandLine(arguments);
  if (!parsed.commandLine) {
    std::cerr << "veltrom-log: " << parsed.error << '\n' << logger::Usage();
    return BadCommandLine;
  }
  const logger::CommandLine& commandLine = *parsed.commandLine;
  if (commandLine.help) {
    std::cout << logger::Usage();
    return 0;
  }
  if (commandLine.version) {
    std::cout << "veltrom-log " VELTROM_VERSION "\n";
    return 0;
  }
  // A report needs none of the settings below, since each record carries its own calibration.
  if (!commandLine.reportFiles.empty()) return Report(commandLine);

  logger::RecordingPlan plan;
  plan.setup.interval = commandLine.interval;
  plan.setup.calibrationLevel = commandLine.calibrationLevel.value_or(MetersCalibration());
  // Derived from the level just settled, so the needles and the calibration written in each record
  // agree; it has to come after that line.
  plan.setup.calDivisor = measure::CalDivisorFor(plan.setup.calibrationLevel);
  plan.setup.host = HostName();
  plan.namedSource = commandLine.source;
  // The command line goes before PULSE_SOURCE, and an empty variable counts as unset.
  if (!plan.namedSource)
    if (const char* source = std::getenv("PULSE_SOURCE"); source != nullptr && *source != '\0')
      plan.namedSource = source;
  // Only the records' label falls back to "default"; namedSource stays empty, so the plan still
  // shows that no source was named.
  plan.setup.source = plan.namedSource.value_or("default");
  return logger::RunRecording(commandLine, plan, argc, argv);
}
