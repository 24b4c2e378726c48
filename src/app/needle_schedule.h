// SPDX-License-Identifier: GPL-3.0-or-later
// When the meter takes each buffer, so that the needles move with the sound.
//
// Buffers come from the sound input in bunches (a server block at a time).
// Shown all at once, a bunch would make the needles jump by a block and then
// stand still; so a bunch's buffers are taken a buffer period apart, the
// first at once, but never more than two periods after the bunch came: a
// late block goes late rather than holding every later one back. A rise (or
// the lamp lighting) is taken at once, together with all before it: a sound
// shows as soon as it is here. A buffer that changes nothing shown waits,
// with no wake-up of its own, until a later one is taken, the next bunch
// comes or the user acts; on a steady tone the window then wakes once a
// bunch, and an action finds a buffer to show its effect with at once.
//
// The needle positions the meter goes through, buffer by buffer, are the
// same as if every buffer were taken as it came; only when they show differs.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "measure/level_detector.h"
#include "measure/meter.h"

namespace veltrom::app {

class NeedleSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration Period = std::chrono::microseconds(
      std::int64_t{measure::FramesPerBuffer} * 1'000'000 / 48'000);
  // The most a buffer is shown later than its bunch came, in periods.
  static constexpr int MostLag = 2;

  explicit NeedleSchedule(measure::Meter& meter);

  // A buffer as it comes, with the number of buffers that follow it in the
  // same bunch. True when the meter took buffers.
  bool Arrive(std::span<const std::uint8_t> bytes, int following, Clock::time_point now);
  // Takes what is due by `now`. True when the meter took buffers.
  bool TakeDue(Clock::time_point now);
  // A user's action changed what the next buffer shows: it is taken at once,
  // instead of in its turn, so the action shows now. False when none is held.
  bool TakeNext();
  bool TakeAll();
  // After a setting changed under the held buffers: the matrix they were
  // measured with, and what they will change.
  void SettingsChanged();

  // When the next held buffer that changes something shown is due; none
  // while nothing held would change anything shown.
  std::optional<Clock::time_point> WakeAt() const;
  // The last lamp command of the buffers taken since it was last asked.
  measure::LampCommand TakeLampCommand();
  std::size_t Held() const { return held_.size(); }

 private:
  struct HeldBuffer {
    std::array<std::uint8_t, measure::BytesPerBuffer> bytes;
    measure::Followers followers;
    Clock::time_point due;
    bool changesShown;
  };

  void Project(HeldBuffer& buffer, bool& rises);
  void ProjectAll();
  bool Take(std::size_t count);

  measure::Meter& meter_;
  std::vector<HeldBuffer> held_;  // oldest first
  // The meter's state once every held buffer is taken, and the lamp then.
  measure::MeterState projected_;
  measure::LampCommand projectedLamp_ = measure::LampCommand::None;
  measure::LampCommand lampTaken_ = measure::LampCommand::None;
  measure::LampCommand lastLamp_ = measure::LampCommand::None;
  Clock::time_point bunchCame_{};
  int inBunch_ = 0;  // buffers of the current bunch come so far
  bool bunchOpen_ = false;
};

}  // namespace veltrom::app
