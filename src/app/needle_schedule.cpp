// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/needle_schedule.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace veltrom::app {

using measure::LampCommand;

namespace {
// Within a long bunch (a backlog after a stall) buffers are taken as they
// come, all but the last few.
constexpr std::size_t MostHeld = 4;
}  // namespace

NeedleSchedule::NeedleSchedule(measure::Meter& meter) : meter_(meter) { held_.reserve(MostHeld + 1); }

bool NeedleSchedule::Arrive(std::span<const std::uint8_t> bytes, int following) {
  HeldBuffer& buffer = held_.emplace_back();
  const std::size_t size = std::min(bytes.size(), buffer.bytes.size());
  std::memcpy(buffer.bytes.data(), bytes.data(), size);
  std::memset(buffer.bytes.data() + size, 0, buffer.bytes.size() - size);
  buffer.followers = meter_.Measure(buffer.bytes);
  if (Rises(buffer.followers)) return TakeAll();
  if (following == 0 || held_.size() > MostHeld) return Take(held_.size() - 1);
  return false;
}

bool NeedleSchedule::TakeNext() { return Take(std::min<std::size_t>(1, held_.size())); }

bool NeedleSchedule::TakeAll() { return Take(held_.size()); }

void NeedleSchedule::SettingsChanged() {
  for (HeldBuffer& buffer : held_) buffer.followers = meter_.Measure(buffer.bytes);
  ProjectAll();
}

LampCommand NeedleSchedule::TakeLampCommand() { return std::exchange(lampTaken_, LampCommand::None); }

// Whether the meter, once every held buffer and then these followers are
// taken, shows a needle higher or the lamp lit where it was not.
bool NeedleSchedule::Rises(const measure::Followers& followers) {
  const measure::MeterState before = projected_;
  const LampCommand lamp = meter_.Advance(followers, projected_);
  const bool lights = lamp == LampCommand::On && projectedLamp_ != LampCommand::On;
  if (lamp != LampCommand::None) projectedLamp_ = lamp;
  return lights || projected_.needleA > before.needleA || projected_.needleB > before.needleB;
}

// After a setting changed, what the held buffers will show is found anew.
void NeedleSchedule::ProjectAll() {
  projected_ = meter_.State();
  projectedLamp_ = lastLamp_;
  for (HeldBuffer& buffer : held_) Rises(buffer.followers);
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
