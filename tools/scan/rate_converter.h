// SPDX-License-Identifier: GPL-3.0-or-later
// Brings a stream to the meter's 48 kHz, chunk by chunk, as the sound server
// would before the meter ever sees it.
#pragma once

#include <soxr.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace veltrom::scan {

// libsoxr at its high quality (20-bit, linear phase), on one thread, its
// passband ending at 93 % of the lower rate's Nyquist frequency (20.5 kHz
// for 44.1 kHz). Chosen by measurement over libsamplerate's best converter,
// which it replaced at a tenth of the cost: with that passband its followers
// keep within 0.1 dB of the old ones on tones, sweeps, noise and clipped
// bursts at 44.1 to 192 kHz, where libsoxr's default 91.3 % strays further on
// a clipped burst's tail, and 95 % and more on noise.
class RateConverter {
 public:
  // Throws a FileError when the rate cannot be converted.
  RateConverter(int fileRate, int channels);

  // Converts interleaved `samples` and hands what comes out, in pieces, to
  // `take`. With `endOfInput` it also drains what the filter still holds.
  using Sink = std::function<void(std::span<const float> converted)>;
  void Convert(std::span<const float> samples, bool endOfInput, const Sink& take);

 private:
  struct ResamplerDeleter {
    void operator()(soxr_t resampler) const { soxr_delete(resampler); }
  };

  std::unique_ptr<soxr, ResamplerDeleter> resampler_;
  int channels_;
  std::vector<float> output_;
};

// A converter run on a thread of its own, which also hands what comes out to
// `take`: the converter costs the reader of a 44.1 kHz file more than all its
// other work, and the reader reads on while the chunk before is converted.
class ConvertingThread {
 public:
  ConvertingThread(RateConverter& converter, RateConverter::Sink take);
  ~ConvertingThread();  // after a failure elsewhere: what is not converted yet is dropped
  ConvertingThread(const ConvertingThread&) = delete;
  ConvertingThread& operator=(const ConvertingThread&) = delete;

  // Copies `samples` for conversion; waits only while both chunks are busy.
  void Add(std::span<const float> samples);
  // Converts the rest, drains the converter and waits for it all to be
  // taken. Throws what the converter or `take` threw. Call once.
  void Finish();

 private:
  void Run();

  RateConverter& converter_;
  RateConverter::Sink take_;
  std::array<std::vector<float>, 2> chunks_;  // one converted while the next is filled
  std::mutex mutex_;                          // guards the four below
  std::condition_variable changed_;
  std::uint64_t handed_ = 0;     // chunks handed over; chunk n lies in chunks_[n % 2]
  std::uint64_t converted_ = 0;  // of them
  enum class End { None, Drain, Drop } end_ = End::None;
  std::exception_ptr failure_;
  std::jthread thread_;  // last, so that it starts once all else is in place
};

}  // namespace veltrom::scan
