// SPDX-License-Identifier: GPL-3.0-or-later
// The true peak of one channel, found as ITU-R BS.1770-4 (annex 2) asks: the
// samples oversampled 4 times (twice from 96 kHz, not at all from 192 kHz)
// by a 49-tap Hann-windowed sinc, as libebur128 does it, whose figures it
// keeps to within 0.01 dB; written here in vector lanes because libebur128's
// own loop costs some 95 % of its whole measurement.
#pragma once

#include <array>
#include <span>
#include <vector>

namespace veltrom::scan {

class TruePeakDetector {
 public:
  explicit TruePeakDetector(int rate);

  // Called on a loudness lane's thread, a chunk of one channel at a time
  // (1.0 = full scale).
  void Process(std::span<const float> samples);

  // The highest magnitude between and on the samples so far, linear.
  double Read() const;

 private:
  static constexpr int Taps = 49;
  static constexpr int MostTapsPerPhase = (Taps + 1) / 2;  // with 2 phases
  using Phase = std::array<float, MostTapsPerPhase>;     // coefficient for sample n - i at i

  int factor_;                      // output samples per input sample
  int tapsPerPhase_;                // of each phase's filter
  std::vector<Phase> phases_;       // one filter per output sample between two input samples; none at 192 kHz
  std::vector<float> line_;         // the last tapsPerPhase_ - 1 samples, then the chunk
  float peak_ = 0.0f;               // highest interpolated magnitude so far
  float samplePeak_ = 0.0f;         // highest sample magnitude so far
};

}  // namespace veltrom::scan
