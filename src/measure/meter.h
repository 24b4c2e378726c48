// SPDX-License-Identifier: GPL-3.0-or-later
// One meter's run: everything it keeps from one buffer to the next, and the
// steps each buffer goes through. The live meter and veltrom-scan each drive
// one, so a file is metered exactly as the sound input would be.
#pragma once

#include <cstdint>
#include <span>

#include "measure/ballistics.h"
#include "measure/level_detector.h"
#include "measure/scale_law.h"

namespace veltrom::measure {

// The mode switch's three positions as the meter sees them: A/B, M/S, and
// M/S with S raised by 20 dB.
struct MeterMode {
  bool midSide = false;    // the needles show M and S instead of A and B
  bool sideBoost = false;  // S is raised by 20 dB; acts only with midSide

  friend bool operator==(const MeterMode&, const MeterMode&) = default;
};

class Meter {
 public:
  // Until then every look-up gives position 0 and the needles rest at 1: the
  // live meter builds the table when it first paints its face, a file meter
  // before its first buffer. Building it again changes nothing.
  void BuildScaleTable();

  // Called between buffers; each takes effect with the next one.
  void SetMatrix(Matrix matrix);
  void SetSideBoost(bool on);
  void SetCalDivisor(std::int32_t calDivisor);  // from ReadCalibration
  // The switch's mode with the settings' -6 dB (`Msix` set) or -3 dB variant.
  void SetMode(MeterMode mode, bool Msix);

  // A buffer's two steps. Measuring only reads the meter, so a file meter may
  // measure many buffers at once on several cores; the followers must then
  // be taken in the order of their buffers.
  Followers Measure(std::span<const std::uint8_t> buffer) const {
    return MeasureBuffer(buffer, matrix_);
  }
  // Many whole buffers one after another: followers[i] for buffer i, as
  // Measure gives it, found faster (see MeasureBuffers).
  void Measure(std::span<const std::uint8_t> buffers, std::span<Followers> followers) const {
    MeasureBuffers(buffers, matrix_, followers);
  }
  // Overload hold and needles for one buffer's followers.
  LampCommand Take(Followers followers);
  // What Take does, done to `state` instead of the meter's own: how the
  // meter would stand after a buffer it has not taken yet.
  LampCommand Advance(Followers followers, MeterState& state) const;
  // Both steps, as the live meter takes each buffer.
  LampCommand MeterBuffer(std::span<const std::uint8_t> buffer) { return Take(Measure(buffer)); }

  std::int32_t NeedleA() const { return state_.needleA; }
  std::int32_t NeedleB() const { return state_.needleB; }
  const MeterState& State() const { return state_; }
  // Of the last buffer taken.
  Followers LastFollowers() const { return followers_; }
  Matrix CurrentMatrix() const { return matrix_; }
  bool MidSide() const { return matrix_ != Matrix::AB; }
  bool SideBoost() const { return sideBoost_; }
  std::int32_t CalDivisor() const { return calDivisor_; }
  const ScaleTable& Table() const { return scaleTable_; }

 private:
  Matrix matrix_ = Matrix::AB;  // what the needles follow
  bool sideBoost_ = false;      // S +20 dB, when the matrix is on
  std::int32_t calDivisor_ = CalDivisorFor(0.0);  // the calibration " 0" until told otherwise
  MeterState state_;            // needles and lamp hold
  Followers followers_;         // of the last buffer taken
  ScaleTable scaleTable_{};     // magnitude index -> needle position
};

}  // namespace veltrom::measure
