// SPDX-License-Identifier: GPL-3.0-or-later
// veltrom-log's recording run: the live source through the sound input into
// the interval recorder, the records into the day files, until a signal ends it.
#pragma once

#include <string>

#include "log/command_line.h"
#include "log/interval_recorder.h"

namespace veltrom::logger {

// What the run is told besides the command line.
struct RecordingPlan {
  RecorderSetup setup;                 // calibration, source and host filled in
  std::optional<std::string> namedSource;  // held: its loss is a gap, never a move
};

// Runs until SIGTERM or SIGINT; returns the exit status. `argc` and `argv`
// go to the QCoreApplication.
int RunRecording(const CommandLine& commandLine, const RecordingPlan& plan, int argc, char** argv);

}  // namespace veltrom::logger
