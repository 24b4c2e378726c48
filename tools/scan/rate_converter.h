// SPDX-License-Identifier: GPL-3.0-or-later
// Brings a stream to the meter's 48 kHz, chunk by chunk, as the sound server
// would before the meter ever sees it.
#pragma once

#include <soxr.h>

#include <functional>
#include <memory>
#include <span>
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

}  // namespace veltrom::scan
