// SPDX-License-Identifier: GPL-3.0-or-later
// Calibration, overload hold and needle ballistics: followers in, what the meter shows out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "measure/level_detector.h"
#include "measure/scale_law.h"

namespace veltrom::measure {

inline constexpr std::int32_t OverloadThreshold = 27520;  // about 1.52 dB below full scale
inline constexpr std::int32_t OverloadHoldBuffers = 30;    // 375 ms of quiet before the lamp goes out
inline constexpr std::int32_t FallStep = 1;                // positions a needle falls per buffer
inline constexpr std::int32_t SideBoostFactor = 10;        // S +20 dB, applied to the index
inline constexpr double UncalibratedLevel = 0.0;           // level used while the text is no number

// What the calibration text yields.
struct Calibration {
  bool valid = false;            // the text reads as a number
  double level = 0.0;            // dB re full scale that reads 4; 0 when not valid
  std::string headroom;          // "-8 - level" and " dB", formed only when valid
  std::int32_t calDivisor = 50;  // followers are divided by it before the look-up; at least 1
};

// Reads the calibration text as typed. A number is an optional sign, digits
// with `decimalSeparator`, an optional exponent, with blanks allowed around it.
Calibration ReadCalibration(std::string_view text, char decimalSeparator);

// 10 * 10^((level + 14) / 20) to the nearest integer, ties to even, kept within
// 1 and the largest signed 32-bit value.
std::int32_t CalDivisorFor(double level);

// What lasts from buffer to buffer.
struct MeterState {
  std::int32_t needleA = 0;       // position of the A (or M) needle; 1..255 after the first buffer
  std::int32_t needleB = 0;       // position of the B (or S) needle; 1..255 after the first buffer
  std::int32_t overloadHold = 0;  // quiet buffers left before the lamp is put out

  friend bool operator==(const MeterState&, const MeterState&) = default;
};

enum class LampCommand { None, On, Off };

// Lights the lamp on an overloaded buffer and puts it out once the hold has
// run out; tests the followers as measured, before calibration and boost.
LampCommand UpdateOverload(Followers followers, MeterState& state);

// Rise at once, fall by FallStep a buffer, stay within 1..255. `boostS`
// raises S by 20 dB: the index of B is multiplied after the division, so a
// boosted S moves in steps of 10.
void MoveNeedles(Followers followers, std::int32_t calDivisor, bool boostS,
                 const ScaleTable& table, MeterState& state);

}  // namespace veltrom::measure
