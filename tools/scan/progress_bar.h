// A progress bar for long files, drawn on one terminal line and erased again.
#pragma once

#include <cstdio>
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

  // Draws the progress of `path`, once the file turns out to be long.
  ProgressSink SinkFor(const std::string& path);

  // Takes the bar off the screen before anything else is written there.
  void Clear();

 private:
  void Draw(const std::string& name, int percent);

  std::FILE* terminal_;
  bool enabled_;
  bool shown_ = false;
  int percentShown_ = -1;
};

}  // namespace veltrom::scan
