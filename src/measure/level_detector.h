// SPDX-License-Identifier: GPL-3.0-or-later
// Buffer level detector: one buffer of captured stereo PCM in, two peak followers out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace veltrom::measure {

inline constexpr int SampleRate = 48000;
inline constexpr int FramesPerBuffer = 600;          // 12.5 ms at 48 kHz
inline constexpr int BytesPerFrame = 4;              // s16le A, then s16le B
inline constexpr int BytesPerBuffer = FramesPerBuffer * BytesPerFrame;
inline constexpr int MeasuredFrames = 597;           // the last three frames never count
inline constexpr std::size_t MeasuredBytes = MeasuredFrames * BytesPerFrame;

// What the two needles follow: channels A and B, or the mid/side matrix's
// sum M and difference S, with M taken 6 dB or 3 dB below A + B.
enum class Matrix {
  AB,            // A and B as recorded
  MinusSixDb,    // M = (A + B) / 2, S = (A - B) / 2
  MinusThreeDb,  // M = (A + B) / 1.41 in steps of 100, S = (A - B) / 1.41
};

// The switch's M/S choice (`MSMode`) and the settings' variant (`Msix`: set
// for -6 dB, clear for -3 dB) as one matrix.
constexpr Matrix MatrixFor(bool MSMode, bool Msix) {
  if (!MSMode) return Matrix::AB;
  return Msix ? Matrix::MinusSixDb : Matrix::MinusThreeDb;
}

// The two per-buffer peak values. Wide enough for the -3 dB matrix, whose
// magnitudes reach 46478 and would wrap a 16-bit follower.
struct Followers {
  std::int32_t followerA = 0;  // peak follower of A, or of M under the matrix
  std::int32_t followerB = 0;  // peak follower of B, or of S under the matrix

  friend bool operator==(const Followers&, const Followers&) = default;
};

// Follows the magnitudes of frames 0..596 of `buffer`. Both followers start at
// 0 for every buffer; each rises by a twentieth of its distance below the
// magnitude, rounded down, and never falls.
// Throws std::invalid_argument when fewer than MeasuredBytes are given.
Followers MeasureBuffer(std::span<const std::uint8_t> buffer, Matrix matrix);

// The same for many whole buffers lying one after another, as a file meter
// holds them: followers[i] is what MeasureBuffer gives for buffer i. The
// followers start afresh for every buffer, so under A/B several buffers are
// followed side by side, one in each vector lane; dense programme, where
// the followers climb on most frames, then costs no more than a quiet tone.
// Throws std::invalid_argument unless `buffers` holds followers.size()
// whole buffers.
void MeasureBuffers(std::span<const std::uint8_t> buffers, Matrix matrix,
                    std::span<Followers> followers);

}  // namespace veltrom::measure
