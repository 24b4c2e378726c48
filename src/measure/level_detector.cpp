// SPDX-License-Identifier: GPL-3.0-or-later
#include "measure/level_detector.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VELTROM_WIDE_LANES 1  // AVX2 lanes, used when the processor has them
#endif

namespace veltrom::measure {
namespace {

// Capture delivers little-endian samples; on a little-endian machine they are
// read as they lie, one at a time or eight to a vector.
static_assert(std::endian::native == std::endian::little);

inline std::int32_t SampleAt(const std::uint8_t* bytes) {
  std::int16_t sample;
  std::memcpy(&sample, bytes, sizeof sample);
  return sample;
}

// The signals the followers see before taking magnitudes: A and B, or the
// sum and difference under the matrix.
template <Matrix matrix>
inline void Signals(const std::uint8_t* frame, std::int32_t& x, std::int32_t& y) {
  const std::int32_t a = SampleAt(frame);
  const std::int32_t b = SampleAt(frame + 2);
  if constexpr (matrix == Matrix::AB) {
    x = a;
    y = b;
  } else {
    x = a + b;
    y = a - b;
  }
}

// Magnitudes from |x| and |y|. Everything here is non-negative and below 2^17; unsigned arithmetic lets the
// divisions by constants skip the sign correction that signed ones need.
template <Matrix matrix>
inline std::uint32_t MagnitudeA(std::uint32_t absX) {
  if constexpr (matrix == Matrix::AB) return absX;
  if constexpr (matrix == Matrix::MinusSixDb) return absX / 2;
  // The two orders of operation differ on purpose: M moves in steps of 100.
  if constexpr (matrix == Matrix::MinusThreeDb) return (absX / 141) * 100;
}

template <Matrix matrix>
inline std::uint32_t MagnitudeB(std::uint32_t absY) {
  if constexpr (matrix == Matrix::AB) return absY;
  if constexpr (matrix == Matrix::MinusSixDb) return absY / 2;
  if constexpr (matrix == Matrix::MinusThreeDb) return (absY * 100) / 141;
}

inline std::uint32_t Magnitude(std::int32_t v) {
  return static_cast<std::uint32_t>(v < 0 ? -v : v);
}

inline void Follow(std::uint32_t magnitude, std::uint32_t& follower) {
  if (magnitude > follower) follower += (magnitude - follower) / 20;
}

template <Matrix matrix>
inline void FollowFrames(const std::uint8_t* bytes, int frames, std::uint32_t& followerA,
                         std::uint32_t& followerB) {
  for (int k = 0; k < frames; ++k) {
    std::int32_t x, y;
    Signals<matrix>(bytes + k * BytesPerFrame, x, y);
    Follow(MagnitudeA<matrix>(Magnitude(x)), followerA);
    Follow(MagnitudeB<matrix>(Magnitude(y)), followerB);
  }
}

// Frames are screened four at a time on their raw 16-bit words, lanes
// alternating A, B, A, B, ...: a follower moves only on a magnitude 20 or more
// above it, so four frames whose signals all stay inside the rise threshold
// leave both followers exactly where they are. Only groups that may rise walk
// frame by frame, in order, with the exact rules. On programme the followers
// climb only near the peaks, so most groups are passed over at the cost of a
// few vector operations.
using SampleLanes = std::int16_t __attribute__((vector_size(16)));
using PairLanes = std::uint32_t __attribute__((vector_size(16)));
using SignedPairLanes = std::int32_t __attribute__((vector_size(16)));
using HalfLanes = std::uint64_t __attribute__((vector_size(16)));
constexpr int FramesPerLanes = 4;
constexpr std::uint32_t SmallestRise = 20;
constexpr std::uint32_t LargestLane = 32767;

// The signals screened per lane. A/B: the samples themselves. Under the matrix
// the sum and difference of the halved samples, which fit 16 bits: with
// a = 2a' + r and b = 2b' + s (r, s in {0, 1}), |a + b| <= 2|a' + b'| + 2 and
// |a - b| <= 2|b' - a'| + 1, which the thresholds below allow for.
template <Matrix matrix>
inline SampleLanes ScreenedSignals(SampleLanes samples) {
  if constexpr (matrix == Matrix::AB) {
    return samples;
  } else {
    // Per frame one 32-bit pair, A low and B high: low half a' + b', high half b' - a'.
    const auto halves = reinterpret_cast<PairLanes>(samples >> 1);
    const auto sum = reinterpret_cast<SignedPairLanes>(halves + (halves << 16)) >> 16;
    const PairLanes difference = halves - (halves << 16);
    return reinterpret_cast<SampleLanes>((reinterpret_cast<PairLanes>(sum) & 0xffffu) |
                                         (difference & 0xffff0000u));
  }
}

// The largest screened |signal| that cannot lift a follower standing at
// `follower`, one for each follower. The -3 dB rules are inverted through
// their divisions: floor(v / 141) >= q exactly when v >= 141 q.
template <Matrix matrix>
inline std::uint32_t QuietLimitA(std::uint32_t follower) {
  const std::uint32_t rise = follower + SmallestRise;
  if constexpr (matrix == Matrix::AB) return rise - 1;
  if constexpr (matrix == Matrix::MinusSixDb) return rise - 2;  // |a+b| div 2 <= |u| + 1
  if constexpr (matrix == Matrix::MinusThreeDb) {
    const std::uint32_t steps = (rise + 99) / 100;  // M reaches `rise` from this many steps of 100
    return (141 * steps - 1) / 2 - 1;
  }
}

template <Matrix matrix>
inline std::uint32_t QuietLimitB(std::uint32_t follower) {
  const std::uint32_t rise = follower + SmallestRise;
  if constexpr (matrix == Matrix::AB) return rise - 1;
  if constexpr (matrix == Matrix::MinusSixDb) return rise - 2;
  if constexpr (matrix == Matrix::MinusThreeDb) {
    const std::uint32_t sum = (141 * rise + 99) / 100;  // least |a-b| whose S reaches `rise`
    return (sum - 1) / 2 - 1;
  }
}

template <Matrix matrix>
inline SampleLanes QuietLimits(std::uint32_t followerA, std::uint32_t followerB) {
  const auto a = static_cast<std::int16_t>(std::min(QuietLimitA<matrix>(followerA), LargestLane));
  const auto b = static_cast<std::int16_t>(std::min(QuietLimitB<matrix>(followerB), LargestLane));
  return SampleLanes{a, b, a, b, a, b, a, b};
}

inline bool MayRise(SampleLanes signals, SampleLanes limits) {
  const auto outside = reinterpret_cast<HalfLanes>((signals > limits) | (signals < -limits));
  return (outside[0] | outside[1]) != 0;
}

template <Matrix matrix>
Followers Measure(const std::uint8_t* bytes) {
  std::uint32_t followerA = 0;
  std::uint32_t followerB = 0;
  SampleLanes limits = QuietLimits<matrix>(followerA, followerB);
  int frame = 0;
  for (; frame + FramesPerLanes <= MeasuredFrames; frame += FramesPerLanes) {
    const std::uint8_t* group = bytes + frame * BytesPerFrame;
    SampleLanes samples;
    std::memcpy(&samples, group, sizeof samples);
    if (!MayRise(ScreenedSignals<matrix>(samples), limits)) continue;
    FollowFrames<matrix>(group, FramesPerLanes, followerA, followerB);
    limits = QuietLimits<matrix>(followerA, followerB);
  }
  FollowFrames<matrix>(bytes + frame * BytesPerFrame, MeasuredFrames - frame, followerA,
                       followerB);
  return {static_cast<std::int32_t>(followerA), static_cast<std::int32_t>(followerB)};
}

#if defined(__SSE2__)
// Side by side: one 16-bit lane per follower, A and B of four buffers in a
// vector, two vectors at once so that the two chains of frame-by-frame
// dependence overlap. A/B only: there every magnitude fits 16 unsigned bits
// (at most 32768), and so does every follower. Under the matrix, forming
// |A+B| div 2 in 16-bit lanes took as long as MeasureBuffer's screening
// (measured: 1.8 us a buffer either way), so the matrix keeps to that.
constexpr std::size_t BuffersPerVector = 4;
constexpr std::size_t BuffersSideBySide = 2 * BuffersPerVector;

// Frame `frame` of four buffers `BytesPerBuffer` apart: A0 B0 A1 B1 A2 B2 A3 B3.
inline __m128i FrameOfFour(const std::uint8_t* first, int frame) {
  std::int32_t words[BuffersPerVector];
  for (std::size_t i = 0; i < BuffersPerVector; ++i)
    std::memcpy(&words[i], first + i * BytesPerBuffer + frame * BytesPerFrame, sizeof words[i]);
  return _mm_setr_epi32(words[0], words[1], words[2], words[3]);
}

// |v| as an unsigned 16-bit number: -32768 gives 32768.
inline __m128i Magnitudes(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// The follower's rule on every lane: it rises by (m - f) div 20 when m > f.
// Saturating subtraction gives 0 otherwise; (d * 52429) >> 20 is d div 20
// for every 16-bit d.
inline __m128i Follow(__m128i followers, __m128i magnitudes) {
  const __m128i distance = _mm_subs_epu16(magnitudes, followers);
  const __m128i rise = _mm_srli_epi16(_mm_mulhi_epu16(distance, _mm_set1_epi16(-13107)), 4);
  return _mm_add_epi16(followers, rise);
}

inline void StoreFollowers(__m128i lanes, Followers* out) {
  std::uint16_t values[2 * BuffersPerVector];
  std::memcpy(values, &lanes, sizeof values);
  for (std::size_t i = 0; i < BuffersPerVector; ++i) out[i] = {values[2 * i], values[2 * i + 1]};
}

void MeasureSideBySide(const std::uint8_t* bytes, Followers* out) {
  const std::uint8_t* second = bytes + BuffersPerVector * BytesPerBuffer;
  __m128i first = _mm_setzero_si128();
  __m128i other = _mm_setzero_si128();
  for (int frame = 0; frame < MeasuredFrames; ++frame) {
    first = Follow(first, Magnitudes(FrameOfFour(bytes, frame)));
    other = Follow(other, Magnitudes(FrameOfFour(second, frame)));
  }
  StoreFollowers(first, out);
  StoreFollowers(other, out + BuffersPerVector);
}
#endif

#if defined(VELTROM_WIDE_LANES)
// The same in 256-bit lanes: eight buffers a vector, buffers 0 to 3 in the
// low half and 4 to 7 in the high half, two vectors at once. Instead of
// gathering each frame word by word, four frames of each buffer are loaded
// at once and turned across within each half, a third of the instructions.
#define VELTROM_WIDE __attribute__((target("avx2")))
constexpr std::size_t BuffersPerWideVector = 8;
constexpr std::size_t BuffersSideBySideWide = 2 * BuffersPerWideVector;
constexpr int FramesPerLoad = 4;

VELTROM_WIDE inline __m256i FourFramesOfTwo(const std::uint8_t* low, const std::uint8_t* high) {
  return _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

// Frames `frame` to `frame` + 3 of eight buffers `BytesPerBuffer` apart:
// frames[j] holds frame + j of buffer i in 32-bit lane i.
VELTROM_WIDE inline void FourFramesOfEight(const std::uint8_t* first, int frame, __m256i frames[4]) {
  const std::uint8_t* at = first + frame * BytesPerFrame;
  const auto buffer = [at](std::size_t i) { return at + i * BytesPerBuffer; };
  const __m256i b04 = FourFramesOfTwo(buffer(0), buffer(4));
  const __m256i b15 = FourFramesOfTwo(buffer(1), buffer(5));
  const __m256i b26 = FourFramesOfTwo(buffer(2), buffer(6));
  const __m256i b37 = FourFramesOfTwo(buffer(3), buffer(7));
  const __m256i early01 = _mm256_unpacklo_epi32(b04, b15);  // frames 0 and 1 of buffers 0, 1 (4, 5)
  const __m256i late01 = _mm256_unpackhi_epi32(b04, b15);   // frames 2 and 3
  const __m256i early23 = _mm256_unpacklo_epi32(b26, b37);
  const __m256i late23 = _mm256_unpackhi_epi32(b26, b37);
  frames[0] = _mm256_unpacklo_epi64(early01, early23);
  frames[1] = _mm256_unpackhi_epi64(early01, early23);
  frames[2] = _mm256_unpacklo_epi64(late01, late23);
  frames[3] = _mm256_unpackhi_epi64(late01, late23);
}

VELTROM_WIDE inline __m256i FrameOfEight(const std::uint8_t* first, int frame) {
  std::int32_t words[BuffersPerWideVector];
  for (std::size_t i = 0; i < BuffersPerWideVector; ++i)
    std::memcpy(&words[i], first + i * BytesPerBuffer + frame * BytesPerFrame, sizeof words[i]);
  return _mm256_setr_epi32(words[0], words[1], words[2], words[3], words[4], words[5], words[6],
                           words[7]);
}

// |v| read as unsigned 16 bits gives 32768 for -32768, as Magnitudes does.
VELTROM_WIDE inline __m256i Follow(__m256i followers, __m256i samples) {
  const __m256i distance = _mm256_subs_epu16(_mm256_abs_epi16(samples), followers);
  const __m256i rise = _mm256_srli_epi16(_mm256_mulhi_epu16(distance, _mm256_set1_epi16(-13107)), 4);
  return _mm256_add_epi16(followers, rise);
}

VELTROM_WIDE inline void StoreFollowers(__m256i lanes, Followers* out) {
  std::uint16_t values[2 * BuffersPerWideVector];
  std::memcpy(values, &lanes, sizeof values);
  for (std::size_t i = 0; i < BuffersPerWideVector; ++i) out[i] = {values[2 * i], values[2 * i + 1]};
}

template <int vectors>
VELTROM_WIDE void MeasureSideBySideWide(const std::uint8_t* bytes, Followers* out) {
  __m256i followers[vectors];
  for (auto& f : followers) f = _mm256_setzero_si256();
  const auto group = [bytes](int v) { return bytes + v * BuffersPerWideVector * BytesPerBuffer; };
  int frame = 0;
  for (; frame + FramesPerLoad <= MeasuredFrames; frame += FramesPerLoad) {
    __m256i frames[vectors][FramesPerLoad];
    for (int v = 0; v < vectors; ++v) FourFramesOfEight(group(v), frame, frames[v]);
    for (int j = 0; j < FramesPerLoad; ++j)
      for (int v = 0; v < vectors; ++v) followers[v] = Follow(followers[v], frames[v][j]);
  }
  for (; frame < MeasuredFrames; ++frame)
    for (int v = 0; v < vectors; ++v) followers[v] = Follow(followers[v], FrameOfEight(group(v), frame));
  for (int v = 0; v < vectors; ++v) StoreFollowers(followers[v], out + v * BuffersPerWideVector);
}

bool HasWideLanes() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}
#endif

template <Matrix matrix>
void MeasureMany(const std::uint8_t* bytes, std::size_t count, Followers* out) {
  std::size_t done = 0;
#if defined(VELTROM_WIDE_LANES)
  if constexpr (matrix == Matrix::AB) {
    if (HasWideLanes()) {
      for (; done + 2 * BuffersSideBySideWide <= count; done += 2 * BuffersSideBySideWide)
        MeasureSideBySideWide<4>(bytes + done * BytesPerBuffer, out + done);
      for (; done + BuffersSideBySideWide <= count; done += BuffersSideBySideWide)
        MeasureSideBySideWide<2>(bytes + done * BytesPerBuffer, out + done);
    }
  }
#endif
#if defined(__SSE2__)
  if constexpr (matrix == Matrix::AB) {
    for (; done + BuffersSideBySide <= count; done += BuffersSideBySide)
      MeasureSideBySide(bytes + done * BytesPerBuffer, out + done);
  }
#endif
  for (; done < count; ++done) out[done] = Measure<matrix>(bytes + done * BytesPerBuffer);
}

}  // namespace

void MeasureBuffers(std::span<const std::uint8_t> buffers, Matrix matrix,
                    std::span<Followers> followers) {
  if (buffers.size() != followers.size() * BytesPerBuffer)
    throw std::invalid_argument("MeasureBuffers takes whole capture buffers, one per follower pair");
  switch (matrix) {
    case Matrix::AB: return MeasureMany<Matrix::AB>(buffers.data(), followers.size(), followers.data());
    case Matrix::MinusSixDb:
      return MeasureMany<Matrix::MinusSixDb>(buffers.data(), followers.size(), followers.data());
    case Matrix::MinusThreeDb:
      return MeasureMany<Matrix::MinusThreeDb>(buffers.data(), followers.size(), followers.data());
  }
  throw std::invalid_argument("no such matrix");
}

Followers MeasureBuffer(std::span<const std::uint8_t> buffer, Matrix matrix) {
  if (buffer.size() < MeasuredBytes)
    throw std::invalid_argument("a capture buffer must hold at least 597 frames");
  switch (matrix) {
    case Matrix::AB: return Measure<Matrix::AB>(buffer.data());
    case Matrix::MinusSixDb: return Measure<Matrix::MinusSixDb>(buffer.data());
    case Matrix::MinusThreeDb: return Measure<Matrix::MinusThreeDb>(buffer.data());
  }
  throw std::invalid_argument("no such matrix");
}

}  // namespace veltrom::measure
