/*
 * Queues pointers to filled buffers in filling order and releases them from the front only, so an
 * oldest buffer that may not go yet keeps back those behind it.
 */
#include "platform/sound/held_buffers.h"

namespace veltrom::platform {

void HeldBuffers::Hold(SoundBuffer& buffer, Clock::time_point due, bool changesNothing) {
  held_.push_back({&buffer, due, changesNothing});
}

SoundBuffer* HeldBuffers::NextToGo(Clock::time_point now) {
  if (held_.empty()) return nullptr;
  const Held& oldest = held_.front();
  // With soon_ at 2 ms, a buffer due at 10 ms goes from 8 ms on.
  const bool goes = oldest.changesNothing ? held_.size() > 1 : oldest.due <= now + soon_;
  return goes ? TakeOldest() : nullptr;
}

SoundBuffer* HeldBuffers::TakeOldest() {
  if (held_.empty()) return nullptr;
  SoundBuffer* buffer = held_.front().buffer;
  held_.pop_front();
  return buffer;
}

std::optional<HeldBuffers::Clock::time_point> HeldBuffers::WakeAt() const {
  if (held_.empty() || held_.front().changesNothing) return std::nullopt;
  return held_.front().due;
}

}  // namespace veltrom::platform
