// SPDX-License-Identifier: GPL-3.0-or-later
// Meters the 16-bit stereo stream the sound server would deliver, handed
// over in pieces of any size, on a thread of its own.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "measure/meter.h"
#include "scan/scan_file.h"
#include "scan/stereo_metering.h"

namespace veltrom::scan {

// Cuts the stream into capture buffers and meters each one. Buffers are
// gathered in batches, which one measuring thread, started once for the
// whole stream, takes in order while the next batches are read: it finds
// each batch's followers, then drives overload and needles with them,
// buffer by buffer, as live.
class StreamMeter {
 public:
  // `expectedFrames`, the stream's length when known, makes room for its rows.
  StreamMeter(const ScanOptions& options, std::int64_t expectedFrames);
  ~StreamMeter();
  StreamMeter(const StreamMeter&) = delete;
  StreamMeter& operator=(const StreamMeter&) = delete;

  // Samples of one channel, fed to both A and B, or interleaved A, B frames.
  void Take(std::span<const std::int16_t> samples, int channels);

  // Room for interleaved A, B frames straight in the batch, so that a
  // stereo file is read where it is metered; Commit says how many came. A
  // full batch is handed over only when more frames come, so that the
  // stream's end can still be trimmed in Finish.
  std::span<std::int16_t> Room();
  void Commit(std::size_t frames);

  // Float samples (1.0 = full scale), as Take: scaled by 32768 and clipped,
  // as the sound server turns float into s16, so a float file above full
  // scale pins at the rails instead of wrapping.
  void TakeFloat(std::span<const float> samples, int channels);

  // Ends the stream after `streamFrames` frames, trimming or padding with
  // silence what came before, meters the last, short buffer and hands the
  // readings over to `scan`.
  void Finish(std::int64_t streamFrames, FileScan& scan);

 private:
  // Buffers go to the measuring thread in batches of 1 s, one read's worth,
  // in a ring of a few: small enough that a batch is still in the cache
  // when it is measured, and that the ring costs little to set up for a
  // short file.
  static constexpr std::int64_t BatchFrames = 80 * measure::FramesPerBuffer;
  static constexpr std::size_t BatchesInRing = 4;

  struct Batch {
    // A, B, A, B, ... as captured. Left unset: every frame measured is
    // either read or padded with silence first.
    std::unique_ptr<std::int16_t[]> samples;
    std::int64_t frames = 0;
  };

  void TakeStereo(std::span<const std::int16_t> frames);
  Batch& Filling() { return batches_[handedOver_ % BatchesInRing]; }
  // Hands the batch being filled to the measuring thread, and waits until
  // the next one in the ring is free again.
  void HandOver();
  // Tells the measuring thread that no more batches come, and waits for it.
  void EndMeasuring();
  // The measuring thread: batch after batch until the stream ends.
  void MeasureBatches();
  void MeasureBatch(const Batch& batch);

  // Set up before the measuring thread starts, then its own until it ends.
  measure::Meter meter_;
  std::vector<measure::Followers> followers_;  // of the batch being measured
  std::vector<BufferRow> rows_;
  SamplePeaks peaks_;

  std::array<Batch, BatchesInRing> batches_;
  std::int64_t framesTaken_ = 0;  // the reader's
  std::vector<std::int16_t> converted_;
  std::vector<std::int16_t> stereo_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t handedOver_ = 0;  // batches given to the measuring thread; written by the reader
  std::uint64_t measured_ = 0;    // of them, those it is done with
  bool ended_ = false;
  std::exception_ptr failure_;  // what stopped the measuring thread, if anything
  std::jthread measuring_;  // last, so that it starts once all else is in place
};

}  // namespace veltrom::scan
