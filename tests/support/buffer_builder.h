// SPDX-License-Identifier: GPL-3.0-or-later
// Builds capture buffers (600 frames of s16le A, B) from a rule per frame.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "measure/level_detector.h"

namespace veltrom::measure::testing {

using FrameRule = std::function<std::pair<int, int>(int frame)>;

// Asks the rule once per frame, in order, and stores A at offset 0 and B at offset 2, low byte
// first: -5 becomes the word fffb, stored as fb, ff.
inline std::vector<std::uint8_t> MakeBuffer(const FrameRule& rule) {
  std::vector<std::uint8_t> bytes(BytesPerBuffer);
  for (int frame = 0; frame < FramesPerBuffer; ++frame) {
    const auto [a, b] = rule(frame);
    const auto put = [&](int offset, int sample) {
      // Narrowing to 16 bits wraps instead of clamping, so a rule should stay within -32768 to
      // 32767.
      const auto word = static_cast<std::uint16_t>(static_cast<std::int16_t>(sample));
      bytes[frame * BytesPerFrame + offset] = static_cast<std::uint8_t>(word & 0xff);
      bytes[frame * BytesPerFrame + offset + 1] = static_cast<std::uint8_t>(word >> 8);
    };
    put(0, a);
    put(2, b);
  }
  return bytes;
}

// The same pair in every frame.
inline std::vector<std::uint8_t> Steady(int a, int b) {
  return MakeBuffer([=](int) { return std::pair{a, b}; });
}

}  // namespace veltrom::measure::testing
