// SPDX-License-Identifier: GPL-3.0-or-later
// The logger's core: buffers of the live source in, one record per interval
// out. It meters every recorded buffer with the same Meter as the live meter
// and veltrom-scan, measures its loudness, and counts every missing one
// without measuring it: a gap is a record, never a silence.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "log/interval_record.h"
#include "measure/meter.h"
#include "scan/loudness.h"

namespace veltrom::logger {

// A buffer as the sound input hands it over: s16le stereo frames at 48 kHz
// (600 of them, as a rule), or the room of audio that was not there.
struct LoggedBuffer {
  std::span<const std::uint8_t> bytes;
  bool missing = false;
  Clock::time_point capturedAt;  // UTC of its first frame
};

struct RecorderSetup {
  std::chrono::seconds interval{60};  // boundaries on UTC multiples of it
  double calibrationLevel = 0.0;      // dBFS that reads 4
  std::int32_t calDivisor = 50;       // as ReadCalibration gives it for that level
  std::string source = "default";
  std::string host;
};

class IntervalRecorder {
 public:
  using RecordSink = std::function<void(const IntervalRecord&)>;
  // Gets the bytes of every buffer metered, in order: --save-audio's file
  // holds exactly what the records describe.
  using AudioSink = std::function<void(std::span<const std::uint8_t>)>;

  // Throws std::invalid_argument for an interval under one second.
  IntervalRecorder(RecorderSetup setup, RecordSink records, AudioSink audio = {});
  ~IntervalRecorder();
  IntervalRecorder(const IntervalRecorder&) = delete;
  IntervalRecorder& operator=(const IntervalRecorder&) = delete;

  // Called for every buffer, in order. A buffer belongs to the interval its
  // first frame lies in. Within a record buffers lie end to end; a record
  // starts where the stamps have it on average, which irons out their wander
  // (so one record may end a few milliseconds before or after the next
  // starts, as the wall clock and the sound card's drift apart). Stamps that
  // stay ahead of that for 12.5 s, or are 15 s ahead at once, mean missing
  // audio the input did not flag (a suspend), and intervals that covers
  // whole get records of missing time; stamps as far behind it, or more than
  // a day ahead, mean a step of the wall clock: the interval so far is
  // written and the next starts at the new time. Shorter stretches off it
  // are the input catching up after a stall, and change nothing.
  void Take(const LoggedBuffer& buffer);

  // Writes the interval so far, if it holds anything (at SIGTERM, SIGINT).
  void Finish();

 private:
  struct Open;  // the interval being recorded
  using Duration = Clock::duration;

  void Begin(Clock::time_point start, Clock::time_point intervalStart);
  void Restart(Clock::time_point stamp);
  Clock::time_point Heard() const;
  void Close();
  void AddMissing(Duration length);
  void FillGap(Clock::time_point from, Clock::time_point to);
  void Meter(std::span<const std::uint8_t> bytes);
  Clock::time_point IntervalStart(Clock::time_point time) const;
  static Clock::time_point HourStart(Clock::time_point time);

  RecorderSetup setup_;
  RecordSink records_;
  AudioSink audio_;
  measure::Meter meter_;                 // needles and lamp, from buffer to buffer
  scan::RunningLoudness windows_;        // momentary, short-term and true peaks, never restarted
  std::unique_ptr<scan::RunningLoudness> hour_;  // gated loudness of the hour so far
  Clock::time_point hourStart_;
  bool hourPartial_ = false;             // the hour so far holds time not metered
  std::unique_ptr<Open> open_;           // none before the first buffer, or after Finish
  // Where the stamps have the next buffer: the first stamp since a restart,
  // moved on by every buffer taken, plus the average of the stamps' offsets
  // from that (nanoseconds).
  std::optional<Clock::time_point> heard_;
  double offset_ = 0.0;
  std::int64_t followed_ = 0;            // stamps averaged since the restart
  std::int64_t offBuffers_ = 0;          // buffers in a row whose stamps lay off the average
};

}  // namespace veltrom::logger
