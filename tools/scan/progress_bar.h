// SPDX-License-Identifier: GPL-3.0-or-later
// A progress bar on one terminal line, erased again before anything else is
// written there: of a long file's reading, or of a batch's files.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "scan/scan_file.h"

namespace veltrom::scan {

class ProgressBar {
 public:
  // Draws on `terminal` only when `enabled`; otherwise stays silent, so that
  // a redirected stderr carries nothing but errors.
  ProgressBar(std::FILE* terminal, bool enabled);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  // Draws the progress of `path`, once the file turns out to be long. Not
  // for a batch, whose bar counts files instead.
  ProgressSink SinkFor(const std::string& path);

  // From now on the bar covers a batch of `files`, counting those done.
  void StartBatch(std::size_t files);
  // Called by whichever thread metered a file of the batch.
  void FileDone();

  // Runs `write` with the bar off the screen, and puts it back afterwards.
  void WhileHidden(const std::function<void()>& write);

  // Takes the bar off the screen for good.
  void Clear();

 private:
  void Draw(const std::string& name, int percent);  // with the mutex held
  void Erase();                                     // with the mutex held

  std::FILE* terminal_;
  bool enabled_;
  std::mutex mutex_;        // the bar is drawn from the threads that meter
  bool shown_ = false;
  int percentShown_ = -1;
  std::size_t batchFiles_ = 0;  // none: the bar is a single file's
  std::size_t filesDone_ = 0;
};

}  // namespace veltrom::scan
