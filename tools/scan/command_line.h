// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of veltrom-scan, apart from acting on it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scan/check.h"
#include "scan/scan_file.h"

namespace veltrom::scan {

struct CommandLine {
  ScanOptions options;
  double calibrationLevel = 0.0;  // dBFS that reads 4, as --cal gave it
  bool csv = false;   // rows per buffer instead of a summary
  bool json = false;  // one JSON line per file instead of a summary
  // The delivery check, on when any limit or preset is given.
  std::optional<Limits> limits;
  std::optional<std::string> plotPath;  // also draw the run into this PNG; one file only
  int jobs = 0;  // files metered side by side; 0 for one a core
  bool help = false;     // show the usage and meter nothing
  bool version = false;  // show the version and meter nothing
  std::vector<std::string> files;  // and folders, to be opened up
};

struct ParsedCommandLine {
  std::optional<CommandLine> commandLine;
  std::string error;       // one line without the program's name, when commandLine is empty
  bool showUsage = false;  // the error is in how the tool was called, so the usage helps
};

// `arguments` leaves out the program's name. Options and files may come in
// any order; "--" ends the options. "--name=value" works as "--name value".
ParsedCommandLine ParseCommandLine(std::span<const std::string_view> arguments);

// Several lines, ending in a newline.
std::string_view Usage();

}  // namespace veltrom::scan
