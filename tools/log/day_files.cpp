// SPDX-License-Identifier: GPL-3.0-or-later
#include "log/day_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

namespace veltrom::logger {

std::string DayFileName(Clock::time_point time) {
  return "veltrom-log-" + TimeText(time).substr(0, 10) + ".jsonl";
}

DayFiles::DayFiles(std::filesystem::path folder, Complaint complain, WriteCall write)
    : folder_(std::move(folder)),
      toStandardOutput_(folder_ == "-"),
      complain_(std::move(complain)),
      write_(write ? std::move(write) : WriteCall(::write)) {}

DayFiles::~DayFiles() { Close(); }

bool DayFiles::Write(const IntervalRecord& record) {
  if (lines_.size() == HeldRecordsLimit) {
    // A line begun in the file must be finished, whatever it costs the queue.
    lines_.erase(lines_.begin() + (lines_.front().written > 0 ? 1 : 0));
    ++dropped_;
  }
  lines_.push_back({DayFileName(record.start), FormatRecord(record), 0});
  return WriteHeld();
}

bool DayFiles::WriteHeld() {
  while (!lines_.empty()) {
    if (!WriteLine(lines_.front())) return false;
    lines_.pop_front();
    Close();
  }
  if (failing_) {
    failing_ = false;
    complain_("writing again; the records held back are written" +
              (dropped_ > 0 ? ", but for the " + std::to_string(dropped_) + " oldest" : std::string()));
  }
  return true;
}

bool DayFiles::WriteLine(Line& line) {
  // A line cut short is finished in the file it was begun in.
  if (line.written == 0 && !Open(line.day)) return false;
  while (line.written < line.text.size()) {
    const ssize_t wrote = write_(fd_, line.text.data() + line.written, line.text.size() - line.written);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      Fail("cannot write " + (toStandardOutput_ ? std::string("to standard output") : (folder_ / openDay_).string()),
           wrote < 0 ? errno : ENOSPC);
      return false;
    }
    line.written += static_cast<std::size_t>(wrote);
  }
  // On the disk before the next record: a crash or a pulled plug loses at
  // most the interval being recorded. A pipe or terminal cannot sync, and
  // need not.
  if (!toStandardOutput_ && fdatasync(fd_) != 0) {
    Fail("cannot write " + (folder_ / openDay_).string(), errno);
    return false;
  }
  return true;
}

bool DayFiles::Open(const std::string& day) {
  Close();
  if (toStandardOutput_) {
    fd_ = STDOUT_FILENO;
    return true;
  }
  const std::filesystem::path path = folder_ / day;
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    Fail("cannot open " + path.string(), errno);
    return false;
  }
  openDay_ = day;
  return true;
}

void DayFiles::Close() {
  if (fd_ >= 0 && !toStandardOutput_) ::close(fd_);
  fd_ = -1;
  openDay_.clear();
}

void DayFiles::Fail(const std::string& what, int error) {
  if (failing_) return;
  failing_ = true;
  complain_(what + ": " + std::strerror(error) + "; holding the records back, to try again with the next");
}

}  // namespace veltrom::logger
