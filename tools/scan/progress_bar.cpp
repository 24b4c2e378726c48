// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/progress_bar.h"

#include <cmath>
#include <filesystem>

namespace veltrom::scan {
namespace {

// Keeps one status line up to date on a terminal, for a single long file or for a batch's count of
// files. The sink from SinkFor and FileDone both end in Draw; WhileHidden and Clear take the line
// away through Erase. The threads share what is on screen and the batch's counts under mutex_.
// StartBatch with a count above zero has to come before FileDone, which divides by it.
constexpr double LongFileSeconds = 60.0;  // shorter files are done before a bar would help
constexpr int BarWidth = 30;

}  // namespace

ProgressBar::ProgressBar(std::FILE* terminal, bool enabled)
    : terminal_(terminal), enabled_(enabled) {}

ProgressSink ProgressBar::SinkFor(const std::string& path) {
  // The sink below keeps a pointer to this bar, so the bar has to outlive it.
  if (!enabled_ || batchFiles_ > 0) return {};
  // The name alone: a long path would wrap, and a wrapped line cannot be erased.
  return
      [this, name = std::filesystem::path(path).filename().string()](const ScanProgress& progress) {
        if (progress.fileSeconds < LongFileSeconds) return;
        const int percent = static_cast<int>(std::floor(progress.fractionDone * 100.0));
        const std::lock_guard lock(mutex_);
        // Redrawing only when the figure changes keeps the terminal traffic small.
        if (shown_ && percent == percentShown_) return;
        Draw(name, percent);
      };
}

void ProgressBar::StartBatch(std::size_t files) {
  const std::lock_guard lock(mutex_);
  batchFiles_ = files;
  filesDone_ = 0;
}

void ProgressBar::FileDone() {
  if (!enabled_) return;
  const std::lock_guard lock(mutex_);
  ++filesDone_;
  Draw(std::to_string(filesDone_) + "/" + std::to_string(batchFiles_) + " files",
       static_cast<int>(filesDone_ * 100 / batchFiles_));
}

void ProgressBar::WhileHidden(const std::function<void()>& write) {
  // Held while `write` runs, so `write` must not call back into this bar: the mutex is not
  // recursive.
  const std::lock_guard lock(mutex_);
  const bool wasShown = shown_;
  Erase();
  write();
  // Only a batch's line can be rebuilt from stored counts; a single file's returns with its next
  // progress report, because Erase cleared shown_.
  if (wasShown && batchFiles_ > 0) {
    Draw(std::to_string(filesDone_) + "/" + std::to_string(batchFiles_) + " files",
         static_cast<int>(filesDone_ * 100 / batchFiles_));
  }
}

void ProgressBar::Clear() {
  const std::lock_guard lock(mutex_);
  Erase();
}

void ProgressBar::Erase() {
  if (!shown_) return;
  std::fputs("\r\x1b[K", terminal_);
  std::fflush(terminal_);
  shown_ = false;
  percentShown_ = -1;
}

void ProgressBar::Draw(const std::string& name, int percent) {
  // Needs a percent from 0 to 100, or a string length below turns negative; 50 gives 15 marks and
  // 15 dots.
  const int filled = percent * BarWidth / 100;
  const std::string bar = std::string(filled, '#') + std::string(BarWidth - filled, '.');
  std::fprintf(terminal_, "\r\x1b[K%s [%s] %3d%%", name.c_str(), bar.c_str(), percent);
  std::fflush(terminal_);
  shown_ = true;
  percentShown_ = percent;
}

}  // namespace veltrom::scan
