// SPDX-License-Identifier: GPL-3.0-or-later
#include "scan/stereo_metering.h"

#include <sys/mman.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace veltrom::scan {
namespace {

using Sse2Lanes = std::int16_t __attribute__((vector_size(16)));
using Avx2Lanes = std::int16_t __attribute__((vector_size(32)));

// Of interleaved A, B samples, a vector of them at a time (even lanes A, odd B).
template <typename Lanes>
[[gnu::always_inline]] inline SamplePeaks PeaksInLanes(std::span<const std::int16_t> samples) {
  constexpr std::size_t SamplesPerLanes = sizeof(Lanes) / sizeof(std::int16_t);
  Lanes high{}, low{};
  std::size_t i = 0;
  for (; i + SamplesPerLanes <= samples.size(); i += SamplesPerLanes) {
    Lanes lanes;
    std::memcpy(&lanes, &samples[i], sizeof lanes);
    high = lanes > high ? lanes : high;
    low = lanes < low ? lanes : low;
  }
  SamplePeaks peaks;
  for (std::size_t lane = 0; lane < SamplesPerLanes; lane += 2) {
    peaks.a = std::max({peaks.a, std::int32_t{high[lane]}, -std::int32_t{low[lane]}});
    peaks.b = std::max({peaks.b, std::int32_t{high[lane + 1]}, -std::int32_t{low[lane + 1]}});
  }
  for (; i + 1 < samples.size(); i += 2) {  // whole frames, so i stays even
    peaks.a = std::max(peaks.a, std::abs(std::int32_t{samples[i]}));
    peaks.b = std::max(peaks.b, std::abs(std::int32_t{samples[i + 1]}));
  }
  return peaks;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// Half the instructions of SSE2's 16-byte lanes. Chosen when called rather
// than by an ifunc, whose resolver runs before a sanitizer's run time is set
// up (ThreadSanitizer crashes in it).
[[gnu::target("avx2")]] SamplePeaks PeaksInAvx2Lanes(std::span<const std::int16_t> samples) {
  return PeaksInLanes<Avx2Lanes>(samples);
}
#endif

// One sample: the plain rule.
std::int16_t ToS16(float sample) {
  const float scaled = sample * 32768.0f;
  if (scaled >= 32767.0f) return 32767;
  if (scaled <= -32768.0f) return -32768;
  if (std::isnan(scaled)) return 0;
  return static_cast<std::int16_t>(std::lrint(scaled));
}

}  // namespace

void ConvertToS16(std::span<const float> samples, std::span<std::int16_t> converted) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // 8 at a time. The processor rounds to the nearest by default, as lrint does.
  const __m128 scale = _mm_set1_ps(32768.0f);
  const __m128 lowest = _mm_set1_ps(-32768.0f);
  const __m128 highest = _mm_set1_ps(32767.0f);
  const auto toS32 = [&](const float* in) {
    __m128 scaled = _mm_mul_ps(_mm_loadu_ps(in), scale);
    scaled = _mm_and_ps(scaled, _mm_cmpord_ps(scaled, scaled));  // NaN to 0
    return _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(scaled, lowest), highest));
  };
  for (; i + 8 <= samples.size(); i += 8) {
    const __m128i packed = _mm_packs_epi32(toS32(&samples[i]), toS32(&samples[i + 4]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&converted[i]), packed);
  }
#endif
  for (; i < samples.size(); ++i) converted[i] = ToS16(samples[i]);
}

SamplePeaks PeaksOf(std::span<const std::int16_t> samples) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return PeaksInAvx2Lanes(samples);
#endif
  return PeaksInLanes<Sse2Lanes>(samples);
}

measure::Meter MeterFor(const ScanOptions& options) {
  measure::Meter meter;
  meter.BuildScaleTable();
  meter.SetMode(options.mode, options.msix);
  meter.SetCalDivisor(options.calDivisor);
  return meter;
}

void TakeInOrder(measure::Meter& meter, std::span<const measure::Followers> followers,
                 std::vector<BufferRow>& rows) {
  for (const measure::Followers& buffer : followers) {
    const measure::LampCommand lamp = meter.Take(buffer);
    rows.push_back({buffer, lamp, meter.NeedleA(), meter.NeedleB()});
  }
}

void MapAhead(const void* data, std::size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + page - 1) / page * page;  // whole pages only
  const std::uintptr_t end = (start + bytes) / page * page;
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace veltrom::scan
