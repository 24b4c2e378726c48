// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/rate_converter.h"

#include <string>
#include <utility>

#include "measure/level_detector.h"
#include "scan/sound_file.h"

namespace veltrom::scan {
namespace {

constexpr std::size_t ConvertedFramesPerCall = 8192;  // room for a call of the converter

}  // namespace

RateConverter::RateConverter(int fileRate, int channels)
    : channels_(channels), output_(ConvertedFramesPerCall * static_cast<std::size_t>(channels)) {
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  quality.passband_end = 0.93;  // see the header
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_error_t error = nullptr;
  resampler_.reset(soxr_create(fileRate, measure::SampleRate, static_cast<unsigned>(channels), &error,
                               &io, &quality, &runtime));
  if (error != nullptr || !resampler_) {
    throw FileError("cannot convert " + std::to_string(fileRate) + " Hz to " +
                    std::to_string(measure::SampleRate) + " Hz (" + (error ? error : "") + ")");
  }
}

void RateConverter::Convert(std::span<const float> samples, bool endOfInput, const Sink& take) {
  const float* input = samples.data();
  std::size_t inputFrames = samples.size() / static_cast<std::size_t>(channels_);
  while (true) {
    std::size_t used = 0;
    std::size_t made = 0;
    // No input at all tells the converter that the stream has ended.
    if (const soxr_error_t error = soxr_process(resampler_.get(), inputFrames > 0 ? input : nullptr,
                                                inputFrames, &used, output_.data(),
                                                ConvertedFramesPerCall, &made))
      throw FileError(std::string("rate converter: ") + error);
    take(std::span<const float>(output_).first(made * static_cast<std::size_t>(channels_)));
    input += used * static_cast<std::size_t>(channels_);
    inputFrames -= used;
    if (inputFrames == 0 && (!endOfInput || made == 0)) break;
  }
}

ConvertingThread::ConvertingThread(RateConverter& converter, RateConverter::Sink take)
    : converter_(converter), take_(std::move(take)), thread_([this] { Run(); }) {}

ConvertingThread::~ConvertingThread() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    end_ = End::Drop;
  }
  changed_.notify_all();
}

void ConvertingThread::Add(std::span<const float> samples) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return handed_ - converted_ < chunks_.size(); });
  lock.unlock();
  chunks_[handed_ % chunks_.size()].assign(samples.begin(), samples.end());  // the thread is done with it
  lock.lock();
  ++handed_;
  changed_.notify_all();
}

void ConvertingThread::Finish() {
  {
    const std::lock_guard lock(mutex_);
    end_ = End::Drain;
  }
  changed_.notify_all();
  thread_.join();
  if (failure_) std::rethrow_exception(failure_);
}

void ConvertingThread::Run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return converted_ < handed_ || end_ != End::None; });
    if (end_ == End::Drop) return;
    const bool draining = converted_ == handed_;  // and the end has come
    lock.unlock();
    try {
      if (!failure_) {
        if (draining)
          converter_.Convert({}, true, take_);
        else
          converter_.Convert(chunks_[converted_ % chunks_.size()], false, take_);
      }
    } catch (...) {
      failure_ = std::current_exception();  // for Finish; the reader carries on to the end
    }
    lock.lock();
    if (draining) return;
    ++converted_;
    changed_.notify_all();
  }
}

}  // namespace veltrom::scan
