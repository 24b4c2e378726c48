// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a long stereo file at the meter's rate in two halves at once.
#pragma once

#include <sndfile.h>
#include <sys/stat.h>

#include <functional>
#include <optional>
#include <string>

#include "measure/level_detector.h"
#include "scan/scan_file.h"

namespace veltrom::scan {

// From this length on a file is worth reading in halves; below it a second
// thread and handle cost more than they save.
inline constexpr sf_count_t FramesForHalves = 10 * measure::SampleRate;

// Reading is what a plain stereo file's metering waits for, and one core
// reads only so fast: the second half of the file is read and measured on
// another core, through a handle of its own, while the first is, and only
// overload and needles go through the buffers in order. Gives up, for the
// file to be read in one stream, when the second handle cannot be had;
// otherwise gives the frames read, and the readings in `scan`. `file`, as
// opened with `info` and `status`, holds 16-bit stereo integer frames.
std::optional<sf_count_t> ScanInHalves(const std::string& path, SNDFILE* file, const SF_INFO& info,
                                       const struct stat& status, const ScanOptions& options,
                                       const std::function<void(sf_count_t)>& reportProgress,
                                       FileScan& scan);

}  // namespace veltrom::scan
