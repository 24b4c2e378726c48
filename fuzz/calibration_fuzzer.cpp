// SPDX-License-Identifier: GPL-3.0-or-later
// Any bytes as the calibration text the user types, with any byte as the
// locale's decimal separator (the first input byte). The reading must be a
// number or flagged as none, never anything in between; its divisor stays in
// range; a plain decimal text must read as the C library reads it; the
// headroom must read back as -8 - level.
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_expect.h"
#include "measure/ballistics.h"

namespace {

using veltrom::fuzz::Expect;
using namespace veltrom::measure;

void ExpectConsistent(const Calibration& calibration);
bool IsPlainSeparator(char separator);
void ExpectAsCLibraryReads(std::string_view text, char separator, const Calibration& calibration);
void ExpectHeadroomReadsBack(const Calibration& calibration, char separator);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const char separator = static_cast<char>(data[0]);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const Calibration calibration = ReadCalibration(text, separator);
  ExpectConsistent(calibration);
  if (IsPlainSeparator(separator)) {
    ExpectAsCLibraryReads(text, separator, calibration);
    ExpectHeadroomReadsBack(calibration, separator);
  }
  return 0;
}

namespace {

constexpr std::string_view HeadroomUnit = " dB";

void ExpectConsistent(const Calibration& calibration) {
  Expect(calibration.calDivisor >= 1, "the divisor is at least 1");
  Expect(calibration.calDivisor == CalDivisorFor(calibration.level),
         "the divisor is the one for the level");
  if (calibration.valid) {
    Expect(std::isfinite(calibration.level), "a number read is finite");
    Expect(calibration.headroom.size() > HeadroomUnit.size() &&
               calibration.headroom.ends_with(HeadroomUnit),
           "a number read has its headroom in dB");
  } else {
    Expect(calibration.level == UncalibratedLevel, "no number reads as the uncalibrated level");
    Expect(calibration.headroom.empty(), "no number has no headroom");
  }
}

// A separator that is neither part of the number's other syntax nor a blank,
// so that the text can be handed to the C library with '.' in its place.
bool IsPlainSeparator(char separator) {
  return !(separator >= '0' && separator <= '9') && separator != '+' && separator != '-' &&
         separator != 'e' && separator != 'E' && separator != ' ';
}

enum class CReading { NoNumber, Number, Underflow };

// The C library's strtod, in the "C" locale, held to plain decimal notation:
// only digits, signs, exponent letters and the separator between the blanks.
CReading ReadWithCLibrary(std::string_view text, char separator, double& value) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return CReading::NoNumber;
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  std::string number;
  for (const char c : text) {
    if (c == separator)
      number += '.';
    else if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'e' || c == 'E')
      number += c;
    else
      return CReading::NoNumber;
  }
  char* end = nullptr;
  errno = 0;
  value = std::strtod(number.c_str(), &end);
  if (end != number.c_str() + number.size() || !std::isfinite(value)) return CReading::NoNumber;
  // Below the normal range strtod rounds and flags it, where a reader may as
  // well refuse the text.
  if (errno == ERANGE && std::fabs(value) < DBL_MIN) return CReading::Underflow;
  return errno == ERANGE ? CReading::NoNumber : CReading::Number;
}

void ExpectAsCLibraryReads(std::string_view text, char separator, const Calibration& calibration) {
  double value = 0.0;
  switch (ReadWithCLibrary(text, separator, value)) {
    case CReading::NoNumber:
      Expect(!calibration.valid, "a text the C library cannot read is no number");
      break;
    case CReading::Number:
      Expect(calibration.valid, "a text the C library reads is a number");
      Expect(calibration.level == value, "the level is the value the C library reads");
      break;
    case CReading::Underflow:
      Expect(!calibration.valid || calibration.level == value,
             "a value below the normal range is refused or read as the C library reads it");
      break;
  }
}

void ExpectHeadroomReadsBack(const Calibration& calibration, char separator) {
  if (!calibration.valid) return;
  const std::string_view headroom = std::string_view(calibration.headroom)
                                        .substr(0, calibration.headroom.size() - HeadroomUnit.size());
  const Calibration back = ReadCalibration(headroom, separator);
  Expect(back.valid, "the headroom reads as a number");
  const double expected = -8.0 - calibration.level;
  // Fifteen significant digits.
  Expect(std::fabs(back.level - expected) <= 1e-14 * std::fabs(expected),
         "the headroom is -8 - level");
}

}  // namespace
