// SPDX-License-Identifier: GPL-3.0-or-later
// A batch of files to meter: the command line's files and folders opened up
// into one list, metered side by side and handed back in that list's order.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "scan/scan_file.h"

namespace veltrom::scan {

struct BatchFile {
  std::string path;
  bool inFolder = false;  // found in a folder rather than named: skipped if it is no audio
  std::string error;      // set when the folder it stands for could not be listed
};

struct Batch {
  std::vector<BatchFile> files;
  std::size_t skipped = 0;  // of what the folders held, left out before metering
  bool anyFolder = false;
};

// Each path as given, or, for a folder, every file under it, at any depth,
// in byte order of their paths. Symbolic links in a folder are not followed
// but skipped, as is what is neither file nor folder, and macOS's "._"
// companions, which only hold another file's metadata.
Batch ListBatch(const std::vector<std::string>& paths);

// Runs `meter` on files 0 to count - 1, `jobs` at a time, and hands each
// outcome to `take` on the calling thread in order, as soon as it and all
// before it are done. Once `take` says false, no further file is started.
void MeterInOrder(std::size_t count, int jobs, const std::function<ScanOutcome(std::size_t)>& meter,
                  const std::function<bool(std::size_t, ScanOutcome&)>& take);

}  // namespace veltrom::scan
