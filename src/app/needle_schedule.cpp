// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/needle_schedule.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace veltrom::app {

using measure::LampCommand;

namespace {
// Bunches of more buffers than this are a backlog: all but the last few are
// taken at once, so no more are ever held.
constexpr std::size_t MostHeld = NeedleSchedule::MostLag + 2;
}  // namespace

NeedleSchedule::NeedleSchedule(measure::Meter& meter) : meter_(meter) { held_.reserve(MostHeld); }

bool NeedleSchedule::Arrive(std::span<const std::uint8_t> bytes, int following,
                            Clock::time_point now) {
  bool took = false;
  if (!bunchOpen_) {
    // What the last bunch still holds is late now: it goes at once.
    took = TakeAll();
    bunchCame_ = now;
    inBunch_ = 0;
    bunchOpen_ = true;
  }
  const int index = inBunch_++;
  bunchOpen_ = following > 0;
  const int periods = std::min(index, std::max(0, MostLag - following));

  HeldBuffer& buffer = held_.emplace_back();
  const std::size_t size = std::min(bytes.size(), buffer.bytes.size());
  std::memcpy(buffer.bytes.data(), bytes.data(), size);
  std::memset(buffer.bytes.data() + size, 0, buffer.bytes.size() - size);
  buffer.followers = meter_.Measure(buffer.bytes);
  buffer.due = bunchCame_ + periods * Period;
  bool rises = false;
  Project(buffer, rises);
  // One that changes nothing is kept even when due: a user's action then
  // always finds a buffer to show its effect with.
  if (rises || (buffer.due <= now && buffer.changesShown) || held_.size() >= MostHeld)
    took = Take(held_.size()) || took;
  return took;
}

bool NeedleSchedule::TakeDue(Clock::time_point now) {
  std::size_t due = 0;
  while (due < held_.size() && held_[due].due <= now) ++due;
  return Take(due);
}

bool NeedleSchedule::TakeNext() { return Take(std::min<std::size_t>(1, held_.size())); }

bool NeedleSchedule::TakeAll() { return Take(held_.size()); }

void NeedleSchedule::SettingsChanged() {
  for (HeldBuffer& buffer : held_) buffer.followers = meter_.Measure(buffer.bytes);
  ProjectAll();
}

std::optional<NeedleSchedule::Clock::time_point> NeedleSchedule::WakeAt() const {
  for (const HeldBuffer& buffer : held_)
    if (buffer.changesShown) return buffer.due;
  return std::nullopt;
}

LampCommand NeedleSchedule::TakeLampCommand() { return std::exchange(lampTaken_, LampCommand::None); }

// How the meter will stand after `buffer`, and whether that shows.
void NeedleSchedule::Project(HeldBuffer& buffer, bool& rises) {
  const measure::MeterState before = projected_;
  const LampCommand lamp = meter_.Advance(buffer.followers, projected_);
  const bool lampChanges = lamp != LampCommand::None && lamp != projectedLamp_;
  buffer.changesShown = lampChanges || projected_.needleA != before.needleA ||
                        projected_.needleB != before.needleB;
  rises = projected_.needleA > before.needleA || projected_.needleB > before.needleB ||
          (lampChanges && lamp == LampCommand::On);
  if (lamp != LampCommand::None) projectedLamp_ = lamp;
}

void NeedleSchedule::ProjectAll() {
  projected_ = meter_.State();
  projectedLamp_ = lastLamp_;
  bool rises = false;
  for (HeldBuffer& buffer : held_) Project(buffer, rises);
}

bool NeedleSchedule::Take(std::size_t count) {
  if (count == 0) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const LampCommand lamp = meter_.Take(held_[i].followers);
    if (lamp != LampCommand::None) lampTaken_ = lastLamp_ = lamp;
  }
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(count));
  if (held_.empty()) {
    projected_ = meter_.State();
    projectedLamp_ = lastLamp_;
  }
  return true;
}

}  // namespace veltrom::app
