// SPDX-License-Identifier: GPL-3.0-or-later
// The detector's rules written out plainly, frame by frame: a second opinion
// on MeasureBuffer, which screens frames in groups to save work.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <span>

#include "measure/level_detector.h"

namespace veltrom::measure::testing {

inline Followers ReferenceDetector(std::span<const std::uint8_t> bytes, Matrix matrix) {
  long followerA = 0;
  long followerB = 0;
  for (int k = 0; k < MeasuredFrames; ++k) {
    const long a = static_cast<std::int16_t>(bytes[4 * k] | (bytes[4 * k + 1] << 8));
    const long b = static_cast<std::int16_t>(bytes[4 * k + 2] | (bytes[4 * k + 3] << 8));
    long m = std::labs(a);
    long s = std::labs(b);
    if (matrix == Matrix::MinusSixDb) {
      m = std::labs(a + b) / 2;
      s = std::labs(a - b) / 2;
    } else if (matrix == Matrix::MinusThreeDb) {
      m = (std::labs(a + b) / 141) * 100;
      s = (std::labs(a - b) * 100) / 141;
    }
    if (m > followerA) followerA += (m - followerA) / 20;
    if (s > followerB) followerB += (s - followerB) / 20;
  }
  return {static_cast<std::int32_t>(followerA), static_cast<std::int32_t>(followerB)};
}

}  // namespace veltrom::measure::testing
