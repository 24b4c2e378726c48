// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of veltrom-log, apart from acting on it.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scan/check.h"

namespace veltrom::logger {

struct CommandLine {
  // Recording.
  std::optional<std::string> source;  // else PULSE_SOURCE, else the server's default
  std::string output = "-";           // folder of day files, or "-" for standard output
  std::chrono::seconds interval{60};
  std::optional<double> calibrationLevel;  // --cal; else the meter's settings file
  std::optional<std::string> saveAudio;    // WAV of exactly the audio metered
  // Reporting.
  std::vector<std::string> reportFiles;    // --report: read these instead of recording
  std::optional<std::string> plotPath;
  std::optional<scan::Limits> limits;      // on when any limit or preset is given
  bool help = false;
  bool version = false;
};

struct ParsedCommandLine {
  std::optional<CommandLine> commandLine;
  std::string error;  // one line without the program's name, when commandLine is empty
};

// `arguments` leaves out the program's name; "--name=value" works as "--name value".
ParsedCommandLine ParseCommandLine(std::span<const std::string_view> arguments);

std::string_view Usage();

}  // namespace veltrom::logger
