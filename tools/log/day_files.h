// SPDX-License-Identifier: GPL-3.0-or-later
// Where the records go: one file a day (UTC) in a folder, or standard output.
// A file is only ever appended to, a line at a time, each line on the disk
// before the next is written; a write that fails is retried with the next
// record, and the records it held back follow in order. Each line opens its
// file by name, so a log rotation (SIGHUP) or a folder made again needs
// nothing more, and a folder taken away is noticed.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>

#include "log/interval_record.h"

namespace veltrom::logger {

// "veltrom-log-2026-12-18.jsonl", for the day `time` lies in.
std::string DayFileName(Clock::time_point time);

class DayFiles {
 public:
  // What a failure is told to: once when writing starts to fail, once when
  // it works again, in plain words, without the program's name.
  using Complaint = std::function<void(const std::string& message)>;
  // write(2)'s shape, so that tests can make the disk fill up.
  using WriteCall = std::function<ssize_t(int fd, const void* bytes, std::size_t count)>;

  // Records held back while writing fails; the oldest go first when more come.
  static constexpr std::size_t HeldRecordsLimit = 10000;  // a week of minutes

  // `folder` "-" is standard output.
  DayFiles(std::filesystem::path folder, Complaint complain, WriteCall write = {});
  ~DayFiles();
  DayFiles(const DayFiles&) = delete;
  DayFiles& operator=(const DayFiles&) = delete;

  // Queues the record's line and writes every line queued, in order, as far
  // as the disk lets it. False while some stay queued.
  bool Write(const IntervalRecord& record);
  std::size_t Held() const { return lines_.size(); }
  std::size_t Dropped() const { return dropped_; }

 private:
  struct Line {
    std::string day;    // file name
    std::string text;
    std::size_t written = 0;  // bytes already in the file
  };

  bool WriteHeld();
  bool WriteLine(Line& line);
  bool Open(const std::string& day);
  void Close();
  void Fail(const std::string& what, int error);

  std::filesystem::path folder_;
  bool toStandardOutput_;
  Complaint complain_;
  WriteCall write_;
  int fd_ = -1;                // open only while a line is cut short
  std::string openDay_;        // whose file fd_ is
  bool failing_ = false;       // told, and not yet recovered
  std::deque<Line> lines_;     // not yet wholly written, oldest first
  std::size_t dropped_ = 0;    // lost to the limit
};

}  // namespace veltrom::logger
