// SPDX-License-Identifier: GPL-3.0-or-later
// When the meter takes each buffer, so that the needles move with the sound
// and the window wakes no more often than the sound input does.
//
// Buffers come from the sound input in bunches (a server block at a time).
// Once a bunch is in, the meter takes all of it but its last buffer, and the
// window shows that once; the last waits for the next bunch, or for the
// user's action, which takes it at once to show its effect. A rise (or the
// lamp lighting) is taken at once, with everything before it: a sound shows
// as soon as it is here. The window never wakes for a timer of its own: a
// bunch is a few buffers long in the prompt mode (37.5 ms), so a falling
// needle steps by that much of its fall at most, a fraction of a dB, and
// shows one buffer late.
//
// The needle positions the meter goes through, buffer by buffer, are the
// same as if every buffer were taken as it came; only when they show differs.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "measure/level_detector.h"
#include "measure/meter.h"

namespace veltrom::app {

class NeedleSchedule {
 public:
  explicit NeedleSchedule(measure::Meter& meter);

  // A buffer as it comes, with the number of buffers that follow it in the
  // same bunch. True when the meter took buffers.
  bool Arrive(std::span<const std::uint8_t> bytes, int following);
  // A user's action changed what the next buffer shows: it is taken at once,
  // instead of in its turn, so the action shows now. False when none is held.
  bool TakeNext();
  bool TakeAll();
  // After a setting changed under the held buffers: the matrix they were
  // measured with, and what they will change.
  void SettingsChanged();

  // The last lamp command of the buffers taken since it was last asked.
  measure::LampCommand TakeLampCommand();
  std::size_t Held() const { return held_.size(); }

 private:
  struct HeldBuffer {
    std::array<std::uint8_t, measure::BytesPerBuffer> bytes;
    measure::Followers followers;
  };

  bool Rises(const measure::Followers& followers);
  void ProjectAll();
  bool Take(std::size_t count);

  measure::Meter& meter_;
  std::vector<HeldBuffer> held_;  // oldest first
  // The meter's state once every held buffer is taken, and the lamp then.
  measure::MeterState projected_;
  measure::LampCommand projectedLamp_ = measure::LampCommand::None;
  measure::LampCommand lampTaken_ = measure::LampCommand::None;
  measure::LampCommand lastLamp_ = measure::LampCommand::None;
};

}  // namespace veltrom::app
