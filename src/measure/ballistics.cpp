// SPDX-License-Identifier: GPL-3.0-or-later
#include "measure/ballistics.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace veltrom::measure {
namespace {

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Only the space counts, so a tab or line break around the number gets the text refused.
constexpr bool IsBlank(char c) { return c == ' '; }

// Checks the grammar of a decimal number and rewrites it with '.' as the
// separator, so that the conversion itself does not depend on the locale.
// Infinity, NaN, hexadecimal and anything else from_chars would take beyond
// plain decimal notation are refused here.
bool NormaliseNumber(std::string_view text, char decimalSeparator, std::string& number) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && IsBlank(text[i])) ++i;
  std::size_t last = n;
  while (last > i && IsBlank(text[last - 1])) --last;

  number.clear();
  // from_chars takes a leading minus but no plus, so a plus is skipped rather than copied.
  if (i < last && (text[i] == '+' || text[i] == '-')) {
    if (text[i] == '-') number += '-';
    ++i;
  }
  std::size_t digits = 0;
  while (i < last && IsDigit(text[i])) number += text[i++], ++digits;
  if (i < last && text[i] == decimalSeparator) {
    number += '.';
    ++i;
    while (i < last && IsDigit(text[i])) number += text[i++], ++digits;
  }
  // Digits on one side of the separator are enough: "5." and ".5" pass, a lone sign or separator
  // does not.
  if (digits == 0) return false;
  if (i < last && (text[i] == 'e' || text[i] == 'E')) {
    number += 'e';
    ++i;
    if (i < last && (text[i] == '+' || text[i] == '-')) number += text[i++];
    std::size_t exponentDigits = 0;
    while (i < last && IsDigit(text[i])) number += text[i++], ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  // Anything left over, such as a second separator or a blank between digits, refuses the text.
  return i == last;
}

// General format, at most 15 significant digits, no trailing zeros.
std::string FormatGeneral(double value, char decimalSeparator) {
  std::array<char, 32> digits{};
  // Adding 0.0 turns a negative zero into plain zero. Fifteen digits with sign, point and exponent
  // fit the 32 characters, so the result's error code is not tested.
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), value + 0.0,
                                    std::chars_format::general, 15);
  std::string text(digits.data(), result.ptr);
  std::replace(text.begin(), text.end(), '.', decimalSeparator);
  return text;
}

// With FallStep at 1 a falling needle cannot pass its target; a larger step could overshoot and
// jump back up on the next buffer.
void Move(std::int32_t target, std::int32_t& needle) {
  if (target < needle)
    needle -= FallStep;
  else
    needle = target;
  needle = std::clamp(needle, 1, HighestPosition);
}

}  // namespace

std::int32_t CalDivisorFor(double level) {
  // Level -14 gives 10, and level 0 gives 50.12, rounded to 50.
  const double divisor = std::nearbyint(10.0 * std::pow(10.0, (level + 14.0) / 20.0));
  // Written as a negation so that NaN also ends up at 1, as does a very low level: -60 gives 0.05,
  // which rounds to 0.
  if (!(divisor >= 1.0)) return 1;
  // This must precede the cast, which is undefined for a double beyond the 32-bit range; infinity
  // is caught here too.
  if (divisor >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(divisor);
}

Calibration ReadCalibration(std::string_view text, char decimalSeparator) {
  Calibration calibration;
  std::string number;
  double level = 0.0;
  if (NormaliseNumber(text, decimalSeparator, number)) {
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), level);
    // The grammar lets "1e999" through, but from_chars reports it as out of range, so it counts as
    // not valid.
    calibration.valid = error == std::errc() && end == number.data() + number.size() &&
                        std::isfinite(level);
  }
  if (calibration.valid) {
    calibration.level = level;
    // Level -18 gives "10 dB".
    calibration.headroom = FormatGeneral(-8.0 - level, decimalSeparator) + " dB";
  } else {
    calibration.level = UncalibratedLevel;
  }
  calibration.calDivisor = CalDivisorFor(calibration.level);
  return calibration;
}

LampCommand UpdateOverload(Followers followers, MeterState& state) {
  // Strictly above: a follower of exactly 27520 counts as quiet.
  if (followers.followerA > OverloadThreshold || followers.followerB > OverloadThreshold) {
    state.overloadHold = OverloadHoldBuffers;
    return LampCommand::On;
  }
  if (state.overloadHold > 0) --state.overloadHold;
  // The 30th quiet buffer in a row brings the hold to 0 and gives the first Off; the 29 before it
  // give None.
  return state.overloadHold <= 0 ? LampCommand::Off : LampCommand::None;
}

void MoveNeedles(Followers followers, std::int32_t calDivisor, bool boostS,
                 const ScaleTable& table, MeterState& state) {
  const std::int32_t divisor = std::max(calDivisor, 1);
  const std::int32_t indexA = std::clamp(followers.followerA / divisor, 0, TopIndex);
  std::int32_t indexB = std::clamp(followers.followerB / divisor, 0, TopIndex);
  // With divisor 50, a follower of 399 has index 7 and is boosted to 70, not 79, before the cap.
  if (boostS) indexB = std::min(indexB * SideBoostFactor, TopIndex);
  Move(table[indexA], state.needleA);
  Move(table[indexB], state.needleB);
}

}  // namespace veltrom::measure
