// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/stream_meter.h"

#include <algorithm>
#include <bit>

#include "measure/level_detector.h"

namespace veltrom::scan {

using measure::BytesPerBuffer;
using measure::FramesPerBuffer;

StreamMeter::StreamMeter(const ScanOptions& options, std::int64_t expectedFrames)
    : meter_(MeterFor(options)) {
  followers_.resize(static_cast<std::size_t>(BatchFrames / FramesPerBuffer));
  rows_.reserve(static_cast<std::size_t>((expectedFrames + FramesPerBuffer - 1) / FramesPerBuffer));
  for (Batch& batch : batches_)
    batch.samples = std::make_unique_for_overwrite<std::int16_t[]>(2 * static_cast<std::size_t>(BatchFrames));
  measuring_ = std::jthread([this] { MeasureBatches(); });
}

StreamMeter::~StreamMeter() { EndMeasuring(); }  // after an error, with batches still handed over

void StreamMeter::Take(std::span<const std::int16_t> samples, int channels) {
  if (channels == 2) {
    TakeStereo(samples);
    return;
  }
  stereo_.resize(2 * samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) stereo_[2 * i] = stereo_[2 * i + 1] = samples[i];
  TakeStereo(stereo_);
}

std::span<std::int16_t> StreamMeter::Room() {
  if (Filling().frames == BatchFrames) HandOver();
  const Batch& batch = Filling();
  return std::span(batch.samples.get(), 2 * static_cast<std::size_t>(BatchFrames))
      .subspan(static_cast<std::size_t>(2 * batch.frames));
}

void StreamMeter::Commit(std::size_t frames) {
  Filling().frames += static_cast<std::int64_t>(frames);
  framesTaken_ += static_cast<std::int64_t>(frames);
}

void StreamMeter::TakeFloat(std::span<const float> samples, int channels) {
  converted_.resize(samples.size());
  ConvertToS16(samples, converted_);
  Take(converted_, channels);
}

void StreamMeter::Finish(std::int64_t streamFrames, FileScan& scan) {
  if (framesTaken_ > streamFrames) {
    // Only ever the converter's last few frames, so still in the batch being
    // filled, which is not yet handed over: they never count.
    Batch& last = Filling();
    last.frames -= std::min(framesTaken_ - streamFrames, last.frames);
    framesTaken_ = streamFrames;
  }
  // Silence, which changes no peak, to the stream's length and then to the
  // end of the last buffer: a short last buffer ends in silence, not in what
  // an earlier batch left there.
  const std::int64_t paddedFrames =
      (streamFrames + FramesPerBuffer - 1) / FramesPerBuffer * FramesPerBuffer;
  while (framesTaken_ < paddedFrames) {
    const std::span<std::int16_t> room = Room();
    const auto missing = static_cast<std::size_t>(
        std::min<std::int64_t>(paddedFrames - framesTaken_, static_cast<std::int64_t>(room.size() / 2)));
    std::fill_n(room.begin(), 2 * missing, std::int16_t{0});
    Commit(missing);
  }
  if (Filling().frames > 0) HandOver();
  EndMeasuring();
  if (failure_) std::rethrow_exception(failure_);
  scan.buffers = std::move(rows_);
  scan.samplePeakA = peaks_.a;
  scan.samplePeakB = peaks_.b;
}

void StreamMeter::TakeStereo(std::span<const std::int16_t> frames) {
  while (!frames.empty()) {
    const std::span<std::int16_t> room = Room();
    const std::size_t taken = std::min(room.size(), frames.size());
    std::copy_n(frames.begin(), taken, room.begin());
    frames = frames.subspan(taken);
    Commit(taken / 2);
  }
}

void StreamMeter::HandOver() {
  std::unique_lock lock(mutex_);
  ++handedOver_;
  changed_.notify_all();
  changed_.wait(lock, [this] { return handedOver_ - measured_ < BatchesInRing; });
  Filling().frames = 0;
}

void StreamMeter::EndMeasuring() {
  if (!measuring_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    ended_ = true;
  }
  changed_.notify_all();
  measuring_.join();
}

void StreamMeter::MeasureBatches() {
  // While the first batch is read.
  for (const Batch& batch : batches_)
    MapAhead(batch.samples.get(), 2 * static_cast<std::size_t>(BatchFrames) * sizeof(std::int16_t));
  MapAhead(rows_.data(), rows_.capacity() * sizeof(BufferRow));
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return measured_ < handedOver_ || ended_; });
    if (measured_ == handedOver_) return;  // ended, and every batch measured
    const Batch& batch = batches_[measured_ % BatchesInRing];
    lock.unlock();
    try {
      if (!failure_) MeasureBatch(batch);
    } catch (...) {
      failure_ = std::current_exception();  // for Finish; the reader carries on to the end
    }
    lock.lock();
    ++measured_;
    changed_.notify_all();
  }
}

void StreamMeter::MeasureBatch(const Batch& batch) {
  const auto frames = static_cast<std::size_t>(batch.frames);  // padding to whole buffers is silence
  const std::size_t buffers = (frames + FramesPerBuffer - 1) / FramesPerBuffer;
  const std::span<const std::int16_t> samples(batch.samples.get(), 2 * frames);
  const SamplePeaks peaks = PeaksOf(samples);
  peaks_.a = std::max(peaks_.a, peaks.a);
  peaks_.b = std::max(peaks_.b, peaks.b);
  // Samples lie in memory as capture delivers them: little-endian, A then B.
  static_assert(std::endian::native == std::endian::little);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(batch.samples.get());
  const std::span<measure::Followers> followers = std::span(followers_).first(buffers);
  meter_.Measure({bytes, buffers * BytesPerBuffer}, followers);
  TakeInOrder(meter_, followers, rows_);
}

}  // namespace veltrom::scan
