#include "measure/level_detector.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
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

template <Matrix matrix>
void MeasureMany(const std::uint8_t* bytes, std::size_t count, Followers* out) {
  std::size_t done = 0;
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
