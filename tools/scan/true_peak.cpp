// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/true_peak.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace veltrom::scan {
namespace {

using Sse2Lanes = float __attribute__((vector_size(16)));
using Avx2Lanes = float __attribute__((vector_size(32)));

// BS.1770-4 oversamples by 4 below 96 kHz, by 2 below 192 kHz.
int FactorFor(int rate) { return rate < 96000 ? 4 : rate < 192000 ? 2 : 1; }

// The highest |sum over i of phase[i] x[n - i]| for every n of `outputs`,
// `line` holding the taps - 1 samples before them first.
template <typename Lanes>
[[gnu::always_inline]] inline float PhasePeakIn(const float* coefficients, int taps, const float* line,
                                                std::size_t outputs) {
  constexpr std::size_t LaneCount = sizeof(Lanes) / sizeof(float);
  const float* first = line + taps - 1;
  Lanes highest{};
  std::size_t n = 0;
  for (; n + LaneCount <= outputs; n += LaneCount) {
    Lanes sum{};
    for (int i = 0; i < taps; ++i) {
      Lanes samples;
      std::memcpy(&samples, first + n - i, sizeof samples);
      sum += coefficients[i] * samples;
    }
    const Lanes magnitude = sum < 0 ? -sum : sum;
    highest = magnitude > highest ? magnitude : highest;
  }
  float peak = 0.0f;
  for (std::size_t lane = 0; lane < LaneCount; ++lane) peak = std::max(peak, highest[lane]);
  for (; n < outputs; ++n) {  // the plain rule, also for the last few
    float sum = 0.0f;
    for (int i = 0; i < taps; ++i) sum += coefficients[i] * first[n - i];
    peak = std::max(peak, std::fabs(sum));
  }
  return peak;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Twice the lanes of SSE2, and a multiply-add in one; chosen when called, as
// the sample peaks' lanes are (stereo_metering.cpp).
[[gnu::target("avx2,fma")]] float PhasePeakInAvx2(const float* coefficients, int taps, const float* line,
                                                  std::size_t outputs) {
  return PhasePeakIn<Avx2Lanes>(coefficients, taps, line, outputs);
}
#endif

float PhasePeak(const float* coefficients, int taps, const float* line, std::size_t outputs) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  if (avx2) return PhasePeakInAvx2(coefficients, taps, line, outputs);
#endif
  return PhasePeakIn<Sse2Lanes>(coefficients, taps, line, outputs);
}

}  // namespace

TruePeakDetector::TruePeakDetector(int rate)
    : factor_(FactorFor(rate)),
      tapsPerPhase_(factor_ > 1 ? (Taps + factor_ - 1) / factor_ : 1),
      phases_(factor_ > 1 ? factor_ : 0) {
  // Tap j, of the sinc centred on tap 24, feeds output phase j mod factor
  // from the sample j / factor back. Not oversampled, the samples are all.
  for (int j = 0; factor_ > 1 && j < Taps; ++j) {
    const double m = j - (Taps - 1) / 2.0;
    double c = std::abs(m) > 1e-9 ? std::sin(m * std::numbers::pi / factor_) / (m * std::numbers::pi / factor_) : 1.0;
    c *= 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * j / (Taps - 1)));
    phases_[static_cast<std::size_t>(j % factor_)][static_cast<std::size_t>(j / factor_)] = static_cast<float>(c);
  }
  // The phase through the centre tap lands on the samples themselves: the
  // sinc is zero at its every other tap (to 1e-17), so it gives back the
  // samples, whose peak is kept anyway. A quarter of the work at 4 times.
  if (factor_ > 1) phases_.erase(phases_.begin() + (Taps - 1) / 2 % factor_);
  line_.assign(static_cast<std::size_t>(tapsPerPhase_ - 1), 0.0f);
}

void TruePeakDetector::Process(std::span<const float> samples) {
  const std::size_t history = static_cast<std::size_t>(tapsPerPhase_ - 1);
  line_.resize(history);
  line_.insert(line_.end(), samples.begin(), samples.end());
  for (const float sample : samples) samplePeak_ = std::max(samplePeak_, std::fabs(sample));
  if (factor_ > 1) {
    for (const Phase& phase : phases_)
      peak_ = std::max(peak_, PhasePeak(phase.data(), tapsPerPhase_, line_.data(), samples.size()));
  }
  std::copy(line_.end() - static_cast<std::ptrdiff_t>(history), line_.end(), line_.begin());
}

double TruePeakDetector::Read() const { return std::max(peak_, samplePeak_); }

}  // namespace veltrom::scan
